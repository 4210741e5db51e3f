#pragma once
// The one door through which the INDI driver moves the unit and reads what
// it needs to decide a move: the focuser and rotator operations of the
// device layer with the panel's rules (refused targets, the rotator's window,
// halt). The driver turns the results into INDI states and log lines itself.
//
// Units: focuser in motor steps, rotator in camera degrees (mechanical angle
// plus the camera offset), limits as the unit keeps them (tenths of a
// micrometre, ten-thousandths of a degree).
//
// Threads: the session's owning thread only; each call blocks for its
// transactions (one parameter access or command: at most two attempts of the
// port's 500 ms read time-out).

#include "AxisRules.h"
#include "Commands.h"
#include "Status.h"

#include <QString>

#include <cstdint>

namespace qz::device {
class Session;
}

namespace qz::indi {

struct MotionView {
    float focuserFeed = 0; // tenths of a micrometre per step
    float rotatorFeed = 0; // ten-thousandths of a degree per step
    double focuserLimitMinTenths = 0, focuserLimitMaxTenths = 0;
    double rotatorLimitMin = 0, rotatorLimitMax = 0; // ten-thousandths of a degree
    std::int32_t offsetSteps = 0;
    double offsetAngle = 0;  // degrees
    double cameraAngle = 0;  // degrees, not folded
    std::int32_t backlashSteps = 0;
    device::AngleWindow rotatorWindow; // camera angles a move accepts (exclusive)
};

struct MoveReply {
    // Ok: the target went out. NotConnected, Busy (the axis moves; nothing
    // sent), OutOfRange (outside the window; nothing sent), LinkError,
    // Refused, Failed (see error).
    device::Outcome outcome = device::Outcome::Ok;
    device::CommandResult command;
    QString error;
    std::int32_t steps = 0;
    device::AngleWindow window;
    bool ok() const { return outcome == device::Outcome::Ok; }
};

class MotionAdapter {
public:
    explicit MotionAdapter(device::Session& session);

    // From the snapshot and the document's cached values; no traffic.
    MotionView view() const;

    MoveReply MoveFocuserTo(std::int32_t steps);
    MoveReply MoveRotatorTo(double cameraDegrees);
    device::CommandResult Halt(device::Axis axis);

    // backlash_steps[0] := steps, then stored on the unit (its result is not used).
    device::CommandResult SetBacklashSteps(std::int32_t steps);
    // offset_rotatore := steps (not stored, as the panel's own offset setting).
    device::CommandResult SetOffsetSteps(std::int32_t steps);

    // Steps to degrees and back for the rotator, with the cached feed.
    double RotatorDegrees(std::int32_t steps) const;
    std::int32_t RotatorSteps(double degrees) const;
    // Focuser steps to micrometres with the cached feed.
    double FocuserMicrometres(std::int32_t steps) const;

private:
    device::Session& session_;
};

} // namespace qz::indi
