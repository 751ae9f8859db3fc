/*
 * Sets up the surroundings for the orvalen-cli processes of a test and reads back what they print.
 * SetUp starts the development server and then a private bus daemon; Environment points each child
 * at both, so it needs a server that has been created. Long-lived runs are started by StartRun and
 * followed line by line, while Command waits for its process to end and returns the exit code and
 * lines. Standard error of both kinds goes to the same trace file.
 */
#include "tests/cli/cli_fixture.h"

#include <unistd.h>

#include <filesystem>
#include <thread>

#include "tests/support/test_env.h"

namespace orvalen::cli::test {

namespace fs = std::filesystem;

// Parsing with exceptions off gives a discarded value for text that is not JSON, so is_object() is
// false then as well as for the null returned on a wrong line count.
Json Outcome::json() const {
    if (lines.size() != 1) {
        return nullptr;
    }
    return Json::parse(lines.front(), nullptr, false);
}

void CliTest::SetUp() {
    std::string error;
    auto data = devserver::LoadServiceData(ORVALEN_DEMO_DATA, error);
    ASSERT_TRUE(data.has_value()) << error;
    devserver::DevServer::Options options;
    // Port 0 lets the system pick a free port; Environment asks the server which one it got.
    options.port = 0;
    options.log = false;
    server = std::make_unique<devserver::DevServer>(std::move(*data), options);
    ASSERT_TRUE(server->Start(error)) << error;

    const std::string root = orvalen::test::TemporaryRoot();
    busAddress = "unix:path=" + root + "/session-bus";
    traceFile = root + "/cli-trace.log";
    ASSERT_TRUE(bus_.Start("/usr/bin/dbus-daemon",
                           {"--session", "--address=" + busAddress, "--nofork", "--nopidfile"}, {},
                           error))
        << error;
    // The socket is there once the bus listens.
    for (int i = 0; i < 500 && !fs::exists(root + "/session-bus"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::exists(root + "/session-bus"));
}

void CliTest::TearDown() {
    bus_.Stop();
    // GoogleTest calls TearDown even after a fatal failure in SetUp, when the server may not exist
    // yet.
    if (server != nullptr) {
        server->Stop();
    }
}

std::map<std::string, std::string> CliTest::Environment() const {
    std::map<std::string, std::string> env = {
        {"DBUS_SESSION_BUS_ADDRESS", busAddress},
        {"ORVALEN_SERVER_HOST", "127.0.0.1"},
        {"ORVALEN_SERVER_PORT", std::to_string(server->Port())},
        {"ORVALEN_DIALER", "simulated"},
        // A hundred times faster: a 15 s rotation takes 150 ms, a keep-alive 300 ms.
        {"ORVALEN_TIME_SCALE", "0.01"},
    };
    // Read at each start, so a test must set simulatedDial before starting the run it is meant
    // for.
    if (!simulatedDial.empty()) {
        env["ORVALEN_SIMULATED_DIAL"] = simulatedDial;
    }
    return env;
}

bool CliTest::StartRun(orvalen::test::RunningProgram& run, const std::vector<std::string>& args,
                       const std::optional<std::string>& password,
                       const std::map<std::string, std::string>& extra) {
    std::vector<std::string> all = {"run"};
    all.insert(all.end(), args.begin(), args.end());
    std::map<std::string, std::string> env = Environment();
    // Applied last, so a test can replace a default, for example with a bus address where nothing
    // listens.
    for (const auto& [name, value] : extra) {
        env[name] = value;
    }
    std::string why;
    if (!run.Start(ORVALEN_CLI, all, env, why, password.has_value(), traceFile)) {
        ADD_FAILURE() << why;
        return false;
    }
    if (password) {
        run.WriteLine(*password);
        // The password is the only input; closing gives the run end of file after that line.
        run.CloseInput();
    }
    return true;
}

// Relies on StartRun's default password, which belongs to the demo account.
bool CliTest::StartConnectedRun(orvalen::test::RunningProgram& run) {
    return StartRun(run, {"--user", "demo", "--password-stdin", "--json", "--rotate-every", "0"}) &&
           WaitForEvent(run, "link_up", 0).has_value();
}

Outcome CliTest::Command(const std::vector<std::string>& args, std::chrono::seconds limit,
                         const std::map<std::string, std::string>& extra) {
    orvalen::test::RunningProgram command;
    std::string why;
    Outcome outcome;
    std::map<std::string, std::string> env = Environment();
    for (const auto& [name, value] : extra) {
        env[name] = value;
    }
    if (!command.Start(ORVALEN_CLI, args, env, why, false, traceFile)) {
        ADD_FAILURE() << why;
        return outcome;
    }
    const std::optional<int> exit = command.WaitExit(limit);
    // -1 stands for a command that did not end within limit, and is also what a failed start
    // returns.
    outcome.exitCode = exit.value_or(-1);
    outcome.lines = command.Lines();
    return outcome;
}

// Keeps one entry for each line, with a discarded value for a line that is not JSON, so the
// indexes from WaitForEvent also fit this vector.
std::vector<Json> CliTest::Reports(const orvalen::test::RunningProgram& run) {
    std::vector<Json> reports;
    for (const std::string& line : run.Lines()) {
        reports.push_back(Json::parse(line, nullptr, false));
    }
    return reports;
}

std::optional<std::size_t> CliTest::WaitForEvent(orvalen::test::RunningProgram& run,
                                                 const std::string& event, std::size_t from,
                                                 std::chrono::seconds timeout) {
    return run.WaitForLine(
        [&event](const std::string& line) {
            const Json report = Json::parse(line, nullptr, false);
            // value() throws on anything but an object, so the type is tested first. The search
            // includes from itself: to find the next event of a kind, pass the last index plus
            // one.
            return report.is_object() && report.value("event", "") == event;
        },
        from, timeout);
}

}  // namespace orvalen::cli::test
