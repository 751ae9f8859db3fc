#include "update/update_target.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>

#include "app/paths.h"

namespace orvalen::update {

namespace {

std::string ThisProgramPath() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return FileSystemPath(g_wsExePath + g_wsExeName);
    }
    return std::string(path, static_cast<size_t>(length));
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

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
    const std::string dataFolder = FileSystemPath(g_wsDataFilePath);
    target.updatesFolder = dataFolder + "updates/";
    target.scriptPath = dataFolder + "update_app.sh";
    target.packageFileList = "/var/lib/dpkg/info/orvalen.list";
    target.publicKey = ReleasePublicKey();
    return target;
}

std::string UpdateFilePath(const UpdateTarget& target, int version) {
    return target.updatesFolder + "Orvalen_" + std::to_string(version);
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
    if (::access(FolderOf(target.programPath).c_str(), W_OK | X_OK) != 0) {
        return Replaceable::kFolderReadOnly;
    }
    return Replaceable::kYes;
}

}  // namespace orvalen::update
