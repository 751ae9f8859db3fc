#pragma once

#include <functional>
#include <string>

namespace orvalen {

// What became of the request to the instance already running to show its window.
enum class RunningInstance {
    kShown,       // its window came to the front: nothing more to say
    kNoWindow,    // it runs without a window (orvalen-cli run owns the link)
    kNotReached,  // it could not be asked (no session bus, no answer)
};

// The texts of a second start: the one that owns the link has no window to show, or could not
// be asked.
inline constexpr wchar_t kCommandLineOwnsLinkText[] =
    L"命令行程序 orvalen-cli run 正在运行并占用连接，没有窗口可以打开。\n"
    L"请先结束它（在它的终端按 Ctrl+C，或以用户服务运行时执行 systemctl --user stop orvalen），"
    L"再启动本程序。";
inline constexpr wchar_t kAlreadyRunningText[] = L"已经有一个程序实例在运行！";

// The file in the data folder whose lock the owner of the link holds (the window or
// "orvalen-cli run"), whatever its runtime folder.
inline constexpr char kOwnerLockFile[] = "owner.lock";

// The program's start-up, in order: single instance, paths, data folder, the data folder's owner
// lock (another owner there is answered as another instance), first-run defaults,
// start with the desktop session, then `runMainWindow` (creates the main window, runs it modally
// until it is gone). Returns the exit code, 0 on every path. The instance lock is held until
// this returns. When another instance runs, `showRunningInstance` (when given) asks it to bring
// its window to the front; only when that is not what happened does a notice say why.
int RunStartup(const std::function<void()>& runMainWindow,
               const std::function<RunningInstance()>& showRunningInstance = {});

// Writes the settings a first run starts with into config.ini, in one write (the data folder must
// exist): the defaults, and with startWithDesktop the yes to starting with the desktop session.
void WriteFirstRunDefaults(bool startWithDesktop = true);

// What a program without a window needs of start-up (orvalen-cli): the paths, the data folder and,
// on a first run, the defaults, but never the start with the desktop session (which the window's
// own first start still decides). False, and why in words, when the data folder cannot be made.
bool PrepareHeadlessStartup(std::string& why);

}  // namespace orvalen
