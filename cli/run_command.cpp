// "orvalen-cli run": owns the link without a window. Signs in, fetches the lines, connects,
// switches every N seconds, reconnects by the rule, and ends cleanly (hung up, entry deleted,
// signed out) on SIGINT, SIGTERM, SIGHUP or when its output's reader goes. Exports the control
// interface while it runs.

#include <signal.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "app/paths.h"
#include "app/product.h"
#include "app/remembered_password.h"
#include "app/server_address.h"
#include "app/settings.h"
#include "app/startup.h"
#include "app/text_convert.h"
#include "cli/commands.h"
#include "cli/data_folder_lock.h"
#include "cli/exit_codes.h"
#include "cli/failure.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/password_input.h"
#include "cli/report.h"
#include "cli/run_reporter.h"
#include "control/control_service.h"
#include "control/session_dicts.h"
#include "dialer/dialer_setup.h"
#include "platform/single_instance.h"
#include "rpc/manager_client.h"
#include "session/switch_session.h"

namespace orvalen::cli {

namespace {

constexpr int kServerIoTimeoutMs = 3000;
constexpr int kServerConnectTimeoutMs = 5000;
constexpr int kReconnectAlways = 6;

// The calls of the run's own thread, in order: the session's events and the signals.
class MainQueue {
  public:
    void Post(std::function<void()> call) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back(std::move(call));
        }
        changed_.notify_all();
    }
    std::function<void()> Take() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !calls_.empty(); });
        std::function<void()> call = std::move(calls_.front());
        calls_.pop_front();
        return call;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> calls_;
};

struct RunOptions {
    std::wstring user;
    std::wstring password;
    bool remember = false;
    bool force = false;
    bool json = false;
    bool staticLines = false;
    session::SwitchPreferences preferences;
    control::Dict selection;  // "province", "line"
};

// Overwrites a secret before its memory goes.
template <typename Text>
void Wipe(Text& text) {
    explicit_bzero(text.data(), text.size() * sizeof(text[0]));
    text.clear();
}

bool ParseReconnect(const std::string& text, int& times) {
    if (text == "never") {
        times = 0;
    } else if (text == "always") {
        times = kReconnectAlways;
    } else if (text.size() == 1 && text[0] >= '1' && text[0] <= '5') {
        times = text[0] - '0';
    } else {
        return false;
    }
    return true;
}

// A setting of the run: its option, else its variable in the environment (where the systemd
// unit's environment file puts it), else nothing; with the name to blame for a wrong value.
struct Setting {
    std::optional<std::string> value;
    std::string name;
};

Setting ReadSetting(const Options& options, const std::string& option, const char* variable) {
    if (auto value = options.Value(option)) {
        return {std::move(value), option};
    }
    const char* text = std::getenv(variable);
    if (text != nullptr && *text != '\0') {
        return {std::string(text), variable};
    }
    return {std::nullopt, option};
}

