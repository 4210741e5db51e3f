/*
 * Runs temperature compensation as a state machine that the owner drives by calling feed once per
 * polled status, with the reading's time. Before it averages, feed checks in turn the hold
 * timeout, the freshness of the data, any foreign focuser motion and the sensor's sanity; only
 * after all of these may it return a move. Samples sit in a deque pruned to the window, and the
 * reference comes from the first full average after a restart. ownTarget_ tells the compensator's
 * own moves apart from foreign ones, and setSettings and resetReference clear the shared state.
 */
#include "TempComp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace qz::device {

namespace {

std::string degrees(double c)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", c);
    return buf;
}

std::string number(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

} // namespace

int TempCompSettings::effectiveDeadBand() const
{
    // An explicit dead band wins; otherwise it is what 0.1 °C is worth in steps, rounded:
    // coefficient 25 gives lround(2.5) = 3, and coefficient 4 gives 0, which is raised to 1.
    if (deadBand > 0)
        return deadBand;
    return std::max(1, static_cast<int>(std::lround(std::fabs(coefficient) * 0.1)));
}

std::string TempCompSettings::validate() const
{
    if (!std::isfinite(coefficient))
        return "The coefficient is not a number.";
    if (window < MinWindow || window > MaxWindow)
        return "The averaging window must be " + std::to_string(MinWindow.count()) + " to "
               + std::to_string(MaxWindow.count()) + " s.";
    if (deadBand < 0 || deadBand > MaxDeadBand)
        return "The dead band must be 0 (automatic) to " + std::to_string(MaxDeadBand) + " steps.";
    if (maxMove < 1 || maxMove > MaxMoveLimit)
        return "The largest compensation move must be 1 to " + std::to_string(MaxMoveLimit) + " steps.";
    if (holdLimit.count() <= 0 || stuckAfter.count() <= 0)
        return "The hold limit and the stuck-sensor time must be positive.";
    // Checked last, once maxMove is known to be in range: a coefficient of -1200 with maxMove 1000
    // is refused.
    if (std::fabs(coefficient) > maxMove)
        return "A coefficient of " + number(coefficient) + " steps/°C would move more than "
               + std::to_string(maxMove) + " steps per degree; the largest allowed is " + std::to_string(maxMove)
               + ".";
    return {};
}

const char* tempCompStateName(TempCompState s)
{
    switch (s) {
    case TempCompState::Off: return "off";
    case TempCompState::Averaging: return "averaging";
    case TempCompState::Tracking: return "tracking";
    case TempCompState::Held: return "held";
    case TempCompState::Waiting: return "waiting";
    case TempCompState::Paused: return "paused";
    }
    return "?";
}

std::string TempComp::setSettings(const TempCompSettings& s)
{
    std::string why = s.validate();
    if (!why.empty())
        return why;
    // Only a new window clears the samples; a new switch or coefficient keeps them and retakes the
    // reference from the next full average.
    const bool restart = s.enabled != settings_.enabled || s.coefficient != settings_.coefficient;
    const bool newWindow = s.window != settings_.window;
    settings_ = s;
    if (newWindow)
        restartAveraging();
    else if (restart)
        resetReference();
    if (!settings_.enabled)
        setState(TempCompState::Off);
    return {};
}

std::string TempComp::setEnabled(bool on)
{
    TempCompSettings s = settings_;
    s.enabled = on;
    return setSettings(s);
}

std::string TempComp::setCoefficient(double stepsPerDegree)
{
    TempCompSettings s = settings_;
    s.coefficient = stepsPerDegree;
    return setSettings(s);
}

void TempComp::hold(Clock::time_point now)
{
    heldSince_ = now;
}

void TempComp::release()
{
    heldSince_.reset();
}

void TempComp::resetReference()
{
    ownTarget_.reset();
    reference_.reset();
    referencePending_ = true;
}

void TempComp::restartAveraging()
{
    samples_.clear();
    windowStart_.reset();
    resetReference();
}

void TempComp::setState(TempCompState s, std::string why)
{
    state_ = s;
    reason_ = std::move(why);
}

std::optional<double> TempComp::average() const
{
    if (!windowStart_ || samples_.empty())
        return std::nullopt;
    // Waits until the newest sample is a full window after the first one since the restart; from
    // then on the average stays available, because pruning never moves windowStart_.
    if (samples_.back().at - *windowStart_ < settings_.window)
        return std::nullopt;
    double sum = 0;
    for (const Sample& s : samples_)
        sum += s.tenths;
    return sum / static_cast<double>(samples_.size()) / 10.0;
}

