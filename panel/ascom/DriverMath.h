#pragma once
// The numbers behind the driver members, as pure functions.
//
// Units: focuser positions in steps, limits in tenths of a micrometre, feed
// sF in tenths of a micrometre per step; rotator angles in degrees, limits in
// ten-thousandths of a degree, offset in rotator steps, feed sR in
// ten-thousandths of a degree per step.

#include "DriverHost.h"

#include <QLocale>
#include <QString>

#include <cstdint>

namespace qz::ascom {

// Folds into [0, 360): subtract 360 while >= 360, then add 360 while < 0.
// Not finite values come back unchanged.
double FoldAngle(double degrees);

// The focuser's largest position, UnitsToSteps(limit / 10, focuser):
// t = trunc(limit); trunc((t +/- sF/2) / sF + 0.05). 0 when the limit is not
// valid or the feed is not a usable number.
std::int32_t FocuserMaxStep(double limitTenthsMicrometre, bool limitValid, float feed);

// Camera angle R (degrees, 3 decimals, not folded) and offset angle O.
float CameraAngle(const DriverSnapshot& s);
float OffsetAngle(const DriverSnapshot& s);
// The unit's own angle (degrees, not folded): the camera angle without the offset.
float MechanicalAngle(const DriverSnapshot& s);

// Which of the two equivalent targets a and a - 360 to drive to, so the
// rotator stays inside its limits and keeps turning on its side of zero.
// a in [0, 360); r the camera angle; limits in ten-thousandths of a degree;
// offset the offset angle O in degrees.
double ChooseTurn(double a, double r, double limitMin, double limitMax, double offset);

// Log values: integers and booleans in decimal; floating point in the
// general form of the locale, up to 15 significant digits, no grouping.
QString LogNumber(double value, const QLocale& locale = QLocale());

// A number typed in a panel field, read with the user's locale (the C
// locale's '.' is accepted as well); false when the text is not a number.
bool ParseFieldNumber(const QString& text, double& value, const QLocale& locale = QLocale());

} // namespace qz::ascom
