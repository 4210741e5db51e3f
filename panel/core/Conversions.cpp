#include "Conversions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qz::core {

float FeedPerStep(const FeedFactors& f)
{
    float r = f.feedConstantNum * f.gearRatioDen;
    r /= f.gearRatioNum;
    r /= f.feedConstantDen;
    r /= f.fullStepsPerTurn;
    r /= f.microsteps;
    return r;
}

float StepsToUnits(double steps, Axis axis, float feed)
{
    if (!std::isfinite(feed))
        return 0.0f;
    if (axis == Axis::Focuser) {
        // The 0.05 nudge goes away from zero on both sides, as for the rotator,
        // so -400 steps of 0.025 um read -10.0 um and not -9.9.
        const double raw = static_cast<double>(feed) * steps;
        const double tenths = std::trunc(steps >= 0 ? raw + 0.05 : raw - 0.05);
        return static_cast<float>(tenths * 0.1);
    }
    const double arcsec = steps * static_cast<double>(feed) * 9 * 0.04;
    const double c = (steps >= 0 ? arcsec + 0.05 : arcsec - 0.05) / 3600;
    // nearbyint honours the default round-to-nearest-even mode.
    return static_cast<float>(std::nearbyint(c * 1000) / 1000);
}

Dms SplitAngle(double x)
{
    const double d = std::trunc(x);
    const double r = x - d;
    const double m = std::trunc(r * 60);
    const double s = std::trunc((r * 60 - m) * 60);
    return {QString::number(static_cast<long long>(d)), QString::number(static_cast<long long>(std::fabs(m))),
            QString::number(static_cast<long long>(std::fabs(s)))};
}

QString FormatFixed(double value, int decimals)
{
    // printf rounds the exact binary value to nearest, ties to even; Qt's
    // own formatting would round ties up.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    QString text = QString::fromLatin1(buffer);
    const bool allZero = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return !c.isDigit() || c == u'0'; });
    if (allZero && text.startsWith(QLatin1Char('-')))
        text.remove(0, 1);
    return text;
}

QString FormatRegister(std::uint32_t value)
{
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper();
}

QString FormatTemperature(int tenths)
{
    return FormatFixed(tenths * 0.1, 1);
}

} // namespace qz::core
