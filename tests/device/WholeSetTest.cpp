// Whole-set writes against the simulated unit on a pty: the difference shown
// before anything is written, the backup made before the unit is
// overwritten, and refusals that send nothing.
#include "WholeSet.h"

#include "Communicationobjects.h"
#include "Configmodule.h"
#include "FullFolder.h"
#include "Mycom.h"
#include "Mycrypt.h"
#include "Simulator.h"
#include "TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

using namespace qz;
using namespace qz::device;

namespace {

// Every test loads this default configuration into both the simulator and the host-side TConf, so
// the two sets start equal and only the cells a test edits differ.
const char* const kDefault = QZ_SOURCE_DIR "/data/config/default/config.xml";

// Sets the text of one cell in the first configData row of a QZ property, where column picks the
// vector element. An unknown name fails the enclosing test through ASSERT_TRUE instead of
// dereferencing an empty node.
void setConfigCell(TConf& conf, const char* mname, int column, const char* text)
{
    const XmlNode p = conf.FindProperty("QZ", -1, QString::fromLatin1(mname));
    ASSERT_TRUE(p) << mname;
    TConf::FindCell(TConf::FindRow(p.child("configData"), 0), column)->cell.text().set(text);
}

// Counts only request bodies starting with 81 or 83 as writes; everything else on the wire is
// treated as a read.
bool isWrite(const QString& body)
{
    return body.startsWith("81 ") || body.startsWith("83 ");
}

class WholeSetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port names are looked up in this folder, so the COM3 symlink made below reaches the
        // simulator's pty.
        qputenv("QZ_PORTS_DIR", QByteArray::fromStdString((folder / "ports").string()));
        std::filesystem::create_directories(folder / "ports");
        qzsim::Options o;
        o.configFile = kDefault;
        o.sleepAfter = qzsim::Millis(-1);
        // The simulator reports each request through this trace, and only lines starting with
        // "request " are kept. wire is shared with requests() and clearWire() under the same
        // mutex.
        o.trace = [this](const std::string& line) {
            if (line.rfind("request ", 0) != 0)
                return;
            std::lock_guard lock(mutex);
            // Drops the 8-character "request " prefix and keeps the text up to " ->". For example,
            // "request 84 01 -> ..." is stored as "84 01". If " ->" is missing, the count
            // underflows to a huge value and substr takes the rest of the line.
            wire << QString::fromStdString(line.substr(8, line.find(" ->") - 8));
        };
        unit = std::make_unique<qzsim::Unit>(o);
        ASSERT_TRUE(unit->start()) << unit->lastError();
        std::filesystem::create_symlink(unit->portPath(), folder / "ports" / "COM3");
        comm.SetPort(new MyCOM(std::string()));
        conf.setCommObject(&comm);
        ASSERT_EQ(conf.LoadConfiguration(kDefault), "");
        // The session is built only after the configuration is loaded and bound to comm.
        session = std::make_unique<Session>(comm, conf);
        ASSERT_TRUE(session->Connect("COM3", false).ok());
        // Discards the connect traffic, so writes() and requests() see only what the test itself
        // causes.
        clearWire();
    }
    void TearDown() override
    {
        // The session is dropped before the simulator it talks to.
        session.reset();
        unit.reset();
        qunsetenv("QZ_PORTS_DIR");
    }
    QStringList requests()
    {
        std::lock_guard lock(mutex);
        return wire;
    }
    void clearWire()
    {
        std::lock_guard lock(mutex);
        wire.clear();
    }
    int writes()
    {
        const QStringList r = requests();
        return static_cast<int>(std::count_if(r.begin(), r.end(), isWrite));
    }
    QString configFolder() const { return QString::fromStdString((folder / "config").string()); }

    test::TempDir folder;
    std::mutex mutex;
    QStringList wire;
    std::unique_ptr<qzsim::Unit> unit;
    CommObjClass comm;
    TConf conf;
    std::unique_ptr<Session> session;
};

