#pragma once
// Pure conversions and number texts of the panel. No Qt widgets, no device
// access: callers pass in the cached configuration values they read.
//
// Units: positions travel in motor steps; the feed per step is in tenths of a
// micrometre (focuser) or ten-thousandths of a degree (rotator); displayed
// focuser lengths are micrometres, rotator angles degrees.

#include "Status.h"

#include <QString>

#include <cstdint>

namespace qz::core {

using Axis = device::Axis;

// The six mechanical constants of one axis, as configured on the unit.
struct FeedFactors {
    float feedConstantNum = 0;
    float feedConstantDen = 0;
    float gearRatioNum = 0;
    float gearRatioDen = 0;
    float fullStepsPerTurn = 0;
    float microsteps = 0;
};

// Feed per step, evaluated left to right in single precision exactly as the
// unit's firmware does, so panel and unit agree on rounding. A zero divisor
// yields inf/nan; callers treat a non-finite result as "not configured".
float FeedPerStep(const FeedFactors& f);

// Focuser: steps -> micrometres, truncate(feed * n +/- 0.05) * 0.1, the
// nudge taken away from zero.
// Rotator: steps -> degrees, rounded to 3 decimals (halves to even).
// feed is FeedPerStep of that axis. A non-finite feed gives 0.
float StepsToUnits(double steps, Axis axis, float feed);

// Angle split into whole degrees, minutes and seconds, each truncated toward
// zero. degrees carries the sign; minutes and seconds are magnitudes, so the
// sign of an angle between -1 and 0 is lost ("0", "30", "0" for -0.5).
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
