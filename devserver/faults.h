#pragma once

// Faults the server can be told to show per method, so that tests and the demo reach every path
// of the client.

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace orvalen::devserver {

struct Fault {
    std::optional<int> code;  // answer this code (or byte result) instead of serving the call
    int delayMs = 0;          // wait this long before answering
    bool close = false;       // close the connection instead of answering
    int count = 0;            // applies to this many calls, then ends; 0 = every call
};

struct NamedFault {
    std::string method;
    Fault fault;
};

// Parses "code=5,delay=300,close,count=2" (any subset, in any order). On a fault returns
// nullopt and a message.
std::optional<Fault> ParseFault(const std::string& text, std::string& error);

// Parses "Method:spec" as given on the command line or the control input.
std::optional<NamedFault> ParseNamedFault(const std::string& text, std::string& error);

// True for the names of the service's methods.
bool IsServiceMethod(const std::string& name);

// The faults in force, per method; shared by every connection.
class FaultTable {
  public:
    void Set(const std::string& method, const Fault& fault);
    void Clear();
    // The fault for one call of method, counting it down.
    std::optional<Fault> Take(const std::string& method);

  private:
    std::mutex mutex_;
    std::map<std::string, Fault> faults_;
};

}  // namespace orvalen::devserver
