/*
 * Turns a byte program into the body of an sd-bus message, and writes such programs for seeds.
 * AppendProgram takes one opcode at a time from a Reader, hands basic values to Basic and keeps
 * count of the open containers. SettingsProgram and StateProgram go the other way, building the
 * bytes from small Put helpers. Both halves rely on the same encoding and nothing compares them,
 * so a changed operand must change on both sides. Results from sd-bus are not reported, so a
 * mistaken seed gives a different body rather than an error.
 */
#include "fuzz/nm_message_ops.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <variant>

namespace orvalen::fuzz {

namespace {

using platform::ras::nm::Settings;
using platform::ras::nm::Value;

// A cursor that shrinks its view from the front as it reads. It does not own the bytes, so the
// program must outlive it.
class Reader {
  public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    bool Empty() const { return bytes_.empty(); }
    uint8_t Byte() {
        if (bytes_.empty()) {
            // Zero matches no opcode and no basic type, so a 'B' at the very end appends nothing.
            return 0;
        }
        const auto b = static_cast<uint8_t>(bytes_[0]);
        bytes_.remove_prefix(1);
        return b;
    }
    std::string Text() {
        const size_t n = std::min<size_t>(Byte(), bytes_.size());
        std::string s(bytes_.substr(0, n));
        bytes_.remove_prefix(n);
        return s;
    }
    template <typename T>
    T Number() {
        T value{};
        // A short rest fills the first bytes in memory and leaves the others zero: on a
        // little-endian machine 01 02 read as uint32_t gives 0x0201.
        const size_t n = std::min(sizeof value, bytes_.size());
        std::memcpy(&value, bytes_.data(), n);
        bytes_.remove_prefix(n);
        return value;
    }

