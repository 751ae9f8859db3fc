/*
 * Plays the remote-access service inside the process: entries live in a text phone book that is
 * read afresh for each operation, and a dial is a thread that walks through a fixed run of states.
 * Dial settles the outcome up front from the script, the entry and the links already up; RunDial
 * then only acts it out through the notifier. No timer ends a link: Gone compares stored times
 * with the clock whenever somebody asks. mutex_ guards the links, script, keys, records and
 * threads, while reportMutex_ covers the delivery of a report and is taken first where both are
 * needed.
 */
#include "platform/ras/simulated_ras.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/utf8.h"

namespace orvalen::platform::ras {

namespace {

using std::chrono::milliseconds;

// Dial records kept for tests; a long run keeps only the latest.
constexpr std::size_t kKeptDialRecords = 1000;

// The states a dial passes through before it is up; a failing dial stops after the
// authentication starts.
constexpr RasConnState kDialSteps[] = {
    RASCS_OpenPort,        RASCS_PortOpened,          RASCS_ConnectDevice,
    RASCS_DeviceConnected, RASCS_AllDevicesConnected, RASCS_Authenticate,
    RASCS_Authenticated,
};

// ---- The phone-book file ------------------------------------------------------------------
// One section per entry, one key per field, UTF-8. No password or key is ever written.

constexpr std::uint32_t kStoredUserName = RASCM_UserName;

struct FileEntry {
    RasEntry entry;
    // The pre-shared-key bit is saved in the file but the key is not, so a book read by a later
    // run can show the bit with no key behind it.
    std::uint32_t credentials = 0;  // RASCM_* of what is stored
    std::wstring userName;
};

using PhoneBook = std::map<std::wstring, FileEntry>;

// The length of 3 is spelled out so that the NUL counts as a forbidden character instead of ending
// the set. A line break inside a value would make ReadPhoneBook see an extra key or section.
bool SafeText(std::wstring_view text) {
    return text.find_first_of(std::wstring_view(L"\r\n\0", 3)) == std::wstring_view::npos;
}

// Brackets mark the section line that carries the name, so the name itself may hold none.
bool SafeEntryName(std::wstring_view name) {
    return !name.empty() && SafeText(name) && name.find_first_of(L"[]") == std::wstring_view::npos;
}

// Lenient on purpose of reading: "12x" gives 12, while text with no leading digits, or a number
// too large for 32 bits, leaves the 0 set here.
std::uint32_t ToNumber(std::string_view text) {
    std::uint32_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Ties a file key to a member of RasEntry. Reader and writer loop over the same table, so a new
// number field needs one row and no other change to either.
struct NumberField {
    const char* key;
    std::uint32_t RasEntry::*field;
};

// The key texts are the file format: after a rename, a book written earlier would give 0 for that
// field.
constexpr NumberField kNumberFields[] = {
    {"Size", &RasEntry::size},
    {"Type", &RasEntry::type},
    {"Options", &RasEntry::options},
    {"Options2", &RasEntry::options2},
    {"VpnStrategy", &RasEntry::vpnStrategy},
    {"NetProtocols", &RasEntry::netProtocols},
    {"EncryptionType", &RasEntry::encryptionType},
    {"FramingProtocol", &RasEntry::framingProtocol},
    {"IdleDisconnectSeconds", &RasEntry::idleDisconnectSeconds},
    {"NetworkOutageTime", &RasEntry::networkOutageTime},
    {"RedialCount", &RasEntry::redialCount},
    {"RedialPause", &RasEntry::redialPause},
    {"IPv4InterfaceMetric", &RasEntry::ipv4InterfaceMetric},
};

struct TextField {
    const char* key;
    std::wstring RasEntry::*field;
};

constexpr TextField kTextFields[] = {
    {"PhoneNumber", &RasEntry::localPhoneNumber},
    {"DeviceType", &RasEntry::deviceType},
    {"DeviceName", &RasEntry::deviceName},
};

// Reads the whole book; a file that cannot be opened gives an empty one, which lets the first
// WriteEntry create it. Unknown keys and lines ahead of the first section are skipped, and a
// section that appears twice is merged, later values winning.
PhoneBook ReadPhoneBook(const std::string& path) {
    PhoneBook book;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    FileEntry* current = nullptr;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            // The pointer stays valid while further sections are added, because std::map does not
            // move its elements.
            current = &book[Utf8ToWide(line.substr(1, line.size() - 2))];
            continue;
        }
        // Only the first equals sign splits the line, so "UserName=a=b" yields the value "a=b".
        const auto equals = line.find('=');
        if (current == nullptr || equals == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        for (const NumberField& f : kNumberFields) {
            if (key == f.key) {
                current->entry.*f.field = ToNumber(value);
            }
        }
        for (const TextField& f : kTextFields) {
            if (key == f.key) {
                current->entry.*f.field = Utf8ToWide(value);
            }
        }
        if (key == "UserName") {
            current->userName = Utf8ToWide(value);
            current->credentials |= kStoredUserName;
        } else if (key == "Credentials") {
            // This replaces the whole mask. WritePhoneBook puts Credentials ahead of UserName, so
            // the user-name bit is added after it and not overwritten.
            current->credentials = ToNumber(value);
        }
    }
    return book;
}

using PreSharedKeys = std::map<std::pair<std::string, std::wstring>, std::wstring>;

// The password is checked for length only: line breaks in it do no harm, as it never goes into the
// file.
bool ValidCredentials(const RasCredentials& credentials) {
    return SafeText(credentials.userName) && credentials.userName.size() <= UNLEN &&
           credentials.password.size() <= PWLEN;
}

// Stores a credentials record for the entry: the user name in the file, the pre-shared key in
// memory, the account password nowhere (it comes with each dial, whatever the mask says).
void StoreCredentials(const std::string& phoneBook, const std::wstring& entryName,
                      FileEntry& stored, PreSharedKeys& keys, const RasCredentials& credentials,
                      bool clearCredentials) {
    // Each mask bit is handled on its own, so one record can carry a user name and a key. A record
    // with only RASCM_Password changes nothing.
    if ((credentials.mask & RASCM_UserName) != 0) {
        stored.userName = clearCredentials ? std::wstring() : credentials.userName;
        stored.credentials = clearCredentials ? (stored.credentials & ~kStoredUserName)
                                              : (stored.credentials | kStoredUserName);
    }
    if ((credentials.mask & RASCM_PreSharedKey) != 0) {
        if (clearCredentials) {
            keys.erase({phoneBook, entryName});
            stored.credentials &= ~RASCM_PreSharedKey;
        } else {
            keys[{phoneBook, entryName}] = credentials.password;
            stored.credentials |= RASCM_PreSharedKey;
        }
    }
}

bool WritePhoneBook(const std::string& path, const PhoneBook& book) {
    std::ostringstream out;
    // The full text is built in memory and handed over in one write. Sections come out in name
    // order, as the map is sorted.
    for (const auto& [name, stored] : book) {
        out << '[' << WideToUtf8(name) << "]\n";
        for (const NumberField& f : kNumberFields) {
            out << f.key << '=' << stored.entry.*f.field << '\n';
        }
        for (const TextField& f : kTextFields) {
            out << f.key << '=' << WideToUtf8(stored.entry.*f.field) << '\n';
        }
        out << "Credentials=" << stored.credentials << '\n';
        // The line is left out when the bit is clear, because ReadPhoneBook takes its mere
        // presence as a stored user name, even an empty one.
        if ((stored.credentials & kStoredUserName) != 0) {
            out << "UserName=" << WideToUtf8(stored.userName) << '\n';
        }
        out << '\n';
    }
    // Rewritten before every dial and worthless after a crash: no wait for the disk.
    return WriteFileAtomically(path, out.str(), 0600, Durability::RenameOnly);
}

}  // namespace

// ---- Links ----------------------------------------------------------------------------------

struct SimulatedRas::Link {
    // Once the link is in links_, its fields are read and changed under mutex_, since the dial
    // thread and the callers share them.
    RasConnHandle handle = kNoConnection;
    RasConnState state = RASCS_OpenPort;
    bool dialing = true;
    bool failed = false;  // the dial ended in an error: nothing stays
    // Set on RASCS_Connected and kept after a hang-up or a drop, so a test for a link that is up
    // must also look at hungUp and Gone.
    std::optional<milliseconds> connectedAt;
    std::optional<milliseconds> goneAt;      // hung up or dropped: gone from then on
    // A length of time, unlike the two clock readings above.
    std::optional<milliseconds> randomDrop;  // after connectedAt, drawn when it came up
    bool hungUp = false;
    std::uint32_t vpnStrategy = 0;
};

// Reads comma-separated items. "fail=691:2,delay=50" makes the next two dials fail with 691 and
// puts 50 ms after each dial step. Empty items are skipped, so an empty text gives the default
// script; the first unknown key or bad value ends the parse with a message in error.
std::optional<SimulatedRas::Script> SimulatedRas::ParseScript(std::string_view text,
                                                              std::string& error) {
    Script script;
    // Accepts a value only if all of it is a number of zero or more: "5s", "-1" and an empty text
    // are refused.
    auto number = [](std::string_view value, long long& out) {
        const auto* end = value.data() + value.size();
        const auto [ptr, ec] = std::from_chars(value.data(), end, out);
        return ec == std::errc() && ptr == end && out >= 0;
    };
    std::size_t start = 0;
    // The last item moves start to one past the size, which ends the loop; a trailing comma only
    // adds one empty item.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            comma = text.size();
        }
        const std::string_view item = text.substr(start, comma - start);
        start = comma + 1;
        if (item.empty()) {
            continue;
        }
        const auto equals = item.find('=');
        // Without an equals sign, equals is npos and substr takes the whole item, which is how the
        // bare "one-session" is matched.
        const std::string_view key = item.substr(0, equals);
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
        long long n = 0;
        long long count = -1;
        bool ok = true;
        if (key == "fail") {
            const auto colon = value.find(':');
            ok = number(value.substr(0, colon), n) && n > 0 &&
                 (colon == std::string_view::npos || number(value.substr(colon + 1), count));
            script.failCode = static_cast<std::uint32_t>(n);
            // Without a count the -1 passes through and means every dial from now on. A large
            // count is capped at 1073741824 so that it fits an int.
            script.failCount = static_cast<int>(std::min<long long>(count, 1 << 30));
        } else if (key == "refuse") {
            ok = number(value, n) && n > 0;
            script.refuseCode = static_cast<std::uint32_t>(n);
        } else if (key == "drop-after") {
            ok = number(value, n) && n > 0 && n < 100000000;
            script.dropAfter = milliseconds(n * 1000);
        } else if (key == "drop-within") {
            ok = number(value, n) && n > 0 && n < 100000000;
            script.dropWithin = milliseconds(n * 1000);
        } else if (key == "delay") {
            ok = number(value, n) && n < 100000000;
            script.stepDelay = milliseconds(n);
        } else if (key == "one-session") {
            ok = value.empty();
            script.oneSession = true;
        } else if (key == "hangup") {
            ok = number(value, n) && n < 100000000;
            script.hangUpDelay = milliseconds(n);
        } else {
            error = "unknown key \"" + std::string(key) + "\"";
            return std::nullopt;
        }
        if (!ok) {
            error = "bad value in \"" + std::string(item) + "\"";
            return std::nullopt;
        }
    }
    return script;
}

