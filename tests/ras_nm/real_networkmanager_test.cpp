// The NetworkManager backend against the real NetworkManager daemon and its pptp and l2tp plugins,
// run by real_nm_sandbox.sh on a private bus inside a network namespace and a mount namespace of
// their own. No VPN link can come up here (no /dev/ppp, no IPsec in the kernel), so what is
// checked is what the real daemon decides before that: whether it and the plugins take the
// profiles and secrets this backend gives them, how a dial that fails reaches the notifier, and
// what is left behind. Where the machine cannot run the daemon the tests are skipped.

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ras/networkmanager_ras.h"
#include "platform/ras/nm_dbus.h"
#include "platform/ras/nm_protocol.h"
#include "platform/utf8.h"
#include "tests/platform/scoped_env.h"
#include "tests/ras_nm/dial_recorder.h"
#include "tests/ras_nm/mock_nm.h"
#include "tests/ras_nm/vpn_entries.h"
#include "tests/support/test_env.h"

namespace orvalen::platform::ras {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test::WaitFor;

const std::wstring kEntry = L"cdvpn";
const std::wstring kUser = L"alice";
const std::wstring kDialUser = L"alice@VPN_0";
// Distinctive, so that a copy anywhere in the sandbox's files is found.
const std::wstring kPassword = L"pw-Real7!c41e-Zq";
const std::wstring kKey = L"psk-Real-9d2a-Hx";

// Starting the daemon takes about 3 s here; beyond this it counts as not answering.
constexpr milliseconds kStartBound{30000};
// A dial the plugin refuses fails within some 50 ms of reaching CONNECT (the plugin checks the
// profile first); the L2TP plugin that took it waits about 10 s for IPsec before failing.
constexpr milliseconds kRefusalWindow{1500};

std::string LocalUser() {
    const passwd* entry = getpwuid(geteuid());
    return entry != nullptr ? entry->pw_name : std::to_string(geteuid());
}

// Loopback inside the namespace: nothing listens there, and nothing leaves it.
RasEntry PptpEntry() {
    return VpnEntryTo(L"127.0.0.1", false);
}

RasEntry L2tpEntry() {
    return VpnEntryTo(L"127.0.0.1", true);
}

// ---- The sandbox ------------------------------------------------------------------------------

struct NamespaceId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const NamespaceId&) const = default;
};

std::optional<NamespaceId> IdOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return NamespaceId{st.st_dev, st.st_ino};
}

// The processes whose network namespace is id.
std::vector<pid_t> ProcessesIn(const NamespaceId& id) {
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.empty() || !std::all_of(name.begin(), name.end(),
                                         [](unsigned char c) { return std::isdigit(c) != 0; })) {
            continue;
        }
        if (IdOf("/proc/" + name + "/ns/net") == id) {
            pids.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return pids;
}

// real_nm_sandbox.sh for one test. Whatever happens to the test, the destructor ends the
// script, which ends every process in the namespace and deletes it; should the script itself
// have to be killed, what it left is ended and deleted here.
class Sandbox {
  public:
    enum class Outcome { kReady, kCannotRun, kFault };

    explicit Sandbox(const char* mode) : mode_(mode) {
        folder_ = test::TemporaryRoot() + "/nm-real";
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        log_ = test::TemporaryRoot() + "/nm-sandbox.log";
    }
    ~Sandbox() { Stop(); }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    Outcome Start(std::string& why) {
        script_ = test::ChildProcess({"/bin/sh", ORVALEN_NM_SANDBOX, folder_, mode_}, {}, log_);
        if (!script_.Running()) {
            why = "the sandbox script could not be started";
            return Outcome::kFault;
        }
        bool exited = false;
        const bool settled = WaitFor(
            [&] {
                exited = script_.WaitExit(milliseconds(0));
                return exited || test::FileExists(folder_ + "/bus-address");
            },
            kStartBound);
        // The namespace is known as soon as it exists, so that it is cleaned up in any case.
        std::string name = test::ReadFile(folder_ + "/namespace");
        name.erase(std::remove(name.begin(), name.end(), '\n'), name.end());
        if (!name.empty()) {
            namespacePath_ = "/run/netns/" + name;
            namespace_ = IdOf(namespacePath_);
        }
        if (exited) {
            const int status = script_.Stop();
            const std::string log = test::ReadFile(log_);
            why = "the sandbox ended at start: " + log;
            return WIFEXITED(status) && WEXITSTATUS(status) == 77 ? Outcome::kCannotRun
                                                                  : Outcome::kFault;
        }
        if (!settled) {
            why = "NetworkManager did not answer within " +
                  std::to_string(kStartBound.count() / 1000) + " s";
            Stop();
            return Outcome::kCannotRun;
        }
        address_ = test::ReadFile(folder_ + "/bus-address");
        address_.erase(std::remove(address_.begin(), address_.end(), '\n'), address_.end());
        return Outcome::kReady;
    }

