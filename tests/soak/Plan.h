#pragma once
// One fault episode of the soak run: which operation runs, which fault hits
// it, when and for how long. Everything follows from the episode's seed, so
// a seed printed by a run replays the same episode (`qzsoak --replay SEED`).

#include <array>
#include <cstdint>
#include <string>

namespace qzsoak {

enum class Operation { Connect, Poll, Move, Upload, Download, Firmware };
inline constexpr int kOperations = 6;

enum class Fault {
    Drop,       // the next n replies never arrive
    Corrupt,    // the next n replies carry a bad checksum
    Refuse,     // the next n requests are refused
    Silence,    // the unit hears nothing for a while
    Unplug,     // the line goes away and comes back on a new node
    PowerCycle, // the unit restarts: unstored values, motion and origins lost
    NoDisplay,  // the hand display is unplugged for a while
    NoEcho,     // the unit stops echoing the request bytes for a while
};
inline constexpr int kFaults = 8;

const char* name(Operation op);
const char* name(Fault f);

struct Plan {
    std::uint64_t seed = 0;
    Operation op = Operation::Connect;
    Fault fault = Fault::Drop;
    int delayMs = 0;    // from the start of the operation to the fault
    int durationMs = 0; // how long a lasting fault lasts (it also ends with the operation)
    int count = 1;      // replies dropped, corrupted or refused
    int steps = 0;      // move distance (signed) or the value a download sends
    bool rotator = false;

    std::string describe() const;
};

// The episode a seed stands for.
Plan planFor(std::uint64_t seed);
// The seed of episode i of a run started with seed.
std::uint64_t episodeSeed(std::uint64_t runSeed, int i);

// Runs one episode in this process (the child side); reports on fd.
int runEpisode(const Plan& plan, const std::string& folder, int fd);

} // namespace qzsoak
