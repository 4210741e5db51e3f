#pragma once
// Temperature compensation: moves the focuser by coefficient x change of the
// averaged temperature. A plain, clock-driven value: the owner feeds it every
// polled status with the time of the reading and carries out the moves it
// asks for. No Qt, no link access, no clock of its own, so a test drives it
// with a manual clock.
//
// Rules:
//  - The temperature is averaged over a window (default 120 s). No move is
//    made until the window has been filled once since the last restart.
//  - The first full average after a restart is the reference. When the
//    average has moved so far that coefficient x change reaches the dead
//    band, the focuser moves by that many steps (clamped to the travel) and
//    the reference advances by the temperature the move accounts for, so
//    rounding never adds up.
//  - No move while held (a client's exposure), while either axis moves, or
//    while the sensor is bad. A hold ends by itself after holdLimit.
//  - The sensor is bad when a reading is outside what it can report
//    (absent), when it has not changed for stuckAfter, or when it jumps by
//    more than MaxJumpTenths from the previous reading. A jump throws the
//    average away: averaging and the reference start again, so one bad
//    reading never makes a move.
//  - A move is at most maxMove steps; a coefficient whose one degree would
//    need more is refused.

#include "Status.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace qz::device {

struct TempCompSettings {
    bool enabled = false;
    double coefficient = 0;                // focuser steps per degree Celsius; the sign gives the direction
    std::chrono::seconds window{120};      // averaging window
    int deadBand = 0;                      // steps; 0: automatic (see effectiveDeadBand)
    std::chrono::seconds holdLimit{1800};  // a hold not released ends after this
    std::chrono::seconds stuckAfter{3600}; // an unchanged reading for this long: stuck sensor
    int maxMove = 1000;                    // steps per compensation move

    static constexpr std::chrono::seconds MinWindow{10};
    static constexpr std::chrono::seconds MaxWindow{3600};
    static constexpr int MaxDeadBand = 10000;
    static constexpr int MaxMoveLimit = 100000;

    // The dead band in use: the configured one, or the steps one resolution
    // step of the sensor (0.1 degree) is worth at the coefficient; at least 1.
    int effectiveDeadBand() const;
    // "" when the settings can be used, else why not.
    std::string validate() const;
};

enum class TempCompState {
    Off,       // switched off
    Averaging, // filling the window; no reference yet
    Tracking,  // following the temperature
    Held,      // a client holds it
    Waiting,   // an axis is moving
    Paused,    // the sensor is bad (reason() says why)
};

const char* tempCompStateName(TempCompState s);

// What a cycle asks the owner to do.
struct TempCompMove {
    std::int32_t from = 0;   // focuser position at the decision
    std::int32_t target = 0; // where to go (inside the travel)
    std::int32_t steps = 0;  // target - from
    double temperature = 0;  // averaged temperature, degrees C
    double reference = 0;    // the reference before the move
    bool clamped = false;    // the travel cut the move short
};

class TempComp {
public:
    using Clock = std::chrono::steady_clock;

    // A jump between two readings larger than this (tenths of a degree) is not believed.
    static constexpr std::int32_t MaxJumpTenths = 100;
    // Outside this the sensor is absent or broken (tenths of a degree).
    static constexpr std::int32_t MinTenths = -550;
    static constexpr std::int32_t MaxTenths = 1250;

    TempComp() = default;

    const TempCompSettings& settings() const { return settings_; }
    // Refuses settings that validate() rejects (returns its text); else "".
    // A change of switch or coefficient restarts the reference.
    std::string setSettings(const TempCompSettings& s);
    std::string setEnabled(bool on);
    std::string setCoefficient(double stepsPerDegree);

    // A client holds compensation (an exposure) until release(), or until
    // holdLimit after now.
    void hold(Clock::time_point now);
    void release();
    bool held() const { return heldSince_.has_value(); }

    // The focuser was moved on purpose: the next average is the new reference.
    // Moves it did not ask for (a jog from the window, a driver's own move) are
    // seen in the polled position and do the same.
    void resetReference();

    // One polled status read at now. maxStep: the focuser travel (0: unknown,
    // not clamped above). Returns the move to make, if any.
    std::optional<TempCompMove> feed(Clock::time_point now, const StatusSnapshot& status, std::int32_t maxStep);

    TempCompState state() const { return state_; }
    // Why it is paused or waiting; "" otherwise.
    const std::string& reason() const { return reason_; }
    // Averaged temperature in degrees C; empty until the window has been filled.
    std::optional<double> average() const;
    std::optional<double> reference() const { return reference_; }
    // A line for a log or a client: state, temperatures, coefficient.
    std::string describe() const;

private:
    struct Sample {
        Clock::time_point at;
        std::int32_t tenths;
    };
    void restartAveraging();
    void setState(TempCompState s, std::string why = {});

    TempCompSettings settings_;
    std::deque<Sample> samples_;
    std::optional<Clock::time_point> windowStart_; // first sample since the restart
    std::optional<std::int32_t> lastReading_;
    Clock::time_point lastChange_{};
    std::optional<double> reference_;
    bool referencePending_ = true;
    std::optional<Clock::time_point> heldSince_;
    TempCompState state_ = TempCompState::Off;
    std::string reason_;
    std::string jumpNote_; // a bad reading's note, kept until the window fills again
    std::optional<std::int32_t> lastPosition_; // focuser position at the previous reading
    std::optional<std::int32_t> ownTarget_;    // where the last compensation move goes
};

} // namespace qz::device
