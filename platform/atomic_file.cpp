/*
 * Replaces a file by preparing a hidden sibling and renaming it into place. The steps run in a
 * fixed order, with ok carrying the first failure past the later ones to the clean-up. If path is
 * a symbolic link, the rename replaces the link, not its target.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvalen::platform {

namespace {

bool WriteAll(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // write may take only part of the content; the loop goes on with the rest.
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode,
                         Durability durability) {
    if (path.empty() || path.back() == '/') {
        return false;
    }
    const std::size_t slash = path.rfind('/');
    // "a.ini" gives ".", "/a.ini" gives "/" and "/x/a.ini" gives "/x".
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);

    // Same folder, so the rename stays on one file system and is atomic.
    std::string temp = (folder == "/" ? "" : folder) + "/." + name + ".XXXXXX";
    // mkostemp fills in the X's in place, so temp now holds the real name for rename and unlink.
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool flushed = durability == Durability::Flushed;
    // fchmod is not subject to the umask, so the file gets exactly mode. The flush must precede
    // the rename, or a crash could leave the new name on incomplete content.
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, content) && (!flushed || fsync(fd) == 0);
    // close stands first so that it runs even after a failure.
    ok = (close(fd) == 0) && ok;
    if (ok) {
        ok = rename(temp.c_str(), path.c_str()) == 0;
    }
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    if (!flushed) {
        return true;
    }
    // Make the rename itself durable; the new content is already on disk either way.
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The file is already replaced, so a failure here does not change the result.
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

}  // namespace orvalen::platform