    void Stop() {
        if (script_.Running()) {
            test::WriteFile(folder_ + "/stop", "");
            if (!script_.WaitExit(milliseconds(20000))) {
                // SIGTERM runs the script's own cleanup; SIGKILL after the grace.
                script_.Stop(milliseconds(10000));
            }
        }
        if (!namespace_) {
            return;
        }
        for (int round = 0; round < 50; ++round) {
            const std::vector<pid_t> left = ProcessesIn(*namespace_);
            if (left.empty()) {
                break;
            }
            for (const pid_t pid : left) {
                kill(pid, round < 20 ? SIGTERM : SIGKILL);
            }
            std::this_thread::sleep_for(milliseconds(100));
        }
        if (IdOf(namespacePath_) == namespace_) {
            umount2(namespacePath_.c_str(), MNT_DETACH);
            unlink(namespacePath_.c_str());
        }
    }

    const std::string& Folder() const { return folder_; }
    const std::string& Address() const { return address_; }
    bool Known() const { return namespace_.has_value(); }
    std::size_t ProcessesLeft() const { return namespace_ ? ProcessesIn(*namespace_).size() : 0; }
    bool NamespaceLeft() const { return !namespacePath_.empty() && IdOf(namespacePath_); }

  private:
    std::string mode_;
    std::string folder_;
    std::string log_;
    std::string address_;
    std::string namespacePath_;
    std::optional<NamespaceId> namespace_;
    test::ChildProcess script_;
};

// ---- Looking at NetworkManager over the bus -----------------------------------------------------

struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// A method call to NetworkManager; the reply, or nullptr with the error in why.
Message CallNm(sd_bus* bus, const std::string& path, const char* interface, const char* member,
               const std::function<int(sd_bus_message*)>& append, std::string* why = nullptr) {
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus, &call, nm::kBusName, path.c_str(), interface, member) <
        0) {
        return nullptr;
    }
    Message owned(call);
    if (append && append(call) < 0) {
        return nullptr;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call(bus, call, 5 * 1000 * 1000ULL, &error, &reply);
    if (r < 0 && why != nullptr) {
        *why = std::string(error.name != nullptr ? error.name : "") + ": " +
               (error.message != nullptr ? error.message : "");
    }
    sd_bus_error_free(&error);
    return Message(r < 0 ? nullptr : reply);
}

