// orvalen-cli: "run" owning the link without a window, and the one-shot commands that talk to it.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/exit_codes.h"
#include "control/control_names.h"
#include "devserver/faults.h"
#include "tests/cli/bus_peer.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/test_env.h"

namespace orvalen::cli::test {
namespace {

using namespace std::chrono_literals;
using orvalen::test::RunningProgram;

std::vector<std::string> Events(const std::vector<Json>& reports) {
    std::vector<std::string> events;
    for (const Json& r : reports) {
        events.push_back(r.is_object() ? r.value("event", "?") : "(not JSON)");
    }
    return events;
}

std::size_t Count(const std::vector<std::string>& events, const std::string& event) {
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), event));
}

std::string Text(const control::Dict& dict, const std::string& key) {
    const auto it = dict.find(key);
    return it == dict.end() ? std::string("(none)") : control::ToText(it->second);
}

// The value each property had last (from, then each change), and every State told, in order.
struct Watched {
    control::Dict last;
    std::vector<std::string> states;
};

Watched Fold(const std::vector<control::Dict>& changes, control::Dict from = {}) {
    Watched watched{std::move(from), {}};
    for (const control::Dict& change : changes) {
        for (const auto& [name, value] : change) {
            watched.last[name] = value;
            if (name == "State") {
                watched.states.push_back(control::ToText(value));
            }
        }
    }
    return watched;
}