// Returns the first row with exactly this name, or nullptr when none matches.
const SetRow* findRow(const SetDifference& d, const QString& name)
{
    for (const SetRow& r : d.rows)
        if (r.name == name)
            return &r;
    return nullptr;
}

TEST_F(WholeSetTest, TheDifferenceListsChangesFirstInDisplayUnitsAndCountsEveryValue)
{
    // The unit now differs from the configuration, which holds 0, while the two cells below change
    // the configuration side. That makes three differences in total.
    ASSERT_TRUE(unit->setParameter("backlash_steps", 1, 40));
    setConfigCell(conf, "max_speed", 1, "777");
    // The cell holds 123456 tenths of a micrometre, which is 12345.6 µm. The length formatter
    // below divides by 1000, giving "12.3456 mm".
    setConfigCell(conf, "position_range_limit_max", 0, "123456"); // tenths of a micrometre

    std::optional<SetDifference> shown;
    SetWriteOptions o;
    o.configFolder = configFolder();
    o.length = [](double um) { return QStringLiteral("%1 mm").arg(um / 1000, 0, 'f', 4); };
    // Returning false declines the write after the difference has been built. shown keeps a copy
    // of what was offered.
    o.ask = [&](const SetDifference& d) {
        shown = d;
        return false;
    };
    const SetWriteResult r = WriteWholeSet(*session, o);
    EXPECT_EQ(r.stage, SetWriteStage::Declined);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->countText(), QString("3 of %1 values change").arg(shown->total()));
    EXPECT_GT(shown->total(), 40);
    ASSERT_GE(shown->rows.size(), 4u);
    // Changed rows are listed first: the three edits occupy rows 0 to 2, and row 3 is already
    // unchanged.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(shown->rows[i].changed) << i;
    EXPECT_FALSE(shown->rows[3].changed);

    const SetRow* speed = findRow(*shown, "max_speed[1]");
    ASSERT_TRUE(speed);
    EXPECT_EQ(speed->next, "777");
    EXPECT_EQ(speed->description, "Maximum speed, rotator (steps/s)");
    const SetRow* backlash = findRow(*shown, "backlash_steps[1]");
    ASSERT_TRUE(backlash);
    EXPECT_EQ(backlash->present, "40");
    EXPECT_EQ(backlash->next, "0");
    const SetRow* limit = findRow(*shown, "position_range_limit_max[0]");
    ASSERT_TRUE(limit);
    EXPECT_EQ(limit->present, "50.0000 mm");
    EXPECT_EQ(limit->next, "12.3456 mm");
    // The rotator element is shown in degrees rather than through o.length. The row is
    // dereferenced unchecked because it is known to exist.
    EXPECT_EQ(findRow(*shown, "position_range_limit_max[1]")->present, "360.0000 deg");
    // A changed row is marked "* " and lists the name, the unit's value, the new value and the
    // description.
    EXPECT_TRUE(shown->table().contains(QRegularExpression(R"(\n\* max_speed\[1\] +1200 +777 +Maximum speed)")))
        << shown->table().toStdString();

    // Declined: reads only, no write, no backup.
    EXPECT_EQ(writes(), 0);
    // The store request is absent as well as the writes.
    EXPECT_FALSE(requests().contains("0B"));
    EXPECT_TRUE(listBackups(configFolder()).isEmpty());

    // The unit's own set written back: nothing changes.
    ASSERT_EQ(conf.LoadConfiguration(kDefault), "");
    ASSERT_TRUE(unit->setParameter("backlash_steps", 1, 0));
    WriteWholeSet(*session, o);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->changed, 0);
    EXPECT_EQ(shown->countText(), QString("0 of %1 values change").arg(shown->total()));
}

