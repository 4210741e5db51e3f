/*
 * Implements the session: Connect opens and identifies the unit through CommObjClass, optionally
 * uploads the parameter set into the TConf document, and keeps a working StatusSnapshot that only
 * the owning thread touches. publish() copies that snapshot under the mutex for snapshot() and
 * emits it. Poll() reads one phase's values into a copy, repairs a failed cycle once through
 * Connect, and compares the answering unit with the one recorded at connection. Commands map link
 * and document results to CommandResult. Stored writes must run in order: BeginStoredWrites, the
 * writes, then StoreWrites with the guard it returned.
 */
#include "Session.h"

#include "Clock.h"
#include "Communicationobjects.h"
#include "Configmodule.h"
#include "DocumentValues.h"
#include "Mydevice.h"
#include "ProgressEvents.h"

#include <QEvent>
#include <QStringList>

namespace qz::device {

namespace {

const QString TemperatureName = QStringLiteral("temperature");
const QString ErrorCodeName = QStringLiteral("error_code");
const QString SemicircleName = QStringLiteral("semiCircle_rotator");

// The text field is not compared, so two identities that differ only in text count as the same
// unit.
bool sameIdentity(const UnitIdentity& a, const UnitIdentity& b)
{
    return a.known == b.known && a.m == b.m && a.c == b.c && a.major == b.major && a.minor == b.minor && a.ms == b.ms;
}

// Reads comm's current identification fields, so call it only after Identify succeeded, as Connect
// and Poll do; the result is always marked known.
UnitIdentity identityOf(const CommObjClass& comm)
{
    UnitIdentity i;
    i.known = true;
    i.m = comm.ident_m;
    i.c = comm.ident_c;
    i.major = comm.version_major;
    i.minor = comm.version_minor;
    i.ms = comm.ident_ms;
    i.text = comm.IdentityText();
    return i;
}

} // namespace

// Registering the metatype lets snapshotUpdated cross threads through queued connections. Becoming
// the progress window routes the document's transfer progress events to event().
Session::Session(CommObjClass& comm, TConf& conf, QObject* parent) : QObject(parent), comm_(comm), conf_(conf)
{
    qRegisterMetaType<StatusSnapshot>();
    conf_.setProgressWindow(this);
}

Session::~Session()
{
    // The window is cleared only if it still points here, so a newer session that took it over
    // keeps it.
    if (conf_.progressWindow() == this)
        conf_.setProgressWindow(nullptr);
}

// The maximum is remembered so that later position events can be paired with it: SetMaximumMessage
// 120 emits (0, 120), then SetPositionMessage 30 emits (30, 120). Returning true marks the event
// as handled.
bool Session::event(QEvent* e)
{
    const int type = static_cast<int>(e->type());
    if (type == TConf::SetMaximumMessage) {
        progressMax_ = static_cast<ProgressEvent*>(e)->value();
        emit transferProgress(0, progressMax_);
        return true;
    }
    if (type == TConf::SetPositionMessage) {
        emit transferProgress(static_cast<ProgressEvent*>(e)->value(), progressMax_);
        return true;
    }
    return QObject::event(e);
}

// ---- Connection ----

bool Session::IsIdentified() const
{
    return comm_.IsConnected();
}

bool Session::IsLinked() const
{
    // The flag alone is not enough, because the port can be closed or the identification dropped
    // without going through setLinked.
    return working_.linked && comm_.IsConnected();
}

// linkChanged is emitted only on a real change, so repeated Disconnect calls report the loss once.
// Unlinking always marks the snapshot stale, but its values are kept.
void Session::setLinked(bool linked)
{
    const bool was = working_.linked;
    working_.linked = linked;
    if (!linked)
        working_.stale = true;
    if (was != linked)
        emit linkChanged(linked);
}

// The session is unlinked before anything is tried, so any failure leaves it unlinked. Checks run
// in order: the port opens, the unit identifies, then plug_check. Only 0 or 255 passes, so
// plug_check 1 gives WrongSocket.
ConnectResult Session::Connect(const std::string& portName, bool loadConfiguration)
{
    TMyDevice* port = comm_.GetPort();
    port->SetOpen(false);
    setLinked(false);
    portName_ = portName;

    ConnectResult r;
    port->SetName(portName);
    port->SetReadTimeout(ReadTimeoutMs);
    port->SetBaudRate(BaudRate);
    port->SetOpen(true);
    if (!port->IsOpen()) {
        r.outcome = ConnectOutcome::PortNotOpen;
    } else {
        clock().sleepFor(OpenSettle);
        if (!(comm_.Identify() && comm_.IsIdentified()))
            r.outcome = ConnectOutcome::NoAnswer;
        else if (comm_.plug_check != 0 && comm_.plug_check != 255)
            r.outcome = ConnectOutcome::WrongSocket;
    }
    // The upload runs only after every link check passed.
    if (r.ok() && loadConfiguration) {
        r.upload = upload();
        if (!r.upload.ok()) {
            r.outcome = ConnectOutcome::UploadFailed;
        } else {
            // The upload has just read every value: the snapshot is fresh.
            seedFromDocument(working_);
            working_.valid = true;
            working_.stale = false;
            working_.readAt = StatusSnapshot::Clock::now();
            // The wake result is ignored; a sleeping driver does not fail the connection.
            WakeDriver();
        }
    }
    // Recorded on every attempt, so Poll treats only reopens after this point as a possible change
    // of unit.
    reopensSeen_ = comm_.ReopenCount();
    if (r.ok()) {
        // With an upload the snapshot was already seeded; without one it takes the document's
        // cached values, and valid and stale stay as they were.
        if (!loadConfiguration)
            seedFromDocument(working_);
        // Poll's repair also passes through here, so working_.driver then holds the identity of
        // the unit that answered the repair.
        working_.driver = identityOf(comm_);
        setLinked(true);
    } else {
        setLinked(false);
    }
    // Published on failure too, so readers see the unlinked, stale state.
    publish(working_);
    return r;
}

void Session::Disconnect()
{
    comm_.GetPort()->SetOpen(false);
    setLinked(false);
    publish(working_);
}

void Session::DisconnectUnit()
{
    comm_.Disconnect();
    Disconnect();
}

// Two clients: the first give-back sees a count of 2 and needs Nothing; the second sees 1 and gets
// Disconnect.
ClientStep Session::clientStep(bool connect) const
{
    if (connect)
        return IsLinked() ? ClientStep::Nothing : ClientStep::Connect;
    // A give-back without a take (clients often release a link they never
    // took) must not push the count below zero: the next client's give-back
    // would then leave the unit linked with nobody using it.
    return clients_ == 1 ? ClientStep::Disconnect : ClientStep::Nothing;
}

void Session::clientDone(bool connect)
{
    // The count is compared before and after, so clientsChanged is not emitted for a give-back at
    // zero.
    const int before = clients_.load();
    if (connect)
        ++clients_;
    else if (before > 0)
        --clients_;
    if (clients_.load() != before)
        emit clientsChanged(clients_.load());
}

// Disconnect and Nothing leave r at Ok, so the count changes for them. A failed Connect leaves the
// count unchanged.
ConnectResult Session::SetClientConnected(bool connect)
{
    ConnectResult r;
    switch (clientStep(connect)) {
    case ClientStep::Connect: r = Connect(portName_, true); break;
    case ClientStep::Disconnect: Disconnect(); break;
    case ClientStep::Nothing: break;
    }
    if (r.ok())
        clientDone(connect);
    return r;
}

// ---- Status ----

void Session::seedFromDocument(StatusSnapshot& s) const
{
    // Only values are taken from the document cache; linked, valid, stale and driver are left
    // alone.
    s.position[0] = cachedInt(conf_, PositionName, 0);
    s.position[1] = cachedInt(conf_, PositionName, 1);
    s.setStatus(cachedStatus(conf_));
    s.temperature = cachedInt(conf_, TemperatureName, 0);
    s.errorCode[0] = cachedInt(conf_, ErrorCodeName, 0);
    s.errorCode[1] = cachedInt(conf_, ErrorCodeName, 1);
    s.semicircle = cachedInt(conf_, SemicircleName, 0);
    s.rotatorOffset = cachedInt(conf_, OffsetName, 0);
}

// The first three reads are needed in every phase and the first failure returns its text. Values
// read before a failure stay in s, which is why Poll reads into a copy.
QString Session::readOnce(int phase, StatusSnapshot& s)
{
    std::int32_t v = 0;
    QString e = conf_.ReadProperty(DeviceName, PositionName, 0, 0, v);
    if (!e.isEmpty())
        return e;
    s.position[0] = v;
    e = conf_.ReadProperty(DeviceName, StatusName, 0, 0, v);
    if (!e.isEmpty())
        return e;
    // This is the previous cycle's register, because s starts as a copy of the working snapshot.
    const bool focuserWasMoving = s.moving(Axis::Focuser);
    s.setStatus(static_cast<std::uint32_t>(v));
    // The focuser may have stopped between its position read and the status
    // read: the cycle that reports it at rest must carry its final position.
    if (focuserWasMoving && !s.moving(Axis::Focuser)) {
        e = conf_.ReadProperty(DeviceName, PositionName, 0, 0, v);
        if (!e.isEmpty())
            return e;
        s.position[0] = v;
    }
    e = conf_.ReadProperty(DeviceName, PositionName, 0, 1, v);
    if (!e.isEmpty())
        return e;
    s.position[1] = v;
    // Phases 0 to 2 read only the three values above. Phase 4 reads error_code column 0 and phase
    // 5 column 1. A failed phase read leaves the old value but returns its text, so the cycle is
    // retried.
    switch (phase) {
    case 3:
        e = conf_.ReadProperty(DeviceName, TemperatureName, 0, 0, v);
        if (e.isEmpty())
            s.temperature = v;
        break;
    case 4:
        e = conf_.ReadProperty(DeviceName, ErrorCodeName, 0, 0, v);
        if (e.isEmpty())
            s.errorCode[0] = v;
        break;
    case 5:
        e = conf_.ReadProperty(DeviceName, ErrorCodeName, 0, 1, v);
        if (e.isEmpty())
            s.errorCode[1] = v;
        break;
    case 6:
    case 7:
        e = conf_.ReadProperty(DeviceName, SemicircleName, 0, 0, v);
        if (e.isEmpty())
            s.semicircle = v;
        break;
    default: break;
    }
    return e;
}

// The retry reuses the same s, so its values overwrite those of the first attempt.
QString Session::readCycle(int phase, StatusSnapshot& s)
{
    QString error = readOnce(phase, s);
    if (!error.isEmpty())
        error = readOnce(phase, s);
    return error;
}

// Each change becomes one clause, joined with "; ". For example, an unchanged driver with a known
// display that was present before and is missing now gives only the hand-display clause.
QString Session::identityChange(const UnitIdentity& driverBefore, const UnitIdentity& driverNow, bool displayKnown,
                                bool displayBefore, bool displayNow)
{
    QStringList changes;
    if (!sameIdentity(driverBefore, driverNow)) {
        const auto text = [](const UnitIdentity& i) {
            return i.known ? QString::fromStdString(i.text) : QStringLiteral("unknown");
        };
        changes << QStringLiteral("driver %1 before, %2 now").arg(text(driverBefore), text(driverNow));
    }
    if (displayKnown && displayBefore != displayNow)
        changes << (displayBefore ? QStringLiteral("hand display connected before, not now")
                                  : QStringLiteral("no hand display before, one now"));
    if (changes.isEmpty())
        return {};
    return QStringLiteral("After the line was reopened another unit answered (%1); the session was disconnected. "
                          "Check which unit is on the port, then connect again.")
        .arg(changes.join(QStringLiteral("; ")));
}

PollResult Session::Poll()
{
    PollResult r;
    r.phase = phase_;
    // Nothing is sent and the phase does not advance.
    if (!working_.linked) {
        r.outcome = Outcome::NotConnected;
        return r;
    }
    if (!comm_.IsConnected()) {
        // Someone closed the port or dropped the identification under us.
        r.outcome = Outcome::LinkError;
    } else {
        // Values are taken over only from a complete cycle: a half-read
        // cycle must not mix new positions with an old register.
        StatusSnapshot next = working_;
        const UnitIdentity driverBefore = working_.driver;
        // The display presence counts only if a complete read filled the snapshot; otherwise it is
        // not compared.
        const bool displayKnown = working_.valid;
        const bool displayBefore = working_.displayConnected;
        r.error = readCycle(phase_, next);
        if (!r.error.isEmpty()) {
            r.repaired = true;
            // Connect resets reopensSeen_, records the new driver identity, republishes and, on
            // failure, unlinks. If it fails, r.error keeps the cycle's text and the cycle ends in
            // LinkError.
            comm_.GetPort()->SetOpen(false);
            clock().sleepFor(RepairPause);
            const std::string name = portName_;
            const ConnectResult c = Connect(name, false);
            if (c.ok()) {
                // The retry starts from the snapshot that Connect just seeded from the document.
                next = working_;
                r.error = readCycle(phase_, next);
            }
        }
        // The link itself reopens the port after a failed attempt, and this
        // repair does too: a replugged adapter may come back under the name of
        // another unit's, and only the same unit may carry on the session.
        if (r.error.isEmpty() && (r.repaired || comm_.ReopenCount() != reopensSeen_)) {
            r.repaired = true;
            UnitIdentity driverNow = working_.driver;
            // Identification is repeated only when the link reopened by itself since the last
            // known identity. After a repair, Connect has already identified and set reopensSeen_
            // to the current count.
            if (comm_.ReopenCount() != reopensSeen_) {
                if (comm_.Identify() && comm_.IsIdentified())
                    driverNow = identityOf(comm_);
                else
                    r.error = QStringLiteral("No identification after the line was reopened");
            }
            if (r.error.isEmpty()) {
                r.error = identityChange(driverBefore, driverNow, displayKnown, displayBefore, next.displayConnected);
                r.unitChanged = !r.error.isEmpty();
                // Closing the port makes the next IsConnected check fail; the error then leads to
                // the unlinking below.
                if (r.unitChanged)
                    comm_.GetPort()->SetOpen(false);
            }
        }
        reopensSeen_ = comm_.ReopenCount();
        // The phase advances for every cycle that ran, failed or not: 7 wraps to 0.
        phase_ = (phase_ + 1) % Phases;
        if (r.error.isEmpty()) {
            // The rotator offset is taken from the document cache, not read from the unit.
            next.rotatorOffset = cachedInt(conf_, OffsetName, 0);
            next.valid = true;
            next.stale = false;
            next.readAt = StatusSnapshot::Clock::now();
            // The counter grows only with cycles whose values were taken over.
            ++next.cycle;
            working_ = next;
            publish(working_);
            return r;
        }
        r.outcome = Outcome::LinkError;
    }
    // Nothing may read the cached register as "moving" while the unit is gone;
    // the snapshot keeps the last values and says they are stale.
    conf_.SetDeviceValue(DeviceName, StatusName, 0, 0, 0);
    // The session was linked when the cycle began; from now on Poll() sends
    // nothing until the next Connect, so the loss is reported once.
    setLinked(false);
    publish(working_);
    emit linkLost();
    return r;
}

StatusSnapshot Session::snapshot() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return published_;
}

