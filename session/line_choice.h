#pragma once

// Which line a connect dials: from the selected row, the selected province, the search hits or
// at random. Decided here apart from the window, which reads the selections and lists and asks
// the server for the best server of the region this gives.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "session/line_records.h"
#include "vpnms_types.h"

namespace orvalen::session {

// The random numbers a choice draws: 0 to 32767, from a generator seeded with the time in
// seconds, as the C library's rand() gives them.
class RandomPicks {
  public:
    explicit RandomPicks(std::uint32_t seed) : state_(seed) {}
    int Next();

  private:
    std::uint32_t state_;
};

// Where the user pointed: a province of the list, a line, or the hits of a search.
struct LineSelection {
    int provinceIndex = -1;       // entry of the province list; -1 none (0 is "所有城市")
    int rowLine = -1;             // index of the selected line; -1 none
    bool searchResult = false;    // the lines shown are the hits of a search
    std::vector<int> searchHits;  // their line indexes, in list order
};

// Whether a line (by its index) can be dialed with the protocol chosen; a pick is made among
// those only.
using Dialable = std::function<bool(int line)>;

// A dynamic line can be dialed over PPTP only with a PPTP address of its own: never a whole
// province's line, nor a city that serves L2TP alone.
bool DynamicLineDialable(const DynamicLine& line, bool pptp);
// A static line can be dialed over PPTP when its protocols name it.
bool StaticLineDialable(const vpnms::VpnServerInfoStruct& line, bool pptp);

// A dynamic line to dial and the region to ask the best server for (code page 936 texts).
struct DynamicChoice {
    int line = -1;
    std::string queryProvince;
    std::string queryCity;
};

// A random line of province entry k among those dialable; nothing when k is not an entry or
// none of its lines is.
std::optional<int> RandomLineOfProvince(const std::vector<ProvinceEntry>& provinces, std::size_t k,
                                        const Dialable& dialable, RandomPicks& random);

// The dynamic line a connect dials; nothing when there is none to choose (empty list, empty
// province, no hits, a row that is no longer a line, nothing dialable with the protocol).
std::optional<DynamicChoice> ChooseDynamicLine(const LineSelection& selection,
                                               const std::vector<ProvinceEntry>& provinces,
                                               const std::vector<DynamicLine>& lines, bool pptp,
                                               RandomPicks& random);

// The static line a connect dials (search hits are not used for static lines); nothing when
// there is none, or none dialable.
std::optional<int> ChooseStaticLine(const LineSelection& selection,
                                    const std::vector<ProvinceEntry>& provinces,
                                    std::size_t lineCount, const Dialable& dialable,
                                    RandomPicks& random);

}  // namespace orvalen::session
