#include "DriverMath.h"

#include "Conversions.h"

#include <cmath>
#include <limits>

namespace qz::ascom {

double FoldAngle(double degrees)
{
    if (!std::isfinite(degrees))
        return degrees;
    // A loop, not fmod: the result must equal repeated subtraction bit for bit
    // for the angles the unit can reach; huge values are reduced first.
    if (std::fabs(degrees) > 1e6)
        degrees = std::fmod(degrees, 360.0);
    while (degrees >= 360.0)
        degrees -= 360.0;
    while (degrees < 0.0)
        degrees += 360.0;
    return degrees;
}

std::int32_t FocuserMaxStep(double limit, bool limitValid, float feed)
{
    if (!limitValid || !std::isfinite(limit) || !std::isfinite(feed) || feed == 0.0f)
        return 0;
    const double t = std::trunc(limit);
    const double sF = feed;
    const double steps = t >= 0 ? (t + sF / 2) / sF + 0.05 : (t - sF / 2) / sF + 0.05;
    const double whole = std::trunc(steps);
    if (!std::isfinite(whole) || whole > std::numeric_limits<std::int32_t>::max() ||
        whole < std::numeric_limits<std::int32_t>::min())
        return 0;
    return static_cast<std::int32_t>(whole);
}

float CameraAngle(const DriverSnapshot& s)
{
    const double steps = static_cast<double>(s.rotatorPosition) + static_cast<double>(s.rotatorOffset);
    return core::StepsToUnits(steps, core::Axis::Rotator, s.rotatorFeed);
}

float OffsetAngle(const DriverSnapshot& s)
{
    return core::StepsToUnits(static_cast<double>(s.rotatorOffset), core::Axis::Rotator, s.rotatorFeed);
}

double ChooseTurn(double a, double r, double limitMin, double limitMax, double offset)
{
    const double max = limitMax / 10000.0 + offset;
    const double min = limitMin / 10000.0 + offset;
    if (r >= 0)
        return a < max ? a : a - 360.0;
    return a - 360.0 > min ? a - 360.0 : a;
}

QString LogNumber(double value, const QLocale& locale)
{
    QLocale l = locale;
    l.setNumberOptions(l.numberOptions() | QLocale::OmitGroupSeparator);
    return l.toString(value, 'g', 15);
}

bool ParseFieldNumber(const QString& text, double& value, const QLocale& locale)
{
    const QString t = text.trimmed();
    bool ok = false;
    double v = locale.toDouble(t, &ok);
    if (!ok)
        v = QLocale::c().toDouble(t, &ok);
    if (!ok || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

} // namespace qz::ascom
