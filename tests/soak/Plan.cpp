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
        "connect", "polling", "move", "upload", "download", "firmware"};
    return names[static_cast<int>(op)];
}

const char* name(Fault f)
{
    static constexpr std::array<const char*, kFaults> names = {
        "dropped replies", "corrupted replies", "refused requests", "silence",
        "unplug and replug", "power cycle", "display unplugged", "no echo"};
    return names[static_cast<int>(f)];
}

Plan planFor(std::uint64_t seed)
{
    Plan p;
    p.seed = seed;
    std::uint64_t s = seed;
    p.op = static_cast<Operation>(between(s, 0, kOperations));
    p.fault = static_cast<Fault>(between(s, 0, kFaults));
    // Without pacing a transfer takes a few hundred milliseconds and the
    // firmware a little more: most faults land inside the operation, some
    // at its very start, a few after it.
    p.delayMs = between(s, 0, 4) == 0 ? 0 : between(s, 1, p.op == Operation::Firmware ? 600 : 400);
    p.durationMs = between(s, 30, 1500);
    p.count = between(s, 1, 7);
    p.steps = between(s, 40, 600) * (between(s, 0, 2) ? 1 : -1);
    p.rotator = between(s, 0, 2) == 1;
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
    switch (fault) {
    case Fault::Drop:
    case Fault::Corrupt:
    case Fault::Refuse:
        std::snprintf(text, sizeof text, "%s, %d %s after %d ms", name(op), count, name(fault), delayMs);
        break;
    case Fault::PowerCycle:
        std::snprintf(text, sizeof text, "%s, %s after %d ms", name(op), name(fault), delayMs);
        break;
    default:
        std::snprintf(text, sizeof text, "%s, %s after %d ms for %d ms", name(op), name(fault), delayMs, durationMs);
        break;
    }
    return text;
}

} // namespace qzsoak
