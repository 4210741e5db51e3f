/*
 * Carries out moves, axis settings and press-and-hold jogs over a Session. The checks use values
 * cached in the configuration document, and only what must reach the unit goes over the link. A
 * move passes mayMove and a check against the cached travel or window, then runs wake, the target
 * write and a short poll of the status register. Settings that need storing run between
 * BeginStoredWrites and StoreWrites through storedWrites. Jog state is kept per axis in jog_ and
 * advanced by JogPress, JogTick and JogRelease. A stop that could not be sent is flagged in
 * stopPending and resent by the linkChanged handler.
 */
#include "Motion.h"

#include "Communicationobjects.h"
#include "Configmodule.h"
#include "DocumentValues.h"
#include "Session.h"
#include "StepUnits.h"

namespace qz::device {

namespace {

const QString LimitMinName = QStringLiteral("position_range_limit_min");
const QString LimitMaxName = QStringLiteral("position_range_limit_max");
const QString BacklashName = QStringLiteral("backlash_steps");

// Axis::Focuser maps to FocMoving; any other axis value maps to RotMoving.
std::uint32_t movingBit(Axis axis)
{
    return axis == Axis::Focuser ? status::FocMoving : status::RotMoving;
}

// Records the failed step of a move or a setting and its transaction.
template <typename Result, typename Stage> void fail(Result& r, Stage stage, const CommandResult& c)
{
    // The outcome is copied from the transaction, so a failed result carries the same outcome as
    // its command.
    r.stage = stage;
    r.command = c;
    r.outcome = c.outcome;
}

} // namespace

Motion::Motion(Session& session) : session_(session)
{
    // A stop that could not go out (the line failed while a jog ran) goes
    // out as soon as the unit is back: an axis must not be left jogging.
    linkWatch_ = QObject::connect(&session_, &Session::linkChanged, &session_, [this](bool linked) {
        // Only a change to linked triggers the resend; losing the link leaves pending stops
        // untouched.
        if (linked)
            sendPendingStops();
    });
}

Motion::~Motion()
{
    // The connection's context object is the session, not this object, so without this disconnect
    // the handler could still run with a dangling this after destruction.
    QObject::disconnect(linkWatch_);
}

bool Motion::identified() const
{
    return session_.IsIdentified();
}

float Motion::feed(Axis axis) const
{
    return cachedFeedPerStep(session_.conf(), axis);
}

bool Motion::movingCached(Axis axis) const
{
    return (cachedStatus(session_.conf()) & movingBit(axis)) != 0;
}

MotionValues Motion::values() const
{
    const TConf& conf = session_.conf();
    const StatusSnapshot s = session_.snapshot();
    MotionValues v;
    v.focuserFeed = feed(Axis::Focuser);
    v.rotatorFeed = feed(Axis::Rotator);
    // focuserFeed is in tenths of a micrometre per step, so a feed of 25 gives 2.5 µm per step.
    // rotatorFeed is in ten-thousandths of a degree, hence the factor 0.0001.
    v.focuserStepSize = v.focuserFeed * 0.1;
    v.rotatorStepSize = v.rotatorFeed * 0.0001;
    v.focuserPosition = s.position[0];
    v.rotatorPosition = s.position[1];
    v.focuserMicrometres = StepsToUnits(v.focuserPosition, Axis::Focuser, v.focuserFeed);
    v.offsetSteps = cachedInt(conf, OffsetName, 0);
    v.offsetAngle = StepsToUnits(v.offsetSteps, Axis::Rotator, v.rotatorFeed);
    v.mechanicalAngle = StepsToUnits(v.rotatorPosition, Axis::Rotator, v.rotatorFeed);
    // The sum is formed in double, so a position plus an offset near the int32 limits cannot
    // overflow before the conversion.
    v.cameraAngle = StepsToUnits(static_cast<double>(v.rotatorPosition) + v.offsetSteps, Axis::Rotator, v.rotatorFeed);
    // Column 0 of each limit parameter belongs to the focuser and column 1 to the rotator.
    v.focuserLimitMinTenths = cachedNumber(conf, LimitMinName, 0);
    v.focuserLimitMaxTenths = cachedNumber(conf, LimitMaxName, 0);
    v.rotatorLimitMin = cachedNumber(conf, LimitMinName, 1);
    v.rotatorLimitMax = cachedNumber(conf, LimitMaxName, 1);
    v.focuserMaxStep = FocuserMaxStep(v.focuserLimitMaxTenths, v.focuserFeed);
    v.backlashSteps = cachedInt(conf, BacklashName, 0);
    v.focuserMoving = movingCached(Axis::Focuser);
    v.rotatorMoving = movingCached(Axis::Rotator);
    return v;
}

CommandResult Motion::readStatus(std::uint32_t& reg)
{
    std::int32_t v = 0;
    // This is a live read over the link, unlike movingCached. reg is left untouched when the read
    // fails.
    const CommandResult c = session_.ReadParameter(StatusName, 0, v);
    if (c.ok())
        reg = static_cast<std::uint32_t>(v);
    return c;
}

// Up to StartReads status reads until the axis reports moving. False when a
// read failed (r then says so for the focuser; the rotator ends silently).
bool Motion::waitForStart(Axis axis, MoveResult& r)
{
    // The reads follow one another without pause. A move not seen starting after StartReads reads
    // still returns true, with started false.
    for (int i = 0; i < StartReads; ++i) {
        std::uint32_t reg = 0;
        const CommandResult c = readStatus(reg);
        if (!c.ok()) {
            r.command = c;
            return false;
        }
        if (reg & movingBit(axis)) {
            r.started = true;
            return true;
        }
    }
    return true;
}

// ---- Moves ----

bool Motion::mayMove(Axis axis, MoveResult& r) const
{
    // Identity is checked before the busy bit, so an unidentified unit reports NotConnected even
    // when a stale moving bit is cached.
    if (!identified()) {
        r.outcome = Outcome::NotConnected;
        return false;
    }
    if (movingCached(axis)) {
        r.outcome = Outcome::Busy;
        return false;
    }
    return true;
}

bool Motion::wake(MoveResult& r)
{
    if (session_.WakeDriver())
        return true;
    fail(r, MoveStage::Wake, session_.fromLink(false));
    return false;
}

bool Motion::writeTarget(Axis axis, std::int32_t steps, MoveResult& r)
{
    // index(axis) selects the PC_target column: column 0 for the focuser and column 1 for the
    // rotator.
    const QString e = session_.conf().WriteProperty(DeviceName, TargetName, 0, index(axis), steps);
    if (e.isEmpty())
        return true;
    r.error = e;
    fail(r, MoveStage::WriteTarget, session_.fromDocument(e));
    return false;
}

FocuserTravel Motion::travel() const
{
    const TConf& conf = session_.conf();
    return FocuserTravelOf(cachedNumber(conf, LimitMinName, 0), cachedNumber(conf, LimitMaxName, 0),
                           feed(Axis::Focuser));
}

MoveResult Motion::MoveFocuserTo(std::int32_t steps)
{
    return moveFocuser(steps, std::nullopt);
}

MoveResult Motion::MoveFocuserToMicrometres(double micrometres)
{
    return moveFocuser(FocuserUnitsToSteps(micrometres, feed(Axis::Focuser)), micrometres);
}

// The unit would run a target past its travel and stop only at the end of
// the mechanics, so no client may send one.
MoveResult Motion::moveFocuser(std::int32_t steps, std::optional<double> micrometres)
{
    MoveResult r;
    r.steps = steps;
    r.travel = travel();
    if (!mayMove(Axis::Focuser, r))
        return r;
    // A micrometre target must pass both checks, because the converted step count can lie inside
    // the travel while the micrometres lie past a limit.
    if (!r.travel.admitsSteps(steps) || (micrometres && !r.travel.admitsMicrometres(*micrometres))) {
        r.outcome = Outcome::OutOfRange;
        return r;
    }
    if (!wake(r))
        return r;
    std::int32_t position = 0;
    // The position read here is discarded; only a failure of this read stops the move, and it does
    // so before any target is written.
    const QString e = session_.conf().ReadProperty(DeviceName, PositionName, 0, 0, position);
    if (!e.isEmpty()) {
        r.error = e;
        fail(r, MoveStage::ReadPosition, session_.fromDocument(e));
        return r;
    }
    // A failed target write has already filled r inside writeTarget, so only a failed status read
    // during the start wait is re-marked as WaitStart.
    if (writeTarget(Axis::Focuser, steps, r) && !waitForStart(Axis::Focuser, r)) {
        r.stage = MoveStage::WaitStart;
        r.outcome = r.command.outcome;
    }
    return r;
}

MoveResult Motion::MoveRotatorTo(double cameraDegrees)
{
    const TConf& conf = session_.conf();
    const float sR = feed(Axis::Rotator);
    const float x = static_cast<float>(cameraDegrees);
    const float offset = StepsToUnits(cachedInt(conf, OffsetName, 0), Axis::Rotator, sR);
    MoveResult r;
    r.window = RotatorMoveWindow(offset, cachedNumber(conf, LimitMinName, 1), cachedNumber(conf, LimitMaxName, 1));
    // The camera angle minus the offset is scaled by 3600 before RotatorUnitsToSteps, so x=30 with
    // an offset of 10 passes 72000.
    r.steps = RotatorUnitsToSteps(static_cast<double>((x - offset) * 3600.0f), sR);
    if (!mayMove(Axis::Rotator, r))
        return r;
    if (!r.window.admits(x)) {
        r.outcome = Outcome::OutOfRange;
        return r;
    }
    // A failed write is reported, so no client takes a move that never started for one that runs.
    if (wake(r) && writeTarget(Axis::Rotator, r.steps, r))
        waitForStart(Axis::Rotator, r);
    return r;
}

MoveResult Motion::Park()
{
    MoveResult r;
    if (!identified()) {
        r.outcome = Outcome::NotConnected;
        return r;
    }
    // Park skips the busy and range checks that MoveRotatorTo applies, and it does not wait for
    // the move to start.
    if (wake(r))
        writeTarget(Axis::Rotator, 0, r);
    return r;
}

CommandResult Motion::HaltAxis(Axis axis)
{
    // The cached moving bit is not consulted here, so a halt goes out even when the axis is
    // believed to be still.
    if (!identified())
        return {Outcome::NotConnected, 0, 0};
    return session_.Stop(axis);
}

// ---- Axis settings ----

namespace {

// Maximum, then minimum; both are written even when the first fails, and
// their texts are joined by a blank.
SettingResult writeLimits(Session& s, int column, std::int32_t max, std::int32_t min)
{
    const QString e1 = s.conf().WriteProperty(DeviceName, LimitMaxName, 0, column, max);
    CommandResult c = s.fromDocument(e1);
    const QString e2 = s.conf().WriteProperty(DeviceName, LimitMinName, 0, column, min);
    // c keeps the first failure; the second write's outcome is used only when the first write
    // succeeded.
    if (c.ok())
        c = s.fromDocument(e2);
    SettingResult r;
    // trimmed() drops the separating blank when either text is empty, so two successful writes
    // leave error empty.
    r.error = (e1 + QLatin1Char(' ') + e2).trimmed();
    if (!r.error.isEmpty()) {
        r.stage = SettingStage::Write;
        r.command = c;
        // A non-empty text paired with a transaction that reports ok still counts as a failure and
        // is reported as Failed.
        r.outcome = c.ok() ? Outcome::Failed : c.outcome;
    }
    return r;
}

// The writes of a setting between the session's restart mark and the store:
// a unit that restarted part-way never has half a setting stored.
template <typename Writes> SettingResult storedWrites(Session& s, Writes writes)
{
    const Session::StoreGuard guard = s.BeginStoredWrites();
    SettingResult r;
    // If the guard failed, no write is attempted and its error is reported at the Write stage.
    if (!guard.result.ok()) {
        r.error = guard.error;
        fail(r, SettingStage::Write, guard.result);
        return r;
    }
    r = writes();
    // A failed write returns before StoreWrites, so nothing is stored after a partial write.
    if (!r.ok())
        return r;
    const CommandResult c = s.StoreWrites(guard, &r.error);
    if (!c.ok())
        fail(r, SettingStage::Save, c);
    return r;
}

// One parameter cell; a failure is reported at the Write stage with the document's text.
SettingResult writeSetting(Session& s, const QString& name, std::int32_t value)
{
    SettingResult r;
    r.error = s.conf().WriteProperty(DeviceName, name, 0, 0, value);
    if (!r.error.isEmpty())
        fail(r, SettingStage::Write, s.fromDocument(r.error));
    return r;
}

SettingResult invalid()
{
    SettingResult r;
    r.outcome = Outcome::OutOfRange;
    r.stage = SettingStage::Invalid;
    return r;
}

} // namespace

SettingResult Motion::SetFocuserLimits(double maxMicrometres, double minMicrometres)
{
    const FocuserLimits l = CheckFocuserLimits(maxMicrometres, minMicrometres);
    if (!l.valid)
        return invalid();
    return storedWrites(session_, [&] { return writeLimits(session_, 0, l.maxTenths, l.minTenths); });
}

SettingResult Motion::SetFocuserBacklash(double micrometres)
{
    if (!BacklashValid(micrometres))
        return invalid();
    // The step count uses the focuser feed cached by the last polling cycle, not a fresh read.
    const std::int32_t steps = FocuserUnitsToSteps(micrometres, feed(Axis::Focuser));
    return storedWrites(session_, [&] { return writeSetting(session_, BacklashName, steps); });
}

SettingResult Motion::SetRotatorLimits(int minDegrees, int maxDegrees)
{
    if (!RotatorLimitsValid(minDegrees, maxDegrees))
        return invalid();
    // Whole degrees are scaled to ten-thousandths, so limits of -90..90 write max 900000 and then
    // min -900000.
    return storedWrites(session_, [&] { return writeLimits(session_, 1, maxDegrees * 10000, minDegrees * 10000); });
}

SettingResult Motion::SetCameraOffset(int degrees, int minutes, int seconds, bool minus)
{
    if (!identified()) {
        SettingResult r;
        r.outcome = Outcome::NotConnected;
        return r;
    }
    // Unlike the limit and backlash settings, the offset is written outside
    // BeginStoredWrites/StoreWrites, so command 11 does not follow it.
    return writeSetting(session_, OffsetName, OffsetSteps(degrees, minutes, seconds, minus, feed(Axis::Rotator)));
}

SettingResult Motion::ResetCameraOffset()
{
    return SetCameraOffset(0, 0, 0);
}

// ---- Jog ----

Motion::JogStep Motion::JogPress(Axis axis, bool fast, bool inward)
{
    JogState& j = jog_[index(axis)];
    // A press while this axis's jog is in Starting or Running is ignored without any traffic.
    if (j.phase != JogPhase::Idle)
        return {JogEvent::Ignored, {}, {}, 0};
    if (!identified())
        return {JogEvent::NotConnected, {}, {Outcome::NotConnected, 0, 0}, 0};
    if (movingCached(axis))
        return {JogEvent::Ignored, {}, {}, 0};
    if (!session_.WakeDriver())
        return {JogEvent::WakeFailed, {}, session_.fromLink(false), 0};
    const CommandResult c = session_.JogStart(axis, fast, inward);
    // Only a LinkError triggers the safety stop, and a stop that also fails is left pending for
    // sendPendingStops. The phase stays Idle either way.
    if (!c.ok()) {
        // Without a reply the unit may still have taken the command.
        if (c.outcome == Outcome::LinkError && !session_.Stop(axis).ok())
            j.stopPending = true;
        return {JogEvent::StartFailed, {}, c, 0};
    }
    j.phase = JogPhase::Starting;
    // The first tick is requested JogStartDelay (50 ms) after the jog command.
    return {JogEvent::Started, JogStartDelay, {}, 0};
}

Motion::JogStep Motion::JogTick(Axis axis)
{
    JogState& j = jog_[index(axis)];
    switch (j.phase) {
    case JogPhase::Idle: return {};
    case JogPhase::Starting: {
        std::uint32_t reg = 0;
        const CommandResult c = readStatus(reg);
        if (!c.ok()) {
            // The jog command went out; without knowing whether it runs, stop it.
            JogStep s = endJog(axis, true);
            // The status read's failure replaces the empty command only when the stop succeeded; a
            // StopFailed step keeps the stop's own details.
            if (s.event == JogEvent::Stopped)
                s.command = c;
            return s;
        }
        // No moving bit at this first live read means the axis is not running, so the jog ends
        // without a stop.
        if (!(reg & movingBit(axis)))
            return endJog(axis, false);
        j.phase = JogPhase::Running;
        // This step's position comes from the session snapshot; later ticks read it live.
        return {JogEvent::Running, JogInterval, {}, session_.snapshot().position[index(axis)]};
    }
    case JogPhase::Running: {
        if (!identified())
            return endJog(axis, true);
        // Running ticks rely on the cached moving bit, so the jog ends without a stop once polling
        // records the axis as still.
        if (!movingCached(axis))
            return endJog(axis, false);
        std::int32_t position = 0;
        // The read's result is ignored, so position stays at its initial 0 unless the read fills
        // it.
        session_.ReadParameter(PositionName, index(axis), position);
        return {JogEvent::Running, JogInterval, {}, position};
    }
    }
    return {};
}

Motion::JogStep Motion::JogRelease(Axis axis)
{
    JogState& j = jog_[index(axis)];
    switch (j.phase) {
    case JogPhase::Idle: return {};
    case JogPhase::Starting: {
        // Released before the unit was asked whether it moves: ask now, and
        // leave without a stop when it does not.
        std::uint32_t reg = 0;
        const CommandResult c = readStatus(reg);
        // The stop is skipped only when the read succeeded and the moving bit was clear.
        return endJog(axis, !c.ok() || (reg & movingBit(axis)));
    }
    case JogPhase::Running: {
        // The stop is skipped only when the unit is identified and both the snapshot and the
        // cached status call the axis still; any doubt sends it.
        const bool stillKnown = identified() && session_.snapshot().knownStill(axis) && !movingCached(axis);
        return endJog(axis, !stillKnown);
    }
    }
    return {};
}

Motion::JogStep Motion::endJog(Axis axis, bool stop)
{
    JogState& j = jog_[index(axis)];
    // The phase returns to Idle before the stop is tried, so a failed stop never blocks a new
    // press; the retry is left to stopPending.
    j.phase = JogPhase::Idle;
    if (!stop)
        return {JogEvent::Ended, {}, {}, 0};
    // Through HaltAxis an unidentified session yields NotConnected, which also marks the stop
    // pending.
    const CommandResult c = HaltAxis(axis);
    if (c.ok())
        return {JogEvent::Stopped, {}, {}, 0};
    j.stopPending = true;
    return {JogEvent::StopFailed, {}, c, 0};
}

void Motion::sendPendingStops()
{
    for (int a = 0; a < AxisCount; ++a) {
        JogState& j = jog_[a];
        // A flag is cleared only when its stop succeeds; a failed resend keeps it for the next
        // linkChanged(true).
        if (j.stopPending && session_.Stop(static_cast<Axis>(a)).ok())
            j.stopPending = false;
    }
}

} // namespace qz::device
