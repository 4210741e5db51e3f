/*
 * Builds an unprotected zip support bundle from members the caller supplies. Each member is
 * written into a new private temporary folder, the archiver zips them there, and Pack with kind
 * None copies the zip over the target. lastLines and fileOrNote prepare member contents.
 */
#include "SupportBundle.h"

#include "Mycrypt.h"

#include <QFile>
#include <QFileInfo>

namespace qz::firmware {

QByteArray lastLines(const QByteArray& text, int n)
{
    // Example: "a\nb\nc\n" with n = 2 stops at from 2 and returns "b\nc\n". When text has fewer
    // than n lines, from reaches 0 and all of text is returned.
    if (n <= 0)
        return {};
    qsizetype from = text.size();
    // A final line end does not start another line.
    if (from > 0 && text.endsWith('\n'))
        --from;
    for (int lines = 0; from > 0; --from) {
        if (text.at(from - 1) == '\n' && ++lines == n)
            break;
    }
    return text.mid(from);
}

QByteArray fileOrNote(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("(%1 could not be read: %2)\n").arg(path, f.errorString()).toUtf8();
    return f.readAll();
}

QString WriteSupportBundle(const QString& file, const QList<BundleMember>& members)
{
    const QString folder = MakePrivateFolder();
    if (folder.isEmpty())
        return QStringLiteral("no private temporary folder could be made");
    QString error;
    // Each path is double-quoted so that SplitCommandLine keeps a folder with blanks as one
    // argument. -y answers the archiver's prompts.
    QString arguments = QStringLiteral("a -tzip -y \"%1/bundle.zip\"").arg(folder);
    for (const BundleMember& m : members) {
        const QString path = folder + QLatin1Char('/') + m.name;
        QFile f(path);
        // The first member that cannot be written stops the loop, and the archiver is then never
        // run.
        if (m.name.contains(QLatin1Char('/')) || !f.open(QIODevice::WriteOnly) ||
            f.write(m.content) != m.content.size() || !f.flush()) {
            error = QStringLiteral("Cannot write the member %1 of the bundle").arg(m.name);
            break;
        }
        arguments += QStringLiteral(" \"%1\"").arg(path);
    }
    const QString packed = folder + QStringLiteral("/bundle.zip");
    if (error.isEmpty()) {
        int exitCode = -1;
        if (RunHidden(ArchiverPath(), arguments, &exitCode) != 0 || exitCode != 0 || !QFileInfo(packed).isFile())
            error = QStringLiteral("the archiver could not write the bundle");
    }
    QString why;
    if (error.isEmpty() && !Pack(packed, file, ArchiveKind::None, &why))
        error = why;
    // Every member's file is removed, written or not. DeleteIfExists of the zip then also removes
    // the private folder, since MakePrivateFolder registered it.
    for (const BundleMember& m : members)
        QFile::remove(folder + QLatin1Char('/') + m.name);
    DeleteIfExists(packed);
    return error;
}

} // namespace qz::firmware