// The options, then the environment's ORVALEN_* settings, then the defaults the window keeps in
// config.ini; a usage error's text otherwise.
bool ReadRunOptions(const std::vector<std::string>& arguments, const std::atomic<bool>& stopAsked,
                    RunOptions& run, std::string& why) {
    Options options;
    if (!options.Parse(
            arguments,
            {"--rotate-every", "--reconnect", "--province", "--line", "--protocol", "--user"},
            {"--password-stdin", "--remember", "--force", "--json", "--static", "--seamless"},
            why)) {
        return false;
    }
    run.json = options.Has("--json");
    run.staticLines = options.Has("--static");
    run.remember = options.Has("--remember");
    run.force = options.Has("--force");
    if (!run.force) {
        const std::string force =
            ReadSetting(options, "--force", "ORVALEN_FORCE").value.value_or("no");
        if (force == "yes" || force == "1" || force == "true") {
            run.force = true;
        } else if (force != "no" && force != "0" && force != "false") {
            why = "ORVALEN_FORCE takes yes or no";
            return false;
        }
    }

    const int reconnect = settings::ReadInt(settings::kUser, settings::kAutoConnectTime, 5);
    run.preferences.reconnectTimes =
        reconnect >= 0 && reconnect <= kReconnectAlways ? reconnect : 5;
    if (const Setting rule = ReadSetting(options, "--reconnect", "ORVALEN_RECONNECT"); rule.value) {
        if (!ParseReconnect(*rule.value, run.preferences.reconnectTimes)) {
            why = rule.name + " takes never, 1 to 5 or always";
            return false;
        }
    }
    if (settings::ReadInt(settings::kUser, settings::kAutoChangeIp, 0) != 0) {
        run.preferences.autoSwitch = true;
        run.preferences.autoSwitchSeconds =
            std::clamp(settings::ReadInt(settings::kUser, settings::kAutoChangeIpTime, 60),
                       session::kMinAutoSwitchSeconds, session::kMaxAutoSwitchSeconds);
    }
    if (const Setting every = ReadSetting(options, "--rotate-every", "ORVALEN_ROTATE_EVERY");
        every.value) {
        const std::string& text = *every.value;
        const bool digits = !text.empty() && text.size() <= 6 &&
                            text.find_first_not_of("0123456789") == std::string::npos;
        const int seconds = digits ? std::stoi(text) : -1;
        // Not a number ("5m") is an error, not "never": a typo must not stop the rotation.
        if (seconds == 0) {
            run.preferences.autoSwitch = false;
        } else if (seconds < session::kMinAutoSwitchSeconds ||
                   seconds > session::kMaxAutoSwitchSeconds) {
            why = every.name + " takes a number of seconds from 15 to 86400 (0: never)";
            return false;
        } else {
            run.preferences.autoSwitch = true;
            run.preferences.autoSwitchSeconds = seconds;
        }
    }
    run.preferences.seamless =
        settings::ReadInt(settings::kUser, settings::kSeamlessSwitch, 0) != 0;
    if (options.Has("--seamless")) {
        run.preferences.seamless = true;
    } else if (const char* seamless = std::getenv("ORVALEN_SEAMLESS"); seamless != nullptr) {
        const std::string value = seamless;
        if (value == "yes" || value == "1" || value == "true") {
            run.preferences.seamless = true;
        } else if (value == "no" || value == "0" || value == "false") {
            run.preferences.seamless = false;
        } else {
            why = "ORVALEN_SEAMLESS takes yes or no";
            return false;
        }
    }
    const Setting protocol = ReadSetting(options, "--protocol", "ORVALEN_PROTOCOL");
    const std::string protocolName = protocol.value.value_or("default");
    if (protocolName != "default" && protocolName != "l2tp" && protocolName != "pptp") {
        why = protocol.name + " takes default, l2tp or pptp";
        return false;
    }
    run.preferences.useL2tp = protocolName != "pptp";
    if (const auto province = ReadSetting(options, "--province", "ORVALEN_PROVINCE").value) {
        run.selection["province"] = *province;
    }
    if (const auto line = ReadSetting(options, "--line", "ORVALEN_LINE").value) {
        run.selection["line"] = *line;
    }

    if (options.Has("--user") != options.Has("--password-stdin")) {
        why = "--user and --password-stdin go together";
        return false;
    }
    if (options.Has("--user")) {
        run.user = Utf8ToWString(*options.Value("--user"));
        // One line of standard input: never in the arguments, where every user's ps shows it.
        std::optional<std::string> read = ReadPasswordLine(*options.Value("--user"), stopAsked);
        if (!read) {
            why = "ended before the password was read";
            return false;
        }
        std::string password = std::move(*read);
        Wipe(*read);
        run.password = Utf8ToWString(password);
        Wipe(password);
        if (run.user.empty() || run.password.empty()) {
            why = "the user name and the password must not be empty";
            return false;
        }
        return true;
    }
    if (run.remember) {
        why = "--remember goes with --user and --password-stdin";
        return false;
    }
    if (settings::ReadInt(settings::kLogin, settings::kRememberPwd, 0) != 0) {
        const std::string name = settings::ReadText(settings::kLogin, settings::kName);
        run.user = StringToWString(name);
        run.password = StringToWString(settings::ReadRememberedPassword(name));
    }
    if (run.user.empty() || run.password.empty()) {
        why = "no remembered login: give --user NAME --password-stdin";
        return false;
    }
    return true;
}

