/*
 * Chooses the remote-access service from the environment and works out the phone-book path and the
 * L2TP key. The functions do not depend on each other and read their sources anew on each call;
 * each call for the service makes a new object, so its users must share the pointer they got.
 */
#include "dialer/dialer_setup.h"

#include <cstdlib>
#include <string_view>

#include "app/paths.h"
#include "app/settings.h"
#include "app/text_convert.h"
#include "app/trace.h"
#include "platform/ras/networkmanager_ras.h"
#include "platform/ras/simulated_ras.h"

namespace orvalen::dialer {

namespace {

std::shared_ptr<platform::ras::RemoteAccess> MakeSimulated() {
    using platform::ras::SimulatedRas;
    const char* text = std::getenv("ORVALEN_SIMULATED_DIAL");
    SimulatedRas::Script script;
    // Unset and empty both leave the default script, and so does one that cannot be parsed.
    if (text != nullptr && *text != '\0') {
        std::string error;
        if (auto parsed = SimulatedRas::ParseScript(text, error)) {
            script = *parsed;
        } else {
            Trace("ORVALEN_SIMULATED_DIAL: %s; the simulated dialer runs unscripted\n",
                  error.c_str());
        }
    }
    return std::make_shared<SimulatedRas>(script);
}

}  // namespace

std::shared_ptr<platform::ras::RemoteAccess> RemoteAccessFromEnvironment() {
    const char* value = std::getenv("ORVALEN_DIALER");
    // A string_view cannot be made from a null pointer, so an unset variable becomes the empty
    // choice, which takes the default without a complaint.
    const std::string_view choice = value != nullptr ? value : "";
    if (choice == "simulated") {
        Trace("Dialer: the simulated remote-access service\n");
        return MakeSimulated();
    }
    if (!choice.empty() && choice != "networkmanager") {
        Trace(
            "ORVALEN_DIALER=%s is not a dialer (networkmanager or simulated); using "
            "networkmanager\n",
            std::string(choice).c_str());
    }
    Trace("Dialer: NetworkManager\n");
    return std::make_shared<platform::ras::NetworkManagerRas>();
}

std::string PhoneBookPath() {
    // No separator is added, so the folder path must already end with one.
    return FileSystemPath(g_wsDataFilePath + L"cd.pbk");
}

std::wstring PreSharedKeySetting() {
    const std::string configured = settings::ReadText(settings::kVpn, settings::kPreSharedKey);
    return StringToWString(configured.empty() ? std::string(ORVALEN_PRE_SHARED_KEY) : configured);
}

}  // namespace orvalen::dialer
