/*
 * Gathers what an update needs to know about the running program and decides whether its file may
 * be replaced. UpdateTargetForThisProgram fills an UpdateTarget from /proc, the product version
 * and the data folder, and the other functions work from that struct alone. CheckReplaceable looks
 * at the package list, the owner and the folder. UpdateFilePath and RemoveUpdateFilesExcept share
 * one naming scheme for downloads, which VersionOfUpdateFile reads back.
 */
#include "update/update_target.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "app/paths.h"
#include "app/soft_version.h"
#include "platform/version.h"

namespace orvalen::update {

namespace {

std::string ThisProgramPath() {
    char path[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return FileSystemPath(g_wsExePath + g_wsExeName);
    }
    return std::string(path, static_cast<size_t>(length));
}

// The folder without its trailing slash: "/opt/app/x" gives "/opt/app", "/x" gives "/", and a bare
// "x" gives ".".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The arguments this process was started with, after the program's name.
std::vector<std::string> ThisProgramArguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    size_t start = 0;
    while (start < all.size()) {
        const size_t end = all.find('\0', start);
        // Each argument in cmdline ends with a zero byte, so an empty argument is kept as an empty
        // string. If the last one lacks its zero, the rest of the text is taken.
        arguments.push_back(all.substr(start, end == std::string::npos ? end : end - start));
        start = end == std::string::npos ? all.size() : end + 1;
    }
    // The first entry is the program's name. If the file could not be read the list is empty, and
    // there is nothing to erase.
    if (!arguments.empty()) {
        arguments.erase(arguments.begin());
    }
    return arguments;
}

// The version a name of the updates folder is the download of: Orvalen_<digits>, alone or with
// a suffix after a dot; nullopt for any other name.
std::optional<long long> VersionOfUpdateFile(const std::string& name) {
    const std::string prefix = "Orvalen_";
    if (name.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    size_t end = prefix.size();
    while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end]))) {
        ++end;
    }
    // At most 10 digits, so stoll cannot overflow. "Orvalen_1103.part" is read as 1103, while
    // "Orvalen_1103x" and "Orvalen_" are refused.
    if (end == prefix.size() || end - prefix.size() > 10 ||
        (end < name.size() && name[end] != '.')) {
        return std::nullopt;
    }
    return std::stoll(name.substr(prefix.size(), end - prefix.size()));
}

// Compares whole lines, so path must be spelled exactly as in the list. A list that cannot be
// opened counts as not naming the path.
bool ListedIn(const std::string& fileList, const std::string& path) {
    std::ifstream list(fileList);
    std::string line;
    while (std::getline(list, line)) {
        if (line == path) {
            return true;
        }
    }
    return false;
}

}  // namespace

UpdateTarget UpdateTargetForThisProgram() {
    UpdateTarget target;
    target.programPath = ThisProgramPath();
    target.programArguments = ThisProgramArguments();
    target.runningVersion = GetSoftVersionNumber();
    const platform::ProductVersion v = platform::GetProductVersion();
    // The parts are kept beside the single number because only they tell which of two releases is
    // newer.
    target.runningRelease.parts = {
        static_cast<std::uint32_t>(v.major), static_cast<std::uint32_t>(v.minor),
        static_cast<std::uint32_t>(v.build), static_cast<std::uint32_t>(v.revision)};
    // File names are joined straight onto this path, so it must end with a slash.
    const std::string dataFolder = FileSystemPath(g_wsDataFilePath);
    target.updatesFolder = dataFolder + "updates/";
    target.scriptPath = dataFolder + "update_app.sh";
    target.logPath = dataFolder + "update.log";
    target.startedPath = dataFolder + "update.started";
    target.packageFileList = "/var/lib/dpkg/info/orvalen.list";
    target.publicKey = ReleasePublicKey();
    return target;
}

// The name must stay in the form VersionOfUpdateFile accepts, or old downloads would no longer be
// cleared away.
std::string UpdateFilePath(const UpdateTarget& target, int version) {
    return target.updatesFolder + "Orvalen_" + std::to_string(version);
}

// Names are collected first and removed after the walk, so the folder does not change while it is
// being read. With keepVersion 1103, "Orvalen_1103.part" stays as well, and names of another form
// are left alone. If the folder cannot be opened, nothing is removed.
void RemoveUpdateFilesExcept(const UpdateTarget& target, int keepVersion) {
    std::error_code error;
    std::vector<std::string> stale;
    for (std::filesystem::directory_iterator entry(target.updatesFolder, error), end;
         !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        const std::optional<long long> version = VersionOfUpdateFile(name);
        if (version && *version != keepVersion) {
            stale.push_back(name);
        }
    }
    for (const std::string& name : stale) {
        ::unlink((target.updatesFolder + name).c_str());
    }
}

const char* ReplaceableName(Replaceable replaceable) {
    switch (replaceable) {
        case Replaceable::kYes:
            return "replaceable";
        case Replaceable::kPackageManaged:
            return "installed by the package manager";
        case Replaceable::kNotOwned:
            return "owned by another user";
        case Replaceable::kFolderReadOnly:
            return "folder not writable";
        case Replaceable::kMissing:
            return "program file not found";
    }
    return "unknown";
}

// The first obstacle found is the one reported, so the order of the tests decides what the caller
// is told.
Replaceable CheckReplaceable(const UpdateTarget& target) {
    struct stat info {};
    if (target.programPath.empty() || ::stat(target.programPath.c_str(), &info) != 0) {
        return Replaceable::kMissing;
    }
    // The package check comes first: root may write anywhere, but a packaged file still belongs
    // to the package manager.
    if (ListedIn(target.packageFileList, target.programPath)) {
        return Replaceable::kPackageManaged;
    }
    if (info.st_uid != ::geteuid()) {
        return Replaceable::kNotOwned;
    }
    // Replacing by rename changes the folder's entries, so write and search permission on the
    // folder counts here, not write permission on the program file.
    if (::access(FolderOf(target.programPath).c_str(), W_OK | X_OK) != 0) {
        return Replaceable::kFolderReadOnly;
    }
    return Replaceable::kYes;
}

}  // namespace orvalen::update