// An empty clock falls back to ProgramTimeNow. The clock drives connect times and drops; the
// pauses between dial steps wait on changed_ and do not follow it.
SimulatedRas::SimulatedRas(Script script, Clock clock)
    : script_(script), clock_(clock ? std::move(clock) : Clock(ProgramTimeNow)) {}

// Stops dials that are still running and waits for their threads. The list is moved out and joined
// without the lock, since each thread needs mutex_ once more to finish and would otherwise never
// get there. It must not run on a dial thread, which would then join itself.
SimulatedRas::~SimulatedRas() {
    std::vector<DialThread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
        threads.swap(threads_);
    }
    changed_.notify_all();
    for (DialThread& t : threads) {
        t.thread.join();
    }
}

milliseconds SimulatedRas::Now() const {
    return clock_();
}

std::uint32_t SimulatedRas::GetEntryRecordSize() {
    return kRasEntryRecordSize;
}

std::uint32_t SimulatedRas::SetEntryProperties(const std::string& phoneBook,
                                               const std::wstring& entryName,
                                               const RasEntry& entry) {
    // With an empty list, replacing an entry also drops the user name and key stored for it
    // before.
    return WriteEntry(phoneBook, entryName, entry, {});
}

std::uint32_t SimulatedRas::WriteEntry(const std::string& phoneBook, const std::wstring& entryName,
                                       const RasEntry& entry,
                                       const std::vector<RasCredentials>& credentials) {
    if (entry.size < kRasEntryRecordSize) {
        return ERROR_INVALID_SIZE;
    }
    // What goes into the file must not change its structure.
    if (!SafeEntryName(entryName) || !SafeText(entry.localPhoneNumber) ||
        !SafeText(entry.deviceType) || !SafeText(entry.deviceName) ||
        entry.localPhoneNumber.size() > RAS_MaxPhoneNumber) {
        return ERROR_INVALID_PARAMETER;
    }
    // Held from the read to the write, so that two callers changing different entries through this
    // object cannot undo each other's work.
    std::lock_guard<std::mutex> lock(mutex_);
    PhoneBook book = ReadPhoneBook(phoneBook);
    // A new entry starts without credentials, as a replaced one does.
    FileEntry& stored = book[entryName];
    stored = FileEntry{entry, 0, {}};
    // Keys live outside the book, so resetting the entry does not remove them; a key left here
    // would satisfy the check in Dial for the new entry.
    preSharedKeys_.erase({phoneBook, entryName});
    for (const RasCredentials& record : credentials) {
        // A record the entry cannot take is left out, as SetCredentials would refuse it.
        if (ValidCredentials(record)) {
            StoreCredentials(phoneBook, entryName, stored, preSharedKeys_, record, false);
        }
    }
    // One write for the entry and its credentials.
    return WritePhoneBook(phoneBook, book) ? kRasSuccess : ERROR_CANNOT_WRITE_PHONEBOOK;
}

