// A soak of the whole program: its executable on a virtual display against the development
// server's, with the simulated dialer at a high time scale. It switches automatically every 15 s
// of program time, the simulated service drops links at random moments, and the server now and
// then answers late, closes a connection or fails a call; at the end the account is signed in
// elsewhere (code 111), which must end the program. Prints switches done, reconnects, the longest
// time the window stayed locked (RUNNING), threads, memory and open files at start and end.
//
// With --dialer networkmanager the program dials through NetworkManager: the NetworkManager
// stand-in of the tests on a private system bus, which now and then stops answering for longer
// than a call may wait, restarts (often mid-dial), drops the link, or refuses the next
// activations as without a network, while the program switches.
//
//   soak [--seconds N] [--time-scale X] [--fault-every S] [--dialer simulated|networkmanager]
//
// Exit code 0 when it held up; 1 when the program died, stopped switching, kept growing in
// memory, threads or open files, did not end on 111, or (through NetworkManager) let its UI thread
// stall for more than 500 ms, kept a switch locked for more than 15 s, brought no link up once
// NetworkManager answered again, or left a link up that it no longer holds; 2 when it could not be
// set up.

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/running_program.h"
#include "tests/support/virtual_display.h"
#ifdef ORVALEN_SOAK_NM
#include <random>

#include "tests/ras_nm/mock_nm.h"
#include "tests/support/test_env.h"
#endif

namespace {

using namespace std::chrono;
using orvalen::test::RunningProgram;
using orvalen::test::VirtualDisplay;

struct Options {
    int seconds = 300;
    double timeScale = 0.05;
    int faultEvery = 10;
    bool networkManager = false;
};

struct Sample {
    steady_clock::time_point at;
    long threads = 0;
    long rssKb = 0;
    long fds = 0;
};

long OpenFiles(pid_t pid) {
    std::error_code ec;
    long count = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
         !ec && it != end; it.increment(ec)) {
        ++count;
    }
    return count;
}

// Threads and resident memory of a process, from /proc; nothing when it is gone.
std::optional<Sample> SampleOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    Sample s;
    s.at = steady_clock::now();
    std::string line;
    bool threads = false;
    bool rss = false;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) {
            s.threads = std::strtol(line.c_str() + 8, nullptr, 10);
            threads = true;
        } else if (line.rfind("VmRSS:", 0) == 0) {
            s.rssKb = std::strtol(line.c_str() + 6, nullptr, 10);
            rss = true;
        }
    }
    s.fds = OpenFiles(pid);
    return threads && rss ? std::optional<Sample>(s) : std::nullopt;
}

size_t Count(const std::vector<std::string>& lines, const char* text) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [text](const auto& l) {
        return l.find(text) != std::string::npos;
    }));
}

// The samples whose time falls within [from, to) of the run, as fractions of it.
std::vector<Sample> Window(const std::vector<Sample>& samples, double from, double to) {
    std::vector<Sample> out;
    if (samples.empty()) {
        return out;
    }
    const auto start = samples.front().at;
    const double length = duration<double>(samples.back().at - start).count();
    for (const Sample& s : samples) {
        const double t = length > 0 ? duration<double>(s.at - start).count() / length : 0;
        if (t >= from && t < to) {
            out.push_back(s);
        }
    }
    return out;
}

template <typename Field>
long Min(const std::vector<Sample>& samples, Field field) {
    long m = -1;
    for (const Sample& s : samples) {
        m = m < 0 ? s.*field : std::min(m, s.*field);
    }
    return m;
}

template <typename Field>
long Max(const std::vector<Sample>& samples, Field field) {
    long m = -1;
    for (const Sample& s : samples) {
        m = std::max(m, s.*field);
    }
    return m;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        const char* value = argv[++i];
        if (arg == "--seconds") {
            options.seconds = std::atoi(value);
        } else if (arg == "--time-scale") {
            options.timeScale = std::atof(value);
        } else if (arg == "--fault-every") {
            options.faultEvery = std::atoi(value);
        } else if (arg == "--dialer") {
            const std::string dialer = value;
            if (dialer != "simulated" && dialer != "networkmanager") {
                return false;
            }
            options.networkManager = dialer == "networkmanager";
        } else {
            return false;
        }
    }
    return options.seconds >= 20 && options.timeScale > 0 && options.timeScale <= 1 &&
           options.faultEvery > 0;
}

