/*
 * Runs the QZ focuser and rotator as one INDI device. Connect builds the Unit once (configuration
 * document, session, hand display and temperature compensation), opens the port and starts a
 * timer. Each TimerHit polls the unit, republishes its state through refresh and showTempComp, and
 * re-arms itself. Client requests arrive through ISNewText, ISNewNumber and ISNewSwitch, which
 * check numbers against their properties before handing work to INDI's base classes or to the
 * driver's own handlers. Moves go through the Unit or the MotionAdapter, so refusals match the
 * panel's, and a failed poll ends the connection through lineLost.
 */
#include "QzDriver.h"

#include "ProgramFolder.h"

#include "Configmodule.h"
#include "Displaycommunication.h"
#include "DocumentValues.h"
#include "MotionAdapter.h"
#include "Paths.h"
#include "Session.h"
#include "TempCompSettings.h"
#include "TempFit.h"
#include "Unit.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#ifdef QZ_CONFIG_NEEDS_GUI
#include <QGuiApplication>
#endif

#include <cmath>
#include <cstring>

namespace qz::indi {

using namespace qz::device;

namespace {

const char* const RotatorGroup = "Rotator";
const char* const UnitGroup = "QZ";
const char* const TempCompGroup = "Temperature";

// Indices into StatusL, in the order the lights are filled and published. LightCount sizes both
// the vector and the lights array built in refresh.
enum StatusLight { FocMoving, FocDiagnosis, FocOrigin, RotMoving, RotDiagnosis, RotOrigin, Display, LightCount };

// The Qt objects of the device layer need an application object; INDI's
// event loop stays in charge, so it is made here and never run.
std::unique_ptr<QCoreApplication> makeApplication()
{
    // When a Qt application already exists, none is made and nothing is owned.
    if (QCoreApplication::instance())
        return nullptr;
    // Static because Qt refers to argc and argv for the whole life of the application.
    static int argc = 1;
    static char name[] = "indi_qz";
    static char* argv[] = {name, nullptr};
#ifdef QZ_CONFIG_NEEDS_GUI
    // With no display server, a GUI application still needs a platform. Offscreen is chosen only
    // when the user has not set one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    auto app = std::make_unique<QGuiApplication>(argc, argv);
#else
    auto app = std::make_unique<QCoreApplication>(argc, argv);
#endif
    // The C locale keeps number formatting and parsing independent of the user's language
    // settings.
    QLocale::setDefault(QLocale::c());
    return app;
}

// The program's own files live beside it, as for the panel.

std::string describe(const CommandResult& r)
{
    // Turns an outcome into the tail of a log sentence. The link error and the device code are
    // appended only for the outcomes that carry them.
    switch (r.outcome) {
    case Outcome::Ok: return "done";
    case Outcome::NotConnected: return "the unit is not connected";
    case Outcome::LinkError: return "no valid answer from the unit (link error " + std::to_string(r.linkError) + ")";
    case Outcome::Refused: return "the unit refused it (code " + std::to_string(r.deviceCode) + ")";
    case Outcome::Busy: return "the axis is moving";
    case Outcome::OutOfRange: return "the value is out of range";
    case Outcome::Failed: return "the configuration document refused it";
    case Outcome::Restarted: return "the unit restarted part-way, nothing was stored; repeat it";
    }
    // Reached only for a value outside the enum's listed outcomes.
    return "failed";
}

std::string describe(const MoveReply& r)
{
    // A document failure that carries its own message is reported as that message alone.
    if (r.outcome == Outcome::Failed && !r.error.isEmpty())
        return r.error.toStdString();
    // When the command itself succeeded, the move's own outcome is described instead, so a Busy or
    // OutOfRange refusal reads as such. Otherwise the command's failure is the reason.
    const std::string why = describe(r.command.outcome == Outcome::Ok ? CommandResult{r.outcome, 0, 0} : r.command);
    // The stage tells how far the move got before it failed. None leaves just the plain reason.
    switch (r.stage) {
    case MoveStage::Wake: return "unable to wake the driver: " + why;
    case MoveStage::ReadPosition: return "unable to read the position before the target: " + why;
    case MoveStage::WriteTarget: return "the target was not written: " + why;
    case MoveStage::WaitStart: return "the target was written but the status could not be read: " + why;
    case MoveStage::None: break;
    }
    return why;
}

void setText(IText& t, const std::string& value)
{
    IUSaveText(&t, value.c_str());
}

// An empty initial text leaves the element without a buffer.
std::string textOf(const IText& t)
{
    return t.text ? t.text : "";
}

// Empty when there is no configuration folder. ensureSession then skips the compensation file,
// while learnFit passes the empty path on as it is.
QString settingsFile(const char* name)
{
    const std::string folder = configFolder();
    return folder.empty() ? QString() : QString::fromStdString(folder + "/" + name);
}

IPState tempCompLight(TempCompState s)
{
    // Busy while compensation gathers or waits, ok while it tracks or holds, alert while paused.
    switch (s) {
    case TempCompState::Off: return IPS_IDLE;
    case TempCompState::Averaging:
    case TempCompState::Waiting: return IPS_BUSY;
    case TempCompState::Tracking:
    case TempCompState::Held: return IPS_OK;
    case TempCompState::Paused: return IPS_ALERT;
    }
    return IPS_IDLE;
}

// Sets a two-way switch to first or second; true when that changed it.
bool setPair(ISwitch (&s)[2], bool first)
{
    const ISState a = first ? ISS_ON : ISS_OFF;
    const ISState b = first ? ISS_OFF : ISS_ON;
    // Compared before writing, so callers publish only on a real change. For example, {ON, OFF}
    // set to first returns false.
    const bool changed = s[0].s != a || s[1].s != b;
    s[0].s = a;
    s[1].s = b;
    return changed;
}

} // namespace

QzDriver::QzDriver() : RotatorInterface(this)
{
    setVersion(1, 0);
    // The maximum position is advertised through the base class but made read-only in
    // initProperties, because the travel belongs to the unit.
    FI::SetCapability(FOCUSER_CAN_ABS_MOVE | FOCUSER_CAN_REL_MOVE | FOCUSER_CAN_ABORT | FOCUSER_HAS_BACKLASH);
    // Rotator homing maps onto the unit's home command. Sync maps onto the camera offset (see
    // SyncRotator).
    RI::SetCapability(ROTATOR_CAN_ABORT | ROTATOR_CAN_HOME | ROTATOR_CAN_SYNC);
    // Our own link opens the port (exclusively, with the unit's settings), so
    // INDI's serial plugin must not open it first.
    setSupportedConnections(CONNECTION_NONE);
}

QzDriver::~QzDriver()
{
    // The adapter holds a reference to the Unit's session, so it is destroyed before the Unit that
    // owns that session.
    motion_.reset();
    unit_.reset();
}

bool QzDriver::initProperties()
{
    INDI::Focuser::initProperties();
    RI::initProperties(RotatorGroup);
    // The Focuser base class sets its own interface bits. The rotator bit is added so clients see
    // both interfaces.
    setDriverInterface(getDriverInterface() | ROTATOR_INTERFACE);
    setDefaultPollingPeriod(DefaultPollMs);
    // These bounds limit POLLING_PERIOD. acceptNumbers checks client values and saved values
    // against them.
    setPollingPeriodRange(100, 10000);

    // The driver's own port text, used because no INDI connection plugin is supported.
    // ISGetProperties restores the saved value.
    IUFillText(&PortT[0], "PORT", "Port", "/dev/ttyUSB0");
    IUFillTextVector(&PortTP, PortT, 1, getDeviceName(), "DEVICE_PORT", "Ports", CONNECTION_TAB, IP_RW, 60, IPS_IDLE);

    // The travel is the unit's limit; it is set on the unit, not by clients.
    FocusMaxPosNP.p = IP_RO;
    // Placeholders until refreshLimits sets the unit's travel on connection. Absolute positions
    // start at 0, and relative moves are capped at 100000 steps until then.
    FocusAbsPosN[0].min = 0;
    FocusAbsPosN[0].step = 100;
    FocusRelPosN[0].max = 100000;

    IUFillNumber(&TemperatureN[0], "TEMPERATURE", "Celsius", "%6.1f", -100, 100, 0, 0);
    IUFillNumberVector(&TemperatureNP, TemperatureN, 1, getDeviceName(), "FOCUS_TEMPERATURE", "Temperature",
                       MAIN_CONTROL_TAB, IP_RO, 0, IPS_IDLE);

    // Shown in degrees. refreshLimits converts them from the unit's ten-thousandths.
    IUFillNumber(&RotatorLimitsN[0], "MIN", "Minimum (deg)", "%.1f", -360, 360, 0, 0);
    IUFillNumber(&RotatorLimitsN[1], "MAX", "Maximum (deg)", "%.1f", -360, 360, 0, 0);
    IUFillNumberVector(&RotatorLimitsNP, RotatorLimitsN, 2, getDeviceName(), "QZ_ROTATOR_LIMITS", "Limits",
                       RotatorGroup, IP_RO, 0, IPS_IDLE);

    IUFillText(&VersionT[0], "DRIVER", "Driver", "?");
    IUFillText(&VersionT[1], "DISPLAY", "Display", "?");
    IUFillTextVector(&VersionTP, VersionT, 2, getDeviceName(), "QZ_VERSIONS", "Versions", UnitGroup, IP_RO, 0,
                     IPS_IDLE);
    // An empty text means no diagnosis. refresh compares new texts against these to find a
    // diagnosis that has just appeared or just cleared.
    IUFillText(&DiagnosisT[0], "FOCUSER", "Focuser", "");
    IUFillText(&DiagnosisT[1], "ROTATOR", "Rotator", "");
    IUFillTextVector(&DiagnosisTP, DiagnosisT, 2, getDeviceName(), "QZ_DIAGNOSIS", "Diagnosis", UnitGroup, IP_RO, 0,
                     IPS_IDLE);
    IUFillLight(&StatusL[FocMoving], "FOC_MOVING", "Focuser moving", IPS_IDLE);
    IUFillLight(&StatusL[FocDiagnosis], "FOC_DIAGNOSIS", "Focuser diagnosis", IPS_IDLE);
    IUFillLight(&StatusL[FocOrigin], "FOC_ORIGIN", "Focuser origin", IPS_IDLE);
    IUFillLight(&StatusL[RotMoving], "ROT_MOVING", "Rotator moving", IPS_IDLE);
    IUFillLight(&StatusL[RotDiagnosis], "ROT_DIAGNOSIS", "Rotator diagnosis", IPS_IDLE);
    IUFillLight(&StatusL[RotOrigin], "ROT_ORIGIN", "Rotator origin", IPS_IDLE);
    IUFillLight(&StatusL[Display], "DISPLAY", "Hand display", IPS_IDLE);
    IUFillLightVector(&StatusLP, StatusL, LightCount, getDeviceName(), "QZ_STATUS", "Status", UnitGroup, IPS_IDLE);
    // Neither torque state is on at first. On the first poll, the IDLE state makes refresh publish
    // the state the unit reports.
    IUFillSwitch(&TorqueS[0], "TORQUE_ON", "On", ISS_OFF);
    IUFillSwitch(&TorqueS[1], "TORQUE_OFF", "Off", ISS_OFF);
    IUFillSwitchVector(&TorqueSP, TorqueS, 2, getDeviceName(), "QZ_TORQUE", "Torque", UnitGroup, IP_RW, ISR_1OFMANY, 0,
                       IPS_IDLE);
    IUFillSwitch(&HomingS[0], "FOCUSER", "Focuser", ISS_OFF);
    IUFillSwitch(&HomingS[1], "ROTATOR", "Rotator", ISS_OFF);
    // At most one axis per request. The pressed switch stays on while homing runs, and refresh
    // clears it when the axis stops.
    IUFillSwitchVector(&HomingSP, HomingS, 2, getDeviceName(), "QZ_HOMING", "Homing", UnitGroup, IP_RW, ISR_ATMOST1, 0,
                       IPS_IDLE);
    IUFillSwitch(&ResetDiagnosisS[0], "RESET", "Reset", ISS_OFF);
    IUFillSwitchVector(&ResetDiagnosisSP, ResetDiagnosisS, 1, getDeviceName(), "QZ_RESET_DIAGNOSIS", "Diagnosis",
                       UnitGroup, IP_RW, ISR_ATMOST1, 0, IPS_IDLE);

    // Shown as off and IDLE until showTempComp fills in the unit's settings. The IDLE state forces
    // that first publication.
    IUFillSwitch(&TempCompS[0], "INDI_ENABLED", "On", ISS_OFF);
    IUFillSwitch(&TempCompS[1], "INDI_DISABLED", "Off", ISS_ON);
    IUFillSwitchVector(&TempCompSP, TempCompS, 2, getDeviceName(), "TEMP_COMPENSATION", "Compensation", TempCompGroup,
                       IP_RW, ISR_1OFMANY, 0, IPS_IDLE);
    // The coefficient is bounded symmetrically by TempCompSettings::MaxMoveLimit, in either
    // direction.
    IUFillNumber(&TempCoefN[0], "COEFFICIENT", "Steps per deg C", "%.1f", -TempCompSettings::MaxMoveLimit,
                 TempCompSettings::MaxMoveLimit, 1, 0);
    IUFillNumberVector(&TempCoefNP, TempCoefN, 1, getDeviceName(), "TEMP_COEFFICIENT", "Coefficient", TempCompGroup,
                       IP_RW, 0, IPS_IDLE);
    IUFillSwitch(&TempHoldS[0], "HOLD", "Hold", ISS_OFF);
    IUFillSwitch(&TempHoldS[1], "RELEASE", "Release", ISS_ON);
    IUFillSwitchVector(&TempHoldSP, TempHoldS, 2, getDeviceName(), "TEMP_COMPENSATION_HOLD", "Exposure hold",
                       TempCompGroup, IP_RW, ISR_1OFMANY, 0, IPS_IDLE);
    IUFillText(&TempStateT[0], "STATE", "State", "off");
    IUFillText(&TempStateT[1], "DETAIL", "Detail", "");
    IUFillTextVector(&TempStateTP, TempStateT, 2, getDeviceName(), "TEMP_COMPENSATION_STATE", "State", TempCompGroup,
                     IP_RO, 0, IPS_IDLE);
    IUFillNumber(&TempFitN[0], "COUNT", "Points", "%.0f", 0, 1e9, 0, 0);
    IUFillNumber(&TempFitN[1], "SPREAD", "Spread (deg C)", "%.2f", 0, 1e3, 0, 0);
    IUFillNumber(&TempFitN[2], "SLOPE", "Slope (steps per deg C)", "%.2f", -1e9, 1e9, 0, 0);
    IUFillNumber(&TempFitN[3], "UNCERTAINTY", "Uncertainty (steps per deg C)", "%.2f", 0, 1e9, 0, 0);
    IUFillNumberVector(&TempFitNP, TempFitN, 4, getDeviceName(), "TEMP_FIT", "Learned fit", TempCompGroup, IP_RO, 0,
                       IPS_IDLE);
    // Both actions are one-shot: tempCompSwitch resets the switch right after acting on it.
    IUFillSwitch(&TempFitS[0], "LEARN", "Learn from history", ISS_OFF);
    IUFillSwitch(&TempFitS[1], "APPLY", "Use the slope", ISS_OFF);
    IUFillSwitchVector(&TempFitSP, TempFitS, 2, getDeviceName(), "TEMP_FIT_ACTION", "Fit", TempCompGroup, IP_RW,
                       ISR_ATMOST1, 0, IPS_IDLE);
    return true;
}

void QzDriver::ISGetProperties(const char* dev)
{
    INDI::Focuser::ISGetProperties(dev);
    // The saved port first, so that clients get it with the definition.
    loadConfig(true, PortTP.name);
    defineProperty(&PortTP);
    // The saved polling period passes through ISNewNumber, where it is checked like a client's
    // value.
    loadConfig(true, "POLLING_PERIOD");
}

bool QzDriver::updateProperties()
{
    // The base classes define or delete their own properties first. The driver's extra properties
    // then follow the connection state.
    INDI::Focuser::updateProperties();
    RI::updateProperties();
    if (isConnected())
        defineExtras();
    else
        deleteExtras();
    return true;
}

void QzDriver::defineExtras()
{
    defineProperty(&TemperatureNP);
    defineProperty(&RotatorLimitsNP);
    defineProperty(&VersionTP);
    defineProperty(&DiagnosisTP);
    defineProperty(&StatusLP);
    defineProperty(&TorqueSP);
    defineProperty(&HomingSP);
    defineProperty(&ResetDiagnosisSP);
    // Fills the compensation properties from the unit before they are defined, so clients receive
    // current values with the definitions.
    showTempComp();
    defineProperty(&TempCompSP);
    defineProperty(&TempCoefNP);
    defineProperty(&TempHoldSP);
    defineProperty(&TempStateTP);
    defineProperty(&TempFitNP);
    defineProperty(&TempFitSP);
}

void QzDriver::deleteExtras()
{
    // The same fourteen properties that defineExtras defines, deleted by name.
    for (const char* name : {TemperatureNP.name, RotatorLimitsNP.name, VersionTP.name, DiagnosisTP.name, StatusLP.name,
                             TorqueSP.name, HomingSP.name, ResetDiagnosisSP.name, TempCompSP.name, TempCoefNP.name,
                             TempHoldSP.name, TempStateTP.name, TempFitNP.name, TempFitSP.name})
        deleteProperty(name);
}

// Only the user's own settings: the port, the polling period and INDI's
// debug switches. The travel and the backlash belong to the unit; a copy
// here, loaded later, would write stale values back over the unit's own.
bool QzDriver::saveConfigItems(FILE* fp)
{
    INDI::DefaultDevice::saveConfigItems(fp);
    IUSaveConfigText(fp, &PortTP);
    return true;
}

// ---- Connection ----

bool QzDriver::ensureSession()
{
    // Built only once. Later connections reuse the Unit, its configuration and the adapter.
    if (session_)
        return true;
    if (!app_)
        app_ = makeApplication();
    Unit::Options options;
    // The poll runs only when TimerHit calls pollOnce, driven by INDI's timer, because the Qt
    // event loop is never run.
    options.pollTimer = std::make_unique<ManualTickTimer>();
    auto unit = std::make_unique<Unit>(std::move(options));
    // Used only to name the configuration in the error message below.
    const QString file = programFile(QStringLiteral("config/default/config.xml"));
    const QString error = unit->LoadDefaultConfiguration();
    if (!error.isEmpty()) {
        LOGF_ERROR("Cannot read the unit's default configuration %s: %s", file.toLocal8Bit().constData(),
                   error.toLocal8Bit().constData());
        // Nothing is kept on failure, so the next Connect starts again from scratch.
        return false;
    }
    // Compensation runs in this long-lived owner with the settings the panel
    // keeps; its moves and pauses go to INDI's log.
    if (const QString cfg = settingsFile("cfg.ini"); !cfg.isEmpty()) {
        const QString why = unit->useTempCompFile(cfg);
        if (!why.isEmpty())
            LOGF_WARN("Temperature compensation is off: %s", why.toLocal8Bit().constData());
    }
    // Each compensation log line becomes an INDI info message.
    QObject::connect(unit.get(), &Unit::tempCompLog,
                     [this](const QString& line) { LOGF_INFO("%s", line.toLocal8Bit().constData()); });
    unit_ = std::move(unit);
    // These point into the Unit and stay valid as long as unit_ lives.
    conf_ = &unit_->conf();
    session_ = &unit_->session();
    display_ = &unit_->display();
    motion_ = std::make_unique<MotionAdapter>(*session_);
    return true;
}

void QzDriver::readDisplayVersion(bool present)
{
    // Remembered so that refresh re-reads the identity only when the display appears or
    // disappears.
    displayPresent_ = present;
    std::string text = "not connected";
    if (present)
        text = display_->ReadDisplayIdentity() ? display_->IdentityText() : "connected (no answer)";
    setText(VersionT[1], text);
    VersionTP.s = IPS_OK;
    // While not connected, the text is only stored, to be sent with the property's definition.
    if (isConnected())
        IDSetText(&VersionTP, nullptr);
}

bool QzDriver::Connect()
{
    if (!ensureSession())
        return false;
    const std::string port = textOf(PortT[0]);
    if (port.empty()) {
        LOG_ERROR("No port given: set Ports to the unit's port (COM<n> or a device path such as /dev/ttyUSB0).");
        return false;
    }
    // Each failure below except PortNotOpen leaves an open port behind, so those cases call
    // Disconnect to close it.
    const ConnectResult c = unit_->Connect(port, true);
    switch (c.outcome) {
    case ConnectOutcome::Ok: break;
    case ConnectOutcome::PortNotOpen:
        LOGF_ERROR("Serial port not valid! Unable to open serial port %s. Please make sure serial port is not busy "
                   "(the control panel may hold it).",
                   port.c_str());
        return false;
    case ConnectOutcome::NoAnswer:
        LOGF_ERROR("Device connection error. No QZ answered on %s. Please check connection and serial port number.",
                   port.c_str());
        unit_->Disconnect();
        return false;
    case ConnectOutcome::WrongSocket:
        LOG_ERROR("Device connection error. Please change PC plug in the QZ connection (display <---> PC inverted).");
        unit_->Disconnect();
        return false;
    case ConnectOutcome::UploadFailed:
        LOGF_ERROR("Reading the unit's parameters failed: %s",
                   c.upload.error.isEmpty() ? "no answer" : c.upload.error.toLocal8Bit().constData());
        unit_->Disconnect();
        return false;
    }
    // After a good connection, the snapshot holds the driver's identity and whether a hand display
    // answered.
    const StatusSnapshot s = session_->snapshot();
    LOGF_INFO("QZ %s connected on %s.", s.driver.text.c_str(), port.c_str());
    setText(VersionT[0], s.driver.text);
    readDisplayVersion(s.displayConnected);
    // Without these resets, trackers and homing flags left from the last session could keep an
    // axis busy or finish a homing that never ran in this session.
    focuserMove_ = {};
    rotatorMove_ = {};
    focuserHoming_ = rotatorHoming_ = false;
    // Travel, backlash and rotator limits come from the parameters just uploaded.
    refreshLimits();
    PortTP.s = IPS_OK;
    IDSetText(&PortTP, nullptr);
    // Saved at once, so the next start offers the port that worked.
    saveConfig(true, PortTP.name);
    // Schedules the first poll. Each TimerHit then schedules the next one.
    timerId_ = SetTimer(getCurrentPollingPeriod());
    return true;
}

bool QzDriver::Disconnect()
{
    // A timerId_ of -1 means no timer is pending.
    if (timerId_ >= 0)
        RemoveTimer(timerId_);
    timerId_ = -1;
    // Closing the port is all: nothing is sent to the unit.
    if (unit_)
        unit_->Disconnect();
    LOG_INFO("QZ disconnected.");
    return true;
}

void QzDriver::lineLost(const std::string& why)
{
    if (timerId_ >= 0)
        RemoveTimer(timerId_);
    timerId_ = -1;
    // Marks the move properties and the status lights alert before the connection is dropped, so
    // clients see that the last state shown is stale.
    for (INumberVectorProperty* p : {&FocusAbsPosNP, &FocusRelPosNP, &GotoRotatorNP}) {
        p->s = IPS_ALERT;
        IDSetNumber(p, nullptr);
    }
    StatusLP.s = IPS_ALERT;
    IDSetLight(&StatusLP, nullptr);
    LOGF_ERROR("Lost the unit on %s (%s); one reconnection failed. The connection is off: connect again once the "
               "unit is back.",
               textOf(PortT[0]).c_str(), why.empty() ? "no answer" : why.c_str());
    // setConnected(false) comes before updateProperties, so the extra properties are deleted
    // rather than defined again.
    setConnected(false, IPS_ALERT);
    updateProperties();
}

void QzDriver::TimerHit()
{
    // The timer has fired and no longer exists. The id is cleared first, so an early return leaves
    // no stale id behind.
    timerId_ = -1;
    if (!isConnected() || !unit_)
        return;
    // The owner's cycle: the poll, then temperature compensation on its result.
    const PollResult r = unit_->pollOnce();
    // A failed poll ends the connection. No new timer is set, so polling stops until the next
    // Connect.
    if (r.outcome != Outcome::Ok) {
        lineLost(r.error.toStdString());
        return;
    }
    if (r.repaired)
        LOG_WARN("The line to the unit failed once and was reopened.");
    // refresh uses the snapshot this poll produced. The compensation state is shown after it,
    // because compensation ran on this poll's result.
    refresh(session_->snapshot());
    showTempComp();
    timerId_ = SetTimer(getCurrentPollingPeriod());
}

// ---- Temperature compensation ----

// Publishes what changed of the owner's compensation state.
void QzDriver::showTempComp()
{
    // Before the first connection there is no Unit and nothing to show.
    if (!unit_)
        return;
    const Unit::TempCompStatus t = unit_->tempCompStatus();
    const bool connected = isConnected();
    // An IDLE property is published even when unchanged, so the first call after initProperties
    // sends every value.
    if (setPair(TempCompS, t.settings.enabled) || TempCompSP.s == IPS_IDLE) {
        TempCompSP.s = IPS_OK;
        if (connected)
            IDSetSwitch(&TempCompSP, nullptr);
    }
    if (TempCoefN[0].value != t.settings.coefficient || TempCoefNP.s == IPS_IDLE) {
        TempCoefN[0].value = t.settings.coefficient;
        TempCoefNP.s = IPS_OK;
        if (connected)
            IDSetNumber(&TempCoefNP, nullptr);
    }
    if (setPair(TempHoldS, t.held) || TempHoldSP.s == IPS_IDLE) {
        TempHoldSP.s = IPS_OK;
        if (connected)
            IDSetSwitch(&TempHoldSP, nullptr);
    }
    const std::string state = tempCompStateName(t.state);
    const IPState light = tempCompLight(t.state);
    // The light is part of the compared state, so a state change publishes the text and the light
    // together.
    if (state != textOf(TempStateT[0]) || t.reason != textOf(TempStateT[1]) || TempStateTP.s != light) {
        setText(TempStateT[0], state);
        setText(TempStateT[1], t.reason);
        TempStateTP.s = light;
        if (connected)
            IDSetText(&TempStateTP, nullptr);
    }
}

bool QzDriver::tempCompSwitch(const char* name, ISState* states, char* names[], int n)
{
    // Handles the compensation switch, the hold switch and the two fit actions. Any other name
    // returns false, so ISNewSwitch moves on to its other handlers.
    if (!std::strcmp(name, TempCompSP.name) || !std::strcmp(name, TempHoldSP.name)) {
        const bool comp = !std::strcmp(name, TempCompSP.name);
        ISwitchVectorProperty& p = comp ? TempCompSP : TempHoldSP;
        // The switch takes the client's choice before the unit is asked, so a refusal has to set
        // it back by hand.
        IUUpdateSwitch(&p, states, names, n);
        const bool on = p.sp[0].s == ISS_ON;
        if (!unit_) {
            p.s = IPS_ALERT;
            IDSetSwitch(&p, "The unit is not connected.");
            return true;
        }
        if (comp) {
            // Only the enabled flag changes. The coefficient and the other settings stay as the
            // unit has them.
            TempCompSettings s = unit_->tempCompStatus().settings;
            s.enabled = on;
            const std::string why = unit_->setTempComp(s);
            if (!why.empty()) {
                LOGF_ERROR("Temperature compensation not switched %s: %s", on ? "on" : "off", why.c_str());
                // A refused change puts the switch back to its previous state before the alert is
                // sent.
                setPair(TempCompS, !on);
                p.s = IPS_ALERT;
                IDSetSwitch(&p, nullptr);
                return true;
            }
            LOGF_INFO("Temperature compensation %s.", on ? "on" : "off");
        } else {
            // This branch has no failure path: the hold or release is logged and reported ok.
            unit_->holdTempComp(on);
            LOG_INFO(on ? "Temperature compensation held (an exposure)." : "Temperature compensation released.");
        }
        p.s = IPS_OK;
        IDSetSwitch(&p, nullptr);
        // Republishes the state the change led to, such as Held.
        showTempComp();
        return true;
    }
    if (!std::strcmp(name, TempFitSP.name)) {
        IUUpdateSwitch(&TempFitSP, states, names, n);
        // The index is read before the reset, so the switch returns to off whatever the outcome.
        // An index of -1 (nothing on) only echoes the switch.
        const int which = IUFindOnSwitchIndex(&TempFitSP);
        IUResetSwitch(&TempFitSP);
        if (which == 0) {
            learnFit();
            TempFitSP.s = fitReady_ ? IPS_OK : IPS_ALERT;
        } else if (which == 1) {
            // Starts as alert. Only an accepted coefficient turns it ok.
            TempFitSP.s = IPS_ALERT;
            if (!fitReady_) {
                LOG_ERROR("No learned slope to use: learn from the history first.");
            } else if (unit_) {
                TempCompSettings s = unit_->tempCompStatus().settings;
                // Rounded to one decimal, to match the coefficient's display: 12.347 becomes 12.3.
                s.coefficient = std::round(TempFitN[2].value * 10) / 10;
                const std::string why = unit_->setTempComp(s);
                if (why.empty()) {
                    TempFitSP.s = IPS_OK;
                    LOGF_INFO("Temperature coefficient set to the learned %.1f steps/°C.", s.coefficient);
                } else {
                    LOGF_ERROR("The learned slope is refused: %s", why.c_str());
                }
            }
            showTempComp();
        }
        IDSetSwitch(&TempFitSP, nullptr);
        return true;
    }
    return false;
}

// The least-squares line through the saved positions that carry a
// temperature (the panel's history file), in steps per degree.
void QzDriver::learnFit()
{
    // Cleared first, so a failed learn blocks APPLY until the next learn succeeds.
    fitReady_ = false;
    // The focuser's step size turns the fitted slope into steps per degree. A size of 0 is passed
    // when no adapter exists yet.
    const double stepSize = motion_ ? motion_->view().values.focuserStepSize : 0;
    const TemperatureFit f =
        fitInSteps(fitTemperatureSlope(historyTemperaturePoints(settingsFile("history.ini"))), stepSize);
    TempFitN[0].value = f.count;
    TempFitN[1].value = f.spread;
    // On failure the slope and uncertainty are zeroed, while the count and spread still show what
    // the history held.
    TempFitN[2].value = f.ok() ? f.slope : 0;
    TempFitN[3].value = f.ok() ? f.slopeError : 0;
    TempFitNP.s = f.ok() ? IPS_OK : IPS_ALERT;
    IDSetNumber(&TempFitNP, nullptr);
    if (!f.ok()) {
        LOGF_ERROR("No slope learned: %s", f.error.c_str());
        return;
    }
    fitReady_ = true;
    LOGF_INFO("Learned from %d positions over %.2f °C: %.2f ± %.2f steps/°C.", f.count, f.spread, f.slope,
              f.slopeError);
}

// ---- Showing the unit's state ----

void QzDriver::refreshLimits()
{
    const MotionView view = motion_->view();
    const MotionValues& v = view.values;
    // The document keeps the focuser limits in tenths of a micrometre. FocuserTravel turns them
    // into steps with the feed.
    const FocuserRange range = FocuserTravel(v.focuserLimitMinTenths, v.focuserLimitMaxTenths, v.focuserFeed);
    FocusAbsPosN[0].min = range.min;
    FocusAbsPosN[0].max = range.max;
    // Relative moves are capped at the full travel. For example, a travel of 100 to 50000 steps
    // allows 49900.
    FocusRelPosN[0].max = range.max - range.min;
    FocusMaxPosN[0].value = range.max;
    // Kept at 1 or above, so the element's maximum never drops to 0 or below when the travel is 0.
    FocusMaxPosN[0].max = range.max > 0 ? range.max : 1;
    IUUpdateMinMax(&FocusAbsPosNP);
    IUUpdateMinMax(&FocusRelPosNP);
    FocusBacklashN[0].value = v.backlashSteps;
    // Any positive backlash counts as enabled, because the unit has no separate switch.
    FocusBacklashS[INDI_ENABLED].s = v.backlashSteps > 0 ? ISS_ON : ISS_OFF;
    FocusBacklashS[INDI_DISABLED].s = v.backlashSteps > 0 ? ISS_OFF : ISS_ON;
    // Ten-thousandths of a degree: 1800000 is shown as 180.0.
    RotatorLimitsN[0].value = v.rotatorLimitMin / 10000.0;
    RotatorLimitsN[1].value = v.rotatorLimitMax / 10000.0;
    RotatorLimitsNP.s = IPS_OK;
    const StatusSnapshot s = session_->snapshot();
    FocusAbsPosN[0].value = s.position[0];
    // The sync field starts at the same reduced camera angle as the goto field.
    GotoRotatorN[0].value = ReduceAngle(v.cameraAngle);
    SyncRotatorN[0].value = GotoRotatorN[0].value;
    // Only the limits are published here. The position and angle are just stored, and refresh
    // publishes them when they change.
    if (isConnected()) {
        IDSetNumber(&FocusMaxPosNP, nullptr);
        IDSetNumber(&RotatorLimitsNP, nullptr);
    }
}

void QzDriver::refresh(const StatusSnapshot& s)
{
    const MotionValues v = motion_->view().values;

    // Focuser: busy while it moves (or a move we started has not shown up
    // yet), alert while the unit reports its diagnosis.
    const bool focBusy = focuserMove_.update(s.moving(Axis::Focuser), s.position[0]);
    const bool focDiag = s.axis[0].diagnosis;
    // A diagnosis takes precedence over busy. Otherwise the last published state stands.
    IPState focState = focDiag ? IPS_ALERT : focBusy ? IPS_BUSY : FocusAbsPosNP.s;
    // An ended move or homing, or a diagnosis that has just cleared (its text is still set), turns
    // the state ok. An alert from a refused target stays in place.
    if (!focDiag && !focBusy && (focState == IPS_BUSY || !textOf(DiagnosisT[0]).empty()))
        focState = IPS_OK;
    // Published only when the position or the state changes, so an idle unit sends nothing on each
    // poll.
    if (FocusAbsPosN[0].value != s.position[0] || FocusAbsPosNP.s != focState) {
        FocusAbsPosN[0].value = s.position[0];
        FocusAbsPosNP.s = focState;
        IDSetNumber(&FocusAbsPosNP, nullptr);
    }
    // A relative move finishes together with the absolute one. The relative property is touched
    // only while it still shows busy.
    if (FocusRelPosNP.s == IPS_BUSY && focState != IPS_BUSY) {
        FocusRelPosNP.s = focState;
        IDSetNumber(&FocusRelPosNP, nullptr);
    }

    const bool rotBusy = rotatorMove_.update(s.moving(Axis::Rotator), s.position[1]);
    const bool rotDiag = s.axis[1].diagnosis;
    IPState rotState = rotDiag ? IPS_ALERT : rotBusy ? IPS_BUSY : GotoRotatorNP.s;
    if (!rotDiag && !rotBusy && (rotState == IPS_BUSY || !textOf(DiagnosisT[1]).empty()))
        rotState = IPS_OK;
    // The angle comes from the document's camera angle, reduced the same way as in refreshLimits.
    const double angle = ReduceAngle(v.cameraAngle);
    if (GotoRotatorN[0].value != angle || GotoRotatorNP.s != rotState) {
        GotoRotatorN[0].value = angle;
        GotoRotatorNP.s = rotState;
        IDSetNumber(&GotoRotatorNP, nullptr);
    }

    // Homing ends when the axis stops. The origin flag decides the result: a stop without an
    // origin is reported as alert.
    if (focuserHoming_ && !focBusy) {
        focuserHoming_ = false;
        HomingSP.s = s.axis[0].origin ? IPS_OK : IPS_ALERT;
        IUResetSwitch(&HomingSP);
        IDSetSwitch(&HomingSP, s.axis[0].origin ? "Focuser homed." : "Focuser homing ended without the origin.");
    }
    if (rotatorHoming_ && !rotBusy) {
        rotatorHoming_ = false;
        HomeRotatorSP.s = s.axis[1].origin ? IPS_OK : IPS_ALERT;
        IUResetSwitch(&HomeRotatorSP);
        IDSetSwitch(&HomeRotatorSP, s.axis[1].origin ? "Rotator homed." : "Rotator homing ended without the origin.");
        // If QZ_HOMING still shows busy, it finishes with the rotator's result.
        if (HomingSP.s == IPS_BUSY) {
            HomingSP.s = HomeRotatorSP.s;
            IUResetSwitch(&HomingSP);
            IDSetSwitch(&HomingSP, nullptr);
        }
    }

    // The unit reports tenths of a degree: 215 is shown as 21.5 °C.
    const double celsius = s.temperature * 0.1;
    if (TemperatureN[0].value != celsius || TemperatureNP.s != IPS_OK) {
        TemperatureN[0].value = celsius;
        TemperatureNP.s = IPS_OK;
        IDSetNumber(&TemperatureNP, nullptr);
    }

    // A text is filled only for an axis in diagnosis. An empty text means none.
    const std::string diag[2] = {focDiag ? DiagnosisText(s.errorCode[0]) : "",
                                 rotDiag ? DiagnosisText(s.errorCode[1]) : ""};
    if (diag[0] != textOf(DiagnosisT[0]) || diag[1] != textOf(DiagnosisT[1])) {
        const char* axisName[2] = {"Focuser", "Rotator"};
        // Logged only when an axis's text is new, not on every poll while the diagnosis lasts.
        for (int a = 0; a < 2; ++a)
            if (!diag[a].empty() && diag[a] != textOf(DiagnosisT[a]))
                LOGF_ERROR("%s diagnosis: %s (error code %d).", axisName[a], diag[a].c_str(), s.errorCode[a]);
        setText(DiagnosisT[0], diag[0]);
        setText(DiagnosisT[1], diag[1]);
        DiagnosisTP.s = (focDiag || rotDiag) ? IPS_ALERT : IPS_OK;
        IDSetText(&DiagnosisTP, nullptr);
    }

    if (s.displayConnected != displayPresent_)
        readDisplayVersion(s.displayConnected);

    // The moving lights use the unit's raw moving flags, not the trackers. An axis without an
    // origin shows alert.
    const IPState lights[LightCount] = {s.axis[0].moving ? IPS_BUSY : IPS_IDLE, focDiag ? IPS_ALERT : IPS_IDLE,
                                        s.axis[0].origin ? IPS_OK : IPS_ALERT,  s.axis[1].moving ? IPS_BUSY : IPS_IDLE,
                                        rotDiag ? IPS_ALERT : IPS_IDLE,         s.axis[1].origin ? IPS_OK : IPS_ALERT,
                                        s.displayConnected ? IPS_OK : IPS_IDLE};
    // A property left not ok, for example by lineLost, is republished even when the lights are
    // unchanged.
    bool changed = StatusLP.s != IPS_OK;
    for (int i = 0; i < LightCount; ++i) {
        changed = changed || StatusL[i].s != lights[i];
        StatusL[i].s = lights[i];
    }
    if (changed) {
        StatusLP.s = IPS_OK;
        IDSetLight(&StatusLP, nullptr);
    }

    // Index 0 is TORQUE_ON: an awake unit is shown with torque on.
    const int torque = s.awake ? 0 : 1;
    if (TorqueS[torque].s != ISS_ON || TorqueSP.s == IPS_IDLE) {
        IUResetSwitch(&TorqueSP);
        TorqueS[torque].s = ISS_ON;
        TorqueSP.s = IPS_OK;
        IDSetSwitch(&TorqueSP, nullptr);
    }
}

// ---- Client requests ----

bool QzDriver::ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n)
{
    if (dev && !std::strcmp(dev, getDeviceName())) {
        // An overlong text is neither stored nor echoed: libindi's output of
        // such a text corrupts its heap.
        for (int i = 0; i < n; ++i) {
            const std::size_t length = texts[i] ? std::strlen(texts[i]) : 0;
            if (length <= MaxTextLength)
                continue;
            // The whole request is refused, not just the long text, and the property goes alert so
            // the client sees the refusal.
            INDI::Property prop = getProperty(name, INDI_TEXT);
            if (ITextVectorProperty* p = prop.isValid() ? prop.getText() : nullptr) {
                p->s = IPS_ALERT;
                IDSetText(p, nullptr);
            }
            LOGF_ERROR("%s refused: a text of %zu characters, at most %zu are taken; nothing was stored.", name, length,
                       MaxTextLength);
            return true;
        }
    }
    // A new port takes effect at the next Connect. The running connection keeps its current port.
    if (dev && !std::strcmp(dev, getDeviceName()) && !std::strcmp(name, PortTP.name)) {
        IUUpdateText(&PortTP, texts, names, n);
        PortTP.s = IPS_OK;
        IDSetText(&PortTP, isConnected() ? "The new port is used at the next connection." : nullptr);
        return true;
    }
    return INDI::Focuser::ISNewText(dev, name, texts, names, n);
}

