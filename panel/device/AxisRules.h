#pragma once
// The pure decisions behind every move of the two axes: unit conversions to
// steps, the travel-limit and backlash checks, the rotator's target window,
// degree/minute/second entry and turn choice. No Qt, no device access:
// callers pass in the cached values they read, so the window, the driver
// server, the INDI driver and qzctl all decide by these same functions.
// The command bytes themselves are made in Commands.h.
//
// Units (the unit's own):
//   focuser feed sF: tenths of a micrometre per step; limits: tenths of a micrometre
//   rotator feed sR: ten-thousandths of a degree per step; limits: ten-thousandths of a degree
//   rotator offset: rotator steps
// The formulas are applied exactly as the firmware and the unit's other
// tools apply them, including their +0.05 and half-feed terms, so a target
// typed here lands on the same step as anywhere else.

#include <cstdint>
#include <optional>

namespace qz::device {

// ---- Conversions to steps -------------------------------------------------

// Micrometres -> focuser steps. t := truncate(x * 10) tenths, then
// truncate((t +/- 0.5 sF) / sF + 0.05). A non-finite or zero feed gives 0.
std::int32_t FocuserUnitsToSteps(double micrometres, float feed);

// Arcseconds -> rotator steps (callers pass degrees * 3600):
// truncate((x +/- h) * 25 / sR / 9 +/- 0.05) with h half a step in
// arcseconds (0.5 * sR * 0.36), so an angle that is a whole number of steps
// lands on exactly that step. A non-finite or zero feed gives 0.
std::int32_t RotatorUnitsToSteps(double arcseconds, float feed);

// Largest focuser step offered to clients: the maximum travel limit (tenths
// of a micrometre) converted to steps; 0 when the limit is unknown.
std::int32_t FocuserMaxStep(std::optional<double> limitMaxTenths, float feed);

// ---- Focuser limits and backlash -----------------------------------------

struct FocuserLimits {
    bool valid = false;
    std::int32_t maxTenths = 0; // what is written, truncated
    std::int32_t minTenths = 0;
};
// Limits typed in micrometres. Valid when max > min and -1000000 < max <= 1000000
// tenths (the minimum has no bound of its own); computed in single precision.
FocuserLimits CheckFocuserLimits(double maxMicrometres, double minMicrometres);

// True when a focuser target (micrometres) lies within the cached limits (tenths).
bool FocuserTargetWithinLimits(double micrometres, double limitMinTenths, double limitMaxTenths);

// The focuser travel a move accepts, both ends included: the limits in
// micrometres and the same limits converted to steps with the axis's feed,
// so that a target typed as either is judged alike.
struct FocuserTravel {
    double minMicrometres = 0;
    double maxMicrometres = 0;
    std::int32_t minSteps = 0;
    std::int32_t maxSteps = 0;
    bool admitsSteps(std::int64_t steps) const { return steps >= minSteps && steps <= maxSteps; }
    bool admitsMicrometres(double um) const { return um >= minMicrometres && um <= maxMicrometres; }
};
FocuserTravel FocuserTravelOf(double limitMinTenths, double limitMaxTenths, float feed);

constexpr double MaxBacklashMicrometres = 250;
bool BacklashValid(double micrometres);

// ---- Rotator ---------------------------------------------------------------

// The window a rotator move accepts, both ends included (a park reaches the
// lower limit, so a move must be able to return there): offset angle plus
// each limit in whole degrees, rounded halves to even.
struct AngleWindow {
    double min = 0;
    double max = 0;
    bool admits(double angle) const { return angle >= min && angle <= max; }
};
AngleWindow RotatorMoveWindow(double offsetDegrees, double limitMinTenThousandths, double limitMaxTenThousandths);

// The window the decimal target entry shows as valid, inclusive: offset plus
// each limit cut to whole degrees toward zero.
AngleWindow RotatorEntryWindow(double offsetDegrees, double limitMinTenThousandths, double limitMaxTenThousandths);

// An angle brought into [0, 360).
double ReduceAngle(double degrees);

// Degrees, minutes and seconds as typed: sign * (|D| + M/60 + S/3600). The
// sign is the degrees field's own: negative when it was typed with a minus
// (minus) or is below zero, so "-0" 30' is -0.5 degrees and "0" 30' is +0.5.
double DmsToDegrees(int degrees, int minutes, int seconds, bool minus = false);

// Which way round a degree/minute/second target is reached: t is the typed
// angle in [0, 360), the alternative t - 360. From a non-negative camera
// angle t is kept while it is below the upper bound; from a negative one the
// alternative is kept while it is above the lower bound. The bounds are the
// offset plus the limits in degrees (real division).
double ChooseTurn(double typedDegrees, double cameraDegrees, double lowerBound, double upperBound);

// Camera angle offset from typed D/M/S (signed as DmsToDegrees): the steps
// written to offset_rotatore.
std::int32_t OffsetSteps(int degrees, int minutes, int seconds, bool minus, float feed);

// Rotator limits typed as whole degrees: valid when min < max and -360 < max <= 360.
bool RotatorLimitsValid(int minDegrees, int maxDegrees);
// While typing, the fields are only coloured: min within [-360, -210], max within [210, 360].
bool RotatorMinFieldPlausible(double degrees);
bool RotatorMaxFieldPlausible(double degrees);

} // namespace qz::device
