#pragma once

// How the program sets its dialer up: which remote-access service serves it, where its private
// phone book is, and the pre-shared key of L2TP.

#include <memory>
#include <string>

#include "platform/ras/remote_access.h"

namespace orvalen::dialer {

// The service ORVALEN_DIALER names: "networkmanager" (the default) or "simulated", the latter
// scripted by ORVALEN_SIMULATED_DIAL. Another value is traced and gives the default.
std::shared_ptr<platform::ras::RemoteAccess> RemoteAccessFromEnvironment();

// "cd.pbk" in the data folder, as the file functions take it.
std::string PhoneBookPath();

// config.ini's VPN/pre_shared_key, or the built-in key when that is empty or absent.
std::wstring PreSharedKeySetting();

}  // namespace orvalen::dialer
