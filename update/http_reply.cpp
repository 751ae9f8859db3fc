/*
 * Collects an HTTP reply's header lines into fields and interprets the ones a resumed download
 * needs. TakeLine is fed one line at a time and returns true at the blank line that ends a header
 * block. Validator then picks the value to make a range request with, and ParseContentRange splits
 * a Content-Range text into numbers.
 */
#include "update/http_reply.h"

#include <cctype>
#include <charconv>

namespace orvalen::update {

namespace {

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

// Only a is lowered, so b must be given in lower case.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) {
            return false;
        }
    }
    return true;
}

// A whole non-negative decimal number, nothing else.
bool ParseCount(std::string_view text, std::int64_t& value) {
    if (text.empty()) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects "12a" by the end check, "-5" by the sign check and too large a number by the error
    // code. value may already have been written when this returns false, so callers must not rely
    // on it then.
    return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

}  // namespace

bool HttpReply::TakeLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.empty()) {
        return true;
    }
    if (line.substr(0, 5) == "HTTP/") {
        *this = HttpReply{};
        // In "HTTP/1.1 206 Partial Content" the first space is at 8, so the three characters from
        // 9 give 206. The reset above drops the fields of an earlier block, such as a redirect's,
        // so only the last reply's remain.
        const size_t space = line.find(' ');
        std::int64_t code = 0;
        if (space != std::string_view::npos && ParseCount(line.substr(space + 1, 3), code)) {
            status = static_cast<long>(code);
        }
        return false;
    }
    // The first colon splits the line, so a location value keeps the colons of its own address.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    const std::string_view name = Trim(line.substr(0, colon));
    const std::string_view value = Trim(line.substr(colon + 1));
    if (SameName(name, "content-length")) {
        // Undoes whatever a failed parse left behind; -1 marks the length as unknown.
        if (!ParseCount(value, contentLength)) {
            contentLength = -1;
        }
    } else if (SameName(name, "etag")) {
        etag = value;
    } else if (SameName(name, "last-modified")) {
        lastModified = value;
    } else if (SameName(name, "content-range")) {
        contentRange = value;
    } else if (SameName(name, "location")) {
        location = value;
    }
    return false;
}

std::string HttpReply::Validator() const {
    // A weak tag (W/"...") may not be used for a range.
    if (!etag.empty() && etag.front() == '"') {
        return etag;
    }
    return lastModified;
}

bool ParseContentRange(std::string_view text, ContentRange& range) {
    text = Trim(text);
    if (text.substr(0, 6) != "bytes ") {
        return false;
    }
    text.remove_prefix(6);
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        return false;
    }
    const std::string_view span = text.substr(0, slash);
    const std::string_view length = text.substr(slash + 1);
    // From here on range is overwritten even if the parse fails later.
    range = ContentRange{};
    if (length != "*" && !ParseCount(length, range.length)) {
        return false;
    }
    if (span == "*") {
        return range.length >= 0;
    }
    const size_t dash = span.find('-');
    std::int64_t last = 0;
    // Positions count from 0 and last is included: "bytes 100-499/500" passes, "bytes 100-500/500"
    // does not. With "*" as the length, only the order of first and last is checked.
    return dash != std::string_view::npos && ParseCount(span.substr(0, dash), range.first) &&
           ParseCount(span.substr(dash + 1), last) && last >= range.first &&
           (range.length < 0 || last < range.length);
}

}  // namespace orvalen::update
