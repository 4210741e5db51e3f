#include "CachedValues.h"
#include "Config.h"
#include "PanelFixture.h"
#include "TickTimer.h"
#include "ui_Maindromifoc.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QTabBar>
#include <QToolButton>

#include <filesystem>

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::test;

namespace {

TEST(Startup, FirstStartWithoutSettingsCreatesTheFolderAndStaysDisconnected)
{
    PanelFixture f;
    f.startUnit();
    f.makePanel();
    core::TDromiFoc& p = *f.panel;

    EXPECT_TRUE(p.startupError().isEmpty());
    EXPECT_TRUE(QDir(f.configDir).exists());
    EXPECT_TRUE(f.dialogs.boxes.empty());
    // "COM1" is the default but the scan did not find it: no selection.
    EXPECT_EQ(p.context().comPort->count(), 1);
    EXPECT_EQ(p.context().comPort->currentIndex(), -1);
    EXPECT_EQ(p.context().statusPanel0->text(), "DRIVER DISCONNECTED");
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
    EXPECT_FALSE(p.form().ScrollManualFOC->isEnabled());
    // Loading the default configuration is not recorded as the operator's file.
    EXPECT_FALSE(f.cfgIni().contains("configurazione"));
    EXPECT_FALSE(f.cfgIni().contains("comPort"));
}

TEST(Startup, SettingsFromCfgIniAndTheRegisterSwitch)
{
    PanelFixture f;
    f.writeCfgIni("[SETUP]\ncomPort=com3\ncurrentLanguage=english\nuse_inches=1\n");
    f.startUnit();
    f.makePanel({"QZControlPanel", "-REG"});
    core::TDromiFoc& p = *f.panel;

    ASSERT_TRUE(p.startupError().isEmpty());
    EXPECT_EQ(p.context().comPort->currentText(), "COM3");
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
        if (!c.withLanguages) {
            std::filesystem::create_directories(program / "config" / "default");
            std::filesystem::copy_file(std::filesystem::path(QZ_PROGRAM_DIR) / "config" / "default" / "config.xml",
                                       program / "config" / "default" / "config.xml");
            qputenv("QZ_PROGRAM_DIR", QByteArray::fromStdString(program.string()));
        }
        f.makePanel();
        qputenv("QZ_PROGRAM_DIR", QZ_PROGRAM_DIR);
        ASSERT_TRUE(f.panel->startupError().isEmpty()) << c.name;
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
        EXPECT_EQ(f.dialogs.boxes[0].text, f.panel->startupError());
        EXPECT_EQ(f.dialogs.boxes[0].caption, "My Dromi Focuser");
        EXPECT_TRUE(f.cfgIni().isEmpty()) << c.name;
    }
}

} // namespace
