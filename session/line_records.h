#pragma once

// The records of the line lists: the entries behind the province combo box and the dynamic
// lines. Free of Qt, so that the choice of a line to dial can be decided and tested on its own.

#include <string>

namespace orvalen::session {

// One item of ComboOfProvince: the province's lines are first..last of the current line vector.
struct ProvinceEntry {
    std::string name;  // narrow text, code page 936
    int first = 0;
    int last = -1;  // first - 1 when the province has no lines
};

// A dynamic (mixed-dial) line: a whole province, or one city of it.
struct DynamicLine {
    int provinceIndex = 0;  // index in the province list the server returned
    std::string country;    // always "中国混拨"
    std::string province;   // shown name; empty for the lines of the first province
    std::string city;       // empty for the province-wide line
    std::string pptp;       // PPTP address of a city line, as received; empty when it has none
    std::string displayName;
};

}  // namespace orvalen::session
