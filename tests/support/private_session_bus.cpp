/*
 * Starts a dbus-daemon with a configuration written for it, and brings services onto that bus.
 * Start must come first, since it sets address_, which the child programs' environments and the
 * owner checks rely on. Readiness is judged by name ownership: StartService and StartKeyring spawn
 * a program and then poll until its name has an owner. When a wait runs out, why carries the
 * program's collected output. LockKeyring works differently, going through libsecret in the test's
 * own process.
 */
#include "tests/support/private_session_bus.h"

#include <libsecret/secret.h>
#include <systemd/sd-bus.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/test_env.h"

namespace orvalen::test {

namespace fs = std::filesystem;

// address_ is filled only once the daemon has been spawned, so an object that never got that far
// leaves the variable alone. The variable is removed, not put back to an earlier value.
PrivateSessionBus::~PrivateSessionBus() {
    // The programs end with their members (the keyring before the bus).
    if (!address_.empty()) {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

// Changes the environment of the whole process, so code that reads the variable later in this
// process sees this bus. create_directories accepts an existing folder and throws on failure
// instead of filling why.
bool PrivateSessionBus::Start(const std::string& folder, std::string& why,
                              const std::string& serviceFolder) {
    fs::create_directories(folder);
    const std::string socket = folder + "/bus";
    const std::string config = folder + "/bus.conf";
    WriteFile(config,
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig>\n"
              "  <type>session</type>\n"
              "  <listen>unix:path=" +
                  socket + "</listen>\n" +
                  (serviceFolder.empty() ? std::string()
                                         : "  <servicedir>" + serviceFolder + "</servicedir>\n") +
                  "  <auth>EXTERNAL</auth>\n"
                  "  <policy context=\"default\">\n"
                  "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                  "    <allow eavesdrop=\"true\"/><allow own=\"*\"/>\n"
                  "  </policy>\n"
                  "</busconfig>\n");
    // With --nofork the daemon stays the direct child, so the pid that daemon_ holds is the one to
    // signal and collect.
    if (!daemon_.Start("/usr/bin/dbus-daemon",
                       {"--config-file=" + config, "--nofork", "--nopidfile"}, {}, why)) {
        return false;
    }
    // Has to be set before the wait below, because HasOwner connects to address_.
    address_ = "unix:path=" + socket;
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    // The socket file appears a moment before the bus listens: ask the bus itself.
    if (!WaitForOwner("org.freedesktop.DBus", std::chrono::seconds(10))) {
        why = "the private bus did not answer: " + daemon_.Output();
        return false;
    }
    return true;
}

// Opens a fresh connection for each question. While the daemon is not listening yet, connecting
// fails and the answer is simply false, so WaitForOwner can use it from the very start.
bool PrivateSessionBus::HasOwner(const std::string& busName) const {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) {
        return false;
    }
    bool owned = false;
    if (sd_bus_set_address(bus, address_.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
        sd_bus_start(bus) >= 0) {
        sd_bus_message* reply = nullptr;
        int has = 0;
        if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s",
                               busName.c_str()) >= 0 &&
            sd_bus_message_read(reply, "b", &has) >= 0) {
            owned = has != 0;
        }
        sd_bus_message_unref(reply);
    }
    sd_bus_flush_close_unref(bus);
    return owned;
}

// Asks at least once, whatever the timeout, and then about every 20 ms.
bool PrivateSessionBus::WaitForOwner(const std::string& busName,
                                     std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!HasOwner(busName)) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// On a time-out the program is left running; program's owner ends it through Stop or its
// destructor. The wait looks only at whether the name has an owner, not at which process that is.
bool PrivateSessionBus::StartService(RunningProgram& program, const std::string& path,
                                     const std::vector<std::string>& args,
                                     const std::string& busName, std::string& why) {
    if (!program.Start(path, args, {{"DBUS_SESSION_BUS_ADDRESS", address_}}, why)) {
        return false;
    }
    if (!busName.empty() && !WaitForOwner(busName, std::chrono::seconds(20))) {
        why = busName + " did not come on the bus: " + program.Output();
        return false;
    }
    return true;
}

bool PrivateSessionBus::StartKeyring(const std::string& password, std::string& why) {
    if (!keyring_.Start("/usr/bin/gnome-keyring-daemon",
                        {"--foreground", "--unlock", "--components=secrets"},
                        {{"DBUS_SESSION_BUS_ADDRESS", address_}}, why, true)) {
        return false;
    }
    // Read up to the end of the input; the newline is part of the password, which is the same
    // every time.
    keyring_.WriteLine(password);
    keyring_.CloseInput();
    if (!WaitForOwner("org.freedesktop.secrets", std::chrono::seconds(20))) {
        why = "the keyring did not come on the bus: " + keyring_.Output();
        return false;
    }
    return true;
}

// libsecret finds the bus through the process's session bus, not through address_, so the variable
// set by Start matters here.
bool PrivateSessionBus::LockKeyring() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (service == nullptr) {
        g_clear_error(&error);
        return false;
    }
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    bool locked = false;
    if (collection != nullptr) {
        GList* objects = g_list_append(nullptr, collection);
        // The call returns how many objects it locked; with one collection in the list, 1 means
        // success.
        locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error) == 1;
        // Frees only the list nodes; the reference to the collection is dropped separately on the
        // next line.
        g_list_free(objects);
        g_object_unref(collection);
    }
    g_clear_error(&error);
    g_object_unref(service);
    return locked;
}

}  // namespace orvalen::test
