#pragma once
// Test helpers for the UI tests: a temporary program folder (QZ_PROGRAM_DIR)
// so languages.ini is the test's own, and quick file writing.

#include "TempDir.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>

namespace qz::test {

inline QString qpath(const std::filesystem::path& p)
{
    return QString::fromStdString(p.string());
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Points QZ_PROGRAM_DIR at a fresh folder for the object's life.
class ProgramDir {
public:
    ProgramDir() : old_(qgetenv("QZ_PROGRAM_DIR")), had_(qEnvironmentVariableIsSet("QZ_PROGRAM_DIR"))
    {
        qputenv("QZ_PROGRAM_DIR", dir_.str().c_str());
    }
    ~ProgramDir()
    {
        if (had_)
            qputenv("QZ_PROGRAM_DIR", old_);
        else
            qunsetenv("QZ_PROGRAM_DIR");
    }
    QString folder() const { return qpath(dir_.path()); }
    QString languages() const { return folder() + "/languages.ini"; }
    void setLanguages(const QByteArray& text) const { writeFile(languages(), text); }

private:
    TempDir dir_;
    QByteArray old_;
    bool had_;
};

} // namespace qz::test