bool QzDriver::ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n)
{
    if (!dev || std::strcmp(dev, getDeviceName()))
        return INDI::Focuser::ISNewNumber(dev, name, values, names, n);

    const bool absolute = !std::strcmp(name, FocusAbsPosNP.name);
    if (absolute || !std::strcmp(name, FocusRelPosNP.name)) {
        // Checked here, before INDI's own handling turns the number into an
        // unsigned count: a negative or fractional value must not wrap.
        INumberVectorProperty& p = absolute ? FocusAbsPosNP : FocusRelPosNP;
        // A request with no value reads as NaN and is refused below.
        const double v = n > 0 ? values[0] : NAN;
        if (!isConnected() || !session_) {
            p.s = IPS_ALERT;
            IDSetNumber(&p, "The unit is not connected.");
            return true;
        }
        // Only whole numbers from 0 to 2147483647 pass. For example, -5, 12.5 and NaN are all
        // refused.
        if (!std::isfinite(v) || v < 0 || v != std::floor(v) || v > 2147483647.0) {
            p.s = IPS_ALERT;
            IDSetNumber(&p, nullptr);
            LOGF_ERROR("Focuser %s %g is not a whole number of steps from 0 up; nothing was sent.",
                       absolute ? "position" : "step count", v);
            return true;
        }
        // Kept in 64 bits, so the travel check in moveFocuserTo sees the relative target as it is.
        // RelativeTarget starts from the last polled position, and FOCUS_MOTION gives the
        // direction.
        std::int64_t target = static_cast<std::int64_t>(v);
        if (!absolute) {
            const bool outward = FocusMotionS[FOCUS_OUTWARD].s == ISS_ON;
            target = RelativeTarget(session_->snapshot().position[0], outward, static_cast<std::uint32_t>(v));
        }
        const IPState st = moveFocuserTo(target);
        p.s = st;
        // The relative property echoes the requested count. The absolute property is published for
        // every absolute request, but for a relative one only when a move started.
        if (!absolute) {
            FocusRelPosN[0].value = v;
            IDSetNumber(&FocusRelPosNP, nullptr);
        }
        if (st == IPS_BUSY || absolute) {
            FocusAbsPosNP.s = st;
            IDSetNumber(&FocusAbsPosNP, nullptr);
        }
        return true;
    }
    // Every other number is checked against what its property advertises
    // before INDI's own handling stores, saves or acts on it: a NaN polling
    // period would poll without pause, a NaN preset would drive to 0, an
    // angle of 720.5 would turn the rotator. The same holds for the numbers a
    // saved configuration brings back, which arrive here too.
    if (!acceptNumbers(name, values, names, n))
        return true;
    // Rotator properties carry ROTATOR in their names. They reach the rotator interface only after
    // the check above.
    if (std::strstr(name, "ROTATOR"))
        return RI::processNumber(dev, name, values, names, n);
    if (!std::strcmp(name, TempCoefNP.name)) {
        // With no unit or no value, the request is dropped without a reply.
        if (!unit_ || n < 1)
            return true;
        TempCompSettings s = unit_->tempCompStatus().settings;
        // Only the coefficient changes. setTempComp decides whether the value is allowed.
        s.coefficient = values[0];
        const std::string why = unit_->setTempComp(s);
        TempCoefNP.s = why.empty() ? IPS_OK : IPS_ALERT;
        if (!why.empty())
            LOGF_ERROR("Temperature coefficient %g refused: %s", values[0], why.c_str());
        showTempComp();
        IDSetNumber(&TempCoefNP, nullptr);
        return true;
    }
    if (!std::strcmp(name, "POLLING_PERIOD")) {
        // The period is the user's setting: kept at once, like the port.
        const uint32_t before = getPollingPeriod();
        const bool done = INDI::Focuser::ISNewNumber(dev, name, values, names, n);
        // Saved only when the base class actually changed the period, which means it accepted the
        // value.
        if (getPollingPeriod() != before)
            saveConfig(true, name);
        return done;
    }
    return INDI::Focuser::ISNewNumber(dev, name, values, names, n);
}

