#pragma once

// The process-wide paths. Set once by start-up, in this order, before any window or thread
// exists; only read afterwards. Each is held as wide text and as narrow text in code page 936.
// Folders end in the path separator.

#include <string>

namespace orvalen {

extern std::wstring g_wsExePath;  // folder of the program file
extern std::string g_sExePath;
extern std::wstring g_wsExeName;  // program file name, without folder
extern std::string g_sExeName;
extern std::wstring g_wsDataFilePath;  // per-user data folder: <local app data>/Orvalen/
extern std::string g_sDataFilePath;
extern std::wstring g_wsCfgFilePath;  // <data folder>config.ini
extern std::string g_sCfgFilePath;

// The full path of the program file cut after its last separator; a path without one whole.
std::wstring GetExeDir();
// The program file's name with extension, without folder.
std::wstring GetExeName();
// The per-user local application-data folder, not created, without a trailing separator.
std::wstring GetLocalAppDataDir();

// Sets the eight globals in their order (start-up steps 2 to 4).
void InitProcessPaths();

// The form in which this system's file functions take a path held as wide text. The narrow
// code-page-936 globals are not file-system paths here (file names are UTF-8 bytes), so every
// file access goes through this.
std::string FileSystemPath(const std::wstring& path);

}  // namespace orvalen
