#pragma once
// Command line of the qzsim program, and where its port links go.

#include "Simulator.h"

#include <filesystem>
#include <string>
#include <vector>

namespace qzsim {

struct CommandLine {
    Options options;
    std::string registerName; // COM<n>, or empty
    Millis unplugAfter{0};    // 0: never
    bool verbose = false;
    bool help = false;
    std::string error; // not empty: the line could not be read
};

// Line rates that --baud takes.
inline constexpr long kMinPacingBaud = 50;
inline constexpr long kMaxPacingBaud = 4'000'000;

// Reads the arguments (without the program name). Never throws; an unknown
// option, a missing value, or a number that is malformed or outside the
// option's range gives a non-empty one-line error.
CommandLine parseCommandLine(const std::vector<std::string>& args);
std::string usage();

// The panel's ports folder (qz::portsFolder()).
std::filesystem::path portsFolder();
// True for COM followed by a decimal number 1-255.
bool isPortName(const std::string& name);

} // namespace qzsim
