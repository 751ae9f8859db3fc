// The NetworkManager backend's interface: each operation handed to its inside (nm_backend.h).

#include "platform/ras/networkmanager_ras.h"

#include "platform/ras/nm_backend.h"

namespace orvalen::platform::ras {

// Forwards the RAS-style operations on phone book entries, credentials and connections to an Impl
// that this object owns. The default constructor delegates with default Options, so there is one
// place where Impl is made. Most calls pass their arguments and the Impl's result through
// unchanged. The record size, the error texts and the check for two links need no Impl and are
// answered without it.
NetworkManagerRas::NetworkManagerRas() : NetworkManagerRas(Options{}) {}

NetworkManagerRas::NetworkManagerRas(Options options) : impl_(std::make_unique<Impl>(options)) {}

// Defaulted here, where nm_backend.h is included, because destroying impl_ needs the full
// definition of Impl.
NetworkManagerRas::~NetworkManagerRas() = default;

std::uint32_t NetworkManagerRas::GetEntryRecordSize() {
    return kRasEntryRecordSize;
}

std::uint32_t NetworkManagerRas::SetEntryProperties(const std::string& phoneBook,
                                                    const std::wstring& entryName,
                                                    const RasEntry& entry) {
    // Takes the same path as WriteEntry with an empty credentials list, so a change to how entries
    // are written reaches both methods.
    return impl_->WriteEntry(phoneBook, entryName, entry, {});
}

std::uint32_t NetworkManagerRas::WriteEntry(const std::string& phoneBook,
                                            const std::wstring& entryName, const RasEntry& entry,
                                            const std::vector<RasCredentials>& credentials) {
    return impl_->WriteEntry(phoneBook, entryName, entry, credentials);
}

std::uint32_t NetworkManagerRas::SetCredentials(const std::string& phoneBook,
                                                const std::wstring& entryName,
                                                const RasCredentials& credentials,
                                                bool clearCredentials) {
    return impl_->SetCredentials(phoneBook, entryName, credentials, clearCredentials);
}

std::uint32_t NetworkManagerRas::Dial(const std::string& phoneBook, const RasDialParams& params,
                                      RasDialFunc notifier, RasConnHandle& connection) {
    // The notifier is moved on, so this method must not use it after the call.
    return impl_->Dial(phoneBook, params, std::move(notifier), connection);
}

std::uint32_t NetworkManagerRas::HangUp(RasConnHandle connection) {
    return impl_->HangUp(connection);
}

std::uint32_t NetworkManagerRas::DeleteEntry(const std::string& phoneBook,
                                             const std::wstring& entryName) {
    return impl_->DeleteEntry(phoneBook, entryName);
}

std::uint32_t NetworkManagerRas::RemoveLeftEntries(const std::string& phoneBook) {
    return impl_->RemoveLeftEntries(phoneBook);
}

std::uint32_t NetworkManagerRas::GetErrorString(std::uint32_t error, std::wstring& text) {
    return RasErrorString(error, text);
}

std::uint32_t NetworkManagerRas::GetConnectionStatistics(RasConnHandle connection,
                                                         RasStats& stats) {
    return impl_->GetConnectionStatistics(connection, stats);
}

std::uint32_t NetworkManagerRas::GetConnectState(RasConnHandle connection, RasConnState& state) {
    return impl_->GetConnectState(connection, state);
}

std::wstring NetworkManagerRas::ErrorCause(std::uint32_t error) {
    return impl_->ErrorCause(error);
}

// Tells whether a link of newStrategy can be up beside one of upStrategy, judged by the service
// type each strategy maps to. Two different types can. Two of the same type can only if its plugin
// is not limited to one link. For example, if both map to one type and PluginServesOneLink is true
// for it, the result is false.
bool NetworkManagerRas::HoldsTwoLinks(std::uint32_t upStrategy, std::uint32_t newStrategy) {
    const std::optional<std::string> up = nm::ServiceTypeFor(upStrategy);
    const std::optional<std::string> next = nm::ServiceTypeFor(newStrategy);
    // A strategy without a service type counts as unable to share. This test must come before the
    // comparison, which reads both optionals.
    if (!up || !next) {
        return false;
    }
    return *up != *next || !nm::PluginServesOneLink(*next);
}

}  // namespace orvalen::platform::ras