// The path of the profile with this UUID; empty when there is none.
std::string ProfileWithUuid(sd_bus* bus, const std::string& uuid) {
    Message reply =
        CallNm(bus, nm::kSettingsPath, nm::kSettingsInterface, "GetConnectionByUuid",
               [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", uuid.c_str()); });
    const char* path = nullptr;
    if (!reply || sd_bus_message_read(reply.get(), "o", &path) <= 0) {
        return {};
    }
    return path;
}

std::optional<nm::Settings> SettingsOf(sd_bus* bus, const std::string& path) {
    Message reply = CallNm(bus, path, nm::kConnectionInterface, "GetSettings", {});
    nm::Settings settings;
    if (!reply || nm::ReadSettings(reply.get(), settings) < 0) {
        return std::nullopt;
    }
    return settings;
}

std::string StringIn(const nm::Settings& settings, const char* setting, const char* key) {
    const auto s = settings.find(setting);
    if (s == settings.end()) {
        return {};
    }
    const auto v = s->second.find(key);
    const std::string* text = v == s->second.end() ? nullptr : std::get_if<std::string>(&v->second);
    return text != nullptr ? *text : std::string();
}

std::map<std::string, std::string> DataOf(const nm::Settings& settings) {
    const auto vpn = settings.find("vpn");
    if (vpn == settings.end()) {
        return {};
    }
    const auto data = vpn->second.find("data");
    if (data == vpn->second.end()) {
        return {};
    }
    const auto* map = std::get_if<std::map<std::string, std::string>>(&data->second);
    return map != nullptr ? *map : std::map<std::string, std::string>();
}

struct VpnEvent {
    std::string path;
    std::uint32_t state;
    std::uint32_t reason;
};

// The VPN states NetworkManager announces, as a program of its own on the bus sees them: the
// reasons tell a plugin's refusal (service-start-failed) or missing secrets (no-secrets) from the
// failure this machine causes (pppd without /dev/ppp), which the backend reports alike.
class VpnStates {
  public:
    explicit VpnStates(const std::string& address) : client_(address) {
        if (client_.Bus() == nullptr ||
            sd_bus_add_match(client_.Bus(), nullptr,
                             "type='signal',interface='org.freedesktop.NetworkManager.VPN."
                             "Connection',member='VpnStateChanged'",
                             &VpnStates::OnSignal, this) < 0) {
            return;
        }
        // The match rule stands once the bus has answered.
        sd_bus_call_method(client_.Bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetId", nullptr, nullptr, "");
        thread_ = std::thread([this] {
            while (!stop_) {
                if (sd_bus_process(client_.Bus(), nullptr) > 0) {
                    continue;
                }
                sd_bus_wait(client_.Bus(), 50 * 1000);
            }
        });
    }
    ~VpnStates() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    bool Listening() const { return thread_.joinable(); }
    std::vector<VpnEvent> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // The first event in state, if any.
    std::optional<VpnEvent> First(std::uint32_t state) {
        for (const VpnEvent& e : Events()) {
            if (e.state == state) {
                return e;
            }
        }
        return std::nullopt;
    }
    std::string Describe() {
        std::string text;
        for (const VpnEvent& e : Events()) {
            text += " " + std::to_string(e.state) + "/" + std::to_string(e.reason);
        }
        return text;
    }

  private:
    static int OnSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<VpnStates*>(userdata);
        std::uint32_t state = 0;
        std::uint32_t reason = 0;
        const char* path = sd_bus_message_get_path(m);
        if (path != nullptr && sd_bus_message_read(m, "uu", &state, &reason) > 0) {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->events_.push_back({path, state, reason});
        }
        return 0;
    }

    test::BusClient client_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<VpnEvent> events_;
};

using Record = test::DialRecord;
using Recorder = test::DialRecorder;

// The files under folder whose content holds text.
std::vector<std::string> FilesHolding(const std::string& folder, const std::string& text) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(
             folder, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) {
            break;
        }
        if (it->is_regular_file(ec) &&
            test::ReadFile(it->path().string()).find(text) != std::string::npos) {
            found.push_back(it->path().string());
        }
    }
    return found;
}

std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        text += "\n  " + item;
    }
    return text;
}

// ---- The tests ----------------------------------------------------------------------------------

class RealNetworkManagerTest : public ::testing::Test {
  protected:
    void SetUp() override { StartSandbox("plugins"); }

    void StartSandbox(const char* mode) {
        if (geteuid() != 0) {
            GTEST_SKIP() << "the real NetworkManager runs in a network namespace: needs root";
        }
        sandbox_ = std::make_unique<Sandbox>(mode);
        std::string why;
        switch (sandbox_->Start(why)) {
            case Sandbox::Outcome::kCannotRun:
                GTEST_SKIP() << why;
            case Sandbox::Outcome::kFault:
                FAIL() << why;
            case Sandbox::Outcome::kReady:
                break;
        }
        env_ = std::make_unique<test::ScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS", sandbox_->Address());
        client_ = std::make_unique<test::BusClient>(sandbox_->Address());
        ASSERT_NE(client_->Bus(), nullptr) << "the sandbox's bus does not answer";
        book_ = test::TemporaryRoot() + "/cd.pbk";
    }

    void TearDown() override {
        client_.reset();
        env_.reset();
        if (sandbox_ && sandbox_->Known()) {
            sandbox_->Stop();
            // Every process the sandbox started is gone, and so is its namespace.
            EXPECT_EQ(sandbox_->ProcessesLeft(), 0u);
            EXPECT_FALSE(sandbox_->NamespaceLeft());
        }
    }

    sd_bus* Bus() { return client_->Bus(); }

    // The UUID of this program's profile for the entry.
    std::string Uuid() const { return nm::ProfileUuid(LocalUser(), book_, WideToUtf8(kEntry)); }

    // Writes the entry and stores the user name, and for L2TP the pre-shared key.
    void WriteEntry(NetworkManagerRas& ras, const RasEntry& entry) {
        ASSERT_EQ(ras.SetEntryProperties(book_, kEntry, entry), kRasSuccess);
        RasCredentials account{RASCM_UserName | RASCM_Password, kUser, L"never-stored"};
        ASSERT_EQ(ras.SetCredentials(book_, kEntry, account, false), kRasSuccess);
        if (entry.vpnStrategy == VS_L2tpOnly) {
            RasCredentials key{RASCM_PreSharedKey, L"", kKey};
            ASSERT_EQ(ras.SetCredentials(book_, kEntry, key, false), kRasSuccess);
        }
    }

