#include "Plan.h"

#include <cstdio>

namespace qzsoak {

namespace {

std::uint64_t splitmix(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A number in [low, high), the same on every platform (no std distributions).
int between(std::uint64_t& state, int low, int high)
{
    return low + static_cast<int>(splitmix(state) % static_cast<std::uint64_t>(high - low));
}

} // namespace

const char* name(Operation op)
{
    static constexpr std::array<const char*, kOperations> names = {
        "connect", "polling", "move", "upload", "download", "firmware", "save"};
    return names[static_cast<int>(op)];
}

const char* name(Fault f)
{
    static constexpr std::array<const char*, kFaults> names = {
        "dropped replies", "corrupted replies", "refused requests", "silence",
        "unplug and replug", "power cycle", "display unplugged", "no echo"};
    return names[static_cast<int>(f)];
}

const char* name(SavedFile f)
{
    static constexpr std::array<const char*, kSavedFiles> names = {"cfg.ini", "history.ini", "the configuration",
                                                                   "a configuration archive"};
    return names[static_cast<int>(f)];
}

Plan planFor(std::uint64_t seed)
{
    Plan p;
    p.seed = seed;
    std::uint64_t s = seed;
    // The draws keep their order: a seed printed before the save episodes
    // existed stands for the same operation and fault.
    p.op = static_cast<Operation>(between(s, 0, kOperations - 1));
    p.fault = static_cast<Fault>(between(s, 0, kFaults));
    // A transfer is some fifty transactions, polling thirty cycles of three
    // or four, the firmware one command, seven programmed lines and a
    // connection: most faults land inside the operation, some at its very
    // start, a few after it.
    p.at = between(s, 0, 4) == 0 ? 0 : between(s, 1, p.op == Operation::Firmware ? 600 : 400) / 4;
    p.lasting = 1 + between(s, 30, 1500) / 100;
    p.count = between(s, 1, 7);
    p.steps = between(s, 40, 600) * (between(s, 0, 2) ? 1 : -1);
    p.rotator = between(s, 0, 2) == 1;
    if (between(s, 0, 8) == 0)
        p.op = Operation::Save;
    p.file = static_cast<SavedFile>(between(s, 0, kSavedFiles));
    p.killStep = between(s, 1, 5);
    p.halfWrite = between(s, 0, 2) == 1;
    return p;
}

std::uint64_t episodeSeed(std::uint64_t runSeed, int i)
{
    std::uint64_t s = runSeed * 1000003u + static_cast<std::uint64_t>(i);
    return splitmix(s);
}

std::string Plan::describe() const
{
    char text[200];
    if (op == Operation::Save) {
        std::snprintf(text, sizeof text, "save %s, killed at file step %d%s", name(file), killStep,
                      halfWrite ? " half-way through a write" : "");
        return text;
    }
    switch (fault) {
    case Fault::Drop:
    case Fault::Corrupt:
    case Fault::Refuse:
        std::snprintf(text, sizeof text, "%s, %d %s at step %d", name(op), count, name(fault), at);
        break;
    case Fault::PowerCycle: std::snprintf(text, sizeof text, "%s, %s at step %d", name(op), name(fault), at); break;
    default:
        std::snprintf(text, sizeof text, "%s, %s at step %d for %d steps", name(op), name(fault), at, lasting);
        break;
    }
    return text;
}

} // namespace qzsoak
