/*
 * Picks the line a connect dials by a fixed precedence: the selected row, then a province entry
 * above 0, then, for dynamic lines, the search hits, then the whole list. The first source that
 * applies decides alone, so when it yields no line the result is nullopt and not a pick from the
 * next one. Province entries hold inclusive index ranges into the line list, so both must describe
 * the same list. Draws come from the caller's RandomPicks, so equal seeds and inputs give equal
 * choices.
 */
#include "ui/line_choice.h"

namespace orvalen::ui {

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
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. Seed 1 makes the state
    // 2745024, and its upper half gives 41. The 15-bit mask keeps draws non-negative, so a
    // remainder taken from them is a valid offset.
    state_ = state_ * 214013u + 2531011u;
    return static_cast<int>((state_ >> 16) & 0x7FFF);
}

std::optional<int> RandomLineOfProvince(const std::vector<ProvinceEntry>& provinces, std::size_t k,
                                        RandomPicks& random) {
    // Refusing an empty range also keeps the divisor below at 1 or more. For a range 4..9, a draw
    // of 41 gives 4 + 41 % 6 = 9, so both ends can be picked.
    if (k >= provinces.size() || provinces[k].last < provinces[k].first) {
        return std::nullopt;
    }
    const ProvinceEntry& entry = provinces[k];
    return entry.first + random.Next() % (entry.last - entry.first + 1);
}

std::optional<DynamicChoice> ChooseDynamicLine(const LineSelection& selection,
                                               const std::vector<ProvinceEntry>& provinces,
                                               const std::vector<DynamicLine>& lines,
                                               const std::vector<int>& searchHits,
                                               RandomPicks& random) {
    DynamicChoice choice;
    // Only -1 means no row is selected. Another index outside the list ends the choice, so a stale
    // selection never dials some other line.
    if (selection.rowLine != -1) {
        if (!IsLine(selection.rowLine, lines.size())) {
            return std::nullopt;
        }
        const DynamicLine& row = lines[static_cast<std::size_t>(selection.rowLine)];
        choice.queryProvince = row.province;
        choice.queryCity = row.city;
        if (!row.city.empty()) {
            choice.line = selection.rowLine;
            return choice;
        }
        // A row that stands for a whole province: any line of that province.
        const auto province = ProvinceOfLine(provinces, selection.rowLine);
        // The region to query stays the row's own province with an empty city; only the line to
        // dial is drawn from the entry.
        const auto line =
            province ? RandomLineOfProvince(provinces, *province, random) : std::nullopt;
        if (!line) {
            return std::nullopt;
        }
        choice.line = *line;
        return choice;
    }
    // Entry 0 spans every line, so it is treated like no selection and leaves the choice to the
    // search hits or the whole list.
    if (selection.provinceIndex > 0) {
        const auto k = static_cast<std::size_t>(selection.provinceIndex);
        const auto line = RandomLineOfProvince(provinces, k, random);
        if (!line) {
            return std::nullopt;
        }
        choice.line = *line;
        choice.queryProvince = provinces[k].name;
        return choice;
    }
    if (selection.searchResult) {
        if (searchHits.empty()) {
            return std::nullopt;
        }
        const int hit = searchHits[static_cast<std::size_t>(random.Next()) % searchHits.size()];
        // Hits are indexes kept apart from the list, so the drawn one is checked before it is used
        // to read a line.
        if (!IsLine(hit, lines.size())) {
            return std::nullopt;
        }
        choice.line = hit;
        choice.queryProvince = lines[static_cast<std::size_t>(hit)].province;
        choice.queryCity = lines[static_cast<std::size_t>(hit)].city;
        return choice;
    }
    if (lines.empty()) {
        return std::nullopt;
    }
    choice.line = static_cast<int>(static_cast<std::size_t>(random.Next()) % lines.size());
    // Both query texts stay empty here, as no region was selected.
    return choice;
}

std::optional<int> ChooseStaticLine(const LineSelection& selection,
                                    const std::vector<ProvinceEntry>& provinces,
                                    std::size_t lineCount, RandomPicks& random) {
    if (selection.rowLine != -1) {
        return IsLine(selection.rowLine, lineCount) ? std::optional<int>(selection.rowLine)
                                                    : std::nullopt;
    }
    if (selection.provinceIndex > 0) {
        const auto line = RandomLineOfProvince(
            provinces, static_cast<std::size_t>(selection.provinceIndex), random);
        // The entry's range is not tied to lineCount, so the pick is checked against it before it
        // is returned.
        return line && IsLine(*line, lineCount) ? line : std::nullopt;
    }
    if (lineCount == 0) {
        return std::nullopt;
    }
    return static_cast<int>(static_cast<std::size_t>(random.Next()) % lineCount);
}

}  // namespace orvalen::ui
