#pragma once
// Runs the Windows case program under Wine in the private prefix that the
// wine_prefix fixture made, and maps simulated bus lines to its COM ports.

#include "SimBusLine.h"

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qzwinetest {

struct WineRun {
    int status = -1;    // the program's exit status; 124 when the time limit ended it
    std::string output; // everything it printed, for failure messages
    std::map<std::string, std::string> values;
    bool ended = false; // the program reached its end line

    bool passed() const { return status == 0 && ended; }
    std::string operator[](const std::string& key) const;
    int number(const std::string& key) const { return std::stoi((*this)[key]); }
};

// Runs qzbus_wine_cases with args. At each "?tag" line the program waits
// until onSync(tag) has returned, so the simulator can be arranged at that
// point. Never takes longer than limit (plus a few seconds to end it).
WineRun runCase(const std::vector<std::string>& args, const std::function<void(const std::string&)>& onSync = {},
                std::chrono::seconds limit = std::chrono::seconds(60));

// The line's pseudo-terminal as COM<number> of the prefix, for as long as
// the object lives.
class ComPort {
public:
    ComPort(const qzsim::bus::SimBusLine& line, int number);
    ~ComPort();
    ComPort(const ComPort&) = delete;
    ComPort& operator=(const ComPort&) = delete;
    std::string name() const { return "COM" + std::to_string(number_); }

private:
    int number_;
};

// A native path as the Windows program names it (Wine's drive Z: is /).
std::string windowsPath(const std::string& path);

} // namespace qzwinetest