// The signal is emitted after the lock is released. A directly connected slot that calls
// snapshot() would otherwise deadlock on the non-recursive mutex.
void Session::publish(const StatusSnapshot& s)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        published_ = s;
    }
    emit snapshotUpdated(s);
}

// ---- Commands ----

CommandResult Session::fromLink(bool ok) const
{
    // Only the link's refusal error carries a device code; every other error becomes LinkError.
    CommandResult r;
    if (ok)
        return r;
    r.linkError = comm_.GetLastError();
    if (r.linkError == kLinkRefused) {
        r.outcome = Outcome::Refused;
        r.deviceCode = comm_.GetDeviceError();
    } else {
        r.outcome = Outcome::LinkError;
    }
    return r;
}

CommandResult Session::fromDocument(const QString& error) const
{
    if (error.isEmpty())
        return {};
    CommandResult r = fromLink(false);
    // The document refuses some requests before anything is sent (unknown
    // parameter, no document); the link then has no error of its own.
    if (r.linkError == kLinkOk)
        r.outcome = Outcome::Failed;
    return r;
}

// An empty payload is passed as a null pointer with size 0.
CommandResult Session::send(const Request& r)
{
    return fromLink(
        comm_.Transact(r.command, r.payload.empty() ? nullptr : r.payload.data(), static_cast<int>(r.payload.size())));
}

