/*
 * Pure numeric helpers behind the driver members: they turn the snapshot's step counts into
 * rotator angles, guard the focuser limit before the device layer sees it, and read and write
 * numbers for the log and the panel fields.
 */
#include "DriverMath.h"

#include "AxisRules.h"
#include "StepUnits.h"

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
    if (!limitValid || !std::isfinite(limit))
        return 0;
    return device::FocuserMaxStep(limit, feed);
}

float CameraAngle(const DriverSnapshot& s)
{
    const double steps = static_cast<double>(s.rotatorPosition) + static_cast<double>(s.rotatorOffset);
    return device::StepsToUnits(steps, device::Axis::Rotator, s.rotatorFeed);
}

float MechanicalAngle(const DriverSnapshot& s)
{
    return device::StepsToUnits(static_cast<double>(s.rotatorPosition), device::Axis::Rotator, s.rotatorFeed);
}

float OffsetAngle(const DriverSnapshot& s)
{
    return device::StepsToUnits(static_cast<double>(s.rotatorOffset), device::Axis::Rotator, s.rotatorFeed);
}

double ChooseTurn(double a, double r, double limitMin, double limitMax, double offset)
{
    // The limits come in ten-thousandths of a degree and are shifted by the offset angle so they
    // bound the camera angle: a limitMin of -1800000 with an offset of 10 gives -170 degrees.
    return device::ChooseTurn(a, r, limitMin / 10000.0 + offset, limitMax / 10000.0 + offset);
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
    // A text that the user's locale rejects is read again with the C locale, so "1.5" is still
    // accepted where the locale's decimal sign is a comma.
    if (!ok)
        v = QLocale::c().toDouble(t, &ok);
    if (!ok || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

} // namespace qz::ascom
