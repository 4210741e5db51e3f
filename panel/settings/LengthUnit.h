#pragma once
// The length unit the operator sees for focuser lengths: micrometres, or
// micro-inches when the panel's use-inches setting is on. The device always
// works in micrometres; only shown and typed values pass through here.

#include <QString>

namespace qz::settings {

// Nearest whole number, halves to the even neighbour (2.5 -> 2, 3.5 -> 4).
double RoundHalfEven(double value);

// "uin" when inches, else "um".
QString UnitText(bool inches);

// Shown value of a length in micrometres: the value itself, or in inches
// mode micrometres x 39.370079 rounded (RoundHalfEven) to a whole number.
double ToDisplayUnit(double micrometres, bool inches);

// Micrometres from a typed value: the value itself, or in inches mode
// micro-inches x 0.0254 (that constant in single precision, as the unit's
// tools use) rounded (RoundHalfEven) to whole micrometres.
double FromDisplayUnit(double typed, bool inches);

} // namespace qz::settings
