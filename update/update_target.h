#pragma once

// Where an update goes: the program file it replaces, where it is downloaded, the replacement
// script, and the key it must be signed with.

#include <optional>
#include <string>

#include "update/update_signature.h"

namespace orvalen::update {

struct UpdateTarget {
    std::string programPath;      // the running program's file
    std::string updatesFolder;    // downloads, ending in '/': <data folder>updates/
    std::string scriptPath;       // <data folder>update_app.sh
    std::string packageFileList;  // the file list dpkg keeps for the installed package
    std::optional<PublicKey> publicKey;
    int lowSpeedTimeSeconds = 5;
};

// The target of the running program: its own file (/proc/self/exe), the data folder of the
// process paths, dpkg's list of the "orvalen" package, the build's release key.
UpdateTarget UpdateTargetForThisProgram();

// The update file of a version: <updates folder>Orvalen_<version>.
std::string UpdateFilePath(const UpdateTarget& target, int version);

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
