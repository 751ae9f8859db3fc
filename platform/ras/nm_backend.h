#pragma once

// The inside of the NetworkManager backend (networkmanager_ras.h), shared by the files that hold
// its five jobs. Not for use outside platform/ras.
//
// State and threads: everything the backend knows lives in NetworkManagerRas::Impl and is read
// and written on its one worker thread, which runs the system bus (signals, the secret agent's
// calls) and the operations that callers queue (RunOnWorker: the caller waits for the result).
// Two things are shared with callers' threads, each under its own mutex: view_, the copy of the
// links that the statistics and state queries (and a dial that waits for a plugin) read without
// waiting for the worker, published after every batch of work; and causes_, what the user can do
// about the last answer of each error code.
//
// The jobs, one file each (each opens with its contract):
//   nm_backend.cpp       the worker thread, the bus and the calls to NetworkManager
//   nm_profiles.cpp      the profile an entry becomes: write, replace, delete, and left ones
//   nm_secret_agent.cpp  the secret agent that gives a dial its secrets
//   nm_activation.cpp    dial and hang-up, and the signals that report a dial's progress
//   nm_plugin_watch.cpp  whether the VPN plugin that carried a hung-up link has left the bus
//   nm_link_records.cpp  the records of the links, and the queries answered from them

#include <systemd/sd-bus.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ras/networkmanager_ras.h"
#include "platform/ras/nm_protocol.h"

namespace orvalen::platform::ras {

namespace backend {

// A trace line on standard output. Callers pass no secret.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// strerror's text without its shared buffer: the bus thread and the callers' threads both report.
std::string ErrnoText(int error);

// Overwrites a secret before its memory is given back.
void Wipe(std::string& secret);

// Text as D-Bus takes it: UTF-8, with anything malformed replaced.
std::string CleanUtf8(const std::string& text);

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

}  // namespace backend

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
    using milliseconds = std::chrono::milliseconds;
    using Message = backend::Message;
    using CallError = backend::CallError;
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

}  // namespace orvalen::platform::ras
