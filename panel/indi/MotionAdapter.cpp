#include "MotionAdapter.h"

#include "DocumentValues.h"
#include "Communicationobjects.h"
#include "Session.h"

#include <cmath>

namespace qz::indi {

using namespace qz::device;

namespace {

const QString TargetName = QStringLiteral("PC_target");
const QString LimitMinName = QStringLiteral("position_range_limit_min");
const QString LimitMaxName = QStringLiteral("position_range_limit_max");
const QString OffsetName = QStringLiteral("offset_rotatore");
const QString BacklashName = QStringLiteral("backlash_steps");

// Feed per step of one axis from the cached mechanical constants, left to
// right in single precision as the unit computes it.
float feedOf(const TConf& conf, int axis)
{
    float r = static_cast<float>(cachedNumber(conf, QStringLiteral("feed_constant_num"), axis)) *
              static_cast<float>(cachedNumber(conf, QStringLiteral("gear_ratio_den"), axis));
    r /= static_cast<float>(cachedNumber(conf, QStringLiteral("gear_ratio_num"), axis));
    r /= static_cast<float>(cachedNumber(conf, QStringLiteral("feed_constant_den"), axis));
    r /= static_cast<float>(cachedNumber(conf, QStringLiteral("num_full_steps_motor"), axis));
    r /= static_cast<float>(cachedNumber(conf, QStringLiteral("microstep_value"), axis));
    return r;
}

double rotatorDegrees(double steps, float feed)
{
    if (!std::isfinite(feed))
        return 0;
    const double arcsec = steps * static_cast<double>(feed) * 9 * 0.04;
    const double c = (steps >= 0 ? arcsec + 0.05 : arcsec - 0.05) / 3600;
    return static_cast<float>(std::nearbyint(c * 1000) / 1000);
}

} // namespace

MotionAdapter::MotionAdapter(Session& session) : session_(session) {}

MotionView MotionAdapter::view() const
{
    const TConf& conf = session_.conf();
    MotionView v;
    v.focuserFeed = feedOf(conf, 0);
    v.rotatorFeed = feedOf(conf, 1);
    v.focuserLimitMinTenths = cachedNumber(conf, LimitMinName, 0);
    v.focuserLimitMaxTenths = cachedNumber(conf, LimitMaxName, 0);
    v.rotatorLimitMin = cachedNumber(conf, LimitMinName, 1);
    v.rotatorLimitMax = cachedNumber(conf, LimitMaxName, 1);
    v.offsetSteps = cachedInt(conf, OffsetName, 0);
    v.backlashSteps = cachedInt(conf, BacklashName, 0);
    v.offsetAngle = rotatorDegrees(v.offsetSteps, v.rotatorFeed);
    const StatusSnapshot s = session_.snapshot();
    v.cameraAngle = rotatorDegrees(static_cast<double>(s.position[1]) + v.offsetSteps, v.rotatorFeed);
    v.rotatorWindow = RotatorMoveWindow(v.offsetAngle, v.rotatorLimitMin, v.rotatorLimitMax);
    return v;
}

MoveReply MotionAdapter::MoveFocuserTo(std::int32_t steps)
{
    MoveReply r;
    r.steps = steps;
    if (!session_.IsIdentified()) {
        r.outcome = Outcome::NotConnected;
        return r;
    }
    if (cachedStatus(session_.conf()) & status::FocMoving) {
        r.outcome = Outcome::Busy;
        return r;
    }
    r.command = session_.MoveTo(Axis::Focuser, steps);
    r.outcome = r.command.outcome;
    return r;
}

MoveReply MotionAdapter::MoveRotatorTo(double cameraDegrees)
{
    const MotionView v = view();
    MoveReply r;
    r.window = v.rotatorWindow;
    r.steps = RotatorUnitsToSteps((cameraDegrees - v.offsetAngle) * 3600, v.rotatorFeed);
    if (!session_.IsIdentified()) {
        r.outcome = Outcome::NotConnected;
        return r;
    }
    if (!v.rotatorWindow.admits(cameraDegrees)) {
        r.outcome = Outcome::OutOfRange;
        return r;
    }
    if (cachedStatus(session_.conf()) & status::RotMoving) {
        r.outcome = Outcome::Busy;
        return r;
    }
    r.command = session_.MoveTo(Axis::Rotator, r.steps);
    r.outcome = r.command.outcome;
    return r;
}

CommandResult MotionAdapter::Halt(Axis axis)
{
    return session_.Stop(axis);
}

CommandResult MotionAdapter::SetBacklashSteps(std::int32_t steps)
{
    CommandResult r = session_.WriteParameter(BacklashName, 0, steps);
    if (r.ok())
        session_.comm().StoreParameters();
    return r;
}

CommandResult MotionAdapter::SetOffsetSteps(std::int32_t steps)
{
    return session_.WriteParameter(OffsetName, 0, steps);
}

double MotionAdapter::RotatorDegrees(std::int32_t steps) const
{
    return rotatorDegrees(steps, feedOf(session_.conf(), 1));
}

std::int32_t MotionAdapter::RotatorSteps(double degrees) const
{
    return RotatorUnitsToSteps(degrees * 3600, feedOf(session_.conf(), 1));
}

double MotionAdapter::FocuserMicrometres(std::int32_t steps) const
{
    const float feed = feedOf(session_.conf(), 0);
    if (!std::isfinite(feed))
        return 0;
    const double raw = static_cast<double>(feed) * steps;
    return std::trunc(steps >= 0 ? raw + 0.05 : raw - 0.05) * 0.1;
}

} // namespace qz::indi
