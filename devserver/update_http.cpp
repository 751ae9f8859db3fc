/*
 * Serves the files of one folder over HTTP and can spoil the answers on demand. Start installs the
 * one GET handler, binds the port and gives the listening to a thread; Stop raises a flag that the
 * body provider polls, then stops the library and joins. Each request records its range headers
 * and takes at most one fault under the mutex, then goes through error page, redirect, file read,
 * validators and range choice in that order. The body is sent after the handler has returned, by a
 * provider that shares ownership of the file's bytes and applies cuts, stalls and pacing.
 */
#include "devserver/update_http.h"

#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace orvalen::devserver {

namespace {

// Upper bound of one write, so that the provider is called again often enough to look at the stop
// flag and its limits.
constexpr std::size_t kChunk = 64 * 1024;
// Used both between two looks at a stalled connection and as the time step of a limited rate. The
// division by 20 in the provider relies on it being a twentieth of a second, so the two change
// together.
constexpr auto kPause = std::chrono::milliseconds(50);

// Takes digits only: a sign, a space or a unit fails. Fifteen digits at most keep the number
// inside 64 bits, so std::stoll cannot throw. On failure the value is left untouched.
bool ParseCount(const std::string& text, std::int64_t& value) {
    if (text.empty() || text.size() > 15 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    value = std::stoll(text);
    return true;
}

// A plain file name of the folder: no folder part, nothing hidden.
bool IsServedName(const std::string& name) {
    // The leading-dot test also refuses "..", which would name the parent folder without any
    // separator. The empty test comes first because front() needs a character.
    return !name.empty() && name.front() != '.' && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

// In one read: a character at a time takes a second for a few MiB under the sanitizers, long
// enough for a client's low-speed limit to end the transfer before the reply starts.
std::optional<std::string> ReadFile(const std::string& path) {
    // Opened at its end, so that tellg gives the size; the seek back to 0 must come before the
    // read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return std::nullopt;
    }
    const std::streamoff size = in.tellg();
    // tellg answers -1 on failure, and the cast to size_t would turn that into an enormous
    // allocation.
    if (size < 0) {
        return std::nullopt;
    }
    std::string content(static_cast<size_t>(size), '\0');
    in.seekg(0);
    // A read that comes up short fails, so a file that shrank since it was measured counts as
    // unreadable instead of being served with zero bytes at its end.
    if (!in.read(content.data(), static_cast<std::streamsize>(content.size()))) {
        return std::nullopt;
    }
    return content;
}

// A strong entity tag of the content (FNV-1a), so that a changed file gets another one.
std::string EntityTag(const std::string& content) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : content) {
        // XOR first, then multiply, wrapping modulo 2^64. The cast keeps bytes from 0x80 up from
        // being sign-extended into the upper bits of the hash.
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    char text[32];
    // The double quotes belong to the tag, because the handler compares the whole If-Range header
    // with this string. An empty file gives "cbf29ce484222325-0", quotes included.
    std::snprintf(text, sizeof text, "\"%016llx-%zx\"", static_cast<unsigned long long>(hash),
                  content.size());
    return text;
}

// The file's modification time as an HTTP date; empty when it cannot be read.
std::string LastModified(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return "";
    }
    struct tm utc {};
    gmtime_r(&info.st_mtime, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return text;
}

}  // namespace

// Each part must match one branch in both key and value, or the whole text is refused: "rate=0",
// "error=200" and "redirect=1" all end in the last branch. Parts add up in one fault, and a key
// given twice keeps its last value. "stall-after=4096,count=2" stalls two requests after 4096
// bytes each.
std::optional<HttpFault> ParseHttpFault(const std::string& text, std::string& error) {
    HttpFault fault;
    std::stringstream parts(text);
    std::string part;
    bool any = false;
    while (std::getline(parts, part, ',')) {
        // Without an equals sign this is npos, and substr(0, npos) gives the whole part as the
        // key. Only the first sign splits, so a redirect URL may contain more of them, but no
        // comma.
        const size_t equals = part.find('=');
        const std::string key = part.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : part.substr(equals + 1);
        std::int64_t number = 0;
        if (key == "ignore-range" && equals == std::string::npos) {
            fault.ignoreRange = true;
        } else if (key == "redirect" && equals == std::string::npos) {
            fault.redirect = true;
        } else if (key == "no-length" && equals == std::string::npos) {
            fault.noLength = true;
        } else if (key == "no-validator" && equals == std::string::npos) {
            fault.noValidator = true;
        } else if (key == "redirect-to" && !value.empty()) {
            fault.redirect = true;
            fault.redirectTo = value;
        } else if (key == "stall-after" && ParseCount(value, number)) {
            fault.stallAfter = number;
        } else if (key == "cut-after" && ParseCount(value, number)) {
            fault.cutAfter = number;
        } else if (key == "error" && ParseCount(value, number) && number >= 400 && number <= 599) {
            fault.errorStatus = static_cast<int>(number);
        } else if (key == "rate" && ParseCount(value, number) && number > 0) {
            fault.bytesPerSecond = number;
        } else if (key == "count" && ParseCount(value, number) && number > 0 && number < 1000000) {
            // The upper bound keeps the cast to int exact.
            fault.count = static_cast<int>(number);
        } else {
            error = "bad HTTP fault \"" + part +
                    "\" (stall-after=N, cut-after=N, ignore-range, error=STATUS, redirect, "
                    "redirect-to=URL, rate=N, no-length, no-validator, count=N)";
            return std::nullopt;
        }
        any = true;
    }
    // Reached with an empty text only, since an unknown part has already returned.
    if (!any) {
        error = "empty HTTP fault";
        return std::nullopt;
    }
    return fault;
}

