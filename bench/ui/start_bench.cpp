// Cold start of the main window, next to a bare Qt window with the same widgets showing the same
// texts in the same fonts (no skin file, style sheet or images).
//
// Each run is a new process (this program started again in a child mode) with fresh HOME and XDG
// folders, so the program's start-up seeds its settings as on a first start. The main window's
// first run writes what its widgets show (kind, text, font, shown or not) to a file that the bare
// window is then built from. The parent times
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

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QFontInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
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
#include "platform/qt/font_warm_up.h"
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

// ---- What the main window shows ---------------------------------------------------------------

// One widget as the bare window rebuilds it: its kind, whether it shows, its font and its text.
struct Shown {
    QString kind;
    bool visible = false;
    QString family;
    int pixelSize = 0;
    int weight = 0;
    QString text;
};

QString Escaped(QString text) {
    return text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('\t'), QStringLiteral("\\t"))
        .replace(QLatin1Char('\n'), QStringLiteral("\\n"));
}

QString Unescaped(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\\') && i + 1 < text.size()) {
            const QChar next = text[++i];
            out += next == QLatin1Char('t')   ? QChar('\t')
                   : next == QLatin1Char('n') ? QChar('\n')
                                              : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

void WriteShown(const QWidget& window, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return;
    }
    for (QWidget* w : window.findChildren<QWidget*>()) {
        // The skin's own widgets; the parts a control makes itself (a list's viewport, header and
        // scroll bars) come with the bare window's controls as they do with the skin's.
        if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"))) {
            continue;
        }
        Shown shown;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            shown.kind = QStringLiteral("label");
            shown.text = label->text();
        } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
            shown.kind = QStringLiteral("check");
            shown.text = check->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            shown.kind = QStringLiteral("button");
            shown.text = button->text();
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            shown.kind = QStringLiteral("edit");
            shown.text = edit->text();
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            shown.kind = QStringLiteral("combo");
            shown.text = combo->currentText();
        } else if (qobject_cast<QAbstractItemView*>(w) != nullptr) {
            shown.kind = QStringLiteral("list");
        } else {
            shown.kind = QStringLiteral("widget");
        }
        const QFontInfo font(w->font());
        const QStringList fields = {
            shown.kind,
            w->isVisibleTo(&window) ? QStringLiteral("1") : QStringLiteral("0"),
            font.family(),
            QString::number(font.pixelSize()),
            QString::number(font.weight()),
            Escaped(shown.text)};
        file.write((fields.join(QLatin1Char('\t')) + QLatin1Char('\n')).toUtf8());
    }
}

std::vector<Shown> ReadShown(const QString& path) {
    std::vector<Shown> widgets;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return widgets;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QStringList fields = QString::fromUtf8(line).split(QLatin1Char('\t'));
        if (fields.size() != 6) {
            continue;
        }
        widgets.push_back(Shown{fields[0], fields[1] == QLatin1String("1"), fields[2],
                                fields[3].toInt(), fields[4].toInt(), Unescaped(fields[5])});
    }
    return widgets;
}

// Reports once the window has painted its first frame, then ends the process; with a path not
// written yet, first writes there what the window's widgets show.
class FirstFrame : public QObject {
  public:
    FirstFrame(QWidget* window, QString shownPath = QString())
        : window_(window), shownPath_(std::move(shownPath)) {
        window->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == window_ && e->type() == QEvent::Paint && !reported_) {
            reported_ = true;
            // After this paint has been delivered.
            QTimer::singleShot(0, [w = window_, path = shownPath_] {
                const long rssKb = PeakRssKb();
                if (!path.isEmpty() && !QFile::exists(path)) {  // the unmeasured first run
                    WriteShown(*w, path);
                }
                std::printf("shown widgets=%d rss_kb=%ld\n", WidgetCount(*w), rssKb);
                std::fflush(stdout);
                std::_Exit(0);
            });
        }
        return false;
    }

  private:
    QWidget* window_;
    QString shownPath_;
    bool reported_ = false;
};

// ---- Child: the program's start-up and main window ------------------------------------------

int RunMainWindowChild(int argc, char** argv, const QString& shownPath) {
    // As the program's main does.
    const orvalen::platform::FontConfigWarmUp fontConfig;
    QApplication app(argc, argv);
    orvalen::platform::QtDialogService dialogs;
    orvalen::platform::SetDialogService(&dialogs);
    return orvalen::RunStartup([&shownPath] {
        orvalen::ui::CMainWnd window;
        window.Create(orvalen::toolkit::SkinResourcePath(orvalen::ui::CMainWnd::GetSkinFile()));
        window.CenterWindow();
        FirstFrame watch(&window, shownPath);
        window.ShowModal();
    });
}

