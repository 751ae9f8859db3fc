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

// The user's own autostart folder: the session reads it along with the machine-wide ones, and the
// user can write it without an administrator. Empty when there is no home to put it in.
std::string AutostartFolder() {
    const std::string config = UserConfigDir();
    return config.empty() ? std::string() : config + "/autostart";
}

std::string EntryPath(const std::string& name) {
    const std::string folder = AutostartFolder();
    return folder.empty() ? std::string() : folder + "/" + name + ".desktop";
}

// Makes a folder the XDG way (0700) unless it is there. *created tells whether this call made it.
bool MakeFolder(const std::string& path, bool* created) {
    *created = mkdir(path.c_str(), 0700) == 0;
    return *created || errno == EEXIST;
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
    if (path.empty()) {
        return false;
    }
    if (!enable) {
        return unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR;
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
    // A new account may have no configuration folder yet; its parent must exist.
    const std::string config = UserConfigDir();
    const std::string folder = AutostartFolder();
    bool createdConfig = false;
    bool createdFolder = false;
    if (MakeFolder(config, &createdConfig) && MakeFolder(folder, &createdFolder) &&
        WriteFileAtomically(path, content, 0600)) {  // only this user's session reads it
        return true;
    }
    if (createdFolder) {
        rmdir(folder.c_str());
    }
    if (createdConfig) {
        rmdir(config.c_str());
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
