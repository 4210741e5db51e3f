#pragma once
// Time on the simulated serial line: when a byte has crossed the wire, and
// the waits that make it so. The unit and the bus line take it as a seam, so
// that a test can run the line on a clock of its own; every wait also ends
// when the owner's wake-up descriptor fires, so that stopping never has to
// sit out a slow line (at 50 baud one byte is 200 ms).
//
// Thread: a LineClock is called from the serving threads of the lines that
// use it; implementations must be thread-safe.

#include <chrono>
#include <cstddef>

namespace qzsim {

class LineClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~LineClock() = default;
    virtual time_point now() = 0;
    // Waits until `until`, or until wakeFd (if >= 0) is readable. True when
    // the time was reached, false when woken first (the descriptor is not read).
    virtual bool waitUntil(time_point until, int wakeFd) = 0;
};

// The monotonic system clock; waiting polls the wake-up descriptor.
LineClock& realLineClock();

// One direction of a paced line: every byte costs ten bit times (start,
// eight data bits, stop) after the one before it, and a byte cannot start
// before it was handed over. The two directions are independent, as on a
// full-duplex line.
class WirePacer {
public:
    // The time at which `bytes` bytes handed over at `handedOver` have all
    // crossed the wire at `baud`; the wire is busy until then.
    LineClock::time_point reserve(std::size_t bytes, int baud, LineClock::time_point handedOver);
    static std::chrono::nanoseconds byteTime(int baud);

private:
    LineClock::time_point free_{};
};

} // namespace qzsim
