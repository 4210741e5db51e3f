#pragma once
// The connection messages the operator reads, as the system words them
// (untranslated design texts): one place for the window, the driver server
// and qzctl. Each view translates or prefixes them as it needs.

#include "Session.h"

#include <QString>

namespace qz::device {

// The message for a failed connection; "" for Ok and for a failed upload,
// whose text is the document's own.
QString ConnectOutcomeText(ConnectOutcome outcome);

} // namespace qz::device
