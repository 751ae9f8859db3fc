/*
 * Gives tests a NetworkManager they control: a private bus daemon and a python-dbusmock process,
 * both run as children. ChildProcess owns a process, BusClient owns a connection, and
 * MockNetworkManager joins them: it writes the bus configuration, starts the daemon, connects,
 * then starts the mock and waits for its name on the bus. From then on tests steer the mock with
 * calls to its mock interface over that one connection, or with signals to its process. The mock
 * can be stopped and started again while the bus stays up.
 */
#include "tests/ras_nm/mock_nm.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "tests/support/test_env.h"

extern char** environ;

namespace orvalen::test {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The condition is tested before the clock, so it runs at least once even with a zero timeout.
// Time spent inside the condition can carry the wait past the deadline.
bool WaitFor(const std::function<bool()>& condition, milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
}

// ---- ChildProcess -----------------------------------------------------------------------------

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& extraEnv, const std::string& logFile) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    for (const std::string& extra : extraEnv) {
        // The prefix keeps its '=', so replacing "PATH=" leaves "PATHEXT=" alone. The inherited
        // entry has to go: with the name present twice, the child could read the old value. Each
        // extra must be of the form NAME=value.
        const std::string name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        env.push_back(extra);
    }
    // These arrays only borrow the strings in argv and env, so neither vector may change before
    // the spawn.
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    // File actions run in the order they were added, so descriptor 1 is already the log when 2 is
    // made a copy of it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path to the program. It returns an
    // error number, and a failed spawn is kept as pid -1, which WaitExit and Stop treat as already
    // ended.
    const int r = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    pid_ = r == 0 ? pid : -1;
}

ChildProcess::~ChildProcess() {
    Stop();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), status_(other.status_) {
    // Both objects would otherwise own the child, and the destructor of the moved-from one would
    // kill it.
    other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far is ended and reaped here, since its pid is overwritten next.
        Stop();
        pid_ = other.pid_;
        status_ = other.status_;
        other.pid_ = -1;
    }
    return *this;
}

bool ChildProcess::WaitExit(milliseconds timeout) {
    if (pid_ <= 0) {
        return true;
    }
    const bool exited = WaitFor(
        [&] {
            // A negative result means there is no such child left to wait for. It counts as
            // exited, and status_ keeps its earlier value.
            const pid_t r = waitpid(pid_, &status_, WNOHANG);
            return r == pid_ || r < 0;
        },
        timeout);
    if (exited) {
        // Once reaped, the pid may be given to another process, so it must not be signalled again.
        pid_ = -1;
    }
    return exited;
}

// Returns the raw waitpid status, to be read with WIFEXITED and its relatives. A repeated call
// sends nothing and returns the stored status.
int ChildProcess::Stop(milliseconds grace) {
    if (pid_ <= 0) {
        return status_;
    }
    // A process halted by Freeze(true) keeps SIGTERM pending until SIGCONT lets it run, so both
    // are sent.
    kill(pid_, SIGTERM);
    kill(pid_, SIGCONT);  // a stopped process ends too
    if (!WaitExit(grace)) {
        kill(pid_, SIGKILL);
        // SIGKILL cannot be caught or ignored, so this wait needs no timeout.
        waitpid(pid_, &status_, 0);
        pid_ = -1;
    }
    return status_;
}

// ---- BusClient --------------------------------------------------------------------------------

BusClient::BusClient(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) {
        return;
    }
    // The address and the bus-client flag must be set before the start; the flag makes sd-bus say
    // Hello and obtain a unique name. After a failure bus_ stays null, which is how the caller
    // sees it.
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return;
    }
    // The unit is microseconds, so this is 10 s. It also applies where sd_bus_call is given a
    // timeout of 0.
    sd_bus_set_method_call_timeout(bus, 10 * 1000 * 1000ULL);
    bus_ = bus;
}

BusClient::~BusClient() {
    if (bus_ != nullptr) {
        sd_bus_flush_close_unref(bus_);
    }
}

bool BusClient::HasName(const char* name) {
    if (bus_ == nullptr) {
        return false;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // sd-bus writes a boolean as an int, so a bool here would be too small. If the call fails the
    // value stays 0, and the name counts as not owned.
    int has = 0;
    if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s",
                           name) >= 0) {
        sd_bus_message_read(reply, "b", &has);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return has != 0;
}

// ---- MockNetworkManager -----------------------------------------------------------------------

