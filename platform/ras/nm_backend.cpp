// The NetworkManager backend's worker thread: it runs the system bus and the operations callers
// queue, one at a time.
//
// Contract: RunOnWorker runs an operation on the worker and returns its result; after each, the
// worker publishes the links (nm_link_records.cpp) before the caller goes on, then hands the
// reports the operation produced to their notifiers, so a notifier never runs before Dial has
// returned its handle. Between operations the worker reads the bus. EnsureNetworkManager makes the
// bus connection (bounded by the call time-out), stands the match rules and the secret agent up
// before anything is asked of NetworkManager, and finds NetworkManager's unique name; every call
// is bounded by Options::callTimeout, never starts NetworkManager by bus activation, and counts
// NetworkManager gone only when its name leaves the bus (or the bus goes), not on a time-out.
// A bus that is lost ends every dial in progress with ERROR_RASMAN_CANNOT_INITIALIZE.

#include "platform/ras/nm_backend.h"

#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/bus/bus_wait.h"
#include "platform/utf8.h"

namespace orvalen::platform::ras {

namespace {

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

// The agent's name with NetworkManager, which takes one agent per name and user: unique to the
// process and to each backend in it.
std::string AgentIdentifier() {
    static std::atomic<unsigned> next{1};
    return "org.orvalen.dialer.p" + std::to_string(getpid()) + ".n" + std::to_string(next++);
}

}  // namespace

namespace backend {

void Trace(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::printf("NetworkManagerRas: %s\n", line);
    std::fflush(stdout);
}

std::string ErrnoText(int error) {
    return std::generic_category().message(error);
}

void Wipe(std::string& secret) {
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

std::string CleanUtf8(const std::string& text) {
    return WideToUtf8(Utf8ToWide(text));
}

}  // namespace backend

using backend::CleanUtf8;
using backend::ErrnoText;
using backend::Trace;
using backend::Wipe;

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

}  // namespace orvalen::platform::ras
