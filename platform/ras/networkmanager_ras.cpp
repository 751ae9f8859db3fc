#include "platform/ras/networkmanager_ras.h"

#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/bus/bus_wait.h"
#include "platform/clock.h"
#include "platform/ras/nm_dbus.h"
#include "platform/ras/nm_protocol.h"
#include "platform/utf8.h"

namespace orvalen::platform::ras {

namespace {

using std::chrono::milliseconds;

constexpr std::size_t kMaxEntryName = 256;
constexpr std::size_t kMaxPhoneBook = 4096;
// Links whose fate is settled are kept for a while so that late calls on their handles still
// answer as for a gone link; beyond this many the oldest are forgotten.
constexpr std::size_t kKeptEndedLinks = 64;

// Trace lines go to standard output. Callers pass no secret.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::printf("NetworkManagerRas: %s\n", line);
    std::fflush(stdout);
}

// strerror's text without its shared buffer: the bus thread and the callers' threads both report.
std::string ErrnoText(int error) {
    return std::generic_category().message(error);
}

std::uint64_t MonotonicUsec() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000ULL +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000ULL;
}

// Drives a freshly opened bus through authentication and Hello within timeoutUsec.
int WaitUntilReady(sd_bus* bus, std::uint64_t timeoutUsec) {
    const std::uint64_t deadline = MonotonicUsec() + timeoutUsec;
    for (;;) {
        int r = sd_bus_is_ready(bus);
        if (r != 0) {
            return r < 0 ? r : 0;
        }
        r = sd_bus_process(bus, nullptr);
        if (r < 0) {
            return r;
        }
        if (r > 0) {
            continue;
        }
        const std::uint64_t now = MonotonicUsec();
        if (now >= deadline) {
            return -ETIMEDOUT;
        }
        r = sd_bus_wait(bus, deadline - now);
        if (r < 0) {
            return r;
        }
    }
}

std::string CurrentUserName() {
    const uid_t uid = geteuid();
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && found->pw_name[0] != '\0') {
        return found->pw_name;
    }
    return std::to_string(uid);
}

// Overwrites a secret before its memory is given back.
void Wipe(std::string& secret) {
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

// The agent's name with NetworkManager, which takes one agent per name and user: unique to the
// process and to each backend in it.
std::string AgentIdentifier() {
    static std::atomic<unsigned> next{1};
    return "org.orvalen.dialer.p" + std::to_string(getpid()) + ".n" + std::to_string(next++);
}

// Text as D-Bus takes it: UTF-8, with anything malformed replaced.
std::string CleanUtf8(const std::string& text) {
    return WideToUtf8(Utf8ToWide(text));
}

struct MessageDeleter {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

// Why a call failed: the D-Bus error name and message, or a local errno.
struct CallError {
    std::string name;
    std::string message;
    int errnoValue = 0;

    std::uint32_t Code(nm::Step step) const {
        return nm::ErrorForDBusError(step, name, message, errnoValue);
    }
    bool ServiceGone() const { return nm::IsServiceGone(name, errnoValue); }
    bool TimedOut() const { return nm::IsTimeout(name, errnoValue); }
    bool NoSuchObject() const { return nm::IsNoSuchObject(name); }
    std::string Describe() const {
        if (!name.empty()) {
            return name + (message.empty() ? "" : ": " + message);
        }
        return ErrnoText(errnoValue);
    }
};

bool ValidCredentials(const RasCredentials& credentials) {
    return credentials.userName.size() <= UNLEN && credentials.password.size() <= PWLEN &&
           nm::ValidUserName(credentials.userName) && nm::ValidSecret(credentials.password);
}

}  // namespace

// ---- The backend ------------------------------------------------------------------------------

class NetworkManagerRas::Impl {
  public:
    explicit Impl(Options options);
    ~Impl();

    std::uint32_t WriteEntry(const std::string& phoneBook, const std::wstring& entryName,
                             const RasEntry& entry, const std::vector<RasCredentials>& credentials);
    std::uint32_t SetCredentials(const std::string& phoneBook, const std::wstring& entryName,
                                 const RasCredentials& credentials, bool clearCredentials);
    std::uint32_t Dial(const std::string& phoneBook, const RasDialParams& params,
                       RasDialFunc notifier, RasConnHandle& connection);
    std::uint32_t HangUp(RasConnHandle connection);
    std::uint32_t DeleteEntry(const std::string& phoneBook, const std::wstring& entryName);
    std::uint32_t RemoveLeftEntries(const std::string& phoneBook);
    std::uint32_t GetConnectionStatistics(RasConnHandle connection, RasStats& stats);
    std::uint32_t GetConnectState(RasConnHandle connection, RasConnState& state);
    std::wstring ErrorCause(std::uint32_t error);

  private:
    using EntryKey = std::pair<std::string, std::wstring>;  // phone book, entry name

    struct Entry {
        std::string phoneBook;  // as UTF-8
        std::string name;       // as UTF-8
        std::string uuid;
        std::string path;  // the profile's object path
        RasEntry record;
        std::string gateway;
        std::string userName;
        std::string preSharedKey;  // given to NetworkManager by the agent only
    };

    struct Link {
        RasConnHandle handle = kNoConnection;
        EntryKey entry;
        std::string activePath;
        RasDialFunc notifier;
        nm::DialProgress progress;
        std::string password;  // the dial's, for the agent; wiped when the dial ends
        bool hungUp = false;
        bool gone = false;  // NetworkManager no longer has the active connection
        // The VPN plugin's service (its bus name) that carries the link, and, from the hang-up
        // on, its unique name on the bus until that process has left: one plugin process serves
        // every link of its kind, and an activation that reaches it while it still stops fails.
        std::string plugin;
        std::string pluginOwner;
        std::optional<milliseconds> connectedAt;
        bool checkSoon = false;  // see whether the active connection still exists
    };

    // What the statistics and state queries need of a link, kept up to date by the worker from
    // the signals it reads, so that those queries never wait for the worker or for
    // NetworkManager (the link tick asks every second, and NetworkManager may be slow to answer).
    struct LinkView {
        bool gone = false;
        bool hungUp = false;
        bool pluginStopping = false;  // hung up, and its plugin process has not left yet
        std::string plugin;
        RasConnState lastState = RASCS_OpenPort;
        std::optional<milliseconds> connectedAt;
    };

    struct Task {
        std::function<std::uint32_t()> work;
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::uint32_t result = ERROR_RASMAN_CANNOT_INITIALIZE;
    };

    // ---- The worker thread; everything below runs on it ---------------------------------
    std::uint32_t RunOnWorker(std::function<std::uint32_t()> work);
    void Run();
    void Wake();
    void WaitForWork();
    void ProcessBus();
    void DropBus();
    void AfterEvents();

    std::uint32_t EnsureNetworkManager();
    bool CallMethod(const char* path, const char* interface, const char* member,
                    const std::function<int(sd_bus_message*)>& append, Message& reply,
                    CallError& error);
    bool GetProperty(const char* path, const char* interface, const char* property,
                     const char* type, Message& reply, CallError& error);

    // Profiles (without secrets: the agent gives those).
    nm::Settings ProfileFor(const Entry& entry, const std::string& userName) const;
    std::uint32_t AddProfile(Entry& entry, const std::string& userName);
    std::uint32_t WriteProfile(Entry& entry, const std::string& userName);
    // Deletes the profile of ours that carries the entry's UUID; found tells whether there was
    // one.
    std::uint32_t RemoveOwnProfile(const std::string& phoneBook, const std::string& name,
                                   bool& found);

    // The secret agent.
    void RegisterAgent();
    std::pair<const EntryKey, Entry>* EntryForProfile(const std::string& path,
                                                      const nm::Settings& settings);
    static int OnGetSecrets(sd_bus_message* m, void* self, sd_bus_error* error);
    static int OnCancelGetSecrets(sd_bus_message* m, void* self, sd_bus_error* error);
    static int OnSaveOrDeleteSecrets(sd_bus_message* m, void* self, sd_bus_error* error);

    // Links.
    // The dial itself (worker); with mayWait, a plugin still stopping is named in stoppingPlugin
    // instead, and nothing is done.
    std::uint32_t StartDial(const EntryKey& key, const RasDialParams& params, RasDialFunc& notifier,
                            RasConnHandle& connection, bool mayWait, std::string& stoppingPlugin);
    Link* FindLink(RasConnHandle handle);
    Link* FindDialingLink(const std::string& activePath);
    bool LinkAlive(Link& link);
    void Deliver(Link& link, const std::vector<nm::Report>& reports);
    void FlushReports();
    void PruneLinks();
    // Copies what the queries need of links_ into view_.
    void PublishLinks();
    // Whether a link of ours that plugin carried is hung up and that plugin process has not
    // left the bus yet (worker); waits, on a caller's thread, until the view says it has left or
    // until passes.
    bool PluginStopping(const std::string& plugin) const;
    void WaitForPluginToLeave(const std::string& plugin,
                              std::chrono::steady_clock::time_point until);

    static int OnVpnStateChanged(sd_bus_message* m, void* self, sd_bus_error* error);
    static int OnActiveStateChanged(sd_bus_message* m, void* self, sd_bus_error* error);
    static int OnNameOwnerChanged(sd_bus_message* m, void* self, sd_bus_error* error);
    static int OnPluginOwnerChanged(sd_bus_message* m, void* self, sd_bus_error* error);
    // The plugin service's unique name on the bus; empty when it has none.
    std::string NameOwner(const std::string& name);
    bool FromNetworkManager(sd_bus_message* m) const;

    const Options options_;
    const std::string localUser_;

    std::mutex queueMutex_;
    std::deque<std::shared_ptr<Task>> queue_;
    bool stopping_ = false;
    int wakeFd_ = -1;
    std::thread worker_;

    // Worker-only state.
    sd_bus* bus_ = nullptr;
    std::vector<sd_bus_slot*> slots_;
    std::string nmOwner_;  // NetworkManager's unique name on the bus; empty while it is absent
    const std::string agentId_;
    bool agentRegistered_ = false;  // with the NetworkManager that nmOwner_ names
    std::map<EntryKey, Entry> entries_;
    std::map<RasConnHandle, Link> links_;
    RasConnHandle nextHandle_ = 1;
    struct PendingReport {
        RasDialFunc notifier;
        nm::Report report;
    };
    std::vector<PendingReport> pending_;

    std::mutex viewMutex_;
    std::condition_variable viewChanged_;
    std::map<RasConnHandle, LinkView> view_;

    // Why the running operation failed, where the user can act on it (worker only), and what
    // the last operation that answered each code was told so (any thread, under causeMutex_).
    nm::Cause cause_ = nm::Cause::None;
    std::string causeService_;
    std::wstring causeDetail_;
    std::mutex causeMutex_;
    std::map<std::uint32_t, std::wstring> causes_;
    void SetCause(nm::Cause cause, std::string service = {}, std::wstring detail = {}) {
        cause_ = cause;
        causeService_ = std::move(service);
        causeDetail_ = std::move(detail);
    }
    // For a code that reaches the caller in a dial's report rather than as a result.
    void RecordCause(std::uint32_t code, nm::Cause cause, std::string_view service = {}) {
        std::lock_guard<std::mutex> lock(causeMutex_);
        causes_[code] = nm::CauseText(cause, service);
    }
    // The name of an active VPN connection of the plugin's kind that is not one of ours; empty
    // when none is found.
    std::wstring OtherConnectionOf(const std::string& plugin);
};

NetworkManagerRas::Impl::Impl(Options options)
    : options_(options), localUser_(CurrentUserName()), agentId_(AgentIdentifier()) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    worker_ = std::thread([this] { Run(); });
}