std::uint32_t SimulatedRas::SetCredentials(const std::string& phoneBook,
                                           const std::wstring& entryName,
                                           const RasCredentials& credentials,
                                           bool clearCredentials) {
    if (!ValidCredentials(credentials)) {
        return ERROR_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    PhoneBook book = ReadPhoneBook(phoneBook);
    const auto it = book.find(entryName);
    // The name needs no check of its own: it is only looked up, and one that is not in the book is
    // refused here.
    if (it == book.end()) {
        return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    }
    FileEntry& stored = it->second;
    StoreCredentials(phoneBook, entryName, stored, preSharedKeys_, credentials, clearCredentials);
    return WritePhoneBook(phoneBook, book) ? kRasSuccess : ERROR_CANNOT_WRITE_PHONEBOOK;
}

// Decides under the lock how the dial will go, then starts a thread to play it out. A bad
// parameter or an unknown entry returns before a handle is given out and leaves connection
// untouched. After that the order of checks sets which error wins: refused start, one session,
// scripted failure, missing key, empty number.
std::uint32_t SimulatedRas::Dial(const std::string& phoneBook, const RasDialParams& params,
                                 RasDialFunc notifier, RasConnHandle& connection) {
    if (params.userName.size() > UNLEN || params.password.size() > PWLEN ||
        params.entryName.empty()) {
        return ERROR_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ReapFinishedThreads();
    const PhoneBook book = ReadPhoneBook(phoneBook);
    const auto it = book.find(params.entryName);
    if (it == book.end()) {
        return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    }
    const RasEntry& entry = it->second.entry;

    // Strategies of the links that are up at this moment; ones still dialing or already hung up do
    // not count.
    std::vector<std::uint32_t> upBeside;
    const milliseconds now = Now();
    for (const auto& [handle, other] : links_) {
        if (other->connectedAt && !other->hungUp && !Gone(*other, now)) {
            upBeside.push_back(other->vpnStrategy);
        }
    }
    auto link = std::make_shared<Link>();
    link->handle = nextHandle_++;
    link->vpnStrategy = entry.vpnStrategy;
    links_[link->handle] = link;
    connection = link->handle;
    // Refused and failing dials are recorded as well. Of the password only its presence is noted.
    dials_.push_back(DialRecord{link->handle, params.entryName, entry.localPhoneNumber,
                                entry.vpnStrategy, params.userName, !params.password.empty(),
                                entry.ipv4InterfaceMetric, upBeside});
    // The same rule as HoldsTwoLinks; the two have to change together.
    const bool l2tpBesideL2tp =
        entry.vpnStrategy == VS_L2tpOnly &&
        std::find(upBeside.begin(), upBeside.end(), VS_L2tpOnly) != upBeside.end();

    // As the real service does, a refused start may leave a handle for the caller to hang up.
    if (script_.refuseCode != 0 || l2tpBesideL2tp) {
        // The link is created already ended: status calls answer ERROR_INVALID_HANDLE at once and
        // WaitUntilDialsSettled does not wait for it.
        link->dialing = false;
        link->failed = true;
        link->goneAt = now;
        // The L2TP conflict outranks the scripted code when both apply.
        return l2tpBesideL2tp ? ERROR_PORT_NOT_AVAILABLE : script_.refuseCode;
    }
    std::uint32_t failCode = 0;
    if (script_.oneSession && !upBeside.empty()) {
        failCode = script_.oneSessionCode;
    }
    if (failCode == 0 && script_.failCode != 0 && script_.failCount != 0) {
        failCode = script_.failCode;
        // A count of 2 goes to 1 and then 0, so the third dial passes; a negative count is never
        // used up. Dials refused above, or failed by the one-session rule, do not consume it.
        if (script_.failCount > 0) {
            --script_.failCount;
        }
    }
    // L2TP over IPsec cannot start without the key it was told to use.
    const bool wantsKey = (entry.options2 & RASEO2_UsePreSharedKey) != 0;
    // Looks for the key itself and not for the mask bit, which can come from the file of an
    // earlier run without its key.
    if (failCode == 0 && wantsKey && preSharedKeys_.count({phoneBook, params.entryName}) == 0) {
        failCode = ERROR_INTERACTIVE_MODE;
    }
    if (failCode == 0 && entry.localPhoneNumber.empty()) {
        failCode = ERROR_NO_ANSWER;
    }
    // Shared by the thread and its DialThread record; written and read under mutex_.
    auto done = std::make_shared<bool>(false);
    // Started while mutex_ is held. The first report needs that mutex, so connection is filled in
    // and the thread is listed before the notifier can be called. The phone number is copied
    // because the book it comes from ends with this call.
    threads_.push_back(DialThread{std::thread([this, link, notifier = std::move(notifier), failCode,
                                               phone = entry.localPhoneNumber, done]() mutable {
                                      RunDial(link, std::move(notifier), failCode, phone);
                                      std::lock_guard<std::mutex> lock(mutex_);
                                      *done = true;
                                      // Wakes WaitUntilDialsSettled too: report clears dialing
                                      // without a notification of its own.
                                      changed_.notify_all();
                                  }),
                                  done});
    return kRasSuccess;
}

void SimulatedRas::RunDial(std::shared_ptr<Link> link, RasDialFunc notifier, std::uint32_t failCode,
                           const std::wstring& phoneNumber) {
    // Delivers one report unless the link was hung up meanwhile.
    auto report = [&](RasConnState state, std::uint32_t error) {
        // Held until the notifier returns, so HangUp waits for a report under way. This is why a
        // notifier must not hang up: it would wait for itself.
        std::lock_guard<std::mutex> reporting(reportMutex_);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Checked under the same lock that HangUp sets hungUp under. The false makes RunDial
            // stop without another report.
            if (link->hungUp || ending_) {
                return false;
            }
            link->state = state;
            if (error != 0) {
                link->dialing = false;
                link->failed = true;
                link->goneAt = Now();
            } else if (state == RASCS_Connected) {
                link->dialing = false;
                link->connectedAt = Now();
                // Drawn once per link, from 1 ms up to and including the limit: "drop-within=5"
                // gives 1 to 5000 ms. random_ is shared by the dial threads, hence the draw under
                // mutex_.
                if (script_.dropWithin) {
                    link->randomDrop = milliseconds(std::uniform_int_distribution<long long>(
                        1, script_.dropWithin->count())(random_));
                }
            }
        }
        // mutex_ is already released here, so other threads can query the service while the
        // notifier runs.
        if (notifier) {
            notifier(WM_RASDIALEVENT, state, error);
        }
        return true;
    };

    // Read once, so a script changed during the dial does not alter its pace.
    const milliseconds step = CurrentScript().stepDelay;
    for (const RasConnState state : kDialSteps) {
        if (!report(state, 0) || !PauseWhileDialing(*link, step)) {
            return;
        }
        // The failing state is reported twice, first with 0 and then with the code. A delay of 50
        // brings the error after six pauses, 300 ms before scaling; an empty number fails at the
        // third state, after 150 ms. A dial that succeeds takes seven pauses, 350 ms.
        if (failCode != 0 &&
            state == (phoneNumber.empty() ? RASCS_ConnectDevice : RASCS_Authenticate)) {
            report(state, failCode);
            return;
        }
    }
    report(RASCS_Connected, 0);
}

// True when the pause ran its full length, false when a hang-up or the destructor cut it short.
// Wake-ups caused by other dials only make it check again.
bool SimulatedRas::PauseWhileDialing(const Link& link, milliseconds d) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !changed_.wait_for(lock, ScaledDuration(d), [&] { return link.hungUp || ending_; });
}