// Waits until the owner's State property reads state (the run's own report of it may come first).
bool WaitForState(BusPeer& peer, const std::string& state) {
    for (int i = 0; i < 500; ++i) {
        BusError error;
        if (Text(peer.GetAll(error), "State") == state) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

std::string ConfigText() {
    return orvalen::test::ReadFile(orvalen::test::TemporaryRoot() +
                                   "/home/.local/share/Orvalen/config.ini");
}

std::string PhoneBook() {
    return orvalen::test::ReadFile(orvalen::test::TemporaryRoot() +
                                   "/home/.local/share/Orvalen/cd.pbk");
}

TEST_F(CliTest, RunSignsInConnectsRotatesAndEndsCleanlyOnSigterm) {
    RunningProgram run;
    ASSERT_TRUE(
        StartRun(run, {"--user", "demo", "--password-stdin", "--json", "--rotate-every", "15"}));
    // Rotated: a second link came up on its own.
    const auto first = WaitForEvent(run, "link_up", 0);
    ASSERT_TRUE(first) << run.Output();
    ASSERT_TRUE(WaitForEvent(run, "link_up", *first + 1)) << run.Output();
    ASSERT_EQ(server->State().Sessions().LiveCount(), 1u);

    const std::optional<int> status = run.Stop(20s);
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);

    const std::vector<Json> reports = Reports(run);
    const std::vector<std::string> events = Events(reports);
    ASSERT_GE(events.size(), 6u) << run.Output();
    EXPECT_EQ(events[0], "signed_in");
    EXPECT_EQ(reports[0]["user"], "demo");
    // What the account has left, as the server said it at the sign-in.
    EXPECT_TRUE(reports[0]["time_left_seconds"].is_number()) << run.Output();
    EXPECT_GT(reports[0]["time_left_seconds"].get<long long>() +
                  reports[0]["traffic_left_mb"].get<long long>(),
              0);
    EXPECT_EQ(events[1], "lines");
    EXPECT_GT(reports[1]["count"].get<int>(), 100);
    EXPECT_EQ(events[2], "connecting");
    EXPECT_EQ(events.back(), "signed_out");
    EXPECT_GE(Count(events, "link_up"), 2u);
    // Each rotation hangs the old link up first.
    EXPECT_GE(Count(events, "link_down"), 1u);
    for (const Json& r : reports) {
        if (r["event"] == "link_up") {
            EXPECT_FALSE(r["line"].get<std::string>().empty());
            EXPECT_EQ(r["protocol"], "l2tp");
            EXPECT_EQ(r["ip"].get<std::string>().rfind("10.", 0), 0u) << r.dump();
        }
    }
    // Ended cleanly: signed out, no entry left in the phone book.
    EXPECT_EQ(server->State().Sessions().LiveCount(), 0u);
    EXPECT_EQ(PhoneBook().find("[cdvpn]"), std::string::npos);
}

// Every signal that ends a run ends it as SIGTERM does: hung up, entry deleted, signed out.
TEST_F(CliTest, EveryEndingSignalCleansUp) {
    for (const int signal : {SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        RunningProgram run;
        ASSERT_TRUE(StartRun(run, {"--user", "demo", "--password-stdin", "--json"}));
        ASSERT_TRUE(WaitForEvent(run, "link_up", 0)) << run.Output();
        ASSERT_NE(PhoneBook().find("[cdvpn]"), std::string::npos);
        ASSERT_EQ(kill(run.Pid(), signal), 0);
        const std::optional<int> exit = run.WaitExit(20s);
        ASSERT_TRUE(exit.has_value()) << "ended by the signal itself";
        EXPECT_EQ(*exit, 0);
        EXPECT_EQ(Events(Reports(run)).back(), "signed_out");
        EXPECT_EQ(server->State().Sessions().LiveCount(), 0u);
        EXPECT_EQ(PhoneBook().find("[cdvpn]"), std::string::npos);
    }
}

// "run --json | head -n 1": once the reader is gone the run ends as on SIGTERM, neither killed by
// SIGPIPE nor holding a link that nobody watches, also when no report is due to find it out.
TEST_F(CliTest, AClosedOutputEndsTheRunCleanly) {
    struct Case {
        const char* reader;    // reads the run's reports, then goes
        const char* rotate;    // --rotate-every
        const char* lastRead;  // the event of the last line it passed on
    };
    const Case cases[] = {
        {"head -n 1", "15", "signed_in"},
        // The link is up and nothing more is reported: only the closed pipe tells.
        {"sed -u /link_up/q", "0", "link_up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reader);
        RunningProgram pipeline;
        std::string why;
        ASSERT_TRUE(pipeline.Start(
            "/bin/bash",
            {"-c",
             // timeout: a run that does not end is not left behind when the test fails.
             std::string("timeout -s KILL 40 \"$0\" run --user demo --password-stdin --json "
                         "--rotate-every ") +
                 c.rotate + " | " + c.reader + "; exit \"${PIPESTATUS[0]}\"",
             ORVALEN_CLI},
            Environment(), why, true, traceFile))
            << why;
        pipeline.WriteLine("demo123");
        pipeline.CloseInput();
        const std::optional<int> exit = pipeline.WaitExit(30s);
        ASSERT_TRUE(exit.has_value()) << pipeline.Output();
        EXPECT_EQ(*exit, 0) << "the run's own exit code (141: killed by SIGPIPE)";
        ASSERT_FALSE(pipeline.Lines().empty());
        EXPECT_EQ(Json::parse(pipeline.Lines().back())["event"], c.lastRead);
        EXPECT_EQ(server->State().Sessions().LiveCount(), 0u);
        EXPECT_EQ(PhoneBook().find("[cdvpn]"), std::string::npos);
    }
}

// A gold account may dial the static lines only: the run takes them without being told.
TEST_F(CliTest, AGoldAccountRunsOnTheStaticLines) {
    RunningProgram run;
    ASSERT_TRUE(
        StartRun(run, {"--user", "gold", "--password-stdin", "--json"}, std::string("gold123")));
    ASSERT_TRUE(WaitForEvent(run, "link_up", 0)) << run.Output();
    // The line status names is one "switch --line" takes, and switching to it by that name works.
    const std::string line = Command({"status", "--json"}).json().value("line", "");
    const Json lines = Command({"lines", "--json"}).json();
    ASSERT_TRUE(lines.is_object());
    EXPECT_NE(std::find_if(lines["lines"].begin(), lines["lines"].end(),
                           [&line](const Json& l) { return l["name"] == line; }),
              lines["lines"].end())
        << line;
    const Outcome again = Command({"switch", "--line", line, "--json"});
    EXPECT_EQ(again.exitCode, 0) << line << ": " << ::testing::PrintToString(again.lines);
    EXPECT_EQ(again.json()["line"], line);
    run.Stop(20s);
    const std::vector<Json> reports = Reports(run);
    const std::vector<std::string> events = Events(reports);
    ASSERT_GE(events.size(), 2u) << run.Output();
    EXPECT_EQ(events[1], "lines");
    EXPECT_EQ(reports[1]["kind"], "static");
    EXPECT_EQ(Count(events, "error"), 0u) << run.Output();
}

TEST_F(CliTest, RunReconnectsAfterADropAndGivesUpByTheRule) {
    struct Case {
        const char* what;
        const char* dial;
        const char* reconnect;
        std::vector<std::string> downThen;  // the "then" of each link_down, in order
        int exitCode;                       // once it has given up; -1: still running
    };
    const Case cases[] = {
        {"a dropped link comes back", "drop-after=20", "2", {"reconnect"}, -1},
        {"dials that always fail: two attempts, then it gives up",
         "fail=691",
         "2",
         {"reconnect", "reconnect", "give_up"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        simulatedDial = c.dial;
        RunningProgram run;
        ASSERT_TRUE(StartRun(run, {"--user", "demo", "--password-stdin", "--json", "--reconnect",
                                   c.reconnect, "--rotate-every", "0"}));
        std::size_t from = 0;
        for (const std::string& then : c.downThen) {
            const auto down = run.WaitForLine(
                [](const std::string& line) {
                    const Json r = Json::parse(line, nullptr, false);
                    return r.is_object() && r.value("event", "") == "link_down";
                },
                from, 30s);
            ASSERT_TRUE(down) << run.Output();
            const Json report = Json::parse(run.Lines()[*down]);
            EXPECT_EQ(report["then"], then) << report.dump();
            from = *down + 1;
        }
        if (c.exitCode < 0) {
            ASSERT_TRUE(WaitForEvent(run, "link_up", from)) << run.Output();
            run.Stop(20s);
        } else {
            const std::optional<int> exit = run.WaitExit(30s);
            ASSERT_TRUE(exit.has_value()) << run.Output();
            EXPECT_EQ(*exit, c.exitCode);
            const std::vector<Json> reports = Reports(run);
            const Json& down = reports[reports.size() - 2];
            EXPECT_EQ(down["reason"], "dial_error");
            EXPECT_EQ(down["code"], 691);
            // The waits before the two reconnects were announced, longer the second time.
            std::vector<int> waits;
            for (const Json& r : reports) {
                if (r["event"] == "waiting") {
                    waits.push_back(r["seconds"].get<int>());
                }
            }
            EXPECT_EQ(waits, (std::vector<int>{3, 6}));
            EXPECT_EQ(Events(reports).back(), "signed_out");
        }
        EXPECT_EQ(server->State().Sessions().LiveCount(), 0u);
    }
}

TEST_F(CliTest, RunEndsWhenTheAccountSignsInElsewhere) {
    RunningProgram run;
    ASSERT_TRUE(StartRun(run, {"--user", "demo", "--password-stdin", "--json"}));
    ASSERT_TRUE(WaitForEvent(run, "link_up", 0)) << run.Output();
    ASSERT_EQ(server->EndSessionsOf("demo"), 1);

    const std::optional<int> exit = run.WaitExit(30s);
    ASSERT_TRUE(exit.has_value()) << run.Output();
    EXPECT_EQ(*exit, 7);  // signed in elsewhere: its own code, nothing more to do
    const std::vector<Json> reports = Reports(run);
    const auto elsewhere = std::find_if(reports.begin(), reports.end(), [](const Json& r) {
        return r["event"] == "error" && r["reason"] == "signed_in_elsewhere";
    });
    ASSERT_NE(elsewhere, reports.end()) << run.Output();
    EXPECT_EQ((*elsewhere)["code"], 111);
    EXPECT_EQ(Events(reports).back(), "signed_out");
    // The link was hung up on the way out.
    EXPECT_EQ(PhoneBook().find("[cdvpn]"), std::string::npos);
}

TEST_F(CliTest, OneShotCommandsTalkToTheRun) {
    RunningProgram run;
    ASSERT_TRUE(StartConnectedRun(run)) << run.Output();

    const Outcome status = Command({"status", "--json"});
    ASSERT_EQ(status.exitCode, 0);
    const Json s = status.json();
    ASSERT_TRUE(s.is_object()) << status.lines.size();
    EXPECT_EQ(s["state"], "connected");
    EXPECT_EQ(s["user"], "demo");
    EXPECT_TRUE(s["time_left_seconds"].is_number());
    EXPECT_TRUE(s["traffic_left_mb"].is_number());
    EXPECT_EQ(s["protocol"], "l2tp");
    EXPECT_FALSE(s["line"].get<std::string>().empty());
    EXPECT_TRUE(s["connected_seconds"].is_number());

    // A switch to a named line over PPTP: it returns once the new link is up.
    const Outcome switched =
        Command({"switch", "--province", "北京", "--line", "东城", "--protocol", "pptp", "--json"});
    ASSERT_EQ(switched.exitCode, 0) << ::testing::PrintToString(switched.lines);
    const Json up = switched.json();
    EXPECT_EQ(up["event"], "link_up");
    EXPECT_EQ(up["line"], "北京东城");
    EXPECT_EQ(up["protocol"], "pptp");
    EXPECT_EQ(up["ip"], "172.20.11.1");
    ASSERT_TRUE(WaitForEvent(run, "link_up", 0)) << run.Output();

    const Outcome unknown = Command({"switch", "--line", "no such line"});
    EXPECT_EQ(unknown.exitCode, 1);

    const Outcome lines = Command({"lines", "--json"});
    ASSERT_EQ(lines.exitCode, 0);
    const Json l = lines.json();
    EXPECT_EQ(l["kind"], "dynamic");
    ASSERT_GT(l["lines"].size(), 100u);
    EXPECT_TRUE(l["lines"][2].contains("pptp"));

    const Outcome down = Command({"disconnect", "--json"});
    ASSERT_EQ(down.exitCode, 0);
    const Outcome after = Command({"status", "--json"});
    EXPECT_EQ(after.json()["state"], "signed_in");
    EXPECT_EQ(PhoneBook().find("[cdvpn]"), std::string::npos);
    run.Stop(20s);
}

// A command's request changes that one operation: the run's own line list, protocol and the
// fact that it does not dial after a disconnect all stay; an impossible switch is refused at once
// with the link left up.
TEST_F(CliTest, ACommandsRequestChangesNothingOfTheOwners) {
    RunningProgram run;
    ASSERT_TRUE(StartConnectedRun(run)) << run.Output();

    // 上海徐汇 has no PPTP address: refused before anything is hung up.
    const auto began = std::chrono::steady_clock::now();
    const Outcome impossible =
        Command({"switch", "--line", "徐汇", "--protocol", "pptp", "--json"});
    EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
    EXPECT_EQ(impossible.exitCode, 1) << ::testing::PrintToString(impossible.lines);
    EXPECT_EQ(Command({"status", "--json"}).json()["state"], "connected");

    // A switch over PPTP is that switch's; the next plain one is the run's own L2TP.
    const Outcome pptp =
        Command({"switch", "--province", "北京", "--line", "东城", "--protocol", "pptp", "--json"});
    ASSERT_EQ(pptp.exitCode, 0) << ::testing::PrintToString(pptp.lines);
    EXPECT_EQ(pptp.json()["protocol"], "pptp");
    const Outcome plain = Command({"switch", "--json"});
    ASSERT_EQ(plain.exitCode, 0) << ::testing::PrintToString(plain.lines);
    EXPECT_EQ(plain.json()["protocol"], "l2tp");

    // After a disconnect, a caller's fetch of the static lines neither dials nor changes the
    // run's own (dynamic) list.
    ASSERT_EQ(Command({"disconnect"}).exitCode, 0);
    const std::size_t reports = Reports(run).size();
    const Outcome fetched = Command({"lines", "--static", "--json"});
    ASSERT_EQ(fetched.exitCode, 0) << ::testing::PrintToString(fetched.lines);
    EXPECT_EQ(fetched.json()["kind"], "static");
    EXPECT_EQ(Command({"lines", "--json"}).json()["kind"], "dynamic");
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(WaitForEvent(run, "connecting", reports, 1s).has_value()) << run.Output();
    EXPECT_EQ(Command({"status", "--json"}).json()["state"], "signed_in");
    run.Stop(20s);
}

// A seamless run switches without a link down: the new link is up before the old one goes, and
// its report says so, switch after switch (the two entries in turn), and nothing is left.
TEST_F(CliTest, ASeamlessRunSwitchesWithoutALinkDown) {
    RunningProgram run;
    ASSERT_TRUE(StartRun(run, {"--user", "demo", "--password-stdin", "--json", "--rotate-every",
                               "0", "--protocol", "pptp", "--seamless"}));
    const auto first = WaitForEvent(run, "link_up", 0);
    ASSERT_TRUE(first) << run.Output();
    const Outcome switched = Command({"switch", "--json"});
    ASSERT_EQ(switched.exitCode, 0) << ::testing::PrintToString(switched.lines);
    const auto second = WaitForEvent(run, "link_up", *first + 1);
    ASSERT_TRUE(second) << run.Output();
    std::vector<Json> reports = Reports(run);
    for (std::size_t i = *first; i < *second; ++i) {
        EXPECT_NE(reports[i]["event"], "link_down") << run.Output();
    }
    EXPECT_EQ(reports[*second]["seamless"], true) << reports[*second].dump();
    EXPECT_EQ(reports[*second]["downtime_ms"], 0) << reports[*second].dump();

    ASSERT_EQ(Command({"switch", "--json"}).exitCode, 0);
    const auto third = WaitForEvent(run, "link_up", *second + 1);
    ASSERT_TRUE(third) << run.Output();
    reports = Reports(run);
    EXPECT_EQ(reports[*third]["seamless"], true) << reports[*third].dump();
    run.Stop(20s);
    EXPECT_EQ(PhoneBook().find("[cdvpn"), std::string::npos) << PhoneBook();
}

// A run whose account has neither time nor traffic has nothing to do: it says so and ends with
// its own exit code.
TEST_F(CliTest, RunEndsWhenTheAccountHasNothingLeft) {
    ASSERT_TRUE(server->State().SetBalance("demo", devserver::Balance{0, 0.0}));
    RunningProgram run;
    ASSERT_TRUE(StartRun(run, {"--user", "demo", "--password-stdin", "--json"}));
    const std::optional<int> exit = run.WaitExit(30s);
    ASSERT_TRUE(exit.has_value()) << run.Output();
    EXPECT_EQ(*exit, 6);
    const std::vector<Json> reports = Reports(run);
    EXPECT_NE(std::find_if(reports.begin(), reports.end(),
                           [](const Json& r) { return r["reason"] == "no_time_or_traffic"; }),
              reports.end())
        << run.Output();
}

TEST_F(CliTest, OneOwnerOfTheLinkAndNoneToTalkTo) {
    // No owner: each command says so with its own exit code; no session bus at all is another
    // matter, with its own code and what to do.
    const std::map<std::string, std::string> noBus = {
        {"DBUS_SESSION_BUS_ADDRESS",
         "unix:path=" + orvalen::test::TemporaryRoot() + "/no-bus-here"}};
    for (const char* command : {"status", "switch", "disconnect", "lines"}) {
        EXPECT_EQ(Command({command}).exitCode, 4) << command;
        const std::size_t traced = orvalen::test::ReadFile(traceFile).size();
        EXPECT_EQ(Command({command}, 60s, noBus).exitCode, 9) << command;
        const std::string said = orvalen::test::ReadFile(traceFile).substr(traced);
        EXPECT_NE(said.find("no D-Bus session bus"), std::string::npos) << said;
        EXPECT_NE(said.find("loginctl enable-linger"), std::string::npos) << said;
        EXPECT_EQ(said.find("no Orvalen owns the link"), std::string::npos) << said;
    }
    RunningProgram run;
    ASSERT_TRUE(StartRun(run, {"--user", "demo", "--password-stdin", "--json"}));
    ASSERT_TRUE(WaitForEvent(run, "signed_in", 0)) << run.Output();
    // A second owner is refused whatever its runtime folder (cron, su), and its --force never
    // gets to end the first one's session.
    const std::string otherRuntime = orvalen::test::TemporaryRoot() + "/other-run";
    std::filesystem::create_directories(otherRuntime);
    std::filesystem::permissions(otherRuntime, std::filesystem::perms::owner_all);
    const std::map<std::string, std::string> runtimes[] = {{}, {{"XDG_RUNTIME_DIR", otherRuntime}}};
    for (const auto& runtime : runtimes) {
        SCOPED_TRACE(runtime.empty() ? "the same runtime folder" : "another runtime folder");
        RunningProgram second;
        ASSERT_TRUE(StartRun(second, {"--user", "demo", "--password-stdin", "--json", "--force"},
                             "demo123", runtime));
        const std::optional<int> exit = second.WaitExit(20s);
        ASSERT_TRUE(exit.has_value());
        EXPECT_EQ(*exit, 3);
        // Nothing signed in or reported: only the refusal, in the one shape of a failure.
        ASSERT_EQ(second.Lines().size(), 1u) << second.Output();
        const Json refusal = Json::parse(second.Lines()[0], nullptr, false);
        EXPECT_EQ(refusal["event"], "error") << second.Output();
        EXPECT_EQ(refusal["reason"], "other_owner") << second.Output();
    }
    ASSERT_TRUE(WaitForEvent(run, "link_up", 0)) << run.Output();
    EXPECT_EQ(Command({"status", "--json"}).json()["state"], "connected");
    EXPECT_FALSE(WaitForEvent(run, "error", 0, 1s).has_value()) << run.Output();
    run.Stop(20s);
}

TEST_F(CliTest, AWrongPasswordIsRefusedAndNothingIsRemembered) {
    const std::string before = ConfigText();
    RunningProgram run;
    ASSERT_TRUE(StartRun(run, {"--user", "demo", "--password-stdin", "--remember", "--json"},
                         std::string("wrong-Xq7")));
    const std::optional<int> exit = run.WaitExit(20s);
    ASSERT_TRUE(exit.has_value()) << run.Output();
    EXPECT_EQ(*exit, 5);
    const std::vector<Json> reports = Reports(run);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front()["event"], "error");
    EXPECT_EQ(reports.front()["reason"], "sign_in_refused");
    EXPECT_EQ(reports.front()["code"], 4);
    const std::string config = ConfigText();
    EXPECT_EQ(config.find("name=demo"), std::string::npos);
    EXPECT_EQ(config.find("wrong-Xq7"), std::string::npos);

    // The right one, remembered: a run without a login of its own signs in with it.
    RunningProgram remembered;
    ASSERT_TRUE(StartRun(remembered, {"--user", "demo", "--password-stdin", "--remember"}));
    ASSERT_TRUE(remembered.WaitForLine("signed in as demo", 0, 20s)) << remembered.Output();
    remembered.Stop(20s);
    RunningProgram again;
    ASSERT_TRUE(StartRun(again, {"--json"}, std::nullopt));
    ASSERT_TRUE(WaitForEvent(again, "signed_in", 0)) << again.Output();
    again.Stop(20s);
}

// How a failed sign-in ends the run tells the service manager whether to try again: a refusal
// (5) and an account held elsewhere (7) stay so until someone acts; a server that cannot be
// reached (-5) or does not answer (-6) is an outage, which may end by itself (8).
TEST_F(CliTest, ARefusedSignInIsToldFromAnOutageByTheExitCode) {
    struct Case {
        const char* what;
        const char* user;
        const char* password;
        const char* loginFault;  // for both login methods; empty: none
        bool serverDown;
        int exitCode;
        const char* reason;
        int code;
    };
    const Case cases[] = {
        {"a wrong password", "demo", "wrong-Xq7", "", false, 5, "sign_in_refused", 4},
        {"an inactive account", "inactive", "inactive123", "", false, 5, "sign_in_refused", 6},
        {"another session open", "demo", "demo123", "code=8", false, 7, "sign_in_refused", 8},
        {"the server closes the call", "demo", "demo123", "close", false, 8, "server_unreachable",
         -6},
        {"nothing listens on the server's port", "demo", "demo123", "", true, 8,
         "server_unreachable", -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server->ClearFaults();
        if (*c.loginFault != '\0') {
            std::string error;
            const auto fault = devserver::ParseFault(c.loginFault, error);
            ASSERT_TRUE(fault) << error;
            server->SetFault("UserLoginWithLinkInfo", *fault);
            server->SetFault("UserLoginWithoutLink", *fault);
        }
        std::map<std::string, std::string> extra;
        if (c.serverDown) {
            extra["ORVALEN_SERVER_PORT"] = "1";  // a privileged port nothing here listens on
        }
        RunningProgram run;
        ASSERT_TRUE(StartRun(run, {"--user", c.user, "--password-stdin", "--json"},
                             std::string(c.password), extra));
        const std::optional<int> exit = run.WaitExit(30s);
        ASSERT_TRUE(exit.has_value()) << run.Output();
        EXPECT_EQ(*exit, c.exitCode) << run.Output();
        const std::vector<Json> reports = Reports(run);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.front()["event"], "error");
        EXPECT_EQ(reports.front()["reason"], c.reason);
        EXPECT_EQ(reports.front()["code"], c.code);
    }
}

// The packaged unit restarts on the exit codes that may get better by waiting and on no other,
// and takes nobody's session by default.
TEST(CliUnit, TheUnitRestartsOnAnOutageAndNotOnARefusal) {
    std::map<std::string, std::string> service;
    std::string section;
    std::istringstream text(orvalen::test::ReadFile(ORVALEN_UNIT_FILE));
    for (std::string line; std::getline(text, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line[0] == '[') {
            section = line;
        } else if (section == "[Service]" && line.find('=') != std::string::npos) {
            service[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        }
    }
    ASSERT_FALSE(service["ExecStart"].empty());
    EXPECT_EQ(service["ExecStart"].find("--force"), std::string::npos) << service["ExecStart"];
    EXPECT_EQ(service["Restart"], "on-failure");
    std::set<int> noRestart;
    std::istringstream codes(service["RestartPreventExitStatus"]);
    for (int code = 0; codes >> code;) {
        noRestart.insert(code);
    }
    EXPECT_EQ(noRestart, (std::set<int>{kExitUsage, kExitOtherOwner, kExitSignInRefused,
                                        kExitNothingLeft, kExitSignedInElsewhere}));
    EXPECT_EQ(noRestart.count(kExitFailed) + noRestart.count(kExitServerUnreachable), 0u);
    // Started once the run's control interface is on the bus, under the name it takes.
    EXPECT_EQ(service["Type"], "dbus");
    EXPECT_EQ(service["BusName"], control::kBusName);
    // The administrator's settings, read by the run itself (RunTakesItsSettingsFromTheEnvironment).
    EXPECT_EQ(service["EnvironmentFile"], "-%h/.config/orvalen/run.env");
}

// The scripts the manual page (between .nf and .fi, troff escapes undone) and the README (sh
// blocks) show that call "orvalen-cli switch".
std::vector<std::string> SwitchExamples() {
    std::vector<std::string> examples;
    std::istringstream manual(orvalen::test::ReadFile(ORVALEN_MANUAL_PAGE));
    std::string block;
    bool in = false;
    for (std::string line; std::getline(manual, line);) {
        if (line == ".nf") {
            in = true;
            block.clear();
        } else if (line == ".fi") {
            in = false;
            examples.push_back(block);
        } else if (in) {
            for (const auto& [escaped, plain] : {std::pair{"\\e", "\\"}, std::pair{"\\-", "-"}}) {
                for (auto at = line.find(escaped); at != std::string::npos;
                     at = line.find(escaped, at + 1)) {
                    line.replace(at, 2, plain);
                }
            }
            block += line + "\n";
        }
    }
    std::istringstream readme(orvalen::test::ReadFile(ORVALEN_README));
    in = false;
    for (std::string line; std::getline(readme, line);) {
        if (line == "```sh") {
            in = true;
            block.clear();
        } else if (in && line == "```") {
            in = false;
            examples.push_back(block);
        } else if (in) {
            block += line + "\n";
        }
    }
    std::erase_if(examples, [](const std::string& example) {
        return example.find("orvalen-cli switch") == std::string::npos;
    });
    return examples;
}

// A script copied from the documentation fails when the switch fails, with orvalen-cli's exit
// code, and gets the address when it works.
TEST_F(CliTest, TheDocumentedScriptsHandleFailure) {
    const std::vector<std::string> examples = SwitchExamples();
    ASSERT_GE(examples.size(), 2u) << "one in the manual page, one in the README";
    const std::string folder = std::filesystem::path(ORVALEN_CLI).parent_path();
    std::map<std::string, std::string> env = Environment();
    env["PATH"] = folder + ":" + std::getenv("PATH");
    const auto runScript = [&env](const std::string& script, std::string& output) {
        RunningProgram shell;
        std::string why;
        if (!shell.Start("/bin/bash", {"-c", script}, env, why)) {
            ADD_FAILURE() << why;
            return -1;
        }
        const std::optional<int> exit = shell.WaitExit(60s);
        output = shell.Output();
        return exit.value_or(-1);
    };
    for (const std::string& example : examples) {
        SCOPED_TRACE(example);
        std::string output;
        EXPECT_EQ(runScript(example, output), 4) << "no owner of the link:\n" << output;
    }
    RunningProgram run;
    ASSERT_TRUE(StartConnectedRun(run)) << run.Output();
    for (const std::string& example : examples) {
        SCOPED_TRACE(example);
        std::string output;
        EXPECT_EQ(runScript(example, output), 0) << output;
        EXPECT_NE(output.find("leaves through 10."), std::string::npos) << output;
    }
    run.Stop(20s);
}

// The unit's settings come from its environment file: they hold over config.ini (whose first
// form does not rotate) and yield to the run's own arguments.
TEST_F(CliTest, RunTakesItsSettingsFromTheEnvironment) {
    const std::map<std::string, std::string> settings = {
        {"ORVALEN_ROTATE_EVERY", "15"}, {"ORVALEN_PROTOCOL", "pptp"}, {"ORVALEN_RECONNECT", "1"}};
    RunningProgram run;
    ASSERT_TRUE(
        StartRun(run, {"--user", "demo", "--password-stdin", "--json"}, "demo123", settings));
    const auto first = WaitForEvent(run, "link_up", 0);
    ASSERT_TRUE(first) << run.Output();
    ASSERT_TRUE(WaitForEvent(run, "link_up", *first + 1)) << "rotated:\n" << run.Output();
    EXPECT_EQ(Reports(run)[*first]["protocol"], "pptp");
    run.Stop(20s);

    RunningProgram overridden;
    ASSERT_TRUE(StartRun(overridden,
                         {"--user", "demo", "--password-stdin", "--json", "--protocol", "l2tp",
                          "--rotate-every", "0"},
                         "demo123", settings));
    const auto up = WaitForEvent(overridden, "link_up", 0);
    ASSERT_TRUE(up) << overridden.Output();
    EXPECT_EQ(Reports(overridden)[*up]["protocol"], "l2tp");
    EXPECT_FALSE(WaitForEvent(overridden, "link_up", *up + 1, 2s)) << overridden.Output();
    overridden.Stop(20s);

    // A wrong value is a usage error that names the variable, never a silent default.
    for (const auto& [variable, value] :
         std::map<std::string, std::string>{{"ORVALEN_ROTATE_EVERY", "5m"},
                                            {"ORVALEN_RECONNECT", "often"},
                                            {"ORVALEN_PROTOCOL", "ipsec"},
                                            {"ORVALEN_FORCE", "maybe"}}) {
        SCOPED_TRACE(variable);
        const std::size_t traced = orvalen::test::ReadFile(traceFile).size();
        RunningProgram wrong;
        ASSERT_TRUE(StartRun(wrong, {"--user", "demo", "--password-stdin"}, "demo123",
                             {{variable, value}}));
        EXPECT_EQ(wrong.WaitExit(20s), 2);
        EXPECT_NE(orvalen::test::ReadFile(traceFile).substr(traced).find(variable),
                  std::string::npos);
    }
    RunningProgram typo;
    ASSERT_TRUE(StartRun(typo, {"--user", "demo", "--password-stdin", "--rotate-every", "5m"}));
    EXPECT_EQ(typo.WaitExit(20s), 2) << "not a silent \"never\"";
}

// Taking the account from its other client is the administrator's choice (ORVALEN_FORCE in the
// unit's environment file); without it the run leaves that session alone and ends with 7.
TEST_F(CliTest, TheAccountIsTakenFromItsOtherClientOnlyWhenForced) {
    const devserver::Account* demo = server->State().Data().FindAccount("demo");
    ASSERT_NE(demo, nullptr);
    const devserver::Opened other = server->State().Sessions().Open(*demo, true, false);
    ASSERT_EQ(other.code, 0);

    RunningProgram polite;
    ASSERT_TRUE(StartRun(polite, {"--user", "demo", "--password-stdin", "--json"}));
    EXPECT_EQ(polite.WaitExit(20s), 7) << polite.Output();
    EXPECT_EQ(server->State().Sessions().LiveCount(), 1u);

    RunningProgram forced;
    ASSERT_TRUE(StartRun(forced, {"--user", "demo", "--password-stdin", "--json"}, "demo123",
                         {{"ORVALEN_FORCE", "yes"}}));
    ASSERT_TRUE(WaitForEvent(forced, "link_up", 0)) << forced.Output();
    forced.Stop(20s);
}

// The control interface's name appears once the run can serve a command: a service manager that
// waits for it (Type=dbus) does not report a start done that a "switch" would then fail on.
TEST_F(CliTest, TheBusNameAppearsOnceCommandsCanBeServed) {
    std::string error;
    const auto slow = devserver::ParseFault("delay=1000", error);
    ASSERT_TRUE(slow) << error;
    server->SetFault("UserLoginWithLinkInfo", *slow);
    server->SetFault("UserLoginWithoutLink", *slow);
    RunningProgram run;
    ASSERT_TRUE(StartRun(run, {"--user", "demo", "--password-stdin", "--json"}));
    Outcome status;
    for (int i = 0; i < 500; ++i) {
        status = Command({"status", "--json"});
        if (status.exitCode != 4) {
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(status.exitCode, 0);
    const std::string state = status.json()["state"];
    EXPECT_TRUE(state != "signed_out" && state != "signing_in") << state;
    EXPECT_TRUE(WaitForEvent(run, "lines", 0, 0s)) << run.Output();
    run.Stop(20s);
}

TEST_F(CliTest, ThePasswordIsNeverInTheArgumentsOrTheTrace) {
    // The command line has no way to take it.
    EXPECT_EQ(Command({"run", "--password", "demo123"}).exitCode, 2);
    EXPECT_EQ(Command({"run", "--user", "demo"}).exitCode, 2);

    // The traces are for diagnosis: only with --verbose (the reports stay either way).
    RunningProgram quiet;
    ASSERT_TRUE(StartRun(quiet, {"--user", "demo", "--password-stdin", "--json"}));
    ASSERT_TRUE(WaitForEvent(quiet, "link_up", 0)) << quiet.Output();
    quiet.Stop(20s);
    const std::size_t quietEnd = orvalen::test::ReadFile(traceFile).size();
    EXPECT_EQ(orvalen::test::ReadFile(traceFile).find("_beginthread OK"), std::string::npos);

    RunningProgram run;
    ASSERT_TRUE(StartRun(run, {"--verbose", "--user", "demo", "--password-stdin", "--json"}));
    ASSERT_TRUE(WaitForEvent(run, "link_up", 0)) << run.Output();
    run.Stop(20s);
    const std::string trace = orvalen::test::ReadFile(traceFile);
    ASSERT_NE(trace.find("_beginthread OK", quietEnd), std::string::npos)
        << "the trace was written";
    EXPECT_EQ(trace.find("demo123"), std::string::npos);
    EXPECT_EQ(run.Output().find("demo123"), std::string::npos);
}

TEST_F(CliTest, UsageErrors) {
    const char* const lines[][4] = {
        {"run", "--rotate-every", "14", nullptr}, {"run", "--rotate-every", "86401", nullptr},
        {"run", "--reconnect", "7", nullptr},     {"run", "--protocol", "ipsec", nullptr},
        {"switch", "--json", "extra", nullptr},   {"fly", nullptr, nullptr, nullptr},
    };
    for (const auto& line : lines) {
        std::vector<std::string> args;
        for (const char* a : line) {
            if (a != nullptr) {
                args.emplace_back(a);
            }
        }
        EXPECT_EQ(Command(args).exitCode, 2) << ::testing::PrintToString(args);
    }
    const Outcome help = Command({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    std::string text;
    for (const std::string& l : help.lines) {
        text += l + "\n";
    }
    EXPECT_NE(text.find("8  run: the server could not be reached"), std::string::npos);

    const Outcome version = Command({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    ASSERT_EQ(version.lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(version.lines[0], std::regex(R"(orvalen-cli \d+\.\d+\.\d+\.\d+)")))
        << version.lines[0];
    // A command's own help, also for run: it signs nothing in.
    for (const std::string command : {"run", "status", "switch", "disconnect", "lines"}) {
        const Outcome usage = Command({command, "--help"}, 10s);
        EXPECT_EQ(usage.exitCode, 0) << command;
        ASSERT_FALSE(usage.lines.empty()) << command;
        EXPECT_EQ(usage.lines[0].rfind("usage: orvalen-cli " + command + " ", 0), 0u)
            << usage.lines[0];
    }
    EXPECT_EQ(server->State().Sessions().LiveCount(), 0u);
}

// A command that finds the owner busy (its own connect still runs) gets a code of its own that
// a script can retry on.
TEST_F(CliTest, ABusyOwnerHasItsOwnExitCode) {
    simulatedDial = "delay=100000";  // a second of real time between the dial's state reports
    RunningProgram run;
    ASSERT_TRUE(StartRun(run, {"--user", "demo", "--password-stdin", "--json"}));
    ASSERT_TRUE(WaitForEvent(run, "connecting", 0)) << run.Output();
    Outcome busy;
    for (int i = 0; i < 200; ++i) {
        busy = Command({"switch", "--json"});
        if (busy.exitCode != 4) {
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(busy.exitCode, 10) << ::testing::PrintToString(busy.lines);
    EXPECT_EQ(busy.json()["reason"], "busy");
    EXPECT_EQ(busy.json()["dbus_error"], "org.orvalen.Orvalen1.Error.Busy");
    EXPECT_FALSE(WaitForEvent(run, "link_up", 0, 0s)) << "still connecting: " << run.Output();
    run.Stop(20s);
}

// A watcher of the owner (busctl, gdbus monitor, a desktop widget) reads the status as properties
// and is told of each change as it happens, without polling; the live introspection names the
// arguments.
TEST_F(CliTest, TheStatusIsWatchedThroughItsProperties) {
    RunningProgram run;
    ASSERT_TRUE(StartRun(run, {"--user", "demo", "--password-stdin", "--json", "--rotate-every",
                               "0", "--reconnect", "always"}));
    ASSERT_TRUE(WaitForEvent(run, "link_up", 0)) << run.Output();
    const auto peer = BusPeer::Connect(busAddress);
    ASSERT_NE(peer, nullptr);

    const std::string xml = peer->Introspect();
    for (const char* argument :
         {R"(name="selection")", R"(name="status")", R"(name="kind")", R"(name="lines")"}) {
        EXPECT_NE(xml.find(argument), std::string::npos) << argument << "\n" << xml;
    }
    // Live, and as the installed description of the interface says.
    const std::string described = orvalen::test::ReadFile(ORVALEN_INTERFACE_XML);
    for (const control::StatusProperty& property : control::kStatusProperties) {
        const std::string declared = "<property name=\"" + std::string(property.name) +
                                     "\" type=\"" + property.signature + "\"";
        EXPECT_NE(xml.find(declared), std::string::npos) << declared << "\n" << xml;
        EXPECT_NE(described.find(declared), std::string::npos) << declared;
    }

    ASSERT_TRUE(WaitForState(*peer, "connected"));
    BusError error;
    const control::Dict before = peer->GetAll(error);
    ASSERT_TRUE(error.name.empty()) << error.name << ": " << error.message;
    const Json status = Command({"status", "--json"}).json();
    EXPECT_EQ(Text(before, "State"), "connected");
    EXPECT_EQ(Text(before, "Line"), status["line"]);
    EXPECT_EQ(Text(before, "Address"), status["ip"]);
    EXPECT_EQ(Text(before, "Protocol"), "l2tp");
    EXPECT_EQ(Text(before, "User"), "demo");
    // The rule "always" counts nothing: a word, and -1 for a program, never the number 6.
    EXPECT_EQ(Text(before, "ReconnectRule"), "always");
    EXPECT_EQ(Text(before, "ReconnectsLeft"), "-1");
    EXPECT_EQ(status["reconnect_rule"], "always");
    EXPECT_EQ(status["reconnects_left"], -1);
    const auto now =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    ASSERT_TRUE(before.count("ConnectedSince"));
    const auto since = std::get<std::uint64_t>(before.at("ConnectedSince"));
    EXPECT_LE(since, now);
    EXPECT_GT(since, now - 3600ULL * 1000000ULL);

    ASSERT_TRUE(peer->WatchProperties());
    const Outcome switched =
        Command({"switch", "--province", "北京", "--line", "东城", "--protocol", "pptp", "--json"});
    ASSERT_EQ(switched.exitCode, 0) << ::testing::PrintToString(switched.lines);
    const std::vector<control::Dict> changes = peer->PropertyChanges(500ms);
    const Watched watched = Fold(changes, before);
    ASSERT_FALSE(watched.states.empty());
    EXPECT_NE(std::find(watched.states.begin(), watched.states.end(), "connecting"),
              watched.states.end())
        << ::testing::PrintToString(watched.states);
    EXPECT_EQ(watched.states.back(), "connected");
    EXPECT_EQ(Text(watched.last, "Line"), "北京东城");
    EXPECT_EQ(Text(watched.last, "Address"), "172.20.11.1");
    EXPECT_EQ(Text(watched.last, "Protocol"), "pptp");
    // A new link: told when it came up.
    EXPECT_NE(watched.last.at("ConnectedSince"), before.at("ConnectedSince"));
    EXPECT_NE(watched.last.at("ConnectedSince"), control::Value(std::uint64_t{0}));
    // What was told is what a reader finds now.
    const control::Dict after = peer->GetAll(error);
    for (const auto& [name, value] : watched.last) {
        EXPECT_EQ(Text(after, name), control::ToText(value)) << name;
    }
    run.Stop(20s);
}

// A switch's selection with a key it does not take, or a value of the wrong type, is the bus's
// InvalidArgs naming the key, and nothing is switched.
TEST_F(CliTest, ASwitchSelectionItCannotTakeIsInvalidArgsNamingTheKey) {
    RunningProgram run;
    ASSERT_TRUE(StartConnectedRun(run)) << run.Output();
    const auto peer = BusPeer::Connect(busAddress);
    ASSERT_NE(peer, nullptr);
    const std::size_t reports = Reports(run).size();
    struct Case {
        const char* what;
        std::function<int(sd_bus_message*)> append;
        const char* key;
    };
    const Case cases[] = {
        {"a misspelt key",
         [](sd_bus_message* m) {
             return sd_bus_message_append(m, "a{sv}", 1, "provice", "s", "北京");
         },
         "provice"},
        {"a line as a number",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "a{sv}", 1, "line", "i", 3); },
         "line"},
        {"a protocol as a list",
         [](sd_bus_message* m) {
             return sd_bus_message_append(m, "a{sv}", 1, "protocol", "as", 1, "pptp");
         },
         "protocol"},
        {"a protocol there is not",
         [](sd_bus_message* m) {
             return sd_bus_message_append(m, "a{sv}", 1, "protocol", "s", "ipsec");
         },
         "protocol"},
    };
    for (const Case& c : cases) {
        const BusError error = peer->Switch(c.append);
        EXPECT_EQ(error.name, control::kErrorInvalidArgs) << c.what << ": " << error.message;
        EXPECT_NE(error.message.find(std::string("\"") + c.key + "\""), std::string::npos)
            << c.what << ": " << error.message;
    }
    EXPECT_FALSE(WaitForEvent(run, "connecting", reports, 1s).has_value()) << run.Output();
    EXPECT_EQ(Command({"status", "--json"}).json()["state"], "connected");
    run.Stop(20s);
}

// The states say what happens: a link being hung up is "disconnecting", not "connecting".
TEST_F(CliTest, AHangUpIsToldAsDisconnecting) {
    simulatedDial = "hangup=50000";  // half a second of real time to hang up
    RunningProgram run;
    ASSERT_TRUE(StartConnectedRun(run)) << run.Output();
    const auto peer = BusPeer::Connect(busAddress);
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(WaitForState(*peer, "connected"));
    ASSERT_TRUE(peer->WatchProperties());
    ASSERT_EQ(Command({"disconnect"}).exitCode, 0);
    const Watched watched = Fold(peer->PropertyChanges(500ms));
    EXPECT_EQ(watched.states, (std::vector<std::string>{"disconnecting", "signed_in"}));
    run.Stop(20s);
}

// Every command's --json tells a failure in one shape: {"event": "error", "reason": WORD, "code"
// where there is one, "text"}, also when it never reached an owner or its command line was wrong.
TEST_F(CliTest, EveryFailureIsOneJsonShape) {
    const std::map<std::string, std::string> noBus = {
        {"DBUS_SESSION_BUS_ADDRESS",
         "unix:path=" + orvalen::test::TemporaryRoot() + "/no-bus-here"}};
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int exitCode;
        const char* reason;
    };
    std::vector<Case> cases;
    for (const char* command : {"status", "switch", "disconnect", "lines"}) {
        cases.push_back({{command, "--json"}, {}, kExitNoOwner, "no_owner"});
        cases.push_back({{command, "--json"}, noBus, kExitNoSessionBus, "no_session_bus"});
        cases.push_back({{command, "--json", "--bogus"}, {}, kExitUsage, "usage"});
    }
    // A name in another encoding than UTF-8 (GBK's 北京) is named as such, not looked for.
    cases.push_back(
        {{"switch", "--province", "\xB1\xB1\xBE\xA9", "--json"}, {}, kExitUsage, "usage"});
    cases.push_back({{"run", "--reconnect", "7", "--json"}, {}, kExitUsage, "usage"});
    for (const Case& c : cases) {
        const Outcome outcome = Command(c.args, 20s, c.env);
        const std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << what;
        const Json error = outcome.json();
        ASSERT_TRUE(error.is_object()) << what << ::testing::PrintToString(outcome.lines);
        EXPECT_EQ(error["event"], "error") << what;
        EXPECT_EQ(error["reason"], c.reason) << what;
        EXPECT_TRUE(error["text"].is_string() && !error["text"].get<std::string>().empty()) << what;
    }
    const std::size_t traced = orvalen::test::ReadFile(traceFile).size();
    EXPECT_EQ(Command({"switch", "--line", "\xB1\xB1"}).exitCode, kExitUsage);
    EXPECT_NE(orvalen::test::ReadFile(traceFile).substr(traced).find("not UTF-8"),
              std::string::npos);

    // The owner's refusals: the same shape, the reason a word.
    RunningProgram run;
    ASSERT_TRUE(StartConnectedRun(run)) << run.Output();
    const Outcome unknown = Command({"switch", "--line", "no such line", "--json"});
    EXPECT_EQ(unknown.exitCode, kExitFailed);
    EXPECT_EQ(unknown.json()["reason"], "no_such_line") << ::testing::PrintToString(unknown.lines);
    EXPECT_EQ(unknown.json()["dbus_error"], control::kErrorNoSuchLine);
    run.Stop(20s);
}

// A password typed at a terminal is asked for on standard error and not shown, and standard
// output carries the reports only.
TEST_F(CliTest, APasswordFromATerminalIsAskedForWithoutEcho) {
    const std::string reportsFile = orvalen::test::TemporaryRoot() + "/tty-reports";
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        env[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    for (const auto& [name, value] : Environment()) {
        env[name] = value;
    }
    std::vector<std::string> envText;
    for (const auto& [name, value] : env) {
        envText.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& entry : envText) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = {ORVALEN_CLI,        "run",   "--user", "demo",
                                     "--password-stdin", "--json"};
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const int reports = open(reportsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(reports, 0);

    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(reports, STDOUT_FILENO);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(reports);
    std::string shown;
    const auto readFor = [&](std::chrono::milliseconds limit, const std::string& until) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end &&
               (until.empty() || shown.find(until) == std::string::npos)) {
            pollfd fd{terminal, POLLIN, 0};
            if (poll(&fd, 1, 50) > 0) {
                char buffer[256];
                const ssize_t n = read(terminal, buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                shown.append(buffer, static_cast<std::size_t>(n));
            }
        }
    };
    readFor(10s, "Password for demo: ");
    EXPECT_NE(shown.find("Password for demo: "), std::string::npos) << shown;
    ASSERT_EQ(write(terminal, "demo123\n", 8), 8);
    bool up = false;
    for (int i = 0; i < 300 && !up; ++i) {
        up = orvalen::test::ReadFile(reportsFile).find("\"link_up\"") != std::string::npos;
        readFor(100ms, "");
    }
    EXPECT_TRUE(up) << orvalen::test::ReadFile(reportsFile);
    EXPECT_EQ(shown.find("demo123"), std::string::npos) << shown;
    EXPECT_EQ(orvalen::test::ReadFile(reportsFile).find("Password"), std::string::npos);
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
        readFor(100ms, "");
    }
    EXPECT_TRUE(WIFEXITED(status)) << "the run did not end on SIGTERM";
    if (!WIFEXITED(status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(terminal);
}

// Ctrl-C at the password prompt ends the run, which has nothing to clean up yet.
TEST_F(CliTest, AnInterruptAtThePasswordPromptEndsTheRun) {
    RunningProgram run;
    std::string why;
    // Its input stays open and empty: the run waits for the line.
    ASSERT_TRUE(run.Start(ORVALEN_CLI, {"run", "--user", "demo", "--password-stdin", "--json"},
                          Environment(), why, true, traceFile))
        << why;
    // Once the run has taken SIGINT over (blocked for its signal thread), not before: a signal
    // that comes earlier ends the process by its default action.
    const auto blocksInterrupt = [&] {
        std::ifstream status("/proc/" + std::to_string(run.Pid()) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("SigBlk:", 0) == 0) {
                const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
                return (mask & (1ULL << (SIGINT - 1))) != 0;
            }
        }
        return false;
    };
    for (int i = 0; i < 200 && !blocksInterrupt(); ++i) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(blocksInterrupt());
    std::this_thread::sleep_for(100ms);
    kill(run.Pid(), SIGINT);
    const std::optional<int> exit = run.WaitExit(10s);
    ASSERT_TRUE(exit.has_value()) << "still waiting for the password";
    EXPECT_EQ(*exit, kExitFailed);
    EXPECT_EQ(server->State().Sessions().LiveCount(), 0u);
}

// A one-shot command is a bus call: its program loads sd-bus and the C++ runtime, none of the
// session's libraries (Thrift, OpenSSL, the keyring's), whose loading cost a status most of its
// time.
TEST(CliProgram, TheOneShotCommandsLoadOnlyWhatABusCallNeeds) {
    FILE* pipe = popen((std::string("readelf -d ") + ORVALEN_CLI + " 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string dynamic;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        dynamic += buffer;
    }
    ASSERT_EQ(pclose(pipe), 0) << dynamic;
    const std::regex needed(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
    const std::set<std::string> allowed = {"libsystemd.so.0", "libstdc++.so.6", "libm.so.6",
                                           "libgcc_s.so.1", "libc.so.6"};
    std::size_t count = 0;
    for (auto it = std::sregex_iterator(dynamic.begin(), dynamic.end(), needed);
         it != std::sregex_iterator(); ++it) {
        ++count;
        const std::string library = (*it)[1].str();
        // A sanitizer build links its runtime into every program.
        const bool sanitizer = library.rfind("libasan.", 0) == 0 ||
                               library.rfind("libubsan.", 0) == 0 ||
                               library.rfind("libtsan.", 0) == 0;
        EXPECT_TRUE(allowed.count(library) != 0 || sanitizer) << library;
    }
    EXPECT_GT(count, 0u) << dynamic;
}

// "run" is a program of its own, which orvalen-cli execs: without it, run says so and fails.
TEST_F(CliTest, RunWithoutItsProgramSaysSo) {
    const std::string alone = orvalen::test::FreshFolder("alone") + "/orvalen-cli";
    std::filesystem::copy_file(ORVALEN_CLI, alone);
    orvalen::test::RunningProgram run;
    std::string why;
    ASSERT_TRUE(run.Start(alone, {"run", "--json"}, Environment(), why, false, traceFile)) << why;
    const std::optional<int> exit = run.WaitExit(10s);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(*exit, kExitFailed);
    ASSERT_EQ(run.Lines().size(), 1u) << run.Output();
    const Json error = Json::parse(run.Lines()[0], nullptr, false);
    EXPECT_EQ(error["reason"], "failed");
    EXPECT_NE(error["text"].get<std::string>().find("orvalen-cli-run cannot be started"),
              std::string::npos)
        << error.dump();
}

}  // namespace
}  // namespace orvalen::cli::test
