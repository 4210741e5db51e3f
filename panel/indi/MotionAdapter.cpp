/*
 * Forwards the INDI driver's moves, halts and backlash writes to the shared device Motion, and
 * builds the view from Motion's values plus the rotator window derived from the offset and the
 * limits. Unit conversions use the document's cached feed per step. The camera offset bypasses
 * Motion and is written straight through the session.
 */
#include "MotionAdapter.h"

#include "DocumentValues.h"
#include "Session.h"
#include "StepUnits.h"

#include <cmath>

namespace qz::indi {

using namespace qz::device;

MotionAdapter::MotionAdapter(Session& session) : session_(session), motion_(session) {}

MotionView MotionAdapter::view() const
{
    MotionView v;
    v.values = motion_.values();
    v.rotatorWindow = RotatorMoveWindow(v.values.offsetAngle, v.values.rotatorLimitMin, v.values.rotatorLimitMax);
    return v;
}

MoveReply MotionAdapter::MoveFocuserTo(std::int32_t steps)
{
    return motion_.MoveFocuserTo(steps);
}

MoveReply MotionAdapter::MoveRotatorTo(double cameraDegrees)
{
    return motion_.MoveRotatorTo(cameraDegrees);
}

CommandResult MotionAdapter::Halt(Axis axis)
{
    return motion_.HaltAxis(axis);
}

SettingResult MotionAdapter::SetBacklashSteps(std::int32_t steps)
{
    return motion_.SetFocuserBacklash(FocuserMicrometres(steps));
}

CommandResult MotionAdapter::SetCameraOffset(double offsetDegrees)
{
    const float feed = cachedFeedPerStep(session_.conf(), Axis::Rotator);
    // Degrees become whole arcseconds before steps: 1.5 degrees is 5400 arcseconds, then
    // RotatorUnitsToSteps applies the rotator's cached feed.
    const std::int32_t steps = RotatorUnitsToSteps(std::nearbyint(offsetDegrees * 3600), feed);
    return session_.WriteParameter(QStringLiteral("offset_rotatore"), 0, steps);
}

double MotionAdapter::FocuserMicrometres(std::int32_t steps) const
{
    return StepsToUnits(steps, Axis::Focuser, cachedFeedPerStep(session_.conf(), Axis::Focuser));
}

} // namespace qz::indi
