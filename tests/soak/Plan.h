#pragma once
// One fault episode of the soak run: which operation runs, which fault hits
// it, when and for how long. Everything follows from the episode's seed, and
// the moments are counted, never timed: the fault lands before a given
// transaction of the operation (or a given line of a firmware programming)
// and ends a given number of transactions later; the simulated unit's clock
// advances by a fixed step per transaction. So a seed printed by a run
// replays the same episode, request for request (`qzsoak --replay SEED`).

#include <array>
#include <cstdint>
#include <string>

namespace qzsoak {

// Save: the process itself is killed (SIGKILL) while it saves one file.
enum class Operation { Connect, Poll, Move, Upload, Download, Firmware, Save };
inline constexpr int kOperations = 7;

// The files a Save episode writes.
enum class SavedFile { Settings, History, Configuration, Archive };
inline constexpr int kSavedFiles = 4;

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
const char* name(SavedFile f);

struct Plan {
    std::uint64_t seed = 0;
    Operation op = Operation::Connect;
    Fault fault = Fault::Drop;
    int at = 0;      // the fault comes before this step of the operation, counted from 0
    int lasting = 1; // steps a lasting fault lasts (it also ends with the operation)
    int count = 1;   // replies dropped, corrupted or refused
    int steps = 0;      // move distance (signed) or the value a download sends
    bool rotator = false;
    // Save episodes: the file, the file-system step (a write, a rename or a
    // link, counted from 1) at which the process is killed, and whether it
    // dies half-way through that write.
    SavedFile file = SavedFile::Settings;
    int killStep = 1;
    bool halfWrite = false;

    std::string describe() const;
};

// The episode a seed stands for.
Plan planFor(std::uint64_t seed);
// The seed of episode i of a run started with seed.
std::uint64_t episodeSeed(std::uint64_t runSeed, int i);

// Runs one episode in this process (the child side); reports on fd.
int runEpisode(const Plan& plan, const std::string& folder, int fd);

} // namespace qzsoak