    // No secret in any file the daemon, its plugins or the sandbox wrote (NetworkManager keeps
    // its unsaved profiles as files under /run, which the sandbox keeps in its folder).
    void ExpectNoSecretOnFile() {
        for (const std::wstring& secret : {kPassword, kKey}) {
            EXPECT_EQ(Joined(FilesHolding(sandbox_->Folder(), WideToUtf8(secret))), "")
                << "a secret is in these files";
        }
    }

    std::unique_ptr<Sandbox> sandbox_;
    std::unique_ptr<test::ScopedEnv> env_;
    std::unique_ptr<test::BusClient> client_;
    std::string book_;
};

TEST_F(RealNetworkManagerTest, ProfilesAreTakenInMemoryWithThePluginsKeys) {
    struct Case {
        const char* what;
        RasEntry entry;
        const char* service;
        std::map<std::string, std::string> data;
    };
    const Case cases[] = {
        {"PPTP: MPPE required with an MS-CHAP login, which the plugin takes",
         PptpEntry(),
         nm::kPptpService,
         {{"gateway", "127.0.0.1"},
          {"user", "alice"},
          {"password-flags", "1"},
          {"refuse-pap", "yes"},
          {"refuse-chap", "yes"},
          {"refuse-eap", "yes"},
          {"require-mppe", "yes"}}},
        {"L2TP with a pre-shared key",
         L2tpEntry(),
         nm::kL2tpService,
         {{"gateway", "127.0.0.1"},
          {"user", "alice"},
          {"password-flags", "1"},
          {"refuse-pap", "yes"},
          {"ipsec-enabled", "yes"},
          {"ipsec-psk-flags", "1"}}},
    };
    NetworkManagerRas ras;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteEntry(ras, c.entry);
        const std::string path = ProfileWithUuid(Bus(), Uuid());
        ASSERT_FALSE(path.empty()) << "the profile is not on the bus";
        const std::optional<nm::Settings> settings = SettingsOf(Bus(), path);
        ASSERT_TRUE(settings.has_value());
        EXPECT_EQ(StringIn(*settings, "connection", "id"), "cdvpn");
        EXPECT_EQ(StringIn(*settings, "connection", "type"), "vpn");
        EXPECT_EQ(StringIn(*settings, "vpn", "service-type"), c.service);
        EXPECT_EQ(DataOf(*settings), c.data);

        // Unsaved: held by the daemon in memory (and its /run), not in the keyfile folder.
        int unsaved = 0;
        ASSERT_GE(
            sd_bus_get_property_trivial(Bus(), nm::kBusName, path.c_str(), nm::kConnectionInterface,
                                        "Unsaved", nullptr, 'b', &unsaved),
            0);
        EXPECT_TRUE(unsaved);
        EXPECT_EQ(Joined(FilesHolding(sandbox_->Folder() + "/system-connections", Uuid())), "");
        // Where the daemon does keep it, so that the look for secrets below covers it.
        EXPECT_NE(Joined(FilesHolding(sandbox_->Folder() + "/root/run/NetworkManager", Uuid())),
                  "");
        ExpectNoSecretOnFile();
    }
    ASSERT_EQ(ras.DeleteEntry(book_, kEntry), kRasSuccess);
    EXPECT_EQ(ProfileWithUuid(Bus(), Uuid()), "");
    EXPECT_EQ(Joined(FilesHolding(sandbox_->Folder() + "/root/run/NetworkManager", Uuid())), "");
}