  private:
    std::string_view bytes_;
};

void Basic(sd_bus_message* m, Reader& in) {
    const char type = static_cast<char>(in.Byte());
    switch (type) {
        case 'y': {
            const uint8_t v = in.Byte();
            sd_bus_message_append_basic(m, type, &v);
            return;
        }
        case 'b': {
            // sd-bus reads a boolean through an int pointer, so a one-byte variable would not do.
            // The mask leaves 0 or 1: byte 3 gives true.
            const int v = in.Byte() & 1;
            sd_bus_message_append_basic(m, type, &v);
            return;
        }
        case 'n':
        case 'q': {
            const auto v = in.Number<uint16_t>();
            sd_bus_message_append_basic(m, type, &v);
            return;
        }
        case 'i':
        case 'u': {
            const auto v = in.Number<uint32_t>();
            sd_bus_message_append_basic(m, type, &v);
            return;
        }
        case 'x':
        case 't': {
            const auto v = in.Number<uint64_t>();
            sd_bus_message_append_basic(m, type, &v);
            return;
        }
        case 'd': {
            const auto v = in.Number<double>();
            sd_bus_message_append_basic(m, type, &v);
            return;
        }
        case 's':
        case 'o':
        case 'g': {
            const std::string v = in.Text();
            // String types take the character pointer itself, not the address of a variable. The
            // value ends at its first zero byte, even when the program gave more.
            sd_bus_message_append_basic(m, type, v.c_str());
            return;
        }
        default:
            // Only the type byte is consumed, so whatever follows it is read as the next opcode.
            return;
    }
}

// Program writers, for the seeds.
void PutText(std::string& p, std::string_view s) {
    // The length has one byte, so s may hold at most 255; a text of 300 would be announced as 44
    // and its other 256 bytes would run as opcodes.
    p += static_cast<char>(s.size());
    p += s;
}
void PutBasicText(std::string& p, char type, std::string_view s) {
    p += 'B';
    p += type;
    PutText(p, s);
}
void PutOpen(std::string& p, char kind, std::string_view signature) {
    p += 'O';
    p += kind;
    PutText(p, signature);
}
void PutNumber(std::string& p, char type, uint32_t v) {
    p += 'B';
    p += type;
    // Four bytes in the machine's own order, as Number<uint32_t> copies them back, so type must be
    // 'i' or 'u'.
    p.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Each branch opens a variant with the signature of its content and leaves it open for the 'C' at
// the end.
void PutValue(std::string& p, const Value& value) {
    if (const auto* s = std::get_if<std::string>(&value)) {
        PutOpen(p, 'v', "s");
        PutBasicText(p, 's', *s);
    } else if (const auto* b = std::get_if<bool>(&value)) {
        PutOpen(p, 'v', "b");
        p += "Bb";
        p += static_cast<char>(*b ? 1 : 0);
    } else if (const auto* u = std::get_if<uint32_t>(&value)) {
        PutOpen(p, 'v', "u");
        PutNumber(p, 'u', *u);
    } else if (const auto* list = std::get_if<std::vector<std::string>>(&value)) {
        PutOpen(p, 'v', "as");
        PutOpen(p, 'a', "s");
        for (const std::string& s : *list) {
            PutBasicText(p, 's', s);
        }
        p += 'C';
    } else if (const auto* dict = std::get_if<std::map<std::string, std::string>>(&value)) {
        PutOpen(p, 'v', "a{ss}");
        PutOpen(p, 'a', "{ss}");
        for (const auto& [k, v] : *dict) {
            // The array's signature carries the braces, the entry's does not.
            PutOpen(p, 'e', "ss");
            PutBasicText(p, 's', k);
            PutBasicText(p, 's', v);
            p += 'C';
        }
        p += 'C';
    }
    p += 'C';
}

}  // namespace

void AppendProgram(sd_bus_message* m, std::string_view program) {
    Reader in(program);
    int depth = 0;
    while (!in.Empty()) {
        switch (in.Byte()) {
            case 'B':
                Basic(m, in);
                break;
            case 'O': {
                const char kind = static_cast<char>(in.Byte());
                const std::string signature = in.Text();
                // The operands are already read, so the next byte is an opcode even when the
                // container is refused. Only containers that did open are counted.
                if (depth < 64 && sd_bus_message_open_container(m, kind, signature.c_str()) >= 0) {
                    ++depth;
                }
                break;
            }
            case 'C':
                // A refused close, as for a variant still without its value, leaves the container
                // counted as open.
                if (depth > 0 && sd_bus_message_close_container(m) >= 0) {
                    --depth;
                }
                break;
            default:
                break;
        }
    }
    while (depth-- > 0) {
        sd_bus_message_close_container(m);
    }
}

std::string SettingsProgram(const Settings& settings, std::string_view path,
                            std::string_view text) {
    std::string p;
    PutOpen(p, 'a', "{sa{sv}}");
    for (const auto& [name, setting] : settings) {
        PutOpen(p, 'e', "sa{sv}");
        PutBasicText(p, 's', name);
        PutOpen(p, 'a', "{sv}");
        for (const auto& [key, value] : setting) {
            PutOpen(p, 'e', "sv");
            PutBasicText(p, 's', key);
            PutValue(p, value);
            p += 'C';
        }
        // The first closes the setting's a{sv}, the second the entry that pairs it with its name.
        p += "CC";
    }
    p += 'C';
    PutBasicText(p, 'o', path);
    PutBasicText(p, 's', text);
    return p;
}

// No container surrounds the three values, so programs for several signals can be joined end to
// end into one dial.
std::string StateProgram(uint8_t which, uint32_t state, uint32_t reason) {
    std::string p = "By";
    p += static_cast<char>(which);
    PutNumber(p, 'u', state);
    PutNumber(p, 'u', reason);
    return p;
}

sd_bus* DetachedBus() {
    // A started bus over one end of a socket pair: messages can be made, nothing is ever sent.
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) < 0) {
        return nullptr;
    }
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_fd(bus, fds[0], fds[0]) < 0 || sd_bus_start(bus) < 0) {
        // Also reached when sd_bus_new failed; bus is then still null, which sd_bus_unref accepts.
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

}  // namespace orvalen::fuzz
