// Prints, for one run against the development server in process and the simulated remote-access
// service (program time not sped up):
//  - the switch overhead of the switching session alone (no window): from the switch asked for to
//    the dial started, with no link to hang up first, next to the raw cost of the two calls a
//    switch makes (GetUserInfo and GetMixedDialBestConnectServerInfoInRegion, each on a
//    connection of its own);
//  - the same from the click on "切换IP" in the main window;
//  - a whole switch of a connected link (hang-up, wait, calls, dial, connected) when the
//    service lets the hung-up link go after 200 ms, next to one that keeps it past the 3 s
//    bound, which is what every switch cost while the wait after a hang-up was fixed.
//
//   switch_bench [rounds]        (default 9)

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/paths.h"
#include "app/text_convert.h"
#include "devserver/dev_server.h"
#include "platform/dialogs.h"
#include "platform/host_lookup.h"
#include "platform/ras/simulated_ras.h"
#include "platform/scripted_dialogs.h"
#include "rpc/digest.h"
#include "rpc/manager_client.h"
#include "rpc/wire.h"
#include "session/switch_session.h"
#include "ui/main_wnd.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/skin_loader.h"

namespace {

using namespace orvalen;
using namespace orvalen::platform::ras;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kHost = "127.0.0.1";

// The simulated service, with the moment each dial was asked for.
class TimedRas : public RemoteAccess {
  public:
    explicit TimedRas(SimulatedRas::Script script) : inner_(script) {}

    // Returns a copy made under the lock, so a caller can index it while a later Dial appends to
    // the vector and perhaps moves its storage.
    std::vector<Clock::time_point> DialTimes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return dials_;
    }
    // Time spent writing and deleting the entry since the last call.
    double TakeEntryMs() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Reading and zeroing happen under one lock, so each measured call lands in exactly one
        // take. Callers take once before a round to discard what is left over, and once after it
        // for the round's own figure.
        return std::exchange(entryMs_, 0.0);
    }

    std::uint32_t GetEntryRecordSize() override { return inner_.GetEntryRecordSize(); }
    std::uint32_t SetEntryProperties(const std::string& book, const std::wstring& name,
                                     const RasEntry& entry) override {
        return Timed([&] { return inner_.SetEntryProperties(book, name, entry); });
    }
    std::uint32_t SetCredentials(const std::string& book, const std::wstring& name,
                                 const RasCredentials& credentials, bool clear) override {
        return Timed([&] { return inner_.SetCredentials(book, name, credentials, clear); });
    }
    // Shares one total with SetEntryProperties, SetCredentials and DeleteEntry, so the figure
    // covers phone book work whichever of them the caller uses. If inner_ calls its own methods to
    // do this, those calls stay inside inner_ and are not counted a second time.
    std::uint32_t WriteEntry(const std::string& book, const std::wstring& name,
                             const RasEntry& entry,
                             const std::vector<RasCredentials>& credentials) override {
        return Timed([&] { return inner_.WriteEntry(book, name, entry, credentials); });
    }
    std::uint32_t Dial(const std::string& book, const RasDialParams& params, RasDialFunc notifier,
                       RasConnHandle& connection) override {
        {
            // The stamp is stored before the dial is forwarded, so a link that reports itself up
            // already has its entry in dials_, and the timing loops can index it. The lock ends
            // with this block: a notifier that ran inside the inner Dial and asked for DialTimes
            // would otherwise deadlock on the non-recursive mutex.
            std::lock_guard<std::mutex> lock(mutex_);
            dials_.push_back(Clock::now());
        }
        return inner_.Dial(book, params, std::move(notifier), connection);
    }
    std::uint32_t HangUp(RasConnHandle connection) override { return inner_.HangUp(connection); }
    std::uint32_t DeleteEntry(const std::string& book, const std::wstring& name) override {
        return Timed([&] { return inner_.DeleteEntry(book, name); });
    }
    std::uint32_t GetErrorString(std::uint32_t error, std::wstring& text) override {
        return inner_.GetErrorString(error, text);
    }
    std::uint32_t GetConnectionStatistics(RasConnHandle connection, RasStats& stats) override {
        return inner_.GetConnectionStatistics(connection, stats);
    }
    std::uint32_t GetConnectState(RasConnHandle connection, RasConnState& state) override {
        return inner_.GetConnectState(connection, state);
    }

  private:
    // Runs the call without holding the lock and takes it only to add the elapsed milliseconds.
    // The result passes through unchanged, and the time of a call that returns an error counts
    // too.
    std::uint32_t Timed(const std::function<std::uint32_t()>& call) {
        const auto start = Clock::now();
        const std::uint32_t result = call();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::lock_guard<std::mutex> lock(mutex_);
        entryMs_ += ms;
        return result;
    }

    SimulatedRas inner_;
    // Guards dials_ and entryMs_, not inner_, which is called unlocked. It is mutable so that the
    // const DialTimes can lock it.
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> dials_;
    double entryMs_ = 0;
};

