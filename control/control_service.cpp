/*
 * Offers control of the session on the user's bus, from a thread of its own that alternates
 * between functions posted to it and bus traffic. Method handlers check the caller and either
 * answer at once or start a session operation and keep the call under its request id. The
 * session's events then bring the outcome, which is matched to the kept call and answered. Each
 * event also compares the session's status with the one last told and signals the differences. The
 * bus connection, kept calls and last status have no lock, so session events have to arrive on
 * that thread, through the function Delivery returns.
 */
#include "control/control_service.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <iterator>
#include <map>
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

    // The extra reference keeps the message alive after its handler returns, until the answer is
    // sent.
    explicit Call(sd_bus_message* m) : message(sd_bus_message_ref(m)) {}
    // The source is left with null, so its destructor does not drop the reference that moved here.
    Call(Call&& other) noexcept : message(std::exchange(other.message, nullptr)) {}
    Call& operator=(Call&& other) noexcept {
        // The message held before goes to other, whose destructor releases it.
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
        // With no bus given, sd-bus sends on the connection the message was made for.
        sd_bus_send(nullptr, reply, nullptr);
    }
    sd_bus_message_unref(reply);
}

void ReplyError(const Call& call, const char* name, const std::string& text) {
    // The text goes in as an argument, since a percent sign in it would otherwise be taken as a
    // format.
    sd_bus_reply_method_errorf(call.message, name, "%s", text.c_str());
}

}  // namespace

