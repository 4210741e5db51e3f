#pragma once
// Where the program keeps per-user files and how port names map to device
// nodes: the one copy of these rules for the panel, the simulator and the bus
// library. Plain C++, no dependencies; reads the environment on every call.
// PathsPosix.cpp and PathsWin.cpp hold each system's forms; the Windows ones
// are given after "Windows:" below.

#include <string>

namespace qz {

// QZ_CONFIG_DIR when set and not empty, else $HOME/.config/QZControlPanel
// (the account's home folder from the password database when HOME is unset).
// Never ends with a slash.
// Windows: QZ_CONFIG_DIR, else %APPDATA%\QZControlPanel (the profile's
// AppData\Roaming when APPDATA is unset).
std::string configFolder();

// QZ_PORTS_DIR when set and not empty, else configFolder() + "/ports".
// The folder holds one symlink per port, "COM<n>" -> device node.
// Windows: the same names with "\ports"; nothing opens ports through it.
std::string portsFolder();

// The port number in a name such as "COM7" or "com10": the name upper-cased,
// the text after its first 'M' (without an 'M': the whole name minus its last
// character) read as a decimal integer. Anything that is not an integer is 0.
int PortNumberFromName(const std::string& name);

// The path to open for port number n: portsFolder() + "/COM<n>". Empty when
// n is not positive (no port answers to it).
// Windows: "\\.\COM<n>", the form that also reaches COM10 and above.
std::string numberedPortPath(int n);

// The path to open for a port name: a name starting with '/' as it is;
// otherwise numberedPortPath() of PortNumberFromName.
// Windows: a name starting with two separators ("\\.\COM3", "\\.\CNCA0")
// as it is; otherwise the same number rule, so "COM3" is "\\.\COM3".
std::string resolvePortPath(const std::string& name);

} // namespace qz
