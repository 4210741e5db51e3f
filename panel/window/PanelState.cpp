/*
 * Turns the cached status register and the link flags into what the panel shows: lamp states,
 * theme colours, status-bar and version captions, the Torque action's tag, tooltips, diagnosis
 * texts, action availability and link-check messages. Each function depends only on its arguments,
 * plus the current theme or night-vision setting for colours and legends. The action-name lists
 * are function-local statics, built on first call and returned by reference, so callers may keep
 * the reference.
 */
#include "PanelState.h"

#include "ConnectTexts.h"
#include "Theme.h"

namespace qz::core {

bool statusHealthy(std::uint32_t reg)
{
    // hasBits needs both origin bits together: a register with only FocOrigin set and no diagnosis
    // still gives false.
    return hasBits(reg, status::RotOrigin | status::FocOrigin) && !(reg & status::FocDiagnosis) &&
           !(reg & status::RotDiagnosis);
}

QColor greenYellow()
{
    return stateColour(StateColour::Good, currentTheme());
}
QColor lampLit()
{
    return stateColour(StateColour::LampLit, currentTheme());
}
QColor lampUnlit()
{
    return stateColour(StateColour::LampUnlit, currentTheme());
}
QColor connectedGreen()
{
    return stateColour(StateColour::DialogConnected, currentTheme());
}
QColor disconnectedRed()
{
    return stateColour(StateColour::Bad, currentTheme());
}

const QStringList& lampNames()
{
    // Same order as the fields of Lamps: focuser moving, diagnosis, no origin, then the rotator's
    // three.
    static const QStringList names{QStringLiteral("FOCMoving"),    QStringLiteral("FOCDiagnosys"),
                                   QStringLiteral("FOCNoOrigin"),  QStringLiteral("ROTMoving"),
                                   QStringLiteral("ROTDiagnosys"), QStringLiteral("ROTNoOrigin")};
    return names;
}

Lamps lampsFor(std::uint32_t reg)
{
    Lamps l;
    l.focMoving = reg & status::FocMoving;
    l.focDiagnosis = reg & status::FocDiagnosis;
    // The no-origin lamps are inverted: lit while the axis' origin bit is clear.
    l.focNoOrigin = !(reg & status::FocOrigin);
    l.rotMoving = reg & status::RotMoving;
    l.rotDiagnosis = reg & status::RotDiagnosis;
    l.rotNoOrigin = !(reg & status::RotOrigin);
    return l;
}

QString statusBarText(bool connected, std::uint32_t reg, const QString& version)
{
    if (!connected)
        return QStringLiteral("DRIVER DISCONNECTED");
    QString text = QStringLiteral("DRIVER CONNECTED");
    // The display's state is reported only on the connected branch; disconnected shows no version
    // either.
    text += (reg & status::DisplayConnected) ? QStringLiteral(" - DISPLAY CONNECTED")
                                             : QStringLiteral(" - DISPLAY DISCONNECTED");
    return text + QStringLiteral(" | Driver Ver: ") + version;
}

QString versionText(bool identified, const Identity& id)
{
    if (!identified)
        return QStringLiteral("?");
    // Example: major 2, minor 5, identM 1, identC 3, identMs 7 give "2.5 (M:1 C:3 MS:7)".
    return QStringLiteral("%1.%2 (M:%3 C:%4 MS:%5)")
        .arg(id.major)
        .arg(id.minor)
        .arg(id.identM)
        .arg(id.identC)
        .arg(id.identMs);
}

TorqueState torqueState(bool connected, std::uint32_t reg)
{
    // Disconnected: tag -1 with an empty caption and the action disabled.
    if (!connected)
        return {-1, QString(), false};
    // The caption names what pressing does: awake offers switching off (tag 1), otherwise
    // switching on (tag 0).
    if (driverAwake(reg))
        return {1, QStringLiteral("TORQUE OFF"), true};
    return {0, QStringLiteral("TORQUE ON"), true};
}

StateColour positionPanelState(bool connected, std::uint32_t reg, std::uint32_t originBit)
{
    if (!connected)
        return StateColour::Bad;
    // originBit picks the axis, so one function serves both panels.
    return (reg & originBit) ? StateColour::Good : StateColour::NoOrigin;
}

QColor positionPanelColour(bool connected, std::uint32_t reg, std::uint32_t originBit)
{
    return stateColour(positionPanelState(connected, reg, originBit), currentTheme());
}

QString positionPanelToolTip(StateColour present)
{
    // The first line describes the present state, then the legend of all three colours in the
    // theme's wording.
    const QString legend = nightVision()
                               ? QStringLiteral("Dark red: connected, origin acquired. Medium red: connected, no "
                                                "origin (homing needed). Bright red: not connected.")
                               : QStringLiteral("Green-yellow: connected, origin acquired. Orange: connected, no "
                                                "origin (homing needed). Red: not connected.");
    QString now;
    switch (present) {
    case StateColour::Good: now = QStringLiteral("Connected, origin acquired."); break;
    case StateColour::NoOrigin: now = QStringLiteral("Connected, no origin: run the homing of this axis."); break;
    default: now = QStringLiteral("Not connected: the position is not read from the unit."); break;
    }
    return now + QLatin1Char('\n') + legend;
}

QString errorCodeText(int code)
{
    switch (code) {
    case 1: return QStringLiteral("Bad configuration");
    case 2: return QStringLiteral("Homing sensor error");
    case 3: return QStringLiteral("Driver firmware error");
    case 4: return QStringLiteral("Motor driver alarm");
    default: return QStringLiteral("???");
    }
}

QString diagnosisText(std::uint32_t reg, std::uint32_t diagnosisBit, int code)
{
    // The code is ignored while the diagnosis bit is clear, so a stale nonzero code shows nothing.
    return (reg & diagnosisBit) ? errorCodeText(code) : QString();
}

ActionStates actionStates(bool identified, std::uint32_t reg)
{
    const bool fm = identified && (reg & status::FocMoving);
    const bool rm = identified && (reg & status::RotMoving);
    // Example: identified with the focuser moving gives maintenance false, focuser false, rotator
    // true, both false, unit false. Not identified makes fm and rm false, so maintenance alone
    // stays true.
    return {!fm && !rm, identified && !fm, identified && !rm, identified && !fm && !rm, identified && !fm && !rm};
}

const QStringList& maintenanceActions()
{
    // Names must match the QAction object names looked up in the window.
    static const QStringList names{"LoadConfigandDownload", "Upload", "FlashDisplay", "FlashDriver"};
    return names;
}
const QStringList& focuserActions()
{
    static const QStringList names{"FOCGoTo", "HomingFocuser", "SetPositionLimitsFOC", "GotoSavedHistoryFOC"};
    return names;
}
const QStringList& rotatorActions()
{
    static const QStringList names{"ROTGoTo", "HomingRotator", "SetPositionLimitsROT", "GotoSavedHistoryROT"};
    return names;
}
const QStringList& unitActions()
{
    static const QStringList names{"ResetDiagnosy", "LoadDefaultConfig", "RestorePrevious"};
    return names;
}
const QStringList& bothAxesActions()
{
    static const QStringList names{"GotoSavedHistoryQZ"};
    return names;
}

LinkCheck classifyLink(bool portOpen, bool identified, int plugCheck)
{
    // Checked in order: a closed port wins over a missing answer, which wins over the socket
    // value.
    if (!portOpen)
        return LinkCheck::PortNotOpen;
    if (!identified)
        return LinkCheck::NoAnswer;
    // Only 0 and 255 count as the right socket; 3, for example, gives WrongSocket.
    if (plugCheck != 0 && plugCheck != 255)
        return LinkCheck::WrongSocket;
    return LinkCheck::Ok;
}

QString linkCheckMessage(LinkCheck c)
{
    switch (c) {
    case LinkCheck::PortNotOpen: return device::ConnectOutcomeText(device::ConnectOutcome::PortNotOpen);
    case LinkCheck::NoAnswer: return device::ConnectOutcomeText(device::ConnectOutcome::NoAnswer);
    case LinkCheck::WrongSocket: return device::ConnectOutcomeText(device::ConnectOutcome::WrongSocket);
    case LinkCheck::Ok: break;
    }
    // Ok has no message: the empty string tells the caller there is nothing to show.
    return QString();
}

bool hasRegisterSwitch(const QStringList& args)
{
    // Whole-argument match ignoring case: "-REG" counts, "-regx" does not.
    for (const QString& a : args)
        if (a.toLower() == QLatin1String("-reg"))
            return true;
    return false;
}

QString pacingCaption(bool on)
{
    // On gives "Debug abilitato: -1", off "Debug abilitato: 0".
    return QStringLiteral("Debug abilitato: ") + (on ? QStringLiteral("-1") : QStringLiteral("0"));
}

} // namespace qz::core
