#pragma once

// VpnLinkDialer: the one object that owns the system's single VPN link. For each connect the
// switching session fills in the server, the account and the realm; the dialer writes a fresh
// entry into a private phone book, stores its credentials and starts an asynchronous dial, whose
// progress reaches the session as typed reports. It also hangs the link up, deletes the entry and
// reads the link's statistics. None of its operations waits for the network.
//
// Threads: every operation is safe from any thread. The dial reports arrive on a thread of the
// remote-access service; the handler must not call back into the dialer.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "dialer/ras_states.h"
#include "platform/ras/remote_access.h"

namespace orvalen {

// One report of a dial: a connection state it reached, or the error code that ended it.
struct DialReport {
    std::uint32_t state = 0;
    std::uint32_t error = 0;  // not 0: the dial failed with this code
};
using DialReportHandler = std::function<void(const DialReport& report)>;

// The link's statistics as the program uses them.
struct LinkStatistics {
    std::uint32_t connectDurationMs = 0;
};

// The dial callback: traces the report and hands it on, nothing else. ras gives the text of an
// error code.
void RasDialCallback(const DialReportHandler& handler, platform::ras::RemoteAccess& ras,
                     unsigned unMsg, std::uint32_t state, std::uint32_t error);

class VpnLinkDialer {
  public:
    // onReport receives the dial reports; phoneBook is the private phone book's path; the
    // pre-shared key authenticates L2TP's IPsec.
    VpnLinkDialer(DialReportHandler onReport, std::shared_ptr<platform::ras::RemoteAccess> ras,
                  std::string phoneBook, std::wstring preSharedKey);
    // Hangs up a link still held and deletes an entry still written: nothing outlives the
    // program's own dialer.
    ~VpnLinkDialer();

    VpnLinkDialer(const VpnLinkDialer&) = delete;
    VpnLinkDialer& operator=(const VpnLinkDialer&) = delete;

    // ---- What a connect fills in --------------------------------------------------------------
    void setEntryName(std::wstring name);
    void setPhoneNumber(std::wstring number);  // the server's host name or address
    void setUserName(std::wstring name);
    void setPassword(std::wstring password);
    // realmName = realm, or "VPN" when empty; a type text with "动态" (a dynamic line) adds "_0"
    // for link mode 0 and "_1" for link mode 1.
    void setRealmName(const std::wstring& realm, int linkMode, const std::wstring& typeText);

    // The metric of the link's routes (0: the service's default): of two links up at once, the
    // lower one carries the traffic.
    void setRouteMetric(std::uint32_t metric);

    std::wstring entryName() const;
    std::wstring phoneNumber() const;
    std::wstring realmName() const;
    std::wstring userName() const;
    std::uint32_t redialCount() const { return 0; }
    std::uint32_t redialPause() const { return 0; }

    // ---- Operations ---------------------------------------------------------------------------
    // Deletes the entry and writes it anew with its credentials for the protocol (1 L2TP over
    // IPsec with the pre-shared key, 0 PPTP). True when the entry was written; otherwise
    // lastEntryError() says why.
    bool createVpnEntry(int useL2tp);
    // Starts dialing the entry. True: the dial runs and reports. False: no dial
    // was started, errorCode holds the service's error code, and neither an entry nor a link is
    // left behind.
    bool dialVpn(int useL2tp, int& errorCode);
    // Hangs up the link (or the dial in progress) and forgets it; traces the outcome.
    bool disconnect();
    // Deletes the entry from the private phone book; traces the outcome.
    bool deleteVpnEntry();
    // The link's statistics; nothing when there is no link or it has gone.
    std::optional<LinkStatistics> getLinkStatistics();

    // Whether the link hung up last (if any) is gone: a switch may go on at once then.
    bool hungUpLinkGone();

    // The error that kept the last createVpnEntry from writing the entry (0 after success).
    std::uint32_t lastEntryError() const { return lastEntryError_.load(); }
    // The remote-access service's text for an error code (empty when it has none).
    std::wstring errorText(std::uint32_t code) const;
    // What the user can do about the service's last answer of code (empty when nothing known).
    std::wstring errorCause(std::uint32_t code) const;
    platform::ras::RasConnHandle connHandle() const { return connHandle_.load(); }
    const std::string& phoneBook() const { return phoneBook_; }

  private:
    const DialReportHandler onReport_;
    const std::shared_ptr<platform::ras::RemoteAccess> ras_;
    const std::string phoneBook_;
    const std::wstring preSharedKey_;

    // The texts a connect fills in on its thread while a hang-up may read the entry's name.
    mutable std::mutex mutex_;
    std::wstring entryName_ = L"cdvpn";
    std::wstring phoneNumber_;
    std::wstring realmName_;
    std::wstring userName_;
    std::wstring password_;
    std::uint32_t routeMetric_ = 0;

    // Held while a dial starts and its handle is stored.
    std::mutex dialMutex_;
    std::atomic<platform::ras::RasConnHandle> connHandle_{platform::ras::kNoConnection};
    std::atomic<platform::ras::RasConnHandle> hungUpHandle_{platform::ras::kNoConnection};
    std::atomic<std::uint32_t> lastEntryError_{0};
    std::atomic<bool> entryWritten_{false};

    // The statistics buffer, reused from the first read on.
    std::mutex statsMutex_;
    std::optional<platform::ras::RasStats> stats_;
};

}  // namespace orvalen
