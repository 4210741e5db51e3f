#pragma once
// The support bundle: one plain zip archive (no password) that a user
// attaches to a bug report. Its members are given whole by the caller, so
// nothing from the machine goes in unless a caller names it here.
//
// Any thread; waits for the archiver without a time limit.

#include <QByteArray>
#include <QList>
#include <QString>

namespace qz::firmware {

struct BundleMember {
    QString name; // a plain file name: no folder, no leading '-' or '@'
    QByteArray content;
};

// The bundle's fixed member names.
inline const QString BundleVersions = QStringLiteral("versions.txt");
inline const QString BundleParameters = QStringLiteral("parameters.xml");
inline const QString BundleSettings = QStringLiteral("cfg.ini");
inline const QString BundleSerialLog = QStringLiteral("serial-log.txt");
inline const QString BundleAscomLog = QStringLiteral("ascom-log.txt");
inline const QString BundlePanelLog = QStringLiteral("panel-log.txt");
inline const QString BundleOsRelease = QStringLiteral("os-release");

// Lines of the panel's own log a bundle keeps.
inline constexpr int BundlePanelLogLines = 200;

// The last n lines of text (all of it when it has fewer).
QByteArray lastLines(const QByteArray& text, int n);

// The content of a file, or a line saying why it is not there.
QByteArray fileOrNote(const QString& path);

// Writes members into file as a zip archive through the archiver; file is
// replaced whole only by a complete archive. "" on success, else the reason.
QString WriteSupportBundle(const QString& file, const QList<BundleMember>& members);

} // namespace qz::firmware
