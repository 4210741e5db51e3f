// How the panel looks: numbers, colours, lamps and the windows it opens.
#include "Config.h"
#include "Configmodule.h"
#include "PanelFixture.h"
#include "PanelState.h"
#include "Polling.h"
#include "Theme.h"
#include "Waitform.h"
#include "ui_Maindromifoc.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>

#include <clocale>
#include <cstdio>

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::test;

namespace {

QColor background(QWidget* w)
{
    return w->palette().color(QPalette::Window);
}

bool redOnly(const QColor& c)
{
    return c.green() == 0 && c.blue() == 0;
}

// A desktop with a decimal comma, as many observers have.
class CommaLocale {
public:
    CommaLocale()
    {
        ok_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    ~CommaLocale()
    {
        std::setlocale(LC_ALL, "C");
        QLocale::setDefault(QLocale::c());
    }
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

TEST(Window, NumbersKeepTheirPointUnderACommaLocale)
{
    CommaLocale comma;
    ASSERT_TRUE(comma.ok()) << "locale de_DE.UTF-8 missing: scripts/install-deps generates it";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5"); // the comma is really there before the panel starts

    // The display paints what a polling cycle read from the unit.
    PanelFixture f;
    ASSERT_EQ(f.startConnected(), QString());
    core::TDromiFoc& p = *f.panel;
    f.unit->setParameter("temperature", 0, 201);
    f.unit->setParameter("PC_target", 0, 5);
    f.unit->setParameter("PC_target", 1, 1234);
    ASSERT_TRUE(waitFor([&] { return f.unit->position(0) == 5 && f.unit->position(1) == 1234; }));
    f.tick(8);

    EXPECT_EQ(p.form().Temperature->text(), "20.1");
    for (const QString& t : {p.form().FOCCurrentPosition->text(), p.form().ROTCurrentPosition->text(),
                             p.form().LabFOCCurrentPosition->text(), p.form().LabROTCurrentPosition->text(),
                             p.form().QZTruePosition->text()}) {
        EXPECT_FALSE(t.contains(',')) << t.toStdString();
        EXPECT_TRUE(t.contains('.')) << t.toStdString();
    }
    EXPECT_EQ(QLocale().toString(0.5), "0.5");
}

TEST(Window, LampsStartUnlitAndTheAboutActionHasItsName)
{
    PanelFixture f;
    f.makePanel();
    for (const QString& name : core::lampNames()) {
        const auto lamps = f.panel->findChildren<QWidget*>(name); // window and settings dialog
        ASSERT_EQ(lamps.size(), 2) << name.toStdString();
        for (QWidget* lamp : lamps) {
            EXPECT_TRUE(lamp->autoFillBackground()) << name.toStdString();
            EXPECT_EQ(background(lamp), QColor(255, 255, 255)) << name.toStdString();
        }
    }
    EXPECT_NE(f.panel->findChild<QAction*>("about"), nullptr);
    EXPECT_EQ(f.panel->findChild<QAction*>("About"), nullptr);
}

TEST(Window, EveryWindowIsDarkAndNightVisionIsSwitchedAndRemembered)
{
    struct BackToDark {
        ~BackToDark() { applyTheme(Theme::Dark); }
    } backToDark; // whatever fails below, the other tests see the usual colours
    const QColor dark = themePalette(Theme::Dark).color(QPalette::Window);
    {
        PanelFixture f;
        f.startUnit();
        f.makePanel();
        core::TDromiFoc& p = *f.panel;
        ASSERT_EQ(f.connect(), "");
        QMessageBox box(&p);
        for (QWidget* w : std::initializer_list<QWidget*>{&p, &p.waitWindow(), &p.settingsDialog(), &box})
            EXPECT_EQ(w->palette().color(QPalette::Window), dark) << w->metaObject()->className();

        p.form().NightVision->trigger();
        EXPECT_EQ(currentTheme(), Theme::NightVision);
        EXPECT_TRUE(f.cfgIni().contains("nightVision=1"));
        for (QWidget* w : std::initializer_list<QWidget*>{&p, &p.waitWindow(), &p.settingsDialog(), &box})
            for (QPalette::ColorRole r : {QPalette::Window, QPalette::WindowText, QPalette::Base, QPalette::Text,
                                          QPalette::Button, QPalette::ButtonText})
                EXPECT_TRUE(redOnly(w->palette().color(r))) << w->metaObject()->className() << " role " << r;
        // State colours already painted follow the switch.
        for (QWidget* w :
             std::initializer_list<QWidget*>{p.context().statusPanel0, p.form().FOCMoving, p.form().PanelPositionFOC,
                                             p.settingsDialog().findChild<QWidget*>("PanelConnected")}) {
            EXPECT_TRUE(redOnly(background(w))) << w->objectName().toStdString();
            EXPECT_TRUE(redOnly(w->palette().color(QPalette::WindowText))) << w->objectName().toStdString();
        }
        EXPECT_EQ(background(p.context().statusPanel0), stateColour(StateColour::Good, Theme::NightVision));
        EXPECT_EQ(background(p.form().FOCMoving), stateColour(StateColour::LampUnlit, Theme::NightVision));
        // New paints come in night colours too: disconnecting turns the status bar to the "bad" red.
        p.SetConnection(true, false);
        EXPECT_EQ(background(p.context().statusPanel0), stateColour(StateColour::Bad, Theme::NightVision));
    }
    {
        // The next start remembers it; switching back is remembered as well.
        PanelFixture f;
        f.writeCfgIni("[SETUP]\nnightVision=1\n");
        f.makePanel();
        EXPECT_EQ(currentTheme(), Theme::NightVision);
        EXPECT_TRUE(f.panel->form().NightVision->isChecked());
        f.panel->form().NightVision->trigger();
        EXPECT_EQ(currentTheme(), Theme::Dark);
        EXPECT_EQ(f.panel->palette().color(QPalette::Window), dark);
        EXPECT_EQ(background(f.panel->form().FOCMoving), QColor(255, 255, 255));
        EXPECT_TRUE(f.cfgIni().contains("nightVision=0"));
    }
}

} // namespace

namespace {

// Also run on a 1366 px laptop screen (tests/core/CMakeLists.txt).
TEST(Window, SidePanelGrowsAndShrinksTheWindowByItsWidthWithinTheScreen)
{
    PanelFixture f;
    f.makePanel();
    core::TDromiFoc& p = *f.panel;
    p.show();
    QCoreApplication::processEvents();
    QWidget* side = p.form().PannelloLateraleUtente;
    const int screen = p.screen()->availableGeometry().width();
    const int before = p.width();
    EXPECT_LE(p.frameGeometry().width(), qMax(screen, p.minimumSizeHint().width()));

    for (int round = 0; round < 2; ++round) {
        p.form().Toggleadvanced->trigger();
        QCoreApplication::processEvents();
        ASSERT_FALSE(side->isHidden());
        EXPECT_GT(p.width(), before);
        if (p.minimumSizeHint().width() <= screen - (p.frameGeometry().width() - p.width()))
            EXPECT_LE(p.frameGeometry().width(), screen) << "screen " << screen;
        else // a screen too small for the controls: no wider than they need
            EXPECT_EQ(p.width(), p.minimumSizeHint().width());

        p.form().Toggleadvanced->trigger();
        QCoreApplication::processEvents();
        EXPECT_TRUE(side->isHidden());
        EXPECT_EQ(p.width(), before) << "round " << round;
    }
}

} // namespace
