#include "tests/login/session_fixture.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "app/paths.h"
#include "platform/dialogs.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/modal_loops.h"
#include "ui/toolkit/skin_loader.h"

namespace orvalen::ui::test {

namespace {

// Every wait of the program a thousand times shorter; set before anything reads the clock.
const bool kClockScaled = [] {
    setenv("ORVALEN_TIME_SCALE", "0.001", 1);
    return true;
}();

// Keeps its registrations in the FakeDesktop, not in itself, so a test can read them while the
// window owns the backend. The desktop must outlive it, because the destructor still locks the
// desktop's mutex and empties the key map.
class FakeHotKeys : public platform::GlobalHotKeys {
  public:
    explicit FakeHotKeys(FakeDesktop* desktop) : desktop_(desktop) {}
    ~FakeHotKeys() override {
        std::lock_guard<std::mutex> lock(desktop_->mutex);
        desktop_->keys.clear();
    }
    bool Register(int id, int functionKey) override {
        std::lock_guard<std::mutex> lock(desktop_->mutex);
        const auto& refused = desktop_->refused;
        const bool held = std::find(refused.begin(), refused.end(), functionKey) != refused.end();
        const bool taken =
            std::any_of(desktop_->keys.begin(), desktop_->keys.end(),
                        [functionKey](const auto& key) { return key.second == functionKey; });
        // Three cases refuse: the key is listed as held by another program, some id already has
        // the key, or the id already has a key. With {5: 8} registered, both (5, 9) and (6, 8)
        // fail, so changing a key needs Unregister first.
        if (held || taken || desktop_->keys.count(id) != 0) {
            return false;
        }
        desktop_->keys[id] = functionKey;
        return true;
    }
    bool Unregister(int id) override {
        std::lock_guard<std::mutex> lock(desktop_->mutex);
        return desktop_->keys.erase(id) != 0;
    }

  private:
    FakeDesktop* desktop_;
};

}  // namespace

// ---- SessionWnd ---------------------------------------------------------------------------------

std::size_t SessionWnd::CountOf(unsigned msg, std::optional<std::intptr_t> wParam) const {
    // An empty wParam matches every message with this number; a given one must be equal as well.
    return static_cast<std::size_t>(std::count_if(
        received.begin(), received.end(),
        [&](const Received& r) { return r.msg == msg && (!wParam || r.wParam == *wParam); }));
}

// The pointer leads into the received vector, so the next message handled may invalidate it.
const Received* SessionWnd::Last(unsigned msg) const {
    for (auto it = received.rbegin(); it != received.rend(); ++it) {
        if (it->msg == msg) {
            return &*it;
        }
    }
    return nullptr;
}

std::vector<std::string> SessionWnd::RunningLabels() {
    std::lock_guard<std::mutex> lock(m_mtxTasks);
    std::vector<std::string> labels;
    for (const auto& task : m_vecTasks) {
        // A std::string must not be built from a null pointer, hence the substitute text.
        labels.emplace_back(task->label != nullptr ? task->label : "(null)");
    }
    return labels;
}

// The lock ends with the call, so the returned record may be used only while that task stays in
// the list.
const ClassFuncTask* SessionWnd::RunningTask(const std::string& label) {
    std::lock_guard<std::mutex> lock(m_mtxTasks);
    for (const auto& task : m_vecTasks) {
        if (task->label != nullptr && label == task->label) {
            return task.get();
        }
    }
    return nullptr;
}

// ---- FakeDesktop --------------------------------------------------------------------------------

bool FakeDesktop::Press(int functionKey) {
    // Zero is a valid id, as the window's own id can be 0, so -1 stands for no match.
    int id = -1;
    platform::GlobalHotKeys::PressHandler handler;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [registered, key] : keys) {
            if (key == functionKey) {
                id = registered;
            }
        }
        handler = onPress;
    }
    if (id < 0 || !handler) {
        return false;
    }
    // Called on a copy after the lock is released: a handler that registers or releases a key
    // takes the same non-recursive mutex and would otherwise deadlock.
    handler(id);
    return true;
}

// The returned function keeps a pointer to this desktop, and each backend it makes replaces the
// press handler, so Press reaches the latest one.
platform::GlobalHotKeysFactory FakeDesktop::Factory() {
    return [this](platform::GlobalHotKeys::PressHandler press) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            onPress = std::move(press);
        }
        return std::make_unique<FakeHotKeys>(this);
    };
}

// ---- SessionTest --------------------------------------------------------------------------------

void SessionTest::SetUp() {
    ASSERT_TRUE(kClockScaled);
    InitProcessPaths();
    std::filesystem::create_directories(FileSystemPath(g_wsDataFilePath));
    platform::SetDialogService(&dialogs);
    platform::SetHostResolver(&resolver);
    ras = std::make_shared<platform::ras::SimulatedRas>();
}