TEST_F(WholeSetTest, ValuesTheUnitCannotTakeAreMarkedAndNothingIsSent)
{
    // An unknown parameter, a value out of range, a vector longer than the unit's.
    XmlNode config = conf.FindDevice("QZ").child("config");
    // A copy of idle_timeout under a name the unit does not know. The copy keeps the original's
    // cells, so only the name can cause a refusal.
    XmlNode foreign = config.append_copy(conf.FindProperty("QZ", -1, "idle_timeout"));
    foreign.attribute("mname").set_value("coffee_strength");
    setConfigCell(conf, "display_brightness", 0, "150");
    const XmlNode backlash = conf.FindProperty("QZ", -1, "backlash_steps");
    // A third element is added to both the config and device rows, making the vector longer than
    // the unit's two.
    for (const char* data : {"configData", "deviceData"})
        TConf::FindRow(backlash.child(data), 0).append_child("c").text().set("9");

    bool asked = false;
    SetWriteOptions o;
    o.configFolder = configFolder();
    o.ask = [&](const SetDifference&) { return asked = true; };
    const SetWriteResult r = WriteWholeSet(*session, o);
    EXPECT_EQ(r.stage, SetWriteStage::Refused);
    EXPECT_FALSE(asked);
    // Refusal is decided before any request, reads included, and before ask is called.
    EXPECT_TRUE(requests().isEmpty()) << requests().join(" | ").toStdString();
    EXPECT_TRUE(listBackups(configFolder()).isEmpty());

    const SetDifference& d = r.difference;
    QStringList refused;
    for (const SetRow& row : d.rows)
        if (!row.refusal.isEmpty())
            refused << row.name;
    EXPECT_EQ(refused, (QStringList{"backlash_steps[0]", "backlash_steps[1]", "backlash_steps[2]", "display_brightness",
                                    "coffee_strength"}));
    // Refused rows sort ahead of everything else, as changed rows do in the first test.
    EXPECT_EQ(d.rows.front().name, "backlash_steps[0]") << "refused rows come first";
    for (const char* says : {"coffee_strength refused: not a parameter of the unit",
                             "display_brightness refused: element 0 is 150, outside 0 to 100",
                             "backlash_steps refused: 3 elements where the unit's has 2"})
        EXPECT_TRUE(r.transfer.error.contains(says)) << says << "\n" << r.transfer.error.toStdString();
    // Refused rows are marked "! " in the table.
    EXPECT_TRUE(d.table().contains("\n! coffee_strength")) << d.table().toStdString();
}

TEST_F(WholeSetTest, TheWritesFollowTheViewAfterABackupOfThePresentSet)
{
    ASSERT_TRUE(unit->setParameter("hold_current", 0, 321));
    setConfigCell(conf, "hold_current", 0, "111");

    QStringList beforeAsk;
    SetWriteOptions o;
    o.configFolder = configFolder();
    // A fixed clock makes the backup's file name predictable.
    o.now = [] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)); };
    // Records what was sent before confirmation and then clears the wire, so after holds only the
    // traffic that confirmation caused.
    o.ask = [&](const SetDifference&) {
        beforeAsk = requests();
        clearWire();
        return true;
    };
    const SetWriteResult r = WriteWholeSet(*session, o);
    ASSERT_TRUE(r.ok()) << r.transfer.error.toStdString() << r.backupError.toStdString();
    EXPECT_EQ(std::count_if(beforeAsk.begin(), beforeAsk.end(), isWrite), 0);
    EXPECT_FALSE(beforeAsk.contains("0B"));

    // After the view: torque on and the restart mark, every persistent value, the store between two status reads.
    const QStringList after = requests();
    ASSERT_GT(after.size(), 5);
    EXPECT_EQ(after.mid(0, 2), (QStringList{"02", "08 03"}));
    // The set ends with the store request "0B" between two "84 01" requests.
    EXPECT_EQ(after.mid(after.size() - 3), (QStringList{"84 01", "0B", "84 01"}));
    EXPECT_EQ(*unit->parameter("hold_current", 0), 111);

    // The backup holds what the unit had, under the date, time and driver version.
    EXPECT_EQ(QFileInfo(r.backupFile).fileName(),
              QString("2026-03-04_050607_driver-%1.%2.xmlc").arg(comm.version_major).arg(comm.version_minor));
    EXPECT_EQ(listBackups(configFolder()), QStringList{r.backupFile});
    // The backup is a configuration archive. The extracted member is removed again once it has
    // been loaded.
    const QString member = firmware::Extract(r.backupFile, firmware::ArchiveKind::Configuration);
    ASSERT_FALSE(member.isEmpty());
    TConf saved;
    ASSERT_EQ(saved.LoadConfiguration(member), "");
    firmware::DeleteIfExists(member);
    // The backup holds 321, the unit's value before the write, not the new 111.
    EXPECT_EQ(saved.GetDeviceValue("QZ", "hold_current", 0, 0).toString(), "321");
}

