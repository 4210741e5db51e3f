/*
 * Checks PositionHistory, which keeps focus positions as sections of an ini-style file. add writes
 * the entry and returns whether it succeeded, load and add read what the file holds now, remove
 * drops one entry by index, and numberText prints floats as short text. The last test feeds
 * entries with temperatures into fitTemperatureSlope through historyPoints.
 */
#include "PositionHistory.h"

#include "TempFit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qz::core;

namespace {

class History : public ::testing::Test {
protected:
    // Each test gets its own temporary folder, removed with the fixture, so files do not leak
    // between tests.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("history.ini"));

    void writeFile(const QByteArray& text)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QStringList comments(const PositionHistory& h)
    {
        QStringList out;
        for (const auto& e : h.entries())
            out << e.comment;
        return out;
    }
};

TEST_F(History, AddListsInFileOrderAndReadsBackTheSameValues)
{
    PositionHistory h(path);
    h.load();
    EXPECT_TRUE(h.entries().isEmpty()); // no file yet

    const QDateTime when(QDate(2026, 12, 12), QTime(21, 30, 5));
    ASSERT_TRUE(h.add(QStringLiteral("M42 sharp"), 1234.5f, -12.345f, when));
    // Comments keep their leading and trailing blanks and the comma exactly.
    ASSERT_TRUE(h.add(QStringLiteral("  second, with blanks "), 0.3f, 359.999f, when));
    ASSERT_EQ(h.entries().size(), 2);
    EXPECT_EQ(comments(h), QStringList({QStringLiteral("M42 sharp"), QStringLiteral("  second, with blanks ")}));
    EXPECT_EQ(h.entries()[0].foc, 1234.5f);
    EXPECT_EQ(h.entries()[0].rot, -12.345f);
    EXPECT_EQ(h.entries()[1].foc, 0.3f);
    EXPECT_EQ(h.entries()[0].dt, when);
    // Section names are generated, 38 characters long and starting with a brace, rather than taken
    // from the comment.
    EXPECT_TRUE(h.entries()[0].section.startsWith(QLatin1Char('{')));
    EXPECT_EQ(h.entries()[0].section.size(), 38);

    // A second reader of the same file sees the same list.
    PositionHistory again(path);
    again.load();
    EXPECT_EQ(comments(again), comments(h));
}

TEST_F(History, HandEditedFileReadsWithDefaults)
{
    // Section A has an unreadable dt and foc and no comment, B has only a comment, and C has an
    // explicitly empty comment. The leading ";" line is not an entry.
    writeFile("; my notes\n"
              "[{A}]\ndt=yesterday\nfoc=abc\n"
              "[{B}]\ncomment=only a comment\n"
              "\n[{C}]\nfoc=12.5\nrot=-3\ncomment=\n");
    PositionHistory h(path);
    h.load();
    ASSERT_EQ(h.entries().size(), 3);
    // A missing comment key gives "no comment", while an empty one stays empty, as entry C shows.
    EXPECT_EQ(h.entries()[0].comment, QStringLiteral("no comment"));
    EXPECT_EQ(h.entries()[0].foc, 0.0f); // not a number: the focuser goes to 0
    EXPECT_TRUE(h.entries()[0].dt.isValid());
    EXPECT_EQ(h.entries()[1].comment, QStringLiteral("only a comment"));
    EXPECT_EQ(h.entries()[2].foc, 12.5f);
    EXPECT_EQ(h.entries()[2].rot, -3.0f);
    EXPECT_EQ(h.entries()[2].comment, QString());

    writeFile("");
    h.load();
    EXPECT_TRUE(h.entries().isEmpty());
    // The explicit length keeps the bytes after the embedded zero. The test only asks that load
    // survives and finds at most one entry.
    writeFile(QByteArray("\xff\x00garbage=\n[", 12));
    h.load();
    EXPECT_TRUE(h.entries().size() <= 1);
}

TEST_F(History, SameCommentsStaySeparatelyRemovable)
{
    PositionHistory h(path);
    ASSERT_TRUE(h.add(QStringLiteral("same"), 1, 1));
    ASSERT_TRUE(h.add(QStringLiteral("same"), 2, 2));
    ASSERT_TRUE(h.add(QStringLiteral("other"), 3, 3));
    // Index 1 is the second "same", so the first keeps foc 1 and "other" moves up to index 1.
    h.remove(1);
    ASSERT_EQ(h.entries().size(), 2);
    EXPECT_EQ(h.entries()[0].foc, 1.0f);
    EXPECT_EQ(h.entries()[1].comment, QStringLiteral("other"));
    h.remove(7); // out of range: nothing happens
    EXPECT_EQ(h.entries().size(), 2);
}

TEST_F(History, FileDeletedWhileRunningIsTakenAsItIs)
{
    PositionHistory h(path);
    ASSERT_TRUE(h.add(QStringLiteral("before"), 1, 1));
    ASSERT_TRUE(QFile::remove(path));
    // add starts from the file as it is on disk, so "before", lost with the file, does not come
    // back.
    ASSERT_TRUE(h.add(QStringLiteral("after"), 2, 2));
    EXPECT_EQ(comments(h), QStringList({QStringLiteral("after")}));
}

TEST_F(History, FailedWriteReportsAndKeepsTheList)
{
    PositionHistory h(path);
    ASSERT_TRUE(h.add(QStringLiteral("kept"), 1, 1));
    const QByteArray before = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // A comment that cannot be stored on one line is refused, file untouched.
    EXPECT_FALSE(h.add(QStringLiteral("two\nlines"), 2, 2));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    EXPECT_EQ(comments(h), QStringList({QStringLiteral("kept")}));

    // A folder standing where the file should be cannot be replaced.
    PositionHistory blocked(dir.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("blocked")));
    EXPECT_FALSE(blocked.add(QStringLiteral("x"), 1, 1));

