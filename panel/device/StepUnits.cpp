#include "StepUnits.h"

#include <cmath>

namespace qz::device {

float FeedPerStep(const FeedFactors& f)
{
    float r = f.feedConstantNum * f.gearRatioDen;
    r /= f.gearRatioNum;
    r /= f.feedConstantDen;
    r /= f.fullStepsPerTurn;
    r /= f.microsteps;
    return r;
}

float StepsToUnits(double steps, Axis axis, float feed)
{
    if (!std::isfinite(feed))
        return 0.0f;
    if (axis == Axis::Focuser) {
        // The 0.05 nudge goes away from zero on both sides, as for the rotator,
        // so -400 steps of 0.025 um read -10.0 um and not -9.9.
        const double raw = static_cast<double>(feed) * steps;
        const double tenths = std::trunc(steps >= 0 ? raw + 0.05 : raw - 0.05);
        return static_cast<float>(tenths * 0.1);
    }
    const double arcsec = steps * static_cast<double>(feed) * 9 * 0.04;
    const double c = (steps >= 0 ? arcsec + 0.05 : arcsec - 0.05) / 3600;
    // nearbyint honours the default round-to-nearest-even mode.
    return static_cast<float>(std::nearbyint(c * 1000) / 1000);
}

} // namespace qz::device
