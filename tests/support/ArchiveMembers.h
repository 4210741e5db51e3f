#pragma once
// The member names of an archive as the archiver lists them, for tests that
// check what a program packed. Needs Qt Core.

#include <QProcess>
#include <QStringList>

#include <optional>

namespace qz::test {

// nullopt when the archiver cannot open the archive (a wrong password, say).
inline std::optional<QStringList> ArchiveMembers(const QString& archiver, const QString& archive,
                                                 const QString& password = QString())
{
    QStringList args{QStringLiteral("l"), QStringLiteral("-slt")};
    if (!password.isEmpty())
        args << QStringLiteral("-p") + password;
    args << archive;
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(archiver, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    QStringList names;
    // The archive itself is listed first, under its own path.
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
        if (line.startsWith(QStringLiteral("Path = ")) && line.mid(7).trimmed() != archive)
            names << line.mid(7).trimmed();
    }
    return names;
}

} // namespace qz::test
