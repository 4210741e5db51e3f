/*
 * Builds the serial stack in dependency order and drives polling through the tick timer. Every
 * client operation takes the line lease before it asks the session or motion. Each poll cycle
 * emits polled, which is wired directly to compensate, so temperature compensation runs on the
 * polling thread inside that cycle's lease. Compensation state sits behind tempMutex_, apart from
 * the line, so status queries and settings changes never wait for a line transaction. The
 * destructor finishes the cadence before any part of the stack is destroyed.
 */
#include "Unit.h"

#include "Communicationobjects.h"
#include "Configmodule.h"
#include "Displaycommunication.h"
#include "DocumentValues.h"
#include "Mycom.h"
#include "Paths.h"
#include "ProgramFolder.h"
#include "SerialBackend.h"
#include "TempCompSettings.h"

#include <QThread>

#include <cmath>

namespace qz::device {

Unit::Unit(Options options, QObject* parent) : QObject(parent)
{
    // Registered so that PollResult can be delivered through queued connections to receivers on
    // other threads.
    qRegisterMetaType<PollResult>();
    comm_ = std::make_unique<CommObjClass>();
    // The port starts with no name; Connect supplies one each time it opens the line.
    auto* port = new MyCOM(std::string());
    comm_->SetPort(port);
    port->SetReadTimeout(options.readTimeoutMs);
    // The order of construction follows the dependencies: the document needs the link, the session
    // needs both, and motion needs the session.
    conf_ = std::make_unique<TConf>();
    conf_->setCommObject(comm_.get());
    session_ = std::make_unique<Session>(*comm_, *conf_);
    motion_ = std::make_unique<Motion>(*session_);
    display_ = std::make_unique<PCD_Communication>(conf_.get(), DeviceName, QStringLiteral("id_pc_display_comm"), 1000);
    // The default ThreadTickTimer starts its thread here but does not tick until start() is
    // called.
    timer_ = options.pollTimer ? std::move(options.pollTimer) : std::make_unique<ThreadTickTimer>();
    timer_->onTick = [this] { pollOnce(); };
    clock_ = options.clock ? std::move(options.clock) : [] { return std::chrono::steady_clock::now(); };
    // DirectConnection makes compensate run synchronously on the emitting thread, before pollOnce
    // returns and while the cycle still holds the lease. A queued delivery to a Unit living on
    // another thread would run it outside that lease.
    connect(this, &Unit::polled, this, &Unit::compensate, Qt::DirectConnection);
}

Unit::Unit() : Unit(Options{}) {}

Unit::~Unit()
{
    // The cadence goes first: a tick in progress ends before the stack does.
    // That tick still asks the timer whether polling goes on, so the timer
    // is finished while timer_ holds it; reset() clears the pointer before
    // the timer's own destructor would wait for the tick.
    timer_->finish();
    timer_.reset();
}

QString Unit::LoadDefaultConfiguration()
{
    const LineLease held = lease();
    return conf_->LoadConfiguration(programFile(QStringLiteral("config/default/config.xml")));
}

PollResult Unit::pollOnce()
{
    const LineLease held = lease();
    PollResult r;
    // A tick that arrives after stop(), or a manual call while the cadence is off, reports
    // NotConnected without polling.
    if (!timer_->isActive()) {
        r.outcome = Outcome::NotConnected;
        return r;
    }
    if (session_->IsIdentified())
        r = session_->Poll();
    else
        r.outcome = Outcome::NotConnected;
    // Any failed cycle, or a session that is no longer identified, stops the cadence, so linkState
    // falls from Linked to Identified or Closed. The cached status register in the document is set
    // to 0 instead of keeping the last polled value.
    if (r.outcome != Outcome::Ok || !session_->IsIdentified()) {
        timer_->stop();
        conf_->SetDeviceValue(DeviceName, StatusName, 0, 0, 0);
    }
    // Emitted for every cycle that got past the timer check, including failed ones; compensate
    // ignores any outcome other than Ok.
    emit polled(r);
    return r;
}

LinkState Unit::linkState() const
{
    if (!comm_->IsConnected())
        return LinkState::Closed;
    // With the port open, only the running cadence tells Linked from Identified, so stopPolling
    // alone turns Linked into Identified.
    return timer_->isActive() ? LinkState::Linked : LinkState::Identified;
}

ConnectResult Unit::Connect(const std::string& portName, bool loadConfiguration)
{
    const LineLease held = lease();
    // The cadence is stopped before the port is closed and reopened, so a queued tick sees
    // isActive() false and does not poll a half-made link.
    timer_->stop();
    session_->Disconnect();
    const ConnectResult r = session_->Connect(portName, loadConfiguration);
    if (r.ok()) {
        // The name is kept only on success, so a later AttachClient reconnects on the last port
        // that opened.
        setPortName(portName);
        startPolling();
    }
    return r;
}

void Unit::Disconnect(bool tellUnit)
{
    const LineLease held = lease();
    timer_->stop();
    if (tellUnit)
        session_->DisconnectUnit();
    else
        session_->Disconnect();
}

std::string Unit::lastOpenError()
{
    const LineLease held = lease();
    return comm_->GetPort()->LastOpenError();
}

std::string Unit::portHolder(const std::string& portName)
{
    // Only names the process holding the port and does not touch the line, so it takes no lease.
    return serial::portHolder(qz::resolvePortPath(portName));
}

void Unit::setPortName(const std::string& name)
{
    // A mutex of its own lets portName() be read without the line lease.
    std::lock_guard lk(portMutex_);
    portName_ = name;
}

std::string Unit::portName() const
{
    std::lock_guard lk(portMutex_);
    return portName_;
}

ConnectResult Unit::AttachClient()
{
    const LineLease held = lease();
    ConnectResult r;
    // Only the session's step decides whether this take connects; clientDone runs only when the
    // result reports ok, so a failed connect does not count the client.
    if (session_->clientStep(true) == ClientStep::Connect)
        r = Connect(portName(), true);
    if (r.ok())
        session_->clientDone(true);
    return r;
}

void Unit::DetachClient()
{
    const LineLease held = lease();
    if (session_->clientStep(false) == ClientStep::Disconnect)
        Disconnect();
    // Runs whether or not this give-back disconnected; the session's own counting decides what it
    // changes.
    session_->clientDone(false);
}

int Unit::clientCount() const
{
    return session_->clientCount();
}

ClientMove Unit::MoveFocuser(std::int32_t steps)
{
    const LineLease held = lease();
    const ClientMove c = moveFocuserTo(steps);
    // Only a client's explicit move resets the compensation reference. Compensation's own moves go
    // through moveFocuserTo directly, so a successful one keeps the reference.
    if (c.ok()) {
        std::lock_guard lk(tempMutex_);
        tempComp_.resetReference();
    }
    return c;
}

ClientMove Unit::moveFocuserTo(std::int32_t steps)
{
    const LineLease held = lease();
    ClientMove c;
    c.move.steps = steps;
    if (!session_->IsIdentified()) {
        c.move.outcome = Outcome::NotConnected;
        return c;
    }
    // The travel rule is the motion's own, the same for the window and every client.
    c.move = motion_->MoveFocuserTo(steps);
    return c;
}

ClientMove Unit::MoveRotator(double cameraDegrees)
{
    const LineLease held = lease();
    ClientMove c;
    c.move = motion_->MoveRotatorTo(cameraDegrees);
    return c;
}

Unit::SyncResult Unit::SyncRotator(double cameraDegrees)
{
    const LineLease held = lease();
    SyncResult r;
    // A non-finite angle is OutOfRange once identified; without identification it is always
    // NotConnected.
    if (!session_->IsIdentified() || !std::isfinite(cameraDegrees)) {
        r.setting.outcome = session_->IsIdentified() ? Outcome::OutOfRange : Outcome::NotConnected;
        return r;
    }
    const MotionValues v = motion_->values();
    // std::remainder picks the nearest turn. For example, offset 5, camera 350 and target 10 give
    // remainder(-340, 360) = 20, so the offset is 25, which exceeds 20 and is refused.
    r.offsetDegrees = v.offsetAngle + std::remainder(cameraDegrees - v.cameraAngle, 360.0);
    if (std::fabs(r.offsetDegrees) > MaxSyncOffsetDegrees) {
        r.setting.outcome = Outcome::OutOfRange;
        return r;
    }
    // The offset is written as the operator types it, degrees/minutes/seconds.
    const long long arcsec = std::llround(std::fabs(r.offsetDegrees) * 3600.0);
    r.setting = motion_->SetCameraOffset(static_cast<int>(arcsec / 3600), static_cast<int>(arcsec / 60 % 60),
                                         static_cast<int>(arcsec % 60), r.offsetDegrees < 0);
    return r;
}

ClientMove Unit::MoveRotatorMechanical(double mechanicalDegrees)
{
    const LineLease held = lease();
    if (!std::isfinite(mechanicalDegrees)) {
        ClientMove c;
        c.move.outcome = Outcome::OutOfRange;
        return c;
    }
    const MotionValues v = motion_->values();
    // The limits are stored in ten-thousandths of a degree; adding the offset turns them into
    // camera-angle bounds for ChooseTurn.
    const double a = ReduceAngle(mechanicalDegrees + v.offsetAngle);
    return MoveRotator(ChooseTurn(a, v.cameraAngle, v.offsetAngle + v.rotatorLimitMin / 10000.0,
                                  v.offsetAngle + v.rotatorLimitMax / 10000.0));
}

ClientMove Unit::Park()
{
    const LineLease held = lease();
    ClientMove c;
    c.move = motion_->Park();
    return c;
}

ClientMove Unit::Home(Axis axis)
{
    const LineLease held = lease();
    ClientMove c;
    if (!session_->IsIdentified())
        c.move.outcome = Outcome::NotConnected;
    else if (motion_->movingCached(axis))
        c.move.outcome = Outcome::Busy;
    if (!c.ok())
        return c;
    c.move.command = session_->Home(axis);
    c.move.outcome = c.move.command.outcome;
    return c;
}

CommandResult Unit::Halt(Axis axis)
{
    // The urgent lease takes the line ahead of ordinary waiters.
    const LineLease held = lease(true);
    return motion_->HaltAxis(axis);
}

std::string Unit::setTempComp(const TempCompSettings& settings)
{
    QString file;
    {
        std::lock_guard lk(tempMutex_);
        // The settings are checked and applied under tempMutex_. Only the file path is copied out,
        // so the save runs after the mutex is released.
        std::string why = tempComp_.setSettings(settings);
        if (!why.empty())
            return why;
        file = tempCompFile_;
    }
    if (file.isEmpty())
        return {};
    // cfg.ini is written by the owner's thread only (the window saves its own
    // settings there too); a client's job thread hands the save over.
    auto save = [this, file, settings] {
        const QString error = saveTempCompSettings(file, settings);
        if (!error.isEmpty())
            emit tempCompLog(QStringLiteral("Temperature compensation settings not saved: %1").arg(error));
    };
    // On the owner's thread the save runs at once; otherwise it is queued to the Unit's thread.
    // Either way the caller gets "" at once, and any save error arrives on tempCompLog.
    if (QThread::currentThread() == thread())
        save();
    else
        QMetaObject::invokeMethod(this, save, Qt::QueuedConnection);
    return {};
}

QString Unit::useTempCompFile(const QString& iniPath)
{
    const TempCompLoad load = loadTempCompSettings(iniPath);
    std::lock_guard lk(tempMutex_);
    tempCompFile_ = iniPath;
    // Whatever the file yielded is applied; setSettings' refusal text is dropped here, and only
    // the file's error is returned.
    tempComp_.setSettings(load.settings);
    return load.error;
}

Unit::TempCompStatus Unit::tempCompStatus() const
{
    std::lock_guard lk(tempMutex_);
    TempCompStatus s;
    // All fields are read under one lock, so state, reason and text describe the same moment.
    s.settings = tempComp_.settings();
    s.state = tempComp_.state();
    s.reason = tempComp_.reason();
    s.average = tempComp_.average();
    s.held = tempComp_.held();
    s.text = tempComp_.describe();
    return s;
}

void Unit::holdTempComp(bool on)
{
    std::lock_guard lk(tempMutex_);
    // hold() records the clock time, and the settings' hold limit is counted from it.
    if (on)
        tempComp_.hold(clock_());
    else
        tempComp_.release();
}

std::optional<double> Unit::averagedTemperature() const
{
    std::lock_guard lk(tempMutex_);
    return tempComp_.average();
}

// On the polling thread, inside the cycle's lease: a client's move waits
// for at most this one cycle.
void Unit::compensate(const PollResult& result)
{
    if (result.outcome != Outcome::Ok)
        return;
    // The step limit is read before tempMutex_ is taken.
    const std::int32_t maxStep = motion_->values().focuserMaxStep;
    std::optional<TempCompMove> move;
    QString note;
    {
        std::lock_guard lk(tempMutex_);
        move = tempComp_.feed(clock_(), session_->snapshot(), maxStep);
        const TempCompState st = tempComp_.state();
        // Every change is remembered, but only a change into or out of Paused is logged. For
        // example, Active to Paused logs a line, while Off to Active does not.
        if (st != lastTempState_ || tempComp_.reason() != lastTempReason_) {
            if (st == TempCompState::Paused || lastTempState_ == TempCompState::Paused)
                note = QStringLiteral("Temperature compensation %1").arg(QString::fromStdString(tempComp_.describe()));
            lastTempState_ = st;
            lastTempReason_ = tempComp_.reason();
        }
    }
    if (!note.isEmpty())
        emit tempCompLog(note);
    if (!move)
        return;
    // A refused move resets the reference, so the next cycles measure drift from the temperature
    // at which the focuser actually stands.
    const ClientMove c = moveFocuserTo(move->target);
    if (!c.ok()) {
        std::lock_guard lk(tempMutex_);
        tempComp_.resetReference();
    }
    // The move is logged whether or not the unit accepted it; the suffix marks a clamped target or
    // a refusal.
    emit tempCompLog(QStringLiteral("Temperature compensation: %1 °C (reference %2 °C), focuser %3%4 steps to %5%6")
                         .arg(move->temperature, 0, 'f', 2)
                         .arg(move->reference, 0, 'f', 2)
                         .arg(move->steps > 0 ? QStringLiteral("+") : QString())
                         .arg(move->steps)
                         .arg(move->target)
                         .arg(c.ok() ? (move->clamped ? QStringLiteral(" (end of travel)") : QString())
                                     : QStringLiteral(" - refused by the unit")));
}

} // namespace qz::device
