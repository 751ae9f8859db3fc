#include "cli/report.h"

#include <nlohmann/json.hpp>

namespace orvalen::cli {

std::string AsJson(const Report& report) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    if (!report.event.empty()) {
        json["event"] = report.event;
    }
    for (const auto& [key, value] : report.fields) {
        std::visit([&json, &key = key](const auto& v) { json[key] = v; }, value);
    }
    // Malformed text (a server's name, say) is replaced rather than failing the line.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace orvalen::cli