#ifdef ORVALEN_SOAK_NM

// The NetworkManager stand-in and what it does to the program: stops answering for longer than a
// call may wait (3 s), restarts, drops the link, refuses activations, one at a time at random.
class NetworkManagerChaos {
  public:
    bool Start(std::string& why) {
        standIn_ = std::make_unique<orvalen::test::MockNetworkManager>();
        if (!standIn_->Ready()) {
            why = "the NetworkManager stand-in did not start";
            return false;
        }
        return Steer([&] { Script(); }, why);
    }
    const std::string& Address() const { return standIn_->Address(); }

    // Called every half second while the program switches.
    void Tick(steady_clock::time_point now) {
        if (thawAt_) {
            if (now < *thawAt_) {
                return;
            }
            standIn_->Freeze(false);
            thawAt_.reset();
        }
        if (now >= nextCheck_) {
            nextCheck_ = now + 1s;
            CheckLinks(now);
        }
        if (now < nextAction_) {
            return;
        }
        nextAction_ = now + milliseconds(std::uniform_int_distribution<int>(3000, 6000)(random_));
        std::string why;
        switch (std::uniform_int_distribution<int>(0, 3)(random_)) {
            case 0:
                // Past the 3 s a call may wait.
                standIn_->Freeze(true);
                thawAt_ =
                    now + milliseconds(std::uniform_int_distribution<int>(3300, 4500)(random_));
                ++freezes;
                Log(now, "not answering for " +
                             std::to_string(duration_cast<milliseconds>(*thawAt_ - now).count()) +
                             " ms");
                break;
            case 1:
                standIn_->StopNetworkManager();
                if (!standIn_->StartNetworkManager()) {
                    failures.push_back("the NetworkManager stand-in did not start again");
                }
                Steer([&] { Script(); }, why);
                ++restarts;
                Log(now, "restarted");
                break;
            case 2:
                Steer(
                    [&] {
                        const nlohmann::json dump = standIn_->Dump();
                        for (const auto& active : dump["active"].items()) {
                            standIn_->DropActiveConnection(active.key(), 3);
                            ++drops;
                            Log(now, "dropped " + active.key());
                        }
                    },
                    why);
                break;
            default:
                Steer([&] { standIn_->RefuseActivations(2); }, why);
                ++refusals;
                Log(now, "refusing the next 2 activations");
                break;
        }
    }

    // Chaos ends: the stand-in answers again and takes every activation.
    void Calm() {
        if (thawAt_) {
            standIn_->Freeze(false);
            thawAt_.reset();
        }
        std::string why;
        Steer([&] { standIn_->RefuseActivations(0); }, why);
    }

    // What it did when, for the trace of a failed run.
    std::vector<std::pair<steady_clock::time_point, std::string>> log;

    // The active VPN connections the stand-in holds (-1 when it cannot tell).
    int ActiveLinks() {
        int count = -1;
        std::string why;
        Steer([&] { count = static_cast<int>(standIn_->Dump()["active"].size()); }, why);
        return count;
    }

    int freezes = 0;
    int restarts = 0;
    int drops = 0;
    int refusals = 0;
    // The longest time the stand-in held more links than the one the program may hold.
    duration<double> longestExtraLinks{0};
    std::vector<std::string> failures;

  private:
    void Log(steady_clock::time_point at, std::string what) {
        log.emplace_back(at, std::move(what));
    }

    // Dials take a moment, so that a restart often comes mid-dial.
    void Script() { standIn_->SetVpnScript({{150, 2, 1}, {150, 3, 1}, {150, 4, 1}, {150, 5, 1}}); }

    // The program holds one link at most; the one it hangs up goes within a moment. Two up for
    // long means one is left that the program no longer holds.
    void CheckLinks(steady_clock::time_point now) {
        const int active = ActiveLinks();
        if (active < 2) {
            extraSince_.reset();
            return;
        }
        if (!extraSince_) {
            extraSince_ = now;
        }
        longestExtraLinks = std::max<duration<double>>(longestExtraLinks, now - *extraSince_);
    }

