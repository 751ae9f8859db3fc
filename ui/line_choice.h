#pragma once

// Which line a connect dials: from the selected row, the selected province, the search hits or
// at random. Decided here apart from the window, which reads the selections and lists and asks
// the server for the best server of the region this gives.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/line_records.h"

namespace orvalen::ui {

// The random numbers a choice draws: 0 to 32767, from a generator seeded with the time in
// seconds, as the C library's rand() gives them.
class RandomPicks {
  public:
    explicit RandomPicks(std::uint32_t seed) : state_(seed) {}
    int Next();

  private:
    std::uint32_t state_;
};

// What the window shows when the connect starts.
struct LineSelection {
    int provinceIndex = -1;     // selected item of ComboOfProvince; -1 none
    int rowLine = -1;           // line index of the selected row of ListOfServers; -1 none
    bool searchResult = false;  // the list shows search hits
};

// A dynamic line to dial and the region to ask the best server for (code page 936 texts).
struct DynamicChoice {
    int line = -1;
    std::string queryProvince;
    std::string queryCity;
};

// A random line of province entry k; nothing when k is not an entry or its range is empty.
std::optional<int> RandomLineOfProvince(const std::vector<ProvinceEntry>& provinces, std::size_t k,
                                        RandomPicks& random);

// The dynamic line a connect dials; nothing when there is none to choose (empty list, empty
// province, no hits, a row that is no longer a line).
std::optional<DynamicChoice> ChooseDynamicLine(const LineSelection& selection,
                                               const std::vector<ProvinceEntry>& provinces,
                                               const std::vector<DynamicLine>& lines,
                                               const std::vector<int>& searchHits,
                                               RandomPicks& random);

// The static line a connect dials (search hits are not used for static lines); nothing when
// there is none.
std::optional<int> ChooseStaticLine(const LineSelection& selection,
                                    const std::vector<ProvinceEntry>& provinces,
                                    std::size_t lineCount, RandomPicks& random);

}  // namespace orvalen::ui
