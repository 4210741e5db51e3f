/*
 * Builds the serial port list the operator picks from: COM0 to COM99 entries of a ports folder,
 * then the by-id links with readable labels, then ttyUSB and ttyACM nodes in numeric order. Each
 * entry pairs the name to open with the label shown; setPortItems stores the name as item data and
 * portNameAt reads it back, falling back to the visible text. attachPortHint adds a status-bar
 * label that recomputes portHintText on every selection change.
 */
#include "PortScan.h"

#include "Translator.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QStatusBar>

#include <algorithm>

namespace qz::core {

namespace {

// Replaced by the QZ_SERIAL_BY_ID_DIR variable when set (serialByIdFolder).
const QString DefaultByIdFolder = QStringLiteral("/dev/serial/by-id");
const QString DefaultPortName = QStringLiteral("COM1");

QStringList devicePaths(const QString& devFolder, const QString& prefix)
{
    QDir dir(devFolder);
    QStringList names =
        dir.entryList({prefix + QStringLiteral("*")}, QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    // toInt gives 0 for a non-numeric tail. Numeric sort puts ttyUSB2 before ttyUSB10; equal
    // numbers fall back to plain string order.
    const auto number = [&](const QString& n) { return n.mid(prefix.size()).toInt(); };
    std::sort(names.begin(), names.end(), [&](const QString& a, const QString& b) {
        return number(a) != number(b) ? number(a) < number(b) : a < b;
    });
    QStringList paths;
    for (const QString& n : names)
        paths << dir.filePath(n);
    return paths;
}

QList<PortEntry> byIdEntries(const QString& folder)
{
    QList<PortEntry> entries;
    // An empty folder name means no by-id entries, not the current directory.
    if (folder.isEmpty())
        return entries;
    const QDir dir(folder);
    // System lists links to device nodes; the name order is the link name's,
    // which groups an adapter's interfaces together.
    const QStringList names = dir.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& n : names) {
        const QString path = dir.filePath(n);
        const QFileInfo link(path);
        if (!link.exists()) // the adapter went away and left its link behind
            continue;
        QString label = byIdDescription(n);
        if (label.isEmpty())
            label = n;
        // The resolved node, such as ttyUSB0, is appended in parentheses so the label also names
        // the device.
        const QString node = QFileInfo(link.canonicalFilePath()).fileName();
        if (!node.isEmpty() && node != n)
            label += QStringLiteral(" (") + node + QLatin1Char(')');
        entries.append({path, label});
    }
    return entries;
}

} // namespace

QString serialByIdFolder()
{
    const QString env = qEnvironmentVariable("QZ_SERIAL_BY_ID_DIR");
    // cleanPath normalises separators and trailing slashes of the override.
    return env.isEmpty() ? DefaultByIdFolder : QDir::cleanPath(env);
}

QString byIdDescription(const QString& linkName)
{
    QString s = linkName;
    // "<bus>-<vendor>_<model>_<serial>-if<nn>[-port<n>]"; the bus is one word
    // without '_' (usb, pci, ...). Names of another shape are kept whole.
    static const QRegularExpression suffix(QStringLiteral("-if[0-9A-Fa-f]+(-port[0-9]+)?$"));
    // Example: "usb-Maker_Model_123-if00-port0" loses "-if00-port0", then "usb-" since "usb" has
    // no '_', then becomes "Maker Model 123".
    s.remove(suffix);
    const int dash = s.indexOf(QLatin1Char('-'));
    // dash > 0: a name starting with '-' or without one keeps its first word.
    if (dash > 0 && !s.left(dash).contains(QLatin1Char('_')))
        s = s.mid(dash + 1);
    s.replace(QLatin1Char('_'), QLatin1Char(' '));
    return s.simplified();
}

QList<PortEntry> scanPortEntries(const QString& portsFolder, const QString& devFolder, const QString& byIdFolder)
{
    QList<PortEntry> found;
    if (!portsFolder.isEmpty()) {
        const QDir ports(portsFolder);
        // Each found COMn uses the same string as name and label.
        for (int n = 0; n <= 99; ++n) {
            const QString name = QStringLiteral("COM%1").arg(n);
            // exists() follows the link, so a dangling link (unit gone) is not listed.
            if (QFileInfo::exists(ports.filePath(name)))
                found.append({name, name});
        }
    }
    // List order: COM ports, by-id links, ttyUSB nodes, ttyACM nodes.
    found << byIdEntries(byIdFolder);
    for (const QString& prefix : {QStringLiteral("ttyUSB"), QStringLiteral("ttyACM")})
        for (const QString& path : devicePaths(devFolder, prefix))
            found.append({path, path});
    return found;
}

QStringList scanPorts(const QString& portsFolder, const QString& devFolder, const QString& byIdFolder)
{
    QStringList names;
    // Labels are dropped; only the names to open are returned.
    for (const PortEntry& e : scanPortEntries(portsFolder, devFolder, byIdFolder))
        names << e.name;
    return names;
}

void setPortItems(QComboBox* list, const QList<PortEntry>& entries)
{
    list->clear();
    for (const PortEntry& e : entries) {
        list->addItem(e.label, e.name);
        // The tooltip shows the openable name only where the label differs from it.
        if (e.label != e.name)
            list->setItemData(list->count() - 1, e.name, Qt::ToolTipRole);
    }
}

QString portNameAt(const QComboBox* list, int index)
{
    // Out-of-range indices, including -1 for no selection, give an empty name.
    if (index < 0 || index >= list->count())
        return {};
    const QString name = list->itemData(index).toString();
    // Items added without data fall back to their visible text.
    return name.isEmpty() ? list->itemText(index) : name;
}

QStringList portNames(const QComboBox* list)
{
    QStringList names;
    for (int i = 0; i < list->count(); ++i)
        names << portNameAt(list, i);
    return names;
}

QString portHintText(const QComboBox* list, const QString& savedPort)
{
    // The hint exists only while nothing is selected; an empty result hides the label.
    if (list->currentIndex() >= 0)
        return {};
    if (list->count() == 0)
        return QStringLiteral("No serial port found: plug in the adapter and press Refresh");
    // "COM1" is also what a first start reads; naming it would only confuse.
    if (!savedPort.isEmpty() && savedPort.compare(DefaultPortName, Qt::CaseInsensitive) != 0)
        return QStringLiteral("Port %1 not found: plug in its adapter and press Refresh, or choose another port");
    return QStringLiteral("Choose the port of the QZ in the list, then press Connetti");
}

void attachPortHint(QComboBox* list, QStatusBar* bar, const QString& savedPort)
{
    auto* label = new QLabel(bar);
    label->setObjectName(QStringLiteral("PortHint"));
    label->setMargin(3);
    bar->addPermanentWidget(label);
    const auto update = [list, label, savedPort] {
        const QString text = portHintText(list, savedPort);
        // Translated first, then %1 replaced, so a translation must keep the %1 placeholder.
        label->setText(text.isEmpty() ? QString() : TranslateText(text).replace(QStringLiteral("%1"), savedPort));
        label->setVisible(!text.isEmpty());
    };
    // The label is the connection's context, so the update stops when the label is destroyed.
    QObject::connect(list, &QComboBox::currentIndexChanged, label, update);
    // Run once now so the hint matches the list's present state before any change.
    update();
}

} // namespace qz::core
