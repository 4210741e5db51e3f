#include "Conversions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qz::core {

Dms SplitAngle(double x)
{
    const double d = std::trunc(x);
    const double r = x - d;
    const double m = std::trunc(r * 60);
    const double s = std::trunc((r * 60 - m) * 60);
    QString degrees = QString::number(static_cast<long long>(d));
    // Between -1 and 0 the degrees alone cannot carry the sign.
    if (x < 0 && d == 0 && (m != 0 || s != 0))
        degrees = QStringLiteral("-0");
    return {degrees, QString::number(static_cast<long long>(std::fabs(m))),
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