    template <typename Fn>
    bool Steer(Fn fn, std::string& why) {
        try {
            fn();
            return true;
        } catch (const std::exception& e) {
            why = e.what();
            return false;
        }
    }

    std::unique_ptr<orvalen::test::MockNetworkManager> standIn_;
    std::mt19937 random_{std::random_device{}()};
    std::optional<steady_clock::time_point> thawAt_;
    std::optional<steady_clock::time_point> extraSince_;
    steady_clock::time_point nextAction_ = steady_clock::now() + 3s;
    steady_clock::time_point nextCheck_ = steady_clock::now();
};

#endif

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: soak [--seconds N>=20] [--time-scale 0<X<=1] [--fault-every S] "
                     "[--dialer simulated|networkmanager]\n");
        return 2;
    }
#ifdef ORVALEN_SOAK_NM
    // The stand-in's bus lives in a temporary home of the soak's own.
    orvalen::test::SetUpTemporaryHome();
    struct StandInHome {
        ~StandInHome() { orvalen::test::RemoveTemporaryHome(); }
    } standInHome;
    std::optional<NetworkManagerChaos> chaos;
    if (options.networkManager) {
        std::string why;
        chaos.emplace();
        if (!chaos->Start(why)) {
            std::fprintf(stderr, "soak: %s\n", why.c_str());
            return 2;
        }
    }
#else
    if (options.networkManager) {
        std::fprintf(stderr, "soak: built without the NetworkManager stand-in\n");
        return 2;
    }
#endif
    signal(SIGPIPE, SIG_IGN);
    namespace fs = std::filesystem;
    std::string root = (fs::temp_directory_path() / "orvalen-soak-XXXXXX").string();
    if (mkdtemp(root.data()) == nullptr) {
        std::fprintf(stderr, "soak: no temporary folder\n");
        return 2;
    }
    struct Cleanup {
        std::string root;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(root, ec);
        }
    } cleanup{root};
    for (const char* folder : {"home", "data/Orvalen", "config", "run"}) {
        fs::create_directories(root + "/" + folder);
    }
    fs::permissions(root + "/run", fs::perms::owner_all, fs::perm_options::replace);

    std::string why;
    VirtualDisplay display;
    if (!display.Start(why, 1024, 768)) {
        std::fprintf(stderr, "soak: %s\n", why.c_str());
        return 2;
    }
    RunningProgram server;
    if (!server.Start(ORVALEN_DEVSERVER, {"--port", "0", "--listen", "127.0.0.1", "--quiet"}, {},
                      why, /*withInput=*/true)) {
        std::fprintf(stderr, "soak: %s\n", why.c_str());
        return 2;
    }
    const auto ready = server.WaitForLine("listening on 127.0.0.1:", 0, 30s);
    if (!ready) {
        std::fprintf(stderr, "soak: the server did not start:\n%s", server.Output().c_str());
        return 2;
    }
    const std::string listening = server.Lines()[*ready];
    const std::string port = listening.substr(listening.rfind(':') + 1);

    // Signed in by itself from the remembered login; switching by itself every 15 s; every
    // dropped link reconnected; F6 starts the first link.
    {
        std::ofstream config(root + "/data/Orvalen/config.ini");
        config << "[Login]\nremember_pwd=1\nauto_login=1\nname=demo\npwd=demo123\n"
                  "[User]\nauto_changeip=1\nauto_changeip_time=15\nauto_connect_time=6\n"
                  "hot_key=1\n";
    }
    char scale[32];
    std::snprintf(scale, sizeof scale, "%g", options.timeScale);
    RunningProgram program;
    std::map<std::string, std::string> environment = {
        {"DISPLAY", display.Name()},
        {"QT_QPA_PLATFORM", "xcb"},
        {"HOME", root + "/home"},
        {"XDG_DATA_HOME", root + "/data"},
        {"XDG_CONFIG_HOME", root + "/config"},
        {"XDG_RUNTIME_DIR", root + "/run"},
        {"ORVALEN_SERVER_HOST", "127.0.0.1"},
        {"ORVALEN_SERVER_FALLBACK_IP", "127.0.0.1"},
        {"ORVALEN_SERVER_PORT", port},
        {"ORVALEN_DIALER", "simulated"},
        // Links drop at a random moment within 30 s of program time: about every other one
        // before its automatic switch comes.
        {"ORVALEN_SIMULATED_DIAL", "drop-within=30,delay=100"},
        {"ORVALEN_TIME_SCALE", scale}};
