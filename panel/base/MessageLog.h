#pragma once
// The program's own log: the last lines of Qt's messages (debug, warning,
// critical), kept in memory so that a support bundle can carry them. The
// messages still reach the handler that was installed before.
//
// Any thread.

#include <QStringList>

namespace qz {

inline constexpr int MessageLogLines = 200;

// Installs the keeping handler (once; later calls do nothing).
void installMessageLog();
// The kept lines, oldest first: "yyyy-MM-dd hh:mm:ss.zzz <kind>: <text>".
QStringList messageLogLines();

} // namespace qz
