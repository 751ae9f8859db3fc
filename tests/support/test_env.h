#pragma once

#include <string>

namespace orvalen::test {

// Creates a fresh temporary folder and points HOME and the XDG folders into it.
// Called once per test process by the test mains; each test case runs in a process of its own.
void SetUpTemporaryHome();

// The temporary root made by SetUpTemporaryHome (ends without a slash).
const std::string& TemporaryRoot();

// Removes the temporary root and everything below it.
void RemoveTemporaryHome();

// Writes a whole file, creating missing folders; returns false on failure.
bool WriteFile(const std::string& path, const std::string& content);

// Reads a whole file; empty when it does not exist.
std::string ReadFile(const std::string& path);

bool FileExists(const std::string& path);

// An empty folder named name under the temporary root (emptied if it was there).
std::string FreshFolder(const std::string& name);

}  // namespace orvalen::test
