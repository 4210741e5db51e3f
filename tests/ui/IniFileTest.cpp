#include "IniFile.h"
#include "FullFolder.h"
#include "UiTestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

using namespace qz;
using qz::test::qpath;
using qz::test::readFile;
using qz::test::TempDir;
using qz::test::writeFile;

namespace {

const QByteArray Sample = "; translators' notes\n"
                          "[English]\n"
                          "  Connetti  =  Connect  \n"
                          "Quoted=\"  spaced  \"\n"
                          "Single='x'\n"
                          "Empty=\n"
                          "; Commented=nope\n"
                          "NoEquals\n"
                          "connetti=second wins not\n"
                          "Number= 42 \n"
                          "Hex=0x1F\n"
                          "Bad=4x\n"
                          "[  italiano ]\n"
                          "Stop=Ferma\n"
                          "[english]\n"
                          "Later=section merged? no\n";

struct ReadCase {
    const char* section;
    const char* key;
    const char* expected;
};

} // namespace

TEST(IniFile, ReadsWithProfileRules)
{
    TempDir dir;
    const QString path = qpath(dir / "a.ini");
    writeFile(path, Sample);
    IniFile ini(path);
    ASSERT_TRUE(ini.loaded());

    const ReadCase cases[] = {
        {"English", "Connetti", "Connect"},      // trimmed name and value
        {"ENGLISH", "CONNETTI", "Connect"},      // case ignored; first occurrence wins
        {"English", " Connetti ", "Connect"},    // the asked name is trimmed too
        {"English", "Quoted", "  spaced  "},     // quotes keep blanks
        {"English", "Single", "x"},              // single quotes too
        {"English", "Empty", ""},                // present and empty is not the default
        {"English", "Commented", "<default>"},   // comment line
        {"English", "; Commented", "<default>"}, // not even by its full text
        {"English", "NoEquals", "<default>"},    // not a key
        {"English", "Stop", "<default>"},        // key of another section
        {"italiano", "stop", "Ferma"},           // blanks around a section name
        {"Missing", "Connetti", "<default>"},    // section missing
        {"English", "", "<default>"},            // empty key
        {"English", "Later", "<default>"},       // first section of that name wins
    };
    for (const ReadCase& c : cases)
        EXPECT_EQ(ini.readString(c.section, c.key, "<default>"), QString(c.expected)) << c.section << "/" << c.key;

    EXPECT_EQ(ini.readInteger("English", "Number", -1), 42);
    EXPECT_EQ(ini.readInteger("English", "Hex", -1), 31);
    EXPECT_EQ(ini.readInteger("English", "Bad", -1), -1);
    EXPECT_EQ(ini.readInteger("English", "Empty", -1), -1);
    EXPECT_TRUE(ini.readBool("English", "Number", false));
    EXPECT_FALSE(ini.readBool("English", "Bad", false));
    EXPECT_EQ(ini.sections(), QStringList({"English", "italiano"}));
}

TEST(IniFile, MissingOrOddFilesReadAsEmpty)
{
    TempDir dir;
    IniFile missing(qpath(dir / "none.ini"));
    EXPECT_FALSE(missing.loaded());
    EXPECT_EQ(missing.readString("A", "b", "d"), "d");
    EXPECT_TRUE(missing.sections().isEmpty());

    // A folder where a file is expected, binary junk, CRLF and Latin-1 text.
    IniFile folder(qpath(dir.path()));
    EXPECT_EQ(folder.readString("A", "b", "d"), "d");

    const QString junk = qpath(dir / "junk.ini");
    static const char junkBytes[] = "\0\xff\xfe[\x01\n=\n[]\n==\n";
    writeFile(junk, QByteArray(junkBytes, sizeof junkBytes - 1));
    IniFile j(junk);
    EXPECT_EQ(j.readString("A", "b", "d"), "d");

    const QString legacy = qpath(dir / "legacy.ini");
    writeFile(legacy, "\xEF\xBB\xBF[L]\r\nk=v\r\n[M]\r\ncitt\xE0=ok\r\n");
    IniFile l(legacy);
    EXPECT_EQ(l.readString("L", "k", "d"), "v");                                // BOM and CRLF
    EXPECT_EQ(l.readString("M", QString::fromUtf8("citt\xC3\xA0"), "d"), "ok"); // not UTF-8: Latin-1
}

