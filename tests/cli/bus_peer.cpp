/*
 * Talks to the control interface over a raw sd-bus connection, so tests can see replies and errors
 * exactly as the bus delivers them. Each call copies what it needs out of the reply and error
 * before releasing them. Property signals take another path: a match registered by WatchProperties
 * feeds a callback that collects them, and they are handed over when PropertyChanges pumps the
 * bus. WatchProperties therefore has to come before the action whose signals are wanted.
 */
#include "tests/cli/bus_peer.h"

#include "control/control_names.h"

namespace orvalen::cli::test {

namespace {

// Success is judged by r alone. A failure without a D-Bus error, such as a reply that cannot be
// parsed, gets the name "(no name)", so an empty name still means success.
BusError ErrorOf(const sd_bus_error& error, int r) {
    if (r >= 0) {
        return {};
    }
    return {error.name != nullptr ? error.name : "(no name)",
            error.message != nullptr ? error.message : ""};
}

}  // namespace

std::unique_ptr<BusPeer> BusPeer::Connect(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) {
        return nullptr;
    }
    // Being a bus client makes sd-bus register with the daemon through Hello; it must be set
    // before the start.
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return std::unique_ptr<BusPeer>(new BusPeer(bus));
}

BusPeer::~BusPeer() {
    // The match goes first, since its callback holds a pointer to this object.
    sd_bus_slot_unref(match_);
    sd_bus_flush_close_unref(bus_);
}

std::string BusPeer::Introspect() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::string xml;
    if (sd_bus_call_method(bus_, control::kBusName, control::kObjectPath,
                           "org.freedesktop.DBus.Introspectable", "Introspect", &error, &reply,
                           "") >= 0) {
        const char* text = nullptr;
        // text points into the reply, so it is copied before the reply is released.
        if (sd_bus_message_read(reply, "s", &text) >= 0 && text != nullptr) {
            xml = text;
        }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return xml;
}

control::Dict BusPeer::GetAll(BusError& failure) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    control::Dict all;
    int r = sd_bus_call_method(bus_, control::kBusName, control::kObjectPath,
                               "org.freedesktop.DBus.Properties", "GetAll", &error, &reply, "s",
                               control::kInterface);
    if (r >= 0) {
        r = control::ReadDict(reply, all);
    }
    failure = ErrorOf(error, r);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return all;
}

BusError BusPeer::Switch(const std::function<int(sd_bus_message*)>& append) {
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(bus_, &call, control::kBusName, control::kObjectPath,
                                           control::kInterface, "Switch");
    if (r >= 0) {
        // A negative result from append skips the call and is reported as the failure.
        r = append(call);
    }
    if (r >= 0) {
        // The timeout is in microseconds: 60 s, enough for a switch that answers only once the new
        // link is up.
        r = sd_bus_call(bus_, call, 60000000ULL, &error, &reply);
    }
    BusError result = ErrorOf(error, r);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    return result;
}

bool BusPeer::WatchProperties() {
    const std::string rule = std::string(
                                 "type='signal',interface='org.freedesktop.DBus.Properties',"
                                 "member='PropertiesChanged',path='") +
                             control::kObjectPath + "',arg0='" + control::kInterface + "'";
    // arg0 in the rule is the signal's first argument, the interface whose properties changed, so
    // other interfaces' signals are filtered out.
    return sd_bus_add_match(bus_, &match_, rule.c_str(), &BusPeer::OnPropertiesChanged, this) >= 0;
}

int BusPeer::OnPropertiesChanged(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    auto* self = static_cast<BusPeer*>(userdata);
    const char* interface = nullptr;
    control::Dict changed;
    // The interface name has to be read first to bring the message's read position to the
    // dictionary of changed values.
    if (sd_bus_message_read(m, "s", &interface) >= 0 && control::ReadDict(m, changed) >= 0) {
        self->changes_.push_back(std::move(changed));
    }
    return 0;
}

std::vector<control::Dict> BusPeer::PropertyChanges(std::chrono::milliseconds quiet) {
    for (;;) {
        int r = 0;
        // Handles all that is already queued before waiting; OnPropertiesChanged runs inside
        // sd_bus_process.
        while ((r = sd_bus_process(bus_, nullptr)) > 0) {
        }
        // The wait returns 0 when quiet passes without traffic, which ends the loop; any traffic
        // starts the period anew.
        if (r < 0 || sd_bus_wait(bus_, static_cast<std::uint64_t>(
                                           std::chrono::microseconds(quiet).count())) <= 0) {
            break;
        }
    }
    // Moving empties the member, so the next call returns only later changes.
    return std::move(changes_);
}

}  // namespace orvalen::cli::test
