/*
 * Carries out the axis rules. Both step conversions share a guard that returns 0 for a zero or
 * non-finite feed, and a truncation that saturates at the int32 bounds; the limit, travel and
 * offset functions reuse those conversions. Everything runs in double precision except the focuser
 * limits and the offset arcseconds, which are computed in float.
 */
#include "AxisRules.h"

#include <cmath>
#include <limits>

namespace qz::device {

namespace {

bool usableFeed(float feed)
{
    return std::isfinite(feed) && feed != 0.0f;
}

// Truncation that saturates instead of overflowing on absurd inputs.
std::int32_t toSteps(double v)
{
    if (!std::isfinite(v))
        return 0;
    v = std::trunc(v);
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    // For example, 3e9 clamps to 2147483647 instead of overflowing the cast.
    return static_cast<std::int32_t>(v < lo ? lo : v > hi ? hi : v);
}

double roundHalfEven(double v)
{
    return std::nearbyint(v); // the default rounding mode: to nearest, ties to even
}

} // namespace

std::int32_t FocuserUnitsToSteps(double micrometres, float feed)
{
    if (!usableFeed(feed) || !std::isfinite(micrometres))
        return 0;
    const double sF = feed;
    const double t = std::trunc(micrometres * 10);
    const double half = 0.5 * sF;
    // Unlike the rotator, +0.05 is added whatever the sign. For example, 1.0 um at feed 0.25 gives
    // t = 10, then (10 + 0.125) / 0.25 + 0.05 = 40.55, so 40 steps.
    return toSteps((t >= 0 ? t + half : t - half) / sF + 0.05);
}

std::int32_t RotatorUnitsToSteps(double arcseconds, float feed)
{
    if (!usableFeed(feed) || !std::isfinite(arcseconds))
        return 0;
    const double sR = feed;
    // One step is sR ten-thousandths of a degree, sR * 0.36 arcseconds.
    const double half = 0.5 * sR * 0.36;
    if (arcseconds >= 0)
        return toSteps((arcseconds + half) * 25 / sR / 9 + 0.05);
    return toSteps((arcseconds - half) * 25 / sR / 9 - 0.05);
}

std::int32_t FocuserMaxStep(std::optional<double> limitMaxTenths, float feed)
{
    if (!limitMaxTenths)
        return 0;
    // Tenths divided by 10 give micrometres, so for example 50000 becomes 5000 um.
    return FocuserUnitsToSteps(*limitMaxTenths / 10, feed);
}

FocuserLimits CheckFocuserLimits(double maxMicrometres, double minMicrometres)
{
    const float max10 = static_cast<float>(maxMicrometres) * 10.0f;
    const float min10 = static_cast<float>(minMicrometres) * 10.0f;
    FocuserLimits r;
    r.valid =
        std::isfinite(max10) && std::isfinite(min10) && max10 > min10 && max10 > -1000000.0f && max10 <= 1000000.0f;
    if (r.valid) {
        r.maxTenths = toSteps(max10);
        r.minTenths = toSteps(min10);
    }
    return r;
}

bool FocuserTargetWithinLimits(double micrometres, double limitMinTenths, double limitMaxTenths)
{
    return micrometres >= limitMinTenths / 10 && micrometres <= limitMaxTenths / 10;
}

FocuserTravel FocuserTravelOf(double limitMinTenths, double limitMaxTenths, float feed)
{
    FocuserTravel t;
    t.minMicrometres = limitMinTenths / 10;
    t.maxMicrometres = limitMaxTenths / 10;
    t.minSteps = FocuserUnitsToSteps(t.minMicrometres, feed);
    t.maxSteps = FocuserUnitsToSteps(t.maxMicrometres, feed);
    return t;
}

bool BacklashValid(double micrometres)
{
    return micrometres >= 0 && micrometres <= MaxBacklashMicrometres;
}

AngleWindow RotatorMoveWindow(double offsetDegrees, double limitMin, double limitMax)
{
    // Multiplying by 0.0001 turns ten-thousandths into degrees; for example, -2704000 gives
    // -270.4, which rounds to -270.
    return {offsetDegrees + roundHalfEven(limitMin * 0.0001), offsetDegrees + roundHalfEven(limitMax * 0.0001)};
}

AngleWindow RotatorEntryWindow(double offsetDegrees, double limitMin, double limitMax)
{
    // The limits are whole numbers on the unit; integer division drops the fraction toward zero.
    return {offsetDegrees + std::trunc(std::trunc(limitMin) / 10000),
            offsetDegrees + std::trunc(std::trunc(limitMax) / 10000)};
}

double ReduceAngle(double degrees)
{
    if (!std::isfinite(degrees))
        return 0;
    double r = std::fmod(degrees, 360.0);
    if (r < 0)
        r += 360;
    // A tiny negative remainder such as -1e-15 plus 360 rounds to exactly 360, so that case
    // becomes 0.
    return r >= 360 ? r - 360 : r;
}

double DmsToDegrees(int degrees, int minutes, int seconds, bool minus)
{
    // Minutes and seconds always add to the magnitude, so degrees -10 with minutes 30 gives -10.5.
    const double sign = minus || degrees < 0 ? -1.0 : 1.0;
    return sign * (std::abs(static_cast<double>(degrees)) + minutes / 60.0 + seconds / 3600.0);
}

double ChooseTurn(double t, double camera, double lowerBound, double upperBound)
{
    const double alt = t - 360;
    // For example, with camera 10, t = 350 and upper bound 270, 350 is not below 270, so -10 is
    // returned.
    if (camera >= 0)
        return t < upperBound ? t : alt;
    return alt > lowerBound ? alt : t;
}

std::int32_t OffsetSteps(int degrees, int minutes, int seconds, bool minus, float feed)
{
    const float sign = minus || degrees < 0 ? -1.0f : 1.0f;
    const float arcsec = sign * 3600.0f *
                         (std::abs(static_cast<float>(degrees)) + static_cast<float>(minutes) / 60.0f +
                          static_cast<float>(seconds) / 3600.0f);
    // The float arcseconds are rounded to whole ones, ties to even, before the step conversion.
    return RotatorUnitsToSteps(roundHalfEven(arcsec), feed);
}

bool RotatorLimitsValid(int minDegrees, int maxDegrees)
{
    return minDegrees < maxDegrees && maxDegrees > -360 && maxDegrees <= 360;
}

bool RotatorMinFieldPlausible(double degrees)
{
    return degrees >= -360 && degrees <= -210;
}

bool RotatorMaxFieldPlausible(double degrees)
{
    return degrees >= 210 && degrees <= 360;
}

} // namespace qz::device
