#include "platform/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/atomic_file.h"
#include "platform/known_folders.h"

namespace orvalen::platform {

namespace {

bool HasControlCharacters(const std::string& text) {
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            return true;
        }
    }
    return false;
}

bool IsUsableName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           !HasControlCharacters(name);
}

std::string AutostartFolder() {
    return FirstConfigDir() + "/autostart";
}

std::string EntryPath(const std::string& name) {
    return AutostartFolder() + "/" + name + ".desktop";
}

// The escapes of a Desktop Entry string value.
std::string EscapeString(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\\') {
            out += "\\\\";
        } else {
            out += c;
        }
    }
    return out;
}

// One Exec argument: in double quotes with ", `, $ and \ escaped, % doubled so it is not read as a
// field code, and then escaped once more as a string value.
std::string QuoteExecArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c == '%') {
            quoted += "%%";
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    return EscapeString(quoted);
}

}  // namespace

bool SetAutostartEntry(const std::string& name, const std::string& programPath, bool enable) {
    if (!IsUsableName(name)) {
        return false;
    }
    const std::string path = EntryPath(name);
    if (!enable) {
        return unlink(path.c_str()) == 0 || errno == ENOENT;
    }
    if (programPath.empty() || programPath[0] != '/' || HasControlCharacters(programPath)) {
        return false;
    }
    const std::string content =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=" +
        EscapeString(name) +
        "\n"
        "Exec=" +
        QuoteExecArgument(programPath) +
        "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    const std::string folder = AutostartFolder();
    const bool createdFolder = mkdir(folder.c_str(), 0755) == 0;
    if (!createdFolder && errno != EEXIST) {
        return false;
    }
    // Every user's session reads this machine-wide entry, so it is world-readable.
    if (WriteFileAtomically(path, content, 0644)) {
        return true;
    }
    if (createdFolder) {
        rmdir(folder.c_str());
    }
    return false;
}

bool AutostartEntryExists(const std::string& name) {
    if (!IsUsableName(name)) {
        return false;
    }
    struct stat st {};
    return stat(EntryPath(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace orvalen::platform