std::uint32_t SimulatedRas::HangUp(RasConnHandle connection) {
    // After this returns no report of the link is delivered.
    std::lock_guard<std::mutex> reporting(reportMutex_);
    // Taken second, in the same order as in RunDial; the reverse order could leave a hang-up and a
    // report waiting for each other.
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = links_.find(connection);
    if (it == links_.end()) {
        return ERROR_INVALID_HANDLE;
    }
    Link& link = *it->second;
    ++hangUps_;
    // A repeated hang-up succeeds and is counted, but does not push the end of the link further
    // back.
    if (!link.hungUp) {
        link.hungUp = true;
        link.dialing = false;
        const milliseconds now = Now();
        // A link that is still there takes a moment to go; one already gone stays gone.
        if (!Gone(link, now)) {
            // With "hangup=200", a link hung up at 10000 is gone from 10200 on; until then
            // GetConnectState answers RASCS_Disconnected.
            link.goneAt = now + script_.hangUpDelay;
        }
    }
    // Ends the pause of a dial in progress, so its thread stops now and not after the full step.
    changed_.notify_all();
    return kRasSuccess;
}

std::uint32_t SimulatedRas::DeleteEntry(const std::string& phoneBook,
                                        const std::wstring& entryName) {
    std::lock_guard<std::mutex> lock(mutex_);
    PhoneBook book = ReadPhoneBook(phoneBook);
    // Only the stored entry goes. A link dialed from it stays up, as it keeps its own copy of what
    // it needs.
    if (book.erase(entryName) == 0) {
        return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    }
    preSharedKeys_.erase({phoneBook, entryName});
    return WritePhoneBook(phoneBook, book) ? kRasSuccess : ERROR_CANNOT_WRITE_PHONEBOOK;
}

