/*
 * Gives a test process a home of its own under the system's temporary folder, and small file
 * helpers. SetUpTemporaryHome must run before code that reads HOME or the XDG variables, and
 * before FreshFolder, which builds its paths on the root kept here. RemoveTemporaryHome deletes
 * that root at the end.
 */
#include "tests/support/test_env.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace orvalen::test {

namespace {
// Empty before SetUpTemporaryHome and after RemoveTemporaryHome.
std::string g_root;
}

void SetUpTemporaryHome() {
    // mkdtemp replaces the six X in place, so the string ends up holding the folder's real name.
    std::string pattern = (fs::temp_directory_path() / "orvalen-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        // Going on would leave HOME pointing at the user's own files.
        std::abort();
    }
    g_root = pattern;
    const struct {
        const char* variable;
        const char* folder;
    } folders[] = {
        {"HOME", "home"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_CONFIG_DIRS", "etc/xdg"},
        {"XDG_RUNTIME_DIR", "run"},
    };
    for (const auto& f : folders) {
        const std::string path = g_root + "/" + f.folder;
        fs::create_directories(path);
        setenv(f.variable, path.c_str(), 1);
    }
    // The XDG rules want the runtime folder open to its owner alone.
    fs::permissions(g_root + "/run", fs::perms::owner_all, fs::perm_options::replace);
    // No test reaches the user's own session bus: one that needs a bus starts its own (the
    // session bus is then found in the runtime folder above, or named by the test).
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

const std::string& TemporaryRoot() {
    return g_root;
}

void RemoveTemporaryHome() {
    if (!g_root.empty()) {
        // With an error code remove_all does not throw, so a file that cannot be removed does not
        // fail the run.
        std::error_code ec;
        fs::remove_all(g_root, ec);
        g_root.clear();
    }
}

bool WriteFile(const std::string& path, const std::string& content) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

std::string FreshFolder(const std::string& name) {
    const std::string folder = g_root + "/" + name;
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    return folder;
}

}  // namespace orvalen::test
