#pragma once
// What the driver objects need from the rest of the program. The panel's
// adapter (PanelHost.h) implements it over the controller; the tests use a
// scripted one. Keeping the drivers on this small surface lets them be built
// and tested without a window or a unit.
//
// Threads: snapshot() and AscomLog() may be called from any thread and never
// wait for a serial transaction or a dialog. Every other operation runs on
// the main thread only and may block it (serial transactions, a modal dialog).

#include <QString>

#include <cstdint>

namespace qz::ascom {

// The values the last status poll left behind, plus the two panel fields the
// drivers read. Copied whole, so a reader always sees one consistent poll.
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
    // Texts of the panel's temperature field and of the service page's
    // rotator target field, as the operator sees them (user's locale).
    QString temperatureText;
    QString rotatorTargetText = QStringLiteral("0");
};

namespace status {
inline constexpr std::uint32_t FocuserMoving = 1u << 0;
inline constexpr std::uint32_t RotatorMoving = 1u << 8;
} // namespace status

enum class LogDirection { Out, In };

class DriverHost {
public:
    virtual ~DriverHost() = default;

    // Any thread.
    virtual DriverSnapshot snapshot() const = 0;
    // Appends one line to the call log; any thread, in call order per thread.
    virtual void AscomLog(LogDirection direction, const QString& tag, const QString& message) = 0;

    // Main thread. Connects for the first client, counts further clients,
    // disconnects on the last give-back; "" on success, else the error text.
    virtual QString SetClientConnected(bool connect) = 0;
    // Main thread. Stops an axis (0 focuser, 1 rotator), connecting for the
    // stop when needed; the error text (ignored by the drivers).
    virtual QString HaltAxis(int axis) = 0;
    // Main thread. The controller's client moves: the target is shown in the
    // panel's target field and the move is started. Refusals are reported on
    // the panel, not here. The drivers skip a moving axis before calling.
    virtual void AscomFocuserMove(std::int32_t steps) = 0;
    virtual void AscomRotatorMove(double cameraAngle) = 0;
    // Main thread. The connection settings dialog, modal; mode 1 rotator
    // items only, 2 focuser items only.
    virtual void ShowConnectionSettings(bool hideMain, int mode) = 0;
};

} // namespace qz::ascom
