#pragma once

// The headers of an HTTP reply as the update transfer reads them, line by line as libcurl hands
// them over (for every reply of a redirect chain).

#include <cstdint>
#include <string>
#include <string_view>

namespace orvalen::update {

struct HttpReply {
    long status = 0;
    std::int64_t contentLength = -1;  // -1: none given
    std::string etag;
    std::string lastModified;
    std::string contentRange;
    std::string location;

    // Takes one header line (its line end included or not). A status line starts a new reply.
    // Returns true for the empty line that ends the reply's headers.
    bool TakeLine(std::string_view line);

    // What identifies this version of the file for If-Range: the entity tag when it is strong,
    // else the modification date; empty when the reply has neither.
    std::string Validator() const;
};

// A Content-Range "bytes FIRST-LAST/LENGTH" or "bytes */LENGTH": first is -1 for the second form,
// length -1 when "*". False when the text is neither.
struct ContentRange {
    std::int64_t first = -1;
    std::int64_t length = -1;
};
bool ParseContentRange(std::string_view text, ContentRange& range);

}  // namespace orvalen::update