MockNetworkManager::MockNetworkManager(bool withNetworkManager) {
    folder_ = TemporaryRoot() + "/nm-mock";
    // Clears the socket and logs an earlier run may have left under the same path.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    const std::string socket = folder_ + "/bus";
    address_ = "unix:path=" + socket;
    WriteFile(folder_ + "/bus.conf",
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig>\n"
              "  <type>system</type>\n"
              "  <listen>unix:path=" +
                  socket +
                  "</listen>\n"
                  "  <auth>EXTERNAL</auth>\n"
                  "  <policy context=\"default\">\n"
                  "    <allow user=\"*\"/><allow own=\"*\"/>\n"
                  "    <allow send_destination=\"*\"/><allow receive_sender=\"*\"/>\n"
                  "  </policy>\n"
                  "</busconfig>\n");
    // With --nofork the daemon remains the direct child, so the pid held here is the one Stop must
    // signal.
    daemon_ = ChildProcess({"/usr/bin/dbus-daemon", "--config-file=" + folder_ + "/bus.conf",
                            "--nofork", "--nopidfile"},
                           {}, folder_ + "/dbus.log");
    // The socket file appears when the daemon binds it, a moment before it listens: under load
    // a first connection can be refused.
    if (!daemon_.Running() || !WaitFor(
                                  [&] {
                                      // BusClient connects only in its constructor, so each
                                      // attempt needs a new object.
                                      client_ = std::make_unique<BusClient>(address_);
                                      return client_->Bus() != nullptr;
                                  },
                                  milliseconds(10000))) {
        return;
    }
    // Without the mock, a reachable bus is enough to be ready.
    ready_ = !withNetworkManager || StartNetworkManager();
}

MockNetworkManager::~MockNetworkManager() {
    // The connection is flushed and closed while the daemon still runs, and the mock ends before
    // the bus it is connected to.
    client_.reset();
    mock_.Stop();
    daemon_.Stop();
}

void MockNetworkManager::StopNetworkManager() {
    mock_.Stop();
    // The bus may notice the lost connection a little after the process is reaped. Waiting here
    // keeps a following StartNetworkManager from taking the old owner's name for the new mock's.
    WaitFor([&] { return !client_->HasName("org.freedesktop.NetworkManager"); },
            milliseconds(5000));
}

bool MockNetworkManager::StartNetworkManager() {
    // The --system option selects the system bus, and the variable points that at the private
    // daemon instead of the machine's own.
    mock_ = ChildProcess(
        {"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", ORVALEN_NM_TEMPLATE},
        {"DBUS_SYSTEM_BUS_ADDRESS=" + address_}, folder_ + "/mock.log");
    // Running only shows that the process was spawned; owning the name shows that the mock has
    // reached the bus.
    return mock_.Running() &&
           WaitFor([&] { return client_->HasName("org.freedesktop.NetworkManager"); },
                   milliseconds(20000));
}

namespace {

constexpr char kMockInterface[] = "org.freedesktop.DBus.Mock";
constexpr char kManagerPath[] = "/org/freedesktop/NetworkManager";

// Frees the error on both paths, copying its message first because the text belongs to it. As this
// may throw, callers release their messages before calling it.
void Check(int r, sd_bus_error& error, const char* what) {
    if (r < 0) {
        const std::string text = std::string(what) + ": " +
                                 (error.message != nullptr ? error.message : std::strerror(-r));
        sd_bus_error_free(&error);
        throw std::runtime_error(text);
    }
    sd_bus_error_free(&error);
}

}  // namespace

void MockNetworkManager::SetVpnScript(
    const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>>& steps) {
    sd_bus_message* m = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(client_->Bus(), &m, "org.freedesktop.NetworkManager",
                                           kManagerPath, kMockInterface, "SetVpnScript");
    // Each step runs only if r is not negative, so the first failure is kept and the rest are
    // skipped. If opening the container gave -EINVAL, nothing would be appended or sent, and Check
    // would throw with the text for EINVAL.
    r = r < 0 ? r : sd_bus_message_open_container(m, 'a', "(uuu)");
    for (const auto& [delay, state, reason] : steps) {
        r = r < 0 ? r : sd_bus_message_append(m, "(uuu)", delay, state, reason);
    }
    r = r < 0 ? r : sd_bus_message_close_container(m);
    r = r < 0 ? r : sd_bus_call(client_->Bus(), m, 0, &error, &reply);
    sd_bus_message_unref(m);
    sd_bus_message_unref(reply);
    Check(r, error, "SetVpnScript");
}

void MockNetworkManager::SetInstalledPlugins(const std::vector<std::string>& services) {
    sd_bus_message* m = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(client_->Bus(), &m, "org.freedesktop.NetworkManager",
                                           kManagerPath, kMockInterface, "SetInstalledPlugins");
    r = r < 0 ? r : sd_bus_message_open_container(m, 'a', "s");
    for (const std::string& s : services) {
        r = r < 0 ? r : sd_bus_message_append(m, "s", s.c_str());
    }
    r = r < 0 ? r : sd_bus_message_close_container(m);
    r = r < 0 ? r : sd_bus_call(client_->Bus(), m, 0, &error, &reply);
    sd_bus_message_unref(m);
    sd_bus_message_unref(reply);
    Check(r, error, "SetInstalledPlugins");
}

