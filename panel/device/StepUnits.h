#pragma once
// Steps to the units people read: the feed per step of an axis from its six
// mechanical constants, and motor steps to micrometres or degrees. Plain C++;
// the way back (units to steps) is in AxisRules.h.
//
// Units: the feed is in tenths of a micrometre per step (focuser) or
// ten-thousandths of a degree per step (rotator).

#include "Status.h"

namespace qz::device {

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

} // namespace qz::device
