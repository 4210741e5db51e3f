/*
 * Lists serial ports for the Refresh action. COM0 to COM99 names found in the ports folder come
 * first, in number order, followed by the ttyUSB and then ttyACM paths of devFolder, each group
 * sorted by the number after its prefix.
 */
#include "PortScan.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace qz::core {

namespace {

QStringList devicePaths(const QString& devFolder, const QString& prefix)
{
    QDir dir(devFolder);
    QStringList names =
        dir.entryList({prefix + QStringLiteral("*")}, QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    const auto number = [&](const QString& n) { return n.mid(prefix.size()).toInt(); };
    std::sort(names.begin(), names.end(), [&](const QString& a, const QString& b) {
        // A name whose suffix is not a number counts as 0, and equal numbers fall back to text
        // order, so ttyUSB2 comes before ttyUSB10.
        return number(a) != number(b) ? number(a) < number(b) : a < b;
    });
    QStringList paths;
    for (const QString& n : names)
        paths << dir.filePath(n);
    return paths;
}

} // namespace

QStringList scanPorts(const QString& portsFolder, const QString& devFolder)
{
    QStringList found;
    // An empty ports folder skips the COM names altogether.
    if (!portsFolder.isEmpty()) {
        const QDir ports(portsFolder);
        for (int n = 0; n <= 99; ++n) {
            const QString name = QStringLiteral("COM%1").arg(n);
            // exists() follows the link, so a dangling link (unit gone) is not listed.
            if (QFileInfo::exists(ports.filePath(name)))
                found << name;
        }
    }
    found << devicePaths(devFolder, QStringLiteral("ttyUSB")) << devicePaths(devFolder, QStringLiteral("ttyACM"));
    return found;
}

} // namespace qz::core
