#pragma once

#include <optional>
#include <string>

namespace orvalen::platform {

class HostResolver {
  public:
    virtual ~HostResolver();
    // The first IPv4 address of host as dotted text, or nullopt when it cannot be resolved.
    virtual std::optional<std::string> ResolveIPv4(const std::string& host) = 0;
};

// The system's resolver (getaddrinfo, IPv4 only).
class SystemHostResolver : public HostResolver {
  public:
    std::optional<std::string> ResolveIPv4(const std::string& host) override;
};

// The resolver the program uses; the system one unless a test injected another.
HostResolver& CurrentHostResolver();

// Injects a resolver (not owned; it must outlive its use). nullptr restores the system resolver.
void SetHostResolver(HostResolver* resolver);

}  // namespace orvalen::platform