// The awake check uses the working snapshot's register, which can be as old as the last cycle.
bool Session::WakeDriver()
{
    if (driverAwake(working_.statusRegister))
        return true;
    emit activityChanged(Activity::WakingDriver);
    const bool ok = send(torqueRequest(true)).ok();
    if (ok)
        clock().sleepFor(WakeSettle);
    emit activityChanged(Activity::Idle);
    return ok;
}

CommandResult Session::MoveTo(Axis axis, std::int32_t steps)
{
    if (!comm_.IsConnected())
        return {Outcome::NotConnected, 0, 0};
    // A failed wake is reported from the link's last error.
    if (!WakeDriver())
        return fromLink(false);
    return WriteParameter(TargetName, static_cast<int>(axis), steps);
}

CommandResult Session::Stop(Axis axis)
{
    if (!comm_.IsConnected())
        return {Outcome::NotConnected, 0, 0};
    return send(stopRequest(axis));
}

CommandResult Session::JogStart(Axis axis, bool fast, bool inward)
{
    if (!comm_.IsConnected())
        return {Outcome::NotConnected, 0, 0};
    return send(jogStartRequest(axis, fast, inward));
}

CommandResult Session::Home(Axis axis)
{
    return send(homingRequest(axis));
}

CommandResult Session::Torque(bool on)
{
    if (!comm_.IsConnected())
        return {Outcome::NotConnected, 0, 0};
    return send(torqueRequest(on));
}

