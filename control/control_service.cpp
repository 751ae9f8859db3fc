#include "control/control_service.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/trace.h"
#include "control/bus_values.h"
#include "control/control_names.h"
#include "control/session_dicts.h"
#include "platform/bus/bus_wait.h"
#include "session/switch_session.h"

namespace orvalen::control {

namespace {

using session::SessionEvent;

// A method call kept to be answered later.
struct Call {
    sd_bus_message* message = nullptr;

    explicit Call(sd_bus_message* m) : message(sd_bus_message_ref(m)) {}
    Call(Call&& other) noexcept : message(std::exchange(other.message, nullptr)) {}
    Call& operator=(Call&& other) noexcept {
        std::swap(message, other.message);
        return *this;
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    ~Call() { sd_bus_message_unref(message); }
};

void ReplyEmpty(const Call& call) {
    sd_bus_reply_method_return(call.message, "");
}

void ReplyStatus(const Call& call, const Dict& status) {
    sd_bus_message* reply = nullptr;
    if (sd_bus_message_new_method_return(call.message, &reply) >= 0 &&
        AppendDict(reply, status) >= 0) {
        sd_bus_send(nullptr, reply, nullptr);
    }
    sd_bus_message_unref(reply);
}

void ReplyError(const Call& call, const char* name, const std::string& text) {
    sd_bus_reply_method_errorf(call.message, name, "%s", text.c_str());
}

}  // namespace

class ControlService::Impl {
  public:
    Impl(session::SwitchSession& session, ControlService::ShowWindow showWindow)
        : session_(session), showWindow_(std::move(showWindow)) {}
    ~Impl() { Stop(); }

    bool Open(std::string& why);
    void Stop();
    void Post(std::function<void()> fn);
    void OnEvent(const SessionEvent& event);

  private:
    void Run();
    void RunPosted();
    // Whether the caller of m is the user who runs this process; answers the call when not.
    static bool CallerAllowed(sd_bus_message* m, sd_bus_error* error);
    static int OnSwitch(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int OnDisconnect(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int OnGetStatus(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int OnGetLines(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int OnFetchLines(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int OnShow(sd_bus_message* m, void* userdata, sd_bus_error* error);
    void EmitStateIfChanged();
    void FailPending(const std::string& why);

    session::SwitchSession& session_;
    const ControlService::ShowWindow showWindow_;
    int wakeFd_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;

    // The service's thread only.
    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    std::optional<Call> switch_;  // a Switch being answered
    bool switchStarted_ = false;  // its connect has begun (its first step was seen)
    std::vector<Call> disconnects_;
    std::vector<Call> fetches_;
    Dict lastState_;
};

// ---- The thread ---------------------------------------------------------------------------------

bool ControlService::Impl::Open(std::string& why) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::promise<std::string> opened;
    std::future<std::string> result = opened.get_future();
    thread_ = std::thread([this, &opened] {
        static const sd_bus_vtable kVtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Switch", "a{sv}", "a{sv}", &Impl::OnSwitch, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("Disconnect", "", "", &Impl::OnDisconnect, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("GetStatus", "", "a{sv}", &Impl::OnGetStatus, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("GetLines", "", "aa{sv}", &Impl::OnGetLines, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("FetchLines", "s", "", &Impl::OnFetchLines, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("Show", "", "", &Impl::OnShow, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_SIGNAL("StateChanged", "a{sv}", 0),
            SD_BUS_VTABLE_END,
        };
        std::string failed;
        int r = sd_bus_open_user(&bus_);
        if (r < 0) {
            failed = "no session bus";
            bus_ = nullptr;
        }
        if (failed.empty()) {
            r = sd_bus_add_object_vtable(bus_, &slot_, kObjectPath, kInterface, kVtable, this);
            if (r < 0) {
                failed = "the control object could not be made";
            }
        }
        if (failed.empty()) {
            // Not queued: a second owner must learn at once that the name is taken.
            r = sd_bus_request_name(bus_, kBusName, 0);
            if (r < 0) {
                failed = r == -EEXIST ? "another process holds " + std::string(kBusName)
                                      : "the session bus refused the name " + std::string(kBusName);
            }
        }
        if (!failed.empty()) {
            sd_bus_slot_unref(slot_);
            slot_ = nullptr;
            sd_bus_flush_close_unref(bus_);
            bus_ = nullptr;
            opened.set_value(failed);
            return;
        }
        opened.set_value({});
        Run();
    });
    why = result.get();
    if (!why.empty()) {
        thread_.join();
        return false;
    }
    return true;
}

void ControlService::Impl::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            return;
        }
        stopping_ = true;
    }
    const std::uint64_t one = 1;
    if (wakeFd_ >= 0) {
        [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    if (wakeFd_ >= 0) {
        close(wakeFd_);
        wakeFd_ = -1;
    }
}

void ControlService::Impl::Post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            return;
        }
        queue_.push_back(std::move(fn));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
}

void ControlService::Impl::Run() {
    for (;;) {
        RunPosted();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) {
                break;
            }
        }
        int r = 0;
        while ((r = sd_bus_process(bus_, nullptr)) > 0) {
        }
        if (r < 0) {
            Trace("control interface: the session bus connection was lost\n");
            break;
        }
        platform::WaitForBusOrWake(bus_, wakeFd_);
    }
    FailPending("the owner of the link is ending");
    sd_bus_flush(bus_);
    sd_bus_slot_unref(slot_);
    slot_ = nullptr;
    sd_bus_release_name(bus_, kBusName);
    sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
}