TEST_F(WholeSetTest, NoBackupOrNoAnswerMeansNothingIsWritten)
{
    setConfigCell(conf, "hold_current", 0, "111");
    SetWriteOptions o;
    o.ask = [](const SetDifference&) { return true; };

    // The configuration folder's disk is full.
    test::FullFolder full;
    o.configFolder = QString::fromStdString(full.path().string());
    // The backups folder is created before the disk is filled, so the failure comes from writing
    // the backup file itself.
    ASSERT_TRUE(QDir().mkpath(o.configFolder + "/backups"));
    full.fill();
    SetWriteResult r = WriteWholeSet(*session, o);
    full.lift();
    EXPECT_EQ(r.stage, SetWriteStage::BackupFailed);
    EXPECT_TRUE(r.backupError.contains(o.configFolder + "/backups")) << r.backupError.toStdString();
    EXPECT_EQ(writes(), 0);
    EXPECT_TRUE(listBackups(o.configFolder).isEmpty());

    // The unit stops answering while its present values are read.
    o.configFolder = configFolder();
    bool asked = false;
    o.ask = [&](const SetDifference&) { return asked = true; };
    clearWire();
    // A silent unit makes reading the present values fail, which happens before ask and before any
    // backup.
    unit->setSilent(true);
    r = WriteWholeSet(*session, o);
    unit->setSilent(false);
    EXPECT_EQ(r.stage, SetWriteStage::ReadFailed);
    EXPECT_FALSE(asked);
    EXPECT_EQ(writes(), 0);
    EXPECT_TRUE(listBackups(o.configFolder).isEmpty());
    // The unit keeps its earlier value because nothing was written.
    EXPECT_NE(*unit->parameter("hold_current", 0), 111);
}

TEST_F(WholeSetTest, TheNewestFiftyBackupsAreKept)
{
    const QString dir = backupFolder(configFolder());
    ASSERT_TRUE(QDir().mkpath(dir));
    // Names end in 000000 to 000054: "0000" followed by i padded to two digits. Their order by
    // name is therefore their age.
    for (int i = 0; i < 55; ++i) {
        QFile f(dir + QString("/2001-01-01_0000%1_driver-1.0.xmlc").arg(i, 2, 10, QChar('0')));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // This name does not follow the backup pattern, so it is neither counted nor pruned.
    QFile mine(dir + "/my notes.xmlc");
    ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
    mine.close();

    QString file;
    ASSERT_EQ(saveBackup(conf, configFolder(), "2.7", QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)), &file), "");
    const QStringList kept = listBackups(configFolder());
    // 55 old files plus the new backup make 56, and the oldest 6 are removed. That leaves 000006
    // as the first name of the KeptBackups that remain.
    ASSERT_EQ(kept.size(), KeptBackups);
    EXPECT_EQ(kept.last(), file);
    EXPECT_EQ(newestBackup(configFolder()), file);
    EXPECT_TRUE(kept.first().endsWith("2001-01-01_000006_driver-1.0.xmlc")) << kept.first().toStdString();
    EXPECT_TRUE(mine.exists()) << "files that are not backups stay";

    // A second backup in the same second gets a name of its own.
    QString second;
    // The same timestamp again must not overwrite the first file, and the later save still counts
    // as the newest.
    ASSERT_EQ(saveBackup(conf, configFolder(), "2.7", QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)), &second), "");
    EXPECT_NE(second, file);
    EXPECT_EQ(newestBackup(configFolder()), second);
}

} // namespace
