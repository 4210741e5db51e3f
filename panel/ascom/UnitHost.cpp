/*
 * Adapts the device Unit to DriverHost. The snapshot joins axis values refreshed on every poll and
 * configuration upload, the unit's live status, and move and sync state recorded here, which
 * covers the gap until the next poll. Commands call the unit, map each outcome to a HostResult
 * through moveVerdict or their own switch, and emit clientNotice. Log lines leave through the
 * logLine signal. Operations that read motion values around a command hold the unit's line lease,
 * so no poll cycle falls in between.
 */
#include "UnitHost.h"

#include "Ascomstandardscommon.h"
#include "ConnectTexts.h"
#include "StepUnits.h"
#include "TempCompSettings.h"
#include "Unit.h"

#include <QDateTime>
#include <QLocale>

namespace qz::ascom {

namespace {

QString number(double v, int decimals)
{
    // Fixed-point formatting with exactly decimals digits, for example number(12.3456, 3) gives
    // "12.346".
    return QString::number(v, 'f', decimals);
}

// The driver server's words for a refused or failed move.
HostResult moveVerdict(const device::ClientMove& m, const QString& what, const QString& bounds)
{
    using device::Outcome;
    // Ok yields an empty (successful) result. NotConnected, Busy and OutOfRange map to their own
    // codes; the four remaining outcomes fall through to the detail text below.
    switch (m.move.outcome) {
    case Outcome::Ok: return {};
    case Outcome::NotConnected: return {E_NotConnected, QStringLiteral("The unit is not connected")};
    case Outcome::Busy: return {E_InvalidOperation, QStringLiteral("%1 is moving; halt it or wait for it to stop").arg(what)};
    case Outcome::OutOfRange: return {E_InvalidValue, bounds};
    case Outcome::LinkError:
    case Outcome::Refused:
    case Outcome::Restarted:
    case Outcome::Failed: break;
    }
    // The detail is chosen in this order: the move's own error text, then the code of a refused
    // command, then the link error number. For example, an empty error with the command refused
    // under code 7 gives "The focuser move failed: the unit refused the command (code 7)".
    QString detail = m.move.error;
    if (detail.isEmpty() && m.move.command.outcome == Outcome::Refused)
        detail = QStringLiteral("the unit refused the command (code %1)").arg(m.move.command.deviceCode);
    if (detail.isEmpty())
        detail = QStringLiteral("no answer from the unit (link error %1)").arg(m.move.command.linkError);
    return {E_ExceptionOccurred, QStringLiteral("%1 move failed: %2").arg(what, detail)};
}

} // namespace

UnitHost::UnitHost(device::Unit& unit) : unit_(unit)
{
    // Direct: runs on the polling thread while it still holds the line.
    connect(
        &unit_, &device::Unit::polled, this,
        [this] {
            // Runs on the polling thread, so refreshAxisValues guards axes_ with mutex_.
            refreshAxisValues();
            // This cycle ran after any move or sync recorded so far (both hold
            // the line while they talk to the unit): its values are current.
            std::lock_guard lock(mutex_);
            moveStarted_[0] = moveStarted_[1] = false;
            // The polled offset now stands, so the offset recorded by a sync is dropped.
            syncedOffset_.reset();
        },
        Qt::DirectConnection);
    // A configuration upload can change limits and feeds, so the axis values are read again.
    connect(&unit_.session(), &device::Session::configurationUploaded, this, [this] { refreshAxisValues(); },
            Qt::DirectConnection);
    connect(
        &unit_, &device::Unit::tempCompLog, this, [this](const QString& line) { notice(line); }, Qt::DirectConnection);
    // The first read of the axis values happens with the line held, so no poll cycle runs in
    // between.
    const device::LineLease held = unit_.lease();
    refreshAxisValues();
}

UnitHost::~UnitHost()
{
    // The unit's signals reach this object on the polling thread, which holds
    // the line meanwhile: with the line held here, a cycle under way has
    // ended and the next one finds this object gone from its receivers.
    const device::LineLease held = unit_.lease();
    disconnect(&unit_, nullptr, this, nullptr);
    disconnect(&unit_.session(), nullptr, this, nullptr);
}

// Sets only the axis fields; the other snapshot fields stay at their defaults and are filled by
// snapshot().
void UnitHost::refreshAxisValues()
{
    const device::MotionValues v = unit_.motion().values();
    DriverSnapshot s;
    s.focuserLimitMax = v.focuserLimitMaxTenths;
    s.focuserLimitValid = true;
    s.rotatorLimitMin = v.rotatorLimitMin;
    s.rotatorLimitMax = v.rotatorLimitMax;
    s.focuserFeed = v.focuserFeed;
    s.rotatorFeed = v.rotatorFeed;
    std::lock_guard lock(mutex_);
    axes_ = s;
}

// mutex_ is taken twice so the unit's own snapshot is never read while mutex_ is held.
DriverSnapshot UnitHost::snapshot() const
{
    DriverSnapshot s;
    {
        std::lock_guard lock(mutex_);
        s = axes_;
        s.rotatorTarget = rotatorTarget_;
    }
    const device::StatusSnapshot live = unit_.snapshot();
    s.linked = unit_.IsLinked();
    s.status = live.statusRegister;
    s.focuserPosition = live.position[0];
    s.rotatorPosition = live.position[1];
    s.rotatorOffset = live.rotatorOffset;
    {
        std::lock_guard lock(mutex_);
        // A move accepted since the last poll forces the moving bit, so a client asking IsMoving
        // right after Move sees true before the unit reports it.
        if (moveStarted_[0])
            s.status |= status::FocuserMoving;
        if (moveStarted_[1])
            s.status |= status::RotatorMoving;
        if (syncedOffset_)
            s.rotatorOffset = *syncedOffset_;
    }
    // The unit reports tenths of a degree; for example, 215 becomes 21.5.
    s.temperature = live.temperature / 10.0;
    s.temperatureValid = live.valid;
    return s;
}

void UnitHost::AscomLog(LogDirection direction, const QString& tag, const QString& message)
{
    emit logLine(FormatLogLine(QDateTime::currentDateTime(), QLocale(), direction == LogDirection::Out, tag, message));
}

void UnitHost::notice(const QString& text)
{
    emit logLine(QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat) + QLatin1Char(' ') + text);
}

