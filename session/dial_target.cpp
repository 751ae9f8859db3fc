/*
 * Turns a chosen line into what is dialed and what is shown. A static line has to pass through
 * DisplayInfoOfStaticLine, because ChooseDialTarget and LinkNameLines take only the display
 * record. Both of these single out the same case, PPTP with lineType 0, where the address or name
 * comes from an argument instead of the record.
 */
#include "session/dial_target.h"

#include "app/text_convert.h"

namespace orvalen::session {

DialTarget ChooseDialTarget(const vpnms::VpnServerPcDisplayInfoStruct& line, int lineType,
                            bool useL2tp, const std::string& pptpHost) {
    DialTarget target;
    if (line.IsL2tpProxy) {
        target.host = line.L2tpTransIP;
        target.realm = line.L2tpTransKey;
    } else {
        target.host = line.IP;
        target.realm = "VPN";
    }
    // Only the host is replaced here; the realm picked above stays, whether that was "VPN" or the
    // proxy's key.
    if (lineType == 0 && !useL2tp) {
        target.host = pptpHost;
    }
    return target;
}

vpnms::VpnServerPcDisplayInfoStruct DisplayInfoOfStaticLine(const vpnms::VpnServerInfoStruct& s) {
    vpnms::VpnServerPcDisplayInfoStruct d;
    // Field 3 of the display record stays empty; field 4 of the full record is not copied.
    d.__set_Attr1(s.Attr1);
    d.__set_RegionName(s.RegionName);
    d.__set_TypeName(s.TypeName);
    d.__set_IP(s.IP);
    d.__set_Attr6(s.Attr6);
    d.__set_Attr7(s.Attr7);
    d.__set_Attr8(s.Attr8);
    d.__set_Attr9(s.Attr9);
    d.__set_Attr10(s.Attr10);
    d.__set_Protocols(s.Protocols);
    // From here the field numbers of the two records part, so each pair has to be matched by hand:
    // 14 goes to 12, 25 to 18, 51 to 34.
    d.__set_Attr12(s.Attr14);
    d.__set_Attr13(s.Attr15);
    d.__set_Attr14(s.Attr16);
    d.__set_IsL2tpProxy(s.IsL2tpProxy);
    d.__set_L2tpTransIP(s.L2tpTransIP);
    d.__set_L2tpTransKey(s.L2tpTransKey);
    d.__set_Attr18(s.Attr25);
    d.__set_Attr19(s.Attr32);
    d.__set_Attr20(s.Attr34);
    d.__set_Attr21(s.Attr35);
    d.__set_Attr22(s.Attr36);
    d.__set_Attr23(s.Attr37);
    d.__set_Attr24(s.Attr40);
    d.__set_Attr25(s.Attr41);
    d.__set_Attr26(s.Attr42);
    d.__set_Attr27(s.Attr43);
    d.__set_Attr28(s.Attr44);
    d.__set_Attr29(s.Attr46);
    d.__set_Attr30(s.Attr47);
    d.__set_Attr31(s.Attr48);
    d.__set_Attr32(s.Attr49);
    d.__set_Attr33(s.Attr50);
    d.__set_Attr34(s.Attr51);
    return d;
}

std::string RegionBeforeDash(const std::string& regionName) {
    // Without a dash, find gives npos and substr keeps the whole name. In UTF-8 the byte of '-' is
    // never part of a longer character, so the cut splits none.
    return regionName.substr(0, regionName.find('-'));
}

std::pair<std::wstring, std::wstring> LinkNameLines(const vpnms::VpnServerPcDisplayInfoStruct& line,
                                                    int lineType, bool useL2tp,
                                                    const std::string& lineDisplayName) {
    // A static line has no shown name of its own: whatever the protocol, its region names it.
    if (!useL2tp && lineType == 0) {
        return {StringToWString(lineDisplayName), std::wstring()};
    }
    return {Utf8ToWString(RegionBeforeDash(line.RegionName)), Utf8ToWString(line.IP)};
}

}  // namespace orvalen::session
