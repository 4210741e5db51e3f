/*
 * Drives the debug and service tools of the main panel through a PanelFixture with scripted
 * dialogs. The tests cover the access code that shows or hides the service page tabs, the serial
 * log of requests, replies and errors, and the pacing button. Each test builds its own fixture and
 * acts only through the form's actions and buttons.
 */
#include "DebugTools.h"
#include "Communicationobjects.h"
#include "PanelFixture.h"
#include "ui_Maindromifoc.h"

#include <QTabBar>

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::test;

namespace {

TEST(DebugTools, AccessCodeTogglesTheServicePages)
{
    PanelFixture f;
    f.startUnit();
    f.makePanel();
    core::TDromiFoc& p = *f.panel;
    QTabBar* tabs = p.form().PageControl->tabBar();

    // Each step queues one prompt answer, resets the page to 2, then triggers the debug action.
    // The step then states whether the tabs are visible and which page is current.
    struct Step {
        std::optional<QString> typed;
        bool shownAfter;
        int pageAfter; // the operator page only when the code was right
    } steps[] = {
        {QString("WQZOT"), false, 2},
        {std::nullopt, false, 2},
        {QString("wqzot"), true, core::TDromiFoc::OperatorPage},
        {QString("wqzot"), false, core::TDromiFoc::OperatorPage},
    };
    for (const Step& s : steps) {
        f.dialogs.texts = {s.typed};
        p.form().PageControl->setCurrentIndex(2);
        p.form().DebugMode->trigger();
        EXPECT_EQ(tabs->isVisibleTo(&p), s.shownAfter) << s.typed.value_or("(cancel)").toStdString();
        EXPECT_EQ(p.form().PageControl->currentIndex(), s.pageAfter);
    }
    // Every trigger opens the prompt, including the cancelled one, so there are four prompts but
    // only one message box.
    EXPECT_EQ(f.dialogs.prompts.size(), 4u);
    // The prompt says what to type; a wrong code is told, a cancelled prompt is not.
    EXPECT_EQ(f.dialogs.prompts[0], "Service access code for the debug pages:");
    EXPECT_EQ(f.dialogs.boxTexts(), QStringList{"Wrong access code: the debug pages stay as they are."});
    EXPECT_EQ(p.form().DebugMode->shortcut(), QKeySequence("Ctrl+D"));
}

TEST(DebugTools, SerialLogShowsRequestsRepliesAndErrors)
{
    PanelFixture f;
    ASSERT_EQ(f.startConnected(), "");
    core::TDromiFoc& p = *f.panel;

    // Triggering the action switches logging on; the tick then produces one logged exchange for
    // showLog to print.
    p.form().AbilitazionelogSeriale->trigger();
    ASSERT_TRUE(p.debugTools().logging());
    f.tick();
    p.debugTools().showLog();
    const QStringList lines = p.form().SerLog->toPlainText().split('\n');
    ASSERT_GE(lines.size(), 6);
    EXPECT_TRUE(lines[0].startsWith("-- comunicazione: "));
    // Request bytes, then the echo and reply bytes in brackets, on one line.
    EXPECT_TRUE(lines[1].startsWith(" 240 ")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(" [100]")) << lines[1].toStdString();

    // A second trigger switches logging off, so a further tick must leave the number of stored
    // lines unchanged.
    p.form().AbilitazionelogSeriale->trigger();
    const int kept = p.debugTools().log().lines().size();
    f.tick();
    EXPECT_EQ(p.debugTools().log().lines().size(), kept);

    // A failed transaction adds the error line even with the monitors off.
    f.unit->dropNextReplies(1);
    f.tick();
    p.debugTools().showLog();
    EXPECT_TRUE(p.form().SerLog->toPlainText().contains(" - COM ERROR - 6"))
        << p.form().SerLog->toPlainText().toStdString();
}

TEST(DebugTools, PacingButtonShowsTheNewState)
{
    PanelFixture f;
    f.startUnit();
    f.makePanel();
    core::TDromiFoc& p = *f.panel;
    // Each click toggles pacing on the port. The button text shows the state after the click: -1
    // when pacing is on and 0 when it is off.
    p.form().ButtonPacing->click();
    EXPECT_EQ(p.form().ButtonPacing->text(), "Debug abilitato: -1");
    EXPECT_TRUE(p.comm().GetPort()->GetPacing());
    p.form().ButtonPacing->click();
    EXPECT_EQ(p.form().ButtonPacing->text(), "Debug abilitato: 0");
}

} // namespace
