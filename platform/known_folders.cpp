#include "platform/known_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace orvalen::platform {

namespace {

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// An environment value that is an absolute path (the XDG rules ignore relative ones).
std::string AbsoluteFromEnvironment(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || value[0] != '/') {
        return {};
    }
    return value;
}

std::string HomeDir() {
    std::string home = AbsoluteFromEnvironment("HOME");
    if (!home.empty()) {
        return home;
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return {};
}

// A per-user base folder: the absolute path in variable, else home + underHome.
std::string UserBaseDir(const char* variable, const char* underHome) {
    std::string dir = AbsoluteFromEnvironment(variable);
    if (dir.empty()) {
        const std::string home = HomeDir();
        if (home.empty()) {
            return {};
        }
        dir = WithoutTrailingSlashes(home) + underHome;
    }
    return WithoutTrailingSlashes(dir);
}

}  // namespace

std::string LocalAppDataDir() {
    return UserBaseDir("XDG_DATA_HOME", "/.local/share");
}

std::string UserConfigDir() {
    return UserBaseDir("XDG_CONFIG_HOME", "/.config");
}

std::string ExecutablePath() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return {};
        }
        if (static_cast<std::size_t>(n) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(n));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string RuntimeDir() {
    const std::string session = AbsoluteFromEnvironment("XDG_RUNTIME_DIR");
    if (!session.empty()) {
        return WithoutTrailingSlashes(session);
    }
    // No session folder: a private folder of ours in the temporary folder. That one is shared, so
    // ours must be a real directory (not a symlink someone planted) owned by us and closed to
    // others.
    std::string temp = AbsoluteFromEnvironment("TMPDIR");
    temp = temp.empty() ? std::string("/tmp") : WithoutTrailingSlashes(temp);
    const uid_t uid = geteuid();
    const std::string path = (temp == "/" ? "" : temp) + "/orvalen-" + std::to_string(uid);
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) {
        return {};
    }
    if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) {
        return {};
    }
    return path;
}

}  // namespace orvalen::platform