std::uint32_t SimulatedRas::GetErrorString(std::uint32_t error, std::wstring& text) {
    return RasErrorString(error, text);
}

// Whether the link has ended by now, through a hang-up, a failure or a scripted drop. A link that
// came up at 5000 with "drop-after=30" is gone from 35000 on. dropAfter is read from the current
// script and so also affects links already up, while randomDrop stays as drawn. Call it with
// mutex_ held.
bool SimulatedRas::Gone(const Link& link, milliseconds now) const {
    if (link.goneAt && now >= *link.goneAt) {
        return true;
    }
    // Not up yet, so the drop times have nothing to count from: a dialing link still exists.
    if (!link.connectedAt) {
        return false;
    }
    return (script_.dropAfter && now >= *link.connectedAt + *script_.dropAfter) ||
           (link.randomDrop && now >= *link.connectedAt + *link.randomDrop);
}

// Null for a handle that was never given out or has been forgotten. The caller holds mutex_.
std::shared_ptr<SimulatedRas::Link> SimulatedRas::FindLink(RasConnHandle connection) const {
    const auto it = links_.find(connection);
    return it == links_.end() ? nullptr : it->second;
}

std::uint32_t SimulatedRas::GetConnectionStatistics(RasConnHandle connection, RasStats& stats) {
    if (stats.size != kRasStatsSize) {
        return ERROR_INVALID_SIZE;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const std::shared_ptr<Link> link = FindLink(connection);
    const milliseconds now = Now();
    if (link == nullptr || Gone(*link, now)) {
        return ERROR_INVALID_HANDLE;
    }
    // Only the duration is simulated; the traffic and error counters stay 0. A link that is
    // dialing or on its way out answers success with zeros throughout.
    stats = RasStats{};
    if (link->connectedAt && !link->hungUp) {
        const auto up = (now - *link->connectedAt).count();
        // Stops at 4294967295 ms, about 49.7 days, instead of wrapping round, and gives 0 if the
        // clock went backwards.
        stats.connectDuration =
            static_cast<std::uint32_t>(std::clamp<long long>(up, 0, UINT32_MAX));
    }
    return kRasSuccess;
}

std::uint32_t SimulatedRas::GetConnectState(RasConnHandle connection, RasConnState& state) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::shared_ptr<Link> link = FindLink(connection);
    if (link == nullptr || Gone(*link, Now())) {
        return ERROR_INVALID_HANDLE;
    }
    state = link->hungUp ? RASCS_Disconnected : link->state;
    return kRasSuccess;
}