NetworkManagerRas::Impl::~Impl() {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        stopping_ = true;
    }
    Wake();
    worker_.join();
    if (wakeFd_ >= 0) {
        close(wakeFd_);
    }
}

std::uint32_t NetworkManagerRas::Impl::RunOnWorker(std::function<std::uint32_t()> work) {
    // A call from the worker itself (a notifier that calls back, against the contract) runs in
    // place rather than waiting for itself.
    if (std::this_thread::get_id() == worker_.get_id()) {
        return work();
    }
    auto task = std::make_shared<Task>();
    task->work = std::move(work);
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (stopping_) {
            return ERROR_RASMAN_CANNOT_INITIALIZE;
        }
        queue_.push_back(task);
    }
    Wake();
    std::unique_lock<std::mutex> lock(task->mutex);
    task->done.wait(lock, [&] { return task->finished; });
    return task->result;
}

void NetworkManagerRas::Impl::Wake() {
    const std::uint64_t one = 1;
    if (wakeFd_ >= 0) {
        [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
    }
}

void NetworkManagerRas::Impl::Run() {
    for (;;) {
        std::deque<std::shared_ptr<Task>> tasks;
        bool stop = false;
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            tasks.swap(queue_);
            stop = stopping_;
        }
        for (const std::shared_ptr<Task>& task : tasks) {
            SetCause(nm::Cause::None);
            const std::uint32_t result = stop ? ERROR_RASMAN_CANNOT_INITIALIZE : task->work();
            // What the task changed is seen by the queries before its caller goes on.
            PublishLinks();
            if (result != kRasSuccess) {
                std::lock_guard<std::mutex> lock(causeMutex_);
                causes_[result] = nm::CauseText(cause_, causeService_, causeDetail_);
            }
            {
                std::lock_guard<std::mutex> lock(task->mutex);
                task->result = result;
                task->finished = true;
            }
            task->done.notify_all();
            // The caller is on its way; what the task found now reaches the notifiers.
            FlushReports();
        }
        if (stop) {
            break;
        }
        ProcessBus();
        AfterEvents();
        WaitForWork();
    }
    // Nothing is reported while the service ends, and no secret stays behind.
    for (auto& [handle, link] : links_) {
        Wipe(link.password);
    }
    for (auto& [key, entry] : entries_) {
        Wipe(entry.preSharedKey);
    }
    links_.clear();
    pending_.clear();
    DropBus();
    PublishLinks();
}

void NetworkManagerRas::Impl::WaitForWork() {
    WaitForBusOrWake(bus_, wakeFd_);
}

void NetworkManagerRas::Impl::ProcessBus() {
    if (bus_ == nullptr) {
        return;
    }
    for (;;) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) {
            Trace("the system bus connection was lost (%s)", ErrnoText(-r).c_str());
            DropBus();
            return;
        }
        if (r == 0) {
            break;
        }
    }
    FlushReports();
}

void NetworkManagerRas::Impl::DropBus() {
    if (bus_ == nullptr) {
        return;
    }
    for (sd_bus_slot* slot : slots_) {
        sd_bus_slot_unref(slot);
    }
    slots_.clear();
    sd_bus_close_unref(bus_);
    bus_ = nullptr;
    nmOwner_.clear();
    // Without the bus no plugin can be watched: nothing is left to wait for.
    for (auto& [handle, link] : links_) {
        link.pluginOwner.clear();
    }
    // Without the bus nothing more is heard of any link: a dial in progress has failed.
    RecordCause(ERROR_RASMAN_CANNOT_INITIALIZE, nm::Cause::NoSystemBus);
    for (auto& [handle, link] : links_) {
        if (!link.gone) {
            link.gone = true;
            if (!link.hungUp) {
                Deliver(link, link.progress.OnVanished(ERROR_RASMAN_CANNOT_INITIALIZE));
            }
        }
    }
    FlushReports();
}

void NetworkManagerRas::Impl::AfterEvents() {
    for (auto& [handle, link] : links_) {
        if (!link.checkSoon) {
            continue;
        }
        link.checkSoon = false;
        if (!link.progress.Ended() && !link.hungUp && !LinkAlive(link)) {
            Deliver(link, link.progress.OnVanished(ERROR_AUTOMATIC_VPN_FAILED));
        }
    }
    FlushReports();
}

// ---- Calls ------------------------------------------------------------------------------------

