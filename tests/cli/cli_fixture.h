#pragma once

// orvalen-cli as a user runs it: its own executable against the development server in process,
// with the simulated dialer and a private session bus of the test's own, the program clock sped
// up. Its reports (standard output) are read as they come; its traces (standard error) go to a
// file of their own.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devserver/dev_server.h"
#include "tests/support/running_program.h"

namespace orvalen::cli::test {

using Json = nlohmann::json;

// What a one-shot command printed and how it ended.
struct Outcome {
    int exitCode = -1;
    std::vector<std::string> lines;
    // Its only line as JSON (null when it printed none or more, or not JSON).
    Json json() const;
};

class CliTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The environment every orvalen-cli of the test gets.
    std::map<std::string, std::string> Environment() const;

    // Starts "orvalen-cli run" with args; password (when given) is written to its standard input;
    // extra's variables are set over the test's own.
    bool StartRun(orvalen::test::RunningProgram& run, const std::vector<std::string>& args,
                  const std::optional<std::string>& password = "demo123",
                  const std::map<std::string, std::string>& extra = {});
    // A run of the demo account that holds a link and does not rotate, once its first link is
    // up.
    bool StartConnectedRun(orvalen::test::RunningProgram& run);
    // Runs a one-shot command to its end.
    Outcome Command(const std::vector<std::string>& args,
                    std::chrono::seconds limit = std::chrono::seconds(60),
                    const std::map<std::string, std::string>& extra = {});

    // The run's reports as JSON, and the index of the first with this event at or after from.
    static std::vector<Json> Reports(const orvalen::test::RunningProgram& run);
    static std::optional<std::size_t> WaitForEvent(
        orvalen::test::RunningProgram& run, const std::string& event, std::size_t from,
        std::chrono::seconds timeout = std::chrono::seconds(30));

    std::unique_ptr<devserver::DevServer> server;
    std::string busAddress;
    std::string traceFile;  // every orvalen-cli's standard error
    std::string simulatedDial;

  private:
    orvalen::test::RunningProgram bus_;
};

}  // namespace orvalen::cli::test
