/*
 * Converts steps to display units with the axis's cached feed per step.
 */
#include "CachedValues.h"

#include "Configmodule.h"

namespace qz::core {

float StepsToUnits(const TConf& conf, double steps, Axis axis)
{
    return device::StepsToUnits(steps, axis, cachedFeedPerStep(conf, axis));
}

} // namespace qz::core