// ---- For tests ------------------------------------------------------------------------------

void SimulatedRas::SetScript(const Script& script) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A dial already under way keeps the error and step delay it began with; the new script counts
    // from the next dial.
    script_ = script;
}

SimulatedRas::Script SimulatedRas::CurrentScript() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return script_;
}

void SimulatedRas::FailNextDials(std::uint32_t code, int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A negative count fails every dial until the script changes; 0 fails none.
    script_.failCode = code;
    script_.failCount = count;
}

void SimulatedRas::RefuseDials(std::uint32_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A code of 0 lets dials start again.
    script_.refuseCode = code;
}

// Ends one link as if the far side had cut it: hungUp stays false and no report is sent, so the
// owner learns of it only from a failing status call. False when no link is up.
bool SimulatedRas::DropLink() {
    std::lock_guard<std::mutex> lock(mutex_);
    const milliseconds now = Now();
    for (auto& [handle, link] : links_) {
        if (link->connectedAt && !link->hungUp && !Gone(*link, now)) {
            link->goneAt = now;
            return true;
        }
    }
    return false;
}

std::vector<SimulatedRas::DialRecord> SimulatedRas::Dials() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dials_;
}

int SimulatedRas::HangUps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hangUps_;
}

std::optional<RasEntry> SimulatedRas::Entry(const std::string& phoneBook,
                                            const std::wstring& entryName) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const PhoneBook book = ReadPhoneBook(phoneBook);
    const auto it = book.find(entryName);
    if (it == book.end()) {
        return std::nullopt;
    }
    return it->second.entry;
}