QString UnitHost::SetClientConnected(bool connect)
{
    // A disconnect never reports an error.
    if (!connect) {
        unit_.DetachClient();
        return QString();
    }
    const device::ConnectResult r = unit_.AttachClient();
    if (r.ok())
        return QString();
    QString error = device::ConnectOutcomeText(r.outcome);
    // For an upload failure, the general outcome text is replaced by the upload's own error.
    if (r.outcome == device::ConnectOutcome::UploadFailed)
        error = QStringLiteral("Reading the unit's parameters failed: %1").arg(r.upload.error);
    emit clientNotice(QStringLiteral("Client connect refused: ") + error);
    return error;
}

QString UnitHost::HaltAxis(int axis)
{
    const auto a = axis == 0 ? device::Axis::Focuser : device::Axis::Rotator;
    const device::CommandResult r = unit_.Halt(a);
    // Only NotConnected is reported; every other halt outcome returns an empty string.
    if (r.outcome == device::Outcome::NotConnected)
        return QStringLiteral("The unit is not connected");
    return QString();
}

HostResult UnitHost::AscomFocuserMove(std::int32_t steps)
{
    const device::ClientMove m = unit_.MoveFocuser(steps);
    // The bounds text is built before the outcome is known and is used only for OutOfRange. For
    // example, "Position 70000 is outside the focuser's travel 0..65000".
    const HostResult r = moveVerdict(
        m, QStringLiteral("The focuser"),
        QStringLiteral("Position %1 is outside the focuser's travel %2..%3").arg(steps).arg(m.move.travel.minSteps).arg(m.move.travel.maxSteps));
    // The moving bit is recorded only for an accepted move; a refusal is announced instead.
    if (r.ok()) {
        std::lock_guard lock(mutex_);
        moveStarted_[0] = true;
    } else {
        emit clientNotice(QStringLiteral("Client focuser move to %1 refused: %2").arg(steps).arg(r.message));
    }
    return r;
}