#ifdef ORVALEN_SOAK_NM
    if (chaos) {
        environment.erase("ORVALEN_SIMULATED_DIAL");
        environment["ORVALEN_DIALER"] = "networkmanager";
        environment["DBUS_SYSTEM_BUS_ADDRESS"] = chaos->Address();
    }
#endif
    if (!program.Start(ORVALEN_PROGRAM, {}, environment, why)) {
        std::fprintf(stderr, "soak: %s\n", why.c_str());
        return 2;
    }
    const auto signedIn = program.WaitForLine("Status: 获取动态线路完成！", 0, 60s);
    if (!program.WaitForLine("Switch hot key F6 registered", 0, 60s) || !signedIn) {
        std::fprintf(stderr, "soak: the program did not sign in:\n%s", program.Output().c_str());
        return 2;
    }
    if (!display.PressFunctionKey(6, why)) {
        std::fprintf(stderr, "soak: %s\n", why.c_str());
        return 2;
    }

    // Late answers, closed connections and failure codes on the calls a switch and the
    // keep-alive make, one at a time.
    const std::vector<std::string> faults = {
        "fault GetMixedDialBestConnectServerInfoInRegion delay=2000,count=1",
        "fault ActivateUserHeartbeat close,count=1",
        "fault GetMixedDialBestConnectServerInfoInRegion close,count=1",
        "fault GetIpStatisticsInfo2 delay=3000,count=1",
        "fault GetMixedDialBestConnectServerInfoInRegion code=5,count=1",
        "fault ActivateUserHeartbeat delay=2500,count=1",
    };
    std::vector<Sample> samples;
    const auto start = steady_clock::now();
    const auto end = start + seconds(options.seconds);
    auto nextFault = start + seconds(options.faultEvery);
    size_t faultsSent = 0;
    bool died = false;
    while (steady_clock::now() < end) {
        std::this_thread::sleep_for(500ms);
        const std::optional<Sample> sample = SampleOf(program.Pid());
        // Ended only when both say so: either alone has been seen to miss once (a sample read
        // while the stand-in's children come and go).
        if (!sample && !program.Running()) {
            died = true;
            break;
        }
        if (!sample) {
            std::printf("soak: no sample of the program at %.1f s\n",
                        duration<double>(steady_clock::now() - start).count());
            continue;
        }
        if (!program.Running()) {
            std::printf("soak: the program seemed to have ended at %.1f s\n",
                        duration<double>(steady_clock::now() - start).count());
        }
        samples.push_back(*sample);
#ifdef ORVALEN_SOAK_NM
        if (chaos) {
            chaos->Tick(steady_clock::now());
        }
#endif
        if (steady_clock::now() >= nextFault) {
            server.WriteLine(faults[faultsSent++ % faults.size()]);
            nextFault += seconds(options.faultEvery);
        }
    }

    const auto switchingEnded = steady_clock::now();
    bool connectedAfterCalm = false;
#ifdef ORVALEN_SOAK_NM
    // The stand-in calms down; the program comes back to its one link, and that one only.
    int linksAfterCalm = -1;
    if (chaos && !died) {
        chaos->Calm();
        const std::size_t from = program.LineCount();
        connectedAfterCalm = program.WaitForLine("Connection completed.", from, 30s).has_value();
        if (connectedAfterCalm) {
            std::this_thread::sleep_for(2s);
            linksAfterCalm = chaos->ActiveLinks();
        }
    }
