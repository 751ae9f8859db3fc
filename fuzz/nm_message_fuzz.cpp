// The NetworkManager backend's own reading of what comes over D-Bus: the settings dictionary of
// a secret agent request (GetSecrets, SaveSecrets) with the arguments after it, and the VPN and
// active-connection state signals a dial follows. The first byte picks which; the rest is the
// message body as a program (nm_message_ops.h). A bad body is refused; a dial's reports keep
// their rules whatever the states arrive.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <systemd/sd-bus.h>

#include "fuzz/nm_message_ops.h"
#include "platform/ras/nm_dbus.h"
#include "platform/ras/nm_protocol.h"

namespace {

using namespace orvalen::platform::ras;

sd_bus* g_bus = nullptr;

// Each RAS state once, nothing after the end, exactly one end once ended.
void CheckReports(nm::DialProgress& progress, const std::vector<nm::Report>& reports,
                  std::vector<RasConnState>& seen, bool& ended) {
    for (const nm::Report& report : reports) {
        if (ended) {
            std::abort();
        }
        for (const RasConnState state : seen) {
            if (state == report.state && report.error == 0) {
                std::abort();
            }
        }
        seen.push_back(report.state);
        ended = report.error != 0 || report.state == RASCS_Connected;
    }
    if (ended != progress.Ended()) {
        std::abort();
    }
}

void ReadAgentRequest(sd_bus_message* m, bool withSettingName) {
    nm::Settings settings;
    if (nm::ReadSettings(m, settings) < 0) {
        return;
    }
    const char* path = nullptr;
    const char* settingName = nullptr;
    const int r = withSettingName ? sd_bus_message_read(m, "os", &path, &settingName)
                                  : sd_bus_message_read(m, "o", &path);
    if (r > 0 && path == nullptr) {
        std::abort();
    }
    // The agent then asks whether the profile is one of ours.
    nm::IsOwnProfile(settings, "u", "/home/u/.local/share/Orvalen/cd.pbk", "cdvpn");
}

void FollowDial(sd_bus_message* m) {
    nm::DialProgress progress;
    std::vector<RasConnState> seen;
    bool ended = false;
    for (int i = 0; i < 64; ++i) {
        uint8_t which = 0;
        uint32_t state = 0;
        uint32_t reason = 0;
        if (sd_bus_message_read(m, "y", &which) <= 0 ||
            sd_bus_message_read(m, "uu", &state, &reason) <= 0) {
            break;
        }
        switch (which % 3) {
            case 0:
                CheckReports(progress, progress.OnVpnState(state, reason), seen, ended);
                break;
            case 1:
                CheckReports(progress, progress.OnActiveState(state, reason), seen, ended);
                break;
            default:
                // Callers always name the error a vanished connection ends with.
                CheckReports(progress, progress.OnVanished(reason == 0 ? 1 : reason), seen, ended);
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_bus = orvalen::fuzz::DetachedBus();
    if (g_bus == nullptr) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return -1;
    }
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(g_bus, &m, "org.freedesktop.NetworkManager", "/",
                                       "org.example", "X") < 0) {
        std::abort();
    }
    orvalen::fuzz::AppendProgram(
        m, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    if (sd_bus_message_seal(m, 1, 0) >= 0 && sd_bus_message_rewind(m, 1) >= 0) {
        switch (data[0] % 3) {
            case 0:
                ReadAgentRequest(m, /*withSettingName=*/true);
                break;
            case 1:
                ReadAgentRequest(m, /*withSettingName=*/false);
                break;
            default:
                FollowDial(m);
                break;
        }
    }
    sd_bus_message_unref(m);
    return 0;
}
