#include "IndiRules.h"

#include <cmath>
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
    double delta = std::remainder(indiDegrees - cameraDegrees, 360.0);
    return offsetDegrees + delta;
}

FocuserRange FocuserTravel(double limitMinTenths, double limitMaxTenths, float feed)
{
    FocuserRange r;
    r.max = device::FocuserMaxStep(limitMaxTenths, feed);
    const std::int32_t min = device::FocuserUnitsToSteps(limitMinTenths / 10.0, feed);
    r.min = min > 0 ? min : 0;
    if (r.max < r.min)
        r.max = r.min;
    return r;
}

std::int64_t RelativeTarget(std::int32_t position, bool outward, std::uint32_t ticks)
{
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
    if (seenMoving || (target && *target == position) || ++cycles >= StartCycles) {
        active = false;
        return false;
    }
    return true;
}

std::string DiagnosisText(std::int32_t errorCode)
{
    switch (errorCode) {
    case 1: return "Bad configuration";
    case 2: return "Homing sensor error";
    case 3: return "Driver firmware error";
    case 4: return "Motor driver alarm";
    default: return "???";
    }
}

} // namespace qz::indi