TEST(IniFile, WritesKeepTheRestOfTheFile)
{
    TempDir dir;
    const QString path = qpath(dir / "w.ini");
    writeFile(path, "; keep me\n[SETUP]\ncomPort=COM1\n\n[Other]\nx=1\n");
    IniFile ini(path);

    ASSERT_TRUE(ini.writeString("setup", "COMPORT", "COM7")); // in place, original spelling kept
    ASSERT_TRUE(ini.writeString("SETUP", "use_inches", "1")); // appended inside its section
    ASSERT_TRUE(ini.writeString("New", "k", " padded "));     // new section at the end
    EXPECT_EQ(readFile(path),
              "; keep me\n[SETUP]\ncomPort=COM7\nuse_inches=1\n\n[Other]\nx=1\n\n[New]\nk=\" padded \"\n");
    EXPECT_EQ(IniFile(path).readString("New", "k", ""), " padded ");

    // Another writer in between is not overwritten by our stale copy.
    IniFile other(path);
    ASSERT_TRUE(other.writeString("Other", "y", "2"));
    ASSERT_TRUE(ini.writeString("Other", "z", "3"));
    EXPECT_EQ(IniFile(path).readString("Other", "y", ""), "2");

    // Names and values that would not read back are refused; the file stays.
    const QByteArray before = readFile(path);
    for (const char* key : {"a=b", "two\nlines", "[x", ";x", " "})
        EXPECT_FALSE(ini.writeString("SETUP", key, "v")) << key;
    EXPECT_FALSE(ini.writeString("SETUP", "k", "a\nb"));
    EXPECT_FALSE(ini.writeString("a]b", "k", "v"));
    // A lone surrogate would be stored as '?': not the value asked for.
    const QString lone = QString(QChar(0xD800));
    EXPECT_FALSE(ini.writeString("SETUP", "k", "a" + lone));
    EXPECT_FALSE(ini.writeString("SETUP", "k" + lone, "v"));
    EXPECT_FALSE(ini.writeString("S" + lone, "k", "v"));
    EXPECT_FALSE(ini.writeString("SETUP", "k", QString(QChar(0xDC00)) + "b"));
    EXPECT_EQ(readFile(path), before);
    // A proper pair reads back.
    const QString pair = QString::fromUtf8("\xF0\x9F\x94\xAD");
    ASSERT_TRUE(ini.writeString("SETUP", "scope", pair));
    EXPECT_EQ(IniFile(path).readString("SETUP", "scope", ""), pair);
}

TEST(IniFile, OnlyRegularFilesOfSaneSizeAreReadOrReplaced)
{
    TempDir dir;
    const QString fifo = qpath(dir / "fifo.ini");
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString zero = qpath(dir / "zero.ini");
    ASSERT_TRUE(QFile::link("/dev/zero", zero));
    const QString huge = qpath(dir / "huge.ini");
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[SETUP]\ncomPort=COM3\n");
        ASSERT_TRUE(f.resize(IniFile::MaxFileSize + 1)); // sparse: costs no disk
    }
    const QString folder = qpath(dir / "folder.ini");
    ASSERT_TRUE(QDir().mkpath(folder));

    for (const QString& path : {fifo, zero, huge, folder}) {
        IniFile ini(path); // must come back at once
        EXPECT_FALSE(ini.loaded()) << path.toStdString();
        EXPECT_TRUE(ini.error().contains(path)) << ini.error().toStdString();
        EXPECT_EQ(ini.readString("SETUP", "comPort", "d"), "d");
        EXPECT_FALSE(ini.writeString("SETUP", "comPort", "COM5")) << path.toStdString();
    }
    EXPECT_FALSE(QFileInfo(fifo).isFile());
    EXPECT_EQ(QFileInfo(zero).symLinkTarget(), "/dev/zero");
    EXPECT_EQ(QFileInfo(huge).size(), IniFile::MaxFileSize + 1);

    // A missing file is no error: it is made on the first write.
    IniFile fresh(qpath(dir / "fresh.ini"));
    EXPECT_TRUE(fresh.error().isEmpty());
}

TEST(IniFile, WriteCreatesTheFileAndFailsCleanly)
{
    TempDir dir;
    const QString path = qpath(dir / "new.ini");
    IniFile ini(path);
    ASSERT_TRUE(ini.writeBool("SETUP", "use_inches", true));
    EXPECT_EQ(readFile(path), "[SETUP]\nuse_inches=1\n");

    IniFile nowhere(qpath(dir / "no" / "such" / "folder.ini"));
    EXPECT_FALSE(nowhere.writeString("A", "b", "c"));
}

// The panel's settings and saved positions on a full disk: the write fails,
// the file keeps every line, and the error names the file and the reason.
TEST(IniFile, AFullDiskKeepsTheFileWhole)
{
    qz::test::FullFolder full;
    const QString path = qpath(full / "cfg.ini");
    const QByteArray before = "[SETUP]\ncomPort=COM3\nnightVision=1\n";
    writeFile(path, before);
    IniFile ini(path);
    full.fill();
    const bool written = ini.writeSection("ALPACA", {{"port", "11111"}, {"listen", "127.0.0.1"}});
    full.lift();
    EXPECT_FALSE(written);
    EXPECT_EQ(readFile(path), before);
    EXPECT_TRUE(ini.writeError().startsWith("Cannot write " + path + ": ")) << ini.writeError().toStdString();
    EXPECT_EQ(ini.readString("ALPACA", "port", "none"), "none") << "the object reads what the file holds";
    EXPECT_EQ(QDir(qpath(full.path())).entryList(QDir::Files | QDir::Hidden).size(), 1);
}