UpdateHttpServer::UpdateHttpServer(Options options)
    : options_(std::move(options)), server_(std::make_unique<httplib::Server>()) {}

// Destroying a thread that is still joinable ends the program, so the join in Stop must happen
// first.
UpdateHttpServer::~UpdateHttpServer() {
    Stop();
}

// The port is known only after a successful Start; before that the address carries port 0. The
// name goes in as it is, without escaping.
std::string UpdateHttpServer::UrlOf(const std::string& fileName) const {
    return "http://" + options_.listenAddress + ":" + std::to_string(port_) + "/updates/" +
           fileName;
}

// Replaces the fault and what was left of its count. Answers already under way keep the copy they
// took.
void UpdateHttpServer::SetFault(const HttpFault& fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    fault_ = fault;
}

void UpdateHttpServer::ClearFault() {
    std::lock_guard<std::mutex> lock(mutex_);
    fault_.reset();
}

std::string UpdateHttpServer::LastRange() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastRange_;
}

std::string UpdateHttpServer::LastIfRange() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastIfRange_;
}

// Copies the fault and counts it down under one lock, so two requests at once cannot both take the
// last use. With count=2 the first call leaves 1, the second removes the fault and the third gets
// nothing; with count 0 it stays until it is cleared or replaced.
std::optional<HttpFault> UpdateHttpServer::TakeFault() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!fault_) {
        return std::nullopt;
    }
    HttpFault taken = *fault_;
    if (fault_->count > 0 && --fault_->count == 0) {
        fault_.reset();
    }
    return taken;
}

