/*
 * Derives the program's folder and name and the per-user data and config paths as wide text, and
 * keeps a narrow copy of each in the globals.
 */
#include "app/paths.h"

#include "app/product.h"
#include "app/text_convert.h"
#include "platform/known_folders.h"

namespace orvalen {

std::wstring g_wsExePath;
std::string g_sExePath;
std::wstring g_wsExeName;
std::string g_sExeName;
std::wstring g_wsDataFilePath;
std::string g_sDataFilePath;
std::wstring g_wsCfgFilePath;
std::string g_sCfgFilePath;

namespace {

std::wstring ProgramFilePath() {
    return Utf8ToWString(platform::ExecutablePath());
}

}  // namespace

std::wstring GetExeDir() {
    std::wstring path = ProgramFilePath();
    const auto slash = path.find_last_of(L'/');
    if (slash == std::wstring::npos) {
        return path;
    }
    // The separator stays: "/opt/orvalen/app" gives "/opt/orvalen/".
    return path.substr(0, slash + 1);
}

std::wstring GetExeName() {
    std::wstring path = ProgramFilePath();
    const auto slash = path.find_last_of(L'/');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring GetLocalAppDataDir() {
    std::wstring dir = Utf8ToWString(platform::LocalAppDataDir());
    // Removes every trailing slash, as InitProcessPaths adds its own; a lone "/" is left.
    while (dir.size() > 1 && dir.back() == L'/') {
        dir.pop_back();
    }
    return dir;
}

// The order matters: the config path is built from the data path, and each narrow copy from its
// wide text. Settings read these globals on each call, so this must run before them.
void InitProcessPaths() {
    g_wsExePath = GetExeDir();
    g_sExePath = WStringToString(g_wsExePath);
    g_wsExeName = GetExeName();
    g_sExeName = WStringToString(g_wsExeName);
    g_wsDataFilePath = GetLocalAppDataDir() + L"/" + kProductNameW + L"/";
    g_sDataFilePath = WStringToString(g_wsDataFilePath);
    g_wsCfgFilePath = g_wsDataFilePath + L"config.ini";
    g_sCfgFilePath = WStringToString(g_wsCfgFilePath);
}

std::string FileSystemPath(const std::wstring& path) {
    return WStringToUtf8(path);
}

}  // namespace orvalen