void ControlService::Impl::RunPosted() {
    std::deque<std::function<void()>> posted;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        posted.swap(queue_);
    }
    for (const auto& fn : posted) {
        fn();
    }
}

// ---- Calls --------------------------------------------------------------------------------------

bool ControlService::Impl::CallerAllowed(sd_bus_message* m, sd_bus_error* error) {
    sd_bus_creds* creds = nullptr;
    uid_t uid = static_cast<uid_t>(-1);
    const int r = sd_bus_query_sender_creds(m, SD_BUS_CREDS_EUID | SD_BUS_CREDS_AUGMENT, &creds);
    const bool known = r >= 0 && sd_bus_creds_get_euid(creds, &uid) >= 0;
    sd_bus_creds_unref(creds);
    if (known && uid == geteuid()) {
        return true;
    }
    sd_bus_error_set(error, kErrorAccessDenied, "only the user who runs Orvalen may control it");
    return false;
}

int ControlService::Impl::OnSwitch(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Impl*>(userdata);
    if (!CallerAllowed(m, error)) {
        return -EACCES;
    }
    Dict request;
    if (ReadDict(m, request) < 0) {
        sd_bus_error_set(error, kErrorInvalidArgs, "the selection is not a dictionary");
        return -EINVAL;
    }
    if (self->switch_) {
        sd_bus_error_set(error, kErrorBusy, "a switch asked for by another caller is running");
        return -EBUSY;
    }
    const session::SessionStatus status = self->session_.Status();
    SwitchRequest resolved;
    std::string why;
    if (!ResolveSwitchRequest(request, status.lists ? *status.lists : session::LineLists{},
                              resolved, why)) {
        sd_bus_error_set(error, kErrorNoSuchLine, why.c_str());
        return -EINVAL;
    }
    if (resolved.selection) {
        self->session_.SetSelection(*resolved.selection);
    }
    if (resolved.useL2tp) {
        session::SwitchPreferences preferences = status.preferences;
        preferences.useL2tp = resolved.useL2tp;
        self->session_.SetPreferences(preferences);
    }
    self->switch_.emplace(m);
    self->switchStarted_ = false;
    self->session_.Switch("[thread]ControlInterface:ConnectVPN");
    return 1;
}

int ControlService::Impl::OnDisconnect(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Impl*>(userdata);
    if (!CallerAllowed(m, error)) {
        return -EACCES;
    }
    const std::string state = StateName(self->session_.Status().state);
    self->session_.Disconnect("[thread]ControlInterface:DisconnectVPNLink");
    // Answered once the link has ended; at once when there was none.
    if (state == "connected" || state == "connecting" || state == "waiting") {
        self->disconnects_.emplace_back(m);
        return 1;
    }
    return sd_bus_reply_method_return(m, "");
}

int ControlService::Impl::OnShow(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Impl*>(userdata);
    if (!CallerAllowed(m, error)) {
        return -EACCES;
    }
    if (!self->showWindow_) {
        return sd_bus_reply_method_errorf(m, kErrorNoWindow, "%s",
                                          "the owner of the link runs without a window");
    }
    self->showWindow_();
    return sd_bus_reply_method_return(m, "");
}

int ControlService::Impl::OnGetStatus(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Impl*>(userdata);
    if (!CallerAllowed(m, error)) {
        return -EACCES;
    }
    const Call call(m);
    ReplyStatus(call, StatusDict(self->session_.Status()));
    return 1;
}

int ControlService::Impl::OnGetLines(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Impl*>(userdata);
    if (!CallerAllowed(m, error)) {
        return -EACCES;
    }
    const session::SessionStatus status = self->session_.Status();
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) {
        r = AppendDicts(reply, status.lists ? LineDicts(*status.lists) : std::vector<Dict>{});
    }
    if (r >= 0) {
        r = sd_bus_send(nullptr, reply, nullptr);
    }
    sd_bus_message_unref(reply);
    return r < 0 ? r : 1;
}

int ControlService::Impl::OnFetchLines(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Impl*>(userdata);
    if (!CallerAllowed(m, error)) {
        return -EACCES;
    }
    const char* kind = nullptr;
    if (sd_bus_message_read(m, "s", &kind) < 0 || kind == nullptr ||
        (std::string(kind) != "dynamic" && std::string(kind) != "static")) {
        sd_bus_error_set(error, kErrorInvalidArgs, "the kind is \"dynamic\" or \"static\"");
        return -EINVAL;
    }
    const bool wantStatic = std::string(kind) == "static";
    self->fetches_.emplace_back(m);
    self->session_.FetchLines(wantStatic ? 1 : 0, false,
                              wantStatic ? "[thread]ControlInterface:GetStaticVPNServers"
                                         : "[thread]ControlInterface:GetVPNServerRegion");
    return 1;
}

