#pragma once

namespace orvalen {

// The program's own version as one number: the four parts of the product version printed one
// after the other ("%d%d%d%d") and read as decimal: 1.1.0.2 gives 1102, 1.0.10.1 gives 10101.
// The updater compares it with the server's newest version.
int GetSoftVersionNumber();

// The same from given parts (what GetSoftVersionNumber applies to the program's own).
int SoftVersionNumber(int major, int minor, int build, int revision);

}  // namespace orvalen
