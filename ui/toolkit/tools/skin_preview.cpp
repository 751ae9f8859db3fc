// Renders the main window's skin to PNG files, to look at the skin without the program:
//   orvalen_skin_preview OUTPUT_FOLDER [--sample]
// writes login.png, register.png, notice.png and main.png; --sample fills the main page with
// made-up account and line texts. Runs on any Qt platform (offscreen, or under xvfb-run).
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <cstdio>

#include "ui/toolkit/controls.h"
#include "ui/toolkit/skin_loader.h"
#include "ui/toolkit/skin_window.h"

namespace {

using orvalen::toolkit::SkinWindow;

// Must run after Create, since the controls are looked up by name in the built skin. The texts
// stand in for what a signed-in session would show.
void FillSample(SkinWindow& w) {
    using namespace orvalen::toolkit;
    SetText(w.FindControl("LabOfUserName"), QStringLiteral("demo_user"));
    SetText(w.FindControl("LabOfUserType"), QStringLiteral("VIP会员"));
    SetText(w.FindControl("LabOfUserTime"), QStringLiteral("12天5时"));
    SetText(w.FindControl("LabOfMainNotify"), QStringLiteral("广东混拨\n 113.92.4.17"));
    SetText(w.FindControl("LabOfConnectTime"), QStringLiteral("3分12秒"));
    SetText(w.FindControl("EditOfAutoChange"), QStringLiteral("60"));
    QObject* combo = w.FindControl("ComboOfProvince");
    const char* provinces[] = {"所有城市", "广东", "浙江", "江苏", "四川"};
    // The bound 5 is the length of provinces, so the two have to change together.
    for (int i = 0; i < 5; ++i) {
        ComboAddItem(combo, QString::fromUtf8(provinces[i]), i);
    }
    ComboSelect(combo, 0);
    QObject* list = w.FindControl("ListOfServers");
    const struct {
        const char* name;
        const char* protocol;
        int delay;
        int rate;
    } rows[] = {
        {"所有城市混拨", "L2TP | PPTP", 23, 41}, {"广东混拨", "L2TP | PPTP", 37, 12},
        {"广州", "L2TP | PPTP", 18, 33},         {"深圳", "L2TP", 45, 8},
        {"佛山", "L2TP | PPTP", 61, 27},         {"浙江混拨", "L2TP | PPTP", 29, 19},
        {"杭州", "L2TP | PPTP", 12, 45},         {"宁波", "L2TP", 88, 3},
        {"江苏混拨", "L2TP | PPTP", 52, 36},     {"南京", "L2TP | PPTP", 40, 22},
        {"苏州", "L2TP | PPTP", 33, 17},
    };
    // Counts up with the rows, so the eleven rows carry the distinct tags 0 to 10.
    int tag = 0;
    for (const auto& r : rows) {
        // The numbers are column keys, not positions: 9 holds the delay and is the same key the
        // sort indicator below uses. For the first row the delay text is "23ms" and the rate text
        // "41%"; the last % in "%1%" has no digit after it, so arg() leaves it alone.
        ListAddRow(list, tag++,
                   {{2, QString::fromUtf8(r.name)},
                    {7, QStringLiteral("混拨线路")},
                    {9, QStringLiteral("%1ms").arg(r.delay)},
                    {18, QString::fromUtf8(r.protocol)},
                    {26, QStringLiteral("%1%").arg(r.rate)}});
    }
    ListSelectRow(list, 2);
    ListSetSortIndicator(list, 9, true);
}

bool Save(SkinWindow& w, const QString& folder, const QString& name) {
    // main never calls exec(), so pending layout and paint events are handled here; without this a
    // tab switched just before could be grabbed in its old state.
    QApplication::processEvents();
    const QString path = QDir(folder).filePath(name);
    // The image format follows from the file name's suffix, so name has to end in .png.
    const bool ok = w.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to exist before the window. It also takes Qt's own options, such as -platform, out of
    // the list that arguments() returns, so the folder stays at index 1.
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() < 2) {
        std::printf("usage: orvalen_skin_preview OUTPUT_FOLDER [--sample]\n");
        return 2;
    }
    const QString& folder = args.at(1);
    // The result is not looked at here: if the folder cannot be made, the saves below print FAILED
    // and the exit code is 1.
    QDir().mkpath(folder);
    SkinWindow w;
    if (!w.Create(orvalen::toolkit::SkinResourcePath(QStringLiteral("MainWnd.xml")))) {
        return 1;
    }
    const bool sample = args.contains(QStringLiteral("--sample"));
    if (sample) {
        FillSample(w);
    }
    w.show();
    QObject* pages = w.FindControl("TabOfMainWnd");
    QObject* loginPages = w.FindControl("TabOfLogin");
    // No tab is selected before this grab, so login.png shows the pages the skin opens with.
    bool ok = Save(w, folder, QStringLiteral("login.png"));
    orvalen::toolkit::SelectTab(loginPages, 1);
    // Save stands left of && so that it runs even after an earlier failure; one bad file does not
    // stop the others from being written.
    ok = Save(w, folder, QStringLiteral("register.png")) && ok;
    // Puts the login tabs back on their first page before the outer tab moves on.
    orvalen::toolkit::SelectTab(loginPages, 0);
    orvalen::toolkit::SelectTab(pages, 1);
    ok = Save(w, folder, QStringLiteral("notice.png")) && ok;
    orvalen::toolkit::SelectTab(pages, 2);
    ok = Save(w, folder, QStringLiteral("main.png")) && ok;
    return ok ? 0 : 1;
}
