#pragma once
// The driver and display firmware updates and the two transparent-mode
// service buttons. Each runs on the window thread: confirm, choose an
// archive, unpack it, bring the unit to where its boot loader can be reached,
// hand the serial line from the panel's port to the bus library (the panel
// closes its port first; the two never have it open together), program, take
// the line back, reconnect and report through the dialog interface.

#include <QString>

#include <cstdint>

namespace qz::firmware {

class UpdateHost;

// Parameter of device "QZ" that a driver update keeps.
inline constexpr const char* kKeptParameter = "semiCircle_rotator";

void FlashDriverExecute(UpdateHost& host);
void FlashDisplayExecute(UpdateHost& host);
// Puts the display into its programming state through the mailbox.
bool PrepareDisplayUpdate(UpdateHost& host);
// "Enter trasparent mode" / "Exit trasparent mode" of the debug page.
void Button12Click(UpdateHost& host);
void Button13Click(UpdateHost& host);
// Debug page: runs the archiver with no arguments and shows a would-be
// temporary file name.
void Button16Click(UpdateHost& host);

} // namespace qz::firmware