class BenchWnd : public ui::CMainWnd {
  public:
    explicit BenchWnd(std::shared_ptr<TimedRas> ras) : ras_(std::move(ras)) {}
    // Called here and not left to the base class: once this body ends, ras_ is destroyed and the
    // overrides below no longer apply, so a task still running could not use either.
    ~BenchWnd() override { StopTasks(); }

    QObject* C(const char* name) const { return FindControl(QString::fromLatin1(name)); }
    bool Idle() const { return m_bIdle == 1; }
    // The window shows a link up: connected, idle, and the line in the status.
    bool Connected() const {
        return m_bConnected && m_bIdle == 1 && !toolkit::Text(C("LabOfMainNotify")).isEmpty();
    }
    // The two flags alone could also hold for a window that has had no link yet, so the status
    // text is compared as well. It must match the window's wording exactly; if that wording
    // changes, each wait for a disconnect runs into its timeout.
    bool Disconnected() const {
        return !m_bConnected && m_bIdle == 1 &&
               toolkit::Text(C("LabOfMainNotify")) == QStringLiteral("连接已断开！");
    }
    // A name that is missing or not a button is ignored, and QAbstractButton::click does nothing
    // on a disabled one. Either case shows up only later, when the caller's wait times out.
    void Click(const char* button) {
        if (auto* b = qobject_cast<QAbstractButton*>(C(button))) {
            b->click();
        }
    }

  protected:
    bool IsSystemTrayAvailable() const override { return false; }
    // Hands out the same object the bench holds, so the dials the window makes appear in the list
    // the timing loops read.
    std::shared_ptr<RemoteAccess> CreateRemoteAccess() override { return ras_; }

  private:
    std::shared_ptr<TimedRas> ras_;
};

class NoResolver : public platform::HostResolver {
  public:
    // Every name fails at once, so no real lookup through this resolver can add its delay to a
    // measured switch. The server is reached by its numeric address.
    std::optional<std::string> ResolveIPv4(const std::string&) override { return std::nullopt; }
};

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
    // Events are processed between checks, which the window needs to make progress on this thread.
    // The check is repeated at short intervals, so a time read after this returns includes the
    // delay until the change was noticed. False means the timeout passed.
    return QTest::qWaitFor(done, static_cast<int>(timeout.count()));
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Summary {
    double median = 0;
    double p90 = 0;
};

Summary Summarise(std::vector<double> values) {
    // An empty series gives zeros, which still print as a row; main checks the raw median before
    // dividing by it.
    if (values.empty()) {
        return {};
    }
    std::sort(values.begin(), values.end());
    // Both indexes stay below the size. Nine values give index 4 for the median and 81 / 10 = 8
    // for p90, which is the largest value; ten give 5, the upper of the two middle values, and 9.
    // With so few rounds p90 is in effect the worst round.
    return {values[values.size() / 2], values[values.size() * 9 / 10]};
}

