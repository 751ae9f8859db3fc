// Cold start of the main window, next to a bare Qt window with the same number of widgets.
//
// Each run is a new process (this program started again in a child mode) with fresh HOME and XDG
// folders, so the program's start-up seeds its settings as on a first start. The parent times
// from the spawn to the child's report that its window has painted its first frame; the child
// reports its peak resident memory (ru_maxrss) at that moment. The window appears on the display
// in use, or offscreen when there is none.
//
//   ui_start_bench [runs]        (default 7)

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/startup.h"
#include "platform/dialogs.h"
#include "platform/qt/qt_dialog_service.h"
#include "ui/main_wnd.h"
#include "ui/toolkit/skin_loader.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int WidgetCount(const QWidget& window) {
    return static_cast<int>(window.findChildren<QWidget*>().size());
}

// Reports once the window has painted its first frame, then ends the process.
class FirstFrame : public QObject {
  public:
    explicit FirstFrame(QWidget* window) : window_(window) { window->installEventFilter(this); }

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == window_ && e->type() == QEvent::Paint && !reported_) {
            reported_ = true;
            // After this paint has been delivered.
            QTimer::singleShot(0, [w = window_] {
                std::printf("shown widgets=%d rss_kb=%ld\n", WidgetCount(*w), PeakRssKb());
                std::fflush(stdout);
                std::_Exit(0);
            });
        }
        return false;
    }

  private:
    QWidget* window_;
    bool reported_ = false;
};

// ---- Child: the program's start-up and main window ------------------------------------------

int RunMainWindowChild(int argc, char** argv) {
    QApplication app(argc, argv);
    orvalen::platform::QtDialogService dialogs;
    orvalen::platform::SetDialogService(&dialogs);
    return orvalen::RunStartup([] {
        orvalen::ui::CMainWnd window;
        window.Create(orvalen::toolkit::SkinResourcePath(orvalen::ui::CMainWnd::GetSkinFile()));
        window.CenterWindow();
        FirstFrame watch(&window);
        window.ShowModal();
    });
}

// ---- Child: a bare window with as many widgets ------------------------------------------------

int RunBareChild(int argc, char** argv, int widgets) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(800, 500);
    auto* grid = new QGridLayout(&window);
    for (int i = 0; WidgetCount(window) < widgets; ++i) {
        QWidget* w = nullptr;
        switch (i % 6) {
            case 0:
                w = new QLabel(QStringLiteral("标签 %1").arg(i));
                break;
            case 1:
                w = new QPushButton(QStringLiteral("按钮 %1").arg(i));
                break;
            case 2:
                w = new QLineEdit(QStringLiteral("%1").arg(i));
                break;
            case 3:
                w = new QCheckBox(QStringLiteral("选项 %1").arg(i));
                break;
            case 4: {
                auto* combo = new QComboBox;
                combo->addItems(
                    {QStringLiteral("从不"), QStringLiteral("1 次"), QStringLiteral("一直")});
                w = combo;
                break;
            }
            default:
                w = new QWidget;
                break;
        }
        grid->addWidget(w, i / 8, i % 8);
    }
    FirstFrame watch(&window);
    window.show();
    return app.exec();
}

// ---- Parent -------------------------------------------------------------------------------------

struct Run {
    double ms = 0;
    int widgets = 0;
    long rssKb = 0;
};