std::uint32_t NetworkManagerRas::Impl::EnsureNetworkManager() {
    if (bus_ != nullptr && sd_bus_is_open(bus_) <= 0) {
        DropBus();
    }
    if (bus_ == nullptr) {
        sd_bus* bus = nullptr;
        int r = sd_bus_open_system(&bus);
        if (r < 0) {
            Trace("no system bus (%s)", ErrnoText(-r).c_str());
            SetCause(nm::Cause::NoSystemBus);
            return ERROR_RASMAN_CANNOT_INITIALIZE;
        }
        const std::uint64_t timeoutUsec =
            static_cast<std::uint64_t>(options_.callTimeout.count()) * 1000ULL;
        sd_bus_set_method_call_timeout(bus, timeoutUsec);
        // The handshake with the bus has the same bound as a call: a socket that accepts but
        // never answers must not hold the service.
        r = WaitUntilReady(bus, timeoutUsec);
        if (r < 0) {
            Trace("the system bus does not answer (%s)", ErrnoText(-r).c_str());
            sd_bus_close_unref(bus);
            SetCause(nm::Cause::NoSystemBus);
            return ERROR_RASMAN_CANNOT_INITIALIZE;
        }
        // The match rules stand before any activation, so that no state change of a dial can
        // pass unseen. The sender is checked in the handlers (against NetworkManager's unique
        // name), since any client may send a signal.
        struct Rule {
            const char* match;
            sd_bus_message_handler_t handler;
        };
        const Rule rules[] = {
            {"type='signal',interface='org.freedesktop.NetworkManager.VPN.Connection',"
             "member='VpnStateChanged'",
             &Impl::OnVpnStateChanged},
            {"type='signal',interface='org.freedesktop.NetworkManager.Connection.Active',"
             "member='StateChanged'",
             &Impl::OnActiveStateChanged},
            {"type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
             "member='NameOwnerChanged',arg0='org.freedesktop.NetworkManager'",
             &Impl::OnNameOwnerChanged},
            {"type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
             "member='NameOwnerChanged',arg0='org.freedesktop.NetworkManager.pptp'",
             &Impl::OnPluginOwnerChanged},
            {"type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
             "member='NameOwnerChanged',arg0='org.freedesktop.NetworkManager.l2tp'",
             &Impl::OnPluginOwnerChanged},
        };
        std::vector<sd_bus_slot*> slots;
        for (const Rule& rule : rules) {
            sd_bus_slot* slot = nullptr;
            r = sd_bus_add_match(bus, &slot, rule.match, rule.handler, this);
            if (r < 0) {
                break;
            }
            slots.push_back(slot);
        }
        // The secret agent stands before it is registered, so that no request finds it missing.
        static const sd_bus_vtable kAgentVtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("GetSecrets", "a{sa{sv}}osasu", "a{sa{sv}}", &Impl::OnGetSecrets,
                          SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("CancelGetSecrets", "os", "", &Impl::OnCancelGetSecrets,
                          SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("SaveSecrets", "a{sa{sv}}o", "", &Impl::OnSaveOrDeleteSecrets,
                          SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("DeleteSecrets", "a{sa{sv}}o", "", &Impl::OnSaveOrDeleteSecrets,
                          SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        if (r >= 0) {
            sd_bus_slot* slot = nullptr;
            r = sd_bus_add_object_vtable(bus, &slot, nm::kSecretAgentPath,
                                         nm::kSecretAgentInterface, kAgentVtable, this);
            if (r >= 0) {
                slots.push_back(slot);
            }
        }
        if (r < 0) {
            Trace("the system bus does not answer (%s)", ErrnoText(-r).c_str());
            for (sd_bus_slot* slot : slots) {
                sd_bus_slot_unref(slot);
            }
            sd_bus_close_unref(bus);
            SetCause(nm::Cause::NoSystemBus);
            return ERROR_RASMAN_CANNOT_INITIALIZE;
        }
        bus_ = bus;
        slots_ = std::move(slots);
        agentRegistered_ = false;
    }
    if (!nmOwner_.empty()) {
        RegisterAgent();
        return kRasSuccess;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "GetNameOwner", &error, &reply, "s",
                                     nm::kBusName);
    const char* owner = nullptr;
    if (r >= 0 && sd_bus_message_read(reply, "s", &owner) > 0 && owner != nullptr) {
        nmOwner_ = owner;
    }
    sd_bus_message_unref(reply);
    const std::string why = error.name != nullptr ? error.name : ErrnoText(r < 0 ? -r : EBADMSG);
    sd_bus_error_free(&error);
    if (nmOwner_.empty()) {
        Trace("NetworkManager is not on the system bus (%s)", why.c_str());
        SetCause(nm::Cause::NotRunning);
        if (sd_bus_is_open(bus_) <= 0) {
            DropBus();
        }
        return ERROR_RASMAN_CANNOT_INITIALIZE;
    }
    RegisterAgent();
    return kRasSuccess;
}

bool NetworkManagerRas::Impl::CallMethod(const char* path, const char* interface,
                                         const char* member,
                                         const std::function<int(sd_bus_message*)>& append,
                                         Message& reply, CallError& error) {
    reply.reset();
    error = CallError{};
    if (bus_ == nullptr) {
        error.errnoValue = ENOTCONN;
        return false;
    }
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &call, nm::kBusName, path, interface, member);
    Message owned(call);
    if (r >= 0) {
        // Never start NetworkManager by bus activation: whether it runs is the system's choice.
        r = sd_bus_message_set_auto_start(call, 0);
    }
    if (r >= 0 && append) {
        r = append(call);
    }
    if (r < 0) {
        error.errnoValue = -r;
        return false;
    }
    sd_bus_error busError = SD_BUS_ERROR_NULL;
    sd_bus_message* answer = nullptr;
    const std::uint64_t timeoutUsec =
        static_cast<std::uint64_t>(options_.callTimeout.count()) * 1000ULL;
    r = sd_bus_call(bus_, call, timeoutUsec, &busError, &answer);
    reply.reset(answer);
    if (r < 0) {
        error.name = busError.name != nullptr ? busError.name : "";
        error.message = busError.message != nullptr ? busError.message : "";
        error.errnoValue = -r;
        sd_bus_error_free(&busError);
        if (error.ServiceGone()) {
            // Asked again on the next operation.
            nmOwner_.clear();
            SetCause(nm::Cause::NotRunning);
        } else if (error.TimedOut()) {
            SetCause(nm::Cause::NotAnswering);
        }
        return false;
    }
    sd_bus_error_free(&busError);
    return true;
}

bool NetworkManagerRas::Impl::GetProperty(const char* path, const char* interface,
                                          const char* property, const char* type, Message& reply,
                                          CallError& error) {
    if (!CallMethod(
            path, "org.freedesktop.DBus.Properties", "Get",
            [&](sd_bus_message* m) { return sd_bus_message_append(m, "ss", interface, property); },
            reply, error)) {
        return false;
    }
    const int r = sd_bus_message_enter_container(reply.get(), 'v', type);
    if (r <= 0) {
        error.errnoValue = r < 0 ? -r : EBADMSG;
        error.name = "org.freedesktop.DBus.Error.InvalidSignature";
        return false;
    }
    return true;
}

// ---- Profiles ---------------------------------------------------------------------------------

nm::Settings NetworkManagerRas::Impl::ProfileFor(const Entry& entry,
                                                 const std::string& userName) const {
    nm::ProfileInput input;
    input.entryName = entry.name;
    input.phoneBook = entry.phoneBook;
    input.uuid = entry.uuid;
    input.localUser = localUser_;
    input.entry = entry.record;
    input.gateway = entry.gateway;
    input.userName = userName;
    return nm::BuildProfile(input);
}

std::uint32_t NetworkManagerRas::Impl::AddProfile(Entry& entry, const std::string& userName) {
    const nm::Settings settings = ProfileFor(entry, userName);
    Message reply;
    CallError error;
    if (!CallMethod(
            nm::kSettingsPath, nm::kSettingsInterface, "AddConnection2",
            [&](sd_bus_message* m) {
                int r = nm::AppendSettings(m, settings);
                if (r >= 0) {
                    r = sd_bus_message_append(m, "u",
                                              nm::kFlagInMemory | nm::kFlagBlockAutoconnect);
                }
                if (r >= 0) {
                    r = sd_bus_message_append(m, "a{sv}", 0);
                }
                return r;
            },
            reply, error)) {
        Trace("NetworkManager did not take the profile \"%s\" (%s)", entry.name.c_str(),
              error.Describe().c_str());
        return error.Code(nm::Step::Write);
    }
    const char* path = nullptr;
    if (sd_bus_message_read(reply.get(), "o", &path) <= 0 || path == nullptr) {
        Trace("NetworkManager answered AddConnection2 without a profile path");
        return ERROR_CANNOT_WRITE_PHONEBOOK;
    }
    entry.path = path;
    return kRasSuccess;
}

std::uint32_t NetworkManagerRas::Impl::WriteProfile(Entry& entry, const std::string& userName) {
    const nm::Settings settings = ProfileFor(entry, userName);
    Message reply;
    CallError error;
    if (!entry.path.empty() &&
        CallMethod(
            entry.path.c_str(), nm::kConnectionInterface, "Update2",
            [&](sd_bus_message* m) {
                int r = nm::AppendSettings(m, settings);
                if (r >= 0) {
                    r = sd_bus_message_append(
                        m, "u", nm::kFlagInMemory | nm::kFlagBlockAutoconnect | nm::kFlagNoReapply);
                }
                if (r >= 0) {
                    r = sd_bus_message_append(m, "a{sv}", 0);
                }
                return r;
            },
            reply, error)) {
        return kRasSuccess;
    }
    if (!entry.path.empty() && !error.NoSuchObject()) {
        Trace("NetworkManager did not update the profile \"%s\" (%s)", entry.name.c_str(),
              error.Describe().c_str());
        return error.Code(nm::Step::Write);
    }
    // The profile went (NetworkManager restarted, or someone deleted it): the entry is still
    // ours, so it is made again.
    Trace("the profile \"%s\" is gone from NetworkManager; adding it again", entry.name.c_str());
    entry.path.clear();
    return AddProfile(entry, userName);
}

std::uint32_t NetworkManagerRas::Impl::RemoveOwnProfile(const std::string& phoneBook,
                                                        const std::string& name, bool& found) {
    found = false;
    const std::string uuid = nm::ProfileUuid(localUser_, phoneBook, name);
    Message reply;
    CallError error;
    if (!CallMethod(
            nm::kSettingsPath, nm::kSettingsInterface, "GetConnectionByUuid",
            [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", uuid.c_str()); }, reply,
            error)) {
        // No profile has the UUID: nothing to remove. Without an answer nothing is known.
        return error.ServiceGone() || error.TimedOut() ? ERROR_RASMAN_CANNOT_INITIALIZE
                                                       : kRasSuccess;
    }
    const char* pathText = nullptr;
    if (sd_bus_message_read(reply.get(), "o", &pathText) <= 0 || pathText == nullptr) {
        return kRasSuccess;
    }
    const std::string path = pathText;
    // Only a profile that carries our marks goes; anything else with that UUID is not ours.
    if (!CallMethod(path.c_str(), nm::kConnectionInterface, "GetSettings", {}, reply, error)) {
        return error.ServiceGone() || error.TimedOut() ? ERROR_RASMAN_CANNOT_INITIALIZE
                                                       : kRasSuccess;
    }
    nm::Settings settings;
    if (nm::ReadSettings(reply.get(), settings) < 0 ||
        !nm::IsOwnProfile(settings, localUser_, phoneBook, name)) {
        Trace("a profile with the UUID of \"%s\" is not this program's; it is left alone",
              name.c_str());
        return kRasSuccess;
    }
    if (!CallMethod(path.c_str(), nm::kConnectionInterface, "Delete", {}, reply, error)) {
        if (error.NoSuchObject()) {
            return kRasSuccess;
        }
        Trace("NetworkManager did not delete the profile \"%s\" (%s)", name.c_str(),
              error.Describe().c_str());
        return error.Code(nm::Step::Remove);
    }
    found = true;
    return kRasSuccess;
}

// ---- Links ------------------------------------------------------------------------------------

NetworkManagerRas::Impl::Link* NetworkManagerRas::Impl::FindLink(RasConnHandle handle) {
    const auto it = links_.find(handle);
    return it == links_.end() ? nullptr : &it->second;
}

NetworkManagerRas::Impl::Link* NetworkManagerRas::Impl::FindDialingLink(
    const std::string& activePath) {
    for (auto& [handle, link] : links_) {
        if (link.activePath == activePath && !link.gone) {
            return &link;
        }
    }
    return nullptr;
}

bool NetworkManagerRas::Impl::LinkAlive(Link& link) {
    if (link.gone) {
        return false;
    }
    if (EnsureNetworkManager() != kRasSuccess) {
        link.gone = true;
        return false;
    }
    Message reply;
    CallError error;
    if (!GetProperty(nm::kManagerPath, nm::kManagerInterface, "ActiveConnections", "ao", reply,
                     error)) {
        // A NetworkManager that answers late has not ended the link: its signals will tell when
        // it does. Without NetworkManager the link is gone for good.
        if (error.TimedOut()) {
            return true;
        }
        link.gone = link.gone || error.ServiceGone();
        return false;
    }
    bool listed = false;
    const char* path = nullptr;
    if (sd_bus_message_enter_container(reply.get(), 'a', "o") > 0) {
        while (sd_bus_message_read(reply.get(), "o", &path) > 0) {
            listed = listed || link.activePath == path;
        }
    }
    if (!listed) {
        link.gone = true;
        return false;
    }
    if (!GetProperty(link.activePath.c_str(), nm::kActiveInterface, "State", "u", reply, error)) {
        if (error.TimedOut()) {
            return true;
        }
        if (error.NoSuchObject() || error.ServiceGone()) {
            link.gone = true;
        }
        return false;
    }
    std::uint32_t state = 0;
    if (sd_bus_message_read(reply.get(), "u", &state) <= 0) {
        return false;
    }
    if (state == nm::kActiveDeactivated) {
        link.gone = true;
        return false;
    }
    return true;
}

void NetworkManagerRas::Impl::Deliver(Link& link, const std::vector<nm::Report>& reports) {
    if (link.hungUp) {
        return;
    }
    for (const nm::Report& report : reports) {
        if (report.error == 0 && report.state == RASCS_Connected) {
            link.connectedAt = ProgramTimeNow();
        }
        if (report.error != 0) {
            link.gone = true;
        }
        if (report.error == ERROR_AUTOMATIC_VPN_FAILED) {
            // Once the pptp plugin connects, every way its pppd ends reaches NetworkManager
            // alike (reason unknown, or the plugin stopped): a wrong or unreachable address, a
            // server that offers no encryption (MPPE is required), GRE blocked on the way. Which
            // one it was is not in the report, so the cause names them.
            const bool pptpConnecting =
                link.plugin == nm::kPptpService && link.progress.ReachedConnect();
            RecordCause(report.error,
                        pptpConnecting ? nm::Cause::PptpConnectFailed : nm::Cause::None);
        }
        // The dial is over: NetworkManager asks for its secrets no more.
        if (report.error != 0 || report.state == RASCS_Connected) {
            Wipe(link.password);
        }
        if (link.notifier) {
            pending_.push_back({link.notifier, report});
        }
    }
}

void NetworkManagerRas::Impl::FlushReports() {
    // A notifier may query the link it reports on: the view is current before it is called.
    PublishLinks();
    std::vector<PendingReport> reports;
    reports.swap(pending_);
    for (const PendingReport& item : reports) {
        item.notifier(WM_RASDIALEVENT, item.report.state, item.report.error);
    }
}

void NetworkManagerRas::Impl::PublishLinks() {
    std::map<RasConnHandle, LinkView> view;
    for (const auto& [handle, link] : links_) {
        LinkView& v = view[handle];
        v.gone = link.gone;
        v.hungUp = link.hungUp;
        v.pluginStopping = link.hungUp && !link.pluginOwner.empty();
        v.plugin = link.plugin;
        v.lastState = link.progress.LastState();
        v.connectedAt = link.connectedAt;
    }
    {
        std::lock_guard<std::mutex> lock(viewMutex_);
        view_.swap(view);
    }
    viewChanged_.notify_all();
}

bool NetworkManagerRas::Impl::PluginStopping(const std::string& plugin) const {
    return std::any_of(links_.begin(), links_.end(), [&](const auto& item) {
        const Link& link = item.second;
        return link.plugin == plugin && link.hungUp && !link.pluginOwner.empty();
    });
}

void NetworkManagerRas::Impl::WaitForPluginToLeave(const std::string& plugin,
                                                   std::chrono::steady_clock::time_point until) {
    std::unique_lock<std::mutex> lock(viewMutex_);
    viewChanged_.wait_until(lock, until, [&] {
        return std::none_of(view_.begin(), view_.end(), [&](const auto& item) {
            return item.second.plugin == plugin && item.second.pluginStopping;
        });
    });
}

void NetworkManagerRas::Impl::PruneLinks() {
    for (auto& [handle, link] : links_) {
        if (link.gone) {
            Wipe(link.password);
        }
    }
    std::erase_if(links_, [](const auto& item) {
        const Link& link = item.second;
        return link.hungUp && link.gone && link.pluginOwner.empty();
    });
    std::size_t ended = std::count_if(links_.begin(), links_.end(),
                                      [](const auto& item) { return item.second.gone; });
    for (auto it = links_.begin(); it != links_.end() && ended > kKeptEndedLinks;) {
        if (it->second.gone) {
            it = links_.erase(it);
            --ended;
        } else {
            ++it;
        }
    }
}

bool NetworkManagerRas::Impl::FromNetworkManager(sd_bus_message* m) const {
    const char* sender = sd_bus_message_get_sender(m);
    return sender != nullptr && !nmOwner_.empty() && nmOwner_ == sender;
}

int NetworkManagerRas::Impl::OnVpnStateChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    const char* path = sd_bus_message_get_path(m);
    std::uint32_t state = 0;
    std::uint32_t reason = 0;
    if (!self->FromNetworkManager(m) || path == nullptr ||
        sd_bus_message_read(m, "uu", &state, &reason) <= 0) {
        return 0;
    }
    // A hung-up link's states are NetworkManager ending it: nothing to report or to learn.
    Link* link = self->FindDialingLink(path);
    if (link != nullptr && !link->hungUp) {
        self->Deliver(*link, link->progress.OnVpnState(state, reason));
        // A link that was up and fails or disconnects has dropped.
        if (state == nm::kVpnFailed || state == nm::kVpnDisconnected) {
            link->gone = true;
        }
    }
    return 0;
}

int NetworkManagerRas::Impl::OnActiveStateChanged(sd_bus_message* m, void* userdata,
                                                  sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    const char* path = sd_bus_message_get_path(m);
    std::uint32_t state = 0;
    std::uint32_t reason = 0;
    if (!self->FromNetworkManager(m) || path == nullptr ||
        sd_bus_message_read(m, "uu", &state, &reason) <= 0) {
        return 0;
    }
    if (Link* link = self->FindDialingLink(path)) {
        if (!link->hungUp) {
            self->Deliver(*link, link->progress.OnActiveState(state, reason));
        }
        if (state == nm::kActiveDeactivated) {
            link->gone = true;
        }
    }
    return 0;
}

int NetworkManagerRas::Impl::OnNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    const char* sender = sd_bus_message_get_sender(m);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sender == nullptr || std::strcmp(sender, "org.freedesktop.DBus") != 0 ||
        sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) <= 0 ||
        std::strcmp(name, nm::kBusName) != 0) {
        return 0;
    }
    self->nmOwner_ = newOwner;
    // A NetworkManager that (re)starts knows no agent: ours registers again on the next call.
    self->agentRegistered_ = false;
    if (self->nmOwner_.empty()) {
        Trace("NetworkManager left the system bus");
        self->RecordCause(ERROR_RASMAN_CANNOT_INITIALIZE, nm::Cause::NotRunning);
        // Its links went with it.
        for (auto& [handle, link] : self->links_) {
            if (!link.gone) {
                link.gone = true;
                self->Deliver(link, link.progress.OnVanished(ERROR_RASMAN_CANNOT_INITIALIZE));
            }
        }
    }
    return 0;
}

