/*
 * Exercises the saved-position history and the temperature compensation controls of the main panel
 * against a simulated unit. A fixture writes or reads the history file in the fixture's
 * configuration folder and feeds comments through scripted prompts. The tests then check the list,
 * the detail fields, the go-to actions and the file. TriggerCount watches the axis go-to actions,
 * so a test can tell which axis a history go-to started. The compensation test writes synthetic
 * histories so that the learned slope and its refusals can be checked against known numbers.
 */
#include "HistoryPanel.h"
#include "CachedValues.h"
#include "Configmodule.h"
#include "PanelFixture.h"
#include "TempCompControls.h"
#include "Unit.h"
#include "ui_Maindromifoc.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::test;

namespace {

// Returns the texts of the history list in display order.
QStringList listed(Ui::TDromiFoc& ui)
{
    QStringList out;
    for (int i = 0; i < ui.HistoryPositions->count(); ++i)
        out << ui.HistoryPositions->item(i)->text();
    return out;
}

// How often an action ran (the go-to actions belong to the axis controls).
class TriggerCount {
public:
    // The lambda captures this, so a counter must stay where it was built; it is neither copied
    // nor moved in these tests.
    explicit TriggerCount(QAction* a) : connection_(QObject::connect(a, &QAction::triggered, [this] { ++n_; })) {}
    // Disconnects so that a later trigger cannot reach a destroyed counter.
    ~TriggerCount() { QObject::disconnect(connection_); }
    int count() const { return n_; }

private:
    int n_ = 0;
    QMetaObject::Connection connection_;
};

class HistoryPanel : public ::testing::Test {
protected:
    // Connects with the simulated unit, then overwrites the panel's cached positions so that the
    // next add stores these values.
    void connectAt(float focMicrometres, float angle)
    {
        qzsim::Options o;
        o.sleepAfter = qzsim::Millis(-1);
        ASSERT_EQ(f.startConnected(o), "");
        p().context().lastFocuserPosition = focMicrometres;
        p().context().lastCameraAngle = angle;
    }
    void add(const QString& comment)
    {
        // Queues the comment as the answer to the next prompt before triggering, because the add
        // action asks for it synchronously.
        f.dialogs.texts.push_back(comment);
        ui().AddInHistory->trigger();
    }
    QString historyFile() const { return f.configDir + "/history.ini"; }
    QString fileText() const
    {
        QFile file(historyFile());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    void writeFile(const QByteArray& text)
    {
        // Creates the configuration folder first, since the file is written before the unit or
        // panel exists.
        QDir().mkpath(f.configDir);
        QFile file(historyFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    core::TDromiFoc& p() { return *f.panel; }
    Ui::TDromiFoc& ui() { return f.panel->form(); }
    PanelFixture f;
};

TEST_F(HistoryPanel, SavedPositionsAreListedAtStartUpWithTheirDefaults)
{
    // Section B has no foc and no comment, so it must load with defaults rather than be skipped.
    writeFile("[{A}]\nfoc=12.5\nrot=-3\ncomment=first\n[{B}]\nrot=7\n");
    f.startUnit();
    f.makePanel();
    EXPECT_EQ(listed(ui()), (QStringList{"first", "no comment"}));
    ui().HistoryPositions->setCurrentRow(1);
    // The focuser text has one decimal and the rotator text three, matching the two axes' display
    // formats.
    EXPECT_EQ(ui().HistoryFOC->text(), "0.0"); // no "foc": the focuser goes to 0
    EXPECT_EQ(ui().HistoryROT->text(), "7.000");
    EXPECT_EQ(ui().EditDiagFOC->text(), "no comment");
    // With no selection, all three detail fields are emptied.
    ui().HistoryPositions->clearSelection();
    EXPECT_EQ(ui().HistoryFOC->text(), "");
    EXPECT_EQ(ui().HistoryROT->text(), "");
    EXPECT_EQ(ui().EditDiagFOC->text(), "");
    EXPECT_TRUE(f.dialogs.boxes.empty());
}

TEST_F(HistoryPanel, AddAsksForACommentAndStoresMicrometres)
{
    f.startUnit();
    f.makePanel();
    ui().AddInHistory->trigger();
    // Without a link the action refuses before prompting, so no prompt is shown and no file is
    // created.
    EXPECT_EQ(f.dialogs.boxTexts(), QStringList{"Device not connected!"});
    EXPECT_TRUE(f.dialogs.prompts.empty());
    EXPECT_FALSE(QFile::exists(historyFile()));

    f.dialogs.clear();
    ASSERT_EQ(f.connect(), "");
    p().context().lastFocuserPosition = 150.3f;
    p().context().lastCameraAngle = -12.25f;
    f.dialogs.texts = {std::nullopt}; // cancelled: nothing saved
    ui().AddInHistory->trigger();
    EXPECT_FALSE(QFile::exists(historyFile()));
    add("M42 sharp");
    EXPECT_EQ(f.dialogs.prompts, (std::vector<QString>{"Please insert a comment for this position",
                                                       "Please insert a comment for this position"}));
    EXPECT_EQ(listed(ui()), QStringList{"M42 sharp"});
    EXPECT_TRUE(fileText().contains("foc=150.3"));
    EXPECT_TRUE(fileText().contains("rot=-12.25"));
    EXPECT_TRUE(f.dialogs.boxes.empty());

    // The file replaced by a folder cannot be written: the list stays as it was.
    ASSERT_TRUE(QFile::remove(historyFile()));
    // A folder at the file's path makes the write fail, which must produce a message box.
    ASSERT_TRUE(QDir().mkpath(historyFile()));
    add("lost");
    EXPECT_EQ(f.dialogs.boxTexts(), QStringList{"Write error"});
    EXPECT_TRUE(listed(ui()).isEmpty());
}

TEST_F(HistoryPanel, ListClickAndGoToUseTheDisplayUnit)
{
    const struct {
        bool inches;
        QString shown;                                // HistoryFOC and the focuser target entry
    } cases[] = {{false, "150.0"}, {true, "5906.0"}}; // 150 um = 5905.5 uin, rounded to a whole micro-inch
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inches);
        // Each case uses its own fixture, because the inch setting must be in the configuration
        // before the panel starts.
        PanelFixture g;
        if (c.inches)
            g.writeCfgIni("[SETUP]\nuse_inches=1\n");
        qzsim::Options o;
        o.sleepAfter = qzsim::Millis(-1);
        ASSERT_EQ(g.startConnected(o), "");
        Ui::TDromiFoc& u = g.panel->form();
        g.tick();
        g.panel->context().lastFocuserPosition = 150.0f;
        g.panel->context().lastCameraAngle = 33.5f;
        g.dialogs.texts = {QString("here")};
        u.AddInHistory->trigger();

        // The counters are created after the add, so they only see the go-to triggers that follow.
        const TriggerCount foc(u.FOCGoTo);
        const TriggerCount rot(u.ROTGoTo);
        u.GotoSavedHistoryQZ->trigger(); // nothing selected: nothing happens
        EXPECT_EQ(foc.count() + rot.count(), 0);

        u.HistoryPositions->setCurrentRow(0);
        EXPECT_EQ(u.HistoryFOC->text(), c.shown);
        EXPECT_EQ(u.HistoryROT->text(), "33.500");
        u.GotoSavedHistoryQZ->trigger();
        // Go-to copies the same display-unit texts into the manual target entries before
        // triggering both axis go-to actions.
        EXPECT_EQ(u.FOCTargetPositionManual->text(), c.shown);
        EXPECT_EQ(u.ROTTargetPositionManual->text(), "33.500");
        EXPECT_EQ(foc.count(), 1);
        EXPECT_EQ(rot.count(), 1);
    }
}

TEST_F(HistoryPanel, GoToWaitsForItsAxisOnly)
{
    connectAt(10, 20);
    add("p");
    ui().HistoryPositions->setCurrentRow(0);
    const TriggerCount foc(ui().FOCGoTo);
    const TriggerCount rot(ui().ROTGoTo);

    // The focuser really moves (the rotator's move reads the register again, so
    // a hand-set cache would not last): "FOC+ROT" still sends the rotator.
    f.unit->setParameter("PC_target", 0, 200000);
    f.tick();
    ASSERT_TRUE(core::cachedStatus(p().conf()) & 0x0001);
    // The combined go-to skips the moving focuser but still sends the rotator. The focuser-only
    // go-to sends nothing.
    p().history().GotoSavedHistoryQZExecute();
    p().history().GotoSavedHistoryFOCExecute();
    EXPECT_EQ(foc.count(), 0);
    EXPECT_EQ(rot.count(), 1);

    // Now the rotator moves and the focuser is still.
    f.unit->setParameter("PC_target", 0, f.unit->position(0));
    f.unit->setParameter("PC_target", 1, 200000);
    f.tick();
    ASSERT_EQ(core::cachedStatus(p().conf()) & 0x0101, 0x0100u);
    p().history().GotoSavedHistoryROTExecute();
    p().history().GotoSavedHistoryFOCExecute();
    EXPECT_EQ(foc.count(), 1);
    EXPECT_EQ(rot.count(), 1);

    // Clearing the cached status first means that only the missing link, not motion, stops the
    // final go-to.
    ASSERT_TRUE(p().conf().SetDeviceValue("QZ", "status_register", 0, 0, 0));
    ASSERT_EQ(p().SetConnection(true, false), "");
    p().history().GotoSavedHistoryQZExecute(); // not connected: nothing happens
    EXPECT_EQ(foc.count() + rot.count(), 2);
}

TEST_F(HistoryPanel, RemoveAsksAndErasesTheSelectedSectionOnly)
{
    connectAt(1, 1);
    add("same");
    p().context().lastFocuserPosition = 2;
    add("same");
    add("other");
    ui().RemoveFromHistory->trigger();
    EXPECT_EQ(f.dialogs.boxTexts(), QStringList{"Select a point in the list!"});

    // Row 1 is the second "same", whose saved focuser position is 2.
    ui().HistoryPositions->setCurrentRow(1);
    f.dialogs.clear();
    f.dialogs.answers = {Answer::No};
    ui().RemoveFromHistory->trigger();
    EXPECT_EQ(f.dialogs.boxTexts(), QStringList{"Remove this point?"});
    EXPECT_EQ(f.dialogs.boxes[0].caption, "My Dromi Focuser");
    EXPECT_EQ(listed(ui()).size(), 3);

    f.dialogs.answers = {Answer::Yes};
    ui().RemoveFromHistory->trigger();
    EXPECT_EQ(listed(ui()), (QStringList{"same", "other"}));
    EXPECT_EQ(ui().HistoryFOC->text(), "");
    ASSERT_EQ(p().history().history().entries().size(), 2);
    // The remaining first entry has foc 1, which shows that removal targets the selected section,
    // not every entry with the same comment.
    EXPECT_EQ(p().history().history().entries()[0].foc, 1.0f); // the second "same" went

    // Deleted behind the panel's back: the next change shows the file as it is.
    ASSERT_TRUE(QFile::remove(historyFile()));
    add("after");
    // Each change re-reads the file, so an add after the file was deleted lists only the new
    // entry.
    EXPECT_EQ(listed(ui()), QStringList{"after"});
}

} // namespace

// The compensation controls in the focuser group set the unit owner's engine;
// "Learn from history" fits the saved positions that carry a temperature and
// asks before it takes the slope. Refusals are messages.
TEST_F(HistoryPanel, TempCompControlsSetTheEngineAndLearnFromTheSavedPositions)
{
    // Moves no axis; zero positions are enough for the compensation controls.
    connectAt(0, 0);
    core::TempCompControls& tc = p().tempComp();
    device::Unit& unit = *p().context().unit;

    // The checkboxes act on the unit's engine at once, and a second click on hold clears it.
    tc.enabledBox()->click();
    EXPECT_TRUE(unit.tempCompStatus().settings.enabled);
    tc.holdBox()->click();
    EXPECT_TRUE(unit.tempCompStatus().held);
    tc.holdBox()->click();
    EXPECT_FALSE(unit.tempCompStatus().held);

    tc.coefficientField()->setText("-40");
    tc.CoefficientEntered();
    EXPECT_EQ(unit.tempCompStatus().settings.coefficient, -40);
    // An out-of-range or non-numeric coefficient is refused with a message that quotes the input,
    // and the field is restored to -40.
    for (const char* bad : {"-5000", "many"}) {
        f.dialogs.clear();
        tc.coefficientField()->setText(bad);
        tc.CoefficientEntered();
        ASSERT_EQ(f.dialogs.boxes.size(), 1u) << bad;
        EXPECT_TRUE(f.dialogs.boxes[0].text.contains(bad)) << f.dialogs.boxes[0].text.toStdString();
        EXPECT_EQ(unit.tempCompStatus().settings.coefficient, -40) << bad;
        EXPECT_EQ(tc.coefficientField()->text(), "-40") << bad;
    }

    // Saved positions on foc = 3000 - 10.8 t micrometres: -36 steps/°C at 0.3 um a step.
    const auto history = [&](int n, double step) {
        // This section has no temp key, so the fit must ignore it; a fit over six points therefore
        // reports 6, not 7.
        QByteArray text = "[{OLD}]\nfoc=5\nrot=0\n"; // no temperature: not used
        for (int i = 0; i < n; ++i)
            text += QStringLiteral("[{P%1}]\nfoc=%2\nrot=0\ntemp=%3\n")
                        .arg(i)
                        .arg(3000 - 10.8 * (4 + step * i))
                        .arg(4 + step * i)
                        .toUtf8();
        writeFile(text);
    };
    const struct {
        int points;
        double step;
        const char* says;
    } refusals[] = {{3, 1.5, "Only 3 recorded positions"}, {6, 0.2, "span only 1.00"}};
    for (const auto& r : refusals) {
        history(r.points, r.step);
        f.dialogs.clear();
        tc.learnButton()->click();
        ASSERT_EQ(f.dialogs.boxes.size(), 1u);
        EXPECT_TRUE(f.dialogs.boxes[0].text.contains(r.says)) << f.dialogs.boxes[0].text.toStdString();
        EXPECT_EQ(unit.tempCompStatus().settings.coefficient, -40);
    }

    // Six points at 1.5 °C span 5 × 1.5 = 7.50 °C. The points lie exactly on the line, so the
    // fit's spread is 0.00.
    history(6, 1.5);
    f.dialogs.clear();
    // Refusing the offer leaves the coefficient unchanged; accepting it sets both the engine and
    // the text field.
    f.dialogs.answers = {Answer::No};
    tc.learnButton()->click();
    ASSERT_EQ(f.dialogs.boxes.size(), 1u);
    EXPECT_TRUE(f.dialogs.boxes[0].text.contains("Use -36.0 steps/°C")) << f.dialogs.boxes[0].text.toStdString();
    EXPECT_TRUE(f.dialogs.boxes[0].text.contains("6 saved positions over 7.50 °C: slope -36.00 ± 0.00 steps/°C"))
        << f.dialogs.boxes[0].text.toStdString();
    EXPECT_EQ(unit.tempCompStatus().settings.coefficient, -40);
    f.dialogs.answers = {Answer::Yes};
    tc.learnButton()->click();
    EXPECT_EQ(unit.tempCompStatus().settings.coefficient, -36);
    EXPECT_EQ(tc.coefficientField()->text(), "-36");
}
