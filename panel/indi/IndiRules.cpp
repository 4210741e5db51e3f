/*
 * Pure decision rules for the INDI driver: rotator angle mapping into the unit's move window, sync
 * offsets, focuser travel and relative targets, move completion, number validation and error
 * texts. The functions share no state and take plain values.
 */
#include "IndiRules.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace qz::indi {

std::optional<double> CameraTargetFor(double indiDegrees, const device::AngleWindow& window, double cameraDegrees)
{
    if (!std::isfinite(indiDegrees) || !std::isfinite(window.min) || !std::isfinite(window.max))
        return std::nullopt;
    const double base = device::ReduceAngle(indiDegrees);
    std::optional<double> best;
    // The window is at most a few turns wide; look one turn past each end.
    const int first = static_cast<int>(std::floor((window.min - base) / 360.0)) - 1;
    const int last = static_cast<int>(std::ceil((window.max - base) / 360.0)) + 1;
    for (int k = first; k <= last && k - first < 64; ++k) {
        const double candidate = base + 360.0 * k;
        if (!window.admits(candidate))
            continue;
        if (!best || std::fabs(candidate - cameraDegrees) < std::fabs(*best - cameraDegrees))
            best = candidate;
    }
    return best;
}

double SyncOffsetFor(double indiDegrees, double cameraDegrees, double offsetDegrees)
{
    // remainder keeps the change between -180 and 180: indi 10, camera 350 gives -340, which
    // becomes 20, so the offset grows by 20.
    double delta = std::remainder(indiDegrees - cameraDegrees, 360.0);
    return offsetDegrees + delta;
}

FocuserRange FocuserTravel(double limitMinTenths, double limitMaxTenths, float feed)
{
    FocuserRange r;
    // The maximum limit goes to FocuserMaxStep in tenths, while the minimum is divided by ten
    // before conversion; a negative minimum becomes 0 and a maximum below the minimum is raised to
    // it.
    r.max = device::FocuserMaxStep(limitMaxTenths, feed);
    const std::int32_t min = device::FocuserUnitsToSteps(limitMinTenths / 10.0, feed);
    r.min = min > 0 ? min : 0;
    if (r.max < r.min)
        r.max = r.min;
    return r;
}

std::int64_t RelativeTarget(std::int32_t position, bool outward, std::uint32_t ticks)
{
    // Done in 64 bits so that position plus the largest tick count cannot overflow.
    const std::int64_t t = static_cast<std::int64_t>(ticks);
    return outward ? position + t : position - t;
}

bool MoveWatch::update(bool moving, std::int32_t position)
{
    if (!active)
        return moving;
    if (moving) {
        seenMoving = true;
        return true;
    }
    // Short-circuit order matters: cycles increments only on standing polls where the move was
    // neither seen nor at its target, so the tenth such poll ends the watch.
    if (seenMoving || (target && *target == position) || ++cycles >= StartCycles) {
        active = false;
        return false;
    }
    return true;
}

namespace {

std::string numberText(double v)
{
    char b[40];
    std::snprintf(b, sizeof b, "%.10g", v);
    return b;
}

} // namespace

std::string NumberRefusal(double value, const NumberLimits& limits)
{
    if (!std::isfinite(value))
        return numberText(value) + " is not a number";
    // The range rule applies only when min is below max; "%.10g" writes 720.5 as "720.5".
    if (limits.min < limits.max && (value < limits.min || value > limits.max))
        return numberText(value) + " is outside " + numberText(limits.min) + " to " + numberText(limits.max);
    if (limits.whole && value != std::floor(value))
        return numberText(value) + " is not a whole number";
    return {};
}

std::optional<std::int32_t> WholeNumber(double value, const NumberLimits& limits)
{
    // Wholeness is demanded here even when limits.whole is false, and the bounds keep the cast
    // inside int32: 3e9 is refused when no range applies.
    if (!NumberRefusal(value, limits).empty() || value != std::floor(value) || value < -2147483648.0 ||
        value > 2147483647.0)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

bool CountsWholeNumbers(const std::string& property)
{
    // Exact, case-sensitive matches against these eight names only.
    for (const char* name : {"ABS_FOCUS_POSITION", "REL_FOCUS_POSITION", "FOCUS_MAX", "FOCUS_SYNC",
                             "FOCUS_BACKLASH_STEPS", "Presets", "POLLING_PERIOD", "FOCUS_TIMER"})
        if (property == name)
            return true;
    return false;
}

std::string DiagnosisText(std::int32_t errorCode)
{
    switch (errorCode) {
    case 1: return "Bad configuration";
    case 2: return "Homing sensor error";
    case 3: return "Driver firmware error";
    case 4: return "Motor driver alarm";
    // Any code other than 1 to 4, 0 included, gets this text.
    default: return "???";
    }
}

} // namespace qz::indi