// The second reset is sent even when the first failed. The first failure wins: first Refused with
// second Ok returns Refused.
CommandResult Session::ResetDiagnosis()
{
    if (!comm_.IsConnected())
        return {Outcome::NotConnected, 0, 0};
    const CommandResult first = send(resetDiagnosisRequest());
    clock().sleepFor(ResetDiagnosisPause);
    const CommandResult second = send(resetDiagnosisRequest());
    return first.ok() ? second : first;
}

CommandResult Session::FactoryReset()
{
    if (!comm_.IsConnected())
        return {Outcome::NotConnected, 0, 0};
    return fromLink(comm_.FactoryReset());
}

CommandResult Session::ForceOrigin(Axis axis)
{
    // There is no connection check here; a closed link shows up as the document's error.
    return WriteParameter(QStringLiteral("set_position"), static_cast<int>(axis), 1);
}

CommandResult Session::ReadParameter(const QString& name, int column, std::int32_t& value)
{
    return fromDocument(conf_.ReadProperty(DeviceName, name, 0, column, value));
}

CommandResult Session::WriteParameter(const QString& name, int column, std::int32_t value)
{
    return fromDocument(conf_.WriteProperty(DeviceName, name, 0, column, value));
}

// ---- Transfers ----

TransferResult Session::upload()
{
    // configurationUploaded is emitted after a failed attempt as well, because the document may be
    // partly refilled.
    emit activityChanged(Activity::Uploading);
    TransferResult t;
    if (!comm_.Identify()) {
        t.outcome = Outcome::NotConnected;
    } else {
        t.error = conf_.UploadAll(DeviceName);
        if (!t.error.isEmpty())
            t.outcome = Outcome::Failed;
    }
    emit configurationUploaded();
    emit activityChanged(Activity::Idle);
    return t;
}