TEST_F(RealNetworkManagerTest, PptpDialFailsAtConnectWithOneErrorReportAndCleansUp) {
    VpnStates states(sandbox_->Address());
    ASSERT_TRUE(states.Listening());
    NetworkManagerRas ras;
    WriteEntry(ras, PptpEntry());
    Recorder recorder;
    RasConnHandle handle = kNoConnection;
    ASSERT_EQ(ras.Dial(book_, {kEntry, kDialUser, kPassword}, recorder.Notifier(), handle),
              kRasSuccess);
    ASSERT_NE(handle, kNoConnection);
    ASSERT_TRUE(recorder.WaitTerminal(milliseconds(5000)))
        << "no report within 5 s; VPN states:" << states.Describe();
    std::this_thread::sleep_for(milliseconds(300));

    // The plugin took the profile and the password: the dial got through NEED_AUTH to CONNECT
    // and failed where this machine makes it fail (pppd without /dev/ppp: reason unknown, or
    // service-stopped), not for a refused profile (service-start-failed) or missing secrets.
    EXPECT_TRUE(states.First(nm::kVpnConnect).has_value()) << states.Describe();
    std::optional<VpnEvent> end = states.First(nm::kVpnFailed);
    if (!end) {
        end = states.First(nm::kVpnDisconnected);
    }
    ASSERT_TRUE(end.has_value()) << states.Describe();
    EXPECT_TRUE(end->reason == 0 || end->reason == 4) << states.Describe();
    EXPECT_FALSE(states.First(nm::kVpnActivated).has_value()) << states.Describe();

    // The states up to CONNECT, then one error report for the window's handler, each on the
    // backend's thread.
    const std::vector<RasConnState> reached = {
        RASCS_OpenPort,      RASCS_PortOpened,      RASCS_Authenticate,
        RASCS_ConnectDevice, RASCS_DeviceConnected, RASCS_AllDevicesConnected,
    };
    const std::vector<Record> records = recorder.Records();
    ASSERT_EQ(records.size(), reached.size() + 1) << states.Describe();
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].msg, WM_RASDIALEVENT);
        EXPECT_NE(records[i].thread, std::this_thread::get_id());
        EXPECT_EQ(records[i].state, i < reached.size() ? reached[i] : reached.back()) << i;
        EXPECT_EQ(records[i].error, i < reached.size() ? 0u : ERROR_AUTOMATIC_VPN_FAILED) << i;
    }

    // NetworkManager's report does not say why pppd ended: the cause names the likely reasons.
    const std::wstring cause = ras.ErrorCause(ERROR_AUTOMATIC_VPN_FAILED);
    EXPECT_NE(cause.find(L"加密"), std::wstring::npos) << WideToUtf8(cause);

    // The link is gone; hanging up and deleting the entry leave nothing of it.
    EXPECT_TRUE(WaitFor(
        [&] {
            RasConnState state{};
            return ras.GetConnectState(handle, state) == ERROR_INVALID_HANDLE;
        },
        milliseconds(5000)));
    EXPECT_EQ(ras.HangUp(handle), kRasSuccess);
    ExpectNoSecretOnFile();
    ASSERT_EQ(ras.DeleteEntry(book_, kEntry), kRasSuccess);
    EXPECT_EQ(ProfileWithUuid(Bus(), Uuid()), "");
    EXPECT_EQ(records.size(), recorder.Records().size()) << "a report after the error";
}

TEST_F(RealNetworkManagerTest, L2tpDialIsTakenByThePluginAndEndedByAnotherProgramAsAnError) {
    VpnStates states(sandbox_->Address());
    ASSERT_TRUE(states.Listening());
    NetworkManagerRas ras;
    WriteEntry(ras, L2tpEntry());
    Recorder recorder;
    RasConnHandle handle = kNoConnection;
    ASSERT_EQ(ras.Dial(book_, {kEntry, kDialUser, kPassword}, recorder.Notifier(), handle),
              kRasSuccess);

    // The plugin took the profile, the key and the password: it is starting IPsec, which takes
    // about 10 s to give up here, where a refusal comes at once.
    ASSERT_TRUE(
        WaitFor([&] { return states.First(nm::kVpnConnect).has_value(); }, milliseconds(5000)))
        << states.Describe();
    std::this_thread::sleep_for(kRefusalWindow);
    ASSERT_FALSE(states.First(nm::kVpnFailed).has_value()) << states.Describe();
    ASSERT_FALSE(recorder.WaitTerminal(milliseconds(0)));
    ExpectNoSecretOnFile();

    // Another program ends the activation (as `nmcli connection down` does): the dial has
    // failed, whatever NetworkManager's VPN state says while it deactivates.
    const std::string active = states.First(nm::kVpnConnect)->path;
    std::string why;
    ASSERT_TRUE(CallNm(
        Bus(), nm::kManagerPath, nm::kManagerInterface, "DeactivateConnection",
        [&](sd_bus_message* m) { return sd_bus_message_append(m, "o", active.c_str()); }, &why))
        << why;
    ASSERT_TRUE(recorder.WaitTerminal(milliseconds(5000))) << states.Describe();
    std::this_thread::sleep_for(milliseconds(300));
    const std::vector<Record> records = recorder.Records();
    EXPECT_EQ(records.back().error, ERROR_USER_DISCONNECTION) << states.Describe();
    EXPECT_EQ(
        std::count_if(records.begin(), records.end(),
                      [](const Record& r) { return r.error != 0 || r.state == RASCS_Connected; }),
        1)
        << states.Describe();

    EXPECT_EQ(ras.HangUp(handle), kRasSuccess);
    ASSERT_EQ(ras.DeleteEntry(book_, kEntry), kRasSuccess);
    EXPECT_EQ(ProfileWithUuid(Bus(), Uuid()), "");
    ExpectNoSecretOnFile();
}

