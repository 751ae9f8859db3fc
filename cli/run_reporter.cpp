/*
 * Turns session events into the reports to print and into the run's next step. OnEvent picks a
 * branch by the event's type, returns the reports and leaves the step in next_, which the next
 * event overwrites, so next() has to be read between two events. At the start a successful sign-in
 * only sets flags, the account check that follows reports it and asks for the lines, and the first
 * fetched lines ask for the connection. The flags also keep later checks and fetches from starting
 * that sequence again.
 */
#include "cli/run_reporter.h"

#include <type_traits>

#include "app/text_convert.h"
#include "app/time_text.h"
#include "control/session_dicts.h"
#include "rpc/manager_client.h"
#include "session/account_rule.h"
#include "session/login_texts.h"

namespace orvalen::cli {

namespace {

using control::Value;
using namespace session;

// Compared with the sign-in's answer: this refusal has its own text and its own end, apart from
// the other refusals.
constexpr int kCodeOtherSessionOpen = 8;
// Not compared with anything: the SignedInElsewhere branch puts it into its report as the code.
constexpr int kCodeSignedInElsewhere = 111;

std::string Protocol(const LineInfo& line) {
    return line.l2tp ? "l2tp" : "pptp";
}

std::string Address(const LineInfo& line) {
    return control::LineAddress(line);
}

std::string Name(const LineInfo& line) {
    return control::LineName(line);
}

// Code 0 means there is no code, and the field is then left out rather than written as 0. The
// "error: " prefix is only in the printed sentence; the "text" field holds the bare one.
Report Error(std::string reason, int code, std::string text) {
    Report r{"error", {{"reason", reason}}, "error: " + text};
    if (code != 0) {
        r.fields.emplace_back("code", static_cast<std::int32_t>(code));
    }
    r.fields.emplace_back("text", text);
    return r;
}

// Gives one report, or two when a wait comes before the next try. An abnormal end with Retry,
// attempt 2 and a wait of 1.5 s gives "link down: ...; reconnect attempt 2" with then=reconnect
// and attempt=2, followed by "waiting 2 s before reconnecting".
std::vector<Report> LinkDown(const LinkEnded& e) {
    if (!e.abnormal) {
        // Not final: the hang-up that begins a switch.
        return {
            e.final
                ? Report{"link_down",
                         {{"reason", std::string("disconnected")}},
                         "link down: disconnected"}
                : Report{"link_down", {{"reason", std::string("switch")}}, "link down: switching"}};
    }
    // Either may be empty; the report then falls back to "failed" for the reason and "it ended" in
    // the sentence.
    const std::string reason = control::FailureKey(e.failure.kind);
    const std::string sentence = control::FailureSentence(e.failure);
    std::string then;
    std::string words;
    // "then" is the word for programs and "words" the one for people. RetryForever and Retry share
    // "reconnect"; the attempt's number is given for Retry alone.
    switch (e.decision.action) {
        case AfterLinkEnd::NextLine:
            then = "next_line";
            words = "connecting the next line";
            break;
        case AfterLinkEnd::RetryForever:
        case AfterLinkEnd::Retry:
            then = "reconnect";
            words = e.decision.action == AfterLinkEnd::Retry
                        ? "reconnect attempt " + std::to_string(e.decision.attempt)
                        : "reconnecting";
            break;
        case AfterLinkEnd::GiveUp:
        case AfterLinkEnd::Stop:
            then = "give_up";
            words = "no more reconnects";
            break;
    }
    Report down{
        "link_down",
        {{"reason", reason.empty() ? std::string("failed") : reason}},
        "link down: " + (sentence.empty() ? std::string("it ended") : sentence) + "; " + words};
    if (e.failure.code != 0) {
        down.fields.emplace_back("code", static_cast<std::int32_t>(e.failure.code));
    }
    // The fallback sentence is not repeated as a field: without a real sentence "text" is absent.
    if (!sentence.empty()) {
        down.fields.emplace_back("text", sentence);
    }
    down.fields.emplace_back("then", then);
    if (e.decision.action == AfterLinkEnd::Retry) {
        down.fields.emplace_back("attempt", static_cast<std::int32_t>(e.decision.attempt));
    }
    std::vector<Report> reports{down};
    // After giving up nothing is waited for, whatever e.wait holds; a wait of zero gets no line
    // either.
    if (then != "give_up" && e.wait.count() > 0) {
        // Rounded up, so that a short wait does not read as none: 200 ms gives 1 s, 2.5 s gives 3
        // s.
        const auto seconds =
            static_cast<std::uint32_t>(std::chrono::ceil<std::chrono::seconds>(e.wait).count());
        reports.push_back(Report{"waiting",
                                 {{"seconds", seconds}},
                                 "waiting " + std::to_string(seconds) + " s before reconnecting"});
    }
    return reports;
}

}  // namespace

// Static and apart from OnEvent, which does not make this report: it needs no reporter and leaves
// next() as it was.
Report RunReporter::SignedOut() {
    return Report{"signed_out", {}, "signed out"};
}

std::vector<Report> RunReporter::OnEvent(const SessionEvent& event) {
    // Reset first, so that a step asked for by one event is not taken again after the next:
    // Connect after the lines becomes GoOn with the following event unless its branch sets
    // another.
    next_ = Next::GoOn;
    return std::visit(
        [this](const auto& e) -> std::vector<Report> {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, SignInAnswered>) {
                if (e.code == 0) {
                    // The lines are fetched once the account is known: its level says which.
                    // The sign-in is reported with it, and with what the account has left.
                    signedIn_ = true;
                    // A new sign-in is reported and fetches the lines again at the next account
                    // check. firstLinesSeen_ is left alone, so that fetch does not connect by
                    // itself if lines were already answered.
                    linesAsked_ = false;
                    return {};
                }
                // A refusal stays one until someone acts; an outage may end by itself.
                if (e.code == kCodeServerUnreachable || e.code == kCodeServerNoAnswer) {
                    next_ = Next::EndServerUnreachable;
                    return {Error("server_unreachable", e.code,
                                  e.code == kCodeServerUnreachable
                                      ? "the server could not be reached"
                                      : "the server did not answer the sign-in")};
                }
                // Has to come before the general refusal below, which would take this code too and
                // end the run as EndSignInRefused. The reason is the same for both; the code and
                // the end differ.
                if (e.code == kCodeOtherSessionOpen) {
                    next_ = Next::EndSignedInElsewhere;
                    return {Error("sign_in_refused", e.code,
                                  "the account is signed in elsewhere (--force ends that "
                                  "session)")};
                }
                next_ = Next::EndSignInRefused;
                return {Error("sign_in_refused", e.code,
                              "sign-in refused: " + WStringToUtf8(LoginCodeText(e.code)))};
            } else if constexpr (std::is_same_v<E, AccountChecked>) {
                std::vector<Report> reports;
                // True for the first check after a sign-in only; later checks are silent unless
                // the time or the traffic is used up.
                if (signedIn_ && !linesAsked_) {
                    // The sign-in, with what the account has left once the server said it.
                    Report in{"signed_in", {{"user", user_}}, "signed in as " + user_};
                    // A failed check has no account to show: the sign-in is then reported with the
                    // user alone.
                    if (e.code == 0) {
                        for (const auto& [key, value] : control::AccountDict(e.account)) {
                            in.fields.emplace_back(key, value);
                        }
                        in.text +=
                            " (" + WStringToUtf8(FormatRemainTime(e.account.LeftTime)) + ", " +
                            WStringToUtf8(FormatRemainTraffic(e.account.RemainTraffic)) + " left)";
                    }
                    reports.push_back(std::move(in));
                }
                // Other verdicts go on to the lines below. These two return before that, so no
                // fetch is asked for.
                if (e.code == 0 && (e.verdict == AccountVerdict::TrafficUsedUp ||
                                    e.verdict == AccountVerdict::TimeUsedUp)) {
                    next_ = Next::EndFailed;
                    reports.push_back(
                        Error("sign_in_again", 0,
                              e.verdict == AccountVerdict::TrafficUsedUp
                                  ? "the traffic is used up but time is left: sign in again"
                                  : "the time is used up but traffic is left: sign in again"));
                    // Counts as asked, so that another check does not report the same sign-in
                    // twice or start a fetch after the end was set.
                    linesAsked_ = true;
                    return reports;
                }
                if (signedIn_ && !linesAsked_) {
                    // A failed check fetches what was asked for; the switch then says why.
                    linesAsked_ = true;
                    // Set before the caller sees FetchLines, so that it can choose the kind of
                    // lines. A failed check leaves it false, as the level is not known then.
                    staticLinesOnly_ = e.code == 0 && !MayUseDynamicLines(e.account.UserLevel);
                    next_ = Next::FetchLines;
                }
                return reports;
            } else if constexpr (std::is_same_v<E, LinesFetched>) {
                // Read before the flag is set. A failed fetch counts as the first one too.
                const bool first = !firstLinesSeen_;
                firstLinesSeen_ = true;
                if (e.code != 0) {
                    // Without lines the start cannot go on; when a later fetch fails, the error is
                    // reported and the run continues.
                    if (first) {
                        next_ = Next::EndFailed;
                    }
                    return {Error("lines_failed", e.code, "the lines could not be fetched")};
                }
                // The start's fetch makes the first switch; a later one only replaces the lines.
                if (first) {
                    next_ = Next::Connect;
                }
                // Read only after the code was checked: an event with code 0 must carry its lists.
                const LineLists& lists = *e.lists;
                const auto count = static_cast<std::uint32_t>(
                    lists.lineType == 0 ? lists.dynamicLines.size() : lists.staticLines.size());
                // One entry of the list is not counted: 32 entries are reported as 31. The test
                // for empty keeps the unsigned 0 - 1 from wrapping to 4294967295.
                const auto provinces = static_cast<std::uint32_t>(
                    lists.provinces.empty() ? 0 : lists.provinces.size() - 1);
                const std::string kind = lists.lineType == 0 ? "dynamic" : "static";
                return {Report{"lines",
                               {{"kind", kind}, {"count", count}, {"provinces", provinces}},
                               std::to_string(count) + " " + kind + " lines in " +
                                   std::to_string(provinces) + " provinces"}};
            } else if constexpr (std::is_same_v<E, ConnectStepped>) {
                // Three steps give a report; the others return none and leave next_ at GoOn.
                if (e.step == kStepLineChosen) {
                    return {Report{"connecting",
                                   {{"line", Name(e.line)},
                                    {"ip", Address(e.line)},
                                    {"protocol", Protocol(e.line)}},
                                   "connecting to " + Name(e.line) + " " + Address(e.line) +
                                       " over " + Protocol(e.line)}};
                }
                if (e.step == kStepNoTimeOrTraffic) {
                    // The same step also arrives when the check itself failed; only the failure's
                    // kind tells that from an account with nothing left, and the two end
                    // differently.
                    if (e.failure.kind == FailureKind::UserCheckFailed) {
                        next_ = Next::EndFailed;
                        return {Error("user_check_failed", static_cast<int>(e.failure.code),
                                      "the account could not be checked")};
                    }
                    // Nothing will change that until the account is topped up.
                    next_ = Next::EndNothingLeft;
                    return {Error("no_time_or_traffic", 0,
                                  "the account has neither time nor "
                                  "traffic left")};
                }
                if (e.step == kStepGoldOnDynamic) {
                    return {Error("dynamic_lines_not_allowed", 0,
                                  "the account may not use dynamic lines (try --static)")};
                }
                return {};
            } else if constexpr (std::is_same_v<E, LinkUp>) {
                Report up{"link_up",
                          {{"line", Name(e.line)},
                           {"ip", Address(e.line)},
                           {"protocol", Protocol(e.line)}},
                          "link up: " + Name(e.line) + " " + Address(e.line) + " (" +
                              Protocol(e.line) + ")"};
                // Tests whether a downtime is given, not its size: a given 0 ms is still reported.
                // Without one, "seamless" is left out as well.
                if (e.downtime) {
                    // A switch's time without a link as the route.
                    const auto ms = static_cast<std::uint32_t>(e.downtime->count());
                    up.fields.emplace_back("downtime_ms", ms);
                    up.fields.emplace_back("seamless", e.seamless);
                    up.text += ", " + std::to_string(ms) + " ms without a link" +
                               (e.seamless ? " (the new line was up before the old one went)" : "");
                }
                return {up};
            } else if constexpr (std::is_same_v<E, LinkKept>) {
                // A seamless switch's new line failed: the link that was up stays.
                Report kept{"switch_failed",
                            {{"reason", control::FailureKey(e.failure.kind)}},
                            "switch failed, the link stays on " + Name(e.line) + ": " +
                                control::FailureSentence(e.failure)};
                if (e.failure.code != 0) {
                    kept.fields.emplace_back("code", static_cast<std::int32_t>(e.failure.code));
                }
                // The line and address of the link that stays, not of the one that failed.
                kept.fields.emplace_back("line", Name(e.line));
                kept.fields.emplace_back("ip", Address(e.line));
                return {kept};
            } else if constexpr (std::is_same_v<E, LinkEnded>) {
                if (e.abnormal && e.decision.action == AfterLinkEnd::GiveUp) {
                    next_ = Next::EndFailed;
                }
                // Comes after the GiveUp test so that it wins when both hold: the run then ends as
                // EndNothingLeft, not EndFailed.
                if (e.failure.kind == FailureKind::NothingLeft) {
                    next_ = Next::EndNothingLeft;
                }
                return LinkDown(e);
            } else if constexpr (std::is_same_v<E, SignedInElsewhere>) {
                next_ = Next::EndSignedInElsewhere;
                return {Error("signed_in_elsewhere", kCodeSignedInElsewhere,
                              "the account was signed in elsewhere")};
            } else {
                // Event types without a branch above are accepted silently: no report, and the run
                // goes on.
                return {};
            }
        },
        event);
}

}  // namespace orvalen::cli
