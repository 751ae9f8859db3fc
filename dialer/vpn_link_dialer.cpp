/*
 * Runs one VPN link through the remote-access service: the setters collect the settings,
 * createVpnEntry writes them to the phone book, dialVpn starts the dial, and disconnect and
 * deleteVpnEntry undo both. A dial that starts well only means that reports will follow; they
 * reach the owner's handler through RasDialCallback. One mutex guards the settings, another makes
 * a hang-up wait for the handle of a dial being started, a third guards the statistics record.
 * Calls into the service are made without the settings mutex held.
 */
#include "dialer/vpn_link_dialer.h"

#include "app/text_convert.h"
#include "app/trace.h"

namespace orvalen {

namespace {

using namespace platform::ras;

constexpr std::uint32_t kIdleDisconnectSeconds = 10;
constexpr std::uint32_t kNetworkOutageSeconds = 10;

std::string ErrorTextForTrace(RemoteAccess& ras, std::uint32_t code) {
    std::wstring text;
    ras.GetErrorString(code, text);
    // The trace is UTF-8 like the rest of it, not the service's narrow code page.
    return WStringToUtf8(text);
}

}  // namespace

void RasDialCallback(const DialReportHandler& handler, RemoteAccess& ras, unsigned unMsg,
                     std::uint32_t state, std::uint32_t error) {
    // An error takes precedence over the state that came with it: the handler gets state 0 and the
    // code. It must look at the error first, since otherwise the 0 would read as a state.
    if (error != 0) {
        Trace("Error: %u - %s\n", error, ErrorTextForTrace(ras, error).c_str());
        handler(DialReport{0, error});
        return;
    }
    if (const char* trace = dialer::RasStateTrace(state)) {
        // Passed as an argument, not as the format, so a percent sign in a text could do no harm.
        Trace("%s", trace);
    }
    handler(DialReport{state, 0});
}

VpnLinkDialer::VpnLinkDialer(DialReportHandler onReport, std::shared_ptr<RemoteAccess> ras,
                             std::string phoneBook, std::wstring preSharedKey)
    : onReport_(std::move(onReport)),
      ras_(std::move(ras)),
      phoneBook_(std::move(phoneBook)),
      preSharedKey_(std::move(preSharedKey)) {}

VpnLinkDialer::~VpnLinkDialer() {
    // The link goes first, then the entry it was dialled from. After a failed dial both tests are
    // false and nothing is left to do.
    if (connHandle_.load() != kNoConnection) {
        disconnect();
    }
    if (entryWritten_.load()) {
        deleteVpnEntry();
    }
}

// ---- What a connect fills in --------------------------------------------------------------------

void VpnLinkDialer::setEntryName(std::wstring name) {
    std::lock_guard<std::mutex> lock(mutex_);
    entryName_ = std::move(name);
}

void VpnLinkDialer::setPhoneNumber(std::wstring number) {
    std::lock_guard<std::mutex> lock(mutex_);
    phoneNumber_ = std::move(number);
}

void VpnLinkDialer::setUserName(std::wstring name) {
    std::lock_guard<std::mutex> lock(mutex_);
    userName_ = std::move(name);
}

void VpnLinkDialer::setPassword(std::wstring password) {
    std::lock_guard<std::mutex> lock(mutex_);
    password_ = std::move(password);
}

void VpnLinkDialer::setRealmName(const std::wstring& realm, int linkMode,
                                 const std::wstring& typeText) {
    // The stored realm is never empty after this call. Realm "corp" with a type text containing 动态
    // becomes "corp_0" or "corp_1" by link mode; another mode, or another type, leaves "corp".
    std::wstring name = realm.empty() ? std::wstring(L"VPN") : realm;
    if (typeText.find(L"动态") != std::wstring::npos) {
        if (linkMode == 0) {
            name += L"_0";
        } else if (linkMode == 1) {
            name += L"_1";
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    realmName_ = std::move(name);
}

void VpnLinkDialer::setRouteMetric(std::uint32_t metric) {
    std::lock_guard<std::mutex> lock(mutex_);
    routeMetric_ = metric;
}

std::wstring VpnLinkDialer::entryName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entryName_;
}

std::wstring VpnLinkDialer::phoneNumber() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return phoneNumber_;
}

std::wstring VpnLinkDialer::realmName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return realmName_;
}

std::wstring VpnLinkDialer::userName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return userName_;
}