bool QzDriver::acceptNumbers(const char* name, const double values[], char* names[], int n)
{
    // An unknown property passes here and is left to the handlers that follow.
    INDI::Property prop = getProperty(name, INDI_NUMBER);
    INumberVectorProperty* p = prop.isValid() ? prop.getNumber() : nullptr;
    if (!p)
        return true;
    for (int i = 0; i < n; ++i) {
        // Each element is checked against its own min and max. CountsWholeNumbers decides, from
        // the property's name, whether fractions are refused.
        const INumber* e = names[i] ? IUFindNumber(p, names[i]) : nullptr;
        const std::string why =
            e ? NumberRefusal(values[i], {e->min, e->max, CountsWholeNumbers(name)}) : std::string("no such element");
        if (why.empty())
            continue;
        p->s = IPS_ALERT;
        IDSetNumber(p, nullptr);
        LOGF_ERROR("%s.%s refused: %s; nothing was sent or saved.", name, names[i] ? names[i] : "", why.c_str());
        // The first refused element rejects the whole request, so nothing of it is stored.
        return false;
    }
    return true;
}

bool QzDriver::ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n)
{
    if (!dev || std::strcmp(dev, getDeviceName()))
        return INDI::Focuser::ISNewSwitch(dev, name, states, names, n);

    if (!std::strcmp(name, TorqueSP.name)) {
        IUUpdateSwitch(&TorqueSP, states, names, n);
        // The switch shows the client's choice even when the command fails. The next refresh sets
        // it back to the torque the unit reports.
        const bool on = TorqueS[0].s == ISS_ON;
        const CommandResult r = session_ ? session_->Torque(on) : CommandResult{Outcome::NotConnected, 0, 0};
        TorqueSP.s = r.ok() ? IPS_OK : IPS_ALERT;
        if (!r.ok())
            LOGF_ERROR("Torque %s failed: %s.", on ? "on" : "off", describe(r).c_str());
        IDSetSwitch(&TorqueSP, nullptr);
        return true;
    }
    if (!std::strcmp(name, HomingSP.name)) {
        IUUpdateSwitch(&HomingSP, states, names, n);
        // The index is read before the reset. The switch is set on again only for an axis whose
        // homing started, so that refresh can clear it when the homing ends.
        const int axis = IUFindOnSwitchIndex(&HomingSP);
        IUResetSwitch(&HomingSP);
        if (axis == 1) {
            // Rotator homing goes through HomeRotator, so INDI's own home switch shows the same
            // state.
            HomeRotatorSP.s = HomeRotator();
            IDSetSwitch(&HomeRotatorSP, nullptr);
            HomingSP.s = HomeRotatorSP.s;
            if (HomingSP.s == IPS_BUSY)
                HomingS[1].s = ISS_ON;
        } else if (axis == 0) {
            HomingSP.s = homeFocuser();
            if (HomingSP.s == IPS_BUSY)
                HomingS[0].s = ISS_ON;
        }
        IDSetSwitch(&HomingSP, nullptr);
        return true;
    }
    if (!std::strcmp(name, ResetDiagnosisSP.name)) {
        IUResetSwitch(&ResetDiagnosisSP);
        const StatusSnapshot s = session_ ? session_->snapshot() : StatusSnapshot{};
        // Judged from the last polled snapshot. The reset is refused while either axis moves.
        if (s.moving(Axis::Focuser) || s.moving(Axis::Rotator)) {
            ResetDiagnosisSP.s = IPS_ALERT;
            LOG_ERROR("Reset diagnosis is possible only while neither axis moves.");
        } else {
            const CommandResult r = session_ ? session_->ResetDiagnosis() : CommandResult{Outcome::NotConnected, 0, 0};
            ResetDiagnosisSP.s = r.ok() ? IPS_OK : IPS_ALERT;
            if (!r.ok())
                LOGF_ERROR("Reset diagnosys error! %s.", describe(r).c_str());
        }
        IDSetSwitch(&ResetDiagnosisSP, nullptr);
        return true;
    }
    // Compensation switches are tried before the ROTATOR name match below.
    if (tempCompSwitch(name, states, names, n))
        return true;
    // Any remaining switch with ROTATOR in its name belongs to the rotator interface.
    if (std::strstr(name, "ROTATOR"))
        return RI::processSwitch(dev, name, states, names, n);
    return INDI::Focuser::ISNewSwitch(dev, name, states, names, n);
}

