// Prints, in one run:
//  - login to a filled line list: from the click on "登录" to the province combo box filled and
//    the list showing every dynamic line, against the development server in process with the
//    demo data (median and range of several sign-ins, each in a new window), next to the same
//    remote calls made one after another by a ManagerClient alone;
//  - for 10,000 static lines, the list build (province combo and all rows), a header sort by name
//    and a search, in the main window, next to a bare QTableView over a plain table model doing
//    the same work from the same records.
// Windows are not shown; without a display Qt draws offscreen. Settings go to a scratch folder.
//
//   lines_bench [sign-ins] [rounds]   (defaults 5 and 5)

#include <unistd.h>
#include <QAbstractButton>
#include <QAbstractTableModel>
#include <QApplication>
#include <QDeadlineTimer>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/paths.h"
#include "devserver/dev_server.h"
#include "platform/dialogs.h"
#include "rpc/manager_client.h"
#include "ui/line_lists.h"
#include "ui/main_wnd.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/skin_loader.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orvalen::ui::CMainWnd;
namespace toolkit = orvalen::toolkit;

constexpr int kStaticLines = 10000;
constexpr int kColumns = 27;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Summary {
    double median = 0;
    double min = 0;
    double max = 0;
};

Summary Summarise(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return Summary{times[times.size() / 2], times.front(), times.back()};
}

void Print(const char* what, const Summary& s) {
    std::printf("  %-44s %9.2f ms  [%.2f .. %.2f]\n", what, s.median, s.min, s.max);
}