int NetworkManagerRas::Impl::OnPluginOwnerChanged(sd_bus_message* m, void* userdata,
                                                  sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    const char* sender = sd_bus_message_get_sender(m);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sender == nullptr || std::strcmp(sender, "org.freedesktop.DBus") != 0 ||
        sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) <= 0 || oldOwner[0] == '\0') {
        return 0;
    }
    for (auto& [handle, link] : self->links_) {
        if (link.plugin == name && link.pluginOwner == oldOwner) {
            link.pluginOwner.clear();
        }
    }
    return 0;
}

std::wstring NetworkManagerRas::Impl::OtherConnectionOf(const std::string& plugin) {
    Message reply;
    CallError error;
    if (!GetProperty(nm::kManagerPath, nm::kManagerInterface, "ActiveConnections", "ao", reply,
                     error)) {
        return {};
    }
    std::vector<std::string> actives;
    const char* text = nullptr;
    if (sd_bus_message_enter_container(reply.get(), 'a', "o") > 0) {
        while (sd_bus_message_read(reply.get(), "o", &text) > 0) {
            actives.emplace_back(text);
        }
    }
    for (const std::string& active : actives) {
        if (!GetProperty(active.c_str(), nm::kActiveInterface, "Connection", "o", reply, error) ||
            sd_bus_message_read(reply.get(), "o", &text) <= 0) {
            continue;
        }
        const std::string profile = text;
        const bool ours = std::any_of(entries_.begin(), entries_.end(),
                                      [&](const auto& e) { return e.second.path == profile; });
        nm::Settings settings;
        if (ours ||
            !CallMethod(profile.c_str(), nm::kConnectionInterface, "GetSettings", {}, reply,
                        error) ||
            nm::ReadSettings(reply.get(), settings) < 0 ||
            nm::OwnProfileMarks(settings, localUser_)) {
            continue;
        }
        const auto vpn = settings.find("vpn");
        const auto connection = settings.find("connection");
        if (vpn == settings.end() || connection == settings.end()) {
            continue;
        }
        const auto service = vpn->second.find("service-type");
        const auto id = connection->second.find("id");
        const auto* serviceText =
            service == vpn->second.end() ? nullptr : std::get_if<std::string>(&service->second);
        const auto* idText =
            id == connection->second.end() ? nullptr : std::get_if<std::string>(&id->second);
        if (serviceText != nullptr && *serviceText == plugin && idText != nullptr) {
            // A name of the user's choosing, shown as it is but for control characters.
            std::wstring name = Utf8ToWide(*idText).substr(0, 64);
            std::erase_if(name, [](wchar_t c) { return !nm::PlainText(std::wstring(1, c)); });
            return name;
        }
    }
    return {};
}