// False when the output is gone (its reader ended).
bool Print(const Report& report, bool json) {
    return PrintLine(json ? AsJson(report) : report.text);
}

// SIGINT, SIGTERM and SIGHUP (the terminal of an ssh session closed) end the run as one: they
// are taken by a thread of their own, which tells the run's thread, so that the link is hung up,
// its entry deleted and the session signed out however the run is told to end.
class StopSignals {
  public:
    // asked turns true on the signal's own thread, for a wait that does not run the queue.
    StopSignals(MainQueue& queue, std::atomic<bool>& asked, std::function<void()> stop) {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGHUP);
        sigaddset(&set_, SIGUSR1);  // the thread's own end
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
        thread_ = std::thread([this, &queue, &asked, stop = std::move(stop)] {
            int signal = 0;
            while (sigwait(&set_, &signal) == 0 && signal != SIGUSR1) {
                asked = true;
                queue.Post(stop);
            }
        });
    }
    ~StopSignals() {
        pthread_kill(thread_.native_handle(), SIGUSR1);
        thread_.join();
    }

  private:
    sigset_t set_{};
    std::thread thread_;
};

}  // namespace

int RunCommand(const std::vector<std::string>& arguments) {
    // The run's own thread blocks the signals before any other thread starts, so that they all
    // leave them to the one that waits for them.
    MainQueue queue;
    bool stopping = false;
    std::atomic<bool> stopAsked{false};
    StopSignals signals(queue, stopAsked, [&stopping] { stopping = true; });
    // Nobody reads the reports any more: end as on SIGTERM, even if no report is due to show it.
    OutputWatch output([&queue, &stopping] { queue.Post([&stopping] { stopping = true; }); });

    std::string why;
    std::unique_ptr<platform::SingleInstanceLock> lock;
    const platform::InstanceLockResult locked =
        platform::SingleInstanceLock::Acquire(kInstanceLockName, &lock);
    const auto otherOwner = [] {
        return Fail(kExitOtherOwner,
                    {kReasonOtherOwner,
                     "another Orvalen owns the link (the window or orvalen-cli run); use "
                     "orvalen-cli status, switch or disconnect to talk to it",
                     std::nullopt, ""});
    };
    if (locked == platform::InstanceLockResult::AlreadyHeld) {
        return otherOwner();
    }
    if (!PrepareHeadlessStartup(why)) {
        return Fail(kExitFailed, {kReasonFailed, why, std::nullopt, ""});
    }
    // Before anything signs in, so that --force never ends the session of an owner that merely
    // runs with another runtime folder.
    std::unique_ptr<DataFolderLock> userLock;
    switch (DataFolderLock::Acquire(FileSystemPath(g_wsDataFilePath), &userLock)) {
        case DataFolderLock::Result::AlreadyHeld:
            return otherOwner();
        case DataFolderLock::Result::Failed:
            return Fail(kExitFailed, {kReasonFailed, "the data folder's owner lock cannot be taken",
                                      std::nullopt, ""});
        case DataFolderLock::Result::Acquired:
            break;
    }
    RunOptions run;
    if (!ReadRunOptions(arguments, stopAsked, run, why)) {
        return stopAsked ? Fail(kExitFailed, {kReasonFailed, why, std::nullopt, ""})
                         : UsageError(why);
    }

    session::SessionOptions options;
    options.client = std::make_shared<ManagerClient>(ChooseServerAddress(), ServerPort(),
                                                     kServerIoTimeoutMs, kServerConnectTimeoutMs);
    options.remoteAccess = dialer::RemoteAccessFromEnvironment();
    options.phoneBook = dialer::PhoneBookPath();
    options.preSharedKey = dialer::PreSharedKeySetting();
    session::SwitchSession session(std::move(options));

    RunReporter reporter(WStringToUtf8(run.user));
    // The control interface's name is taken once signed in with the lines fetched, when a command
    // can be served: a service manager that waits for the name (Type=dbus) then reports the start
    // done only when "orvalen-cli switch" can work.
    std::unique_ptr<control::ControlService> control;
    const auto startControl = [&] {
        control = control::ControlService::Start(session, why);
        if (control != nullptr) {
            session.AddObserver(control.get(), control->Delivery());
        } else {
            std::fprintf(stderr, "orvalen-cli: the control interface is off (%s)\n", why.c_str());
        }
    };
    bool controlStarted = false;
    int exitCode = kExitDone;
    bool ended = false;
    struct Observer : session::SessionObserver {
        std::function<void(const session::SessionEvent&)> handle;
        void OnSessionEvent(const session::SessionEvent& e) override { handle(e); }
    } observer;
    observer.handle = [&](const session::SessionEvent& event) {
        for (const Report& report : reporter.OnEvent(event)) {
            // Nobody reads the reports any more ("run --json | head"): end as on SIGTERM rather
            // than hold a link nobody watches.
            if (!Print(report, run.json)) {
                stopping = true;
            }
        }
        const auto* answered = std::get_if<session::SignInAnswered>(&event);
        if (answered != nullptr && answered->code == 0) {
            if (run.remember) {
                // Remembered only once the server took it, as the window does.
                std::string password = WStringToString(run.password);
                settings::RememberLogin(WStringToString(run.user), password);
                Wipe(password);
            }
            Wipe(run.password);
        }
        switch (reporter.next()) {
            case RunReporter::Next::FetchLines:
                // A gold account can dial the static lines only.
                session.FetchLines(run.staticLines || reporter.staticLinesOnly() ? 1 : 0,
                                   !*run.preferences.useL2tp, "[thread]cli:GetVPNServerRegion");
                break;
            case RunReporter::Next::Connect: {
                const session::SessionStatus status = session.Status();
                control::SwitchRequest request;
                if (!control::ResolveSwitchRequest(run.selection, *status.lists, request, why)) {
                    Print(Report{"error",
                                 {{"reason", std::string("no_such_line")}, {"text", why}},
                                 "error: " + why},
                          run.json);
                    exitCode = kExitFailed;
                    ended = true;
                    break;
                }
                if (request.selection) {
                    session.SetSelection(*request.selection);
                }
                session.Switch("[thread]cli:ConnectVPN");
                if (!controlStarted) {
                    controlStarted = true;
                    startControl();
                }
                break;
            }
            case RunReporter::Next::EndSignInRefused:
                exitCode = kExitSignInRefused;
                ended = true;
                break;
            case RunReporter::Next::EndServerUnreachable:
                exitCode = kExitServerUnreachable;
                ended = true;
                break;
            case RunReporter::Next::EndFailed:
                exitCode = kExitFailed;
                ended = true;
                break;
            case RunReporter::Next::EndNothingLeft:
                exitCode = kExitNothingLeft;
                ended = true;
                break;
            case RunReporter::Next::EndSignedInElsewhere:
                exitCode = kExitSignedInElsewhere;
                ended = true;
                break;
            case RunReporter::Next::GoOn:
                break;
        }
    };
    session.AddObserver(&observer,
                        [&queue](std::function<void()> call) { queue.Post(std::move(call)); });
    session.SetPreferences(run.preferences);

    session.SignIn(run.user, run.password, run.force, "[thread]cli:Login");
    // The session keeps it for its dials; this copy goes once the sign-in has answered.
    if (!run.remember) {
        Wipe(run.password);
    }
    while (!stopping && !ended) {
        queue.Take()();
    }

    // The end: the link hung up and its entry deleted, the session signed out.
    if (control != nullptr) {
        session.RemoveObserver(control.get());
        control.reset();
    }
    session.RemoveObserver(&observer);
    session.Close();
    Print(RunReporter::SignedOut(), run.json);
    return exitCode;
}

}  // namespace orvalen::cli
