#pragma once
// The INDI driver's own decisions, as pure functions: how an INDI rotator
// angle (0-360) finds the camera angle the unit's move window accepts, how a
// relative focuser move becomes a target, when a move counts as finished,
// and the texts of the unit's error codes. No INDI, no Qt, no device access.

#include "AxisRules.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace qz::indi {

// The camera angle to send for an INDI angle: among the angles that equal it
// modulo 360, the one inside the move window (bounds included) nearest the
// present camera angle. Empty when no such angle is inside the window (the
// move would be refused) or the angle is not a number.
std::optional<double> CameraTargetFor(double indiDegrees, const device::AngleWindow& window, double cameraDegrees);

// The camera angle offset (degrees) that makes the present camera angle read
// as indiDegrees: of the offsets that do so modulo 360, the smallest in size.
// offsetDegrees is the present offset, cameraDegrees the present camera angle.
double SyncOffsetFor(double indiDegrees, double cameraDegrees, double offsetDegrees);

// A camera angle offset a client may set by sync: the panel's offset entry
// keeps the degrees within -20 to 20.
constexpr double MaxSyncOffsetDegrees = 20;

// The focuser travel a client may command, in steps: the unit's limits
// converted with its feed, never below 0 (INDI positions are unsigned).
struct FocuserRange {
    std::int32_t min = 0;
    std::int32_t max = 0;
    bool admits(std::int64_t steps) const { return steps >= min && steps <= max; }
};
FocuserRange FocuserTravel(double limitMinTenths, double limitMaxTenths, float feed);

// Present position plus or minus ticks (outward adds); may lie outside the travel.
std::int64_t RelativeTarget(std::int32_t position, bool outward, std::uint32_t ticks);

// A move the driver started: busy until the unit stands at the target, or
// reported the axis moving and then standing (a limit may stop it short), or
// StartCycles polls passed without either (the unit did not take the move).
// A short move may start and end between two polls; the target tells.
struct MoveWatch {
    static constexpr int StartCycles = 10;
    bool active = false;
    bool seenMoving = false;
    int cycles = 0;
    std::optional<std::int32_t> target; // steps; none for homing

    // started: the mover already saw the moving bit while waiting for the start.
    void start(std::optional<std::int32_t> targetSteps = std::nullopt, bool started = false)
    {
        active = true;
        seenMoving = started;
        cycles = 0;
        target = targetSteps;
    }
    // One poll's moving bit and position; true while the move counts as running.
    bool update(bool moving, std::int32_t position);
};

// What a number an INDI client sends (or a saved configuration brings back)
// must be before it is used: finite, inside the element's advertised range,
// and whole where the property counts steps or milliseconds. INDI advertises
// no range with min >= max; then only the other two rules hold.
struct NumberLimits {
    double min = 0;
    double max = 0;
    bool whole = false;
};

// Empty when value may be used; otherwise why not, for the alert and the log:
// "nan is not a number", "720.5 is outside 0 to 360", "99999.5 is not a whole
// number".
std::string NumberRefusal(double value, const NumberLimits& limits);

// The whole number an accepted value stands for; empty when NumberRefusal
// refuses it or it lies beyond a 32-bit step count.
std::optional<std::int32_t> WholeNumber(double value, const NumberLimits& limits);

// Number properties whose elements count steps or milliseconds.
bool CountsWholeNumbers(const std::string& property);

// Longest text a client may set (a port name, a path); a longer one is
// refused with an alert and never echoed.
constexpr std::size_t MaxTextLength = 255;

// The text of an axis's error code, as the panel shows it.
std::string DiagnosisText(std::int32_t errorCode);

} // namespace qz::indi