void Row(const char* what, const Summary& s, int rounds) {
    std::printf("%-52s %9.1f %9.1f %6d\n", what, s.median, s.p90, rounds);
}

// A signed-in window whose service lets a hung-up link go after hangUp.
std::unique_ptr<BenchWnd> SignedInWindow(std::shared_ptr<TimedRas> ras) {
    auto w = std::make_unique<BenchWnd>(std::move(ras));
    w->Create(toolkit::SkinResourcePath(ui::CMainWnd::GetSkinFile()));
    toolkit::SetText(w->C("EditOfLoginName"), QStringLiteral("demo"));
    toolkit::SetText(w->C("EditOfLoginPwd"), QStringLiteral("demo123"));
    w->Click("BtnOfLogin");
    BenchWnd* raw = w.get();
    // Being idle is not enough, since that may also hold before the sign-in has begun; rows in the
    // server list show that the lines have arrived too.
    if (!WaitFor(
            [raw] { return raw->Idle() && toolkit::ListRowCount(raw->C("ListOfServers")) > 0; })) {
        std::fprintf(stderr, "switch_bench: the window did not sign in\n");
        return nullptr;
    }
    return w;
}

// Click to dial started, from no link; the link is taken down again outside the timing.
std::vector<double> SwitchOverhead(BenchWnd& w, TimedRas& ras, int rounds,
                                   std::vector<double>& entryTimes) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        // The count so far is also the index of the next dial. With 4 dials recorded, the wait
        // needs a fifth and the time is read from element 4, the first dial of this round even if
        // more follow.
        const std::size_t before = ras.DialTimes().size();
        ras.TakeEntryMs();
        const auto start = Clock::now();
        w.Click("BtnOfChangeIP");
        if (!WaitFor([&] { return ras.DialTimes().size() > before && w.Connected(); })) {
            std::fprintf(stderr, "switch_bench: a switch did not connect\n");
            break;
        }
        // Uses the stamp taken in Dial and not the current time, so the connecting steps and the
        // polling delay after the dial stay out of the figure.
        times.push_back(Ms(ras.DialTimes()[before] - start));
        // Taken before the disconnect is clicked, so an entry deleted during the hang-up is not
        // charged to this switch; the take at the start of the next round discards it.
        entryTimes.push_back(ras.TakeEntryMs());
        w.Click("BtnOfDisconnect");
        if (!WaitFor([&] { return w.Disconnected(); })) {
            std::fprintf(stderr, "switch_bench: a disconnect did not end\n");
            break;
        }
    }
    return times;
}

// Click to connected again, from a connected link.
std::vector<double> WholeSwitch(BenchWnd& w, TimedRas& ras, int rounds) {
    std::vector<double> times;
    // Brings up the first link, untimed, so that every round below starts from a connected one.
    // The caller must pass a window with no link.
    w.Click("BtnOfChangeIP");
    if (!WaitFor([&] { return w.Connected(); })) {
        std::fprintf(stderr, "switch_bench: the first link did not come up\n");
        return times;
    }
    for (int i = 0; i < rounds; ++i) {
        const std::size_t before = ras.DialTimes().size();
        const auto start = Clock::now();
        w.Click("BtnOfChangeIP");
        // Connected alone could still be true of the old link just after the click. Requiring a
        // new dial as well makes the wait end only on the link this round asked for.
        if (!WaitFor([&] { return ras.DialTimes().size() > before && w.Connected(); })) {
            std::fprintf(stderr, "switch_bench: a switch did not connect\n");
            break;
        }
        times.push_back(Ms(Clock::now() - start));
    }
    return times;
}

