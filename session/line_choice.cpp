/*
 * Picks the index of the line to dial from what the user selected, in a fixed precedence: a row,
 * then a province, then (dynamic lines only) the search hits, then the whole list. The first stage
 * that applies is final: if it yields no dialable line the result is nullopt, and no later stage
 * is tried. Lines are filtered by protocol before the draw, so a random pick needs no retry. A
 * dynamic choice also carries the province and city for the server query, left empty where the
 * selection does not narrow them.
 */
#include "session/line_choice.h"

#include <algorithm>
#include <iterator>

namespace orvalen::session {

namespace {

bool IsLine(int index, std::size_t count) {
    return index >= 0 && static_cast<std::size_t>(index) < count;
}

// The province entry a line belongs to. The first entry spans every line, the others are
// disjoint: the innermost entry that holds the line is its own province. (A line's provinceIndex
// counts the server's provinces, which are not the entries once a province's query failed.)
std::optional<std::size_t> ProvinceOfLine(const std::vector<ProvinceEntry>& provinces, int line) {
    for (std::size_t k = provinces.size(); k-- > 0;) {
        if (provinces[k].first <= line && line <= provinces[k].last) {
            return k;
        }
    }
    return std::nullopt;
}

}  // namespace

int RandomPicks::Next() {
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. Seed 1 gives state
    // 2745024, and its bits 16 to 30 make the first pick 41.
    state_ = state_ * 214013u + 2531011u;
    return static_cast<int>((state_ >> 16) & 0x7FFF);
}

bool DynamicLineDialable(const DynamicLine& line, bool pptp) {
    return !pptp || !line.pptp.empty();
}

bool StaticLineDialable(const vpnms::VpnServerInfoStruct& line, bool pptp) {
    return !pptp || line.Protocols.find("PP") != std::string::npos;
}

std::optional<int> RandomLineOfProvince(const std::vector<ProvinceEntry>& provinces, std::size_t k,
                                        const Dialable& dialable, RandomPicks& random) {
    if (k >= provinces.size() || provinces[k].last < provinces[k].first) {
        return std::nullopt;
    }
    const ProvinceEntry& entry = provinces[k];
    // When every line qualifies this is first + random % count, the pick of the whole range.
    std::vector<int> candidates;
    for (int line = entry.first; line <= entry.last; ++line) {
        if (dialable(line)) {
            candidates.push_back(line);
        }
    }
    if (candidates.empty()) {
        return std::nullopt;
    }
    return candidates[static_cast<std::size_t>(random.Next()) % candidates.size()];
}

std::optional<DynamicChoice> ChooseDynamicLine(const LineSelection& selection,
                                               const std::vector<ProvinceEntry>& provinces,
                                               const std::vector<DynamicLine>& lines, bool pptp,
                                               RandomPicks& random) {
    // The range check runs first, so an index from provinces or searchHits that lies outside lines
    // is dropped rather than read.
    const Dialable dialable = [&](int line) {
        return IsLine(line, lines.size()) &&
               DynamicLineDialable(lines[static_cast<std::size_t>(line)], pptp);
    };
    DynamicChoice choice;
    if (selection.rowLine != -1) {
        if (!IsLine(selection.rowLine, lines.size())) {
            return std::nullopt;
        }
        const DynamicLine& row = lines[static_cast<std::size_t>(selection.rowLine)];
        // The query keeps the row's own province and city, even when the row stands for a province
        // and another line is drawn below.
        choice.queryProvince = row.province;
        choice.queryCity = row.city;
        if (!row.city.empty()) {
            if (!dialable(selection.rowLine)) {
                return std::nullopt;
            }
            choice.line = selection.rowLine;
            return choice;
        }
        // A row that stands for a whole province: any line of that province.
        const auto province = ProvinceOfLine(provinces, selection.rowLine);
        const auto line =
            province ? RandomLineOfProvince(provinces, *province, dialable, random) : std::nullopt;
        if (!line) {
            return std::nullopt;
        }
        choice.line = *line;
        return choice;
    }
    // Entry 0 means all cities, so it falls through like -1 and does not hide the search hits or
    // the full list.
    if (selection.provinceIndex > 0) {
        const auto k = static_cast<std::size_t>(selection.provinceIndex);
        const auto line = RandomLineOfProvince(provinces, k, dialable, random);
        if (!line) {
            return std::nullopt;
        }
        choice.line = *line;
        choice.queryProvince = provinces[k].name;
        return choice;
    }
    if (selection.searchResult) {
        std::vector<int> hits;
        std::copy_if(selection.searchHits.begin(), selection.searchHits.end(),
                     std::back_inserter(hits), dialable);
        if (hits.empty()) {
            return std::nullopt;
        }
        const int hit = hits[static_cast<std::size_t>(random.Next()) % hits.size()];
        choice.line = hit;
        // A hit that is left has passed the range check in dialable, so it can index lines.
        choice.queryProvince = lines[static_cast<std::size_t>(hit)].province;
        choice.queryCity = lines[static_cast<std::size_t>(hit)].city;
        return choice;
    }
    std::vector<int> all;
    for (int line = 0; line < static_cast<int>(lines.size()); ++line) {
        if (dialable(line)) {
            all.push_back(line);
        }
    }
    if (all.empty()) {
        return std::nullopt;
    }
    choice.line = all[static_cast<std::size_t>(random.Next()) % all.size()];
    return choice;
}

std::optional<int> ChooseStaticLine(const LineSelection& selection,
                                    const std::vector<ProvinceEntry>& provinces,
                                    std::size_t lineCount, const Dialable& dialable,
                                    RandomPicks& random) {
    const Dialable usable = [&](int line) { return IsLine(line, lineCount) && dialable(line); };
    if (selection.rowLine != -1) {
        // A selected row that cannot be dialed is refused, not swapped for another line.
        return usable(selection.rowLine) ? std::optional<int>(selection.rowLine) : std::nullopt;
    }
    if (selection.provinceIndex > 0) {
        return RandomLineOfProvince(provinces, static_cast<std::size_t>(selection.provinceIndex),
                                    usable, random);
    }
    std::vector<int> all;
    for (int line = 0; line < static_cast<int>(lineCount); ++line) {
        if (usable(line)) {
            all.push_back(line);
        }
    }
    if (all.empty()) {
        return std::nullopt;
    }
    return all[static_cast<std::size_t>(random.Next()) % all.size()];
}

}  // namespace orvalen::session
