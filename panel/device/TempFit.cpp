/*
 * Fits focuser position against temperature by ordinary least squares over the history points. It
 * refuses a fit with too few points or too narrow a temperature span. fitInSteps rescales a good
 * fit from micrometres to focuser steps.
 */
#include "TempFit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qz::device {

TemperatureFit fitTemperatureSlope(const std::vector<TemperaturePoint>& points)
{
    TemperatureFit f;
    f.count = static_cast<int>(points.size());
    if (points.empty()) {
        f.error = "No recorded position has a temperature.";
        return f;
    }
    // The spread is worked out before the count check, so refused fits still report it.
    const auto [lo, hi] = std::minmax_element(points.begin(), points.end(),
                                              [](const TemperaturePoint& a, const TemperaturePoint& b) {
                                                  return a.temperature < b.temperature;
                                              });
    f.spread = hi->temperature - lo->temperature;
    char buf[160];
    if (f.count < MinFitPoints) {
        std::snprintf(buf, sizeof buf, "Only %d recorded positions have a temperature; at least %d are needed.",
                      f.count, MinFitPoints);
        f.error = buf;
        return f;
    }
    if (f.spread < MinFitSpread) {
        std::snprintf(buf, sizeof buf,
                      "The recorded temperatures span only %.2f °C; at least %.0f °C are needed for a slope.",
                      f.spread, MinFitSpread);
        f.error = buf;
        return f;
    }
    // The slope is sxy / sxx taken about the means, and the intercept puts the line through the
    // mean point.
    const double n = f.count;
    double mx = 0, my = 0;
    for (const TemperaturePoint& p : points) {
        mx += p.temperature;
        my += p.position;
    }
    mx /= n;
    my /= n;
    double sxx = 0, sxy = 0;
    for (const TemperaturePoint& p : points) {
        sxx += (p.temperature - mx) * (p.temperature - mx);
        sxy += (p.temperature - mx) * (p.position - my);
    }
    f.slope = sxy / sxx;
    f.intercept = my - f.slope * mx;
    double ssr = 0;
    for (const TemperaturePoint& p : points) {
        const double r = p.position - (f.intercept + f.slope * p.temperature);
        ssr += r * r;
    }
    // Standard error of the slope: the residual variance with n - 2 degrees of freedom, divided by
    // sxx.
    f.slopeError = std::sqrt(ssr / (n - 2) / sxx);
    return f;
}

TemperatureFit fitInSteps(TemperatureFit fit, double micrometresPerStep)
{
    // A fit whose ok() is false comes back unchanged, keeping its error.
    if (!fit.ok())
        return fit;
    if (!std::isfinite(micrometresPerStep) || micrometresPerStep <= 0) {
        fit.error = "The focuser's step size is not known, so the slope cannot be given in steps.";
        return fit;
    }
    // Example: 2.5 µm/°C at 0.025 µm per step becomes 100 steps/°C; the error and the intercept
    // scale the same way.
    fit.slope /= micrometresPerStep;
    fit.slopeError /= micrometresPerStep;
    fit.intercept /= micrometresPerStep;
    return fit;
}

} // namespace qz::device