// Runs the event loop until pred holds, looking after every batch of events: the window's
// messages are handled as soon as they are posted, as in the program (a poll with sleeps between
// would add its own period to every hop between a task and the window).
bool WaitFor(const std::function<bool()>& pred) {
    const QDeadlineTimer deadline(60000);
    QTimer wake;  // the deadline is seen even when nothing is posted
    wake.start(50);
    while (!pred()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The main window with the members the bench drives.
class BenchWnd : public CMainWnd {
  public:
    ~BenchWnd() override { StopTasks(); }
    QObject* C(const char* name) const { return FindControl(QString::fromLatin1(name)); }
    using CMainWnd::FillProvinceCombo;
    using CMainWnd::m_bIdle;
    using CMainWnd::m_nLineType;
    using CMainWnd::m_pLines;
    using CMainWnd::OnListHeaderClick;
    using CMainWnd::SearchLines;

  protected:
    bool IsSystemTrayAvailable() const override { return false; }
};

std::unique_ptr<BenchWnd> OpenWindow() {
    auto w = std::make_unique<BenchWnd>();
    w->Create(toolkit::SkinResourcePath(CMainWnd::GetSkinFile()));
    QCoreApplication::processEvents();
    return w;
}

// ---- Login to a filled list ---------------------------------------------------------------------

bool SignInRuns(int runs, std::vector<double>& times, std::size_t& lines) {
    for (int i = 0; i < runs; ++i) {
        std::unique_ptr<BenchWnd> w = OpenWindow();
        toolkit::SetText(w->C("EditOfLoginName"), QStringLiteral("demo"));
        toolkit::SetText(w->C("EditOfLoginPwd"), QStringLiteral("demo123"));
        auto* login = qobject_cast<QAbstractButton*>(w->C("BtnOfLogin"));
        const auto start = Clock::now();
        login->click();
        const bool filled = WaitFor([&] {
            return toolkit::SelectedTab(w->C("TabOfMainWnd")) == 2 && w->m_bIdle == 1 &&
                   toolkit::ComboCount(w->C("ComboOfProvince")) > 0 &&
                   toolkit::ListRowCount(w->C("ListOfServers")) > 0;
        });
        const double ms = MsSince(start);
        if (!filled) {
            std::printf("  the sign-in did not fill the list: %s\n",
                        toolkit::Text(w->C("LabOfLoginNotify")).toStdString().c_str());
            return false;
        }
        times.push_back(ms);
        lines = static_cast<std::size_t>(toolkit::ListRowCount(w->C("ListOfServers")));
        // Signed out, so that the next window signs in without ending this session.
        qobject_cast<QAbstractButton*>(w->C("BtnOfLogOut"))->click();
        WaitFor([&] { return toolkit::SelectedTab(w->C("TabOfMainWnd")) == 0; });
    }
    return true;
}

// The remote calls of a sign-in to a filled list, made one after another by a ManagerClient alone:
// the login, the account record, one keep-alive, then the dynamic lines as the window fetches
// them. Returns the number of calls; signs out after each run, outside the timing.
int RpcRuns(int runs, int port, std::vector<double>& times) {
    int calls = 0;
    for (int i = 0; i < runs; ++i) {
        orvalen::ManagerClient client("127.0.0.1", port, 3000, 5000);
        const auto start = Clock::now();
        int made = 0;
        if (client.userLogin("demo", "demo123", -1, 0, "1.1.0.1") != 0) {
            std::printf("  the demo account cannot sign in\n");
            return -1;
        }
        vpnms::VpnUserInfoStruct info;
        client.getUserInfo(info);
        client.activateHeartbeat();
        made += 3;
        // Counts the fetch's own calls as they are made.
        class CountingSource : public orvalen::session::ManagerLineSource {
          public:
            using ManagerLineSource::ManagerLineSource;
            int Regions(const std::string& c, orvalen::RegionLists& out) override {
                ++count;
                return ManagerLineSource::Regions(c, out);
            }
            int Cities(const std::string& p, orvalen::RegionLists& out) override {
                ++count;
                return ManagerLineSource::Cities(p, out);
            }
            int count = 0;
        } source(client);
        std::vector<orvalen::session::ProvinceEntry> provinces;
        std::vector<orvalen::session::DynamicLine> lines;
        orvalen::session::FetchDynamicLines(source, provinces, lines);
        times.push_back(MsSince(start));
        calls = made + source.count;
        client.userLogout();
    }
    return calls;
}

// ---- 10,000 static lines ------------------------------------------------------------------------

std::vector<vpnms::VpnServerInfoStruct> StaticLines() {
    const char* const regions[] = {"广东广州", "浙江杭州", "江苏南京", "北京朝阳", "上海浦东"};
    const char* const carriers[] = {"电信", "联通", "移动"};
    std::vector<vpnms::VpnServerInfoStruct> lines;
    // A fixed shuffle of the numbers, so that the sort has work to do.
    for (int i = 0; i < kStaticLines; ++i) {
        const int n = (i * 7919) % kStaticLines;
        vpnms::VpnServerInfoStruct line;
        line.RegionName = std::string(regions[n % 5]) + carriers[n % 3] + "-" + std::to_string(n);
        line.IP = "10." + std::to_string(n / 65536 % 256) + "." + std::to_string(n / 256 % 256) +
                  "." + std::to_string(n % 256);
        line.DisplayIP = line.IP;
        line.Protocols = n % 4 == 0 ? "L2TP" : "L2TP|PPTP";
        lines.push_back(std::move(line));
    }
    return lines;
}

struct ListFigures {
    std::vector<double> build;
    std::vector<double> sort;
    std::vector<double> search;
    int rows = 0;
    int hits = 0;
};

const QString kSearch = QStringLiteral("10.0.1");

void MainWindowRounds(int rounds, const std::vector<vpnms::VpnServerInfoStruct>& lines,
                      ListFigures& f) {
    std::unique_ptr<BenchWnd> w = OpenWindow();
    auto shown = std::make_shared<orvalen::session::LineLists>();
    shown->lineType = 1;
    shown->staticLines = lines;
    shown->provinces = {orvalen::session::ProvinceEntry{"all", 0, kStaticLines - 1}};
    w->m_pLines = std::move(shown);
    w->m_nLineType = 1;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        w->FillProvinceCombo();  // selects the first entry: every row is built
        f.build.push_back(MsSince(start));
        f.rows = toolkit::ListRowCount(w->C("ListOfServers"));

        // The first click sorts ascending, whatever the round.
        start = Clock::now();
        w->OnListHeaderClick(QStringLiteral("ListHeadOfName"));
        f.sort.push_back(MsSince(start));
        w->OnListHeaderClick(QStringLiteral("ListHeadOfName"));

        toolkit::SetText(w->C("EditOfSearch"), kSearch);
        start = Clock::now();
        w->SearchLines();
        f.search.push_back(MsSince(start));
        f.hits = toolkit::ListRowCount(w->C("ListOfServers"));
        QCoreApplication::processEvents();
    }
}

// The bare comparison: a table model holding each row's texts, as one would write it for a list
// of records, under a plain QTableView; sorted with std::sort on the column's text.
struct BareRow {
    QString name;
    QString info;
    QString delay;
    QString protocol;
    QString online;
};

class BareModel : public QAbstractTableModel {
  public:
    int rowCount(const QModelIndex& = QModelIndex()) const override {
        return static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex& = QModelIndex()) const override { return kColumns; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole) {
            return {};
        }
        const BareRow& row = rows_[static_cast<std::size_t>(index.row())];
        switch (index.column()) {
            case 2:
                return row.name;
            case 7:
                return row.info;
            case 9:
                return row.delay;
            case 18:
                return row.protocol;
            case 26:
                return row.online;
            default:
                return {};
        }
    }
    void SetRows(std::vector<BareRow> rows) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }
    void SortByName(bool ascending) {
        beginResetModel();
        std::sort(rows_.begin(), rows_.end(), [ascending](const BareRow& a, const BareRow& b) {
            return ascending ? a.name < b.name : b.name < a.name;
        });
        endResetModel();
    }

  private:
    std::vector<BareRow> rows_;
};

BareRow MakeBareRow(const vpnms::VpnServerInfoStruct& line, bool hit) {
    BareRow row;
    row.name = QString::fromStdString(line.RegionName);
    std::string ip = line.DisplayIP;
    if (!hit) {
        ip = ip.substr(0, ip.rfind('.') + 1) + "*";
    }
    row.info = QString::fromStdString(ip);
    row.delay = QString::number(std::rand() % 100) + QStringLiteral("ms");
    if (!hit) {
        row.protocol = QString::fromStdString(line.Protocols);
    }
    row.online = QString::number(std::rand() % 48) + QStringLiteral("%");
    return row;
}