std::optional<RasCredentials> SimulatedRas::StoredCredentials(const std::string& phoneBook,
                                                              const std::wstring& entryName,
                                                              std::uint32_t mask) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const PhoneBook book = ReadPhoneBook(phoneBook);
    const auto it = book.find(entryName);
    if (it == book.end() || (it->second.credentials & mask) == 0) {
        return std::nullopt;
    }
    RasCredentials found;
    // The mask of the result tells which of the requested items are stored; asking for name and
    // key when only the name exists returns just the name's bit.
    found.mask = it->second.credentials & mask;
    if ((found.mask & RASCM_UserName) != 0) {
        found.userName = it->second.userName;
    }
    if ((found.mask & RASCM_PreSharedKey) != 0) {
        const auto key = preSharedKeys_.find({phoneBook, entryName});
        // Without a key in memory the bit still stands in the mask and the password stays empty.
        if (key != preSharedKeys_.end()) {
            found.password = key->second;
        }
    }
    return found;
}

bool SimulatedRas::HoldsTwoLinks(std::uint32_t upStrategy, std::uint32_t newStrategy) {
    return !(upStrategy == VS_L2tpOnly && newStrategy == VS_L2tpOnly);
}

void SimulatedRas::SetOneSession(bool one, std::uint32_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The rule does not refuse a start: Dial returns 0 and the code arrives later through the
    // notifier.
    script_.oneSession = one;
    script_.oneSessionCode = code;
}

