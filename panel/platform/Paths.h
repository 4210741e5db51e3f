#pragma once
// Where the program keeps per-user files and how port names map to device
// nodes: the one copy of these rules for the panel, the simulator and the bus
// library. Plain C++, no dependencies; reads the environment on every call.

#include <string>

namespace qz {

// QZ_CONFIG_DIR when set and not empty, else $HOME/.config/QZControlPanel
// (the account's home folder from the password database when HOME is unset).
// Never ends with a slash.
std::string configFolder();

// QZ_PORTS_DIR when set and not empty, else configFolder() + "/ports".
// The folder holds one symlink per port, "COM<n>" -> device node.
std::string portsFolder();

// The port number in a name such as "COM7" or "com10": the name upper-cased,
// the text after its first 'M' (without an 'M': the whole name minus its last
// character) read as a decimal integer. Anything that is not an integer is 0.
int PortNumberFromName(const std::string& name);

// The path to open for port number n: portsFolder() + "/COM<n>". Empty when
// n is not positive (no port answers to it).
std::string numberedPortPath(int n);

// The path to open for a port name: a name starting with '/' as it is;
// otherwise numberedPortPath() of PortNumberFromName.
std::string resolvePortPath(const std::string& name);

} // namespace qz