    // No configuration folder, no file name: nothing is written anywhere.
    PositionHistory nowhere{QString()};
    EXPECT_FALSE(nowhere.add(QStringLiteral("x"), 1, 1));
    EXPECT_TRUE(nowhere.entries().isEmpty());
}

TEST(HistoryNumbers, ShortestTextThatReadsBack)
{
    // Each float prints as the shortest decimal that reads back to the same float. So 0.3f is
    // "0.3" rather than a longer expansion, and zero has no decimal point.
    EXPECT_EQ(PositionHistory::numberText(0.3f), QStringLiteral("0.3"));
    EXPECT_EQ(PositionHistory::numberText(-12.345f), QStringLiteral("-12.345"));
    EXPECT_EQ(PositionHistory::numberText(1234.5f), QStringLiteral("1234.5"));
    EXPECT_EQ(PositionHistory::numberText(0.0f), QStringLiteral("0"));
}

} // namespace

// Positions saved with the averaged temperature beside them; files written
// before temperatures were kept load as before, and their entries are simply
// not used for a fit.
TEST_F(History, TemperaturesAreOptionalAndFeedTheFit)
{
    // Entry OLD has no temp key and BAD has an unreadable one; both load without a temperature.
    writeFile("[{OLD}]\ndt=2026-01-01T20:00:00\nfoc=1000\nrot=0\ncomment=old\n"
              "[{BAD}]\ndt=2026-01-01T20:00:00\nfoc=1000\nrot=0\ncomment=bad\ntemp=warm\n");
    // No load() is called, yet the entries written above come first, so add reads the file before
    // appending.
    PositionHistory h(path);
    const QDateTime when(QDate(2026, 12, 12), QTime(21, 30, 5));
    // 12.5 micrometres per degree colder, as a tube might drift.
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(h.add(QStringLiteral("focused"), 2000.0f - 12.5f * float(i), 0.0f, when, 15.0 + i));
    ASSERT_TRUE(h.add(QStringLiteral("no sensor"), 1.0f, 0.0f, when));
    // The list holds two entries from the file, six with temperatures 15 to 20, and one without a
    // temperature: nine in all.
    ASSERT_EQ(h.entries().size(), 9);
    EXPECT_EQ(comments(h).first(), "old");
    EXPECT_FALSE(h.entries()[0].temperature);
    EXPECT_FALSE(h.entries()[1].temperature);
    EXPECT_FALSE(h.entries()[8].temperature);
    ASSERT_TRUE(h.entries()[2].temperature);
    EXPECT_DOUBLE_EQ(*h.entries()[2].temperature, 15.0);

    // historyPoints keeps only the six entries with a temperature. From 15 degrees at 2000 to 20
    // degrees at 1937.5, the slope is -62.5 / 5 = -12.5 per degree.
    const qz::device::TemperatureFit f = fitTemperatureSlope(historyPoints(h.entries()));
    ASSERT_TRUE(f.ok()) << f.error;
    EXPECT_EQ(f.count, 6);
    EXPECT_NEAR(f.slope, -12.5, 1e-3);
}
