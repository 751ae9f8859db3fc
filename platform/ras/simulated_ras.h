#pragma once

// A simulated remote-access service, for the demo and the tests: no link is made, but every
// operation keeps the service's contract. Entries live in a real phone-book file (mode 0600,
// written atomically) with their user name but never a password or key; stored pre-shared keys
// are kept in memory only. A dial runs on a thread of its own and reports a plausible run of
// states with short pauses of program time, then RASCS_Connected, or an error when the script
// says so. A link's statistics count program time from the moment it came up; it drops when the
// script or a test says so. Everything is scriptable, from a test through the methods below and
// from outside through a script text (ParseScript).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/ras/remote_access.h"

namespace orvalen::platform::ras {

// What the simulated service does, as a script text sets it: a comma list of
//   fail=CODE[:N]    the next N dials (every dial without N) end in error CODE
//   refuse=CODE      every dial start fails at once with CODE
//   drop-after=S     each link drops after S seconds of program time
//   drop-within=S    each link drops at a random moment within S seconds of program time
//   delay=MS         program time between two state reports
//   hangup=MS        program time a hung-up link takes to be gone
//   one-session      a dial while another link is up fails in authentication (691), as a
//                    service that allows an account one session refuses the second
// Two links may be up at once, except two L2TP links (one plugin process serves them, as on
// NetworkManager): a second one's dial fails at once with 633.
struct SimulatedRasScript {
    std::chrono::milliseconds stepDelay{150};
    std::chrono::milliseconds hangUpDelay{200};
    std::uint32_t refuseCode = 0;
    std::uint32_t failCode = 0;
    int failCount = 0;  // dials left to fail; negative: every dial
    std::optional<std::chrono::milliseconds> dropAfter;
    std::optional<std::chrono::milliseconds> dropWithin;
    bool oneSession = false;
    // The error a refused second session ends in.
    std::uint32_t oneSessionCode = ERROR_AUTHENTICATION_FAILURE;
};

class SimulatedRas : public RemoteAccess {
  public:
    using Script = SimulatedRasScript;

    // The script a text describes, from the defaults; nothing (and error says why) when a key or
    // value is not understood.
    static std::optional<Script> ParseScript(std::string_view text, std::string& error);

    // Program time now, in milliseconds; the default is the program clock.
    using Clock = std::function<std::chrono::milliseconds()>;

    explicit SimulatedRas(Script script = {}, Clock clock = {});
    ~SimulatedRas() override;  // ends the dials in progress and waits for their threads

    // ---- RemoteAccess ---------------------------------------------------------------------
    std::uint32_t GetEntryRecordSize() override;
    std::uint32_t SetEntryProperties(const std::string& phoneBook, const std::wstring& entryName,
                                     const RasEntry& entry) override;
    std::uint32_t SetCredentials(const std::string& phoneBook, const std::wstring& entryName,
                                 const RasCredentials& credentials, bool clearCredentials) override;
    std::uint32_t WriteEntry(const std::string& phoneBook, const std::wstring& entryName,
                             const RasEntry& entry,
                             const std::vector<RasCredentials>& credentials) override;
    std::uint32_t Dial(const std::string& phoneBook, const RasDialParams& params,
                       RasDialFunc notifier, RasConnHandle& connection) override;
    std::uint32_t HangUp(RasConnHandle connection) override;
    std::uint32_t DeleteEntry(const std::string& phoneBook, const std::wstring& entryName) override;
    std::uint32_t GetErrorString(std::uint32_t error, std::wstring& text) override;
    std::uint32_t GetConnectionStatistics(RasConnHandle connection, RasStats& stats) override;
    std::uint32_t GetConnectState(RasConnHandle connection, RasConnState& state) override;
    bool HoldsTwoLinks(std::uint32_t upStrategy, std::uint32_t newStrategy) override;

    // ---- For tests ------------------------------------------------------------------------
    void SetScript(const Script& script);
    Script CurrentScript() const;
    // The next count dials end in error code (count < 0: every dial; code 0: none fail).
    void FailNextDials(std::uint32_t code, int count);
    // Every dial start fails with code; 0 accepts dials again.
    void RefuseDials(std::uint32_t code);
    // The link that is up drops now, as if the server cut it. False when none is up.
    bool DropLink();

    // One dial as the service received it.
    struct DialRecord {
        RasConnHandle connection = kNoConnection;
        std::wstring entryName;
        std::wstring phoneNumber;  // from the entry
        std::uint32_t vpnStrategy = 0;
        std::wstring userName;  // as dialed, realm included
        bool passwordGiven = false;
        std::uint32_t metric = 0;  // the entry's interface metric
        // The strategies of the links that were up when the dial started.
        std::vector<std::uint32_t> upBeside;
    };
    std::vector<DialRecord> Dials() const;
    int HangUps() const;
    // An entry of the phone book as it stands in its file; nothing when absent.
    std::optional<RasEntry> Entry(const std::string& phoneBook,
                                  const std::wstring& entryName) const;
    // The credentials stored for an entry with the parts the mask names; the pre-shared key
    // comes from memory. Nothing when the entry has none of them.
    std::optional<RasCredentials> StoredCredentials(const std::string& phoneBook,
                                                    const std::wstring& entryName,
                                                    std::uint32_t mask) const;
    // Whether a second account session is refused (the script's one-session), and with which
    // error (691 by the service's own word; NetworkManager's pptp plugin reports it as 800).
    void SetOneSession(bool one, std::uint32_t code = ERROR_AUTHENTICATION_FAILURE);
    // A link is up now (connected and neither hung up nor dropped).
    bool LinkUp() const;
    // How many links are up now.
    int LinksUp() const;
    // Waits until no dial is in progress (true) or timeout real time has passed (false).
    bool WaitUntilDialsSettled(std::chrono::milliseconds timeout) const;

  private:
    struct Link;
    struct StoredEntry;

    std::chrono::milliseconds Now() const;
    void RunDial(std::shared_ptr<Link> link, RasDialFunc notifier, std::uint32_t failCode,
                 const std::wstring& phoneNumber);
    // Sleeps d of program time; false when the link was hung up meanwhile or the service is
    // ending.
    bool PauseWhileDialing(const Link& link, std::chrono::milliseconds d);
    bool Gone(const Link& link, std::chrono::milliseconds now) const;
    std::shared_ptr<Link> FindLink(RasConnHandle connection) const;
    void ReapFinishedThreads();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Script script_;
    Clock clock_;
    std::mt19937 random_{std::random_device{}()};  // when links drop within dropWithin
    bool ending_ = false;
    RasConnHandle nextHandle_ = 1;
    std::map<RasConnHandle, std::shared_ptr<Link>> links_;
    std::vector<DialRecord> dials_;
    int hangUps_ = 0;
    // Pre-shared keys by phone book and entry: kept out of the file.
    std::map<std::pair<std::string, std::wstring>, std::wstring> preSharedKeys_;
    struct DialThread {
        std::thread thread;
        std::shared_ptr<bool> done;
    };
    std::vector<DialThread> threads_;
    // Held while a report is delivered, so that after HangUp returns no report of that link
    // follows.
    std::mutex reportMutex_;
};

}  // namespace orvalen::platform::ras