std::string NetworkManagerRas::Impl::NameOwner(const std::string& name) {
    if (bus_ == nullptr || name.empty()) {
        return {};
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::string owner;
    const char* text = nullptr;
    if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetNameOwner", &error, &reply, "s",
                           name.c_str()) >= 0 &&
        sd_bus_message_read(reply, "s", &text) > 0 && text != nullptr) {
        owner = text;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return owner;
}

// ---- The secret agent --------------------------------------------------------------------------
//
// NetworkManager asks the agents of a profile's user for the secrets marked as theirs when an
// activation needs them, and also when a program asks it for a profile's secrets. Ours answers
// for its own profiles only, only to NetworkManager (any program on the bus can call it), and
// only while a dial of ours waits for its secrets.

void NetworkManagerRas::Impl::RegisterAgent() {
    if (agentRegistered_ || bus_ == nullptr || nmOwner_.empty()) {
        return;
    }
    Message reply;
    CallError error;
    if (!CallMethod(
            nm::kAgentManagerPath, nm::kAgentManagerInterface, "Register",
            [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", agentId_.c_str()); },
            reply, error)) {
        // An earlier attempt that timed out may have reached it all the same.
        if (error.message.find("already registered") != std::string::npos) {
            agentRegistered_ = true;
            return;
        }
        Trace("NetworkManager did not take the secret agent (%s): dials will lack their secrets",
              error.Describe().c_str());
        return;
    }
    agentRegistered_ = true;
}

std::pair<const NetworkManagerRas::Impl::EntryKey, NetworkManagerRas::Impl::Entry>*
NetworkManagerRas::Impl::EntryForProfile(const std::string& path, const nm::Settings& settings) {
    const auto connection = settings.find("connection");
    const std::string* uuid = nullptr;
    if (connection != settings.end()) {
        const auto value = connection->second.find("uuid");
        if (value != connection->second.end()) {
            uuid = std::get_if<std::string>(&value->second);
        }
    }
    for (auto& item : entries_) {
        if (!item.second.path.empty() && item.second.path == path && uuid != nullptr &&
            *uuid == item.second.uuid) {
            return &item;
        }
    }
    return nullptr;
}

int NetworkManagerRas::Impl::OnGetSecrets(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Impl*>(userdata);
    if (!self->FromNetworkManager(m)) {
        const char* sender = sd_bus_message_get_sender(m);
        Trace("refused a request for secrets from %s (not NetworkManager)",
              sender != nullptr ? sender : "an unknown sender");
        return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED,
                                "Only NetworkManager may ask for secrets.");
    }
    nm::Settings settings;
    const char* path = nullptr;
    const char* settingName = nullptr;
    std::uint32_t flags = 0;
    if (nm::ReadSettings(m, settings) < 0 ||
        sd_bus_message_read(m, "os", &path, &settingName) <= 0 ||
        sd_bus_message_skip(m, "as") < 0 || sd_bus_message_read(m, "u", &flags) <= 0) {
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "Malformed request.");
    }
    auto* item = self->EntryForProfile(path, settings);
    if (item == nullptr || std::strcmp(settingName, "vpn") != 0) {
        return sd_bus_error_set(error, nm::kAgentNoSecrets, "Not a profile of this agent.");
    }
    const EntryKey& key = item->first;
    const Entry& entry = item->second;
    // Only a dial of ours that waits for its secrets is answered. NetworkManager forwards other
    // programs' requests (`nmcli --show-secrets`) to the agents too, marked USER_REQUESTED as an
    // activation that a program asked for is: what sets them apart is that NetworkManager asks
    // for an activation's secrets before its plugin connects, and never asks anew for secrets
    // it was given (REQUEST_NEW). UserCanceled: no other agent is asked for them either.
    const Link* dialing = nullptr;
    for (const auto& [handle, link] : self->links_) {
        if (link.entry == key && !link.hungUp && !link.gone && link.progress.AwaitsSecrets()) {
            dialing = &link;
        }
    }
    if (dialing == nullptr || (flags & nm::kSecretsRequestNew) != 0) {
        Trace(
            "refused a request for the secrets of \"%s\" (flags 0x%x): no dial of ours waits "
            "for them",
            entry.name.c_str(), flags);
        return sd_bus_error_set(error, nm::kAgentUserCanceled,
                                "No dial of this program asks for these secrets now.");
    }
    std::string password = dialing->password;
    std::map<std::string, std::string> secrets =
        nm::SecretsFor(entry.record, password, entry.preSharedKey);
    Wipe(password);
    if (secrets.empty()) {
        Trace("NetworkManager asked for the secrets of \"%s\", which has none now",
              entry.name.c_str());
        return sd_bus_error_set(error, nm::kAgentUserCanceled, "No secrets for this profile.");
    }
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    Message owned(reply);
    if (r >= 0) {
        r = nm::AppendSettings(reply, nm::Settings{{"vpn", {{"secrets", secrets}}}});
    }
    for (auto& [name, value] : secrets) {
        Wipe(value);
    }
    if (r >= 0) {
        r = sd_bus_send(nullptr, reply, nullptr);
    }
    return r < 0 ? r : 1;
}