HostResult UnitHost::AscomRotatorMove(double cameraAngle)
{
    const device::ClientMove m = unit_.MoveRotator(cameraAngle);
    const HostResult r = moveVerdict(m, QStringLiteral("The rotator"),
                                     QStringLiteral("Angle %1 is outside the rotator's window (%2 ; %3)")
                                         .arg(number(cameraAngle, 3), number(m.move.window.min, 1),
                                              number(m.move.window.max, 1)));
    if (r.ok()) {
        std::lock_guard lock(mutex_);
        // Stored as a camera angle, which get_TargetPosition folds for the client.
        rotatorTarget_ = cameraAngle;
        moveStarted_[1] = true;
    } else {
        emit clientNotice(QStringLiteral("Client rotator move to %1 refused: %2").arg(number(cameraAngle, 3), r.message));
    }
    return r;
}

HostResult UnitHost::AscomRotatorMoveMechanical(double mechanicalAngle)
{
    // The lease keeps the offset read and the move together, so the window shown and the stored
    // target use the same offset.
    const device::LineLease held = unit_.lease();
    const double offset = unit_.motion().values().offsetAngle;
    const device::ClientMove m = unit_.MoveRotatorMechanical(mechanicalAngle);
    // The window is shown in mechanical terms by subtracting the offset. For example, a camera
    // window of -10 to 370 with an offset of 30 reads -40 to 340.
    const HostResult r = moveVerdict(m, QStringLiteral("The rotator"),
                                     QStringLiteral("Mechanical angle %1 is outside the rotator's window (%2 ; %3)")
                                         .arg(number(mechanicalAngle, 3), number(m.move.window.min - offset, 1),
                                              number(m.move.window.max - offset, 1)));
    if (r.ok()) {
        std::lock_guard lock(mutex_);
        // Converted back to a camera angle so the target field means the same thing as after
        // AscomRotatorMove.
        rotatorTarget_ = mechanicalAngle + offset;
        moveStarted_[1] = true;
    } else {
        emit clientNotice(
            QStringLiteral("Client rotator mechanical move to %1 refused: %2").arg(number(mechanicalAngle, 3), r.message));
    }
    return r;
}

HostResult UnitHost::ParkRotator()
{
    const device::LineLease held = unit_.lease();
    const device::ClientMove m = unit_.Park();
    const HostResult r = moveVerdict(m, QStringLiteral("The rotator"), QString());
    if (r.ok()) {
        // The mechanical zero, as the camera sees it.
        const double target = unit_.motion().values().offsetAngle;
        std::lock_guard lock(mutex_);
        rotatorTarget_ = target;
        moveStarted_[1] = true;
    } else {
        emit clientNotice(QStringLiteral("Client rotator park refused: %1").arg(r.message));
    }
    return r;
}

HostResult UnitHost::HomeAxis(int axis)
{
    const bool focuser = axis == 0;
    const device::ClientMove m = unit_.Home(focuser ? device::Axis::Focuser : device::Axis::Rotator);
    HostResult r = moveVerdict(m, focuser ? QStringLiteral("The focuser") : QStringLiteral("The rotator"), QString());
    // Only the exception text changes, for example to "The rotator homing did not start: ...".
    if (r.code == E_ExceptionOccurred)
        r.message.replace(QStringLiteral(" move failed"), QStringLiteral(" homing did not start"));
    if (r.ok()) {
        std::lock_guard lock(mutex_);
        // Index 0 marks the focuser and index 1 the rotator, matching snapshot().
        moveStarted_[focuser ? 0 : 1] = true;
    } else {
        emit clientNotice(QStringLiteral("Client %1 homing refused: %2")
                              .arg(focuser ? QStringLiteral("focuser") : QStringLiteral("rotator"), r.message));
    }
    return r;
}