// Another program that asks NetworkManager for our profile's secrets (as `nmcli --show-secrets`
// does) gets none of them from the agent: not between dials, and not while a dial connects. The
// daemon's own request for the dial is still answered: the dial gets through NEED_AUTH.
TEST_F(RealNetworkManagerTest, AnotherProgramAskingForOurSecretsGetsNone) {
    VpnStates states(sandbox_->Address());
    ASSERT_TRUE(states.Listening());
    NetworkManagerRas ras;
    WriteEntry(ras, L2tpEntry());
    const std::string path = ProfileWithUuid(Bus(), Uuid());
    ASSERT_FALSE(path.empty());
    // The secrets NetworkManager shows the caller; none when it answers with the agent's
    // refusal instead.
    const auto secretsShown = [&]() -> std::map<std::string, std::string> {
        Message reply =
            CallNm(Bus(), path, nm::kConnectionInterface, "GetSecrets",
                   [](sd_bus_message* m) { return sd_bus_message_append(m, "s", "vpn"); });
        nm::Settings secrets;
        if (!reply || nm::ReadSettings(reply.get(), secrets) < 0) {
            return {};
        }
        const auto vpn = secrets.find("vpn");
        if (vpn == secrets.end() || vpn->second.count("secrets") == 0) {
            return {};
        }
        const auto* shown =
            std::get_if<std::map<std::string, std::string>>(&vpn->second.at("secrets"));
        return shown != nullptr ? *shown : std::map<std::string, std::string>();
    };
    EXPECT_EQ(secretsShown(), (std::map<std::string, std::string>{})) << "between dials";

    Recorder recorder;
    RasConnHandle handle = kNoConnection;
    ASSERT_EQ(ras.Dial(book_, {kEntry, kDialUser, kPassword}, recorder.Notifier(), handle),
              kRasSuccess);
    ASSERT_TRUE(
        WaitFor([&] { return states.First(nm::kVpnConnect).has_value(); }, milliseconds(5000)))
        << states.Describe();
    EXPECT_EQ(secretsShown(), (std::map<std::string, std::string>{})) << "while connecting";
    EXPECT_FALSE(recorder.WaitTerminal(milliseconds(0)));

    EXPECT_EQ(ras.HangUp(handle), kRasSuccess);
    ASSERT_EQ(ras.DeleteEntry(book_, kEntry), kRasSuccess);
    ExpectNoSecretOnFile();
}

TEST_F(RealNetworkManagerTest, DeleteEntryLeavesTheUsersOwnProfileOfTheSameName) {
    // The user's own "cdvpn", saved to disk as a profile editor would.
    const std::string userUuid = "0f0e0d0c-0b0a-4908-8706-050403020100";
    const nm::Settings own = {
        {"connection",
         {{"id", std::string("cdvpn")},
          {"type", std::string("vpn")},
          {"uuid", userUuid},
          {"autoconnect", false}}},
        {"vpn",
         {{"service-type", std::string(nm::kPptpService)},
          {"data",
           std::map<std::string, std::string>{{"gateway", "192.0.2.20"}, {"user", "bob"}}}}},
    };
    std::string why;
    Message added = CallNm(
        Bus(), nm::kSettingsPath, nm::kSettingsInterface, "AddConnection2",
        [&](sd_bus_message* m) {
            int r = nm::AppendSettings(m, own);
            if (r >= 0) {
                r = sd_bus_message_append(m, "u", nm::kFlagToDisk | nm::kFlagBlockAutoconnect);
            }
            return r >= 0 ? sd_bus_message_append(m, "a{sv}", 0) : r;
        },
        &why);
    ASSERT_TRUE(added) << why;
    const char* userPathText = nullptr;
    ASSERT_GT(sd_bus_message_read(added.get(), "o", &userPathText), 0);
    const std::string userPath = userPathText;
    ASSERT_NE(Joined(FilesHolding(sandbox_->Folder() + "/system-connections", userUuid)), "");

    NetworkManagerRas ras;
    WriteEntry(ras, PptpEntry());
    const std::string ours = ProfileWithUuid(Bus(), Uuid());
    ASSERT_FALSE(ours.empty());
    ASSERT_NE(ours, userPath);

    ASSERT_EQ(ras.DeleteEntry(book_, kEntry), kRasSuccess);
    EXPECT_EQ(ProfileWithUuid(Bus(), Uuid()), "");
    // Deleting again finds nothing of ours, and still leaves the user's profile alone.
    EXPECT_EQ(ras.DeleteEntry(book_, kEntry), ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);
    EXPECT_EQ(ProfileWithUuid(Bus(), userUuid), userPath);
    const std::optional<nm::Settings> left = SettingsOf(Bus(), userPath);
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(StringIn(*left, "connection", "id"), "cdvpn");
    EXPECT_EQ(DataOf(*left),
              (std::map<std::string, std::string>{{"gateway", "192.0.2.20"}, {"user", "bob"}}));
    EXPECT_NE(Joined(FilesHolding(sandbox_->Folder() + "/system-connections", userUuid)), "");
}