int NetworkManagerRas::Impl::OnCancelGetSecrets(sd_bus_message* m, void*, sd_bus_error*) {
    // Every answer is given at once: there is nothing to cancel.
    return sd_bus_reply_method_return(m, "");
}

int NetworkManagerRas::Impl::OnSaveOrDeleteSecrets(sd_bus_message* m, void* userdata,
                                                   sd_bus_error* error) {
    auto* self = static_cast<Impl*>(userdata);
    nm::Settings settings;
    const char* path = nullptr;
    // Ours by its marks, not by the entries: NetworkManager says DeleteSecrets once the profile
    // is deleted, by which time its entry is gone here.
    if (!self->FromNetworkManager(m) || nm::ReadSettings(m, settings) < 0 ||
        sd_bus_message_read(m, "o", &path) <= 0 ||
        !nm::OwnProfileMarks(settings, self->localUser_)) {
        // Another agent of the user keeps the secrets of profiles not ours.
        return sd_bus_error_set(error, nm::kAgentInvalidConnection, "Not a profile of this agent.");
    }
    // Ours are never kept beyond this process, and come from its caller, not from the profile.
    return sd_bus_reply_method_return(m, "");
}

// ---- Operations -------------------------------------------------------------------------------

std::uint32_t NetworkManagerRas::Impl::WriteEntry(const std::string& phoneBook,
                                                  const std::wstring& entryName,
                                                  const RasEntry& entry,
                                                  const std::vector<RasCredentials>& credentials) {
    if (entry.size < kRasEntryRecordSize) {
        return ERROR_INVALID_SIZE;
    }
    if (entryName.empty() || entryName.size() > kMaxEntryName || !nm::PlainText(entryName) ||
        phoneBook.size() > kMaxPhoneBook) {
        return ERROR_INVALID_PARAMETER;
    }
    if (!nm::ServiceTypeFor(entry.vpnStrategy)) {
        Trace("VPN strategy %u is not served here (PPTP or L2TP only)", entry.vpnStrategy);
        // No package would help.
        std::lock_guard<std::mutex> lock(causeMutex_);
        causes_.erase(ERROR_DEVICETYPE_DOES_NOT_EXIST);
        return ERROR_DEVICETYPE_DOES_NOT_EXIST;
    }
    const std::string gateway = WideToUtf8(entry.localPhoneNumber);
    if (entry.localPhoneNumber.size() > RAS_MaxPhoneNumber || !nm::ValidGateway(gateway)) {
        Trace("the server address of \"%s\" is not a host name or IP address",
              WideToUtf8(entryName).c_str());
        return ERROR_INVALID_PARAMETER;
    }
    const std::string book = CleanUtf8(phoneBook);
    return RunOnWorker([&]() -> std::uint32_t {
        const std::uint32_t ready = EnsureNetworkManager();
        if (ready != kRasSuccess) {
            return ready;
        }
        Entry fresh;
        fresh.phoneBook = book;
        fresh.name = WideToUtf8(entryName);
        fresh.uuid = nm::ProfileUuid(localUser_, fresh.phoneBook, fresh.name);
        fresh.record = entry;
        fresh.gateway = gateway;
        // The credentials go into the profile as it is added: one write for the entry.
        for (const RasCredentials& record : credentials) {
            if (!ValidCredentials(record)) {
                continue;
            }
            if ((record.mask & RASCM_UserName) != 0) {
                fresh.userName = WideToUtf8(record.userName);
            }
            if ((record.mask & RASCM_PreSharedKey) != 0) {
                Wipe(fresh.preSharedKey);
                fresh.preSharedKey = WideToUtf8(record.password);
            }
        }
        // Our earlier profile of this entry goes, whether made in this run or left by another.
        bool found = false;
        const std::uint32_t removed = RemoveOwnProfile(fresh.phoneBook, fresh.name, found);
        if (removed != kRasSuccess) {
            return removed;
        }
        if (found) {
            Trace("replaced the earlier profile of \"%s\"", fresh.name.c_str());
        }
        const EntryKey key{book, entryName};
        entries_.erase(key);
        const std::uint32_t added = AddProfile(fresh, fresh.userName);
        if (added != kRasSuccess) {
            return added;
        }
        entries_[key] = std::move(fresh);
        return kRasSuccess;
    });
}