#endif
    // The account signed in elsewhere: the next call answers 111 and the program ends.
    bool endedOn111 = false;
    if (!died) {
        server.WriteLine("end demo");
        for (auto until = steady_clock::now() + 60s; steady_clock::now() < until;) {
            if (!program.Running()) {
                endedOn111 = true;
                break;
            }
            std::this_thread::sleep_for(100ms);
        }
    }
    const std::vector<std::string> lines = program.Lines();
    const std::vector<steady_clock::time_point> times = program.LineTimes();
    program.Stop();

    // The longest the window stayed locked, and the last link that came up.
    duration<double> longestRunning{0};
    // While the window is locked: since when (a plain value: GCC takes an optional here for
    // one that may be read unset).
    bool running = false;
    steady_clock::time_point runningSince{};
    std::optional<steady_clock::time_point> lastConnected;
    for (size_t i = 0; i < lines.size() && i < times.size(); ++i) {
        if (lines[i].find("Run state: RUNNING") != std::string::npos) {
            runningSince = times[i];
            running = true;
        } else if (lines[i].find("Run state: FINISHED") != std::string::npos && running) {
            longestRunning = std::max<duration<double>>(longestRunning, times[i] - runningSince);
            running = false;
        } else if (lines[i].find("Connection completed.") != std::string::npos &&
                   times[i] <= switchingEnded) {
            lastConnected = times[i];
        }
    }
    if (running && runningSince <= switchingEnded) {
        longestRunning = std::max<duration<double>>(longestRunning, switchingEnded - runningSince);
    }

    // Ticks of the UI thread that came late, once the program runs (its start may take a while).
    std::vector<std::string> lateTicks;
    for (size_t i = *signedIn; i < lines.size(); ++i) {
        if (lines[i].find("UI thread: a tick came") != std::string::npos) {
            lateTicks.push_back(lines[i]);
        }
    }
    const size_t switches = Count(lines, "Connection completed.");
    const size_t autoSwitches = Count(lines, "[thread]TIMERLINKTRAFFIC:ConnectVPN _beginthread OK");
    const size_t reconnects =
        Count(lines, "[thread]OnVPNConStateChange:ConnectVPN _beginthread OK");
    const size_t drops = Count(lines, "[thread]TIMERLINKTRAFFIC:DisconnectVPNLink _beginthread OK");
    const double programSeconds =
        duration<double>(switchingEnded - start).count() / options.timeScale;
    std::printf("soak: %d s real at time scale %s (%.0f s of program time), %zu server faults\n",
                options.seconds, scale, programSeconds, faultsSent);
    std::printf(
        "  links up        %zu (automatic switches %zu, reconnects %zu, links dropped %zu)\n",
        switches, autoSwitches, reconnects, drops);
    std::printf("  longest RUNNING %.2f s real, %.1f s of program time\n", longestRunning.count(),
                longestRunning.count() / options.timeScale);
    std::printf("  UI thread       %zu ticks more than 500 ms late\n", lateTicks.size());
#ifdef ORVALEN_SOAK_NM
    if (chaos) {
        std::printf(
            "  NetworkManager  %d times not answering, %d restarts, %d links dropped, %d times "
            "refusing\n",
            chaos->freezes, chaos->restarts, chaos->drops, chaos->refusals);
        std::printf("  links           longest with more than one up %.1f s; %d up after calm\n",
                    chaos->longestExtraLinks.count(), linksAfterCalm);
    }
#endif

    int failures = 0;
    auto fail = [&failures](const std::string& why) {
        std::printf("  FAILED: %s\n", why.c_str());
        ++failures;
    };
    if (died) {
        fail("the program ended during the soak");
    }