// An L2TP switch: the l2tp plugin that carried the link just hung up runs `ipsec stop` and quits,
// and a dial that reaches it meanwhile fails. The next dial waits until it has left, and the
// plugin takes it (it gets as far as CONNECT here, where IPsec cannot start). Without the wait
// the dial failed here every time (NEED_AUTH, then FAILED), as the issue measured.
TEST_F(RealNetworkManagerTest, L2tpDialRightAfterAHangUpReachesAFreshPlugin) {
    VpnStates states(sandbox_->Address());
    ASSERT_TRUE(states.Listening());
    NetworkManagerRas ras;
    WriteEntry(ras, L2tpEntry());
    Recorder first;
    RasConnHandle up = kNoConnection;
    ASSERT_EQ(ras.Dial(book_, {kEntry, kDialUser, kPassword}, first.Notifier(), up), kRasSuccess);
    ASSERT_TRUE(
        WaitFor([&] { return states.First(nm::kVpnConnect).has_value(); }, milliseconds(5000)))
        << states.Describe();
    const std::string firstPath = states.First(nm::kVpnConnect)->path;

    ASSERT_EQ(ras.HangUp(up), kRasSuccess);
    ASSERT_EQ(ras.DeleteEntry(book_, kEntry), kRasSuccess);
    WriteEntry(ras, L2tpEntry());
    Recorder second;
    RasConnHandle next = kNoConnection;
    const std::uint32_t started =
        ras.Dial(book_, {kEntry, kDialUser, kPassword}, second.Notifier(), next);
    ASSERT_EQ(started, kRasSuccess);
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const VpnEvent& e : states.Events()) {
                if (e.path != firstPath && e.state == nm::kVpnConnect) {
                    return true;
                }
            }
            return second.WaitTerminal(milliseconds(0));
        },
        milliseconds(8000)))
        << states.Describe();
    EXPECT_FALSE(second.WaitTerminal(milliseconds(0)))
        << "the second dial failed: " << second.Records().back().error << states.Describe();
    ras.HangUp(next);
    ASSERT_EQ(ras.DeleteEntry(book_, kEntry), kRasSuccess);
}

// The user's own L2TP connection is being made (the plugin holds it for some 10 s, trying IPsec)
// when we dial L2TP: NetworkManager refuses ours, and the refusal names theirs, which stays.
TEST_F(RealNetworkManagerTest, L2tpDialWhileTheUsersOwnL2tpIsUpIsRefusedAndNamesIt) {
    VpnStates states(sandbox_->Address());
    ASSERT_TRUE(states.Listening());
    const nm::Settings theirs = {
        {"connection",
         {{"id", std::string("办公室 VPN")},
          {"type", std::string("vpn")},
          {"uuid", std::string("0f0e0d0c-0b0a-4908-8706-050403020100")},
          {"autoconnect", false}}},
        {"vpn",
         {{"service-type", std::string(nm::kL2tpService)},
          {"data", std::map<std::string, std::string>{{"gateway", "127.0.0.1"},
                                                      {"user", "bob"},
                                                      {"password-flags", "0"},
                                                      {"ipsec-enabled", "yes"},
                                                      {"ipsec-psk-flags", "0"}}},
          {"secrets", std::map<std::string, std::string>{{"password", "their-pw"},
                                                         {"ipsec-psk", "their-psk"}}}}},
    };
    std::string why;
    Message added = CallNm(
        Bus(), nm::kSettingsPath, nm::kSettingsInterface, "AddConnection2",
        [&](sd_bus_message* m) {
            int r = nm::AppendSettings(m, theirs);
            r = r >= 0 ? sd_bus_message_append(m, "u", nm::kFlagInMemory) : r;
            return r >= 0 ? sd_bus_message_append(m, "a{sv}", 0) : r;
        },
        &why);
    ASSERT_TRUE(added) << why;
    const char* profile = nullptr;
    ASSERT_GT(sd_bus_message_read(added.get(), "o", &profile), 0);
    const std::string theirProfile = profile;
    Message activated = CallNm(
        Bus(), nm::kManagerPath, nm::kManagerInterface, "ActivateConnection",
        [&](sd_bus_message* m) {
            return sd_bus_message_append(m, "ooo", theirProfile.c_str(), "/", "/");
        },
        &why);
    ASSERT_TRUE(activated) << why;
    const char* active = nullptr;
    ASSERT_GT(sd_bus_message_read(activated.get(), "o", &active), 0);
    const std::string theirActive = active;
    ASSERT_TRUE(
        WaitFor([&] { return states.First(nm::kVpnConnect).has_value(); }, milliseconds(5000)))
        << states.Describe();

    NetworkManagerRas ras;
    WriteEntry(ras, L2tpEntry());
    Recorder recorder;
    RasConnHandle handle = kNoConnection;
    const std::uint32_t code =
        ras.Dial(book_, {kEntry, kDialUser, kPassword}, recorder.Notifier(), handle);
    EXPECT_EQ(code, ERROR_PORT_NOT_AVAILABLE);
    EXPECT_EQ(handle, kNoConnection);
    EXPECT_TRUE(ErrorWaitsForUser(code));
    EXPECT_NE(ras.ErrorCause(code).find(L"“办公室 VPN”"), std::wstring::npos)
        << WideToUtf8(ras.ErrorCause(code));
    // Theirs is still being made: we did not end it.
    std::uint32_t state = 0;
    ASSERT_GE(sd_bus_get_property_trivial(Bus(), nm::kBusName, theirActive.c_str(),
                                          nm::kActiveInterface, "State", nullptr, 'u', &state),
              0);
    EXPECT_EQ(state, nm::kActiveActivating);
    ASSERT_EQ(ras.DeleteEntry(book_, kEntry), kRasSuccess);
    CallNm(Bus(), nm::kManagerPath, nm::kManagerInterface, "DeactivateConnection",
           [&](sd_bus_message* m) { return sd_bus_message_append(m, "o", theirActive.c_str()); });
}

