#pragma once
// Helpers of the firmware tests: firmware texts, files, archives, and a
// private temporary folder for the process while a test runs.

#include "Mycrypt.h"
#include "TempDir.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

namespace qz::test {

inline const QByteArray kFirmwareHeader = ">454E435259505445445F4543555F46494C4520562E30322E3030";

// Header, then the lines, each ended by CR LF.
inline QByteArray firmwareText(const QStringList& lines, const QByteArray& header = kFirmwareHeader)
{
    QByteArray text = header + "\r\n";
    for (const QString& l : lines)
        text += l.toLatin1() + "\r\n";
    return text;
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An archive of the kind holding bytes, made with the real archiver.
inline QString makeArchive(const TempDir& dir, const QString& name, const QByteArray& bytes, firmware::ArchiveKind kind)
{
    const QString source = QString::fromStdString((dir / "source.tmp").string());
    writeFile(source, bytes);
    const QString archive = QString::fromStdString((dir / name.toStdString()).string());
    EXPECT_TRUE(firmware::Pack(source, archive, kind));
    QFile::remove(source);
    return archive;
}

// TMPDIR points into a folder of the test for its length, so that the
// private folders the archive code makes can be counted and nothing of other
// programs is seen.
class ScopedTempFolder {
public:
    ScopedTempFolder() : previous_(qgetenv("TMPDIR")) { qputenv("TMPDIR", QByteArray::fromStdString(dir_.str())); }
    ~ScopedTempFolder()
    {
        if (previous_.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", previous_);
    }
    // Entries left in the temporary folder.
    QStringList entries() const
    {
        return QDir(QString::fromStdString(dir_.str()))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    QByteArray previous_;
};

struct Line {
    std::uint8_t command;
    std::vector<std::uint8_t> data;
    bool operator==(const Line&) const = default;
};

inline void PrintTo(const Line& l, std::ostream* os)
{
    *os << int(l.command) << ":";
    for (std::uint8_t b : l.data)
        *os << ' ' << int(b);
}

} // namespace qz::test

// Readable string lists in failure messages.
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '{';
    for (const QString& s : list)
        *os << " \"" << s.toStdString() << '"';
    *os << " }";
}
