/*
 * Tests the maintenance commands: homing, diagnosis reset, torque, forcing the initial position
 * and the factory reset. Each test runs against the simulated unit and records every request in a
 * RequestLog. The fixture installs one shared clock for the panel and the unit's model, so
 * timeouts and the unit's post-reset silence happen at predictable points without real waiting.
 * start() connects, ticks once and drains the log, so each test compares only the requests its own
 * action caused. Refusals, dropped replies and scripted dialog answers steer the failure paths.
 */
#include "Maintenance.h"
#include "Clock.h"
#include "Communicationobjects.h"
#include "Config.h"
#include "Configmodule.h"
#include "DebugTools.h"
#include "Mycrypt.h"
#include "Mydevice.h"
#include "PanelFixture.h"
#include "RequestLog.h"
#include "WholeSet.h"
#include "ui_Maindromifoc.h"

#include <QAction>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

using namespace qz;
using namespace qz::test;
using namespace std::chrono_literals;

namespace {

// Time for the panel's pauses and the unit's model alike: it moves only when
// the panel sleeps, so the unit's silence after a factory reset ends at a
// known point of the panel's retries. Read from the unit's thread too.
class SharedClock : public qz::Clock {
public:
    // The time is kept as an atomic nanosecond count, because the unit's thread reads it while the
    // panel's sleeps advance it.
    time_point now() override { return time_point(duration(ns_.load())); }
    void sleepFor(std::chrono::microseconds d) override { ns_ += std::chrono::duration_cast<duration>(d).count(); }

private:
    // The clock starts one hour in, not at zero.
    std::atomic<duration::rep> ns_{std::chrono::duration_cast<duration>(std::chrono::hours(1)).count()};
};

class Maintenance : public ::testing::Test {
protected:
    void start(qzsim::Options o = {})
    {
        o.sleepAfter = qzsim::Millis(-1);
        // Gives the simulated unit the same clock, so its delays advance only with the panel's
        // sleeps.
        o.now = [this] { return clock.now(); };
        log.attach(o);
        ASSERT_EQ(f.startConnected(o), "");
        f.tick();
        log.take();
    }
    core::TDromiFoc& p() { return *f.panel; }
    Ui::TDromiFoc& ui() { return f.panel->form(); }