// ---- Focuser ----

IPState QzDriver::moveFocuserTo(std::int64_t steps)
{
    const MotionValues v = motion_->view().values;
    const FocuserRange range = FocuserTravel(v.focuserLimitMinTenths, v.focuserLimitMaxTenths, v.focuserFeed);
    // Checked against the travel from the document's limits before anything is sent. For example,
    // -200 or 60000 is refused against a travel of 0 to 50000 steps.
    if (!range.admits(steps)) {
        LOGF_ERROR("Focuser target %lld steps is outside the travel %d to %d steps; nothing was sent.",
                   static_cast<long long>(steps), range.min, range.max);
        return IPS_ALERT;
    }
    // Through the owner: a client's move is the compensation's new reference.
    const MoveReply r = unit_->MoveFocuser(static_cast<std::int32_t>(steps)).move;
    if (!r.ok()) {
        if (r.outcome == Outcome::Busy)
            LOG_ERROR("The focuser is moving: abort it before a new target.");
        else
            LOGF_ERROR("Focuser move to %lld failed: %s.", static_cast<long long>(steps), describe(r).c_str());
        return IPS_ALERT;
    }
    // The tracker gets the target and whether the start was seen, so refresh can keep the axis
    // busy until the move shows in a poll.
    focuserMove_.start(r.steps, r.started);
    LOGF_INFO("Focuser moving to %lld steps.", static_cast<long long>(steps));
    return IPS_BUSY;
}