// ---- Operations ---------------------------------------------------------------------------------

bool VpnLinkDialer::createVpnEntry(int useL2tp) {
    // The settings are copied under the lock and used after it, so a slow service does not block
    // the setters.
    std::wstring name;
    std::wstring number;
    std::wstring user;
    std::uint32_t metric = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        name = entryName_;
        number = phoneNumber_;
        user = userName_;
        metric = routeMetric_;
    }
    // Lowered first, so that each early return leaves it false.
    entryWritten_ = false;

    const std::uint32_t size = ras_->GetEntryRecordSize();
    // The service must accept at least the record this code fills in; a larger size is passed on
    // as it was reported.
    if (size == 0 || size < kRasEntryRecordSize) {
        lastEntryError_ = ERROR_INVALID_SIZE;
        Trace("createVpnEntry: the entry record size %u is not usable\n", size);
        // An entry that could not be written anew is not left as it was.
        ras_->DeleteEntry(phoneBook_, name);
        return false;
    }
    if (number.size() > RAS_MaxPhoneNumber) {
        lastEntryError_ = ERROR_INVALID_PARAMETER;
        Trace("createVpnEntry: the server address is %zu characters long (at most %zu)\n",
              number.size(), RAS_MaxPhoneNumber);
        ras_->DeleteEntry(phoneBook_, name);
        return false;
    }
    RasEntry entry;
    entry.size = size;
    entry.type = RASET_Vpn;
    entry.options = RASEO_RemoteDefaultGateway | RASEO_RequireEncryptedPw;
    // Only the value 1 means L2TP, anything else PPTP. The strategy below names a single protocol,
    // so the service is not asked to fall back to the other.
    entry.options2 = useL2tp == 1 ? RASEO2_UsePreSharedKey : 0;
    entry.vpnStrategy = useL2tp == 1 ? VS_L2tpOnly : VS_PptpOnly;
    entry.netProtocols = RASNP_Ip;
    entry.encryptionType = ET_Optional;
    entry.idleDisconnectSeconds = kIdleDisconnectSeconds;
    entry.networkOutageTime = kNetworkOutageSeconds;
    entry.redialCount = redialCount();
    entry.redialPause = redialPause();
    entry.localPhoneNumber = number;
    entry.deviceType = RASDT_Vpn;
    entry.ipv4InterfaceMetric = metric;
    // The account password is not stored with the entry: it comes with each dial.
    std::vector<RasCredentials> credentials(1);
    credentials[0].mask = RASCM_UserName | RASCM_Password;
    // Cut to the limit here, whereas dialVpn refuses a name that is too long.
    credentials[0].userName = user.substr(0, UNLEN);
    // The key travels as a second credentials record, marked by its mask, with the key in the
    // password field.
    if (useL2tp == 1) {
        RasCredentials key;
        key.mask = RASCM_PreSharedKey;
        key.password = preSharedKey_;
        credentials.push_back(std::move(key));
    }
    // Written once with its credentials, replacing an entry of the same name (and the
    // credentials it had).
    const std::uint32_t written = ras_->WriteEntry(phoneBook_, name, entry, credentials);
    if (written != kRasSuccess) {
        lastEntryError_ = written;
        Trace("createVpnEntry: the entry was not written, ErrorCode: %u - %s\n", written,
              ErrorTextForTrace(*ras_, written).c_str());
        // Removes what an earlier call may have written under this name, so that a later dial
        // cannot use outdated settings.
        ras_->DeleteEntry(phoneBook_, name);
        return false;
    }
    entryWritten_ = true;
    lastEntryError_ = 0;
    return true;
}

