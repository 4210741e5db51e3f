#pragma once
// Time seam for the link layer and everything above it. Every pause and every
// time-out in the program reads time and sleeps through a Clock, so tests can
// install a clock of their own and never wait for real.
//
// Thread: the clock is process-wide; install it before starting work and
// restore it afterwards (ScopedClock does both).

#include <chrono>

namespace qz {

class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;
    virtual time_point now() = 0;
    virtual void sleepFor(std::chrono::microseconds d) = 0;
};

// The steady system clock; sleeping really sleeps.
Clock& systemClock();

// The clock in force: the system clock unless a test installed another.
Clock& clock();

// Installs c (nullptr restores the system clock); returns the previous one.
Clock* setClock(Clock* c);

class ScopedClock {
public:
    explicit ScopedClock(Clock& c) : previous_(setClock(&c)) {}
    ~ScopedClock() { setClock(previous_); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* previous_;
};

// A clock that only moves when told to: sleepFor advances it at once.
class ManualClock : public Clock {
public:
    time_point now() override { return now_; }
    void sleepFor(std::chrono::microseconds d) override
    {
        now_ += d;
        slept_ += d;
    }
    void advance(duration d) { now_ += d; }
    std::chrono::microseconds slept() const { return std::chrono::duration_cast<std::chrono::microseconds>(slept_); }

private:
    time_point now_{};
    duration slept_{};
};

} // namespace qz