bool SimulatedRas::LinkUp() const {
    // LinksUp takes mutex_ itself, so locking here as well would block forever.
    return LinksUp() > 0;
}

int SimulatedRas::LinksUp() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const milliseconds now = Now();
    return static_cast<int>(std::count_if(links_.begin(), links_.end(), [&](const auto& item) {
        const Link& link = *item.second;
        return link.connectedAt && !link.hungUp && !Gone(link, now);
    }));
}

// True once no link is dialing, at once if there are none; false when the timeout passes first. A
// dial that was hung up counts as settled even if its thread has yet to finish. The timeout is not
// scaled, unlike the dial pauses.
bool SimulatedRas::WaitUntilDialsSettled(milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] {
        return std::none_of(links_.begin(), links_.end(),
                            [](const auto& item) { return item.second->dialing; });
    });
}

void SimulatedRas::ReapFinishedThreads() {
    // Called with mutex_ held; a finished thread only has its final unlock left to do.
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (*it->done) {
            it->thread.join();
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
    // A link is forgotten once it was hung up and is gone: its handle then answers as unknown,
    // which is what a gone link answers anyway.
    const milliseconds now = Now();
    // A link that dropped by itself is kept until its owner hangs it up, so that HangUp still
    // knows the handle.
    std::erase_if(links_, [&](const auto& item) {
        return item.second->hungUp && !item.second->dialing && Gone(*item.second, now);
    });
    // Runs before Dial adds its own record, so the list can reach 1001 entries between dials. The
    // oldest ones go first.
    if (dials_.size() > kKeptDialRecords) {
        dials_.erase(dials_.begin(), dials_.end() - kKeptDialRecords);
    }
}

}  // namespace orvalen::platform::ras