// The arguments must match the type string exactly, as the compiler cannot check them: "s" takes a
// const char*, which is why strings are passed with c_str(), and "u" takes a 32-bit unsigned
// value.
void MockNetworkManager::CallMock(const char* member, const char* types, ...) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    va_list args;
    va_start(args, types);
    const int r =
        sd_bus_call_methodv(client_->Bus(), "org.freedesktop.NetworkManager", kManagerPath,
                            kMockInterface, member, &error, &reply, types, args);
    va_end(args);
    sd_bus_message_unref(reply);
    Check(r, error, member);
}

void MockNetworkManager::SetHangUpDelay(std::uint32_t milliseconds) {
    CallMock("SetHangUpDelay", "u", milliseconds);
}

void MockNetworkManager::RefuseActivations(std::uint32_t count) {
    CallMock("RefuseActivations", "u", count);
}

void MockNetworkManager::Freeze(bool frozen) {
    if (mock_.Running()) {
        // A halted process keeps its connection and its name but answers nothing, like a hung
        // daemon. Calls to the mock then run into the client's timeout until it is thawed.
        kill(mock_.Pid(), frozen ? SIGSTOP : SIGCONT);
    }
}

void MockNetworkManager::SetPluginLinger(const std::string& service, std::uint32_t milliseconds) {
    CallMock("SetPluginLinger", "su", service.c_str(), milliseconds);
}

void MockNetworkManager::DropActiveConnection(const std::string& path, std::uint32_t reason) {
    CallMock("DropActiveConnection", "su", path.c_str(), reason);
}

std::string MockNetworkManager::AddUserProfile(const nlohmann::json& settings) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const std::string text = settings.dump();
    int r = sd_bus_call_method(client_->Bus(), "org.freedesktop.NetworkManager", kManagerPath,
                               kMockInterface, "AddUserProfile", &error, &reply, "s", text.c_str());
    const char* path = nullptr;
    if (r >= 0) {
        r = sd_bus_message_read(reply, "o", &path);
    }
    // The path points into the reply, so it is copied before the reply is released.
    const std::string result = path != nullptr ? path : "";
    sd_bus_message_unref(reply);
    Check(r, error, "AddUserProfile");
    return result;
}

nlohmann::json MockNetworkManager::Dump() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(client_->Bus(), "org.freedesktop.NetworkManager", kManagerPath,
                               kMockInterface, "Dump", &error, &reply, "");
    const char* text = nullptr;
    if (r >= 0) {
        r = sd_bus_message_read(reply, "s", &text);
    }
    nlohmann::json result = text != nullptr ? nlohmann::json::parse(text) : nlohmann::json();
    sd_bus_message_unref(reply);
    Check(r, error, "Dump");
    return result;
}

// A failed call is not thrown here but returned as nullopt, with the reason in why if given. An
// error reply yields its own message; a reply of "{}" parses as empty and yields "no agent gave
// secrets".
std::optional<nlohmann::json> MockNetworkManager::AskAgents(const std::string& profilePath,
                                                            std::string* why, std::uint32_t flags) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(client_->Bus(), "org.freedesktop.NetworkManager", kManagerPath,
                               kMockInterface, "AskAgents", &error, &reply, "su",
                               profilePath.c_str(), flags);
    const char* text = nullptr;
    if (r >= 0) {
        r = sd_bus_message_read(reply, "s", &text);
    }
    std::optional<nlohmann::json> result;
    if (r >= 0 && text != nullptr) {
        const nlohmann::json given = nlohmann::json::parse(text);
        // An empty answer is what the mock gives when every agent refused.
        if (!given.empty()) {
            result = given;
        }
    }
    if (!result && why != nullptr) {
        *why = error.message != nullptr ? error.message : "no agent gave secrets";
    }
    // Freed only now, because the reason above is copied from its message.
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return result;
}

void MockNetworkManager::EmitForeignVpnState(const std::string& path, std::uint32_t state,
                                             std::uint32_t reason) {
    // The signal leaves from the test's own connection, so its sender is not the owner of
    // NetworkManager's name, although path, interface and member look the same.
    const int r = sd_bus_emit_signal(client_->Bus(), path.c_str(),
                                     "org.freedesktop.NetworkManager.VPN.Connection",
                                     "VpnStateChanged", "uu", state, reason);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    Check(r, error, "emit");
    // A signal has no reply to wait for and could stay in the send queue, so it is pushed out
    // before returning.
    sd_bus_flush(client_->Bus());
}

}  // namespace orvalen::test
