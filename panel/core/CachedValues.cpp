/*
 * Computes an axis's feed per step from six mechanical constants cached in the document and
 * converts step counts to units with it. Each constant is read at the column equal to the axis's
 * enum value, and a missing one reads as 0.
 */
#include "CachedValues.h"

#include "Configmodule.h"

namespace qz::core {

float cachedFeedPerStep(const TConf& conf, Axis axis)
{
    const int a = static_cast<int>(axis);
    FeedFactors f;
    f.feedConstantNum = static_cast<float>(cachedNumber(conf, QStringLiteral("feed_constant_num"), a));
    f.feedConstantDen = static_cast<float>(cachedNumber(conf, QStringLiteral("feed_constant_den"), a));
    f.gearRatioNum = static_cast<float>(cachedNumber(conf, QStringLiteral("gear_ratio_num"), a));
    f.gearRatioDen = static_cast<float>(cachedNumber(conf, QStringLiteral("gear_ratio_den"), a));
    f.fullStepsPerTurn = static_cast<float>(cachedNumber(conf, QStringLiteral("num_full_steps_motor"), a));
    f.microsteps = static_cast<float>(cachedNumber(conf, QStringLiteral("microstep_value"), a));
    return FeedPerStep(f);
}

float StepsToUnits(const TConf& conf, double steps, Axis axis)
{
    // The six constants are read again on each call, so a new upload takes effect without any
    // reset.
    return StepsToUnits(steps, axis, cachedFeedPerStep(conf, axis));
}

} // namespace qz::core