// What the session reports, waited for on the bench's thread.
class Events : public session::SessionObserver {
  public:
    void OnSessionEvent(const session::SessionEvent& event) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (std::holds_alternative<session::LinkUp>(event)) {
            ++ups_;
        } else if (std::holds_alternative<session::LinkEnded>(event)) {
            ++ends_;
        } else if (const auto* fetched = std::get_if<session::LinesFetched>(&event)) {
            // Holds the outcome of the latest fetch, so a later failure clears it, whereas
            // signedIn_ below stays true once a check has succeeded.
            linesFetched_ = fetched->code == 0;
        } else if (const auto* checked = std::get_if<session::AccountChecked>(&event)) {
            signedIn_ = signedIn_ || checked->code == 0;
        }
        changed_.notify_all();
    }
    // The condition runs with mutex_ held, so it may read the fields but must not call Wait or
    // anything else that locks it. It is checked before blocking, so an event that arrived earlier
    // is not missed. Returns false if it still does not hold after 30 s.
    bool Wait(const std::function<bool()>& done) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 30s, done);
    }
    // Counters and not flags, so that a round can wait for one more than it saw at its start: with
    // 2 links up so far, it waits until the count exceeds 2.
    int ups_ = 0;
    int ends_ = 0;
    bool linesFetched_ = false;
    bool signedIn_ = false;

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

// Switch asked for to dial started, through the session alone, from no link; the link is taken
// down again outside the timing.
std::vector<double> SessionSwitchOverhead(int port, const std::string& phoneBook, int rounds,
                                          std::vector<double>& entryTimes) {
    SimulatedRas::Script quick;
    quick.stepDelay = 5ms;
    quick.hangUpDelay = 200ms;
    auto ras = std::make_shared<TimedRas>(quick);
    session::SessionOptions options;
    options.client = std::make_shared<ManagerClient>(kHost, port, 3000, 5000);
    options.remoteAccess = ras;
    options.phoneBook = phoneBook;
    options.preSharedKey = L"abc";
    session::SwitchSession s(std::move(options));
    Events events;
    // Runs each call directly on the thread that delivers it. Queuing calls to this thread's event
    // loop instead would stall, because Events::Wait blocks this thread without processing events.
    s.AddObserver(&events, [](std::function<void()> call) { call(); });
    s.SignIn(L"demo", L"demo123", true, "[thread]bench:Login");
    std::vector<double> times;
    if (!events.Wait([&] { return events.signedIn_; })) {
        std::fprintf(stderr, "switch_bench: the session did not sign in\n");
        return times;
    }
    // The lines are fetched once, before the rounds, so their cost is not part of any switch.
    s.FetchLines(0, false, "[thread]bench:GetVPNServerRegion");
    if (!events.Wait([&] { return events.linesFetched_; })) {
        std::fprintf(stderr, "switch_bench: the session did not fetch its lines\n");
        return times;
    }
    for (int i = 0; i < rounds; ++i) {
        const std::size_t before = ras->DialTimes().size();
        const int ups = events.ups_;
        const int ends = events.ends_;
        ras->TakeEntryMs();
        const auto start = Clock::now();
        s.Switch("[thread]bench:ConnectVPN");
        if (!events.Wait([&] { return events.ups_ > ups; })) {
            std::fprintf(stderr, "switch_bench: a switch of the session did not connect\n");
            break;
        }
        // A link has come up by now, so its dial has been stamped and this index exists. The wait
        // is for the link, but the time ends at the dial.
        times.push_back(Ms(ras->DialTimes()[before] - start));
        entryTimes.push_back(ras->TakeEntryMs());
        s.Disconnect("[thread]bench:DisconnectVPNLink");
        // Waiting for the end of the link keeps the 200 ms hang-up delay out of the next round,
        // which must start with no link.
        if (!events.Wait([&] { return events.ends_ > ends; })) {
            std::fprintf(stderr, "switch_bench: a disconnect of the session did not end\n");
            break;
        }
    }
    s.Close();
    return times;
}