TransferResult Session::UploadConfiguration()
{
    // Only the values are reseeded; valid and stale are not changed here.
    TransferResult t = upload();
    if (t.ok()) {
        seedFromDocument(working_);
        publish(working_);
    }
    return t;
}

TransferResult Session::DownloadConfiguration()
{
    TransferResult t;
    if (!comm_.Identify())
        return {Outcome::NotConnected, QString()};
    const StoreGuard guard = BeginStoredWrites();
    if (!guard.result.ok())
        return {guard.result.outcome, guard.error};
    // A failed download returns before the store, so the unit keeps its stored values.
    t.error = conf_.DownloadAll(DeviceName);
    if (!t.error.isEmpty()) {
        t.outcome = Outcome::Failed;
        return t;
    }
    t.outcome = StoreWrites(guard, &t.error).outcome;
    return t;
}

// ---- Writes that end with the store ----

namespace {

// A unit that only fell asleep keeps these bits, which lets restartBetween tell sleep from
// restart.
constexpr std::uint32_t OriginBits = status::FocOrigin | status::RotOrigin;

// aroundStore selects the text for a restart seen after the store command, when old or new values
// survive whole.
QString restartText(bool aroundStore)
{
    if (aroundStore)
        return QStringLiteral("The unit restarted while it was storing the values: it now holds either its previous "
                              "values or the new ones, not a mix. Check its power supply and cable, then repeat "
                              "the operation.");
    return QStringLiteral("The unit restarted part-way through the writes, so only some of the new values reached it "
                          "and none was stored: after its next restart it has its previous values again. Check its "
                          "power supply and cable, then repeat the operation.");
}

} // namespace