std::uint32_t NetworkManagerRas::Impl::SetCredentials(const std::string& phoneBook,
                                                      const std::wstring& entryName,
                                                      const RasCredentials& credentials,
                                                      bool clearCredentials) {
    if (!ValidCredentials(credentials)) {
        return ERROR_INVALID_PARAMETER;
    }
    const EntryKey key{CleanUtf8(phoneBook), entryName};
    return RunOnWorker([&]() -> std::uint32_t {
        const auto it = entries_.find(key);
        if (it == entries_.end()) {
            return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
        }
        Entry& entry = it->second;
        if ((credentials.mask & RASCM_UserName) != 0) {
            entry.userName = clearCredentials ? std::string() : WideToUtf8(credentials.userName);
        }
        // The account password is never kept: it comes with each dial. The key stays in this
        // process: the agent gives it to NetworkManager when a dial needs it.
        if ((credentials.mask & RASCM_PreSharedKey) != 0) {
            Wipe(entry.preSharedKey);
            if (!clearCredentials) {
                entry.preSharedKey = WideToUtf8(credentials.password);
            }
        }
        const std::uint32_t ready = EnsureNetworkManager();
        if (ready != kRasSuccess) {
            return ready;
        }
        return WriteProfile(entry, entry.userName);
    });
}

std::uint32_t NetworkManagerRas::Impl::Dial(const std::string& phoneBook,
                                            const RasDialParams& params, RasDialFunc notifier,
                                            RasConnHandle& connection) {
    if (params.entryName.empty() || params.userName.size() > UNLEN ||
        params.password.size() > PWLEN || !nm::ValidUserName(params.userName) ||
        !nm::ValidSecret(params.password)) {
        return ERROR_INVALID_PARAMETER;
    }
    const EntryKey key{CleanUtf8(phoneBook), params.entryName};
    // A plugin that serves one link at a time and still stops after our last link of its kind
    // would take this activation and fail it: the dial waits, bounded, until it has left. The
    // bound is real time, as the plugin's stop is.
    const auto until = std::chrono::steady_clock::now() + options_.pluginStopWait;
    for (;;) {
        std::string stoppingPlugin;
        const bool mayWait = std::chrono::steady_clock::now() < until;
        const std::uint32_t result = RunOnWorker([&]() -> std::uint32_t {
            return StartDial(key, params, notifier, connection, mayWait, stoppingPlugin);
        });
        if (stoppingPlugin.empty()) {
            return result;
        }
        WaitForPluginToLeave(stoppingPlugin, until);
    }
}

std::uint32_t NetworkManagerRas::Impl::StartDial(const EntryKey& key, const RasDialParams& params,
                                                 RasDialFunc& notifier, RasConnHandle& connection,
                                                 bool mayWait, std::string& stoppingPlugin) {
    {
        PruneLinks();
        const std::uint32_t ready = EnsureNetworkManager();
        if (ready != kRasSuccess) {
            return ready;
        }
        const auto it = entries_.find(key);
        if (it == entries_.end()) {
            return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
        }
        Entry& entry = it->second;
        for (auto& [handle, link] : links_) {
            if (link.entry == key && !link.hungUp && LinkAlive(link)) {
                return ERROR_DIAL_ALREADY_IN_PROGRESS;
            }
        }
        const std::string plugin = nm::ServiceTypeFor(entry.record.vpnStrategy).value_or("");
        if (mayWait && nm::PluginServesOneLink(plugin) && PluginStopping(plugin)) {
            Trace("waiting for the %s plugin that carried the last link to stop", plugin.c_str());
            stoppingPlugin = plugin;
            return kRasSuccess;
        }
        // The dial's user name (realm included) goes into the profile; its password only to
        // the agent, which hands it to NetworkManager when the activation asks for it.
        const std::string userName =
            params.userName.empty() ? entry.userName : WideToUtf8(params.userName);
        const std::uint32_t written = WriteProfile(entry, userName);
        if (written != kRasSuccess) {
            return written;
        }
        Message reply;
        CallError error;
        if (!CallMethod(
                nm::kManagerPath, nm::kManagerInterface, "ActivateConnection",
                [&](sd_bus_message* m) {
                    return sd_bus_message_append(m, "ooo", entry.path.c_str(), "/", "/");
                },
                reply, error)) {
            const std::uint32_t code = error.Code(nm::Step::Activate);
            Trace("NetworkManager did not start \"%s\" (%s): error %u", entry.name.c_str(),
                  error.Describe().c_str(), code);
            if (code == ERROR_DEVICETYPE_DOES_NOT_EXIST) {
                const std::string service =
                    nm::ServiceTypeFor(entry.record.vpnStrategy).value_or("");
                Trace("install %s to dial \"%s\"", std::string(nm::PluginPackage(service)).c_str(),
                      entry.name.c_str());
                SetCause(nm::Cause::PluginMissing, service);
            }
            if (code == ERROR_PORT_NOT_AVAILABLE) {
                // The user's own connection of this kind is up: it stays, and is named.
                const std::wstring other = OtherConnectionOf(plugin);
                Trace("another %s connection (\"%s\") is up; it is left as it is", plugin.c_str(),
                      WideToUtf8(other).c_str());
                SetCause(nm::Cause::OtherConnectionUp, plugin, other);
            }
            return code;
        }
        const char* activePath = nullptr;
        if (sd_bus_message_read(reply.get(), "o", &activePath) <= 0 || activePath == nullptr) {
            Trace("NetworkManager answered ActivateConnection without an active connection");
            return ERROR_AUTOMATIC_VPN_FAILED;
        }
        const RasConnHandle handle = nextHandle_++;
        Link& added = links_[handle];
        added.handle = handle;
        added.entry = key;
        added.plugin = nm::ServiceTypeFor(entry.record.vpnStrategy).value_or("");
        added.activePath = activePath;
        added.notifier = std::move(notifier);
        // Asked for by NetworkManager only once this call has returned: the agent's requests
        // wait on the bus until the worker reads them.
        added.password = WideToUtf8(params.password);
        connection = handle;
        Trace("dialing \"%s\" (%s)", entry.name.c_str(), added.activePath.c_str());
        // The first state is never signalled: read it once (the signals after it are queued).
        if (GetProperty(added.activePath.c_str(), nm::kVpnInterface, "VpnState", "u", reply,
                        error)) {
            std::uint32_t state = 0;
            if (sd_bus_message_read(reply.get(), "u", &state) > 0) {
                Deliver(added, added.progress.OnVpnState(state, 0));
            }
        } else {
            // Perhaps it ended already; the signals waiting to be read will tell, else a look
            // shortly after will.
            added.checkSoon = true;
        }
        return kRasSuccess;
    }
}

std::uint32_t NetworkManagerRas::Impl::HangUp(RasConnHandle connection) {
    return RunOnWorker([&]() -> std::uint32_t {
        Link* link = FindLink(connection);
        if (link == nullptr) {
            return ERROR_INVALID_HANDLE;
        }
        if (link->hungUp) {
            return kRasSuccess;
        }
        link->hungUp = true;
        Wipe(link->password);
        if (EnsureNetworkManager() != kRasSuccess) {
            link->gone = true;
            return kRasSuccess;
        }
        // Asked before the link is told to end, so that the plugin's leaving cannot pass
        // unseen: the signal that says so is read after this answer.
        link->pluginOwner = NameOwner(link->plugin);
        if (link->gone) {
            return kRasSuccess;
        }
        Message reply;
        CallError error;
        const std::string activePath = link->activePath;
        if (!CallMethod(
                nm::kManagerPath, nm::kManagerInterface, "DeactivateConnection",
                [&](sd_bus_message* m) {
                    return sd_bus_message_append(m, "o", activePath.c_str());
                },
                reply, error)) {
            if (error.NoSuchObject() || error.ServiceGone()) {
                link->gone = true;
            } else {
                Trace("NetworkManager did not end \"%s\" (%s)", activePath.c_str(),
                      error.Describe().c_str());
            }
        }
        return kRasSuccess;
    });
}