// Belongs before Open, which passes the current ras to the window. Since fetch_add returns the old
// value, the first reads give 1000, 1001, 1002 unless the test moves manualNow.
void SessionTest::UseManualClock() {
    ras = std::make_shared<platform::ras::SimulatedRas>(
        platform::ras::SimulatedRas::Script(),
        [this] { return std::chrono::milliseconds(manualNow.fetch_add(1)); });
}

void SessionTest::TearDown() {
    // The window goes first because its destructor stops the tasks, which may still use the
    // server, the resolver and the dialogs. Pump then handles events left in the queue while those
    // services are still installed.
    wnd.reset();
    Pump();
    if (server != nullptr) {
        server->Stop();
        server.reset();
    }
    platform::SetGlobalHotKeysFactory({});
    platform::SetHostResolver(nullptr);
    platform::SetDialogService(nullptr);
    toolkit::ClearQuitMessage();
}

devserver::ServiceData SessionTest::DemoData() {
    std::string error;
    std::optional<devserver::ServiceData> data =
        devserver::LoadServiceData(ORVALEN_DEMO_DATA, error);
    // ASSERT cannot be used in a function that returns a value, so the failure is recorded and
    // empty data returned.
    EXPECT_TRUE(data.has_value()) << error;
    if (!data) {
        return {};
    }
    auto account = [](const char* id, const char* name, int64_t leftMs, double traffic,
                      const char* mode) {
        devserver::Account a;
        a.userId = id;
        a.name = name;
        a.password = std::string(name) + "-pw";
        a.userType = "白金用户";
        a.level = 2;
        a.leftTimeMs = leftMs;
        a.remainTraffic = traffic;
        a.linkMode = mode;
        return a;
    };
    // Five hours and no traffic, signed in to use traffic; no time and traffic, to use time.
    data->accounts.push_back(account("20001", "hours", 5 * 3600 * 1000, 0.0, "0"));
    data->accounts.push_back(account("20002", "bytes", 0, 100.0, "1"));
    return *data;
}

void SessionTest::StartServer(devserver::ServiceData data) {
    devserver::DevServer::Options options;
    options.port = 0;
    options.log = false;
    server = std::make_unique<devserver::DevServer>(std::move(data), options);
    std::string error;
    ASSERT_TRUE(server->Start(error)) << error;
    setenv("ORVALEN_SERVER_HOST", "127.0.0.1", 1);
    setenv("ORVALEN_SERVER_FALLBACK_IP", "127.0.0.1", 1);
    // Port 0 lets the system choose, so the real number is known only after Start has succeeded.
    setenv("ORVALEN_SERVER_PORT", std::to_string(server->Port()).c_str(), 1);
}

SessionWnd& SessionTest::Open() {
    // The new window is built before the old one is destroyed; a test that opens a second one and
    // must not have both alive resets wnd first.
    wnd = std::make_unique<SessionWnd>();
    wnd->ras = ras;
    wnd->Create(toolkit::SkinResourcePath(CMainWnd::GetSkinFile()));
    Pump();
    return *wnd;
}

SessionWnd& SessionTest::OpenShown() {
    SessionWnd& w = Open();
    w.show();
    w.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
    return w;
}

void SessionTest::Pump() {
    // Handling one event can post another, so a single pass may leave work behind; the fixed count
    // keeps a steady stream of events from holding the test.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

bool SessionTest::WaitFor(const std::function<bool()>& pred) {
    // These are 30 real seconds, which the clock scale does not shorten: at 0.001 the program sees
    // about 30000 seconds pass. It returns as soon as pred holds.
    return QTest::qWaitFor(pred, 30000);
}

QString SessionTest::Text(const char* control) const {
    return toolkit::Text(wnd->C(control));
}

void SessionTest::Click(const char* button) {
    auto* b = qobject_cast<QAbstractButton*>(wnd->C(button));
    ASSERT_NE(b, nullptr) << button;
    b->click();
}

void SessionTest::ClickLogin(const QString& name, const QString& password) {
    toolkit::SetText(wnd->C("EditOfLoginName"), name);
    toolkit::SetText(wnd->C("EditOfLoginPwd"), password);
    Click("BtnOfLogin");
}

bool SessionTest::LinesShown() const {
    return toolkit::SelectedTab(wnd->C("TabOfMainWnd")) == 2 && wnd->m_bIdle == 1 &&
           toolkit::ComboCount(wnd->C("ComboOfProvince")) > 0 &&
           toolkit::ListRowCount(wnd->C("ListOfServers")) > 0;
}

void SessionTest::SignIn(const QString& name, const QString& password) {
    ClickLogin(name, password);
    // A failed ASSERT leaves only SignIn, not the calling test; both status lines are printed to
    // show where the login stopped.
    ASSERT_TRUE(WaitFor([this] { return LinesShown(); }))
        << "status: " << Text("LabOfLoginNotify").toStdString() << " / "
        << Text("LabOfMainNotify").toStdString();
}

}  // namespace orvalen::ui::test