// Keeps a reference to the session, which must therefore outlive it. Other threads reach the
// service's thread through Post and Stop alone.
class ControlService::Impl {
  public:
    Impl(session::SwitchSession& session, ControlService::ShowWindow showWindow)
        : session_(session), showWindow_(std::move(showWindow)) {}
    // A std::thread still joinable when destroyed ends the program, so the destructor stops and
    // joins it first.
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
    // sd-bus calls plain function pointers, so the handlers are static and get the Impl back from
    // userdata, as registered in Open. A negative result makes sd-bus answer with error; a
    // positive one means the call is taken care of, even if its answer comes later.
    static int OnSwitch(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int OnDisconnect(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int OnGetStatus(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int OnGetLines(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int OnFetchLines(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int OnShow(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int OnGetProperty(sd_bus* bus, const char* path, const char* interface,
                             const char* property, sd_bus_message* reply, void* userdata,
                             sd_bus_error* error);
    template <std::size_t N>
    static std::vector<sd_bus_vtable> VtableWithProperties(const sd_bus_vtable (&methods)[N]);
    // Takes the session's status anew; tells the bus what changed (StateChanged, and
    // PropertiesChanged with the properties whose values changed).
    void Refresh();
    void FailPending(const std::string& why);

    void OnAnswered(const session::Answered& answered);

    session::SwitchSession& session_;
    const ControlService::ShowWindow showWindow_;
    int wakeFd_ = -1;
    std::thread thread_;
    // Guards queue_ and stopping_, which other threads touch too.
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    // Set once and not taken back: a stopped Impl cannot be opened again.
    bool stopping_ = false;

    // The service's thread only.
    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    // Calls waiting for the session's answer to the operation each started, by its id.
    std::map<session::RequestId, Call> waiting_;
    // The lists of this interface's own last fetch: a caller's, never the front end's.
    std::shared_ptr<const session::LineLists> ownLists_;
    // The status last told, with connected_since; the properties are read from it.
    Dict current_;
    std::uint64_t connectedSince_ = 0;  // microseconds since the epoch; 0: no link
};

// ---- The thread ---------------------------------------------------------------------------------

bool ControlService::Impl::Open(std::string& why) {
    // Made before the thread, which waits on it. Non-blocking, so that a writer is not held up by
    // a full counter.
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::promise<std::string> opened;
    std::future<std::string> result = opened.get_future();
    // All of the bus set-up happens on the thread that will use the connection. The promise
    // carries back the reason for a failure, or an empty string. It lives in Open's frame, which
    // may end once the result is taken, so the thread does not touch it after set_value.
    thread_ = std::thread([this, &opened] {
        // The arguments are named, so that the live introspection reads as the interface's XML.
        static const sd_bus_vtable kMethods[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD_WITH_NAMES("Switch", "a{sv}", SD_BUS_PARAM(selection), "a{sv}",
                                     SD_BUS_PARAM(status), &Impl::OnSwitch,
                                     SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("Disconnect", "", "", &Impl::OnDisconnect, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD_WITH_NAMES("GetStatus", "", "", "a{sv}", SD_BUS_PARAM(status),
                                     &Impl::OnGetStatus, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD_WITH_NAMES("GetLines", "", "", "aa{sv}", SD_BUS_PARAM(lines),
                                     &Impl::OnGetLines, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD_WITH_NAMES("FetchLines", "s", SD_BUS_PARAM(kind), "aa{sv}",
                                     SD_BUS_PARAM(lines), &Impl::OnFetchLines,
                                     SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("Show", "", "", &Impl::OnShow, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_SIGNAL_WITH_NAMES("StateChanged", "a{sv}", SD_BUS_PARAM(status), 0),
        };
        // sd-bus keeps pointing into the table instead of copying it, so it has to outlive the
        // slot. It can be shared because the Impl is passed separately as userdata.
        static const std::vector<sd_bus_vtable> kVtable = VtableWithProperties(kMethods);
        std::string failed;
        int r = sd_bus_open_user(&bus_);
        if (r < 0) {
            failed = "no session bus";
            bus_ = nullptr;
        }
        if (failed.empty()) {
            // The object comes before the name: whoever sees the name appear can call it right
            // away.
            r = sd_bus_add_object_vtable(bus_, &slot_, kObjectPath, kInterface, kVtable.data(),
                                         this);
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
        // Fills current_ before any call is processed; until then a property has no value to read.
        // As current_ starts out empty, everything counts as changed and both signals go out once.
        Refresh();
        opened.set_value({});
        Run();
    });
    // Blocks until the thread has either claimed the name or given up.
    why = result.get();
    if (!why.empty()) {
        // The thread has returned by itself here. The eventfd is closed later by Stop, when the
        // Impl is destroyed.
        thread_.join();
        return false;
    }
    return true;
}

// The order matters: the flag first, so that the woken thread sees it, then the wake-up, then the
// join, and the eventfd last, because the thread waits on it until it ends. A second call returns
// at once. It must not run on the service's own thread, which cannot join itself.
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
        // The result can be ignored: a write fails on a full counter, and a full counter already
        // wakes the thread.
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

// Takes work from other threads and runs it in the order posted. Once stopping has begun, new work
// is dropped, and so is work still queued when the loop ends.
void ControlService::Impl::Post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            return;
        }
        queue_.push_back(std::move(fn));
    }
    // Written after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
}

void ControlService::Impl::Run() {
    for (;;) {
        // Runs before the test of stopping_, so that work queued ahead of Stop, such as a last
        // answer, still gets its turn in this round.
        RunPosted();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) {
                break;
            }
        }
        int r = 0;
        // Each call handles at most one message. The loop goes on until nothing is left, because
        // messages sd-bus has already read no longer make its socket readable.
        while ((r = sd_bus_process(bus_, nullptr)) > 0) {
        }
        if (r < 0) {
            // Losing the bus ends this loop and the interface with it; nothing here touches the
            // link.
            Trace("control interface: the session bus connection was lost\n");
            break;
        }
        platform::WaitForBusOrWake(bus_, wakeFd_);
    }
    // Kept calls are answered while the connection still exists, and the flush pushes those
    // answers out. Then the object goes, then the name, then the connection. With bus_ null,
    // OnEvent ignores whatever comes later.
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
        // The whole queue is taken under the lock and run without it. A posted function may then
        // call Post itself, which would deadlock on a held mutex; what it adds waits for the next
        // round.
        posted.swap(queue_);
    }
    for (const auto& fn : posted) {
        fn();
    }
}

// ---- Calls --------------------------------------------------------------------------------------

bool ControlService::Impl::CallerAllowed(sd_bus_message* m, sd_bus_error* error) {
    sd_bus_creds* creds = nullptr;
    // Starts as the value that stands for no user, and counts only if the lookup succeeds.
    uid_t uid = static_cast<uid_t>(-1);
    // Augmenting lets sd-bus add from /proc what the bus did not supply.
    const int r = sd_bus_query_sender_creds(m, SD_BUS_CREDS_EUID | SD_BUS_CREDS_AUGMENT, &creds);
    const bool known = r >= 0 && sd_bus_creds_get_euid(creds, &uid) >= 0;
    sd_bus_creds_unref(creds);
    // A caller whose user cannot be found out is refused like a stranger.
    if (known && uid == geteuid()) {
        return true;
    }
    sd_bus_error_set(error, kErrorAccessDenied, "only the user who runs Orvalen may control it");
    return false;
}

// Goes from the raw dictionary to a started operation: read, check keys and types, find the line,
// build the choice, start, keep the call. A failure before the start is answered at once and
// leaves the session untouched.
int ControlService::Impl::OnSwitch(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Impl*>(userdata);
    if (!CallerAllowed(m, error)) {
        return -EACCES;
    }
    Dict request;
    // Collects keys with types Value lacks, so that the check can name them. A "line" sent as a
    // double arrives here as "line" with "d".
    std::map<std::string, std::string> otherTypes;
    if (ReadDict(m, request, &otherTypes) < 0) {
        sd_bus_error_set(error, kErrorInvalidArgs, "the selection is not a dictionary");
        return -EINVAL;
    }
    if (std::string wrong; !CheckSwitchSelection(request, otherTypes, wrong)) {
        sd_bus_error_set(error, kErrorInvalidArgs, wrong.c_str());
        return -EINVAL;
    }
    // A line is named among the lists the owner holds, else among this interface's own last
    // fetch (a caller's "lines --static").
    const session::SessionStatus status = self->session_.Status();
    SwitchRequest resolved;
    std::string why;
    // ResolveSwitchRequest takes a reference, so an owner without lists is given an empty set.
    std::shared_ptr<const session::LineLists> lists =
        status.lists ? status.lists : std::make_shared<const session::LineLists>();
    if (!ResolveSwitchRequest(request, *lists, resolved, why)) {
        std::string ownWhy;
        if (self->ownLists_ == nullptr ||
            !ResolveSwitchRequest(request, *self->ownLists_, resolved, ownWhy)) {
            // When both searches fail, the caller hears the reason from the owner's lists, not
            // from its own fetch.
            sd_bus_error_set(error, kErrorNoSuchLine, why.c_str());
            return -EINVAL;
        }
        // The selection and the lists go to the session together, so lists has to be the set the
        // line was found in.
        lists = self->ownLists_;
    }
    // The caller's choice holds for this switch only: the front end's own stays.
    session::SwitchChoice choice;
    choice.useL2tp = resolved.useL2tp;
    // Its type was checked with the selection's keys.
    if (const auto seamless = request.find("seamless"); seamless != request.end()) {
        choice.seamless = std::get<bool>(seamless->second);
    }
    if (resolved.selection) {
        choice.selection = resolved.selection;
        choice.lists = lists;
    }
    const session::RequestId id =
        self->session_.Switch("[thread]ControlInterface:ConnectVPN", std::move(choice));
    // An answer delivered through Post runs on this thread, after this handler has returned, so it
    // cannot look for the entry before it is stored.
    self->waiting_.emplace(id, Call(m));
    return 1;
}

int ControlService::Impl::OnDisconnect(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Impl*>(userdata);
    if (!CallerAllowed(m, error)) {
        return -EACCES;
    }
    // Answered once the link has ended; at once when there was none.
    const session::RequestId id =
        self->session_.Disconnect("[thread]ControlInterface:DisconnectVPNLink");
    self->waiting_.emplace(id, Call(m));
    return 1;
}

int ControlService::Impl::OnShow(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Impl*>(userdata);
    if (!CallerAllowed(m, error)) {
        return -EACCES;
    }
    // An owner without a window passes an empty function.
    if (!self->showWindow_) {
        return sd_bus_reply_method_errorf(m, kErrorNoWindow, "%s",
                                          "the owner of the link runs without a window");
    }
    // Runs here on the service's thread, and the caller's answer waits until it returns.
    self->showWindow_();
    return sd_bus_reply_method_return(m, "");
}

int ControlService::Impl::OnGetStatus(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Impl*>(userdata);
    if (!CallerAllowed(m, error)) {
        return -EACCES;
    }
    const Call call(m);
    // Brings the passing seconds up to date too. If something else changed, watchers get their
    // signals before the caller gets this reply.
    self->Refresh();
    ReplyStatus(call, self->current_);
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
        // Without lists the caller gets an empty array, not an error.
        r = AppendDicts(reply, status.lists ? LineDicts(*status.lists) : std::vector<Dict>{});
    }
    if (r >= 0) {
        r = sd_bus_send(nullptr, reply, nullptr);
    }
    sd_bus_message_unref(reply);
    // A negative code makes sd-bus answer with the matching error, so a reply that could not be
    // built does not leave the caller waiting.
    return r < 0 ? r : 1;
}

int ControlService::Impl::OnFetchLines(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<Impl*>(userdata);
    if (!CallerAllowed(m, error)) {
        return -EACCES;
    }
    const char* kind = nullptr;
    // Just the two exact words pass; another case or an empty string is refused before the session
    // is asked.
    if (sd_bus_message_read(m, "s", &kind) < 0 || kind == nullptr ||
        (std::string(kind) != "dynamic" && std::string(kind) != "static")) {
        sd_bus_error_set(error, kErrorInvalidArgs, "the kind is \"dynamic\" or \"static\"");
        return -EINVAL;
    }
    const bool wantStatic = std::string(kind) == "static";
    // For the caller only: the lines the front end shows and switches from stay.
    const session::RequestId id =
        self->session_.FetchLines(wantStatic ? 1 : 0, false,
                                  wantStatic ? "[thread]ControlInterface:GetStaticVPNServers"
                                             : "[thread]ControlInterface:GetVPNServerRegion",
                                  session::FetchUse::ForCaller);
    self->waiting_.emplace(id, Call(m));
    return 1;
}

// ---- The session's events -----------------------------------------------------------------------

void ControlService::Impl::OnEvent(const SessionEvent& event) {
    // The thread sets bus_ to null when it ends, and there is nobody left to tell.
    if (bus_ == nullptr) {
        return;
    }
    if (const auto* answered = std::get_if<session::Answered>(&event)) {
        OnAnswered(*answered);
    }
    // A finished switch has refreshed already in OnAnswered; this pass then signals only what has
    // changed since.
    Refresh();
}

void ControlService::Impl::OnAnswered(const session::Answered& answered) {
    using session::Answered;
    // Operations started elsewhere, by the front end for instance, are answered through the same
    // events. Their ids are not found here and are ignored.
    const auto it = waiting_.find(answered.id);
    if (it == waiting_.end()) {
        return;
    }
    // Moved out first, since erasing the entry would release the message before it is answered.
    const Call call = std::move(it->second);
    waiting_.erase(it);
    // Refusals come before the look at the operation, so a refused disconnect gets an error and
    // not the empty reply below.
    if (answered.outcome == Answered::Outcome::Refused) {
        const std::string why = RefusalSentence(answered);
        // Each refusal with a D-Bus error name of its own can be told apart without reading the
        // text; the rest share the general one.
        switch (answered.refusal) {
            case Answered::Refusal::Busy:
                ReplyError(call, kErrorBusy, why);
                break;
            case Answered::Refusal::NothingToPick:
                ReplyError(call, kErrorNoSuchLine, why);
                break;
            case Answered::Refusal::NotSignedIn:
                ReplyError(call, kErrorNotSignedIn, why);
                break;
            default:
                ReplyError(call, kErrorFailed, why);
                break;
        }
        return;
    }
    switch (answered.operation) {
        case Answered::Operation::Switch:
            if (answered.outcome == Answered::Outcome::Done) {
                // Brings current_ up to the new link before it is sent, so the reply does not
                // carry the status from before the switch.
                Refresh();
                ReplyStatus(call, current_);
            } else {
                const std::string sentence = FailureSentence(answered.failure);
                // An ended switch is reported as such even when there is a failure sentence; the
                // general text is used when that sentence is empty.
                ReplyError(call, kErrorSwitchFailed,
                           answered.outcome == Answered::Outcome::Ended
                               ? std::string("the switch was ended")
                               : (sentence.empty() ? std::string("the switch failed") : sentence));
            }
            break;
        case Answered::Operation::FetchLines:
            if (answered.outcome == Answered::Outcome::Done && answered.lists != nullptr) {
                // Kept so that a later Switch can name a line from this fetch. Each successful
                // fetch replaces the one before.
                ownLists_ = answered.lists;
                sd_bus_message* reply = nullptr;
                if (sd_bus_message_new_method_return(call.message, &reply) >= 0 &&
                    AppendDicts(reply, LineDicts(*answered.lists)) >= 0) {
                    sd_bus_send(nullptr, reply, nullptr);
                }
                sd_bus_message_unref(reply);
            } else {
                // Also reached when the fetch was done but brought no lists. A code of 403 reads
                // "the server answered 403".
                ReplyError(call, kErrorFailed,
                           answered.outcome == Answered::Outcome::Ended
                               ? std::string("the owner of the link is ending")
                               : "the server answered " + std::to_string(answered.code));
            }
            break;
        case Answered::Operation::Disconnect:
        case Answered::Operation::SignIn:
        case Answered::Operation::SignOut:
            // The outcome is not looked at: whatever was not refused gets the same empty reply.
            ReplyEmpty(call);
            break;
    }
}

// Builds the properties from kStatusProperties, so a new row there appears on the bus without a
// change here. The 8 entries of kMethods, 10 properties and the end mark make 19.
template <std::size_t N>
std::vector<sd_bus_vtable> ControlService::Impl::VtableWithProperties(
    const sd_bus_vtable (&methods)[N]) {
    std::vector<sd_bus_vtable> vtable(std::begin(methods), std::end(methods));
    for (const StatusProperty& property : kStatusProperties) {
        // The offset of 0 hands the getter the Impl itself as userdata. The flag is needed because
        // sd-bus will not announce a change of a property declared without it.
        vtable.push_back(SD_BUS_PROPERTY(property.name, property.signature, &Impl::OnGetProperty, 0,
                                         SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE));
    }
    // sd-bus reads the table up to this mark, so it has to stay last.
    vtable.push_back(SD_BUS_VTABLE_END);
    return vtable;
}

int ControlService::Impl::OnGetProperty(sd_bus* bus, const char* /*path*/,
                                        const char* /*interface*/, const char* property,
                                        sd_bus_message* reply, void* userdata,
                                        sd_bus_error* error) {
    auto* self = static_cast<Impl*>(userdata);
    // A caller's Get or GetAll is checked as a method is; PropertiesChanged, which the service
    // sends of itself, has no caller.
    sd_bus_message* call = sd_bus_get_current_message(bus);
    // Refresh can also emit PropertiesChanged while a GetStatus call is being handled. The current
    // message is then that call, on another interface and already checked, so the test passes it
    // by.
    if (call != nullptr &&
        sd_bus_message_is_method_call(call, "org.freedesktop.DBus.Properties", nullptr) > 0 &&
        !CallerAllowed(call, error)) {
        return -EACCES;
    }
    for (const StatusProperty& known : kStatusProperties) {
        if (std::string(known.name) != property) {
            continue;
        }
        // Read from the status last told, not from the session, so a property agrees with the
        // signals sent so far.
        const auto it = self->current_.find(known.key);
        if (it == self->current_.end()) {
            return -ENOENT;
        }
        // The value goes out under the signature declared in the table, and variadic arguments are
        // not converted to fit it. The type stored under a key must match its row: "u" needs a
        // std::uint32_t.
        return std::visit(
            [reply, &known](const auto& v) -> int {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::string>) {
                    return sd_bus_message_append(reply, known.signature, v.c_str());
                } else if constexpr (std::is_same_v<V, bool>) {
                    return sd_bus_message_append(reply, known.signature, static_cast<int>(v));
                } else {
                    return sd_bus_message_append(reply, known.signature, v);
                }
            },
            it->second);
    }
    return -ENOENT;
}

// Compares the new status with current_, replaces it and then signals. The state.at calls throw on
// a missing key, so StatusDict has to supply the keys compared here and each property's key except
// connected_since, which is added below.
void ControlService::Impl::Refresh() {
    const session::SessionStatus status = session_.Status();
    Dict state = StatusDict(status);
    // When the link came up, kept while it stays up: a watcher sees it change once per link.
    const auto sameAsBefore = [this, &state](const char* key) {
        const auto it = current_.find(key);
        return it != current_.end() && it->second == state.at(key);
    };
    const bool connected = std::get<std::string>(state.at("state")) == "connected";
    if (!connected) {
        // Forgetting the time here makes the next link get a new one.
        connectedSince_ = 0;
    } else if (connectedSince_ == 0 || !sameAsBefore("state") || !sameAsBefore("line") ||
               !sameAsBefore("ip") || !sameAsBefore("protocol")) {
        const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        // With the clock at 1700000000000000 and connectedMs at 2500, 2500000 microseconds are
        // taken off, which gives 1699999997500000.
        connectedSince_ = static_cast<std::uint64_t>(now) -
                          static_cast<std::uint64_t>(status.connectedMs) * 1000U;
    }
    // Has to be stored before the loop below, which looks it up as the ConnectedSince property.
    state["connected_since"] = connectedSince_;

    std::vector<const char*> changed;
    for (const StatusProperty& property : kStatusProperties) {
        const auto before = current_.find(property.key);
        if (before == current_.end() || before->second != state.at(property.key)) {
            changed.push_back(property.name);
        }
    }
    // The seconds connected or waited change every second: not a change of state on their own.
    const auto withoutSeconds = [](Dict dict) {
        // The dictionary is passed by value, so the erasing happens on a copy. If only
        // connected_seconds went from 41 to 42, no signal is sent, but current_ still takes the
        // 42.
        dict.erase("connected_seconds");
        dict.erase("wait_seconds");
        return dict;
    };
    const bool stateChanged = withoutSeconds(state) != withoutSeconds(current_);
    // Comes before both signals: StateChanged carries current_, and sd-bus calls OnGetProperty,
    // which reads it, to fill PropertiesChanged.
    current_ = std::move(state);
    if (stateChanged) {
        sd_bus_message* signal = nullptr;
        if (sd_bus_message_new_signal(bus_, &signal, kObjectPath, kInterface, "StateChanged") >=
                0 &&
            AppendDict(signal, current_) >= 0) {
            sd_bus_send(bus_, signal, nullptr);
        }
        sd_bus_message_unref(signal);
    }
    if (!changed.empty()) {
        // sd-bus finds the end of the name list by a null pointer.
        changed.push_back(nullptr);
        sd_bus_emit_properties_changed_strv(bus_, kObjectPath, kInterface,
                                            const_cast<char**>(changed.data()));
    }
}

// Needs an open connection, so Run calls it before closing the bus. Clearing the map then releases
// the messages.
void ControlService::Impl::FailPending(const std::string& why) {
    for (const auto& [id, call] : waiting_) {
        ReplyError(call, kErrorFailed, why);
    }
    waiting_.clear();
}

// ---- The service --------------------------------------------------------------------------------

std::unique_ptr<ControlService> ControlService::Start(session::SwitchSession& session,
                                                      std::string& why, ShowWindow showWindow) {
    auto impl = std::make_unique<Impl>(session, std::move(showWindow));
    if (!impl->Open(why)) {
        // Destroying the Impl here runs Stop, which closes the eventfd; why already holds the
        // reason.
        return nullptr;
    }
    return std::unique_ptr<ControlService>(new ControlService(std::move(impl)));
}

ControlService::ControlService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here, where Impl is a complete type, as std::unique_ptr needs to delete it. It blocks
// until the thread has answered the kept calls and ended.
ControlService::~ControlService() = default;

// Has to run on the service's thread, because it uses the kept calls and the bus without a lock.
void ControlService::OnSessionEvent(const session::SessionEvent& event) {
    impl_->OnEvent(event);
}

session::Deliver ControlService::Delivery() {
    Impl* impl = impl_.get();
    // The function holds a plain pointer to the Impl, so it must not be called after the service
    // is destroyed.
    return [impl](std::function<void()> call) { impl->Post(std::move(call)); };
}

}  // namespace orvalen::control
