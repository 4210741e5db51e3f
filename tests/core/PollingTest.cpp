#include "Polling.h"
#include "CachedValues.h"
#include "Config.h"
#include "Configmodule.h"
#include "PanelFixture.h"
#include "ui_Maindromifoc.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <filesystem>

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::test;

namespace {

QColor background(QWidget* w)
{
    return w->palette().color(QPalette::Window);
}

const QColor Lit(255, 255, 0);
const QColor Unlit(255, 255, 255);

class Polling : public ::testing::Test {
protected:
    void SetUp() override
    {
        qzsim::Options o;
        o.sleepAfter = qzsim::Millis(-1);
        ASSERT_EQ(f.startConnected(o), "");
    }
    core::TDromiFoc& p() { return *f.panel; }
    Ui::TDromiFoc& ui() { return f.panel->form(); }
    PanelFixture f;
};

TEST_F(Polling, CyclesReadTheirParametersAndRefreshTheDisplay)
{
    // 500 focuser steps of 0.3 um; rotator 600 steps of 0.001 deg behind a -600 step camera offset.
    f.unit->setParameter("PC_target", 0, 500);
    f.unit->setParameter("PC_target", 1, 600);
    f.unit->setParameter("offset_rotatore", 0, -600);
    f.unit->setParameter("temperature", 0, -15);
    f.unit->setParameter("semiCircle_rotator", 0, 2);
    p().conf().SetDeviceValue("QZ", "offset_rotatore", 0, 0, -600);
    ASSERT_TRUE(waitFor([&] { return f.unit->position(0) == 500 && f.unit->position(1) == 600; }));

    const int statusReads = f.unit->commandCount(132) + f.unit->commandCount(128);
    f.tick(8);
    // Three reads per cycle plus one in phases 3 to 7.
    EXPECT_EQ(f.unit->commandCount(132) + f.unit->commandCount(128) - statusReads, 8 * 3 + 5);
    EXPECT_EQ(p().polling().phase(), 0);
    EXPECT_TRUE(f.timer().isActive());

    EXPECT_EQ(ui().LabFOCCurrentPosition->text(), "Position: 150.0 um");
    EXPECT_EQ(ui().FOCCurrentPosition->text(), "150.0");
    EXPECT_EQ(ui().LabROTCurrentPosition->text(), "Position:0.000 DEG");
    EXPECT_EQ(ui().LabROTCurrentPosition_2->text(), "(0°0'0\")");
    EXPECT_EQ(ui().QZTruePosition->text(), "ROT Real Position: 0.600 DEG");
    EXPECT_EQ(ui().Temperature->text(), "-1.5");
    EXPECT_EQ(ui().LabQ->text(), "2");
    EXPECT_FLOAT_EQ(p().context().lastFocuserPosition, 150.0f);
    EXPECT_FLOAT_EQ(p().context().lastCameraAngle, 0.0f);
}

TEST_F(Polling, LampsDiagnosisAndTheSidePanel)
{
    // Fresh from power-up neither axis has its origin: lamps lit, panels
    // orange (connected, no origin: not the red of disconnected), side panel opens.
    f.tick();
    EXPECT_EQ(background(ui().FOCNoOrigin), Lit);
    EXPECT_EQ(background(ui().ROTNoOrigin), Lit);
    EXPECT_EQ(background(ui().FOCMoving), Unlit);
    EXPECT_EQ(background(ui().PanelPositionFOC), QColor(255, 165, 0));
    EXPECT_TRUE(ui().PanelPositionFOC->toolTip().startsWith("Connected, no origin"));
    EXPECT_FALSE(ui().PannelloLateraleUtente->isHidden());
    // The operator closes it and it stays closed while nothing new goes wrong.
    ui().Toggleadvanced->trigger();
    ASSERT_TRUE(ui().PannelloLateraleUtente->isHidden());
    f.tick(3);
    EXPECT_TRUE(ui().PannelloLateraleUtente->isHidden());

    // A rotator diagnosis with an unknown code: lamp lit in both windows, "???", panel opens.
    f.unit->raiseDiagnosis(1, 7);
    f.tick(8);
    EXPECT_EQ(background(ui().ROTDiagnosys), Lit);
    EXPECT_EQ(background(p().settingsDialog().findChild<QWidget*>("ROTDiagnosys")), Lit);
    EXPECT_EQ(ui().EditDiagROT->text(), "???");
    EXPECT_EQ(ui().EditDiagFOC->text(), "");
    EXPECT_FALSE(ui().PannelloLateraleUtente->isHidden());
    EXPECT_EQ(ui().LabStatusRegister->text().size(), 8);
}

TEST_F(Polling, MovingAxisLightsItsLampAndBlocksItsActions)
{
    f.unit->setParameter("PC_target", 0, 200000);
    f.tick();
    ASSERT_TRUE(core::cachedStatus(p().conf()) & 0x0001);
    EXPECT_EQ(background(ui().FOCMoving), Lit);
    EXPECT_FALSE(ui().FOCGoTo->isEnabled());
    EXPECT_FALSE(ui().Upload->isEnabled());
    EXPECT_TRUE(ui().ROTGoTo->isEnabled());
    EXPECT_FALSE(ui().PannelloLateraleUtente->isHidden());
}

TEST_F(Polling, UnpluggedUnitEndsDisconnectedAfterOneRepair)
{
    f.unit->setParameter("PC_target", 0, 200000);
    f.tick();
    ASSERT_FALSE(ui().FOCGoTo->isEnabled());
    f.unit->unplug();

    QElapsedTimer t;
    t.start();
    f.tick();
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_FALSE(p().IsLinked());
    EXPECT_FALSE(f.timer().isActive());
    EXPECT_EQ(p().context().statusPanel0->text(),
              "DRIVER DISCONNECTED - Connection lost: check the cable and the power, then click Connect");
    EXPECT_EQ(core::cachedStatus(p().conf()), 0u);
    EXPECT_FALSE(ui().FOCGoTo->isEnabled()); // no unit to move
    EXPECT_TRUE(f.dialogs.boxes.empty());
    // The last values stay to read, greyed; no lamp says an axis still moves;
    // the window itself says the connection is lost; STOP! stays at hand.
    EXPECT_EQ(background(ui().FOCMoving), Unlit);
    EXPECT_FALSE(ui().FOCCurrentPosition->isEnabled());
    EXPECT_FALSE(ui().FOCCurrentPosition->text().isEmpty());
    EXPECT_FALSE(ui().Temperature->isEnabled());
    auto* notice = p().findChild<QLabel*>("ConnectionLostNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisibleTo(&p()));
    EXPECT_TRUE(notice->text().startsWith("CONNECTION LOST"));
    EXPECT_TRUE(ui().BtnFOCHalt->isEnabled());
    EXPECT_FALSE(ui().ButtonFOCIN->isEnabled());

    f.tick(); // a late tick of a stopped timer does nothing
    EXPECT_FALSE(p().IsLinked());

    // Plugged in again and connected: everything returns.
    ASSERT_TRUE(f.unit->replug());
    std::filesystem::remove(f.folder / "ports" / "COM3");
    std::filesystem::create_symlink(f.unit->portPath(), f.folder / "ports" / "COM3");
    ASSERT_EQ(f.connect(), "");
    f.tick();
    EXPECT_FALSE(notice->isVisibleTo(&p()));
    EXPECT_TRUE(ui().FOCCurrentPosition->isEnabled());
    EXPECT_TRUE(ui().Temperature->isEnabled());
    EXPECT_TRUE(p().context().statusPanel0->text().startsWith("DRIVER CONNECTED"));
    EXPECT_TRUE(ui().ButtonFOCIN->isEnabled());
}

// Before the first connection nothing passes for a reading, what needs the
// unit is disabled, and the status bar says what to do.
TEST(PollingBeforeConnecting, NoValuesUntilTheFirstReading)
{
    PanelFixture f;
    f.startUnit();
    f.makePanel();
    Ui::TDromiFoc& ui = f.panel->form();
    EXPECT_EQ(ui.LabFOCCurrentPosition->text(), "Position: -- um");
    EXPECT_EQ(ui.FOCCurrentPosition->text(), "--");
    EXPECT_EQ(ui.QZTruePosition->text(), "ROT Real Position: -- DEG");
    EXPECT_EQ(ui.Temperature->text(), "");
    EXPECT_FALSE(ui.ResetDiagnosy->isEnabled());
    EXPECT_EQ(f.panel->context().statusPanel0->text(), "DRIVER DISCONNECTED - Choose the port and click Connect");
    EXPECT_EQ(f.panel->findChild<QLabel*>("ConnectionLostNotice"), nullptr);
    EXPECT_TRUE(ui.PanelPositionFOC->toolTip().startsWith("Not connected"));

    ASSERT_EQ(f.connect(), "");
    f.tick();
    EXPECT_TRUE(ui.ResetDiagnosy->isEnabled());
    EXPECT_NE(ui.FOCCurrentPosition->text(), "--");
    // A deliberate disconnection is not a lost connection.
    f.panel->SetConnection(true, false);
    EXPECT_EQ(f.panel->context().statusPanel0->text(), "DRIVER DISCONNECTED - Choose the port and click Connect");
    EXPECT_FALSE(ui.ResetDiagnosy->isEnabled());
}

TEST_F(Polling, ALostReplyIsRepairedByReconnecting)
{
    const int identifications = f.unit->commandCount(2);
    f.unit->dropNextReplies(4); // both attempts of a transaction, twice
    f.tick();
    EXPECT_TRUE(p().IsLinked());
    EXPECT_TRUE(f.timer().isActive());
    EXPECT_EQ(f.unit->commandCount(2), identifications + 1);
}

TEST_F(Polling, GarbageFromTheUnitEndsDisconnectedAndResponsive)
{
    f.unit->corruptNextReplies(1000);
    QElapsedTimer t;
    t.start();
    f.tick();
    EXPECT_LT(t.elapsed(), 10000);
    EXPECT_FALSE(p().IsLinked());
    EXPECT_FALSE(f.timer().isActive());
    EXPECT_TRUE(ui().MyToolBar->isEnabled());
}

} // namespace
