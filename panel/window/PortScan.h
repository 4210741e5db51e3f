#pragma once
// The serial port scan behind the "Refresh" action, and the port lists that
// show its result.
//
// Order of the list: a name "COM<n>" (n from 0 to 99) when the ports folder
// holds an entry of that name that resolves to an existing node; then the
// adapters under the by-id folder (/dev/serial/by-id, or QZ_SERIAL_BY_ID_DIR
// when set), whose link names stay the same when an adapter is replugged or
// the machine restarts; then the USB serial device paths of devFolder
// (ttyUSB*, ttyACM*), sorted by their number. Links that point nowhere are
// left out. Never fails: an unreadable folder simply contributes nothing.
//
// An entry has a name (what is opened and what cfg.ini keeps: "COM3" or a
// full path) and a label (what the operator sees). For a by-id adapter the
// label is its description taken from the link name, with the node it leads
// to now, e.g. "FTDI FT232R USB UART A50285BI (ttyUSB0)"; otherwise the label
// is the name. The by-id link itself is opened, so the system resolves it
// at every open and a replugged adapter is found under its old name.

#include <QList>
#include <QString>
#include <QStringList>

class QComboBox;
class QStatusBar;

namespace qz::core {

struct PortEntry {
    QString name;
    QString label;
    bool operator==(const PortEntry&) const = default;
};

// QZ_SERIAL_BY_ID_DIR when set and not empty, else "/dev/serial/by-id".
QString serialByIdFolder();

// The adapter description in a by-id link name:
// "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0" -> "FTDI FT232R USB UART A50285BI".
// The bus prefix and the interface/port suffix go, '_' become blanks.
QString byIdDescription(const QString& linkName);

QList<PortEntry> scanPortEntries(const QString& portsFolder, const QString& devFolder = QStringLiteral("/dev"),
                                 const QString& byIdFolder = serialByIdFolder());

// The names of scanPortEntries, in its order.
QStringList scanPorts(const QString& portsFolder, const QString& devFolder = QStringLiteral("/dev"),
                      const QString& byIdFolder = serialByIdFolder());

// Replaces the entries of a port list: the label is the item's text, the
// name its data (and its tool tip when the two differ).
void setPortItems(QComboBox* list, const QList<PortEntry>& entries);

// The port name of entry index: its data, or its text for entries added as
// plain text. "" for an index outside the list (no selection).
QString portNameAt(const QComboBox* list, int index);

// portNameAt for every entry, in list order.
QStringList portNames(const QComboBox* list);

// Keeps a short text in the status bar while the port list has no selection:
// which port to choose, or that the saved port (savedPort) is not there now.
// The text is translated when shown and hidden once a port is selected.
void attachPortHint(QComboBox* list, QStatusBar* bar, const QString& savedPort);

// The text attachPortHint shows (untranslated); "" when a port is selected.
QString portHintText(const QComboBox* list, const QString& savedPort);

} // namespace qz::core