// Expects the entry to have been written under the current name. True means the dial has started,
// not that the link is up; errorCode is set only when false is returned.
bool VpnLinkDialer::dialVpn(int useL2tp, int& errorCode) {
    RasDialParams params;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        params.entryName = entryName_;
        params.userName = userName_;
        // User "anna" with realm "corp_1" dials as "anna@corp_1" over L2TP and as "anna" over
        // PPTP. The suffix counts towards the length limit below.
        if (useL2tp == 1 && !realmName_.empty()) {
            params.userName += L"@" + realmName_;
        }
        params.password = password_;
    }
    // A report may arrive before Dial returns, and a hang-up for it must find the handle: a
    // hang-up waits until the handle is stored.
    std::lock_guard<std::mutex> dialing(dialMutex_);
    RasConnHandle handle = kNoConnection;
    // Cleared before the attempt, so that a failed one does not leave the handle of an earlier
    // link behind.
    connHandle_ = kNoConnection;
    // This is the code the caller gets when the name or password is too long and Dial is not
    // called at all.
    std::uint32_t result = ERROR_INVALID_PARAMETER;
    if (params.userName.size() <= UNLEN && params.password.size() <= PWLEN) {
        RemoteAccess* ras = ras_.get();
        // Copied so that the notifier holds the handler itself and does not reach into this
        // dialer.
        DialReportHandler handler = onReport_;
        // The service outlives every dial it runs (its destructor ends them), so the notifier
        // may hold it plainly.
        result = ras_->Dial(
            phoneBook_, params,
            [handler, ras](unsigned msg, RasConnState state, std::uint32_t error) {
                RasDialCallback(handler, *ras, msg, state, error);
            },
            handle);
    }
    if (result == kRasSuccess) {
        connHandle_ = handle;
        return true;
    }
    errorCode = static_cast<int>(result);
    // A failed start may still have made a connection: it must not stay.
    if (handle != kNoConnection) {
        ras_->HangUp(handle);
        hungUpHandle_ = handle;
    }
    // Deletes by the name that was dialled, which a setter may have changed since. Another attempt
    // has to write the entry again.
    ras_->DeleteEntry(phoneBook_, params.entryName);
    entryWritten_ = false;
    return false;
}

bool VpnLinkDialer::disconnect() {
    // Held just long enough for a dial in progress to store its handle. It is released before
    // HangUp, because a report handler that called back into disconnect would block on it.
    std::unique_lock<std::mutex> dialing(dialMutex_);
    // Taking and clearing the handle in one step lets only one of two simultaneous calls hang up;
    // the other finds no connection and returns false.
    const RasConnHandle handle = connHandle_.exchange(kNoConnection);
    dialing.unlock();
    const std::uint32_t result =
        handle != kNoConnection ? ras_->HangUp(handle) : ERROR_INVALID_HANDLE;
    if (handle != kNoConnection) {
        // Remembered whether or not the hang-up succeeded, for hungUpLinkGone to ask about. A call
        // without a connection keeps the earlier handle.
        hungUpHandle_ = handle;
    }
    if (result == kRasSuccess) {
        Trace("RasHangUp OK\n");
        return true;
    }
    Trace("RasHangUp FAILED, ErrorCode: %u\n", result);
    return false;
}

bool VpnLinkDialer::deleteVpnEntry() {
    // Uses the name set at this moment, so the name must stay the same from writing the entry to
    // deleting it.
    const std::uint32_t result = ras_->DeleteEntry(phoneBook_, entryName());
    // Lowered even when the deletion fails, so the destructor does not try a second time.
    entryWritten_ = false;
    if (result == kRasSuccess) {
        Trace("RasDeleteEntry OK\n");
        return true;
    }
    Trace("RasDeleteEntry FAILED, ErrorCode: %u\n", result);
    return false;
}

std::optional<LinkStatistics> VpnLinkDialer::getLinkStatistics() {
    std::lock_guard<std::mutex> lock(statsMutex_);
    // Made on the first call and reused under the lock. It is reset each time, so that no figures
    // of an earlier query remain, and its size is filled in before the service sees it.
    if (!stats_) {
        stats_.emplace();
    }
    *stats_ = RasStats{};
    stats_->size = kRasStatsSize;
    if (ras_->GetConnectionStatistics(connHandle_.load(), *stats_) != kRasSuccess) {
        return std::nullopt;
    }
    return LinkStatistics{stats_->connectDuration};
}

bool VpnLinkDialer::hungUpLinkGone() {
    const RasConnHandle handle = hungUpHandle_.load();
    RasConnState state = RASCS_Disconnected;
    // Gone means that the service no longer answers for the handle; the state it reports is not
    // looked at. When nothing was ever hung up the answer is true at once, so a caller waiting for
    // it does not wait.
    return handle == kNoConnection || ras_->GetConnectState(handle, state) != kRasSuccess;
}

std::wstring VpnLinkDialer::errorCause(std::uint32_t code) const {
    return ras_->ErrorCause(code);
}

std::wstring VpnLinkDialer::errorText(std::uint32_t code) const {
    std::wstring text;
    ras_->GetErrorString(code, text);
    return text;
}

}  // namespace orvalen
