#pragma once

// How the line lists are fetched from the server: the province entries and the dynamic lines
// (one per province and city), or the static lines, built from the server's answers. Free of Qt,
// so that a fetch runs on any thread and its rules are checked on their own.

#include <memory>
#include <string>
#include <vector>

#include "rpc/manager_client.h"
#include "session/line_records.h"
#include "vpnms_types.h"

namespace orvalen::session {

// The server operations a fetch needs (ManagerClient's in the program). Codes as the server's.
class LineSource {
  public:
    virtual ~LineSource() = default;
    virtual int Regions(const std::string& countryUtf8, RegionLists& out) = 0;
    virtual int Cities(const std::string& provinceUtf8, RegionLists& out) = 0;
    // Appends the province's static lines to out (lines appended before a failure stay).
    virtual int StaticLines(std::vector<vpnms::VpnServerInfoStruct>& out,
                            const std::string& countryUtf8, const std::string& provinceUtf8,
                            bool pptpOnly) = 0;
};

class ManagerLineSource : public LineSource {
  public:
    explicit ManagerLineSource(ManagerClient& client) : client_(client) {}
    int Regions(const std::string& countryUtf8, RegionLists& out) override;
    int Cities(const std::string& provinceUtf8, RegionLists& out) override;
    int StaticLines(std::vector<vpnms::VpnServerInfoStruct>& out, const std::string& countryUtf8,
                    const std::string& provinceUtf8, bool pptpOnly) override;

  private:
    ManagerClient& client_;
};

// The mixed-dial lines: one entry per province whose city query answered cities, the first
// ("所有城市") spanning every line. Returns the code to report: the last city query's (the
// region query's when it failed or listed no province). provinces and lines are replaced.
// failed (when given) gets the provinces whose city query failed.
int FetchDynamicLines(LineSource& source, std::vector<ProvinceEntry>& provinces,
                      std::vector<DynamicLine>& lines, std::vector<std::string>* failed = nullptr);

// The static lines: "所有城市" spanning every line, then one entry per province whose query
// succeeded. Returns the code of the last server call, 0 whenever a line arrived. provinces and
// lines are replaced.
// failed (when given) gets the provinces whose query failed.
int FetchStaticLines(LineSource& source, bool pptpOnly, std::vector<ProvinceEntry>& provinces,
                     std::vector<vpnms::VpnServerInfoStruct>& lines,
                     std::vector<std::string>* failed = nullptr);

// The lists of one fetch, as a whole: never changed once made, so every thread may read them.
struct LineLists {
    int lineType = 0;  // 0 dynamic (mixed-dial) lines, 1 static lines
    std::vector<ProvinceEntry> provinces;
    std::vector<DynamicLine> dynamicLines;
    std::vector<vpnms::VpnServerInfoStruct> staticLines;
    // Provinces (as shown) whose query failed: none of their lines is here.
    std::vector<std::string> failedProvinces;
};

}  // namespace orvalen::session