#ifdef ORVALEN_SOAK_NM
    if (chaos) {
        for (const std::string& why : chaos->failures) {
            fail(why);
        }
        for (const std::string& late : lateTicks) {
            fail("the UI thread stalled: " + late);
        }
        if (chaos->longestExtraLinks > 5s) {
            fail("a link stayed up that the program no longer holds");
        }
        // Switching goes on meanwhile: none up (between two links) or one.
        if (!died && linksAfterCalm > 1) {
            fail("after the calm the stand-in holds " + std::to_string(linksAfterCalm) +
                 " links, more than the program's one");
        }
        // The program hangs its link up as it ends.
        if (!died && endedOn111) {
            int left = -1;
            for (auto until = steady_clock::now() + 10s; steady_clock::now() < until;) {
                left = chaos->ActiveLinks();
                if (left == 0) {
                    break;
                }
                std::this_thread::sleep_for(200ms);
            }
            if (left != 0) {
                fail("a link is still up after the program ended");
            }
        }
    }
#endif
    if (!samples.empty()) {
        const auto early = Window(samples, 0.25, 0.5);
        const auto late = Window(samples, 0.75, 1.01);
        std::printf("  threads         %ld at start, %ld at end (lowest %ld early, %ld late)\n",
                    samples.front().threads, samples.back().threads, Min(early, &Sample::threads),
                    Min(late, &Sample::threads));
        std::printf("  open files      %ld at start, %ld at end (lowest %ld early, %ld late)\n",
                    samples.front().fds, samples.back().fds, Min(early, &Sample::fds),
                    Min(late, &Sample::fds));
        if (!early.empty() && !late.empty() &&
            Min(late, &Sample::fds) > Min(early, &Sample::fds) + 4) {
            fail("the open files keep growing");
        }
        std::printf(
            "  memory (RSS)    %ld KB at start, %ld KB at end (highest %ld KB early, "
            "lowest %ld KB late)\n",
            samples.front().rssKb, samples.back().rssKb, Max(early, &Sample::rssKb),
            Min(late, &Sample::rssKb));
        // Tasks come and go, so single samples vary; what must not grow is the floor.
        if (!early.empty() && !late.empty() &&
            Min(late, &Sample::threads) > Min(early, &Sample::threads) + 2) {
            fail("the threads keep growing");
        }
        // The late floor above the early peak by more than noise: memory that is never given back.
        const long earlyPeak = Max(early, &Sample::rssKb);
        if (!early.empty() && !late.empty() &&
            Min(late, &Sample::rssKb) > earlyPeak + std::max(8192L, earlyPeak / 10)) {
            fail("the memory keeps growing");
        }
    }
    if (options.networkManager) {
        // The stand-in keeps links down for a while at will, so switching is judged by what the
        // program does: no switch stays locked (a frozen NetworkManager costs a call time-out or
        // two, 3 s each), and once the stand-in calms down a link comes up.
        if (!died && longestRunning > duration<double>(15)) {
            fail("a switch stalled");
        }
        if (!died && !connectedAfterCalm) {
            fail("no link came up once NetworkManager answered again");
        }
    } else {
        // Switching must go on to the end: a link came up within the last four switch periods.
        const auto period = duration<double>(15 * options.timeScale);
        const auto quiet = std::max<duration<double>>(4 * period, duration<double>(10));
        if (!died && (!lastConnected || switchingEnded - *lastConnected > quiet)) {
            fail("the program stopped switching");
        }
    }
    if (!died && !endedOn111) {
        fail("the program did not end when the account was signed in elsewhere (111)");
    }
    if (failures > 0) {
        std::printf("--- the program's trace (last 400 lines), seconds into the soak ---\n");
        std::vector<std::pair<steady_clock::time_point, std::string>> trace;
        for (size_t i = lines.size() > 400 ? lines.size() - 400 : 0;
             i < lines.size() && i < times.size(); ++i) {
            trace.emplace_back(times[i], lines[i]);
        }
#ifdef ORVALEN_SOAK_NM
        // What the NetworkManager stand-in did, in its place among the lines.
        if (chaos) {
            for (const auto& [at, what] : chaos->log) {
                if (!trace.empty() && at >= trace.front().first) {
                    trace.emplace_back(at, "=== NetworkManager stand-in: " + what);
                }
            }
            std::stable_sort(trace.begin(), trace.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
        }
#endif
        for (const auto& [at, line] : trace) {
            std::printf("%7.2f %s\n", duration<double>(at - start).count(), line.c_str());
        }
        return 1;
    }
    std::printf("  held up\n");
    return 0;
}
