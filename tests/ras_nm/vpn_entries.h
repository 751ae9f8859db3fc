#pragma once

// The entry the dialer writes for a line, as the tests write it: PPTP, or L2TP with a
// pre-shared key, to server.

#include <string>

#include "platform/ras/remote_access.h"

namespace orvalen::platform::ras {

inline RasEntry VpnEntryTo(std::wstring server, bool l2tp) {
    RasEntry e;
    e.size = kRasEntryRecordSize;
    e.type = RASET_Vpn;
    e.options = RASEO_RemoteDefaultGateway | RASEO_RequireEncryptedPw;
    e.vpnStrategy = l2tp ? VS_L2tpOnly : VS_PptpOnly;
    e.netProtocols = RASNP_Ip;
    e.encryptionType = ET_Optional;
    e.localPhoneNumber = std::move(server);
    e.deviceType = RASDT_Vpn;
    if (l2tp) {
        e.options2 = RASEO2_UsePreSharedKey;
    }
    return e;
}

}  // namespace orvalen::platform::ras
