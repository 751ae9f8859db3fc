/*
 * Translates between the session's structures and the dictionaries and words a bus caller sees. On
 * the way out, StatusDict adds state, line and reconnect figures to what AccountDict made, and
 * LineDicts writes one dictionary per line. On the way in, CheckSwitchSelection judges keys and
 * types, then ResolveSwitchRequest turns names into indices. That order matters, since the
 * resolver reads a value of a wrong type as absent. The functions share no state, and the indices
 * hold only for the lists passed in.
 */
#include "control/session_dicts.h"

#include <algorithm>
#include <iterator>

#include "app/text_convert.h"
#include "session/reconnect_rule.h"

namespace orvalen::control {

namespace {

// A missing key and a value that is not a string both come back empty, so the callers here take
// empty to mean that nothing was named.
std::string Text(const Dict& dict, const char* key) {
    const auto it = dict.find(key);
    if (it == dict.end()) {
        return {};
    }
    const std::string* text = std::get_if<std::string>(&it->second);
    return text != nullptr ? *text : std::string();
}

// The line lists keep their names in the narrow code page; callers speak UTF-8.
std::string Utf8Of(const std::string& narrow) {
    return StringToUtf8(narrow);
}

}  // namespace

const char* FailureKey(session::FailureKind kind) {
    using session::FailureKind;
    switch (kind) {
        case FailureKind::DialError:
            return "dial_error";
        case FailureKind::EntryNotWritten:
            return "entry_not_written";
        case FailureKind::NoLine:
            return "no_line";
        case FailureKind::LinkLost:
            return "link_lost";
        case FailureKind::UserCheckFailed:
            return "user_check_failed";
        case FailureKind::NothingToPick:
            return "nothing_to_pick";
        case FailureKind::NothingLeft:
            return "no_time_or_traffic";
        case FailureKind::DynamicLinesNotAllowed:
            return "dynamic_lines_not_allowed";
        case FailureKind::SignedInElsewhere:
            return "signed_in_elsewhere";
        case FailureKind::None:
            break;
    }
    return "";
}

// Kinds that leave the switch by break can get the code appended; those that return have a fixed
// sentence, and a code they carry is not shown.
std::string FailureSentence(const session::Failure& failure) {
    using session::FailureKind;
    std::string sentence;
    switch (failure.kind) {
        case FailureKind::DialError:
            sentence = "the dial failed";
            break;
        case FailureKind::EntryNotWritten:
            sentence = "the VPN profile could not be written";
            break;
        case FailureKind::NoLine:
            sentence = "no line to dial";
            break;
        case FailureKind::LinkLost:
            return "the link was lost";
        case FailureKind::UserCheckFailed:
            return "the account could not be checked";
        case FailureKind::NothingToPick:
            return "no line of this choice can be dialed with this protocol";
        case FailureKind::NothingLeft:
            return "the account has neither time nor traffic left";
        case FailureKind::DynamicLinesNotAllowed:
            return "the account may not use dynamic lines";
        case FailureKind::SignedInElsewhere:
            return "the account was signed in elsewhere";
        case FailureKind::None:
            return "";
    }
    // Code 0 drops the service's text as well. With code 5 and the text "denied" a failed dial
    // reads "the dial failed (error 5: denied)".
    if (failure.code != 0) {
        sentence += " (error " + std::to_string(failure.code);
        if (!failure.serviceText.empty()) {
            sentence += ": " + WStringToUtf8(failure.serviceText);
        }
        sentence += ")";
    }
    return sentence;
}

std::string RefusalSentence(const session::Answered& answered) {
    using Refusal = session::Answered::Refusal;
    switch (answered.refusal) {
        case Refusal::Closed:
            return "the owner of the link is ending";
        case Refusal::NotSignedIn:
            return "the owner is not signed in";
        case Refusal::AlreadySignedIn:
            return "a sign-in is under way";
        case Refusal::Busy:
            return "a connect, a hang-up or a line fetch is running";
        case Refusal::NothingToPick:
            // The first half comes from answered.failure, so whoever builds this answer must fill
            // in the failure too.
            return FailureSentence(answered.failure) + "; the link stays as it is";
        case Refusal::SignedInElsewhere:
            return "the account was signed in elsewhere";
        case Refusal::None:
            break;
    }
    return "";
}

// A line fetch shows as signed_in, so a program that waits for that state is not held up by one.
const char* StateName(session::SessionStatus::State state) {
    using State = session::SessionStatus::State;
    switch (state) {
        case State::SignedOut:
            return "signed_out";
        case State::SigningIn:
            return "signing_in";
        case State::SignedIn:
        case State::Fetching:
            return "signed_in";
        case State::Connecting:
            return "connecting";
        case State::HangingUp:
            return "disconnecting";
        case State::Connected:
            return "connected";
        case State::Waiting:
            return "waiting";
    }
    return "signed_out";
}

std::string ReconnectRuleName(int reconnectTimes) {
    if (reconnectTimes <= 0) {
        return "never";
    }
    if (reconnectTimes >= session::kReconnectAlways) {
        return "always";
    }
    return std::to_string(reconnectTimes);
}

// For a static line this must stay the text that LineDicts puts under "name" and
// ResolveSwitchRequest compares with, or a name read from the status could not be given back in a
// switch.
std::string LineName(const session::LineInfo& line) {
    if (line.lineType == 1 && !line.server.RegionName.empty()) {
        return line.server.RegionName;
    }
    return WStringToUtf8(line.name);
}

// The condition is the whole of l2tp and a non-empty IP, so an L2TP line without a server address
// falls back to the dialed one.
std::string LineAddress(const session::LineInfo& line) {
    return line.l2tp && !line.server.IP.empty() ? line.server.IP : line.dialed;
}

Dict AccountDict(const vpnms::VpnUserInfoStruct& account) {
    // Guards the cast, since converting a double beyond the range of uint32 is undefined in C++.
    // Zero, negative values and NaN fail the comparison and become 0; larger values stop at
    // 4294967295.
    const auto whole = [](double value) {
        return value > 0 ? static_cast<std::uint32_t>(std::min(value, 4294967295.0)) : 0U;
    };
    Dict dict;
    // Milliseconds become seconds before the cut: 90500 gives 90.5 and then 90.
    dict["time_left_seconds"] = whole(static_cast<double>(account.LeftTime) / 1000.0);
    dict["traffic_left_mb"] = whole(account.RemainTraffic);
    return dict;
}

Dict StatusDict(const session::SessionStatus& status) {
    Dict dict = AccountDict(status.account);
    dict["state"] = std::string(StateName(status.state));
    dict["user"] = WStringToUtf8(status.userName);
    // Set to empty first, so a caller finds these three keys also when there is no line.
    dict["line"] = std::string();
    dict["ip"] = std::string();
    dict["protocol"] = std::string();
    if (status.line) {
        dict["line"] = LineName(*status.line);
        dict["ip"] = LineAddress(*status.line);
        dict["protocol"] = std::string(status.line->l2tp ? "l2tp" : "pptp");
    }
    dict["connected_seconds"] = static_cast<std::uint32_t>(status.connectedMs / 1000);
    // Under the rule "always" nothing is counted: -1 says so to a program, the rule in words to
    // a person.
    const int rule = status.preferences.reconnectTimes;
    dict["reconnect_rule"] = ReconnectRuleName(rule);
    dict["reconnects_left"] =
        rule >= session::kReconnectAlways ? -1 : static_cast<std::int32_t>(status.reconnectsLeft);
    // Rounded up, where connected_seconds is cut: with 200 ms left the wait still reads 1, not 0.
    dict["wait_seconds"] = static_cast<std::uint32_t>(
        std::chrono::ceil<std::chrono::seconds>(status.waitLeft).count());
    return dict;
}

// lineType picks which list is written, 0 being the dynamic one. Dynamic entries carry a city and
// static ones an address, so a reader must look at "kind" before asking for either.
std::vector<Dict> LineDicts(const session::LineLists& lists) {
    std::vector<Dict> lines;
    if (lists.lineType == 0) {
        for (const session::DynamicLine& line : lists.dynamicLines) {
            Dict dict;
            dict["kind"] = std::string("dynamic");
            dict["province"] = Utf8Of(line.province);
            dict["name"] = Utf8Of(line.displayName);
            dict["city"] = Utf8Of(line.city);
            dict["pptp"] = session::DynamicLineDialable(line, true);
            lines.push_back(std::move(dict));
        }
        return lines;
    }
    for (const vpnms::VpnServerInfoStruct& line : lists.staticLines) {
        Dict dict;
        dict["kind"] = std::string("static");
        dict["province"] = std::string();
        dict["name"] = line.RegionName;
        dict["address"] = line.DisplayIP;
        dict["pptp"] = session::StaticLineDialable(line, true);
        lines.push_back(std::move(dict));
    }
    return lines;
}

bool CheckSwitchSelection(const Dict& request, const std::map<std::string, std::string>& otherTypes,
                          std::string& why) {
    const auto known = [](const std::string& key) {
        return std::find(std::begin(kSwitchKeys), std::end(kSwitchKeys), key) !=
               std::end(kSwitchKeys);
    };
    // otherTypes goes first because its keys need not be in request, where at() would throw. The
    // keys asked for come from these two maps alone, so one lookup succeeds.
    const auto typeOf = [&](const std::string& key) -> std::string {
        if (const auto it = otherTypes.find(key); it != otherTypes.end()) {
            return it->second;
        }
        return SignatureOf(request.at(key));
    };
    std::vector<std::string> keys;
    for (const auto& entry : request) {
        keys.push_back(entry.first);
    }
    for (const auto& entry : otherTypes) {
        keys.push_back(entry.first);
    }
    // Sorting the joined keys makes the reported fault independent of which map a key sits in. A
    // "seamless" given as a string ends with: takes a boolean (b), not s.
    std::sort(keys.begin(), keys.end());
    for (const std::string& key : keys) {
        if (!known(key)) {
            why =
                "unknown key \"" + key + "\" in the selection (province, line, protocol, seamless)";
            return false;
        }
        // seamless is a yes or no; the rest name things.
        const std::string wanted = key == "seamless" ? "b" : "s";
        const std::string type = typeOf(key);
        if (type != wanted) {
            why = "the key \"" + key + "\" takes " +
                  (wanted == "b" ? "a boolean (b)" : "a string (s)") + ", not " + type;
            return false;
        }
    }
    // The loop has shown that a protocol, if given, is a string, so empty here means left out or
    // given as ""; both pass.
    const std::string protocol = Text(request, "protocol");
    if (!protocol.empty() && protocol != "default" && protocol != "l2tp" && protocol != "pptp") {
        why = "the key \"protocol\" takes default, l2tp or pptp, not \"" + protocol + "\"";
        return false;
    }
    return true;
}

// out is reset at once and filled step by step, so after a false return it may already hold the
// protocol and must not be used.
bool ResolveSwitchRequest(const Dict& request, const session::LineLists& lists, SwitchRequest& out,
                          std::string& why) {
    out = SwitchRequest{};
    const std::string protocol = Text(request, "protocol");
    if (protocol == "pptp") {
        out.useL2tp = false;
    } else if (protocol == "l2tp" || protocol == "default") {
        // "default" sets L2TP outright. Leaving the key out is different: useL2tp then stays empty
        // and the session's own protocol holds.
        out.useL2tp = true;
    } else if (!protocol.empty()) {
        why = "unknown protocol \"" + protocol + "\" (default, l2tp or pptp)";
        return false;
    }
    const std::string province = Text(request, "province");
    const std::string line = Text(request, "line");
    if (province.empty() && line.empty()) {
        return true;
    }
    session::LineSelection selection;
    int first = 0;
    int last = -1;
    const int count = static_cast<int>(lists.lineType == 0 ? lists.dynamicLines.size()
                                                           : lists.staticLines.size());
    if (!province.empty()) {
        for (std::size_t k = 0; k < lists.provinces.size(); ++k) {
            if (Utf8Of(lists.provinces[k].name) == province) {
                selection.provinceIndex = static_cast<int>(k);
                first = lists.provinces[k].first;
                last = lists.provinces[k].last;
                break;
            }
        }
        // Relies on a fresh LineSelection having a negative provinceIndex, as the row search below
        // does for rowLine.
        if (selection.provinceIndex < 0) {
            why = "no province \"" + province + "\" among the lines";
            return false;
        }
    } else {
        // Without a province the search covers the full list, and the selection goes out with
        // province index 0.
        selection.provinceIndex = 0;
        last = count - 1;
    }
    if (!line.empty()) {
        // Both bounds are inclusive and clamped to the list, so they cannot lead outside it: 3 to
        // 9 in a list of 8 searches rows 3 to 7, and an empty list gives no rows. The test on
        // rowLine stops at the first match.
        for (int i = std::max(first, 0); i <= std::min(last, count - 1) && selection.rowLine < 0;
             ++i) {
            const auto at = static_cast<std::size_t>(i);
            // A dynamic line answers to its shown name or its city. The earliest row wins, so a
            // city with several lines yields its first one in the range.
            const bool named = lists.lineType == 0
                                   ? Utf8Of(lists.dynamicLines[at].displayName) == line ||
                                         (!lists.dynamicLines[at].city.empty() &&
                                          Utf8Of(lists.dynamicLines[at].city) == line)
                                   : lists.staticLines[at].RegionName == line;
            if (named) {
                selection.rowLine = i;
            }
        }
        if (selection.rowLine < 0) {
            why = "no line \"" + line + "\"" + (province.empty() ? "" : " in " + province);
            return false;
        }
    }
    out.selection = std::move(selection);
    return true;
}

}  // namespace orvalen::control
