#pragma once

// Where an update goes: the program file it replaces and how that program was started, where it
// is downloaded, the replacement script and its log, and what the update must be signed for.

#include <optional>
#include <string>
#include <vector>

#include "update/update_signature.h"

namespace orvalen::update {

struct UpdateTarget {
    std::string programPath;                    // the running program's file
    std::vector<std::string> programArguments;  // what it was started with, after its name
    int runningVersion = 0;                     // its version number (1.1.0.2 is 1102)
    ReleaseVersion runningRelease;              // its version, part by part (1.1.0.2)
    std::string updatesFolder;                  // downloads, ending in '/': <data folder>updates/
    std::string scriptPath;                     // <data folder>update_app.sh
    std::string logPath;          // <data folder>update.log: why the last replacement failed
    std::string startedPath;      // <data folder>update.started: the new program has started
    std::string packageFileList;  // the file list dpkg keeps for the installed package
    std::optional<PublicKey> publicKey;
    int lowSpeedTimeSeconds = 5;
    int connectTimeoutSeconds = 15;
};

// The target of the running program: its own file (/proc/self/exe) and command line, its version,
// the data folder of the process paths, dpkg's list of the "orvalen" package, the build's release
// key.
UpdateTarget UpdateTargetForThisProgram();

// The update file of a version: <updates folder>Orvalen_<version>.
std::string UpdateFilePath(const UpdateTarget& target, int version);

// Removes the files of every version but keepVersion from the updates folder (keepVersion 0: of
// every version): partial or complete downloads and what is kept beside them. Other files stay.
void RemoveUpdateFilesExcept(const UpdateTarget& target, int keepVersion);

// Whether the program file may be replaced by the user running it.
enum class Replaceable {
    kYes,
    kPackageManaged,  // listed in the package's file list: the package manager updates it
    kNotOwned,        // another user's file
    kFolderReadOnly,  // its folder cannot take the new file
    kMissing,         // the program file cannot be found
};

const char* ReplaceableName(Replaceable replaceable);
Replaceable CheckReplaceable(const UpdateTarget& target);

}  // namespace orvalen::update
