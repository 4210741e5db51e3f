/*
 * Converts focuser lengths between micrometres and the operator's unit, and rounds inch-mode
 * results to whole numbers with ties going to the even neighbour.
 */
#include "LengthUnit.h"

#include <cmath>

namespace qz::settings {

double RoundHalfEven(double value)
{
    if (!std::isfinite(value))
        return value;
    const double floor = std::floor(value);
    const double diff = value - floor;
    if (diff < 0.5)
        return floor;
    if (diff > 0.5)
        return floor + 1.0;
    // A tie goes to whichever of floor and floor+1 is even. For 2.5 the floor is 2, which is even,
    // so the result is 2. For -2.5 the floor is -3, which is odd, so the result is -2.
    return std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1.0;
}

QString UnitText(bool inches)
{
    return inches ? QStringLiteral("uin") : QStringLiteral("um");
}

double ToDisplayUnit(double micrometres, bool inches)
{
    return inches ? RoundHalfEven(micrometres * 39.370079) : micrometres;
}

double FromDisplayUnit(double typed, bool inches)
{
    constexpr double micrometresPerMicroInch = static_cast<double>(0.0254f);
    return inches ? RoundHalfEven(typed * micrometresPerMicroInch) : typed;
}

} // namespace qz::settings
