// "orvalen-cli lines": the lines the owner holds; with --static the static lines, which the owner
// fetches for this command when it holds the dynamic ones (its own list stays as it is).

#include <chrono>
#include <string>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/owner_call.h"

#include <nlohmann/json.hpp>

namespace orvalen::cli {

namespace {

std::string Text(const control::Dict& dict, const char* key) {
    const auto it = dict.find(key);
    return it == dict.end() ? std::string() : control::ToText(it->second);
}

}  // namespace

int LinesCommand(const std::vector<std::string>& arguments) {
    Options options;
    std::string why;
    if (!options.Parse(arguments, {}, {"--json", "--static"}, why)) {
        return UsageError(why);
    }
    const bool json = options.Has("--json");
    const bool wantStatic = options.Has("--static");
    int exitCode = kExitDone;
    const auto client = ConnectToOwner(exitCode);
    if (client == nullptr) {
        return exitCode;
    }
    std::vector<control::Dict> lines;
    control::CallFailure failure;
    if (!client->GetLines(lines, failure)) {
        return CallFailed(failure);
    }
    if (wantStatic && (lines.empty() || Text(lines.front(), "kind") != "static")) {
        // Fetched for this command only: the owner's own list stays as its user left it.
        lines.clear();
        if (!client->FetchLines("static", std::chrono::seconds(120), lines, failure)) {
            return CallFailed(failure);
        }
    }
    const std::string kind =
        lines.empty() ? (wantStatic ? "static" : "dynamic") : Text(lines.front(), "kind");
    if (json) {
        nlohmann::ordered_json all = nlohmann::ordered_json::array();
        for (const control::Dict& line : lines) {
            nlohmann::ordered_json one = nlohmann::ordered_json::object();
            for (const auto& [key, value] : line) {
                std::visit([&one, &key = key](const auto& v) { one[key] = v; }, value);
            }
            all.push_back(std::move(one));
        }
        nlohmann::ordered_json object = {{"kind", kind}, {"lines", std::move(all)}};
        PrintLine(object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
        return kExitDone;
    }
    for (const control::Dict& line : lines) {
        const std::string where = kind == "static" ? Text(line, "address") : Text(line, "city");
        PrintLine(Text(line, "province") + "\t" + Text(line, "name") + "\t" + where + "\t" +
                  (Text(line, "pptp") == "yes" ? "l2tp,pptp" : "l2tp"));
    }
    return kExitDone;
}

}  // namespace orvalen::cli
