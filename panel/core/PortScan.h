#pragma once
// The serial port scan behind the "Refresh" action. A name "COM<n>" (n from 0
// to 99) is listed when the ports folder holds an entry of that name that
// resolves to an existing node; then the USB serial device paths of devFolder
// (ttyUSB*, ttyACM*) follow, sorted by their number. Never fails: an
// unreadable folder simply contributes nothing.

#include <QString>
#include <QStringList>

namespace qz::core {

QStringList scanPorts(const QString& portsFolder, const QString& devFolder = QStringLiteral("/dev"));

} // namespace qz::core
