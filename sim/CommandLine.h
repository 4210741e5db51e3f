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

// Reads the arguments (without the program name). Never throws; an unknown
// option, a missing or malformed value gives a non-empty error.
CommandLine parseCommandLine(const std::vector<std::string>& args);
std::string usage();

// The panel's ports folder (qz::portsFolder()).
std::filesystem::path portsFolder();
// True for COM followed by a decimal number 1-255.
bool isPortName(const std::string& name);

} // namespace qzsim
