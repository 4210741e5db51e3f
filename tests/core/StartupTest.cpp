/*
 * Starts the panel through PanelFixture under different settings and program folders, then checks
 * what the operator sees. The cases cover the defaults with no cfg.ini, values read from cfg.ini,
 * the -REG switch, and the language button depending on languages.ini. They also cover the paths
 * taken when the default configuration cannot be read, when the configuration folder cannot be
 * made, and when settings or translation files are not regular readable files. Tests that point
 * QZ_PROGRAM_DIR elsewhere restore it from the QZ_PROGRAM_DIR macro straight after makePanel. The
 * environment is shared by the whole process, so later cases and tests would otherwise lose the
 * real program folder.
 */
#include "CachedValues.h"
#include "Config.h"
#include "IniFile.h"
#include "PanelFixture.h"
#include "TickTimer.h"
#include "ui_Maindromifoc.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTabBar>
#include <QToolButton>

#include <filesystem>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::test;

namespace {

TEST(Startup, FirstStartWithoutSettingsCreatesTheFolderAndStaysDisconnected)
{
    PanelFixture f;
    f.startUnit();
    // The unit is running, but the panel is only built and never told to connect, so every check
    // below sees the disconnected state.
    f.makePanel();
    core::TDromiFoc& p = *f.panel;

    EXPECT_TRUE(p.startupError().isEmpty());
    EXPECT_TRUE(QDir(f.configDir).exists());
    EXPECT_TRUE(f.dialogs.boxes.empty());
    // "COM1" is the default but the scan did not find it: no selection.
    EXPECT_EQ(p.context().comPort->count(), 1);
    EXPECT_EQ(p.context().comPort->currentIndex(), -1);
    EXPECT_EQ(p.context().statusPanel0->text(), "DRIVER DISCONNECTED - Choose the port and click Connect");
    EXPECT_FALSE(p.pollTimer().isActive());
    EXPECT_FALSE(p.IsLinked());
    EXPECT_EQ(p.form().LabFOCTargetUnit->text(), "um");
    EXPECT_TRUE(p.form().LabCaptionBacklashFOC->text().endsWith(" [um]"));
    // Operator page only, side panel closed, limit editing locked.
    EXPECT_EQ(p.form().PageControl->currentIndex(), core::TDromiFoc::OperatorPage);
    EXPECT_FALSE(p.form().PageControl->tabBar()->isVisibleTo(&p));
    EXPECT_TRUE(p.form().PannelloLateraleUtente->isHidden());
    EXPECT_TRUE(p.form().BtnLimitsFOC->isHidden());
    EXPECT_TRUE(p.form().LabPositionLimitMaxROT->isReadOnly());
    // The manual controls wait for the unit, except STOP!, which connects for the stop.
    EXPECT_FALSE(p.form().FOCTargetPositionManual->isEnabled());
    EXPECT_FALSE(p.form().BtnFOCGoTo->isEnabled());
    EXPECT_TRUE(p.form().BtnFOCHalt->isEnabled());
    EXPECT_TRUE(p.form().BtnROTHalt->isEnabled());
    // Loading the default configuration is not recorded as the operator's file.
    EXPECT_FALSE(f.cfgIni().contains("configurazione"));
    EXPECT_FALSE(f.cfgIni().contains("comPort"));
}

TEST(Startup, SettingsFromCfgIniAndTheRegisterSwitch)
{
    PanelFixture f;
    // The lower-case com3 is expected back as COM3. use_inches=1 turns the unit labels from um to
    // uin.
    f.writeCfgIni("[SETUP]\ncomPort=com3\ncurrentLanguage=english\nuse_inches=1\n");
    f.startUnit();
    // -REG as the second argument turns on limit editing. That shows the limit buttons and makes
    // the limit fields writable.
    f.makePanel({"QZControlPanel", "-REG"});
    core::TDromiFoc& p = *f.panel;

    ASSERT_TRUE(p.startupError().isEmpty());
    EXPECT_EQ(p.context().comPort->currentText(), "COM3");
    // The saved port is selected in the settings dialog's own list as well as in the window's port
    // box.
    EXPECT_EQ(p.settingsDialog().portList()->currentIndex(), 0);
    EXPECT_EQ(p.form().LabFOCTargetUnit->text(), "uin");
    EXPECT_TRUE(p.form().LabCaptionLimitMinFOC->text().endsWith(" [uin]"));
    EXPECT_TRUE(p.limitEditing());
    EXPECT_FALSE(p.form().BtnLimitsROT->isHidden());
    EXPECT_FALSE(p.form().LabPositionLimitMinFOC->isReadOnly());
}

TEST(Startup, LanguageButtonOnlyWithALanguagesFile)
{
    struct Case {
        const char* name;
        bool withLanguages;
    } cases[] = {{"shipped program folder", true}, {"program folder without languages.ini", false}};
    for (const Case& c : cases) {
        PanelFixture f;
        const std::filesystem::path program = f.folder / "program";
        // For the case without languages.ini, a private program folder holds only the default
        // config.xml. The start then finds its configuration but no translations.
        if (!c.withLanguages) {
            std::filesystem::create_directories(program / "config" / "default");
            std::filesystem::copy_file(std::filesystem::path(QZ_PROGRAM_DIR) / "config" / "default" / "config.xml",
                                       program / "config" / "default" / "config.xml");
            qputenv("QZ_PROGRAM_DIR", QByteArray::fromStdString(program.string()));
        }
        f.makePanel();
        // QZ_PROGRAM_DIR is reset at once, so a failing assertion below cannot leave the next case
        // or test pointing at the private folder.
        qputenv("QZ_PROGRAM_DIR", QZ_PROGRAM_DIR);
        ASSERT_TRUE(f.panel->startupError().isEmpty()) << c.name;
        // Wide enough that the tool bar need not fold buttons away on the small test screen.
        f.panel->resize(1300, f.panel->height());
        // isVisible only reports true for widgets of a shown window, so the panel must be shown
        // before the button checks.
        f.panel->show();
        auto* button = f.panel->findChild<QToolButton*>("PulsanteCambioLingua");
        ASSERT_NE(button, nullptr) << c.name;
        EXPECT_EQ(button->defaultAction(), f.panel->form().ChangeLanguage) << c.name;
        EXPECT_EQ(button->isVisible(), c.withLanguages) << c.name;
        EXPECT_EQ(f.panel->form().ChangeLanguage->isVisible(), c.withLanguages) << c.name;
    }
}

TEST(Startup, FatalPathsShowTheirBoxAndStop)
{
    struct Case {
        const char* name;
        std::function<void(PanelFixture&)> arrange;
        QString expected;
    } cases[] = {
        {"unreadable default configuration",
         [](PanelFixture& f) {
             // The program folder exists but is empty, so the default configuration cannot be read
             // from it.
             const QString empty = f.configDir + "/noprogram";
             QDir().mkpath(empty);
             qputenv("QZ_PROGRAM_DIR", empty.toUtf8());
         },
         "Errore lettura configurazione di default ("},
        {"configuration folder cannot be made",
         [](PanelFixture&) { qputenv("QZ_CONFIG_DIR", "/proc/qz-no-such-folder"); },
         "Impossibile accedere o creare la cartella di configurazione."},
    };
    for (const Case& c : cases) {
        PanelFixture f;
        c.arrange(f);
        f.makePanel();
        qputenv("QZ_PROGRAM_DIR", QZ_PROGRAM_DIR);
        EXPECT_TRUE(f.panel->startupError().startsWith(c.expected))
            << c.name << ": " << f.panel->startupError().toStdString();
        ASSERT_EQ(f.dialogs.boxes.size(), 1u) << c.name;
        // The box shows exactly the startup error text, with the program's caption.
        EXPECT_EQ(f.dialogs.boxes[0].text, f.panel->startupError());
        EXPECT_EQ(f.dialogs.boxes[0].caption, "My Dromi Focuser");
        // A fatal start writes nothing to cfg.ini.
        EXPECT_TRUE(f.cfgIni().isEmpty()) << c.name;
    }
}

// Settings and translation files that are not what they claim to be: the
// start must come back at once, name the file and write nothing over it.
TEST(Startup, BadSettingsOrTranslationFilesAreNamedAndLeftAlone)
{
    namespace fs = std::filesystem;
    // Opening a FIFO for reading waits for a writer that never comes. The start must therefore
    // refuse it without reading it.
    const auto fifo = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
    // Through the link, the file reads as an endless stream of zero bytes.
    const auto zero = [](const fs::path& p) { fs::create_symlink("/dev/zero", p); };
    const auto oversize = [](const fs::path& p) {
        QFile f(QString::fromStdString(p.string()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[SETUP]\ncomPort=COM3\n[English]\nConnetti=Connect\n");
        // One byte past IniFile::MaxFileSize puts the file just over the limit, even though valid
        // sections open it.
        ASSERT_TRUE(f.resize(IniFile::MaxFileSize + 1)); // sparse
    };
    // Only the cfg.ini case uses this, so the settings file is a directory.
    const auto folder = [](const fs::path& p) { fs::create_directories(p); };
    struct Case {
        const char* name;
        const char* file; // "cfg.ini" or "languages.ini"
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"cfg.ini is a FIFO", "cfg.ini", fifo},
        {"cfg.ini links to /dev/zero", "cfg.ini", zero},
        {"cfg.ini is oversize", "cfg.ini", oversize},
        {"cfg.ini is a folder", "cfg.ini", folder},
        {"languages.ini is a FIFO", "languages.ini", fifo},
        {"languages.ini links to /dev/zero", "languages.ini", zero},
        {"languages.ini is oversize", "languages.ini", oversize},
    };
    for (const Case& c : cases) {
        PanelFixture f;
        // The flag decides where the bad file goes: cfg.ini into the configuration folder, and
        // languages.ini into the private program folder next to config.xml.
        const bool settings = std::string(c.file) == "cfg.ini";
        const fs::path program = f.folder / "program";
        fs::create_directories(program / "config" / "default");
        fs::copy_file(fs::path(QZ_PROGRAM_DIR) / "config" / "default" / "config.xml",
                      program / "config" / "default" / "config.xml");
        fs::create_directories(f.configDir.toStdString());
        const fs::path bad = settings ? fs::path(f.configDir.toStdString()) / "cfg.ini" : program / "languages.ini";
        c.make(bad);
        // The type is recorded without following links, so the last check can show the bad path
        // was neither replaced nor written through.
        const auto type = fs::symlink_status(bad).type();
        qputenv("QZ_PROGRAM_DIR", QByteArray::fromStdString(program.string()));
        f.makePanel();
        qputenv("QZ_PROGRAM_DIR", QZ_PROGRAM_DIR);

        ASSERT_EQ(f.dialogs.boxes.size(), 1u) << c.name;
        const QString text = f.dialogs.boxes[0].text;
        EXPECT_TRUE(text.contains(QString::fromStdString(bad.string()))) << c.name << ": " << text.toStdString();
        // Only the icon bits of the box flags are compared.
        EXPECT_EQ(f.dialogs.boxes[0].flags & box::IconMask, box::IconError) << c.name;
        if (settings) {
            // A bad settings file stops the start: the box text is the startup error itself.
            EXPECT_EQ(f.panel->startupError(), text) << c.name;
            EXPECT_TRUE(text.startsWith("Errore in fase di apertura del driver. Impossibile proseguire")) << c.name;
        } else {
            // The panel runs with its designed texts and offers no language choice.
            EXPECT_TRUE(f.panel->startupError().isEmpty()) << c.name;
            EXPECT_FALSE(f.panel->form().ChangeLanguage->isVisible()) << c.name;
            // Saving the template does not replace the operator's file either.
            qputenv("QZ_PROGRAM_DIR", QByteArray::fromStdString(program.string()));
            f.panel->form().SalvaStringhe->click();
            qputenv("QZ_PROGRAM_DIR", QZ_PROGRAM_DIR);
            ASSERT_EQ(f.dialogs.boxes.size(), 2u) << c.name;
            // The second box refuses to write to the bad languages.ini path.
            EXPECT_EQ(f.dialogs.boxes[1].text, "Unable to write to " + QString::fromStdString(bad.string()));
        }
        EXPECT_EQ(fs::symlink_status(bad).type(), type) << c.name;
    }
}

} // namespace
