// The profile an entry becomes: an in-memory VPN profile of NetworkManager, kept to this user and
// marked as this program's (nm_protocol.h), holding no secret.
//
// Contract: WriteEntry replaces our earlier profile of the entry (made in this run or left by
// another: the same UUID) and never touches a profile that is not ours; SetCredentials keeps the
// user name in the profile and the pre-shared key in this process only; a profile that went
// from NetworkManager (restarted, or deleted by someone) is made again on the next write.
// DeleteEntry removes our profile of the entry. RemoveLeftEntries removes the profiles with our
// marks for this user and phone book that are not this run's: what a crashed run left. Every
// write is in memory (never to disk) and blocks autoconnect.

#include "platform/ras/nm_backend.h"

#include <algorithm>

#include "platform/ras/nm_dbus.h"
#include "platform/utf8.h"

namespace orvalen::platform::ras {

namespace {

// Both limits are inclusive but count different units: this one counts wide characters of the
// entry name, kMaxPhoneBook counts bytes of the UTF-8 path. A name of 256 characters passes and
// one of 257 is refused.
constexpr std::size_t kMaxEntryName = 256;
constexpr std::size_t kMaxPhoneBook = 4096;

// Checks both fields whatever the mask says, so a record that sets only the pre-shared key is
// still refused for a bad user name. Empty fields pass.
bool ValidCredentials(const RasCredentials& credentials) {
    return credentials.userName.size() <= UNLEN && credentials.password.size() <= PWLEN &&
           nm::ValidUserName(credentials.userName) && nm::ValidSecret(credentials.password);
}

}  // namespace

using backend::CleanUtf8;
using backend::ErrnoText;
using backend::Trace;
using backend::Wipe;

// Neither the pre-shared key nor a password is copied into the input; BuildProfile only flags them
// as agent-owned. The user name comes as an argument, and both writers hand it on from their own
// caller.
nm::Settings NetworkManagerRas::Impl::ProfileFor(const Entry& entry,
                                                 const std::string& userName) const {
    nm::ProfileInput input;
    input.entryName = entry.name;
    input.phoneBook = entry.phoneBook;
    input.uuid = entry.uuid;
    input.localUser = localUser_;
    input.entry = entry.record;
    input.gateway = entry.gateway;
    input.userName = userName;
    return nm::BuildProfile(input);
}

// Expects name, phone book, UUID, record and gateway to be filled in already. Only a success sets
// entry.path, the address by which WriteProfile later updates the profile and RemoveLeftEntries
// knows it as this run's.
std::uint32_t NetworkManagerRas::Impl::AddProfile(Entry& entry, const std::string& userName) {
    const nm::Settings settings = ProfileFor(entry, userName);
    Message reply;
    CallError error;
    if (!CallMethod(
            nm::kSettingsPath, nm::kSettingsInterface, "AddConnection2",
            [&](sd_bus_message* m) {
                // The appends must follow the argument order of AddConnection2: settings, flags,
                // extra arguments. Each runs only if the one before succeeded, so the first
                // negative result is what CallMethod gets back.
                int r = nm::AppendSettings(m, settings);
                if (r >= 0) {
                    r = sd_bus_message_append(m, "u",
                                              nm::kFlagInMemory | nm::kFlagBlockAutoconnect);
                }
                if (r >= 0) {
                    // The 0 is the element count of the array, so an empty dictionary is sent; the
                    // argument has to be there even with nothing in it.
                    r = sd_bus_message_append(m, "a{sv}", 0);
                }
                return r;
            },
            reply, error)) {
        Trace("NetworkManager did not take the profile \"%s\" (%s)", entry.name.c_str(),
              error.Describe().c_str());
        return error.Code(nm::Step::Write);
    }
    const char* path = nullptr;
    // A result of 0 means the reply holds no further value and a negative one means a read error;
    // neither gives a path. The text belongs to the reply, so it is copied into the entry below.
    if (sd_bus_message_read(reply.get(), "o", &path) <= 0 || path == nullptr) {
        Trace("NetworkManager answered AddConnection2 without a profile path");
        return ERROR_CANNOT_WRITE_PHONEBOOK;
    }
    entry.path = path;
    return kRasSuccess;
}

// Updates the profile in place by its path. With no path, or when NetworkManager no longer knows
// the object, it falls through to AddProfile; any other failure is returned and the path is kept
// for a later try.
std::uint32_t NetworkManagerRas::Impl::WriteProfile(Entry& entry, const std::string& userName) {
    const nm::Settings settings = ProfileFor(entry, userName);
    Message reply;
    CallError error;
    if (!entry.path.empty() &&
        CallMethod(
            entry.path.c_str(), nm::kConnectionInterface, "Update2",
            [&](sd_bus_message* m) {
                int r = nm::AppendSettings(m, settings);
                if (r >= 0) {
                    r = sd_bus_message_append(
                        m, "u", nm::kFlagInMemory | nm::kFlagBlockAutoconnect | nm::kFlagNoReapply);
                }
                if (r >= 0) {
                    r = sd_bus_message_append(m, "a{sv}", 0);
                }
                return r;
            },
            reply, error)) {
        return kRasSuccess;
    }
    // The error is only meaningful if Update2 was called, hence the second test of the path: with
    // an empty path there was no call to judge.
    if (!entry.path.empty() && !error.NoSuchObject()) {
        Trace("NetworkManager did not update the profile \"%s\" (%s)", entry.name.c_str(),
              error.Describe().c_str());
        return error.Code(nm::Step::Write);
    }
    // The profile went (NetworkManager restarted, or someone deleted it): the entry is still
    // ours, so it is made again.
    Trace("the profile \"%s\" is gone from NetworkManager; adding it again", entry.name.c_str());
    // Cleared before the add: if that fails too, the next write goes straight to AddProfile
    // instead of trying the dead path again.
    entry.path.clear();
    return AddProfile(entry, userName);
}

// Finds the profile by its computed UUID, not by a remembered path, so it also reaches one left by
// another run. phoneBook must already have gone through CleanUtf8, because the UUID and the marks
// are compared byte for byte. Success with found still false means there was nothing of ours to
// delete; entries_ is left to the caller.
std::uint32_t NetworkManagerRas::Impl::RemoveOwnProfile(const std::string& phoneBook,
                                                        const std::string& name, bool& found) {
    found = false;
    const std::string uuid = nm::ProfileUuid(localUser_, phoneBook, name);
    Message reply;
    CallError error;
    if (!CallMethod(
            nm::kSettingsPath, nm::kSettingsInterface, "GetConnectionByUuid",
            [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", uuid.c_str()); }, reply,
            error)) {
        // No profile has the UUID: nothing to remove. Without an answer nothing is known.
        return error.ServiceGone() || error.TimedOut() ? ERROR_RASMAN_CANNOT_INITIALIZE
                                                       : kRasSuccess;
    }
    const char* pathText = nullptr;
    if (sd_bus_message_read(reply.get(), "o", &pathText) <= 0 || pathText == nullptr) {
        return kRasSuccess;
    }
    // A copy is needed because pathText points into the reply, and the next call reuses that
    // reply.
    const std::string path = pathText;
    // Only a profile that carries our marks goes; anything else with that UUID is not ours.
    if (!CallMethod(path.c_str(), nm::kConnectionInterface, "GetSettings", {}, reply, error)) {
        return error.ServiceGone() || error.TimedOut() ? ERROR_RASMAN_CANNOT_INITIALIZE
                                                       : kRasSuccess;
    }
    nm::Settings settings;
    // The UUID alone is not proof: the type, both marks and the user permission must match as
    // well. Settings that cannot be read count as not ours.
    if (nm::ReadSettings(reply.get(), settings) < 0 ||
        !nm::IsOwnProfile(settings, localUser_, phoneBook, name)) {
        Trace("a profile with the UUID of \"%s\" is not this program's; it is left alone",
              name.c_str());
        return kRasSuccess;
    }
    if (!CallMethod(path.c_str(), nm::kConnectionInterface, "Delete", {}, reply, error)) {
        // Someone else deleted it between the two calls. The goal is reached, but found stays
        // false because this call removed nothing.
        if (error.NoSuchObject()) {
            return kRasSuccess;
        }
        Trace("NetworkManager did not delete the profile \"%s\" (%s)", name.c_str(),
              error.Describe().c_str());
        return error.Code(nm::Step::Remove);
    }
    found = true;
    return kRasSuccess;
}

// The argument checks run on the caller's thread, so bad input is refused without a D-Bus call;
// everything that touches entries_ or NetworkManager runs on the worker. There the order is
// remove, forget, add, remember, and a failure at any step ends the sequence.
std::uint32_t NetworkManagerRas::Impl::WriteEntry(const std::string& phoneBook,
                                                  const std::wstring& entryName,
                                                  const RasEntry& entry,
                                                  const std::vector<RasCredentials>& credentials) {
    if (entry.size < kRasEntryRecordSize) {
        return ERROR_INVALID_SIZE;
    }
    if (entryName.empty() || entryName.size() > kMaxEntryName || !nm::PlainText(entryName) ||
        phoneBook.size() > kMaxPhoneBook) {
        return ERROR_INVALID_PARAMETER;
    }
    // Only VS_PptpOnly and VS_L2tpOnly map to a service. This check must come before the profile
    // is built, since BuildProfile falls back to PPTP for any other strategy.
    if (!nm::ServiceTypeFor(entry.vpnStrategy)) {
        Trace("VPN strategy %u is not served here (PPTP or L2TP only)", entry.vpnStrategy);
        // No package would help.
        std::lock_guard<std::mutex> lock(causeMutex_);
        // A cause noted under this code by an earlier failure would not fit this one. The lock is
        // needed because this still runs on the caller's thread.
        causes_.erase(ERROR_DEVICETYPE_DOES_NOT_EXIST);
        return ERROR_DEVICETYPE_DOES_NOT_EXIST;
    }
    const std::string gateway = WideToUtf8(entry.localPhoneNumber);
    // ValidGateway reads anything with a colon as an IPv6 address, so "vpn.example.com" passes but
    // "vpn.example.com:1723" is refused: no port can be given here.
    if (entry.localPhoneNumber.size() > RAS_MaxPhoneNumber || !nm::ValidGateway(gateway)) {
        Trace("the server address of \"%s\" is not a host name or IP address",
              WideToUtf8(entryName).c_str());
        return ERROR_INVALID_PARAMETER;
    }
    // The cleaned form serves as map key, UUID input and mark alike. SetCredentials, DeleteEntry
    // and RemoveLeftEntries clean their argument the same way, or they would miss the entry.
    const std::string book = CleanUtf8(phoneBook);
    return RunOnWorker([&]() -> std::uint32_t {
        const std::uint32_t ready = EnsureNetworkManager();
        if (ready != kRasSuccess) {
            return ready;
        }
        Entry fresh;
        fresh.phoneBook = book;
        fresh.name = WideToUtf8(entryName);
        fresh.uuid = nm::ProfileUuid(localUser_, fresh.phoneBook, fresh.name);
        fresh.record = entry;
        fresh.gateway = gateway;
        // The credentials go into the profile as it is added: one write for the entry.
        for (const RasCredentials& record : credentials) {
            // A bad record is skipped and the entry is still written, unlike SetCredentials, which
            // refuses it. If several records set the same field, the last valid one wins.
            if (!ValidCredentials(record)) {
                continue;
            }
            if ((record.mask & RASCM_UserName) != 0) {
                fresh.userName = WideToUtf8(record.userName);
            }
            if ((record.mask & RASCM_PreSharedKey) != 0) {
                Wipe(fresh.preSharedKey);
                fresh.preSharedKey = WideToUtf8(record.password);
            }
        }
        // Our earlier profile of this entry goes, whether made in this run or left by another.
        bool found = false;
        const std::uint32_t removed = RemoveOwnProfile(fresh.phoneBook, fresh.name, found);
        // Stopping here leaves entries_ as it was, so the entry known so far is still there for a
        // later try.
        if (removed != kRasSuccess) {
            return removed;
        }
        if (found) {
            Trace("replaced the earlier profile of \"%s\"", fresh.name.c_str());
        }
        const EntryKey key{book, entryName};
        // The old profile is gone by now, so its entry and path must go even if the add below
        // fails. In that case SetCredentials finds no entry until a new WriteEntry succeeds.
        entries_.erase(key);
        const std::uint32_t added = AddProfile(fresh, fresh.userName);
        if (added != kRasSuccess) {
            return added;
        }
        // Stored only after AddProfile has set the path, so an entry first appears in the map
        // together with its profile.
        entries_[key] = std::move(fresh);
        return kRasSuccess;
    });
}

// The mask picks the fields to change, and clearCredentials empties the picked ones instead of
// setting them. Only entries written in this run can be changed; a profile left by another run is
// not looked up.
std::uint32_t NetworkManagerRas::Impl::SetCredentials(const std::string& phoneBook,
                                                      const std::wstring& entryName,
                                                      const RasCredentials& credentials,
                                                      bool clearCredentials) {
    if (!ValidCredentials(credentials)) {
        return ERROR_INVALID_PARAMETER;
    }
    const EntryKey key{CleanUtf8(phoneBook), entryName};
    return RunOnWorker([&]() -> std::uint32_t {
        const auto it = entries_.find(key);
        if (it == entries_.end()) {
            return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
        }
        Entry& entry = it->second;
        if ((credentials.mask & RASCM_UserName) != 0) {
            entry.userName = clearCredentials ? std::string() : WideToUtf8(credentials.userName);
        }
        // The account password is never kept: it comes with each dial. The key stays in this
        // process: the agent gives it to NetworkManager when a dial needs it.
        if ((credentials.mask & RASCM_PreSharedKey) != 0) {
            Wipe(entry.preSharedKey);
            if (!clearCredentials) {
                entry.preSharedKey = WideToUtf8(credentials.password);
            }
        }
        // The new values are already in the entry at this point. If NetworkManager is not ready
        // they stay there, and the next successful write carries the user name into the profile.
        const std::uint32_t ready = EnsureNetworkManager();
        if (ready != kRasSuccess) {
            return ready;
        }
        // Runs even when only the key changed, which leaves the profile's content the same; it
        // also restores a profile that has gone.
        return WriteProfile(entry, entry.userName);
    });
}

std::uint32_t NetworkManagerRas::Impl::DeleteEntry(const std::string& phoneBook,
                                                   const std::wstring& entryName) {
    const EntryKey key{CleanUtf8(phoneBook), entryName};
    return RunOnWorker([&]() -> std::uint32_t {
        // Taken before the removal because either sign is enough for success: an entry of this run
        // whose profile has already gone, or a profile of another run that has no entry here.
        const bool known = entries_.count(key) != 0;
        const std::uint32_t ready = EnsureNetworkManager();
        if (ready != kRasSuccess) {
            return ready;
        }
        bool found = false;
        const std::uint32_t removed = RemoveOwnProfile(key.first, WideToUtf8(entryName), found);
        if (removed != kRasSuccess) {
            return removed;
        }
        // Reached only after the removal succeeded, so a failed delete keeps the entry and can be
        // repeated.
        if (const auto it = entries_.find(key); it != entries_.end()) {
            Wipe(it->second.preSharedKey);
            entries_.erase(it);
        }
        return known || found ? kRasSuccess : ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    });
}

// Needs no entries of the earlier run: it walks every profile NetworkManager lists and decides by
// the marks. A failed delete ends the walk, with the profiles removed so far staying removed;
// calling it again picks up the rest.
std::uint32_t NetworkManagerRas::Impl::RemoveLeftEntries(const std::string& phoneBook) {
    const std::string book = CleanUtf8(phoneBook);
    return RunOnWorker([&]() -> std::uint32_t {
        const std::uint32_t ready = EnsureNetworkManager();
        if (ready != kRasSuccess) {
            return ready;
        }
        Message reply;
        CallError error;
        if (!CallMethod(nm::kSettingsPath, nm::kSettingsInterface, "ListConnections", {}, reply,
                        error)) {
            Trace("NetworkManager did not list its profiles (%s)", error.Describe().c_str());
            return error.Code(nm::Step::Lookup);
        }
        // All paths are copied out first, because the calls in the loop below reuse the reply that
        // holds the list.
        std::vector<std::string> paths;
        const char* pathText = nullptr;
        if (sd_bus_message_enter_container(reply.get(), 'a', "o") > 0) {
            while (sd_bus_message_read(reply.get(), "o", &pathText) > 0) {
                paths.emplace_back(pathText);
            }
        }
        for (const std::string& path : paths) {
            // Profiles of this run carry the same marks as left ones, so the path is what tells
            // them apart.
            const bool thisRuns = std::any_of(entries_.begin(), entries_.end(),
                                              [&](const auto& e) { return e.second.path == path; });
            if (thisRuns) {
                continue;
            }
            if (!CallMethod(path.c_str(), nm::kConnectionInterface, "GetSettings", {}, reply,
                            error)) {
                if (error.ServiceGone() || error.TimedOut()) {
                    return ERROR_RASMAN_CANNOT_INITIALIZE;
                }
                continue;  // gone meanwhile, or not ours to read
            }
            nm::Settings settings;
            if (nm::ReadSettings(reply.get(), settings) < 0) {
                continue;
            }
            // OwnProfileMarks recomputes the UUID from the marks it reads. A copy of our profile
            // made under a new UUID still has the marks but fails that test, and so is kept.
            const std::optional<nm::ProfileMarks> marks = nm::OwnProfileMarks(settings, localUser_);
            // Left profiles of another phone book stay until this is called for that book.
            if (!marks || marks->phoneBook != book) {
                continue;
            }
            // A profile that vanished before the delete counts as removed.
            if (!CallMethod(path.c_str(), nm::kConnectionInterface, "Delete", {}, reply, error) &&
                !error.NoSuchObject()) {
                Trace("NetworkManager did not delete the profile \"%s\" an earlier run left (%s)",
                      marks->entryName.c_str(), error.Describe().c_str());
                return error.Code(nm::Step::Remove);
            }
            Trace("removed the profile \"%s\" that an earlier run left", marks->entryName.c_str());
        }
        return kRasSuccess;
    });
}

}  // namespace orvalen::platform::ras
