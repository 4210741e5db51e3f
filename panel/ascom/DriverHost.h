#pragma once
// What the driver objects need from the rest of the program. UnitHost.h
// implements it over the unit's owner (device::Unit); the tests use a
// scripted one. Keeping the drivers on this small surface lets them be built
// and tested without a window or a unit.
//
// Threads: snapshot() and AscomLog() may be called from any thread and never
// wait for a serial transaction or a dialog. Every other operation runs on
// the server's job thread and may block it for its own transactions; none
// ever opens a dialog.

#include "Automation.h"
#include "Status.h"

#include <QString>

#include <cstdint>

namespace qz::ascom {

// The values the last status poll left behind. Copied whole, so a reader
// always sees one consistent poll.
struct DriverSnapshot {
    bool linked = false;              // IsLinked: unit identified and polling runs
    std::uint32_t status = 0;         // status_register
    std::int32_t focuserPosition = 0; // position_actual_value[0], steps
    std::int32_t rotatorPosition = 0; // position_actual_value[1], steps
    std::int32_t rotatorOffset = 0;   // offset_rotatore[0], rotator steps
    // position_range_limit_max[0] in tenths of a micrometre; false when the
    // cached value cannot be read.
    double focuserLimitMax = 0;
    bool focuserLimitValid = false;
    // position_range_limit_min[1] / max[1], ten-thousandths of a degree.
    double rotatorLimitMin = 0;
    double rotatorLimitMax = 0;
    // FeedPerStep of each axis: tenths of a micrometre / ten-thousandths of
    // a degree per step; not finite when the axis is not configured.
    float focuserFeed = 0;
    float rotatorFeed = 0;
    // The unit's temperature in degrees Celsius (valid once read).
    double temperature = 0;
    bool temperatureValid = false;
    // The last rotator target a client asked for, as a camera angle in degrees.
    double rotatorTarget = 0;
};

// What a client's command did: S_Ok, or the failure code and its message
// (E_InvalidValue, E_NotConnected, E_InvalidOperation, E_ExceptionOccurred).
struct HostResult {
    HRESULT code = S_Ok;
    QString message;
    bool ok() const { return code == S_Ok; }
};

// The moving bits, as the device layer defines them.
namespace status {
inline constexpr std::uint32_t FocuserMoving = device::status::FocMoving;
inline constexpr std::uint32_t RotatorMoving = device::status::RotMoving;
} // namespace status

enum class LogDirection { Out, In };

class DriverHost {
public:
    virtual ~DriverHost() = default;

    // Any thread.
    virtual DriverSnapshot snapshot() const = 0;
    // Appends one line to the call log; any thread, in call order per thread.
    virtual void AscomLog(LogDirection direction, const QString& tag, const QString& message) = 0;

    // Connects for the first client, counts further clients, disconnects on
    // the last give-back; "" on success, else the error text.
    virtual QString SetClientConnected(bool connect) = 0;
    // Stops an axis (0 focuser, 1 rotator) ahead of any other job; the error
    // text, empty on success.
    virtual QString HaltAxis(int axis) = 0;
    // A client's moves through the owner's rules. A refusal or a failure is
    // returned, with nothing sent when refused; it is also shown to the
    // operator (log page, status bar), never asked of them.
    virtual HostResult AscomFocuserMove(std::int32_t steps) = 0;
    virtual HostResult AscomRotatorMove(double cameraAngle) = 0;
    // A move to the unit's own angle, the offset left out (the device
    // layer picks the turn).
    virtual HostResult AscomRotatorMoveMechanical(double mechanicalAngle) = 0;
    // Sets the camera angle offset so the present camera angle reads
    // cameraAngle; refused with E_InvalidValue (naming the offset limits)
    // when the offset would leave them. The next snapshot carries the offset.
    virtual HostResult AscomRotatorSync(double cameraAngle) = 0;
    // The rotator to its mechanical zero, and an axis's origin search, for
    // the remote control page; the same rules and words as the moves above.
    // The defaults: not available.
    virtual HostResult ParkRotator()
    {
        return {E_NotImplemented, QStringLiteral("Parking is not available")};
    }
    virtual HostResult HomeAxis(int /*axis*/)
    {
        return {E_NotImplemented, QStringLiteral("Homing is not available")};
    }
    // Asks the window to show the connection settings (mode 1 rotator items
    // only, 2 focuser items only); returns at once.
    virtual void ShowConnectionSettings(bool hideMain, int mode) = 0;

    // Temperature compensation, run by the unit's owner. A client's move is
    // accepted while it is on. Hold: no compensation move until released
    // (an exposure). The defaults: not available.
    virtual bool TempCompAvailable() const { return false; }
    virtual bool TempCompOn() const { return false; }
    virtual HostResult SetTempComp(bool /*on*/)
    {
        return {E_NotImplemented, QStringLiteral("Temperature compensation is not available")};
    }
    virtual HostResult TempCompHold(bool /*on*/)
    {
        return {E_NotImplemented, QStringLiteral("Temperature compensation is not available")};
    }
    // A move the client marks as focused: AscomFocuserMove's rules, and once
    // accepted the target is kept with the averaged temperature among the
    // saved positions, where the coefficient is learned from.
    virtual HostResult AscomFocusedMove(std::int32_t /*steps*/)
    {
        return {E_NotImplemented, QStringLiteral("Focused moves are not recorded by this driver")};
    }
};

} // namespace qz::ascom
