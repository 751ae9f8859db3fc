#pragma once

// What a connect dials once a line is chosen, and how the program names the line it is
// connected to. Decided apart from the window.

#include <string>
#include <utility>

#include "vpnms_types.h"

namespace orvalen::session {

// The server address to dial and the realm for the user name, as the server sent them.
struct DialTarget {
    std::string host;
    std::string realm;
};

// An L2TP proxy line is dialed at its proxy with the proxy's key as realm, any other line at its
// address with the realm "VPN"; PPTP on a dynamic line (lineType 0) dials the line's own PPTP
// address instead.
DialTarget ChooseDialTarget(const vpnms::VpnServerPcDisplayInfoStruct& line, int lineType,
                            bool useL2tp, const std::string& pptpHost);

// A static line in the form a line is dialed from, field by field.
vpnms::VpnServerPcDisplayInfoStruct DisplayInfoOfStaticLine(const vpnms::VpnServerInfoStruct& line);

// A region name cut before its first "-" ("北京东城-电信-01" gives "北京东城").
std::string RegionBeforeDash(const std::string& regionName);

// The two lines naming a link: the region and the address it was dialed from (UTF-8 from the
// server), or, for PPTP on a dynamic line, the line's shown name (code page 936) alone.
std::pair<std::wstring, std::wstring> LinkNameLines(const vpnms::VpnServerPcDisplayInfoStruct& line,
                                                    int lineType, bool useL2tp,
                                                    const std::string& lineDisplayName);

}  // namespace orvalen::session
