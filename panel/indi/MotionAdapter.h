#pragma once
// The one door through which the INDI driver moves the unit and reads what
// it needs to decide a move: the device layer's Motion, shared with the
// panel, so a target is refused exactly where the panel refuses it (the
// rotator's window, a moving axis) and goes on the line with the same bytes.
// The driver turns the results into INDI states and log lines itself.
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
#include "Motion.h"
#include "Status.h"

#include <cstdint>

namespace qz::device {
class Session;
}

namespace qz::indi {

struct MotionView {
    device::MotionValues values;
    device::AngleWindow rotatorWindow; // camera angles a move accepts (bounds included)
};

using MoveReply = device::MoveResult;

class MotionAdapter {
public:
    explicit MotionAdapter(device::Session& session);

    // From the snapshot and the document's cached values; no traffic.
    MotionView view() const;

    // Wake, write PC_target, wait for the start (see Motion); Busy while the
    // axis moves, OutOfRange outside the rotator's window; nothing sent then.
    MoveReply MoveFocuserTo(std::int32_t steps);
    MoveReply MoveRotatorTo(double cameraDegrees);
    device::CommandResult Halt(device::Axis axis);

    // Backlash given in steps, set as the panel sets it: in micrometres
    // (0 to 250), written as steps and stored on the unit.
    device::SettingResult SetBacklashSteps(std::int32_t steps);
    // offset_rotatore := the steps of offsetDegrees (arcseconds rounded, as
    // the panel's offset entry does); not stored, as the panel's own setting.
    device::CommandResult SetCameraOffset(double offsetDegrees);

    // Focuser steps to micrometres with the cached feed.
    double FocuserMicrometres(std::int32_t steps) const;

private:
    device::Session& session_;
    device::Motion motion_;
};

} // namespace qz::indi
