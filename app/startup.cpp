#include "app/startup.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/paths.h"
#include "app/product.h"
#include "app/run_at_startup.h"
#include "app/settings.h"
#include "app/trace.h"
#include "platform/dialogs.h"
#include "platform/ini_file.h"
#include "platform/single_instance.h"

namespace orvalen {

namespace {

void ShowStartupNotice(const wchar_t* text) {
    platform::ShowMessageBox(nullptr, text, L"提示", platform::DialogButtons::Ok,
                             platform::DialogIcon::Information, /*topmost=*/true);
}

bool PathExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Creates the data folder. Unlike the one level the program creates on its home platform, the
// parents are made too: on a fresh Linux account ~/.local/share may not exist yet.
bool CreateDataFolder(const std::string& path) {
    std::string prefix;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        prefix = path.substr(0, pos);
        if (prefix.empty() || PathExists(prefix)) {
            continue;
        }
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return PathExists(path);
}

}  // namespace

void WriteFirstRunDefaults(bool startWithDesktop) {
    // In one replacement of the file, not one per key: each replacement waits for the disk. None
    // of these is a protected value, so they go to the file as they are. The last is the yes to
    // starting with the desktop session that a first start gives (RunStartup).
    std::vector<platform::ProfileEntry> defaults = {
        {settings::kUser, settings::kAutoChangeIpTime, "60"},
        {settings::kUser, settings::kAutoConnectTime, "5"},
        {settings::kUser, settings::kAutoChangeIp, "0"},
        {settings::kUser, settings::kAutoConnect, "1"},
        {settings::kUser, settings::kEnableHotKey, "0"},
        {settings::kUser, settings::kFilterIp, "1"},
        {settings::kUser, settings::kHotKey, "0"},
        {settings::kLogin, settings::kAutoLogin, "0"},
        {settings::kLogin, settings::kHideInWin, "1"},
        {settings::kLogin, settings::kRememberPwd, "1"},
    };
    if (startWithDesktop) {
        defaults.push_back({settings::kLogin, settings::kAutoStart, "1"});
    }
    platform::WritePrivateProfileStrings(defaults, settings::ConfigFilePath());
}

bool PrepareHeadlessStartup(std::string& why) {
    InitProcessPaths();
    const std::string dataFolder = FileSystemPath(g_wsDataFilePath);
    if (!PathExists(dataFolder) && !CreateDataFolder(dataFolder)) {
        why = "the data folder " + dataFolder + " cannot be made";
        return false;
    }
    if (!PathExists(settings::ConfigFilePath())) {
        // Without the answer to starting with the desktop session: the window asks it itself.
        WriteFirstRunDefaults(false);
    }
    return true;
}

int RunStartup(const std::function<void()>& runMainWindow,
               const std::function<RunningInstance()>& showRunningInstance) {
    const auto anotherRuns = [&showRunningInstance] {
        // The user started the program to see it: the running one comes to the front, and that
        // is the whole answer; a box on top of the window would only be in the way.
        const RunningInstance running =
            showRunningInstance ? showRunningInstance() : RunningInstance::kNotReached;
        if (running == RunningInstance::kNoWindow) {
            ShowStartupNotice(kCommandLineOwnsLinkText);
        } else if (running == RunningInstance::kNotReached) {
            ShowStartupNotice(kAlreadyRunningText);
        }
        return 0;
    };
    // One instance per logon session.
    std::unique_ptr<platform::SingleInstanceLock> instanceLock;
    if (platform::SingleInstanceLock::Acquire(kInstanceLockName, &instanceLock) ==
        platform::InstanceLockResult::AlreadyHeld) {
        return anotherRuns();
    }

    // Program folder and name, data folder, settings file.
    InitProcessPaths();

    // Where everything is, for a bug report.
    Trace(
        " g_wsExePath:%ls\n g_sExePath:%s\n g_wsExeName:%ls\n g_sExeName:%s\n "
        "g_wsDataFilePath:%ls\n "
        "g_sDataFilePath:%s\n g_wsCfgFilePath:%ls\n g_sCfgFilePath:%s\n",
        g_wsExePath.c_str(), g_sExePath.c_str(), g_wsExeName.c_str(), g_sExeName.c_str(),
        g_wsDataFilePath.c_str(), g_sDataFilePath.c_str(), g_wsCfgFilePath.c_str(),
        g_sCfgFilePath.c_str());

    // The data folder.
    const std::string dataFolder = FileSystemPath(g_wsDataFilePath);
    if (!PathExists(dataFolder) && !CreateDataFolder(dataFolder)) {
        ShowStartupNotice(L"创建数据目录失败！");
        return 0;
    }

    // The user's own hold on the link, which "orvalen-cli run" takes too: the instance lock lives
    // in $XDG_RUNTIME_DIR, which a run from cron, su or a unit may have elsewhere. Before
    // anything is written, so that a refused start changes nothing.
    std::unique_ptr<platform::SingleInstanceLock> ownerLock;
    if (platform::SingleInstanceLock::AcquireFile(dataFolder + kOwnerLockFile, &ownerLock) ==
        platform::InstanceLockResult::AlreadyHeld) {
        return anotherRuns();
    }

    // First-run defaults; the first write creates the file.
    const bool firstStart = !PathExists(settings::ConfigFilePath());
    if (firstStart) {
        WriteFirstRunDefaults();
    }

    // Start with the desktop session unless the settings already say either way. A first start
    // has said yes with its defaults.
    if (firstStart || settings::ReadInt(settings::kLogin, settings::kAutoStart, -1) == -1) {
        if (!firstStart) {
            settings::WriteText(settings::kLogin, settings::kAutoStart, "1");
        }
        SetRunAtStartup(kProductName, true);
    }

    // The main window.
    if (runMainWindow) {
        runMainWindow();
    }
    return 0;
}

}  // namespace orvalen
