// Prints what the control interface adds to a switch: a switch made inside the owner of the link
// (the session's own call, to the link up), next to the same switch asked for over the session bus
// (one call of the interface), and by "orvalen-cli switch" (the command started, to its answer);
// and "orvalen-cli status" beside "busctl --user call" of the same method, as a ratio.
// The owner is this bench (a switching session with the control interface, as "orvalen-cli run"
// has them), against the development server in process and the simulated service, on a private
// session bus.
//
//   control_bench [rounds]        (default 15)

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include <thread>
#include <vector>

#include "control/control_client.h"
#include "control/control_service.h"
#include "devserver/dev_server.h"
#include "platform/ras/simulated_ras.h"
#include "rpc/manager_client.h"
#include "session/switch_session.h"

// Handed to posix_spawn, so children started after main has set DBUS_SESSION_BUS_ADDRESS inherit
// the private bus address.
extern char** environ;

namespace {

using namespace orvalen;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kBusctl[] = "/usr/bin/busctl";

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Works on its own copy, so the caller's vector keeps its order. With an even count it takes the
// upper of the two middle values: 30 times give index 15, the 16th smallest. An empty vector gives
// 0.
double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Turns the session's events into state that main can block on: events update a counter and two
// flags under the mutex, and Wait sleeps until a condition over them holds.
class Ups : public session::SessionObserver {
  public:
    void OnSessionEvent(const session::SessionEvent& event) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (std::holds_alternative<session::LinkUp>(event)) {
            ++ups_;
        } else if (const auto* checked = std::get_if<session::AccountChecked>(&event)) {
            // The flag is sticky: once a check has returned code 0, a later failing one does not
            // clear it. The same goes for fetched_.
            signedIn_ = signedIn_ || checked->code == 0;
        } else if (const auto* fetched = std::get_if<session::LinesFetched>(&event)) {
            fetched_ = fetched_ || fetched->code == 0;
        }
        changed_.notify_all();
    }
    // Returns false when done is still not true after 30 seconds. done runs with mutex_ held, so
    // it may read the fields directly but must not call back into this object.
    bool Wait(const std::function<bool()>& done) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 30s, done);
    }
    int ups_ = 0;
    bool signedIn_ = false;
    bool fetched_ = false;

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