std::uint32_t NetworkManagerRas::Impl::DeleteEntry(const std::string& phoneBook,
                                                   const std::wstring& entryName) {
    const EntryKey key{CleanUtf8(phoneBook), entryName};
    return RunOnWorker([&]() -> std::uint32_t {
        const bool known = entries_.count(key) != 0;
        const std::uint32_t ready = EnsureNetworkManager();
        if (ready != kRasSuccess) {
            return ready;
        }
        bool found = false;
        const std::uint32_t removed = RemoveOwnProfile(key.first, WideToUtf8(entryName), found);
        if (removed != kRasSuccess) {
            return removed;
        }
        if (const auto it = entries_.find(key); it != entries_.end()) {
            Wipe(it->second.preSharedKey);
            entries_.erase(it);
        }
        return known || found ? kRasSuccess : ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    });
}

std::uint32_t NetworkManagerRas::Impl::RemoveLeftEntries(const std::string& phoneBook) {
    const std::string book = CleanUtf8(phoneBook);
    return RunOnWorker([&]() -> std::uint32_t {
        const std::uint32_t ready = EnsureNetworkManager();
        if (ready != kRasSuccess) {
            return ready;
        }
        Message reply;
        CallError error;
        if (!CallMethod(nm::kSettingsPath, nm::kSettingsInterface, "ListConnections", {}, reply,
                        error)) {
            Trace("NetworkManager did not list its profiles (%s)", error.Describe().c_str());
            return error.Code(nm::Step::Lookup);
        }
        std::vector<std::string> paths;
        const char* pathText = nullptr;
        if (sd_bus_message_enter_container(reply.get(), 'a', "o") > 0) {
            while (sd_bus_message_read(reply.get(), "o", &pathText) > 0) {
                paths.emplace_back(pathText);
            }
        }
        for (const std::string& path : paths) {
            const bool thisRuns = std::any_of(entries_.begin(), entries_.end(),
                                              [&](const auto& e) { return e.second.path == path; });
            if (thisRuns) {
                continue;
            }
            if (!CallMethod(path.c_str(), nm::kConnectionInterface, "GetSettings", {}, reply,
                            error)) {
                if (error.ServiceGone() || error.TimedOut()) {
                    return ERROR_RASMAN_CANNOT_INITIALIZE;
                }
                continue;  // gone meanwhile, or not ours to read
            }
            nm::Settings settings;
            if (nm::ReadSettings(reply.get(), settings) < 0) {
                continue;
            }
            const std::optional<nm::ProfileMarks> marks = nm::OwnProfileMarks(settings, localUser_);
            if (!marks || marks->phoneBook != book) {
                continue;
            }
            if (!CallMethod(path.c_str(), nm::kConnectionInterface, "Delete", {}, reply, error) &&
                !error.NoSuchObject()) {
                Trace("NetworkManager did not delete the profile \"%s\" an earlier run left (%s)",
                      marks->entryName.c_str(), error.Describe().c_str());
                return error.Code(nm::Step::Remove);
            }
            Trace("removed the profile \"%s\" that an earlier run left", marks->entryName.c_str());
        }
        return kRasSuccess;
    });
}

std::uint32_t NetworkManagerRas::Impl::GetConnectionStatistics(RasConnHandle connection,
                                                               RasStats& stats) {
    if (stats.size != kRasStatsSize) {
        return ERROR_INVALID_SIZE;
    }
    std::lock_guard<std::mutex> lock(viewMutex_);
    const auto it = view_.find(connection);
    if (it == view_.end() || it->second.gone) {
        return ERROR_INVALID_HANDLE;
    }
    const LinkView& link = it->second;
    stats = RasStats{};
    if (link.connectedAt && !link.hungUp) {
        const auto up = (ProgramTimeNow() - *link.connectedAt).count();
        stats.connectDuration =
            static_cast<std::uint32_t>(std::clamp<long long>(up, 0, UINT32_MAX));
    }
    return kRasSuccess;
}

std::wstring NetworkManagerRas::Impl::ErrorCause(std::uint32_t error) {
    std::lock_guard<std::mutex> lock(causeMutex_);
    const auto it = causes_.find(error);
    return it == causes_.end() ? std::wstring() : it->second;
}

std::uint32_t NetworkManagerRas::Impl::GetConnectState(RasConnHandle connection,
                                                       RasConnState& state) {
    std::lock_guard<std::mutex> lock(viewMutex_);
    const auto it = view_.find(connection);
    if (it == view_.end()) {
        return ERROR_INVALID_HANDLE;
    }
    const LinkView& link = it->second;
    // A hung-up link is over only once the plugin process that carried it has left too:
    // NetworkManager would hand the next activation of its kind to that process while it still
    // stops, and the activation would fail.
    if (link.gone && !link.pluginStopping) {
        return ERROR_INVALID_HANDLE;
    }
    state = link.hungUp ? RASCS_Disconnected : link.lastState;
    return kRasSuccess;
}

// ---- The interface ----------------------------------------------------------------------------

NetworkManagerRas::NetworkManagerRas() : NetworkManagerRas(Options{}) {}

NetworkManagerRas::NetworkManagerRas(Options options) : impl_(std::make_unique<Impl>(options)) {}

NetworkManagerRas::~NetworkManagerRas() = default;

std::uint32_t NetworkManagerRas::GetEntryRecordSize() {
    return kRasEntryRecordSize;
}

std::uint32_t NetworkManagerRas::SetEntryProperties(const std::string& phoneBook,
                                                    const std::wstring& entryName,
                                                    const RasEntry& entry) {
    return impl_->WriteEntry(phoneBook, entryName, entry, {});
}

std::uint32_t NetworkManagerRas::WriteEntry(const std::string& phoneBook,
                                            const std::wstring& entryName, const RasEntry& entry,
                                            const std::vector<RasCredentials>& credentials) {
    return impl_->WriteEntry(phoneBook, entryName, entry, credentials);
}

std::uint32_t NetworkManagerRas::SetCredentials(const std::string& phoneBook,
                                                const std::wstring& entryName,
                                                const RasCredentials& credentials,
                                                bool clearCredentials) {
    return impl_->SetCredentials(phoneBook, entryName, credentials, clearCredentials);
}

std::uint32_t NetworkManagerRas::Dial(const std::string& phoneBook, const RasDialParams& params,
                                      RasDialFunc notifier, RasConnHandle& connection) {
    return impl_->Dial(phoneBook, params, std::move(notifier), connection);
}

std::uint32_t NetworkManagerRas::HangUp(RasConnHandle connection) {
    return impl_->HangUp(connection);
}

std::uint32_t NetworkManagerRas::DeleteEntry(const std::string& phoneBook,
                                             const std::wstring& entryName) {
    return impl_->DeleteEntry(phoneBook, entryName);
}

std::uint32_t NetworkManagerRas::RemoveLeftEntries(const std::string& phoneBook) {
    return impl_->RemoveLeftEntries(phoneBook);
}

std::uint32_t NetworkManagerRas::GetErrorString(std::uint32_t error, std::wstring& text) {
    return RasErrorString(error, text);
}

std::uint32_t NetworkManagerRas::GetConnectionStatistics(RasConnHandle connection,
                                                         RasStats& stats) {
    return impl_->GetConnectionStatistics(connection, stats);
}

std::uint32_t NetworkManagerRas::GetConnectState(RasConnHandle connection, RasConnState& state) {
    return impl_->GetConnectState(connection, state);
}

std::wstring NetworkManagerRas::ErrorCause(std::uint32_t error) {
    return impl_->ErrorCause(error);
}

}  // namespace orvalen::platform::ras
