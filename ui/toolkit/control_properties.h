#pragma once

// Dynamic properties the toolkit keeps on controls (internal).
namespace orvalen::toolkit::detail {

// The last selected index of a combo box or list: "itemselect" reports it as the previous one.
inline constexpr char kLastIndexProperty[] = "orvalenLastIndex";

}  // namespace orvalen::toolkit::detail