bool Session::restartBetween(std::uint32_t before, std::uint32_t after)
{
    // A shared origin bit means no restart: before awake with FocOrigin and after asleep with
    // FocOrigin gives false. Before awake and after asleep with no origin bit in common gives
    // true.
    if ((before & after & OriginBits) != 0)
        return false;
    return driverAwake(before) && !driverAwake(after);
}

// Torque on is sent first so that the awake bits the restart check depends on are set.
Session::StoreGuard Session::BeginStoredWrites()
{
    StoreGuard g;
    g.result = send(torqueRequest(true));
    if (!g.result.ok())
        return g;
    std::int32_t v = 0;
    g.result = ReadParameter(StatusName, 0, v);
    // One retry after WakeSettle; a second reading without the awake bits fails the guard.
    if (g.result.ok() && !driverAwake(static_cast<std::uint32_t>(v))) {
        // A driver that takes a moment to power its motors.
        clock().sleepFor(WakeSettle);
        g.result = ReadParameter(StatusName, 0, v);
    }
    if (!g.result.ok())
        return g;
    g.statusRegister = static_cast<std::uint32_t>(v);
    if (!driverAwake(g.statusRegister)) {
        // Without the mark a restart could not be told; nothing is written.
        g.result = {Outcome::Failed, 0, 0};
        g.error = QStringLiteral("The driver did not switch its motors on, so a restart during the writes could not "
                                 "be detected; nothing was written.");
    }
    return g;
}

CommandResult Session::StoreWrites(const StoreGuard& guard, QString* error)
{
    // The reading is compared with the guard's register taken before any write. A detected restart
    // turns the result into Restarted and fills the operator text.
    const auto check = [&](bool aroundStore) {
        std::int32_t v = 0;
        CommandResult c = ReadParameter(StatusName, 0, v);
        if (c.ok() && restartBetween(guard.statusRegister, static_cast<std::uint32_t>(v))) {
            c.outcome = Outcome::Restarted;
            if (error)
                *error = restartText(aroundStore);
        }
        return c;
    };
    CommandResult c = check(false);
    if (c.ok())
        c = fromLink(comm_.StoreParameters());
    if (c.ok())
        c = check(true);
    return c;
}

} // namespace qz::device
