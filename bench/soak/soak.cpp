// A soak of the whole program: its executable on a virtual display against the development
// server's, with the simulated dialer at a high time scale. It switches automatically every 15 s
// of program time, the simulated service drops links at random moments, and the server now and
// then answers late, closes a connection or fails a call; at the end the account is signed in
// elsewhere (code 111), which must end the program. Prints switches done, reconnects, the longest
// time the window stayed locked (RUNNING), threads and memory at start and end.
//
//   soak [--seconds N] [--time-scale X] [--fault-every S]
//
// Exit code 0 when it held up; 1 when the program died, stopped switching, kept growing in
// memory or threads, or did not end on 111; 2 when it could not be set up.

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/running_program.h"
#include "tests/support/virtual_display.h"

namespace {

using namespace std::chrono;
using orvalen::test::RunningProgram;
using orvalen::test::VirtualDisplay;

struct Options {
    int seconds = 300;
    double timeScale = 0.05;
    int faultEvery = 10;
};

struct Sample {
    steady_clock::time_point at;
    long threads = 0;
    long rssKb = 0;
};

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
        } else {
            return false;
        }
    }
    return options.seconds >= 20 && options.timeScale > 0 && options.timeScale <= 1 &&
           options.faultEvery > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: soak [--seconds N>=20] [--time-scale 0<X<=1] [--fault-every S]\n");
        return 2;
    }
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
    const std::map<std::string, std::string> environment = {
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
    if (!program.Start(ORVALEN_PROGRAM, {}, environment, why)) {
        std::fprintf(stderr, "soak: %s\n", why.c_str());
        return 2;
    }
    if (!program.WaitForLine("Switch hot key F6 registered", 0, 60s) ||
        !program.WaitForLine("Status: 获取动态线路完成！", 0, 60s)) {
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
        if (!sample || !program.Running()) {
            died = true;
            break;
        }
        samples.push_back(*sample);
        if (steady_clock::now() >= nextFault) {
            server.WriteLine(faults[faultsSent++ % faults.size()]);
            nextFault += seconds(options.faultEvery);
        }
    }

    // The account signed in elsewhere: the next call answers 111 and the program ends.
    const auto switchingEnded = steady_clock::now();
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
    std::optional<steady_clock::time_point> runningSince;
    std::optional<steady_clock::time_point> lastConnected;
    for (size_t i = 0; i < lines.size() && i < times.size(); ++i) {
        if (lines[i].find("Run state: RUNNING") != std::string::npos) {
            runningSince = times[i];
        } else if (lines[i].find("Run state: FINISHED") != std::string::npos && runningSince) {
            longestRunning = std::max<duration<double>>(longestRunning, times[i] - *runningSince);
            runningSince.reset();
        } else if (lines[i].find("Connection completed.") != std::string::npos &&
                   times[i] <= switchingEnded) {
            lastConnected = times[i];
        }
    }
    if (runningSince && *runningSince <= switchingEnded) {
        longestRunning = std::max<duration<double>>(longestRunning, switchingEnded - *runningSince);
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

    int failures = 0;
    auto fail = [&failures](const std::string& why) {
        std::printf("  FAILED: %s\n", why.c_str());
        ++failures;
    };
    if (died) {
        fail("the program ended during the soak");
    }
    if (!samples.empty()) {
        const auto early = Window(samples, 0.25, 0.5);
        const auto late = Window(samples, 0.75, 1.01);
        std::printf("  threads         %ld at start, %ld at end (lowest %ld early, %ld late)\n",
                    samples.front().threads, samples.back().threads, Min(early, &Sample::threads),
                    Min(late, &Sample::threads));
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
    // Switching must go on to the end: a link came up within the last four switch periods.
    const auto period = duration<double>(15 * options.timeScale);
    const auto quiet = std::max<duration<double>>(4 * period, duration<double>(10));
    if (!died && (!lastConnected || switchingEnded - *lastConnected > quiet)) {
        fail("the program stopped switching");
    }
    if (!died && !endedOn111) {
        fail("the program did not end when the account was signed in elsewhere (111)");
    }
    if (failures > 0) {
        std::printf("--- the program's trace (last 200 lines) ---\n");
        for (size_t i = lines.size() > 200 ? lines.size() - 200 : 0; i < lines.size(); ++i) {
            std::printf("%s\n", lines[i].c_str());
        }
        return 1;
    }
    std::printf("  held up\n");
    return 0;
}