IPState QzDriver::MoveAbsFocuser(uint32_t targetTicks)
{
    // INDI's own absolute path. There is no adapter before the first connection.
    if (!motion_)
        return IPS_ALERT;
    return moveFocuserTo(targetTicks);
}

IPState QzDriver::MoveRelFocuser(FocusDirection dir, uint32_t ticks)
{
    if (!session_)
        return IPS_ALERT;
    // Relative to the last polled position. The signed target is range-checked in moveFocuserTo.
    return moveFocuserTo(RelativeTarget(session_->snapshot().position[0], dir == FOCUS_OUTWARD, ticks));
}

bool QzDriver::AbortFocuser()
{
    if (!motion_)
        return false;
    const CommandResult r = motion_->Halt(Axis::Focuser);
    if (!r.ok())
        LOGF_ERROR("Focuser stop failed: %s.", describe(r).c_str());
    return r.ok();
}

bool QzDriver::SetFocuserMaxPosition(uint32_t)
{
    // Always refused, because the maximum position belongs to the unit.
    LOG_ERROR("The focuser's travel is the unit's own limit; it is set with the control panel.");
    return false;
}

bool QzDriver::SetFocuserBacklash(int32_t steps)
{
    if (!motion_)
        return false;
    // Converted first, so the limit is checked in micrometres (0 to 250), as the panel checks it.
    const double micrometres = motion_->FocuserMicrometres(steps);
    if (steps < 0 || !BacklashValid(micrometres)) {
        LOGF_ERROR("Not valid limits! Limits: [0;%d] um (%d steps is %.1f um); nothing was written.",
                   static_cast<int>(MaxBacklashMicrometres), steps, micrometres);
        return false;
    }
    const SettingResult r = motion_->SetBacklashSteps(steps);
    if (!r.ok())
        LOGF_ERROR("Write error (%s).",
                   r.error.isEmpty() ? describe(r.command).c_str() : r.error.toLocal8Bit().constData());
    // The unit keeps whole steps of whole conversions: show what it has now.
    FocusBacklashN[0].value = cachedInt(*conf_, QStringLiteral("backlash_steps"), 0);
    return r.ok();
}