// A run that ended without deleting its profile (a crash) leaves it with the daemon; the next
// run's start removes it, and leaves the user's own profile of the same name.
TEST_F(RealNetworkManagerTest, AtStartTheProfileACrashedRunLeftIsRemoved) {
    const pid_t child = fork();
    if (child == 0) {
        auto* ras = new NetworkManagerRas;
        _exit(ras->SetEntryProperties(book_, kEntry, L2tpEntry()) == kRasSuccess ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string left = ProfileWithUuid(Bus(), Uuid());
    ASSERT_FALSE(left.empty());
    const std::string userUuid = "0f0e0d0c-0b0a-4908-8706-050403020100";
    const nm::Settings own = {
        {"connection",
         {{"id", std::string("cdvpn")},
          {"type", std::string("vpn")},
          {"uuid", userUuid},
          {"autoconnect", false}}},
        {"vpn",
         {{"service-type", std::string(nm::kPptpService)},
          {"data", std::map<std::string, std::string>{{"gateway", "192.0.2.20"}}}}},
    };
    std::string why;
    ASSERT_TRUE(CallNm(
        Bus(), nm::kSettingsPath, nm::kSettingsInterface, "AddConnection2",
        [&](sd_bus_message* m) {
            int r = nm::AppendSettings(m, own);
            r = r >= 0 ? sd_bus_message_append(m, "u", nm::kFlagInMemory) : r;
            return r >= 0 ? sd_bus_message_append(m, "a{sv}", 0) : r;
        },
        &why))
        << why;

    NetworkManagerRas ras;
    ASSERT_EQ(ras.RemoveLeftEntries(book_), kRasSuccess);
    EXPECT_EQ(ProfileWithUuid(Bus(), Uuid()), "");
    EXPECT_FALSE(ProfileWithUuid(Bus(), userUuid).empty());
}

// The same daemon with its VPN plugins hidden, as on a machine without them installed.
class RealNetworkManagerWithoutPluginsTest : public RealNetworkManagerTest {
  protected:
    void SetUp() override { StartSandbox("no-plugins"); }
};

TEST_F(RealNetworkManagerWithoutPluginsTest, DialIsRefusedAsAMissingDeviceType) {
    NetworkManagerRas ras;
    // NetworkManager takes the profile, and refuses to start it.
    WriteEntry(ras, PptpEntry());
    ASSERT_FALSE(ProfileWithUuid(Bus(), Uuid()).empty());
    Recorder recorder;
    RasConnHandle handle = kNoConnection;
    EXPECT_EQ(ras.Dial(book_, {kEntry, kDialUser, kPassword}, recorder.Notifier(), handle),
              ERROR_DEVICETYPE_DOES_NOT_EXIST);
    EXPECT_EQ(handle, kNoConnection);
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_TRUE(recorder.Records().empty());
    ASSERT_EQ(ras.DeleteEntry(book_, kEntry), kRasSuccess);
    EXPECT_EQ(ProfileWithUuid(Bus(), Uuid()), "");
}

}  // namespace
}  // namespace orvalen::platform::ras
