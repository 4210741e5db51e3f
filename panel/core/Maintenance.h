#pragma once
// Maintenance commands of the operator page: motor torque for now; homing,
// diagnosis reset and factory reset join here.

namespace qz::core {

struct PanelContext;

class Maintenance {
public:
    explicit Maintenance(PanelContext& panel) : p_(panel) {}

    // The Torque action: its tag says what to send (0 switch on, 1 or 1000
    // switch off; 1000 is the silent switch-off of the close sequence).
    // Failures show "Communication error!" unless the tag is 1000 or more.
    void TorqueExecute();

private:
    PanelContext& p_;
};

} // namespace qz::core