HostResult UnitHost::AscomRotatorSync(double cameraAngle)
{
    const device::LineLease held = unit_.lease();
    const device::Unit::SyncResult s = unit_.SyncRotator(cameraAngle);
    HostResult r;
    // The result stays empty (successful) only for Ok; default covers every outcome not named.
    switch (s.setting.outcome) {
    case device::Outcome::Ok: break;
    case device::Outcome::NotConnected: r = {E_NotConnected, QStringLiteral("The unit is not connected")}; break;
    case device::Outcome::OutOfRange:
        // The permitted range is symmetric, from -MaxSyncOffsetDegrees to +MaxSyncOffsetDegrees.
        r = {E_InvalidValue, QStringLiteral("Sync to %1 needs a camera angle offset of %2; the unit accepts %3 to %4")
                                 .arg(number(cameraAngle, 3), number(s.offsetDegrees, 3),
                                      number(-device::Unit::MaxSyncOffsetDegrees, 0),
                                      number(device::Unit::MaxSyncOffsetDegrees, 0))};
        break;
    default:
        r = {E_ExceptionOccurred,
             QStringLiteral("Writing the camera angle offset failed: %1")
                 .arg(s.setting.error.isEmpty() ? QStringLiteral("no answer from the unit") : s.setting.error)};
        break;
    }
    if (r.ok()) {
        // Read under the lease after the sync. Stored so snapshot() shows the new offset until the
        // next poll clears it.
        const std::int32_t steps = unit_.motion().values().offsetSteps;
        {
            std::lock_guard lock(mutex_);
            syncedOffset_ = steps;
        }
        emit axisSettingsChanged();
        emit clientNotice(QStringLiteral("Client synced the rotator to %1: camera angle offset %2")
                              .arg(number(cameraAngle, 3), number(s.offsetDegrees, 3)));
    } else {
        emit clientNotice(QStringLiteral("Client rotator sync to %1 refused: %2").arg(number(cameraAngle, 3), r.message));
    }
    return r;
}

bool UnitHost::TempCompOn() const
{
    // Reads the unit's current settings on each call rather than the snapshot.
    return unit_.tempCompStatus().settings.enabled;
}

HostResult UnitHost::SetTempComp(bool on)
{
    // Copies the present settings and changes only enabled; a non-empty reason from the unit
    // becomes E_InvalidValue.
    device::TempCompSettings s = unit_.tempCompStatus().settings;
    s.enabled = on;
    const std::string why = unit_.setTempComp(s);
    if (!why.empty())
        return {E_InvalidValue, QString::fromStdString(why)};
    emit clientNotice(QStringLiteral("A client switched temperature compensation %1").arg(on ? "on" : "off"));
    return {};
}

HostResult UnitHost::TempCompHold(bool on)
{
    // Refused before touching the unit when it is not linked.
    if (!unit_.IsLinked())
        return {E_NotConnected, QStringLiteral("The unit is not connected")};
    unit_.holdTempComp(on);
    emit clientNotice(on ? QStringLiteral("A client holds temperature compensation")
                         : QStringLiteral("A client released temperature compensation"));
    return {};
}

void UnitHost::setHistoryFile(const QString& path)
{
    std::lock_guard lock(mutex_);
    historyFile_ = path;
}

HostResult UnitHost::AscomFocusedMove(std::int32_t steps)
{
    QString file;
    {
        std::lock_guard lock(mutex_);
        file = historyFile_;
    }
    // Without a history file nothing moves, so the request fails before the focuser is disturbed.
    if (file.isEmpty())
        return {E_InvalidOperation, QStringLiteral("There is no configuration folder to record focused positions in")};
    device::MotionValues v;
    {
        // The lease covers the move and the motion values read after it; it is released before the
        // temperature average and the file write.
        const device::LineLease held = unit_.lease();
        const HostResult r = AscomFocuserMove(steps);
        if (!r.ok())
            return r;
        v = unit_.motion().values();
    }
    const std::optional<double> temperature = unit_.averagedTemperature();
    // The requested steps, not a measured position, are converted with the feed read after the
    // move.
    const float micrometres = device::StepsToUnits(steps, device::Axis::Focuser, v.focuserFeed);
    const QString error = device::recordSavedPosition(file, QDateTime::currentDateTime(), micrometres, v.cameraAngle,
                                                      QStringLiteral("focused (client)"), temperature);
    if (!error.isEmpty()) {
        emit clientNotice(QStringLiteral("Client focused position %1 not recorded: %2").arg(steps).arg(error));
        // The move has already been made, so the failure says only the recording was lost.
        return {E_ExceptionOccurred,
                QStringLiteral("The move was made, but the focused position was not recorded: %1").arg(error)};
    }
    emit savedPositionsChanged();
    emit clientNotice(
        temperature
            ? QStringLiteral("Client focused at %1 steps, %2 °C: recorded").arg(steps).arg(*temperature, 0, 'f', 2)
            : QStringLiteral("Client focused at %1 steps: recorded without a temperature (the "
                             "average is not ready yet)")
                  .arg(steps));
    return {};
}

void UnitHost::ShowConnectionSettings(bool hideMain, int mode)
{
    // Only emits the request; whatever is connected to settingsRequested shows the dialog.
    emit settingsRequested(hideMain, mode);
}

} // namespace qz::ascom