bool UpdateHttpServer::Start(std::string& error) {
    server_->Get(R"(/updates/([^/]+))", [this](const httplib::Request& request,
                                               httplib::Response& response) {
        ++requests_;
        const std::string name = request.matches[1];
        const std::string range = request.get_header_value("Range");
        const std::string ifRange = request.get_header_value("If-Range");
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lastRange_ = range;
            lastIfRange_ = ifRange;
        }
        // Taken before the name is looked at, so a request that would end in 404 uses up one count
        // as well.
        const std::optional<HttpFault> fault = TakeFault();
        const HttpFault none;
        const HttpFault& f = fault ? *fault : none;
        // The server applies ranges itself; this handler answers them, so the library must not
        // apply them again to what it is given. The request is the library's own non-const
        // object, handed over as const.
        const httplib::Ranges ranges = request.ranges;
        const_cast<httplib::Request&>(request).ranges.clear();

        auto log = [this, &name, &range](int status) {
            if (options_.log) {
                std::printf("http GET /updates/%s range=\"%s\" -> %d\n", name.c_str(),
                            range.c_str(), status);
                std::fflush(stdout);
            }
        };
        if (f.errorStatus != 0) {
            response.status = f.errorStatus;
            response.set_content("<html><body><h1>" + std::to_string(f.errorStatus) +
                                     "</h1>The update server is out of order.</body></html>",
                                 "text/html");
            return log(f.errorStatus);
        }
        if (f.redirect) {
            // The query is not part of the matched path, so the followed redirect comes back to
            // this handler with the same name. With "redirect,count=1" it then finds no fault and
            // gets the file.
            response.set_redirect(f.redirectTo.empty() ? "/updates/" + name + "?redirected=1"
                                                       : f.redirectTo);
            return log(302);
        }
        std::optional<std::string> content;
        const std::string path = options_.folder + "/" + name;
        if (IsServedName(name)) {
            content = ReadFile(path);
        }
        if (!content) {
            response.status = 404;
            response.set_content("not found", "text/plain");
            return log(404);
        }
        // Shared, because the provider runs after this handler has returned and its locals are
        // gone. A file replaced on disk during the transfer does not change the body being sent.
        auto data = std::make_shared<const std::string>(std::move(*content));
        const auto size = static_cast<std::int64_t>(data->size());
        const std::string etag = EntityTag(*data);
        const std::string lastModified = LastModified(path);
        if (!f.noValidator) {
            response.set_header("ETag", etag);
            if (!lastModified.empty()) {
                response.set_header("Last-Modified", lastModified);
            }
        }
        // If-Range: the range holds only while the file is still the one the client names, by
        // its entity tag or its date; a weak tag never matches.
        const bool rangeHolds = ifRange.empty() || ifRange == etag ||
                                (ifRange.front() != '"' && ifRange == lastModified);
        // The defaults cover the whole file. For an empty file last is -1, which makes the length
        // below 0.
        std::int64_t first = 0;
        std::int64_t last = size - 1;
        // A request for several ranges at once is answered with the whole file and 200, not with a
        // multipart body.
        if (ranges.size() == 1 && !f.ignoreRange && rangeHolds) {
            // The library gives -1 for a side that was left out. In a file of 1000 bytes,
            // "bytes=-200" arrives as (-1, 200) and gives 800 to 999, "bytes=200-" gives 200 to
            // 999, and "bytes=900-5000" is clipped to 900 to 999.
            const auto [from, to] = ranges.front();
            if (from < 0) {
                first = std::max<std::int64_t>(0, size - to);  // "bytes=-N": the last N
            } else {
                first = from;
                last = to < 0 ? size - 1 : std::min<std::int64_t>(to, size - 1);
            }
            // A client that already has all 1000 bytes and asks for "bytes=1000-" ends here, and
            // learns the size from the header. In an empty file every range does.
            if (first >= size || first > last) {
                response.status = 416;
                response.set_header("Content-Range", "bytes */" + std::to_string(size));
                return log(416);
            }
            response.status = 206;
            response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                     std::to_string(last) + "/" +
                                                     std::to_string(size));
        } else {
            response.status = 200;
        }
        response.set_header("Accept-Ranges", "bytes");
        // Both ends are inclusive: 200 to 299 is 100 bytes.
        const auto length = static_cast<size_t>(last - first + 1);
        // The offset counts from the start of this body, not of the file, so the fault limits
        // apply to each answer anew and first is added only to find the data. The fault is
        // captured by value because f refers to a local of the handler.
        auto provide = [this, data, first, f](size_t offset, size_t wanted,
                                              httplib::DataSink& sink) {
            const auto sent = static_cast<std::int64_t>(offset);
            if (Stopping()) {
                return false;
            }
            if (f.cutAfter >= 0 && sent >= f.cutAfter) {
                return false;  // the connection is closed mid-body
            }
            if (f.stallAfter >= 0 && sent >= f.stallAfter) {
                std::this_thread::sleep_for(kPause);
                // True without a write makes the library call again with the same offset, so the
                // stall lasts until the client leaves or the server stops.
                return sink.is_writable();
            }
            size_t chunk = std::min(wanted, kChunk);
            if (f.cutAfter >= 0) {
                // Clipped to send exactly the asked number of bytes: cut-after=100000 sends 65536,
                // then 34464, and the next call cuts. The difference is positive because the test
                // above has already returned otherwise.
                chunk = std::min<size_t>(chunk, static_cast<size_t>(f.cutAfter - sent));
            }
            if (f.stallAfter >= 0) {
                chunk = std::min<size_t>(chunk, static_cast<size_t>(f.stallAfter - sent));
            }
            if (f.bytesPerSecond > 0) {
                // rate=100000 gives pieces of 5000 bytes, twenty a second. At least one byte goes
                // out each time, or the body would never advance.
                chunk = std::min<size_t>(
                    chunk, std::max<size_t>(1, static_cast<size_t>(f.bytesPerSecond / 20)));
                std::this_thread::sleep_for(kPause);
            }
            return sink.write(data->data() + first + sent, chunk);
        };
        if (f.noLength) {
            // Chunked: the client learns the size only at the end.
            response.set_chunked_content_provider(
                "application/octet-stream",
                [provide, length](size_t offset, httplib::DataSink& sink) {
                    // In a chunked body the library knows no length, so the provider itself must
                    // announce the end.
                    if (offset >= length) {
                        sink.done();
                        return true;
                    }
                    return provide(offset, length - offset, sink);
                });
        } else {
            response.set_content_provider(length, "application/octet-stream", provide);
        }
        // Written when the answer is chosen; the body may still be cut or stalled afterwards.
        log(response.status);
    });

    // Both ways of binding end in a value of 0 or less on failure, so one test covers them.
    port_ =
        options_.port == 0
            ? server_->bind_to_any_port(options_.listenAddress)
            : (server_->bind_to_port(options_.listenAddress, options_.port) ? options_.port : -1);
    if (port_ <= 0) {
        error = "cannot listen for HTTP on " + options_.listenAddress + ":" +
                std::to_string(options_.port);
        port_ = 0;
        return false;
    }
    // Connections made from here on wait in the listen queue until the thread accepts them.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    return true;
}

void UpdateHttpServer::Stop() {
    // Raised before the join: a stalled body whose client stays connected would otherwise hold the
    // serving thread. It is not lowered again, so bodies are refused after a later Start. A second
    // Stop finds nothing to join.
    stopping_ = true;
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

}  // namespace orvalen::devserver
