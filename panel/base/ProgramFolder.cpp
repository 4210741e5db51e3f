/*
 * Finds the program folder, from QZ_PROGRAM_DIR when it is set and not empty, else the
 * executable's, and builds paths beneath it.
 */
#include "ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>

namespace qz {

QString programFolder()
{
    QString env = qEnvironmentVariable("QZ_PROGRAM_DIR");
    if (!env.isEmpty())
        return QDir::cleanPath(env);
    return QCoreApplication::applicationDirPath();
}

QString programFile(const QString& relative)
{
    return programFolder() + QLatin1Char('/') + relative;
}

} // namespace qz