// Starts this program in a child mode with fresh folders; nullopt-like Run{-1} when it failed.
Run SpawnChild(const std::vector<std::string>& args, const fs::path& scratch) {
    fs::remove_all(scratch);
    for (const char* sub : {"home", "data", "config", "etc", "run"}) {
        fs::create_directories(scratch / sub);
    }
    fs::permissions(scratch / "run", fs::perms::owner_all, fs::perm_options::replace);

    std::vector<std::string> env;
    const std::vector<std::string> overrides = {
        "HOME=" + (scratch / "home").string(),
        "XDG_DATA_HOME=" + (scratch / "data").string(),
        "XDG_CONFIG_HOME=" + (scratch / "config").string(),
        "XDG_CONFIG_DIRS=" + (scratch / "etc").string(),
        "XDG_RUNTIME_DIR=" + (scratch / "run").string(),
        // The client is made at start-up; it must not look a real host name up.
        "ORVALEN_SERVER_HOST=127.0.0.1",
        "ORVALEN_SERVER_FALLBACK_IP=127.0.0.1",
    };
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        const bool replaced = std::any_of(overrides.begin(), overrides.end(), [&](const auto& o) {
            return o.compare(0, name.size() + 1, name + "=") == 0;
        });
        if (!replaced) {
            env.push_back(entry);
        }
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        env.push_back("QT_QPA_PLATFORM=offscreen");
    }

    std::vector<char*> argv;
    std::string self = "/proc/self/exe";
    argv.push_back(self.data());
    std::vector<std::string> argsCopy = args;
    for (std::string& a : argsCopy) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) {
        return {-1};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return {-1};
    }
    // The child's output up to its report.
    std::string text;
    char buffer[512];
    Run run{-1};
    while (true) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        const std::size_t at = text.find("shown widgets=");
        if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
            run.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            std::sscanf(text.c_str() + at, "shown widgets=%d rss_kb=%ld", &run.widgets, &run.rssKb);
            break;
        }
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return run;
}

struct Summary {
    double median, min, max;
    long rssKb;
    int widgets;
};

Summary Summarise(std::vector<Run> runs) {
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.ms < b.ms; });
    std::vector<long> rss;
    for (const Run& r : runs) {
        rss.push_back(r.rssKb);
    }
    std::sort(rss.begin(), rss.end());
    return {runs[runs.size() / 2].ms, runs.front().ms, runs.back().ms, rss[rss.size() / 2],
            runs.front().widgets};
}

bool Measure(const char* what, const std::vector<std::string>& args, int count,
             const fs::path& scratch, Summary& summary) {
    std::vector<Run> runs;
    SpawnChild(args, scratch);  // one unmeasured run, so the files come from the page cache
    for (int i = 0; i < count; ++i) {
        const Run run = SpawnChild(args, scratch);
        if (run.ms < 0) {
            std::fprintf(stderr, "%s: the child did not report its window\n", what);
            return false;
        }
        runs.push_back(run);
    }
    summary = Summarise(runs);
    std::printf("  %-40s %8.1f ms  [%6.1f .. %6.1f]   peak RSS %6.1f MiB   widgets %d\n", what,
                summary.median, summary.min, summary.max, summary.rssKb / 1024.0, summary.widgets);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
        if (std::strcmp(argv[2], "mainwnd") == 0) {
            return RunMainWindowChild(argc, argv);
        }
        if (std::strcmp(argv[2], "bare") == 0 && argc >= 4) {
            return RunBareChild(argc, argv, std::atoi(argv[3]));
        }
        return 2;
    }
    const int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 7;
    const fs::path scratch =
        fs::temp_directory_path() / ("orvalen-ui-bench-" + std::to_string(getpid()));
    const bool display =
        std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
    std::printf(
        "Cold start to the window's first painted frame (%s), %d runs each, median [min .. max]\n",
        display ? "on the display" : "offscreen", runs);

    Summary main{};
    Summary bare{};
    const bool ok = Measure("Orvalen main window (start-up, skin)", {"--child", "mainwnd"}, runs,
                            scratch, main) &&
                    Measure("bare Qt window, as many widgets",
                            {"--child", "bare", std::to_string(main.widgets)}, runs, scratch, bare);
    std::error_code ec;
    fs::remove_all(scratch, ec);
    if (!ok) {
        return 1;
    }
    std::printf("  main window / bare: time x%.2f, peak memory x%.2f\n", main.median / bare.median,
                static_cast<double>(main.rssKb) / static_cast<double>(bare.rssKb));
    return 0;
}
