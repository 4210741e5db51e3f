#pragma once
// The operator's focuser and rotator controls: moves, stop, jog, target
// entry with its colours, travel limits, backlash, park and the camera angle
// offset. The decisions and the traffic are the device layer's
// (device::Motion); these classes read the fields, paint them and turn each
// result into the operator's message.
//
// Window thread only. A jog never blocks: the button's press and release and
// a timer (the TickTimer seam, so tests drive it) step the device layer's
// jog state machine while the polling timer keeps running.

#include "Motion.h"
#include "PanelContext.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace qz {
class PCD_Communication;
}

namespace qz::core {

struct PanelContext;
class Connection;
class Polling;

// Background colours of an entry field: red for a value the field refuses.
void SetFieldValid(QLineEdit* field, bool valid);
bool FieldValid(const QLineEdit* field);

// A decimal number with '.' as separator (a lone ',' counts as one); nothing
// for other text, infinities and NaN.
std::optional<double> ParseNumber(const QString& text);
// What a target entry expects, for a GoTo whose text is not a number.
QString NotANumberText();
std::optional<int> ParseInteger(const QString& text);

// One jog button pair of an axis, driving Motion's jog state machine.
class JogControl {
public:
    JogControl(PanelContext& panel, Polling& polling, device::Motion& motion, device::Axis axis, bool& flag);
    // inward: focuser IN, rotator left; fast from the axis's radio group.
    void Press(bool inward, bool fast);
    void Release();
    // The timer behind the jog; tests install a ManualTickTimer.
    void setTimer(std::unique_ptr<TickTimer> timer);
    TickTimer& timer() { return *timer_; }

private:
    void tick();
    void follow(const device::Motion::JogStep& step);

    PanelContext& p_;
    Polling& polling_;
    device::Motion& motion_;
    device::Axis axis_;
    bool& flag_; // the panel's jog flag of this axis
    std::unique_ptr<TickTimer> timer_;
};

class AxisControls {
public:
    AxisControls(PanelContext& panel, Connection& connection, Polling& polling, device::Motion& motion,
                 PCD_Communication& display);

    // Binds the actions, fields and jog buttons of both axes. limitEditing:
    // the "-reg" switch; without it the limit actions do nothing.
    void bind(bool limitEditing);

    // ---- Controller operations (the driver clients use these too) ----

    // Error text, empty on success or refusal; the boxes of each step are
    // shown here (a target outside the travel names the limits).
    QString MoveFocuserTo(std::int32_t steps);
    // "Focuser target outside the limits [min; max] unit", in the display unit.
    QString FocuserOutsideLimitsText(const device::FocuserTravel& travel) const;
    // A client's focuser move in steps: ignored while the focuser moves;
    // shows the target in the entry, then MoveFocuserTo (its text is not returned).
    void ClientMoveFocuser(std::int32_t steps);
    // Camera angle in degrees; boxes for a refused target and a failed wake-up.
    void MoveRotatorTo(double cameraDegrees);
    void ClientMoveRotator(double cameraDegrees);
    // Command 5 for the axis, connecting for it (and disconnecting after) when
    // the panel is not connected; returns the connection's error text.
    QString HaltAxis(device::Axis axis);

    // ---- Actions ----
    void FOCGoToExecute();
    void FOCHaltExecute();
    void ROTGoToExecute();
    void ROTHaltExecute();
    void GoToParkExecute();
    void SetPositionLimitsFOCExecute();
    void SetBacklashFOCExecute();
    void SetPositionLimitsROTExecute();
    // fromOperator: ask before setting.
    void ROTSetZEROExecute(bool fromOperator = true);
    void AllineaOffsetTRUEValueExecute();

    // ---- Field handlers ----
    void FOCTargetChanged();
    void BacklashChanged();
    void ROTTargetChanged();
    // field: 0 degrees, 1 minutes, 2 seconds
    void ROTTargetDmsChanged(int field);
    void OffsetGradiChanged();
    void OffsetMinSecChanged(QLineEdit* field);
    void RotatorLimitFieldChanged();

    // Limit, backlash and camera offset fields from the document.
    void RefreshLimitFields();

    JogControl& focuserJog() { return *focJog_; }
    JogControl& rotatorJog() { return *rotJog_; }

private:
    bool identified() const;
    void markStopped(QLineEdit* target);
    // The operator's boxes for a focuser move; the error text for the caller.
    QString focuserMoved(const device::MoveResult& r);
    void notifyDisplay();
    QString writeErrorText(const QString& error) const;
    // The operator's text for a failed limit setting (invalidText when the
    // values were refused); empty when the limits were set.
    QString limitErrorText(const device::SettingResult& r, const QString& invalidText) const;
    // The error's box, or the display told of the new limits.
    void finishLimits(const QString& error);

    PanelContext& p_;
    Connection& connection_;
    Polling& polling_;
    device::Motion& motion_;
    PCD_Communication& display_;
    bool limitEditing_ = false;
    std::unique_ptr<JogControl> focJog_;
    std::unique_ptr<JogControl> rotJog_;
};

} // namespace qz::core