void BareRounds(int rounds, const std::vector<vpnms::VpnServerInfoStruct>& lines, ListFigures& f) {
    BareModel model;
    QTableView view;
    view.setModel(&model);
    const std::string needle = kSearch.toStdString();
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        std::vector<BareRow> rows;
        rows.reserve(lines.size());
        for (const auto& line : lines) {
            rows.push_back(MakeBareRow(line, false));
        }
        model.SetRows(std::move(rows));
        f.build.push_back(MsSince(start));
        f.rows = model.rowCount();

        start = Clock::now();
        model.SortByName(true);
        f.sort.push_back(MsSince(start));
        model.SortByName(false);

        start = Clock::now();
        std::vector<BareRow> hits;
        for (const auto& line : lines) {
            if (line.RegionName.find(needle) != std::string::npos ||
                line.DisplayIP.find(needle) != std::string::npos) {
                hits.push_back(MakeBareRow(line, true));
            }
        }
        model.SetRows(std::move(hits));
        f.search.push_back(MsSince(start));
        f.hits = model.rowCount();
        QCoreApplication::processEvents();
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int signIns = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 5;
    const int rounds = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 5;
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    // A scratch world for the settings the window writes.
    const fs::path scratch =
        fs::temp_directory_path() / ("orvalen-lines-bench-" + std::to_string(getpid()));
    fs::create_directories(scratch);
    for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
        setenv(var, (scratch / var).c_str(), 1);
        fs::create_directories(scratch / var);
        fs::permissions(scratch / var, fs::perms::owner_all);
    }
    setenv("XDG_CONFIG_DIRS", (scratch / "xdg").c_str(), 1);

    std::string error;
    std::optional<orvalen::devserver::ServiceData> data =
        orvalen::devserver::LoadServiceData(ORVALEN_DEMO_DATA, error);
    if (!data) {
        std::printf("cannot read the demo data: %s\n", error.c_str());
        return 1;
    }
    orvalen::devserver::DevServer::Options options;
    options.port = 0;
    options.log = false;
    orvalen::devserver::DevServer server(std::move(*data), options);
    if (!server.Start(error)) {
        std::printf("cannot start the development server: %s\n", error.c_str());
        return 1;
    }
    setenv("ORVALEN_SERVER_HOST", "127.0.0.1", 1);
    setenv("ORVALEN_SERVER_FALLBACK_IP", "127.0.0.1", 1);
    setenv("ORVALEN_SERVER_PORT", std::to_string(server.Port()).c_str(), 1);

    QApplication app(argc, argv);
    orvalen::InitProcessPaths();
    fs::create_directories(orvalen::FileSystemPath(orvalen::g_wsDataFilePath));
    std::printf("Line lists (%s)\n", std::getenv("DISPLAY") != nullptr ? "display" : "offscreen");

    std::vector<double> signInTimes;
    std::size_t dynamicLines = 0;
    if (!SignInRuns(signIns, signInTimes, dynamicLines)) {
        return 1;
    }
    std::vector<double> rpcTimes;
    const int calls = RpcRuns(signIns, server.Port(), rpcTimes);
    if (calls < 0) {
        return 1;
    }
    std::printf("Login to a filled list, demo data on loopback (%zu dynamic lines), %d sign-ins:\n",
                dynamicLines, signIns);
    Print("click on 登录 to every line listed", Summarise(signInTimes));
    std::printf("  %d remote calls alone, one after another:\n", calls);
    Print("ManagerClient, no window", Summarise(rpcTimes));
    std::printf("  sign-in / its calls alone: x%.2f\n",
                Summarise(signInTimes).median / Summarise(rpcTimes).median);

    const std::vector<vpnms::VpnServerInfoStruct> lines = StaticLines();
    ListFigures window;
    ListFigures bare;
    MainWindowRounds(rounds, lines, window);
    BareRounds(rounds, lines, bare);
    std::printf("%d static lines, %d rounds, median [min .. max]:\n", kStaticLines, rounds);
    std::printf(" main window (%d rows, %d hits for \"%s\")\n", window.rows, window.hits,
                kSearch.toStdString().c_str());
    Print("list build (combo and rows)", Summarise(window.build));
    Print("header sort by name", Summarise(window.sort));
    Print("search", Summarise(window.search));
    std::printf(" bare QTableView over a plain model (%d rows, %d hits)\n", bare.rows, bare.hits);
    Print("list build", Summarise(bare.build));
    Print("sort by column 2", Summarise(bare.sort));
    Print("search", Summarise(bare.search));
    std::printf(" main window / bare: build x%.2f, sort x%.2f, search x%.2f\n",
                Summarise(window.build).median / Summarise(bare.build).median,
                Summarise(window.sort).median / Summarise(bare.sort).median,
                Summarise(window.search).median / Summarise(bare.search).median);

    server.Stop();
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return 0;
}
