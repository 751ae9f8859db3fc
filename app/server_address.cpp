#include "app/server_address.h"

#include <cstdlib>

#include "platform/host_lookup.h"

namespace orvalen {

namespace {

std::string FromEnvironment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

}  // namespace

std::string ServerHostName() {
    return FromEnvironment("ORVALEN_SERVER_HOST", ORVALEN_SERVER_HOSTNAME);
}

std::string ServerFallbackAddress() {
    return FromEnvironment("ORVALEN_SERVER_FALLBACK_IP", ORVALEN_SERVER_FALLBACK);
}

int ServerPort() {
    const char* value = std::getenv("ORVALEN_SERVER_PORT");
    if (value == nullptr) {
        return kDefaultServerPort;
    }
    char* end = nullptr;
    const long port = std::strtol(value, &end, 10);
    return end != value && *end == '\0' && port > 0 && port <= 65535 ? static_cast<int>(port)
                                                                     : kDefaultServerPort;
}

bool ResolveServerHost(std::string& address) {
    std::optional<std::string> resolved =
        platform::CurrentHostResolver().ResolveIPv4(ServerHostName());
    if (!resolved) {
        return false;
    }
    // The caller's buffer held 256 bytes; a dotted IPv4 text is far shorter.
    address = resolved->substr(0, 255);
    return true;
}

std::string ChooseServerAddress() {
    // A host named in the environment is where the user means to go: taken as given (a name is
    // resolved by the socket). The built-in address belongs to the built-in name only.
    const char* named = std::getenv("ORVALEN_SERVER_HOST");
    if (named != nullptr && *named != '\0') {
        return named;
    }
    const std::string host = ServerHostName();
    const std::string fallback = ServerFallbackAddress();
    std::string resolved;
    if (ResolveServerHost(resolved) && resolved != fallback) {
        return fallback;
    }
    return host;
}

}  // namespace orvalen
