#pragma once

// The line lists behind the province combo box and ListOfServers: their records, how a fetch
// builds them from the server's answers, and the texts of their rows. Nothing here touches a
// control, so the fetches run on task threads and the row texts can be checked on their own.

#include <QString>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "rpc/manager_client.h"
#include "ui/line_records.h"
#include "vpnms_types.h"

namespace orvalen::ui {

// ---- Fetching -------------------------------------------------------------------------------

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
int FetchDynamicLines(LineSource& source, std::vector<ProvinceEntry>& provinces,
                      std::vector<DynamicLine>& lines);

// The static lines: "所有城市" spanning every line, then one entry per province whose query
// succeeded. Returns the code of the last server call, 0 whenever a line arrived. provinces and
// lines are replaced.
int FetchStaticLines(LineSource& source, bool pptpOnly, std::vector<ProvinceEntry>& provinces,
                     std::vector<vpnms::VpnServerInfoStruct>& lines);

// ---- Rows -----------------------------------------------------------------------------------

// Columns of ListOfServers that rows fill.
inline constexpr int kColumnName = 2;
inline constexpr int kColumnInfo = 7;
inline constexpr int kColumnDelay = 9;
inline constexpr int kColumnProtocol = 18;
inline constexpr int kColumnOnline = 26;

using RowTexts = std::vector<std::pair<int, QString>>;

// The delay and online-rate cells are not measured: they come from a generator seeded anew for
// each list build with the current time in seconds, so two builds in the same second agree.
class RowNumbers {
  public:
    explicit RowNumbers(std::uint32_t seed) : engine_(seed) {}
    // "<0..99>ms", then "<0..47>%": one pair per row, in this order.
    QString Delay() { return QString::number(engine_() % 100) + QStringLiteral("ms"); }
    QString OnlineRate() { return QString::number(engine_() % 48) + QStringLiteral("%"); }

  private:
    std::minstd_rand engine_;
};

// A dynamic line's row; a search hit always shows displayName in the name column.
RowTexts DynamicRowTexts(const DynamicLine& line, bool searchHit, RowNumbers& numbers);
// A static line's row: a province list masks the address's last part; a search hit shows the
// whole address and no protocol.
RowTexts StaticRowTexts(const vpnms::VpnServerInfoStruct& line, bool searchHit,
                        RowNumbers& numbers);

// The address with everything after its last "." replaced by one "*" ("*" when it has none).
std::string MaskedDisplayIp(const std::string& displayIp);

// Whether a selected line leaves PPTP to choose: false for a city line without a PPTP server
// and for a static line whose protocols do not name PPTP.
bool DynamicLineOffersPptp(const DynamicLine& line);
bool StaticLineOffersPptp(const vpnms::VpnServerInfoStruct& line);

// The ordering of two rows' texts in a sort column: order 1 ascending, 2 descending. Names and
// addresses compare by UTF-16 code units; delay and online rate by their numbers; any other
// column makes rows equal.
int CompareLineTexts(int column, int order, const QString& a, const QString& b);

}  // namespace orvalen::ui
