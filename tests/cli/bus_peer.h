#pragma once

// A caller of the control interface on the test's private session bus, speaking sd-bus itself as
// busctl or a desktop widget would: introspection, properties and their PropertiesChanged, and
// method calls with arguments orvalen-cli would never send.

#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control/bus_values.h"

namespace orvalen::cli::test {

// A call's error: its D-Bus name and message (both empty when it returned).
struct BusError {
    std::string name;
    std::string message;
};

class BusPeer {
  public:
    // Nothing when the bus at address cannot be reached.
    static std::unique_ptr<BusPeer> Connect(const std::string& address);
    ~BusPeer();
    BusPeer(const BusPeer&) = delete;
    BusPeer& operator=(const BusPeer&) = delete;

    // The owner's live introspection of its object.
    std::string Introspect();
    // Properties.GetAll of the interface; error set when it failed.
    control::Dict GetAll(BusError& error);
    // Switch with a selection that append writes (the a{sv} itself); the reply's error.
    BusError Switch(const std::function<int(sd_bus_message*)>& append);

    // From now on, the interface's PropertiesChanged are kept.
    bool WatchProperties();
    // The changed properties of each PropertiesChanged received, in order, once none has come
    // for quiet.
    std::vector<control::Dict> PropertyChanges(std::chrono::milliseconds quiet);

  private:
    explicit BusPeer(sd_bus* bus) : bus_(bus) {}
    static int OnPropertiesChanged(sd_bus_message* m, void* userdata, sd_bus_error* error);

    sd_bus* bus_;
    sd_bus_slot* match_ = nullptr;
    std::vector<control::Dict> changes_;
};

}  // namespace orvalen::cli::test
