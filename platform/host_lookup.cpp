/*
 * Turns host names into IPv4 text and keeps the process-wide choice of who does it. Callers go
 * through CurrentHostResolver, which takes an injected resolver if one is set and otherwise falls
 * back on a static system one.
 */
#include "platform/host_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>

namespace orvalen::platform {

HostResolver::~HostResolver() = default;

std::optional<std::string> SystemHostResolver::ResolveIPv4(const std::string& host) {
    if (host.empty()) {
        return std::nullopt;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type, getaddrinfo may list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> address;
    for (const addrinfo* ai = result; ai != nullptr && !address; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || ai->ai_addr == nullptr) {
            continue;
        }
        const auto* in = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) {
            address = text;
        }
    }
    freeaddrinfo(result);
    return address;
}

namespace {
SystemHostResolver g_systemResolver;
std::atomic<HostResolver*> g_resolver{nullptr};
}  // namespace

HostResolver& CurrentHostResolver() {
    HostResolver* injected = g_resolver.load();
    return injected != nullptr ? *injected : g_systemResolver;
}

// The swap is atomic but does not wait for callers that still hold the previous resolver's
// reference.
void SetHostResolver(HostResolver* resolver) {
    g_resolver.store(resolver);
}

}  // namespace orvalen::platform