std::optional<TempCompMove> TempComp::feed(Clock::time_point now, const StatusSnapshot& status, std::int32_t maxStep)
{
    // A hold expires only here, so held() stays true past holdLimit until the next feed.
    if (heldSince_ && now - *heldSince_ >= settings_.holdLimit)
        heldSince_.reset();

    if (!status.valid || status.stale) {
        setState(settings_.enabled ? TempCompState::Paused : TempCompState::Off, "no fresh reading from the unit");
        return std::nullopt;
    }

    // A focuser that moves, or stands elsewhere, without a move of ours was moved on purpose.
    const std::int32_t position = status.position[static_cast<int>(Axis::Focuser)];
    const bool focuserMoving = status.moving(Axis::Focuser);
    // A focuser that changes position or moves with no compensation move outstanding was moved by
    // someone else, so the reference is reset. When our own move is outstanding, a stop at its
    // target ends it, and any other motion counts as that move in progress.
    if (lastPosition_ && (focuserMoving || position != *lastPosition_)) {
        if (!ownTarget_)
            resetReference();
        else if (!focuserMoving && position == *ownTarget_)
            ownTarget_.reset();
    } else if (ownTarget_ && !focuserMoving && position == *ownTarget_) {
        ownTarget_.reset();
    }
    lastPosition_ = position;

    const std::int32_t t = status.temperature;
    // Dropping the samples and the last reading means the next good reading starts a new window
    // and is not checked for a jump against the bad one.
    if (t < MinTenths || t > MaxTenths) {
        restartAveraging();
        lastReading_.reset();
        jumpNote_ = "temperature sensor absent or broken (reads " + degrees(t / 10.0) + " °C)";
        setState(settings_.enabled ? TempCompState::Paused : TempCompState::Off, jumpNote_);
        return std::nullopt;
    }
    // Example: 215 then 330 tenths differ by 115, more than 100, so averaging restarts. The new
    // reading is kept as the last one, so a following reading near 330 is believed.
    if (lastReading_ && std::abs(t - *lastReading_) > MaxJumpTenths) {
        jumpNote_ = "temperature jumped from " + degrees(*lastReading_ / 10.0) + " to " + degrees(t / 10.0)
                    + " °C between two readings; averaging starts again";
        restartAveraging();
        lastReading_ = t;
        lastChange_ = now;
        setState(settings_.enabled ? TempCompState::Paused : TempCompState::Off, jumpNote_);
        return std::nullopt;
    }
    if (!lastReading_ || *lastReading_ != t)
        lastChange_ = now;
    lastReading_ = t;

    samples_.push_back({now, t});
    if (!windowStart_)
        windowStart_ = now;
    while (!samples_.empty() && now - samples_.front().at >= settings_.window)
        samples_.pop_front();

    const std::optional<double> avg = average();
    // Sampling and the sensor checks run even while switched off, so enabling keeps the samples
    // already gathered.
    if (!settings_.enabled) {
        setState(TempCompState::Off);
        return std::nullopt;
    }
    if (now - lastChange_ >= settings_.stuckAfter) {
        const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(now - lastChange_).count();
        setState(TempCompState::Paused, "temperature has read " + degrees(t / 10.0) + " °C for " + std::to_string(minutes)
                                            + " min; the sensor looks stuck");
        return std::nullopt;
    }
    // A note left by a jump or an absent sensor keeps the state Paused until the new window has
    // filled.
    if (!avg) {
        if (!jumpNote_.empty())
            setState(TempCompState::Paused, jumpNote_);
        else
            setState(TempCompState::Averaging);
        return std::nullopt;
    }
    jumpNote_.clear();
    // Set before the hold and motion checks, so holding or waiting does not delay the reference.
    if (referencePending_) {
        reference_ = *avg;
        referencePending_ = false;
    }
    if (heldSince_) {
        setState(TempCompState::Held, "held by a client");
        return std::nullopt;
    }
    if (status.moving(Axis::Focuser) || status.moving(Axis::Rotator)) {
        setState(TempCompState::Waiting, "an axis is moving");
        return std::nullopt;
    }
    setState(TempCompState::Tracking);

    // Example: coefficient -40, reference 10.0 °C, average 10.5 °C give delta 0.5 and -20 steps;
    // the automatic dead band is 4, so a -20 step move is asked for.
    const double delta = *avg - *reference_;
    long steps = std::lround(settings_.coefficient * delta);
    if (std::labs(steps) < settings_.effectiveDeadBand())
        return std::nullopt;
    steps = std::clamp<long>(steps, -settings_.maxMove, settings_.maxMove);

    TempCompMove m;
    m.from = status.position[static_cast<int>(Axis::Focuser)];
    m.temperature = *avg;
    m.reference = *reference_;
    const long top = maxStep > 0 ? maxStep : std::numeric_limits<std::int32_t>::max();
    const long target = std::clamp<long>(m.from + steps, 0, top);
    m.clamped = target != m.from + steps;
    m.target = static_cast<std::int32_t>(target);
    m.steps = m.target - m.from;
    if (m.clamped) {
        // Nothing further can be done in that direction: follow from here.
        reference_ = *avg;
        setState(TempCompState::Tracking, "at the end of the travel");
    } else {
        // The reference advances by the degrees the move accounts for, -20 / -40 = 0.5 in the
        // example, so rounding remainders carry over to later moves. The coefficient cannot be
        // zero here, because zero steps never pass the dead band.
        reference_ = *reference_ + static_cast<double>(m.steps) / settings_.coefficient;
    }
    // Clamping at the end of travel can leave zero steps; then no move is returned and ownTarget_
    // stays unset.
    if (m.steps == 0)
        return std::nullopt;
    ownTarget_ = m.target;
    return m;
}

std::string TempComp::describe() const
{
    std::string s = tempCompStateName(state_);
    if (!reason_.empty())
        s += " (" + reason_ + ")";
    s += "; coefficient " + number(settings_.coefficient) + " steps/°C, dead band "
         + std::to_string(settings_.effectiveDeadBand()) + " steps";
    if (const auto a = average())
        s += ", average " + degrees(*a) + " °C";
    if (reference_)
        s += ", reference " + degrees(*reference_) + " °C";
    if (heldSince_)
        s += ", held";
    return s;
}

} // namespace qz::device
