#pragma once
// Pure conversions and number texts of the panel. No Qt widgets, no device
// access: callers pass in the cached configuration values they read.
//
// Units: positions travel in motor steps; the feed per step is in tenths of a
// micrometre (focuser) or ten-thousandths of a degree (rotator); displayed
// focuser lengths are micrometres, rotator angles degrees.

#include "StepUnits.h"

#include <QString>

#include <cstdint>

namespace qz::core {

using Axis = device::Axis;

// The step conversions live in the device layer so every client shares them.
using device::FeedFactors;
using device::FeedPerStep;
using device::StepsToUnits;

// Angle split into whole degrees, minutes and seconds, each truncated toward
// zero. degrees carries the sign; minutes and seconds are magnitudes, so an
// angle between -1 and 0 has the degrees "-0" ("-0", "30", "0" for -0.5),
// which the entry fields read back with that sign.
struct Dms {
    QString degrees;
    QString minutes;
    QString seconds;
};
Dms SplitAngle(double degrees);

// Fixed-point text with '.' whatever the locale: decimals digits after the
// point, rounded to nearest; never "-0.0".
QString FormatFixed(double value, int decimals);

// Status register as 8 upper-case hexadecimal digits.
QString FormatRegister(std::uint32_t value);

// Temperature field text from the unit's tenths of a degree Celsius.
QString FormatTemperature(int tenths);

} // namespace qz::core
