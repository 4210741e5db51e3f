// Saving the unit's configuration to an archive and loading it back into
// the unit, with the real archiver and the simulated unit.

#include "ArchiveMembers.h"
#include "Communicationobjects.h"
#include "Configmodule.h"
#include "Dialogs.h"
#include "FirmwareFixtures.h"
#include "FirmwareHost.h"
#include "MessageLog.h"
#include "PanelFixture.h"
#include "Translator.h"
#include "WholeSet.h"
#include "ui_Maindromifoc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

using qz::firmware::ArchiveKind;

namespace {

// One test's rig: a folder for the test's own files, the panel connected to the simulated unit,
// and a redirected temporary folder. The tests count the entries of that temporary folder to show
// that no unpacked document is left behind.
struct ConfigRig {
    qz::test::TempDir files;
    qz::test::PanelFixture f;
    qz::test::ScopedTempFolder tmp; // after the folders above, which live elsewhere

    // Returns the connection error text, empty on success, then sets the current language to an
    // empty name so the message texts compared below are the ones written in the code.
    QString start()
    {
        QString error = f.startConnected();
        qz::setCurrentLanguage(QString());
        return error;
    }
    // Full path of a file called name inside the test's own folder, as a QString for the stubbed
    // dialogs and the archiver.
    QString file(const char* name) const { return QString::fromStdString((files / name).string()); }
};

// Round trip: saving needs no question and leaves no temporary file. Loading compares the archive
// with the unit, asks once, writes, keeps a backup, and can be undone by one step.
TEST(ConfigurationFiles, SaveToArchiveAndLoadItBackIntoTheUnit)
{
    ConfigRig r;
    ASSERT_EQ(r.start(), "");
    // The archive must carry this value, so it can be searched for in the unpacked member below.
    ASSERT_TRUE(r.f.unit->setParameter("backlash_steps", 0, 123));
    const QString saved = r.file("unit.xmlc");
    // A file already at the chosen path. Saving must replace it without any box being shown.
    qz::test::writeFile(saved, "an older file the operator agreed to overwrite");

    // Queues the name that the next file dialog returns.
    r.f.dialogs.fileNames.push_back(saved);
    r.f.panel->form().Upload->trigger();
    EXPECT_TRUE(r.f.dialogs.boxTexts().isEmpty());
    EXPECT_TRUE(r.tmp.entries().isEmpty()) << "no temporary document is left";
    // Unpacks the configuration member to a file, whose path is empty on failure. The test deletes
    // it at once so the temporary folder stays empty for later checks.
    const QString member = qz::firmware::Extract(saved, ArchiveKind::Configuration);
    ASSERT_FALSE(member.isEmpty());
    EXPECT_TRUE(qz::test::readFile(member).contains("backlash_steps"));
    qz::firmware::DeleteIfExists(member);

    // The unit changes; loading the archive shows that one value changes, in
    // one question, and puts the saved value back.
    ASSERT_TRUE(r.f.unit->setParameter("backlash_steps", 0, 7));
    // Queues the archive and a Yes for the confirmation question.
    r.f.dialogs.fileNames.push_back(saved);
    r.f.dialogs.answers.push_back(qz::Answer::Yes);
    r.f.panel->form().LoadConfigandDownload->trigger();
    const QStringList shown = r.f.dialogs.boxTexts();
    // Expects exactly the question and the success message. On failure every shown text is
    // printed, separated by dashes.
    ASSERT_EQ(shown.size(), 2) << shown.join("\n---\n").toStdString();
    // Only backlash_steps differs since saving, so the count reports one changed value.
    EXPECT_TRUE(shown[0].startsWith("Write this configuration into the QZ and store it permanently?\n\n"
                                    "1 of 50 values change\n\n1 of 50 values change\n"))
        << shown[0].toStdString();
    // Each changed value is a line that begins with "* ", then the name with its index, the unit's
    // present value (7) and the archive's value (123).
    EXPECT_TRUE(shown[0].contains(QRegularExpression(R"(\n\* backlash_steps\[0\] +7 +123 )")))
        << shown[0].toStdString();
    // A warning Yes/No box whose default is the second button, No.
    EXPECT_EQ(r.f.dialogs.boxes[0].flags, qz::box::YesNo | qz::box::IconWarning | qz::box::DefaultSecond);
    EXPECT_EQ(shown[1], "Configuration downloaded!");
    EXPECT_EQ(r.f.unit->parameter("backlash_steps"), 123);
    // The write first stored a backup of what the unit had, so exactly one backup exists.
    EXPECT_EQ(qz::device::listBackups(r.f.configDir).size(), 1);
    EXPECT_TRUE(r.tmp.entries().isEmpty()) << "the unpacked configuration is gone";

    // One step back: the newest backup, through the same question.
    r.f.dialogs.clear();
    r.f.dialogs.answers.push_back(qz::Answer::Yes);
    // Restores the newest backup. Its question lists the change the other way, from 123 back to 7,
    // and this write adds a second backup.
    r.f.panel->firmware().RestorePrevious->trigger();
    ASSERT_EQ(r.f.dialogs.boxTexts().size(), 2) << r.f.dialogs.boxTexts().join("\n---\n").toStdString();
    EXPECT_TRUE(r.f.dialogs.boxTexts()[0].startsWith("Write back the settings the QZ had before (backup "));
    EXPECT_TRUE(r.f.dialogs.boxTexts()[0].contains(QRegularExpression(R"(\n\* backlash_steps\[0\] +123 +7 )")));
    EXPECT_EQ(r.f.unit->parameter("backlash_steps"), 7);
    EXPECT_EQ(qz::device::listBackups(r.f.configDir).size(), 2);

    // Declined: nothing written, and the panel shows the unit's values, not the archive's.
    r.f.dialogs.clear();
    r.f.dialogs.fileNames.push_back(saved);
    r.f.dialogs.answers.push_back(qz::Answer::No);
    r.f.panel->form().LoadConfigandDownload->trigger();
    // Only the question appears. Answering No writes nothing and adds no backup.
    EXPECT_EQ(r.f.dialogs.boxTexts().size(), 1);
    EXPECT_EQ(r.f.unit->parameter("backlash_steps"), 7);
    // The panel's copy of the unit's values still reads 7: reading the archive to compare it did
    // not replace that copy.
    EXPECT_EQ(r.f.panel->conf().GetDeviceValue("QZ", "backlash_steps", 0, 0).toString(), "7");
    EXPECT_EQ(qz::device::listBackups(r.f.configDir).size(), 2);
}

// No bad file, cancelled dialog or missing connection changes the panel's loaded configuration or
// writes anything.
TEST(ConfigurationFiles, RefusalsAndBadArchivesLoseNothing)
{
    ConfigRig r;
    ASSERT_EQ(r.start(), "");
    // Remembers the configuration file the panel has loaded, to show that a failed load leaves it
    // in place.
    const QString loadedBefore = r.f.panel->conf().currentFile();
    const QString foreign = r.file("foreign.xmlc");
    qz::test::writeFile(foreign, "<not an archive/>");
    // A real archive, but of the driver firmware kind, which the configuration loader must reject.
    const QString firmwareArchive = qz::test::makeArchive(r.files, "fw.xmlc", "x", ArchiveKind::DriverFirmware);

    // A foreign file and an archive of another kind do not open.
    for (const QString& bad : {foreign, firmwareArchive}) {
        r.f.dialogs.clear();
        r.f.dialogs.fileNames.push_back(bad);
        r.f.panel->form().LoadConfigandDownload->trigger();
        EXPECT_EQ(r.f.dialogs.boxTexts(), QStringList{"Unexpected ERROR!"});
        EXPECT_EQ(r.f.panel->conf().currentFile(), loadedBefore);
    }
    // Cancelled dialogs show nothing and write nothing.
    r.f.dialogs.clear();
    // nullopt makes the file dialog return no name, as when the operator cancels it.
    r.f.dialogs.fileNames.push_back(std::nullopt);
    r.f.panel->form().Upload->trigger();
    r.f.dialogs.fileNames.push_back(std::nullopt);
    r.f.panel->form().LoadConfigandDownload->trigger();
    EXPECT_TRUE(r.f.dialogs.boxTexts().isEmpty());

    // Not connected: both refuse before any dialog.
    r.f.dialogs.clear();
    // After SetConnection(true, false) the panel counts as not connected. Both actions then stop
    // with the connection message, and the empty list of file captions shows that no file dialog
    // was opened.
    r.f.panel->SetConnection(true, false);
    r.f.panel->form().Upload->trigger();
    r.f.panel->form().LoadConfigandDownload->trigger();
    EXPECT_EQ(r.f.dialogs.boxTexts(), QStringList({"DromiFoc not connected!", "DromiFoc not connected!"}));
    EXPECT_TRUE(r.f.dialogs.fileCaptions.empty());
    // The foreign file is unchanged, so nothing was saved over it.
    EXPECT_EQ(qz::test::readFile(foreign), "<not an archive/>");
}

// An archive whose configuration would write the move target (a pulled
// configuration edited by hand): the download is refused naming it, and
// neither axis gets a target.
TEST(ConfigurationFiles, AnArchiveThatWouldMoveTheAxesIsRefused)
{
    ConfigRig r;
    ASSERT_EQ(r.start(), "");
    // Starts from the panel's configuration document, which must declare PC_target as not
    // persistent for the edit below to apply.
    QByteArray xml = qz::test::readFile(qz::TConf::ConfigFilePath(-1, -1));
    ASSERT_TRUE(xml.contains("mname=\"PC_target\" code=\"3\" persistent=\"no\""));
    xml.replace("mname=\"PC_target\" code=\"3\" persistent=\"no\"",
                "mname=\"PC_target\" code=\"3\" persistent=\"yes\"");
    // from and to bound the first configData block after PC_target's name. to - from is that
    // block's length, so the replace swaps exactly that span for a copy whose zero values become
    // 2000000000, and the rest of the document stays unchanged.
    const qsizetype from = xml.indexOf("<configData>", xml.indexOf("\"PC_target\""));
    const qsizetype to = xml.indexOf("</configData>", from);
    xml.replace(from, to - from, xml.mid(from, to - from).replace("<c>0</c>", "<c>2000000000</c>"));
    const QString archive = qz::test::makeArchive(r.files, "moves.xmlc", xml, ArchiveKind::Configuration);
    // The total of write commands the unit has received so far. The refusal must leave this total
    // unchanged.
    const int writes = r.f.unit->commandCount(qz::kCmdWriteVectorElement) + r.f.unit->commandCount(qz::kCmdWriteSingle);

    r.f.dialogs.fileNames.push_back(archive);
    r.f.panel->form().LoadConfigandDownload->trigger();
    EXPECT_EQ(r.f.dialogs.boxTexts(),
              QStringList({"Download error: Parameter PC_target refused: a move target, not a stored setting; nothing "
                           "was sent"}));
    EXPECT_TRUE(qz::device::listBackups(r.f.configDir).isEmpty());
    EXPECT_EQ(r.f.unit->commandCount(qz::kCmdWriteVectorElement) + r.f.unit->commandCount(qz::kCmdWriteSingle), writes);
    // Neither axis, index 0 or 1, was given the target.
    EXPECT_EQ(r.f.unit->parameter("PC_target", 0), 0);
    EXPECT_EQ(r.f.unit->parameter("PC_target", 1), 0);
}

TEST(ConfigurationFiles, DefaultConfigurationDownloadAndItsMissingFile)
{
    ConfigRig r;
    ASSERT_EQ(r.start(), "");
    // Makes the unit differ from the default by one value, so the question reports one change.
    ASSERT_TRUE(r.f.unit->setParameter("backlash_steps", 0, 77));
    // One question, with No the default, that shows what changes; No writes nothing.
    const QString question = "Write the default configuration into the QZ and store it permanently? The present "
                             "parameters of the unit are replaced.\n\n1 of 50 values change\n\n";
    // The number of store commands before the question, to show that No sends no store.
    const int stores = r.f.unit->commandCount(qz::kCmdStoreParameters);
    // Assignment replaces any answers that are still queued.
    r.f.dialogs.answers = {qz::Answer::No};
    r.f.panel->firmware().LoadDefaultConfig->trigger();
    ASSERT_EQ(r.f.dialogs.boxTexts().size(), 1);
    EXPECT_TRUE(r.f.dialogs.boxTexts()[0].startsWith(question)) << r.f.dialogs.boxTexts()[0].toStdString();
    EXPECT_EQ(r.f.dialogs.boxes[0].flags, qz::box::YesNo | qz::box::IconWarning | qz::box::DefaultSecond);
    EXPECT_EQ(r.f.unit->parameter("backlash_steps"), 77);
    EXPECT_EQ(r.f.unit->commandCount(qz::kCmdStoreParameters), stores);

    r.f.dialogs.clear();
    r.f.dialogs.answers = {qz::Answer::Yes};
    r.f.panel->firmware().LoadDefaultConfig->trigger();
    ASSERT_EQ(r.f.dialogs.boxTexts().size(), 2);
    EXPECT_TRUE(r.f.dialogs.boxTexts()[0].startsWith(question));
    EXPECT_EQ(r.f.dialogs.boxTexts()[1], "Configuration downloaded!");
    EXPECT_NE(r.f.unit->parameter("backlash_steps"), 77);

    // The backup holds what the unit had.
    const QStringList backups = qz::device::listBackups(r.f.configDir);
    ASSERT_EQ(backups.size(), 1);
    const QString member = qz::firmware::Extract(backups[0], ArchiveKind::Configuration);
    ASSERT_FALSE(member.isEmpty());
    // Loading the unpacked backup into a new TConf shows that it holds 77, the unit's value before
    // the write.
    qz::TConf kept;
    ASSERT_EQ(kept.LoadConfiguration(member), "");
    qz::firmware::DeleteIfExists(member);
    EXPECT_EQ(kept.GetDeviceValue("QZ", "backlash_steps", 0, 0).toString(), "77");

    // Without the default file there is nothing to compare or write.
    r.f.dialogs.clear();
    qz::test::TempDir empty;
    // The default file is looked for under QZ_PROGRAM_DIR. Pointing it at an empty folder for one
    // trigger makes the file missing. The saved value is put back at once.
    const QByteArray program = qgetenv("QZ_PROGRAM_DIR");
    qputenv("QZ_PROGRAM_DIR", QByteArray::fromStdString(empty.str()));
    r.f.panel->firmware().LoadDefaultConfig->trigger();
    qputenv("QZ_PROGRAM_DIR", program);
    // The message names the full path that was looked for under the program folder.
    const QString path = QString::fromStdString(empty.str()) + "/config/default/config.xml";
    EXPECT_EQ(r.f.dialogs.boxTexts(),
              (QStringList{"Error loading default configuration. Make sure the " + path + " exists"}));

    // A configuration folder where no backup can be made: nothing is written, and the reason is shown.
    ASSERT_TRUE(r.f.unit->setParameter("backlash_steps", 0, 77));
    r.f.dialogs.clear();
    r.f.dialogs.answers = {qz::Answer::Yes};
    // A plain file takes the backups folder's name: the folder is removed and the file is renamed
    // onto that name, so the backup cannot be made.
    qz::test::writeFile(r.f.configDir + "/backups-file", "x");
    QDir(r.f.configDir + "/backups").removeRecursively();
    ASSERT_TRUE(QFile::rename(r.f.configDir + "/backups-file", r.f.configDir + "/backups"));
    r.f.panel->firmware().LoadDefaultConfig->trigger();
    // The question still appears and is answered Yes. The second box gives the reason, and the
    // unit keeps 77.
    ASSERT_EQ(r.f.dialogs.boxTexts().size(), 2);
    EXPECT_EQ(r.f.dialogs.boxTexts()[1],
              "The backup folder " + r.f.configDir + "/backups cannot be made\nNothing was written to the QZ.");
    EXPECT_EQ(r.f.unit->parameter("backlash_steps"), 77);
}

TEST(ConfigurationFiles, TheSupportBundleHoldsItsNamedMembers)
{
    ConfigRig r;
    ASSERT_EQ(r.start(), "");
    // Text in the panel's log window, and a Qt warning routed through the installed message log,
    // must both reach the bundle.
    r.f.panel->form().MemoLog->appendPlainText("Focuser Move 1234");
    qz::installMessageLog();
    qWarning("a warning for the panel's log");
    const QString bundle = r.file("bundle.zip");
    r.f.dialogs.fileNames.push_back(bundle);
    r.f.panel->firmware().SaveSupportBundle->trigger();
    EXPECT_TRUE(r.f.dialogs.boxTexts().isEmpty()) << r.f.dialogs.boxTexts().join('\n').toStdString();

    // Lists the bundle's members with the archiver, or gives an empty list on failure. Sorting
    // makes the comparison independent of the order inside the archive.
    QStringList members = qz::test::ArchiveMembers(qz::firmware::ArchiverPath(), bundle).value_or(QStringList{});
    members.sort();
    EXPECT_EQ(members, (QStringList{"ascom-log.txt", "cfg.ini", "os-release", "panel-log.txt", "parameters.xml",
                                    "serial-log.txt", "versions.txt"}));

    // Asks the archiver to write four members to standard output, read here as one text. Closing
    // the write channel gives the archiver no input, and the wait allows up to 60 seconds.
    QProcess show;
    show.start(qz::firmware::ArchiverPath(),
               {"e", "-so", bundle, "versions.txt", "parameters.xml", "ascom-log.txt", "panel-log.txt"});
    show.closeWriteChannel();
    ASSERT_TRUE(show.waitForFinished(60000));
    const QString text = QString::fromUtf8(show.readAllStandardOutput());
    // The versions member gives the panel a four-part version and the driver a two-part version
    // followed by "(M:".
    EXPECT_TRUE(text.contains(QRegularExpression(R"(panel \d+\.\d+\.\d+\.\d+\ndriver \d+\.\d+ \(M:)")))
        << text.toStdString();
    EXPECT_TRUE(text.contains("backlash_steps"));
    EXPECT_TRUE(text.contains("Focuser Move 1234"));
    EXPECT_TRUE(text.contains("warning: a warning for the panel's log"));
}

} // namespace