// ---- The session's events -----------------------------------------------------------------------

void ControlService::Impl::OnEvent(const SessionEvent& event) {
    if (bus_ == nullptr) {
        return;
    }
    std::visit(
        [this](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, session::ConnectStepped>) {
                if (e.step == session::kStepSwitchStarts) {
                    switchStarted_ = true;
                } else if (switch_ && switchStarted_ &&
                           (e.step == session::kStepNoTimeOrTraffic ||
                            e.step == session::kStepGoldOnDynamic)) {
                    ReplyError(*switch_, kErrorSwitchFailed,
                               e.step == session::kStepNoTimeOrTraffic
                                   ? "the account has neither time nor traffic left"
                                   : "the account may not use dynamic lines");
                    switch_.reset();
                }
            } else if constexpr (std::is_same_v<E, session::LinkUp>) {
                if (switch_ && switchStarted_) {
                    ReplyStatus(*switch_, StatusDict(session_.Status()));
                    switch_.reset();
                }
            } else if constexpr (std::is_same_v<E, session::LinkEnded>) {
                const bool reconnects = e.abnormal &&
                                        e.decision.action != session::AfterLinkEnd::GiveUp &&
                                        e.decision.action != session::AfterLinkEnd::Stop;
                // The hang-up that begins a switch is no answer; a reconnect still may be one.
                if (switch_ && switchStarted_ && e.final && !reconnects) {
                    const std::string sentence = FailureSentence(e.failure);
                    ReplyError(*switch_, kErrorSwitchFailed,
                               sentence.empty() ? "the switch was ended" : sentence);
                    switch_.reset();
                }
                if (e.final && !reconnects) {
                    for (const Call& call : disconnects_) {
                        ReplyEmpty(call);
                    }
                    disconnects_.clear();
                }
            } else if constexpr (std::is_same_v<E, session::Refused>) {
                if (e.what == session::Refused::What::Switch && switch_ && !switchStarted_) {
                    ReplyError(*switch_, kErrorBusy, "a connect or a line fetch is running");
                    switch_.reset();
                } else if (e.what == session::Refused::What::FetchLines && !fetches_.empty()) {
                    ReplyError(fetches_.front(), kErrorBusy,
                               "the lines cannot be fetched while a link is up or being made");
                    fetches_.erase(fetches_.begin());
                }
            } else if constexpr (std::is_same_v<E, session::LinesFetched>) {
                if (!fetches_.empty()) {
                    if (e.code == 0) {
                        ReplyEmpty(fetches_.front());
                    } else {
                        ReplyError(fetches_.front(), kErrorFailed,
                                   "the server answered " + std::to_string(e.code));
                    }
                    fetches_.erase(fetches_.begin());
                }
            } else if constexpr (std::is_same_v<E, session::SignedInElsewhere>) {
                FailPending("the account was signed in elsewhere");
            }
        },
        event);
    EmitStateIfChanged();
}

void ControlService::Impl::EmitStateIfChanged() {
    Dict state = StatusDict(session_.Status());
    // The seconds connected change every second: not a change of state on their own.
    Dict compared = state;
    compared.erase("connected_seconds");
    compared.erase("wait_seconds");
    Dict last = lastState_;
    last.erase("connected_seconds");
    last.erase("wait_seconds");
    if (compared == last) {
        return;
    }
    lastState_ = state;
    sd_bus_message* signal = nullptr;
    if (sd_bus_message_new_signal(bus_, &signal, kObjectPath, kInterface, "StateChanged") >= 0 &&
        AppendDict(signal, state) >= 0) {
        sd_bus_send(bus_, signal, nullptr);
    }
    sd_bus_message_unref(signal);
}

void ControlService::Impl::FailPending(const std::string& why) {
    if (switch_) {
        ReplyError(*switch_, kErrorSwitchFailed, why);
        switch_.reset();
    }
    for (const Call& call : disconnects_) {
        ReplyError(call, kErrorFailed, why);
    }
    disconnects_.clear();
    for (const Call& call : fetches_) {
        ReplyError(call, kErrorFailed, why);
    }
    fetches_.clear();
}

// ---- The service --------------------------------------------------------------------------------

std::unique_ptr<ControlService> ControlService::Start(session::SwitchSession& session,
                                                      std::string& why, ShowWindow showWindow) {
    auto impl = std::make_unique<Impl>(session, std::move(showWindow));
    if (!impl->Open(why)) {
        return nullptr;
    }
    return std::unique_ptr<ControlService>(new ControlService(std::move(impl)));
}

ControlService::ControlService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ControlService::~ControlService() = default;

void ControlService::OnSessionEvent(const session::SessionEvent& event) {
    impl_->OnEvent(event);
}

session::Deliver ControlService::Delivery() {
    Impl* impl = impl_.get();
    return [impl](std::function<void()> call) { impl->Post(std::move(call)); };
}

}  // namespace orvalen::control
