/*
 * Reads and edits INI text line by line, with the same parsing rules for both. A lookup loads the
 * whole file, splits and classifies its lines, and stops at the first matching key of the first
 * matching section. A write changes or inserts lines in memory, then hands the joined text to
 * WriteFileAtomically unless the file already holds it. Reads take no lock; writers hold one mutex
 * from the read to the replacement.
 */
#include "platform/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/atomic_file.h"

namespace orvalen::platform {

namespace {

constexpr std::string_view kBlanks = " \t\r\v\f";

std::string_view Trim(std::string_view s) {
    const std::size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

struct Line {
    std::string text;  // without its line ending
    std::string eol;   // "\n", "\r\n" or "" for a last line without one
};

enum class Kind { Section, Key, Other };

// The views point into the text given to Classify, so they go stale once that line is changed or
// destroyed.
struct Parsed {
    Kind kind = Kind::Other;
    std::string_view name;   // section or key name, trimmed
    std::string_view value;  // key value, trimmed
};

Parsed Classify(std::string_view text) {
    const std::string_view t = Trim(text);
    Parsed p;
    if (t.empty() || t[0] == ';') {
        return p;
    }
    if (t[0] == '[') {
        p.kind = Kind::Section;
        const std::size_t close = t.find(']');
        // An unclosed header still counts: [net] and [net both give the name net. Text after the
        // closing bracket is ignored.
        p.name = Trim(t.substr(1, close == std::string_view::npos ? t.size() - 1 : close - 1));
        return p;
    }
    // The first '=' splits the line, so a=b=c is key a with value b=c; a ';' after it stays in the
    // value.
    const std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) {
        return p;
    }
    p.kind = Kind::Key;
    p.name = Trim(t.substr(0, eq));
    p.value = Trim(t.substr(eq + 1));
    return p;
}

// Text and ending are kept apart so that JoinLines gives back untouched lines byte for byte:
// "a\r\nb" becomes a with \r\n, then b with an empty ending.
std::vector<Line> SplitLines(const std::string& content) {
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t nl = content.find('\n', start);
        Line line;
        if (nl == std::string::npos) {
            line.text = content.substr(start);
            start = content.size();
        } else {
            line.text = content.substr(start, nl - start);
            line.eol = "\n";
            start = nl + 1;
        }
        if (!line.eol.empty() && !line.text.empty() && line.text.back() == '\r') {
            line.text.pop_back();
            line.eol = "\r\n";
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// The whole file; an empty optional when it exists but cannot be read. A missing file is empty.
std::optional<std::string> ReadWholeFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file counts as empty. Other errors must stay failures, or a write would
        // replace the existing contents with just the new keys.
        return errno == ENOENT ? std::optional<std::string>(std::string()) : std::nullopt;
    }
    std::string content;
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            close(fd);
            return std::nullopt;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return content;
}

// The value of section/key as it stands in the file, quotes removed; nullopt when absent.
std::optional<std::string> FindValue(std::string_view section, std::string_view key,
                                     const std::string& path) {
    const std::optional<std::string> content = ReadWholeFile(path);
    if (!content) {
        return std::nullopt;
    }
    section = Trim(section);
    key = Trim(key);
    bool inSection = false;
    for (const Line& line : SplitLines(*content)) {
        const Parsed p = Classify(line.text);
        if (p.kind == Kind::Section) {
            // Only the first section of a name counts: its end ends the search.
            if (inSection) {
                return std::nullopt;
            }
            inSection = EqualsNoCase(p.name, section);
        } else if (inSection && p.kind == Kind::Key && EqualsNoCase(p.name, key)) {
            std::string_view value = p.value;
            // A NUL ends the text, as it would in a C string.
            value = Trim(value.substr(0, value.find('\0')));
            // The size check keeps a lone quote from matching itself as both ends. One pair is
            // removed, and blanks inside it survive.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return std::string(value);
        }
    }
    return std::nullopt;
}

bool HasAny(std::string_view s, std::string_view chars) {
    return s.find_first_of(chars) != std::string_view::npos;
}

// The length is given because a plain literal would end at the NUL and leave it out of the set.
const std::string_view kLineBreaks("\r\n\0", 3);

}  // namespace

int GetPrivateProfileInt(std::string_view section, std::string_view key, int defaultValue,
                         const std::string& path) {
    const std::optional<std::string> value = FindValue(section, key, path);
    if (!value || value->empty()) {
        return defaultValue;
    }
    std::size_t i = 0;
    bool negative = false;
    if ((*value)[i] == '+' || (*value)[i] == '-') {
        negative = (*value)[i] == '-';
        ++i;
    }
    long long number = 0;
    for (; i < value->size() && (*value)[i] >= '0' && (*value)[i] <= '9'; ++i) {
        // Growth stops once the number is past INT_MAX + 1, so long long cannot overflow however
        // many digits follow: 99999999999 stops at 9999999999 and then saturates to INT_MAX.
        if (number <= static_cast<long long>(INT_MAX) + 1) {
            number = number * 10 + ((*value)[i] - '0');
        }
    }
    // The sign goes on before the range checks, since INT_MIN has no positive int counterpart:
    // 2147483648 becomes -2147483648 and fits.
    if (negative) {
        number = -number;
    }
    if (number > INT_MAX) {
        return INT_MAX;
    }
    if (number < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(number);
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, const std::string& path,
                                    std::size_t bufferSize) {
    // Without this, bufferSize - 1 below would wrap round to the largest size_t and nothing would
    // be cut.
    if (bufferSize == 0) {
        return {};
    }
    std::string value = FindValue(section, key, path).value_or(std::string(defaultValue));
    // The default is cut the same way as a value from the file: with bufferSize 4, abcdef comes
    // back as abc.
    if (value.size() > bufferSize - 1) {
        value.resize(bufferSize - 1);
    }
    return value;
}

namespace {

// Sets key=value in section within lines; false (lines untouched) for names or a value that
// would change the file's structure.
bool SetKeyInLines(std::vector<Line>& lines, std::string_view section, std::string_view key,
                   std::string_view value) {
    section = Trim(section);
    key = Trim(key);
    // Refuse what would read back as other lines, another key or another section.
    if (section.empty() || key.empty() || HasAny(section, kLineBreaks) ||
        section.find(']') != std::string_view::npos || HasAny(key, kLineBreaks) ||
        key.find('=') != std::string_view::npos || key[0] == '[' || key[0] == ';' ||
        HasAny(value, kLineBreaks)) {
        // A key starting with '[' or ';', for one, would be classified as a header or a comment
        // and not be found again.
        return false;
    }
    const std::string eol =
        (!lines.empty() && lines.front().eol == "\r\n") ? std::string("\r\n") : std::string("\n");
    const std::string keyLine = std::string(key) + "=" + std::string(value);

    std::optional<std::size_t> header;
    std::optional<std::size_t> lastKey;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Parsed p = Classify(lines[i].text);
        if (p.kind == Kind::Section) {
            // The next header ends the section, so a second section of the same name is left
            // alone, just as FindValue ignores it.
            if (header) {
                break;
            }
            if (EqualsNoCase(p.name, section)) {
                header = i;
            }
        } else if (header && p.kind == Kind::Key) {
            if (EqualsNoCase(p.name, key)) {
                // Keep the key's spelling as it stands in the file.
                lines[i].text = std::string(p.name) + "=" + std::string(value);
                return true;
            }
            lastKey = i;
        }
    }

    if (header) {
        // A new key goes after the last key, not at the section's end, so blank lines and comments
        // before the next header stay there. With [a], x=1, a blank line and [b], y lands right
        // under x=1; in a section without keys it lands right under the header.
        const std::size_t after = lastKey.value_or(*header);
        if (lines[after].eol.empty()) {
            lines[after].eol = eol;
        }
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(after) + 1, Line{keyLine, eol});
    } else {
        if (!lines.empty() && lines.back().eol.empty()) {
            lines.back().eol = eol;
        }
        lines.push_back(Line{"[" + std::string(section) + "]", eol});
        lines.push_back(Line{keyLine, eol});
    }
    return true;
}

// One read-modify-replace at a time within the process, so two writers lose no key.
std::mutex& WriteMutex() {
    static std::mutex writeMutex;
    return writeMutex;
}

std::string JoinLines(const std::vector<Line>& lines) {
    std::string output;
    for (const Line& line : lines) {
        output += line.text;
        output += line.eol;
    }
    return output;
}

// The file exists, holds exactly this and is the user's alone already.
bool AlreadyWritten(const std::string& path, const std::string& current,
                    const std::string& output) {
    // A missing file also reads as empty, so equal text alone does not prove that the file exists.
    // A mode other than 0600 also leads to a rewrite.
    struct stat st {};
    return output == current && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           (st.st_mode & 07777) == 0600;
}

}  // namespace

bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, const std::string& path) {
    return WritePrivateProfileStrings({ProfileEntry{section, key, value}}, path);
}

bool WritePrivateProfileStrings(const std::vector<ProfileEntry>& entries, const std::string& path) {
    std::lock_guard<std::mutex> lock(WriteMutex());
    const std::optional<std::string> content = ReadWholeFile(path);
    if (!content) {
        return false;
    }
    std::vector<Line> lines = SplitLines(*content);
    // Entries build on one another in memory, so a later one for the same key wins, and a refusal
    // at any point leaves the file untouched.
    for (const ProfileEntry& entry : entries) {
        if (!SetKeyInLines(lines, entry.section, entry.key, entry.value)) {
            return false;
        }
    }
    const std::string output = JoinLines(lines);
    // A replacement waits for the disk; writing back what is there needs none.
    if (AlreadyWritten(path, *content, output)) {
        return true;
    }
    return WriteFileAtomically(path, output, 0600);
}

}  // namespace orvalen::platform