bool QzDriver::SetFocuserBacklashEnabled(bool enabled)
{
    // The unit has no switch of its own: off is a backlash of 0 steps.
    return enabled ? true : SetFocuserBacklash(0);
}

// ---- Rotator ----

IPState QzDriver::MoveRotator(double angle)
{
    if (!motion_ || !isConnected()) {
        LOG_ERROR("The unit is not connected.");
        return IPS_ALERT;
    }
    const MotionView v = motion_->view();
    // CameraTargetFor picks the camera target for the requested angle within the window, given the
    // current angle. An empty result is a refusal.
    const std::optional<double> target = CameraTargetFor(angle, v.rotatorWindow, v.values.cameraAngle);
    if (!target) {
        LOGF_ERROR("Rotator angle not allowed: %.2f degrees is outside the rotator's window (%.1f ; %.1f); "
                   "nothing was sent.",
                   angle, v.rotatorWindow.min, v.rotatorWindow.max);
        return IPS_ALERT;
    }
    const MoveReply r = motion_->MoveRotatorTo(*target);
    if (!r.ok()) {
        if (r.outcome == Outcome::Busy)
            LOG_ERROR("The rotator is moving: abort it before a new target.");
        else if (r.outcome == Outcome::OutOfRange)
            LOGF_ERROR("Rotator angle not allowed: the window is (%.1f ; %.1f).", r.window.min, r.window.max);
        else
            LOGF_ERROR("Rotator move to %.3f failed: %s.", *target, describe(r).c_str());
        return IPS_ALERT;
    }
    // Like the focuser, the rotator stays busy in refresh until the started move shows in a poll.
    rotatorMove_.start(r.steps, r.started);
    return IPS_BUSY;
}

