/*
 * Makes blocking method calls to the link's owner over the user's bus. The interface's methods go
 * through one helper, which builds the message, lets one callback write the arguments, waits for
 * the answer and lets another read it into the caller's variables. Whatever goes wrong on the way
 * ends up in the CallFailure. The check for a running owner asks the bus itself instead.
 */
#include "control/control_client.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <functional>
#include <system_error>

#include "control/control_names.h"

namespace orvalen::control {

namespace {

using Appender = std::function<int(sd_bus_message*)>;
using Reader = std::function<int(sd_bus_message*)>;

constexpr std::chrono::seconds kShortCall{10};

// Both names mean that nobody holds the name called; other errors count as refusals.
bool NoOwner(const sd_bus_error& error) {
    return sd_bus_error_has_name(&error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
           sd_bus_error_has_name(&error, SD_BUS_ERROR_NAME_HAS_NO_OWNER);
}

// An empty append sends no arguments, and an empty read ignores the answer's body. On success
// failure is left as it was, so only the returned bool tells the outcome.
bool Call(sd_bus* bus, const char* member, const Appender& append, const Reader& read,
          std::chrono::seconds timeout, CallFailure& failure) {
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(bus, &call, kBusName, kObjectPath, kInterface, member);
    if (r >= 0 && append) {
        r = append(call);
    }
    if (r >= 0) {
        // The timeout goes over in microseconds: 10 seconds become 10000000. For sd-bus a zero
        // means its default timeout, not an immediate return.
        r = sd_bus_call(bus, call, static_cast<std::uint64_t>(timeout.count()) * 1000000ULL, &error,
                        &reply);
    }
    bool ok = r >= 0;
    if (ok && read) {
        // The owner has carried out the call by now, but an unreadable answer still counts as
        // failed, and the output may be partly filled.
        ok = read(reply) >= 0;
        if (!ok) {
            failure = {CallFailure::Kind::Refused, "", "the owner's answer could not be read"};
        }
    } else if (!ok) {
        // A step that failed before the call was sent leaves error empty. The name is then blank
        // and the text comes from the errno in r: -22 gives the system's message for 22.
        failure.kind = NoOwner(error) ? CallFailure::Kind::NoOwner : CallFailure::Kind::Refused;
        failure.name = error.name != nullptr ? error.name : "";
        failure.message =
            error.message != nullptr ? error.message : std::system_category().message(-r);
    }
    // The name and message were copied into strings above, because this frees the originals.
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    return ok;
}

}  // namespace

std::unique_ptr<ControlClient> ControlClient::Connect(CallFailure& failure) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        failure = {CallFailure::Kind::NoBus, "", "no session bus"};
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot reach it. From here the client owns
    // the connection.
    return std::unique_ptr<ControlClient>(new ControlClient(bus));
}

ControlClient::~ControlClient() {
    // Sends what is still queued before the connection closes.
    sd_bus_flush_close_unref(bus_);
}

// A failed query leaves has at 0, so an error reads the same as no owner.
bool ControlClient::OwnerRunning() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int has = 0;
    if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s",
                           kBusName) >= 0) {
        sd_bus_message_read(reply, "b", &has);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return has != 0;
}

bool ControlClient::GetStatus(Dict& status, CallFailure& failure) {
    return Call(
        bus_, "GetStatus", nullptr, [&](sd_bus_message* m) { return ReadDict(m, status); },
        kShortCall, failure);
}

bool ControlClient::Switch(const Dict& selection, std::chrono::seconds timeout, Dict& status,
                           CallFailure& failure) {
    return Call(
        bus_, "Switch", [&](sd_bus_message* m) { return AppendDict(m, selection); },
        [&](sd_bus_message* m) { return ReadDict(m, status); }, timeout, failure);
}

bool ControlClient::Disconnect(std::chrono::seconds timeout, CallFailure& failure) {
    // With no reader, success means just that the owner answered without an error.
    return Call(bus_, "Disconnect", nullptr, nullptr, timeout, failure);
}

bool ControlClient::GetLines(std::vector<Dict>& lines, CallFailure& failure) {
    return Call(
        bus_, "GetLines", nullptr, [&](sd_bus_message* m) { return ReadDicts(m, lines); },
        kShortCall, failure);
}

bool ControlClient::FetchLines(const std::string& kind, std::chrono::seconds timeout,
                               std::vector<Dict>& lines, CallFailure& failure) {
    return Call(
        bus_, "FetchLines",
        [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", kind.c_str()); },
        [&](sd_bus_message* m) { return ReadDicts(m, lines); }, timeout, failure);
}

bool ControlClient::Show(CallFailure& failure) {
    // Asked by a program starting up, which must not stay long on an owner that hangs.
    return Call(bus_, "Show", nullptr, nullptr, std::chrono::seconds(3), failure);
}

}  // namespace orvalen::control