    SharedClock clock;
    // Declared after clock, which it refers to, so the clock already exists when this member is
    // initialised.
    ScopedClock scopedClock{clock};
    RequestLog log; // outlives the unit, whose thread calls it
    PanelFixture f;
};

TEST_F(Maintenance, EachCommandSendsItsRequestAndFailsWithItsMessage)
{
    start();
    struct Case {
        const char* name;
        std::function<void()> run;
        int refusals; // 2: both attempts of the first transaction refused
        Requests requests;
        QStringList boxes;
    };
    // The action data carries the tag read by the command. On Torque, 0 expects a switch-on
    // request, while 1 and 1000 expect a switch-off.
    auto trigger = [this](QAction* a, int tag = 0) {
        return [=] {
            a->setData(tag);
            a->trigger();
        };
    };
    auto dialogButton = [this](const char* name) {
        return [this, name] { p().settingsDialog().findChild<QPushButton*>(name)->click(); };
    };
    const Case cases[] = {
        {"focuser homing", trigger(ui().HomingFocuser), 0, {"06 01"}, {}},
        {"rotator homing", trigger(ui().HomingRotator), 0, {"06 02"}, {}},
        {"focuser homing refused",
         trigger(ui().HomingFocuser),
         2,
         {"06 01", "06 01"},
         {"Error starting focuser homing!"}},
        {"rotator homing refused",
         trigger(ui().HomingRotator),
         2,
         {"06 02", "06 02"},
         {"Error starting rotator homing!"}},
        {"focuser homing from the settings dialog", dialogButton("HomingFocuser"), 0, {"06 01"}, {}},
        {"rotator homing from the settings dialog", dialogButton("HomingRotator"), 0, {"06 02"}, {}},
        {"reset diagnosis from the settings dialog", dialogButton("ResetDiagnosy"), 0, {"09", "09", "84 01"}, {}},
        // The register is read again at once so the lamps follow the reset.
        {"reset diagnosis", trigger(ui().ResetDiagnosy), 0, {"09", "09", "84 01"}, {}},
        {"torque on", trigger(ui().Torque, 0), 0, {"08 03"}, {}},
        {"torque off", trigger(ui().Torque, 1), 0, {"07 03"}, {}},
        {"torque off when closing", trigger(ui().Torque, 1000), 0, {"07 03"}, {}},
        {"torque off refused", trigger(ui().Torque, 1), 2, {"07 03", "07 03"}, {"Communication error!"}},
        {"closing switch-off refused, silently", trigger(ui().Torque, 1000), 2, {"07 03", "07 03"}, {}},
        {"force initial position",
         [this] { ui().ButtonForcePosition->click(); },
         0,
         {"81 0B 00 00 00 00 01", "81 0B 01 00 00 00 01"},
         {}},
        {"force initial position refused",
         [this] { ui().ButtonForcePosition->click(); },
         4,
         {"81 0B 00 00 00 00 01", "81 0B 00 00 00 00 01", "81 0B 01 00 00 00 01", "81 0B 01 00 00 00 01"},
         {"Write error download serialcode 11 - col:0\nWrite error download serialcode 11 - col:1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.dialogs.clear();
        f.unit->refuseNextRequests(c.refusals);
        c.run();
        EXPECT_EQ(log.take(), c.requests);
        EXPECT_EQ(f.dialogs.boxTexts(), c.boxes);
        // No refusal in the table may drop the link.
        EXPECT_TRUE(p().IsLinked());
    }
}

TEST_F(Maintenance, ResetDiagnosisFailsWhenOnlyTheSecondCommandFails)
{
    start();
    bool armed = true;
    // The hook arms two refusals when it sees the first "09", so the second command's two attempts
    // are refused and the follow-up read never goes out. std::exchange makes the hook fire only
    // once.
    log.setOnRequest([&](const std::string& r) {
        if (r == "09" && std::exchange(armed, false))
            f.unit->refuseNextRequests(2);
    });
    ui().ResetDiagnosy->trigger();
    EXPECT_EQ(log.take(), (Requests{"09", "09", "09"}));
    EXPECT_EQ(f.dialogs.boxTexts(), QStringList{"Reset diagnosys error!"});
}

TEST_F(Maintenance, WithoutALinkNothingIsSentButTheMessage)
{
    qzsim::Options o;
    log.attach(o);
    f.startUnit(o);
    f.makePanel();
    // What needs the unit waits for it.
    EXPECT_FALSE(ui().ResetDiagnosy->isEnabled());
    ui().Torque->setData(0);
    // The commands are called directly because their actions are disabled without a link; each
    // still reports its own message.
    p().maintenance().TorqueExecute();
    p().maintenance().ResetDiagnosyExecute();
    EXPECT_EQ(f.dialogs.boxTexts(), (QStringList{"Device not connected!", "Reset diagnosys error!"}));

    // The factory reset asks first, also without a link.
    f.dialogs.clear();
    f.dialogs.answers = {Answer::No};
    ui().DriverResetToFactory->trigger();
    EXPECT_EQ(f.dialogs.boxTexts(), QStringList{"Reset the driver to factory settings. Continue?"});
    EXPECT_EQ(f.dialogs.boxes[0].caption, "My Dromi Focuser");
    // The answer box has the second button as its default.
    EXPECT_TRUE(f.dialogs.boxes[0].flags & box::DefaultSecond); // Enter answers No
    // Without a link the present set cannot be kept, so nothing is reset.
    f.dialogs.clear();
    f.dialogs.answers = {Answer::Yes};
    ui().DriverResetToFactory->trigger();
    EXPECT_EQ(f.dialogs.boxTexts(),
              (QStringList{"Reset the driver to factory settings. Continue?",
                           "No backup of the present parameters could be made, so the QZ was not reset: The unit did "
                           "not answer; no backup was made"}));
    EXPECT_TRUE(log.take().empty());
}

TEST_F(Maintenance, FactoryResetWaitsForTheUnitAndReconnectsWithItsFactorySet)
{
    // The unit stays silent until the panel's fourth identification: three
    // tries of two attempts each go unanswered (1000 ms settle, then 500 ms per try).
    qzsim::Options o;
    // Three tries, each of two attempts, go unanswered, which gives the six COM ERROR lines
    // counted later.
    o.factoryResetTime = 2450ms;
    start(o);
    // A non-default value on the unit lets the test tell the kept backup and the post-reset set
    // apart.
    f.unit->setParameter("backlash_steps", 0, 37);
    std::int32_t backlash = 0;
    ASSERT_EQ(p().conf().ReadProperty("QZ", "backlash_steps", 0, 0, backlash), "");
    ASSERT_EQ(p().conf().GetDeviceValue("QZ", "backlash_steps", 0, 0).toString(), "37");
    p().comm().GetPort()->SetReadTimeout(50); // the silent tries need not take long
    p().debugTools().AbilitazionelogSerialeExecute();
    log.take();

    f.dialogs.answers = {Answer::Yes};
    ui().DriverResetToFactory->trigger();

    EXPECT_EQ(f.dialogs.boxTexts(), QStringList{"Reset the driver to factory settings. Continue?"});
    // The present set is read and kept before the reset.
    const QStringList backups = device::listBackups(f.configDir);
    ASSERT_EQ(backups.size(), 1);
    // The configuration member is extracted to a file, loaded, and then deleted so that it is not
    // left behind.
    const QString member = firmware::Extract(backups[0], firmware::ArchiveKind::Configuration);
    TConf kept;
    ASSERT_EQ(kept.LoadConfiguration(member), "");
    firmware::DeleteIfExists(member);
    EXPECT_EQ(kept.GetDeviceValue("QZ", "backlash_steps", 0, 0).toString(), "37");
    const Requests all = log.take();
    const auto reset = std::find(all.begin(), all.end(), "0C");
    ASSERT_NE(reset, all.end());
    // Before the reset only reads may go out: no request starting with 81 or 83 precedes "0C".
    EXPECT_TRUE(std::none_of(all.begin(), reset,
                             [](const std::string& r) { return r.rfind("81", 0) == 0 || r.rfind("83", 0) == 0; }));
    const Requests sent(reset, all.end());
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(Requests(sent.begin(), sent.begin() + 3), (Requests{"0C", "02", "02"}));
    p().debugTools().showLog();
    EXPECT_EQ(ui().SerLog->toPlainText().count("COM ERROR"), 6);
    EXPECT_TRUE(p().IsLinked());
    // After reconnecting the panel holds the unit's factory value, not the 37 kept in the backup.
    EXPECT_EQ(p().conf().GetDeviceValue("QZ", "backlash_steps", 0, 0).toString(), "0");
    clock.sleepFor(100ms); // the display reads its mailbox a moment later
    EXPECT_EQ(f.unit->displayNotifications(), 1);
}

TEST_F(Maintenance, FactoryResetWithoutAnAnswerReports)
{
    qzsim::Options o;
    // The unit stays silent far longer than the panel's retries, so reconnection must fail and
    // report.
    o.factoryResetTime = std::chrono::hours(1);
    start(o);
    p().comm().GetPort()->SetReadTimeout(20);
    f.dialogs.answers = {Answer::Yes};
    ui().DriverResetToFactory->trigger();
    EXPECT_EQ(f.dialogs.boxTexts().value(1),
              "Communication error. Please disconnect all devices from power e try to reconnect.");
    const Requests all = log.take();
    ASSERT_FALSE(all.empty());
    // Even though the reset failed, the backup made before it is still kept.
    EXPECT_EQ(all.back(), "0C") << "after the reads of the backup, only the reset";
    EXPECT_EQ(device::listBackups(f.configDir).size(), 1);
    EXPECT_EQ(f.unit->displayNotifications(), 0);
}

} // namespace
