#pragma once
// Maintenance commands of the operator page, the service menu and the
// connection settings dialog: homing, diagnosis reset, motor torque, factory
// reset and the forced initial position. Each is one or two unit commands
// through the device session with a fixed message when it fails; nothing of
// the panel's state changes except through the following polling cycles.
//
// Window thread only; each call blocks for its transactions (the factory
// reset for its 1000 ms settle, up to ten identifications and the
// reconnection's parameter upload).

#include "Status.h"

namespace qz {
class PCD_Communication;
}

namespace qz::core {

struct PanelContext;
class Connection;

class Maintenance {
public:
    Maintenance(PanelContext& panel, Connection& connection, PCD_Communication& display)
        : p_(panel), connection_(connection), display_(display)
    {
    }

    // Connects the concern's actions and controls to its handlers (once, at start-up).
    void bind();

    // HomingFocuser / HomingRotator: start the axis' homing (command 6). No
    // connection check and no wake-up; the progress shows in the status
    // register. Failure: "Errore start focuser homing!" / "... rotator ...".
    void HomingExecute(device::Axis axis);

    // ResetDiagnosy: command 9 twice, 100 ms apart; on success the status
    // register is read again at once. Failure or no link: "Reset diagnosys error!".
    void ResetDiagnosyExecute();

    // The Torque action: its tag says what to send (0 switch on, 1 or 1000
    // switch off; 1000 is the silent switch-off of the close sequence).
    // Failures show "Communication error!" unless the tag is 1000 or more.
    void TorqueExecute();

    // DriverResetToFactory: asks first; then the unit's present set is read
    // and kept as a backup (none made: nothing is reset); then the reset, the wait for the
    // unit to identify again, and a reconnection that reads the factory
    // parameter set. The display is told that the parameters changed.
    void DriverResetToFactoryExecute();

    // "Forza posizione iniziale": set_position[0] := 1, then [1] := 1; the
    // present positions become the origins. Errors in an error box.
    void ForcePositionExecute();

private:
    PanelContext& p_;
    Connection& connection_;
    PCD_Communication& display_;
};

} // namespace qz::core
