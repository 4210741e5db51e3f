// Archives made and read with the real archiver and the real passwords.

#include "ArchiveMembers.h"
#include "FirmwareFixtures.h"
#include "Mycrypt.h"
#include "ProgramFolder.h"

#include <QFileInfo>
#include <QProcess>

using namespace qz::firmware;
using qz::test::makeArchive;
using qz::test::readFile;
using qz::test::ScopedTempFolder;
using qz::test::writeFile;

namespace {

// Lists the archive's members with the archiver found by ArchiverPath(). The result is nullopt
// when the listing fails, for example with a wrong password.
std::optional<QStringList> listMembers(const QString& archive, const QString& password)
{
    return qz::test::ArchiveMembers(ArchiverPath(), archive, password);
}

// Builds a file path inside a test folder as a QString.
QString path(const qz::test::TempDir& dir, const char* name)
{
    return QString::fromStdString((dir / name).string());
}

TEST(Archives, CommandLineSplitsLikeTheArchiverReadsIt)
{
    // Each line must split into exactly these arguments. Quotes join with neighbouring text, an
    // empty pair "" gives an empty argument, and tabs and runs of spaces separate arguments. A
    // backslash before a quote does not escape it, an unclosed quote runs to the end of the line,
    // and a blank line gives no arguments.
    struct Case {
        QString line;
        QStringList args;
    } cases[] = {
        {R"(e -pbh_bpf_45&#~??%%@*-08TU#^*WGU -y -o"/tmp/a b/" "/x/y z.drvc" "ca#_1")",
         {"e", "-pbh_bpf_45&#~??%%@*-08TU#^*WGU", "-y", "-o/tmp/a b/", "/x/y z.drvc", "ca#_1"}},
        {"a  -mhe\t-y", {"a", "-mhe", "-y"}},
        {R"(x "" y)", {"x", "", "y"}},
        {R"(ab"c d"e)", {"abc de"}},
        {R"(C:\dir\ "C:\dir\")", {R"(C:\dir\)", R"(C:\dir\)"}},
        {R"("unclosed quote)", {"unclosed quote"}},
        {" ", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line.toStdString();
}

// Each kind: one member under its fixed name, readable only with its
// password, unpacked byte for byte into an owner-only folder that goes with
// the member.
TEST(Archives, PackAndExtractEachKindWithItsPasswordAndMemberName)
{
    qz::test::TempDir work;
    ScopedTempFolder tmp;
    // The content covers CR LF, bytes outside ASCII and an embedded zero.
    static const char raw[] = "line one\r\n\x01\x02\xff binary & # $ text\n\0after a zero";
    // Subtracting 1 removes only the literal's terminating zero, so the embedded zero and the text
    // after it stay in the content.
    const QByteArray content(raw, sizeof raw - 1);
    for (ArchiveKind kind : {ArchiveKind::DriverFirmware, ArchiveKind::DisplayFirmware, ArchiveKind::Configuration}) {
        SCOPED_TRACE(int(kind));
        const QString archive = makeArchive(work, "packed.7z", content, kind);
        ASSERT_TRUE(QFileInfo(archive).isFile());
        EXPECT_EQ(listMembers(archive, ArchivePassword(kind)), QStringList{ArchiveMemberName(kind)});
        EXPECT_EQ(listMembers(archive, "wrong"), std::nullopt) << "the names are encrypted too";
        // The temporary folder is already empty after makeArchive.
        EXPECT_TRUE(tmp.entries().isEmpty()) << "Pack leaves nothing behind";

        const QString member = Extract(archive, kind);
        ASSERT_FALSE(member.isEmpty());
        EXPECT_EQ(QFileInfo(member).fileName(), ArchiveMemberName(kind));
        EXPECT_EQ(readFile(member), content);
        const QFileInfo folder(QFileInfo(member).absolutePath());
        EXPECT_TRUE(folder.absoluteFilePath().startsWith(QString::fromStdString(tmp.dir().str())));
        // In QFile::Permissions, 0x0077 covers every group and other bit.
        EXPECT_EQ(folder.permissions() & 0x0077, 0) << "no rights for group or others";

        DeleteIfExists(member);
        // Deleting the member also removes its folder.
        EXPECT_FALSE(QFileInfo::exists(folder.absoluteFilePath()));
        EXPECT_TRUE(tmp.entries().isEmpty());
    }
}

TEST(Archives, KindNoneUsesAndCopiesFilesAsTheyAre)
{
    qz::test::TempDir work;
    ScopedTempFolder tmp;
    const QString plain = path(work, "plain.xml");
    writeFile(plain, "abc");
    // With kind None, the file is used in place and Pack is a plain copy.
    EXPECT_EQ(Extract(plain, ArchiveKind::None), plain);
    EXPECT_TRUE(Pack(plain, path(work, "copy.xml"), ArchiveKind::None));
    EXPECT_EQ(readFile(path(work, "copy.xml")), "abc");
    // A value outside the known kinds makes Extract return an empty string and Pack return false.
    EXPECT_EQ(Extract(plain, ArchiveKind(7)), QString());
    EXPECT_FALSE(Pack(plain, path(work, "x"), ArchiveKind(7)));
    EXPECT_TRUE(tmp.entries().isEmpty());
}

// Whatever goes wrong, Extract returns "" and leaves no member and no folder.
TEST(Archives, ExtractFailsCleanlyOnBadArchives)
{
    qz::test::TempDir work;
    // Pointing QZ_PROGRAM_DIR at this empty folder hides the archiver later in the test.
    qz::test::TempDir emptyProgramFolder;
    ScopedTempFolder tmp;
    const QByteArray content = QByteArray(4000, 'x') + "end";
    const QString driver = makeArchive(work, "fw.drvc", content, ArchiveKind::DriverFirmware);

    // Damage the encrypted data in the middle: the archiver reports an error
    // although it may have written part of the member.
    QByteArray bytes = readFile(driver);
    ASSERT_GT(bytes.size(), 100);
    // Flips the bits of every byte except the first and last 40. The check above that the size is
    // greater than 100 ensures such a middle range exists.
    for (int i = 40; i < bytes.size() - 40; ++i)
        bytes[i] = char(bytes[i] ^ 0x5A);
    const QString damaged = path(work, "damaged.drvc");
    writeFile(damaged, bytes);
    const QString truncated = path(work, "truncated.drvc");
    writeFile(truncated, readFile(driver).left(readFile(driver).size() / 2));
    const QString foreign = path(work, "foreign.drvc");
    writeFile(foreign, "this is no archive\n");
    // The quote and wildcard cases are copies of a good archive, so any failure comes from the
    // name alone.
    const QString quoteInName = path(work, "a\"b.drvc");
    QFile::copy(driver, quoteInName);
    const QString wildcard = path(work, "f?.drvc");
    QFile::copy(driver, wildcard);

    struct Case {
        const char* what;
        QString archive;
        ArchiveKind kind;
    } cases[] = {
        {"wrong password (another kind)", driver, ArchiveKind::DisplayFirmware},
        {"damaged", damaged, ArchiveKind::DriverFirmware},
        {"truncated", truncated, ArchiveKind::DriverFirmware},
        {"not an archive", foreign, ArchiveKind::DriverFirmware},
        {"missing file", path(work, "missing.drvc"), ArchiveKind::DriverFirmware},
        {"quote in the name", quoteInName, ArchiveKind::DriverFirmware},
        {"wildcard in the name", wildcard, ArchiveKind::DriverFirmware},
    };
    for (const Case& c : cases) {
        // Every case must return an empty string and leave the temporary folder empty, even where
        // the archiver wrote part of a member.
        EXPECT_EQ(Extract(c.archive, c.kind), QString()) << c.what;
        EXPECT_TRUE(tmp.entries().isEmpty()) << c.what << ": " << tmp.entries().join(',').toStdString();
    }

    // Without the archiver beside the program nothing can be unpacked.
    const QByteArray program = qgetenv("QZ_PROGRAM_DIR");
    qputenv("QZ_PROGRAM_DIR", QByteArray::fromStdString(emptyProgramFolder.str()));
    EXPECT_EQ(Extract(driver, ArchiveKind::DriverFirmware), QString());
    EXPECT_FALSE(Pack(driver, path(work, "new.xmlc"), ArchiveKind::Configuration));
    // Without the archiver, RunHidden returns -1.
    EXPECT_EQ(RunHidden(ArchiverPath(), " "), -1);
    qputenv("QZ_PROGRAM_DIR", program);
    EXPECT_TRUE(tmp.entries().isEmpty());
    // A Pack that fails must not create the target.
    EXPECT_FALSE(QFileInfo::exists(path(work, "new.xmlc")));
}

// A member larger than its kind ever is (a configuration bomb) is refused
// from the archive's listing, before a byte is unpacked; one of the largest
// size allowed still unpacks.
TEST(Archives, ExtractStopsAtTheKindsSize)
{
    qz::test::TempDir work;
    ScopedTempFolder tmp;
    const qint64 limit = MaxMemberSize(ArchiveKind::Configuration);
    ASSERT_EQ(limit, kMaxConfigurationMember);
    EXPECT_EQ(MaxMemberSize(ArchiveKind::DriverFirmware), kMaxFirmwareMember);

    // A member of exactly the limit still unpacks. error is passed so that a failure can be shown.
    const QString largest = makeArchive(work, "largest.xmlc", QByteArray(limit, ' '), ArchiveKind::Configuration);
    QString error;
    const QString member = Extract(largest, ArchiveKind::Configuration, &error);
    EXPECT_EQ(QFileInfo(member).size(), limit) << error.toStdString();
    DeleteIfExists(member);

    const QString bomb = makeArchive(work, "bomb.xmlc", QByteArray(limit + 1, ' '), ArchiveKind::Configuration);
    // One byte over the limit is refused from the listing, and the error names the archive, its
    // size and the limit.
    EXPECT_EQ(Extract(bomb, ArchiveKind::Configuration, &error), QString());
    EXPECT_EQ(error, QStringLiteral("%1 holds %2 bytes, more than the %3 bytes an archive of this kind may hold; "
                                    "nothing was unpacked")
                         .arg(bomb)
                         .arg(limit + 1)
                         .arg(limit));
    EXPECT_TRUE(tmp.entries().isEmpty()) << tmp.entries().join(',').toStdString();
    // The same bytes are a firmware's size: they unpack as one.
    const QString firmware = makeArchive(work, "big.drvc", QByteArray(limit + 1, ' '), ArchiveKind::DriverFirmware);
    const QString unpacked = Extract(firmware, ArchiveKind::DriverFirmware);
    EXPECT_EQ(QFileInfo(unpacked).size(), limit + 1);
    DeleteIfExists(unpacked);
}

// An existing archive is replaced whole by a good pack, and left as it was
// by a failed one, also when it was made with another password.
TEST(Archives, PackReplacesAnExistingArchiveWholeOrNotAtAll)
{
    qz::test::TempDir work;
    ScopedTempFolder tmp;
    // The existing target was packed with another kind's password and content.
    const QString target = makeArchive(work, "saved.xmlc", "old", ArchiveKind::DriverFirmware);
    const QByteArray before = readFile(target);

    // A missing source makes Pack fail, and the target keeps every byte.
    EXPECT_FALSE(Pack(path(work, "missing.xml"), target, ArchiveKind::Configuration));
    EXPECT_EQ(readFile(target), before);

    const QString source = path(work, "config.xml");
    writeFile(source, "<new/>");
    ASSERT_TRUE(Pack(source, target, ArchiveKind::Configuration));
    const QString member = Extract(target, ArchiveKind::Configuration);
    EXPECT_EQ(readFile(member), "<new/>");
    DeleteIfExists(member);
    // Only the new member is listed under the configuration password, so nothing of the old
    // archive is left.
    EXPECT_EQ(listMembers(target, ArchivePassword(ArchiveKind::Configuration)), QStringList{"gft#al1"});
    EXPECT_TRUE(tmp.entries().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(source)) << "the source stays";
}

} // namespace
