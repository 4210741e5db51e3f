#pragma once
// The unit's status as the last polling cycle read it: a plain value that
// any thread may copy and keep. No Qt, no link access.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace qz::device {

enum class Axis : int { Focuser = 0, Rotator = 1 };
inline constexpr int AxisCount = 2;

// Bits of the parameter status_register.
namespace status {
inline constexpr std::uint32_t FocMoving = 0x0001;
inline constexpr std::uint32_t FocDiagnosis = 0x0002;
inline constexpr std::uint32_t FocOrigin = 0x0004;
inline constexpr std::uint32_t AwakeLow = 0x0010;
inline constexpr std::uint32_t RotMoving = 0x0100;
inline constexpr std::uint32_t RotDiagnosis = 0x0200;
inline constexpr std::uint32_t RotOrigin = 0x0400;
inline constexpr std::uint32_t AwakeHigh = 0x1000;
inline constexpr std::uint32_t DisplayConnected = 0x4000;
} // namespace status

inline bool hasBits(std::uint32_t reg, std::uint32_t mask)
{
    return (reg & mask) == mask;
}

// The motors are energised only with both awake bits set.
inline bool driverAwake(std::uint32_t reg)
{
    return hasBits(reg, status::AwakeLow | status::AwakeHigh);
}

// What the status register says about one axis.
struct AxisBits {
    bool moving = false;
    bool diagnosis = false;
    bool origin = false; // origin acquired (homed)
};

AxisBits axisBits(std::uint32_t reg, Axis axis);

// The unit's identity record, as the identification command reported it.
struct UnitIdentity {
    bool known = false;
    int m = 0, c = 0, major = 0, minor = 0, ms = 0;
    std::string text; // major "." minor " (M:" m " C:" c " MS:" ms ")"; empty when not known
};

struct StatusSnapshot {
    using Clock = std::chrono::steady_clock;

    // valid: the values below were read from the unit at least once since
    // the last connection. stale: the last cycle (or the link) failed, so
    // they are the last values that were read, not the unit's present state.
    // A client must not take a stale "not moving" for a stopped axis.
    bool valid = false;
    bool stale = true;
    bool linked = false;        // a session is connected and polling may run
    Clock::time_point readAt{}; // end of the last successful cycle
    std::uint64_t cycle = 0;    // successful cycles since the session began

    std::array<std::int32_t, AxisCount> position{}; // motor steps
    std::uint32_t statusRegister = 0;
    std::array<AxisBits, AxisCount> axis{};
    bool awake = false;            // torque on: both awake bits
    bool displayConnected = false; // the hand display is plugged in
    std::int32_t temperature = 0;  // tenths of a degree Celsius
    std::array<std::int32_t, AxisCount> errorCode{};
    std::int32_t semicircle = 0;    // semiCircle_rotator
    std::int32_t rotatorOffset = 0; // offset_rotatore, rotator steps (the document's value)

    UnitIdentity driver;
    UnitIdentity display; // filled by whoever asks the display (not polled)

    bool moving(Axis a) const { return axis[static_cast<int>(a)].moving; }
    // Fresh values that say the axis stands still.
    bool knownStill(Axis a) const { return valid && !stale && !moving(a); }

    // Sets the register and the bits derived from it.
    void setStatus(std::uint32_t reg);
};

} // namespace qz::device
