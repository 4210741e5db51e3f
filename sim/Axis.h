#pragma once
// One motor axis of the driver, computed from time rather than ticked:
// advance(now) brings position and state up to `now` analytically, so the
// model needs no timer thread and a test clock can jump.
//
// Positions are motor steps; speeds steps per second (at least 1).
// Not thread-safe: the unit guards it with its lock.

#include <chrono>
#include <optional>

namespace qzsim {

class Axis {
public:
    using Clock = std::chrono::steady_clock;
    enum class Mode { Idle, Move, Jog, Homing };

    struct Limits {
        double min = 0; // steps; the axis never leaves [min, max]
        double max = 0;
    };

    void advance(Clock::time_point now);

    // Starts a move to `target`, clamped to the limits when they are given.
    // A target equal to the position ends at once. Energises the axis.
    void moveTo(double target, double speed, std::optional<Limits> limits, Clock::time_point now);
    // Runs in `direction` (+1 / -1) until stopped or, with limits, until one is reached.
    void jog(int direction, double speed, std::optional<Limits> limits, Clock::time_point now);
    // Runs to the home position 0 and acquires the origin there.
    void home(double speed, Clock::time_point now);
    void stop(Clock::time_point now);

    void energise(Clock::time_point now);
    void release(Clock::time_point now); // torque off: stops the axis too
    // Clears awake after `idle` with no motion and no torque-on; negative: never.
    void setSleepAfter(std::chrono::milliseconds idle) { sleepAfter_ = idle; }

    // Declares the current place the origin: position 0, origin acquired.
    void forceOrigin(Clock::time_point now);
    // Power-up state: at `position`, idle, no origin, not awake.
    void powerUp(double position, Clock::time_point now);

    long position() const; // rounded to whole steps
    bool moving() const { return mode_ != Mode::Idle; }
    Mode mode() const { return mode_; }
    bool originAcquired() const { return origin_; }
    bool awake() const { return awake_; }

private:
    void start(Mode mode, double direction, double speed, double stopAt, Clock::time_point now);

    Mode mode_ = Mode::Idle;
    double position_ = 0;
    double startPosition_ = 0;
    double direction_ = 0;
    double speed_ = 1;
    double stopAt_ = 0; // where the running motion ends
    Clock::time_point started_{};
    Clock::time_point lastActive_{};
    std::chrono::milliseconds sleepAfter_{-1};
    bool origin_ = false;
    bool awake_ = false;
};

} // namespace qzsim