// Runs the program with args to its end; its exit code (-1 when it did not exit).
int RunToEnd(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> text = {program};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : text) {
        // argv points into the strings of text, so text must not grow or change from here until
        // the spawn has returned.
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both output streams go to /dev/null, which keeps the child's report out of the bench's own
    // output and spares the timing a terminal.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn takes the program as a path and does not search PATH. Its error comes back as
    // the return value, not in errno.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code and gives -1, so callers that test for 0 see it
    // as a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, and the lower bound turns that, or a negative
    // count, into one round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    std::string scratch =
        (std::filesystem::temp_directory_path() / "control-bench-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so scratch holds the real folder name only after this
    // call; the paths built from it must come later.
    if (mkdtemp(scratch.data()) == nullptr) {
        return 1;
    }
    // A session bus of the bench's own.
    const std::string bus = "unix:path=" + scratch + "/bus";
    pid_t busPid = 0;
    {
        std::string address = "--address=" + bus;
        // With --nofork the daemon stays the very process that busPid names, so the kill and
        // waitpid at the end reach it.
        char* busArgv[] = {
            const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"),   address.data(),
            const_cast<char*>("--nofork"),    const_cast<char*>("--nopidfile"), nullptr};
        if (posix_spawn(&busPid, "/usr/bin/dbus-daemon", nullptr, nullptr, busArgv, environ) != 0) {
            std::fprintf(stderr, "control_bench: no dbus-daemon\n");
            return 1;
        }
        // The spawn returns before the daemon listens. Its socket file is polled for up to 500
        // times 10 ms, 5 seconds in all.
        for (int i = 0; i < 500 && !std::filesystem::exists(scratch + "/bus"); ++i) {
            std::this_thread::sleep_for(10ms);
        }
    }
    // Must come before the control service and client are created and before any command is
    // spawned, so that they meet on the private bus rather than the user's.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);

    std::string error;
    auto data = devserver::LoadServiceData(ORVALEN_DEMO_DATA, error);
    // Port 0 lets the system pick a free port; the client below asks the server for the real one,
    // which is why the server is started first.
    devserver::DevServer server(std::move(*data), {"127.0.0.1", 0, false});
    if (!server.Start(error)) {
        std::fprintf(stderr, "control_bench: %s\n", error.c_str());
        return 1;
    }
    // Short simulated delays. All three ways of switching go through the same session and so pay
    // them alike, which leaves the differences between the medians to the way the switch was asked
    // for.
    platform::ras::SimulatedRas::Script quick;
    quick.stepDelay = 5ms;
    quick.hangUpDelay = 50ms;
    session::SessionOptions options;
    options.client = std::make_shared<ManagerClient>("127.0.0.1", server.Port(), 3000, 5000);
    options.remoteAccess = std::make_shared<platform::ras::SimulatedRas>(quick);
    options.phoneBook = scratch + "/cd.pbk";
    options.preSharedKey = L"abc";
    session::SwitchSession owner(std::move(options));
    Ups ups;
    // This delivery runs each call at once on whichever thread hands it over, so Ups has to do its
    // own locking.
    owner.AddObserver(&ups, [](std::function<void()> call) { call(); });
    std::unique_ptr<control::ControlService> service = control::ControlService::Start(owner, error);
    if (service == nullptr) {
        std::fprintf(stderr, "control_bench: %s\n", error.c_str());
        return 1;
    }
    owner.AddObserver(service.get(), service->Delivery());
    // The outcome arrives as an AccountChecked event, not as a return value. Only code 0 sets the
    // flag, so a refused sign-in ends the bench once the wait runs out.
    owner.SignIn(L"demo", L"demo123", true, "[thread]bench:Login");
    if (!ups.Wait([&] { return ups.signedIn_; })) {
        return 1;
    }
    // The rounds begin only after a line fetch has been reported with code 0.
    owner.FetchLines(0, false, "[thread]bench:GetVPNServerRegion");
    if (!ups.Wait([&] { return ups.fetched_; })) {
        return 1;
    }

    // One time per round for each way of switching. A round that breaks off leaves the later
    // vectors one shorter than inOwner.
    std::vector<double> inOwner;
    std::vector<double> overBus;
    std::vector<double> byCommand;
    control::CallFailure failure;
    std::unique_ptr<control::ControlClient> client = control::ControlClient::Connect(failure);
    for (int i = 0; i < rounds; ++i) {
        // Taken before the switch is asked for, so a link-up that arrives before Wait is entered
        // still counts as new.
        const int before = ups.ups_;
        auto start = Clock::now();
        owner.Switch("[thread]bench:ConnectVPN");
        ups.Wait([&] { return ups.ups_ > before; });
        inOwner.push_back(Ms(Clock::now() - start));

        control::Dict status;
        start = Clock::now();
        // The client is tested first: when connecting failed there is nothing to call, and the
        // message printed is the one Connect left in failure. The clock stops when the call has
        // returned.
        if (client == nullptr || !client->Switch({}, 60s, status, failure)) {
            std::fprintf(stderr, "control_bench: the switch over the bus failed: %s\n",
                         failure.message.c_str());
            break;
        }
        overBus.push_back(Ms(Clock::now() - start));

        start = Clock::now();
        // The time covers the whole life of the command: process start, its work on the bus and
        // its exit.
        if (RunToEnd(ORVALEN_CLI, {"switch", "--json"}) != 0) {
            std::fprintf(stderr, "control_bench: orvalen-cli switch failed\n");
            break;
        }
        byCommand.push_back(Ms(Clock::now() - start));
    }
    // And what starting the command costs on its own: its answer when no switch is made, beside
    // busctl's call of the same method, in turns so that the machine's load falls on both alike.
    std::vector<double> statusByCommand;
    std::vector<double> statusByBusctl;
    const std::vector<std::string> busctlCall = {
        "--user",   "call", "org.orvalen.Orvalen", "/org/orvalen/Orvalen", "org.orvalen.Orvalen1",
        "GetStatus"};
    // Without an executable busctl its vector stays empty, and the report then prints a note in
    // place of the ratio.
    const bool haveBusctl = access(kBusctl, X_OK) == 0;
    // Twice as many samples as switches, 30 of each by default.
    for (int i = 0; i < rounds * 2; ++i) {
        auto start = Clock::now();
        RunToEnd(ORVALEN_CLI, {"status", "--json"});
        statusByCommand.push_back(Ms(Clock::now() - start));
        if (haveBusctl) {
            start = Clock::now();
            RunToEnd(kBusctl, busctlCall);
            statusByBusctl.push_back(Ms(Clock::now() - start));
        }
    }

    // Taken down from the outside in: the client goes before the service it talks to, and the
    // service is removed as an observer before it is destroyed, so the session keeps no pointer to
    // a dead object. The bus ends last, and waitpid reaps it before its folder is deleted.
    client.reset();
    owner.RemoveObserver(service.get());
    service.reset();
    owner.Close();
    server.Stop();
    kill(busPid, SIGTERM);
    waitpid(busPid, nullptr, 0);
    std::filesystem::remove_all(scratch);

    // The time inside the owner is the baseline: each extra printed below is a median minus this
    // one. Medians of 80.0 and 84.0 ms print as +4.0.
    const double a = Median(inOwner);
    const double b = Median(overBus);
    const double c = Median(byCommand);
    std::printf(
        "A switch of a connected link (hang-up, calls, dial, link up), milliseconds, "
        "medians of %zu\n",
        inOwner.size());
    std::printf("  inside the owner (the session's own call)      %8.1f\n", a);
    std::printf("  over the control interface (one D-Bus call)    %8.1f  (+%.1f)\n", b, b - a);
    std::printf("  by \"orvalen-cli switch\" (the command's run)    %8.1f  (+%.1f)\n", c, c - a);
    std::printf("  \"orvalen-cli status\" alone, for comparison     %8.1f\n",
                Median(statusByCommand));
    std::printf("control round trip added by the command: %.1f ms (target: at most 5 ms)\n", c - a);
    if (!statusByBusctl.empty()) {
        const double command = Median(statusByCommand);
        const double busctl = Median(statusByBusctl);
        std::printf("GetStatus, milliseconds, medians of %zu in turns:\n", statusByBusctl.size());
        std::printf("  \"orvalen-cli status --json\"                    %8.2f\n", command);
        std::printf("  \"busctl --user call ... GetStatus\"             %8.2f\n", busctl);
        // Above 1 the command is slower than busctl: 11 ms against 10 ms prints 1.10x. A zero
        // busctl median prints 0 instead of dividing.
        std::printf("status ratio orvalen-cli / busctl: %.2fx (target: at most 1.10x)\n",
                    busctl > 0 ? command / busctl : 0.0);
    } else {
        std::printf("no %s: the status ratio is not measured\n", kBusctl);
    }
    return inOwner.size() == static_cast<std::size_t>(rounds) ? 0 : 1;
}
