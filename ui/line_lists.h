#pragma once

// The texts of the rows of ListOfServers for the line lists a fetch made, and how rows sort.
// Nothing here touches a control, so the row texts can be checked on their own.

#include <QString>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "session/line_fetch.h"
#include "session/line_records.h"
#include "vpnms_types.h"

namespace orvalen::ui {

using session::DynamicLine;
using session::LineLists;
using session::ProvinceEntry;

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

// Whether a line can be dialed over PPTP, by the session's rule (what its row names and whether a
// selected line leaves PPTP to choose): false for a dynamic line without a PPTP address of its own
// (a whole province's, a city that serves L2TP alone) and for a static line whose protocols do not
// name PPTP.
bool DynamicLineOffersPptp(const DynamicLine& line);
bool StaticLineOffersPptp(const vpnms::VpnServerInfoStruct& line);

// The ordering of two rows' texts in a sort column: order 1 ascending, 2 descending. Names and
// addresses compare by UTF-16 code units; delay and online rate by their numbers; any other
// column makes rows equal.
int CompareLineTexts(int column, int order, const QString& a, const QString& b);

}  // namespace orvalen::ui
