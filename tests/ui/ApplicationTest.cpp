/*
 * Checks the application's start-up settings, the guard that turns an escaped exception into an
 * error box and a nonzero result, and the night-vision palette. The exception test installs
 * ScriptedDialogs through ScopedDialogs, so boxes are recorded rather than shown, and the previous
 * Dialogs returns when the test ends.
 */
#include "Application.h"
#include "ScriptedDialogs.h"
#include "Theme.h"
#include "Translator.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <stdexcept>

using namespace qz;
using qz::test::ScopedDialogs;
using qz::test::ScriptedDialogs;

namespace {

TEST(Application, TitlesCarryNoDisplayNameSuffix)
{
    SetUpApplication();
    EXPECT_EQ(QApplication::applicationName(), "My Dromi Focuser");
    // The platform appends a non-empty display name to every window title.
    EXPECT_TRUE(QApplication::applicationDisplayName().isEmpty());
    EXPECT_EQ(currentTheme(), Theme::Dark);
}

TEST(Application, AnEscapedExceptionIsShownWhileTheApplicationLivesAndEndsWithOne)
{
    ScriptedDialogs dialogs;
    ScopedDialogs scoped(dialogs);
    struct Case {
        const char* name;
        std::function<int()> body;
        int result;
        QStringList boxes;
    } cases[] = {
        {"normal end", [] { return 0; }, 0, {}},
        {"own result", [] { return 3; }, 3, {}},
        {"std::exception", []() -> int { throw std::runtime_error("disk on fire"); }, 1, {"disk on fire"}},
        {"anything else", []() -> int { throw 42; }, 1, {""}},
    };
    for (const Case& c : cases) {
        // Cleared per case so boxTexts holds only what that case showed: throw 42 must give result
        // 1 and exactly one box with empty text.
        dialogs.clear();
        EXPECT_EQ(RunGuarded(c.body), c.result) << c.name;
        EXPECT_EQ(dialogs.boxTexts(), c.boxes) << c.name;
        // Every box recorded must carry the application title and, within the IconMask bits, the
        // error icon.
        for (const auto& b : dialogs.boxes) {
            EXPECT_EQ(b.caption, ApplicationTitle);
            EXPECT_EQ(b.flags & box::IconMask, box::IconError);
        }
    }
}

TEST(Theme, NightVisionIsRedOnBlackAndStatesStayApart)
{
    const QPalette night = themePalette(Theme::NightVision);
    for (int g = 0; g < QPalette::NColorGroups; ++g)
        for (int r = 0; r < QPalette::NColorRoles; ++r) {
            // NoRole is skipped; every other role in every colour group must have zero green and
            // zero blue.
            if (r == QPalette::NoRole)
                continue;
            const QColor c = night.color(QPalette::ColorGroup(g), QPalette::ColorRole(r));
            EXPECT_TRUE(c.green() == 0 && c.blue() == 0) << "group " << g << " role " << r;
        }
    const StateColour all[] = {StateColour::Good, StateColour::Bad, StateColour::LampLit, StateColour::LampUnlit,
                               StateColour::DialogConnected};
    for (StateColour s : all) {
        for (const QColor& c : {stateColour(s, Theme::NightVision), stateTextColour(s, Theme::NightVision)})
            EXPECT_TRUE(c.green() == 0 && c.blue() == 0) << int(s);
        // A state's fill colour and its text colour must not be the same.
        EXPECT_NE(stateColour(s, Theme::NightVision), stateTextColour(s, Theme::NightVision)) << int(s);
    }
    // What the operator compares at a glance must differ clearly.
    const auto apart = [](StateColour a, StateColour b) {
        // Compares red alone, since green and blue are zero: reds 200 and 110 are 90 apart and
        // pass, 200 and 150 fail.
        return std::abs(stateColour(a, Theme::NightVision).red() - stateColour(b, Theme::NightVision).red()) >= 80;
    };
    EXPECT_TRUE(apart(StateColour::LampLit, StateColour::LampUnlit));
    EXPECT_TRUE(apart(StateColour::Good, StateColour::Bad));
    // By day the colours the operator knows.
    EXPECT_EQ(stateColour(StateColour::LampUnlit, Theme::Dark), QColor(255, 255, 255));
    EXPECT_EQ(stateColour(StateColour::LampLit, Theme::Dark), QColor(255, 255, 0));
    // Checks three of the Dark-theme state colours against fixed RGB values.
    EXPECT_EQ(stateColour(StateColour::Good, Theme::Dark), QColor(173, 255, 47));
}

} // namespace
