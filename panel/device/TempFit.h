#pragma once
// A straight line through recorded (temperature, focuser position) pairs by
// least squares: the slope is the focus's drift per degree, the coefficient
// that temperature compensation needs. Positions may be in any unit; the
// slope is in that unit per degree C.

#include <string>
#include <vector>

namespace qz::device {

struct TemperaturePoint {
    double temperature = 0; // degrees C
    double position = 0;
};

struct TemperatureFit {
    int count = 0;
    double spread = 0;     // highest minus lowest temperature, degrees C
    double slope = 0;      // position per degree C
    double slopeError = 0; // standard error of the slope (0 with only exact points)
    double intercept = 0;  // position at 0 degrees C
    std::string error;     // why no line was fitted; "" when it was
    bool ok() const { return error.empty(); }
};

inline constexpr int MinFitPoints = 5;
inline constexpr double MinFitSpread = 2.0; // degrees C

// Refuses fewer than MinFitPoints points or a spread under MinFitSpread.
TemperatureFit fitTemperatureSlope(const std::vector<TemperaturePoint>& points);

// The same line with positions in steps instead of micrometres (slope,
// uncertainty and intercept divided by the step size); a step size that is
// not positive leaves the fit refused.
TemperatureFit fitInSteps(TemperatureFit fit, double micrometresPerStep);

} // namespace qz::device
