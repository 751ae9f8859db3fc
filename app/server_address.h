#pragma once

// Where the management server is. The host name and the built-in fallback address are fixed
// settings of the build; the environment can point a running client at another server
// (ORVALEN_SERVER_HOST, ORVALEN_SERVER_FALLBACK_IP, ORVALEN_SERVER_PORT) for development, the
// demo and the tests.

#include <string>

namespace orvalen {

inline constexpr int kDefaultServerPort = 3334;

std::string ServerHostName();
std::string ServerFallbackAddress();
int ServerPort();

// Looks the server's host name up (IPv4) and puts the first address, as dotted text, into
// `address`. False when the lookup fails.
bool ResolveServerHost(std::string& address);

// The address the main window's client is made with. A host named by ORVALEN_SERVER_HOST is used
// as given. For the built-in host name: the fallback address when the name resolves to something
// other than it; otherwise (no answer, or exactly the fallback) the name, which the socket then
// resolves on every call.
std::string ChooseServerAddress();

}  // namespace orvalen
