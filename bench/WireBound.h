#pragma once
// The least time a piece of work can take on a serial line: every byte that
// crosses it, in either direction, at 10 bits (start, 8 data, stop), plus the
// pauses the protocol itself prescribes, each named so that a table can say
// what it holds. Every benchmark that compares itself with the line uses this
// one helper, so their ratios mean the same thing.
//
// The simulated line is modelled both ways when pacing is on (a byte is heard
// only after its wire time, and every byte sent costs its own), so a measured
// time can come close to this bound but never fall below it.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qz::bench {

class WireBound {
public:
    explicit WireBound(int baud) : baud_(baud) {}

    // Bytes that crossed the line, from the PC and from the unit or nodes.
    void addBytes(std::uint64_t fromPc, std::uint64_t toPc)
    {
        fromPc_ += fromPc;
        toPc_ += toPc;
    }
    // A pause that the protocol prescribes (not one the software adds),
    // times how often it occurred.
    void addPause(const std::string& name, std::chrono::duration<double> each, std::uint64_t times = 1)
    {
        pauses_.push_back({name, each.count() * static_cast<double>(times)});
    }

    int baud() const { return baud_; }
    std::uint64_t bytes() const { return fromPc_ + toPc_; }
    double wireSeconds() const { return baud_ > 0 ? static_cast<double>(bytes()) * 10.0 / baud_ : 0.0; }
    double pauseSeconds() const
    {
        double s = 0;
        for (const auto& p : pauses_)
            s += p.seconds;
        return s;
    }
    double seconds() const { return wireSeconds() + pauseSeconds(); }
    // The bound divided by n (per cycle, per iteration).
    double secondsPer(double n) const { return n > 0 ? seconds() / n : 0.0; }

    // "<bytes> B both ways at <baud> + <name> <s> s + ...", for the table's notes.
    std::string describe() const
    {
        std::string s = std::to_string(bytes()) + " B both ways at " + std::to_string(baud_);
        for (const auto& p : pauses_) {
            char b[96];
            std::snprintf(b, sizeof b, " + %s %.3f s", p.name.c_str(), p.seconds);
            s += b;
        }
        return s;
    }

private:
    struct Pause {
        std::string name;
        double seconds;
    };
    int baud_;
    std::uint64_t fromPc_ = 0;
    std::uint64_t toPc_ = 0;
    std::vector<Pause> pauses_;
};

// One row of scripts/bench's table, printed by the benchmark that measured
// it: "bench-row<TAB>key<TAB>what<TAB>measured<TAB>bound<TAB>unit<TAB>note".
// key names the aim scripts/bench compares the ratio with; a bound of 0
// means "no bound" (the row shows the measurement alone).
inline void printRow(const char* key, const std::string& what, double measured, double bound, const char* unit,
                     const std::string& note = {})
{
    std::printf("bench-row\t%s\t%s\t%.6g\t%.6g\t%s\t%s\n", key, what.c_str(), measured, bound, unit, note.c_str());
    std::fflush(stdout);
}

} // namespace qz::bench
