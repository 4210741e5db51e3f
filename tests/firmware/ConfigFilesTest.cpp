// Saving the unit's configuration to an archive and loading it back into
// the unit, with the real archiver and the simulated unit.

#include "Communicationobjects.h"
#include "Configmodule.h"
#include "Dialogs.h"
#include "FirmwareFixtures.h"
#include "FirmwareHost.h"
#include "PanelFixture.h"
#include "Translator.h"
#include "ui_Maindromifoc.h"

#include <QFileInfo>

using qz::firmware::ArchiveKind;

namespace {

struct ConfigRig {
    qz::test::TempDir files;
    qz::test::PanelFixture f;
    qz::test::ScopedTempFolder tmp; // after the folders above, which live elsewhere

    QString start()
    {
        QString error = f.startConnected();
        qz::setCurrentLanguage(QString());
        return error;
    }
    QString file(const char* name) const { return QString::fromStdString((files / name).string()); }
};

TEST(ConfigurationFiles, SaveToArchiveAndLoadItBackIntoTheUnit)
{
    ConfigRig r;
    ASSERT_EQ(r.start(), "");
    ASSERT_TRUE(r.f.unit->setParameter("backlash_steps", 0, 123));
    const QString saved = r.file("unit.xmlc");
    qz::test::writeFile(saved, "an older file the operator agreed to overwrite");

    r.f.dialogs.fileNames.push_back(saved);
    r.f.panel->form().Upload->trigger();
    EXPECT_TRUE(r.f.dialogs.boxTexts().isEmpty());
    EXPECT_TRUE(r.tmp.entries().isEmpty()) << "no temporary document is left";
    const QString member = qz::firmware::Extract(saved, ArchiveKind::Configuration);
    ASSERT_FALSE(member.isEmpty());
    EXPECT_TRUE(qz::test::readFile(member).contains("backlash_steps"));
    qz::firmware::DeleteIfExists(member);

    // The unit changes; loading the archive puts the saved value back.
    ASSERT_TRUE(r.f.unit->setParameter("backlash_steps", 0, 7));
    r.f.dialogs.fileNames.push_back(saved);
    r.f.dialogs.answers.push_back(qz::Answer::Ok);
    r.f.panel->form().LoadConfigandDownload->trigger();
    EXPECT_EQ(r.f.dialogs.boxTexts(),
              QStringList({"Press OK to download configuration into device", "Configuration downloaded!"}));
    EXPECT_EQ(r.f.unit->parameter("backlash_steps"), 123);
    EXPECT_TRUE(r.tmp.entries().isEmpty()) << "the unpacked configuration is gone";
}

TEST(ConfigurationFiles, RefusalsAndBadArchivesLoseNothing)
{
    ConfigRig r;
    ASSERT_EQ(r.start(), "");
    const QString loadedBefore = r.f.panel->conf().currentFile();
    const QString foreign = r.file("foreign.xmlc");
    qz::test::writeFile(foreign, "<not an archive/>");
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
    r.f.dialogs.fileNames.push_back(std::nullopt);
    r.f.panel->form().Upload->trigger();
    r.f.dialogs.fileNames.push_back(std::nullopt);
    r.f.panel->form().LoadConfigandDownload->trigger();
    EXPECT_TRUE(r.f.dialogs.boxTexts().isEmpty());

    // Not connected: both refuse before any dialog.
    r.f.dialogs.clear();
    r.f.panel->SetConnection(true, false);
    r.f.panel->form().Upload->trigger();
    r.f.panel->form().LoadConfigandDownload->trigger();
    EXPECT_EQ(r.f.dialogs.boxTexts(), QStringList({"DromiFoc not connected!", "DromiFoc not connected!"}));
    EXPECT_TRUE(r.f.dialogs.fileCaptions.empty());
    EXPECT_EQ(qz::test::readFile(foreign), "<not an archive/>");
}

// An archive whose configuration would write the move target (a pulled
// configuration edited by hand): the download is refused naming it, and
// neither axis gets a target.
TEST(ConfigurationFiles, AnArchiveThatWouldMoveTheAxesIsRefused)
{
    ConfigRig r;
    ASSERT_EQ(r.start(), "");
    QByteArray xml = qz::test::readFile(qz::TConf::ConfigFilePath(-1, -1));
    ASSERT_TRUE(xml.contains("mname=\"PC_target\" code=\"3\" persistent=\"no\""));
    xml.replace("mname=\"PC_target\" code=\"3\" persistent=\"no\"",
                "mname=\"PC_target\" code=\"3\" persistent=\"yes\"");
    const qsizetype from = xml.indexOf("<configData>", xml.indexOf("\"PC_target\""));
    const qsizetype to = xml.indexOf("</configData>", from);
    xml.replace(from, to - from, xml.mid(from, to - from).replace("<c>0</c>", "<c>2000000000</c>"));
    const QString archive = qz::test::makeArchive(r.files, "moves.xmlc", xml, ArchiveKind::Configuration);
    const int writes = r.f.unit->commandCount(qz::kCmdWriteVectorElement) + r.f.unit->commandCount(qz::kCmdWriteSingle);

    r.f.dialogs.fileNames.push_back(archive);
    r.f.dialogs.answers.push_back(qz::Answer::Ok);
    r.f.panel->form().LoadConfigandDownload->trigger();
    EXPECT_EQ(r.f.dialogs.boxTexts(),
              QStringList({"Press OK to download configuration into device",
                           "Download error: Parameter PC_target refused: a move target, not a stored setting; nothing "
                           "was sent"}));
    EXPECT_EQ(r.f.unit->commandCount(qz::kCmdWriteVectorElement) + r.f.unit->commandCount(qz::kCmdWriteSingle), writes);
    EXPECT_EQ(r.f.unit->parameter("PC_target", 0), 0);
    EXPECT_EQ(r.f.unit->parameter("PC_target", 1), 0);
}

TEST(ConfigurationFiles, DefaultConfigurationDownloadAndItsMissingFile)
{
    ConfigRig r;
    ASSERT_EQ(r.start(), "");
    ASSERT_TRUE(r.f.unit->setParameter("backlash_steps", 0, 77));
    // It asks first, with No the default; No writes nothing.
    const QString question = "Write the default configuration into the QZ and store it permanently? The present "
                             "parameters of the unit are replaced.";
    const int stores = r.f.unit->commandCount(qz::kCmdStoreParameters);
    r.f.dialogs.answers = {qz::Answer::No};
    r.f.panel->firmware().LoadDefaultConfig->trigger();
    EXPECT_EQ(r.f.dialogs.boxTexts(), QStringList{question});
    EXPECT_EQ(r.f.dialogs.boxes[0].flags, qz::box::YesNo | qz::box::IconWarning | qz::box::DefaultSecond);
    EXPECT_EQ(r.f.unit->parameter("backlash_steps"), 77);
    EXPECT_EQ(r.f.unit->commandCount(qz::kCmdStoreParameters), stores);

    r.f.dialogs.clear();
    r.f.dialogs.answers = {qz::Answer::Yes};
    r.f.panel->firmware().LoadDefaultConfig->trigger();
    EXPECT_EQ(r.f.dialogs.boxTexts(), (QStringList{question, "Configuration downloaded!"}));
    EXPECT_NE(r.f.unit->parameter("backlash_steps"), 77);

    r.f.dialogs.clear();
    r.f.dialogs.answers = {qz::Answer::Yes};
    qz::test::TempDir empty;
    const QByteArray program = qgetenv("QZ_PROGRAM_DIR");
    qputenv("QZ_PROGRAM_DIR", QByteArray::fromStdString(empty.str()));
    r.f.panel->firmware().LoadDefaultConfig->trigger();
    qputenv("QZ_PROGRAM_DIR", program);
    const QString path = QString::fromStdString(empty.str()) + "/config/default/config.xml";
    EXPECT_EQ(r.f.dialogs.boxTexts(),
              (QStringList{question, "Error loading default configuration. Make sure the " + path + " exists"}));
}

} // namespace
