#pragma once

#include <gtest/gtest.h>

#include <string>

#include "app/paths.h"
#include "platform/dialogs.h"
#include "platform/scripted_dialogs.h"
#include "tests/support/test_env.h"

namespace orvalen::test {

// Process paths set as start-up sets them (inside the test's temporary HOME), and the scripted
// message boxes in place of the real ones.
class ShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitProcessPaths();
        platform::SetDialogService(&dialogs);
    }
    void TearDown() override { platform::SetDialogService(nullptr); }

    std::string DataFolder() const { return FileSystemPath(g_wsDataFilePath); }
    std::string ConfigFile() const { return FileSystemPath(g_wsCfgFilePath); }

    platform::ScriptedDialogService dialogs;
};

}  // namespace orvalen::test