// ---- Child: a bare window with the same widgets, texts and fonts --------------------------------

QWidget* BareWidget(const Shown& shown) {
    if (shown.kind == QLatin1String("label")) {
        return new QLabel(shown.text);
    }
    if (shown.kind == QLatin1String("check")) {
        return new QCheckBox(shown.text);
    }
    if (shown.kind == QLatin1String("button")) {
        return new QPushButton(shown.text);
    }
    if (shown.kind == QLatin1String("edit")) {
        return new QLineEdit(shown.text);
    }
    if (shown.kind == QLatin1String("combo")) {
        auto* combo = new QComboBox;
        combo->addItem(shown.text);
        return combo;
    }
    if (shown.kind == QLatin1String("list")) {
        return new QTreeView;
    }
    return new QWidget;
}

int RunBareChild(int argc, char** argv, const QString& shownPath) {
    QApplication app(argc, argv);
    const std::vector<Shown> widgets = ReadShown(shownPath);
    if (widgets.empty()) {
        return 3;
    }
    QWidget window;
    window.resize(800, 500);
    auto* grid = new QGridLayout(&window);
    int at = 0;
    for (const Shown& shown : widgets) {
        QWidget* w = BareWidget(shown);
        QFont font(shown.family);
        font.setPixelSize(std::max(shown.pixelSize, 1));
        font.setWeight(static_cast<QFont::Weight>(shown.weight));
        w->setFont(font);
        grid->addWidget(w, at / 8, at % 8);
        ++at;
        w->setVisible(shown.visible);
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

void Print(const char* what, const Summary& summary) {
    std::printf("  %-40s %8.1f ms  [%6.1f .. %6.1f]   peak RSS %6.1f MiB   widgets %d\n", what,
                summary.median, summary.min, summary.max, summary.rssKb / 1024.0, summary.widgets);
    std::fflush(stdout);
}

// Runs the two children in turns, so that a change of the machine's load falls on both alike.
bool Measure(const std::vector<std::string>& mainArgs, const std::vector<std::string>& bareArgs,
             int count, const fs::path& scratch, Summary& main, Summary& bare) {
    // One unmeasured run of each, so the files come from the page cache (and the main window's
    // writes what the bare one shows).
    SpawnChild(mainArgs, scratch);
    SpawnChild(bareArgs, scratch);
    std::vector<Run> mainRuns;
    std::vector<Run> bareRuns;
    for (int i = 0; i < count; ++i) {
        const Run m = SpawnChild(mainArgs, scratch);
        const Run b = SpawnChild(bareArgs, scratch);
        if (m.ms < 0 || b.ms < 0) {
            std::fprintf(stderr, "%s did not report its window\n",
                         m.ms < 0 ? "the main window" : "the bare window");
            return false;
        }
        mainRuns.push_back(m);
        bareRuns.push_back(b);
    }
    main = Summarise(mainRuns);
    bare = Summarise(bareRuns);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
        const QString shownPath = argc >= 4 ? QString::fromLocal8Bit(argv[3]) : QString();
        if (std::strcmp(argv[2], "mainwnd") == 0) {
            return RunMainWindowChild(argc, argv, shownPath);
        }
        if (std::strcmp(argv[2], "bare") == 0 && !shownPath.isEmpty()) {
            return RunBareChild(argc, argv, shownPath);
        }
        return 2;
    }
    const int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 7;
    const fs::path scratch =
        fs::temp_directory_path() / ("orvalen-ui-bench-" + std::to_string(getpid()));
    const std::string shownPath = scratch.string() + ".shown";
    std::error_code stale;
    fs::remove(shownPath, stale);
    const bool display =
        std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
    std::printf(
        "Cold start to the window's first painted frame (%s), %d runs each, median [min .. max]\n",
        display ? "on the display" : "offscreen", runs);

    Summary main{};
    Summary bare{};
    const bool ok = Measure({"--child", "mainwnd", shownPath}, {"--child", "bare", shownPath}, runs,
                            scratch, main, bare);
    if (ok) {
        Print("Orvalen main window (start-up, skin)", main);
        Print("bare Qt window, same texts and fonts", bare);
    }
    std::error_code ec;
    fs::remove_all(scratch, ec);
    fs::remove(shownPath, ec);
    if (!ok) {
        return 1;
    }
    std::printf("  main window / bare: time x%.2f, peak memory x%.2f\n", main.median / bare.median,
                static_cast<double>(main.rssKb) / static_cast<double>(bare.rssKb));
    return 0;
}
