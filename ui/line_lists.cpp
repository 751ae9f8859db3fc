/*
 * Builds the cell texts of list rows for dynamic and static lines and orders two cells of a sort
 * column. The row functions tag each text with its column number and take the delay and online
 * rate from the caller's RowNumbers; CompareLineTexts later reads those numbers back out of the
 * cell text, so the units written and the units stripped must match.
 */
#include "ui/line_lists.h"

#include "session/line_choice.h"

#include <algorithm>

#include "app/number_text.h"
#include "app/text_convert.h"

namespace orvalen::ui {

namespace {

QString FromNarrow(const std::string& text) {
    // Dynamic lines' names take this conversion, while static lines' texts go through FromUtf8.
    // The two are not interchangeable for text beyond ASCII.
    return QString::fromStdWString(StringToWString(text));
}

// What Utf8ToWString gives (malformed bytes become U+FFFD), without a round through wide text.
QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The protocol cell: one form for both kinds of line, naming PPTP only where the line can be
// dialed over it.
QString ProtocolText(bool offersPptp) {
    return offersPptp ? QStringLiteral("L2TP | PPTP") : QStringLiteral("L2TP");
}

int Sign(int a, int b) {
    // Comparing instead of subtracting cannot overflow: 3 and 7 give 0 - 1 = -1.
    return (a > b) - (a < b);
}

// The number in a delay or online-rate cell, its unit removed.
int CellNumber(const QString& text, QStringView unit) {
    // The cells the lists build ("37ms", "12%") are read without a copy: a sort reads each cell
    // many times.
    const QStringView digits = QStringView(text).chopped(text.endsWith(unit) ? unit.size() : 0);
    // Nine digits at most keep the sum within int. The ASCII test is needed because isDigit also
    // accepts other scripts' digits, for which subtracting '0' gives wrong values. "37ms" becomes
    // 3, then 3 * 10 + 7 = 37.
    if (text.endsWith(unit) && !digits.isEmpty() && digits.size() <= 9 &&
        std::all_of(digits.begin(), digits.end(),
                    [](QChar c) { return c.isDigit() && c.unicode() < 128; })) {
        int number = 0;
        for (QChar c : digits) {
            number = number * 10 + (c.unicode() - '0');
        }
        return number;
    }
    // Cells of another form, such as a missing unit or ten digits, take this slower path, which
    // copies the text.
    QString rest = text;
    rest.remove(unit.toString());
    return WStringToInt(rest.toStdWString());
}

}  // namespace

// ---- Rows -----------------------------------------------------------------------------------

RowTexts DynamicRowTexts(const DynamicLine& line, bool searchHit, RowNumbers& numbers) {
    const std::string& name = searchHit || !line.displayName.empty() ? line.displayName : line.city;
    RowTexts texts;
    texts.reserve(5);
    texts.emplace_back(kColumnName, FromNarrow(name));
    texts.emplace_back(kColumnInfo, QStringLiteral("混拨线路"));
    // Delay is drawn before online rate, in separate statements. Both advance one generator, so
    // swapping them would change the numbers a seed produces.
    texts.emplace_back(kColumnDelay, numbers.Delay());
    texts.emplace_back(kColumnProtocol, ProtocolText(DynamicLineOffersPptp(line)));
    texts.emplace_back(kColumnOnline, numbers.OnlineRate());
    return texts;
}

RowTexts StaticRowTexts(const vpnms::VpnServerInfoStruct& line, bool searchHit,
                        RowNumbers& numbers) {
    RowTexts texts;
    texts.reserve(5);
    texts.emplace_back(kColumnName, FromUtf8(line.RegionName));
    texts.emplace_back(kColumnInfo,
                       FromUtf8(searchHit ? line.DisplayIP : MaskedDisplayIp(line.DisplayIP)));
    texts.emplace_back(kColumnDelay, numbers.Delay());
    // A search hit's row has four entries instead of five, so a cell must be found by its column
    // number, not by its position.
    if (!searchHit) {
        texts.emplace_back(kColumnProtocol, ProtocolText(StaticLineOffersPptp(line)));
    }
    texts.emplace_back(kColumnOnline, numbers.OnlineRate());
    return texts;
}

std::string MaskedDisplayIp(const std::string& displayIp) {
    const std::size_t dot = displayIp.rfind('.');
    return dot == std::string::npos ? std::string("*") : displayIp.substr(0, dot + 1) + "*";
}

bool DynamicLineOffersPptp(const DynamicLine& line) {
    return session::DynamicLineDialable(line, true);
}

bool StaticLineOffersPptp(const vpnms::VpnServerInfoStruct& line) {
    return session::StaticLineDialable(line, true);
}

int CompareLineTexts(int column, int order, const QString& a, const QString& b) {
    if (order != 1 && order != 2) {
        return 0;
    }
    const bool ascending = order == 1;
    switch (column) {
        case kColumnName:
        case kColumnInfo: {
            // Descending swaps the operands, and Sign reduces the result to -1, 0 or 1.
            const int c = ascending ? a.compare(b) : b.compare(a);
            return Sign(c, 0);
        }
        case kColumnDelay:
        case kColumnOnline: {
            const QStringView unit = column == kColumnDelay ? u"ms" : u"%";
            // Compared as numbers, "9ms" sorts before "37ms"; as text it would come after. Equal
            // numbers give 0 in both directions.
            const int x = CellNumber(a, unit);
            const int y = CellNumber(b, unit);
            return ascending ? Sign(x, y) : Sign(y, x);
        }
        default:
            return 0;
    }
}

}  // namespace orvalen::ui
