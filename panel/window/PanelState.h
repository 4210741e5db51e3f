#pragma once
// Decisions the panel takes from the cached status register and the link
// state: lamps, colours, captions, which actions are available. Pure, so the
// polling and connection code only copies the results onto the widgets.

#include "Status.h"
#include "Theme.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace qz::core {

// The register's bits and the awake rule belong to the device layer.
namespace status = device::status;
using device::driverAwake;
using device::hasBits;

// Both origins acquired and no diagnosis on either axis.
bool statusHealthy(std::uint32_t reg);

// Colours the operator learns to read at a glance, in the current theme
// (Theme.h: shades of red in night vision).
QColor greenYellow();     // connected / origin acquired
QColor disconnectedRed(); // not connected / no origin
QColor lampLit();         // yellow
QColor lampUnlit();       // white
QColor connectedGreen();  // settings dialog "CONNECTED"

// Object names of the six status lamps, the same in the window and the
// connection settings dialog.
const QStringList& lampNames();

struct Lamps {
    bool focMoving = false;
    bool focDiagnosis = false;
    bool focNoOrigin = false;
    bool rotMoving = false;
    bool rotDiagnosis = false;
    bool rotNoOrigin = false;
};
Lamps lampsFor(std::uint32_t reg);

// "DRIVER CONNECTED - DISPLAY ..." | "Driver Ver: ..." or "DRIVER DISCONNECTED".
QString statusBarText(bool connected, std::uint32_t reg, const QString& version);

// Identity shown in the status bar; "?" when the unit is not identified.
struct Identity {
    unsigned identM = 0;
    unsigned identC = 0;
    unsigned major = 0;
    unsigned minor = 0;
    unsigned identMs = 0;
};
QString versionText(bool identified, const Identity& id);

// The Torque action: tag 1 "TORQUE OFF" while awake, 0 "TORQUE ON" otherwise,
// -1 (disabled) while not connected.
struct TorqueState {
    int tag = -1;
    QString caption;
    bool enabled = false;
};
TorqueState torqueState(bool connected, std::uint32_t reg);

// Position panel state: Good with the origin acquired while connected,
// NoOrigin while connected without it, Bad while not connected; its colour
// in the current theme; the tooltip that says what the present colour and
// every other colour of the panel mean.
StateColour positionPanelState(bool connected, std::uint32_t reg, std::uint32_t originBit);
QColor positionPanelColour(bool connected, std::uint32_t reg, std::uint32_t originBit);
QString positionPanelToolTip(StateColour present);

// Text of a diagnosis field: the error text while the axis reports a
// diagnosis, else empty.
QString errorCodeText(int code);
QString diagnosisText(std::uint32_t reg, std::uint32_t diagnosisBit, int code);

// Action names grouped by what blocks them; enabled when nothing in the group
// moves, and the axis groups and the unit group only while identified.
struct ActionStates {
    bool maintenance = false; // LoadConfigandDownload, Upload, FlashDisplay, FlashDriver
    bool focuser = false;     // FOCGoTo, HomingFocuser, SetPositionLimitsFOC, GotoSavedHistoryFOC
    bool rotator = false;     // ROTGoTo, HomingRotator, SetPositionLimitsROT, GotoSavedHistoryROT
    bool both = false;        // GotoSavedHistoryQZ
    bool unit = false;        // ResetDiagnosy, LoadDefaultConfig, RestorePrevious: the unit, no axis moving
};
ActionStates actionStates(bool identified, std::uint32_t reg);
const QStringList& maintenanceActions();
const QStringList& focuserActions();
const QStringList& rotatorActions();
const QStringList& bothAxesActions();
const QStringList& unitActions();

// What a connection attempt found, as the message the operator reads;
// empty when the unit answered from the PC socket.
enum class LinkCheck { PortNotOpen, NoAnswer, WrongSocket, Ok };
LinkCheck classifyLink(bool portOpen, bool identified, int plugCheck);
QString linkCheckMessage(LinkCheck c); // untranslated design text

// "-reg" in any letter case, as a whole argument.
bool hasRegisterSwitch(const QStringList& args);

// Caption of the write-pacing button: -1 on, 0 off.
QString pacingCaption(bool on);

inline constexpr const char* DebugAccessCode = "wqzot";

} // namespace qz::core