// The two calls of a switch made directly, each on a connection of its own.
std::vector<double> RawCalls(int port, int rounds) {
    ManagerClient client(kHost, port, 3000, 5000);
    if (client.userLogin("demo", "demo123", -1, 1, "1.1.0.1") != 0) {
        std::fprintf(stderr, "switch_bench: the demo account cannot sign in\n");
        return {};
    }
    std::vector<double> times;
    // Ten samples for each round asked for, so the default 9 gives 90, and the printed row shows
    // that larger count.
    for (int i = 0; i < rounds * 10; ++i) {
        // Both packets are built before the clock starts, one for each call, so only the
        // connections and the calls themselves are timed.
        const vpnms::UserVerificationDataPacket first = client.makeVerificationPacket();
        const vpnms::UserVerificationDataPacket second = client.makeVerificationPacket();
        const auto start = Clock::now();
        try {
            for (int call = 0; call < 2; ++call) {
                // A new stack for each call puts opening and closing a connection inside the
                // timing, twice per sample, to match what a switch is compared with.
                rpc::CallStack stack = rpc::MakeSocketCallStack(kHost, port, 5000, 3000);
                stack.transport->open();
                if (call == 0) {
                    vpnms::ReturnVpnUserInfoStruct reply;
                    stack.client->GetUserInfo(reply, first);
                } else {
                    vpnms::TransitionIpPcDisplayResultStruct reply;
                    stack.client->GetMixedDialBestConnectServerInfoInRegion(reply, second, "广东",
                                                                            "广州");
                }
                stack.transport->close();
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "switch_bench: raw call failed: %s\n", e.what());
            return times;
        }
        times.push_back(Ms(Clock::now() - start));
    }
    client.userLogout();
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, and the lower bound turns that, zero and
    // negative values into one round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    // Must be set before QApplication is constructed, which picks the platform plugin. A value
    // already in the environment is kept, so the bench can be run on a real display.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // A throwaway home: settings and the phone book stay away from the user's own.
    std::string scratch = (std::filesystem::temp_directory_path() / "switch-bench-XXXXXX").string();
    // mkdtemp creates the folder and replaces the six X characters in place, so from here scratch
    // holds the real path.
    if (mkdtemp(scratch.data()) == nullptr) {
        return 1;
    }
    // Done before QApplication and InitProcessPaths, so that paths derived from these variables
    // fall inside the scratch folder. Each gets a subfolder named after itself, such as HOME
    // inside scratch.
    for (const char* variable : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
        const std::string path = scratch + "/" + variable;
        std::filesystem::create_directories(path);
        setenv(variable, path.c_str(), 1);
    }
    QApplication application(argc, argv);
    InitProcessPaths();
    std::filesystem::create_directories(FileSystemPath(g_wsDataFilePath));
    platform::ScriptedDialogService dialogs;
    platform::SetDialogService(&dialogs);
    NoResolver resolver;
    platform::SetHostResolver(&resolver);

    std::string error;
    auto data = devserver::LoadServiceData(ORVALEN_DEMO_DATA, error);
    if (!data) {
        std::fprintf(stderr, "switch_bench: %s\n", error.c_str());
        return 1;
    }
    // Port 0 asks for any free port, so the real number is known only from Port() after Start has
    // succeeded.
    devserver::DevServer server(std::move(*data), {kHost, 0, false});
    if (!server.Start(error)) {
        std::fprintf(stderr, "switch_bench: %s\n", error.c_str());
        return 1;
    }
    // Set once the port is known and before the first window is created, as the windows get no
    // address from this code. The session and the raw calls are passed the port directly.
    setenv("ORVALEN_SERVER_HOST", kHost, 1);
    setenv("ORVALEN_SERVER_FALLBACK_IP", kHost, 1);
    setenv("ORVALEN_SERVER_PORT", std::to_string(server.Port()).c_str(), 1);

    std::printf("Switching against orvalen-devserver on %s:%d, milliseconds\n", kHost,
                server.Port());
    std::printf("%-52s %9s %9s %6s\n", "what", "median", "p90", "rounds");

    std::vector<double> sessionEntryTimes;
    const std::vector<double> sessionOverhead = SessionSwitchOverhead(
        server.Port(), WStringToString(g_wsDataFilePath) + "bench.pbk", rounds, sessionEntryTimes);

    SimulatedRas::Script quick;
    quick.stepDelay = 5ms;
    quick.hangUpDelay = 200ms;
    std::vector<double> overhead;
    std::vector<double> entryTimes;
    std::vector<double> switch200;
    {
        auto ras = std::make_shared<TimedRas>(quick);
        auto w = SignedInWindow(ras);
        if (w == nullptr) {
            return 1;
        }
        // This order matters: a complete overhead run ends with the link down, as WholeSwitch
        // expects, while WholeSwitch ends with a link still up.
        overhead = SwitchOverhead(*w, *ras, rounds, entryTimes);
        switch200 = WholeSwitch(*w, *ras, rounds);
    }
    std::vector<double> switchHeld;
    {
        // Copies the quick script and changes only the hang-up delay, so the difference between
        // the two whole-switch rows comes from that delay.
        SimulatedRas::Script held = quick;
        held.hangUpDelay = 3500ms;
        auto ras = std::make_shared<TimedRas>(held);
        auto w = SignedInWindow(ras);
        if (w == nullptr) {
            return 1;
        }
        // Every round here waits out the bound, so a third of the rounds are run: 9 gives 3, and 2
        // gives 2 / 3 = 0, raised to 1.
        switchHeld = WholeSwitch(*w, *ras, std::max(1, rounds / 3));
    }
    const std::vector<double> raw = RawCalls(server.Port(), rounds);

    const Summary overheadSummary = Summarise(overhead);
    const Summary rawSummary = Summarise(raw);
    const Summary sessionSummary = Summarise(sessionOverhead);
    Row("session: switch asked for to dial started", sessionSummary,
        static_cast<int>(sessionOverhead.size()));
    Row("  of which the entry written (phone book)", Summarise(sessionEntryTimes),
        static_cast<int>(sessionEntryTimes.size()));
    Row("window: click to dial started", overheadSummary, static_cast<int>(overhead.size()));
    Row("  of which the entry written (phone book)", Summarise(entryTimes),
        static_cast<int>(entryTimes.size()));
    Row("  raw GetUserInfo + getBestServerInRegion", rawSummary, static_cast<int>(raw.size()));
    Row("whole switch, link gone 200 ms after hang-up", Summarise(switch200),
        static_cast<int>(switch200.size()));
    Row("whole switch, link held past the 3 s bound", Summarise(switchHeld),
        static_cast<int>(switchHeld.size()));
    // With a raw median of 2 ms and a session median of 3 ms this prints 1.50x. The targets are
    // only printed and do not affect the exit status.
    if (rawSummary.median > 0) {
        std::printf("session / raw (medians): %.2fx (target: within 2x)\n",
                    sessionSummary.median / rawSummary.median);
        std::printf("window / raw (medians): %.2fx (target: within 3x)\n",
                    overheadSummary.median / rawSummary.median);
    }
    // Both services are locals of main registered by address, so they are unregistered before they
    // go out of scope.
    platform::SetHostResolver(nullptr);
    platform::SetDialogService(nullptr);
    server.Stop();
    std::filesystem::remove_all(scratch);
    // The first three series must have every round. The held and raw series run a different number
    // of rounds, so they only need to be non-empty.
    const bool complete = static_cast<int>(sessionOverhead.size()) == rounds &&
                          static_cast<int>(overhead.size()) == rounds &&
                          static_cast<int>(switch200.size()) == rounds && !switchHeld.empty() &&
                          !raw.empty();
    return complete ? 0 : 1;
}
