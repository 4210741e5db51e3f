/*
 * Keeps only the last motion started: start() stores where, when and how fast it began, and
 * advance() derives the position from elapsed time. Every command calls advance(now) first to
 * settle the previous motion before replacing it.
 */
#include "Axis.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qzsim {

namespace {
// A quarter of the largest double leaves headroom, so differences and products taken from it stay
// finite.
constexpr double Unbounded = std::numeric_limits<double>::max() / 4;
}

void Axis::start(Mode mode, double direction, double speed, double stopAt, Clock::time_point now)
{
    energise(now);
    mode_ = mode;
    startPosition_ = position_;
    direction_ = direction;
    // The floor of 1 step/s keeps the arrival time distance / speed_ finite.
    speed_ = std::max(speed, 1.0);
    stopAt_ = stopAt;
    started_ = now;
    // The test also catches an end lying behind the direction: a jog stays put, while a move or
    // homing snaps to its end.
    if (direction == 0 || (stopAt - position_) * direction <= 0) {
        // Already there: a motion that ends before it starts.
        position_ = mode == Mode::Jog ? position_ : stopAt;
        if (mode == Mode::Homing)
            origin_ = true;
        mode_ = Mode::Idle;
    }
}

void Axis::advance(Clock::time_point now)
{
    if (mode_ != Mode::Idle && now > started_) {
        double elapsed = std::chrono::duration<double>(now - started_).count();
        double travelled = elapsed * speed_;
        double distance = std::abs(stopAt_ - startPosition_);
        if (travelled >= distance) {
            position_ = stopAt_;
            if (mode_ == Mode::Homing)
                origin_ = true;
            mode_ = Mode::Idle;
            // Idle time counts from the computed arrival, not the call. For example, 100 steps at
            // 50 steps/s arrive 2 s after the start, so with a 3 s sleep delay an advance at 5 s
            // already clears awake.
            lastActive_ = started_ +
                          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(distance / speed_));
        } else {
            position_ = startPosition_ + direction_ * travelled;
        }
    }
    if (mode_ == Mode::Idle && awake_ && sleepAfter_.count() >= 0 && now - lastActive_ >= sleepAfter_)
        awake_ = false;
}

void Axis::moveTo(double target, double speed, std::optional<Limits> limits, Clock::time_point now)
{
    advance(now);
    if (limits)
        target = std::clamp(target, limits->min, std::max(limits->min, limits->max));
    start(Mode::Move, target > position_ ? 1 : target < position_ ? -1 : 0, speed, target, now);
}

void Axis::jog(int direction, double speed, std::optional<Limits> limits, Clock::time_point now)
{
    advance(now);
    // Any direction that is not negative runs forwards, 0 included.
    double d = direction < 0 ? -1 : 1;
    double end = d > 0 ? (limits ? limits->max : Unbounded) : (limits ? limits->min : -Unbounded);
    start(Mode::Jog, d, speed, end, now);
}

void Axis::home(double speed, Clock::time_point now)
{
    advance(now);
    start(Mode::Homing, position_ > 0 ? -1 : position_ < 0 ? 1 : 0, speed, 0, now);
}

void Axis::stop(Clock::time_point now)
{
    advance(now);
    if (mode_ != Mode::Idle) {
        position_ = std::round(position_);
        mode_ = Mode::Idle;
        lastActive_ = now;
    }
}

void Axis::energise(Clock::time_point now)
{
    awake_ = true;
    lastActive_ = now;
}

void Axis::release(Clock::time_point now)
{
    stop(now);
    awake_ = false;
}

void Axis::forceOrigin(Clock::time_point now)
{
    stop(now);
    position_ = 0;
    origin_ = true;
}

void Axis::powerUp(double position, Clock::time_point now)
{
    mode_ = Mode::Idle;
    position_ = position;
    origin_ = false;
    awake_ = false;
    lastActive_ = now;
}

long Axis::position() const
{
    return std::lround(position_);
}

} // namespace qzsim