bool QzDriver::SyncRotator(double angle)
{
    if (!motion_ || !isConnected() || !std::isfinite(angle))
        return false;
    const MotionValues v = motion_->view().values;
    // Sync moves nothing. It changes the camera offset, so the current position reads as the
    // requested angle.
    const double offset = SyncOffsetFor(angle, v.cameraAngle, v.offsetAngle);
    // Offsets beyond MaxSyncOffsetDegrees in either direction are refused before anything is
    // written.
    if (std::fabs(offset) > MaxSyncOffsetDegrees) {
        LOGF_ERROR("Sync to %.2f degrees needs a camera angle offset of %.2f degrees; the unit accepts -%.0f to "
                   "%.0f. Nothing was written.",
                   angle, offset, MaxSyncOffsetDegrees, MaxSyncOffsetDegrees);
        return false;
    }
    const CommandResult r = motion_->SetCameraOffset(offset);
    if (!r.ok()) {
        LOGF_ERROR("Write error (%s).", describe(r).c_str());
        return false;
    }
    // The hand display shows the camera angle too.
    display_->NotifyDisplay();
    // Reloads the camera angle with the new offset before it is published.
    refreshLimits();
    IDSetNumber(&GotoRotatorNP, nullptr);
    LOGF_INFO("Camera angle offset set to %.3f degrees.", motion_->view().values.offsetAngle);
    return true;
}

