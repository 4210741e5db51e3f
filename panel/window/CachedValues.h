#pragma once
// Reads of the values the last polling cycle (or upload) left in the
// configuration document. No link traffic. Device name "QZ" throughout.

#include "Conversions.h"
#include "DocumentValues.h"

#include <QString>

#include <cstdint>

namespace qz {
class TConf;
}

namespace qz::core {

using device::cachedInt;
using device::cachedNumber;
using device::cachedStatus;
using device::DeviceName;

using device::cachedFeedPerStep;

// StepsToUnits with the cached feed of the axis.
float StepsToUnits(const TConf& conf, double steps, Axis axis);

} // namespace qz::core