IPState QzDriver::homeFocuser()
{
    if (!session_ || !isConnected())
        return IPS_ALERT;
    // Judged from the last polled snapshot, not from a fresh read of the unit.
    if (session_->snapshot().moving(Axis::Focuser)) {
        LOG_ERROR("Focuser homing is possible only while the focuser stands still.");
        return IPS_ALERT;
    }
    const CommandResult r = session_->Home(Axis::Focuser);
    if (!r.ok()) {
        LOGF_ERROR("Could not start the focuser homing: %s.", describe(r).c_str());
        return IPS_ALERT;
    }
    // Started without a target, so the axis counts as busy until the homing run stops.
    focuserMove_.start();
    // Makes refresh report the homing result once the axis stands still.
    focuserHoming_ = true;
    LOG_INFO("Focuser homing started.");
    return IPS_BUSY;
}

IPState QzDriver::HomeRotator()
{
    if (!session_ || !isConnected())
        return IPS_ALERT;
    if (session_->snapshot().moving(Axis::Rotator)) {
        LOG_ERROR("Rotator homing is possible only while the rotator stands still.");
        return IPS_ALERT;
    }
    const CommandResult r = session_->Home(Axis::Rotator);
    if (!r.ok()) {
        LOGF_ERROR("Could not start the rotator homing: %s.", describe(r).c_str());
        return IPS_ALERT;
    }
    // The same tracking as for the focuser. rotatorHoming_ makes refresh finish both home switches
    // when the rotator stops.
    rotatorMove_.start();
    rotatorHoming_ = true;
    LOG_INFO("Rotator homing started.");
    return IPS_BUSY;
}

bool QzDriver::AbortRotator()
{
    if (!motion_)
        return false;
    // Halted through the shared Motion, as the panel halts it. A failure is logged and reported to
    // INDI as false.
    const CommandResult r = motion_->Halt(Axis::Rotator);
    if (!r.ok())
        LOGF_ERROR("Rotator stop failed: %s.", describe(r).c_str());
    return r.ok();
}

} // namespace qz::indi
