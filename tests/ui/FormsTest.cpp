/*
 * Drives the wait form, the language dialog and the about box through their accessors and Qt
 * events rather than user clicks. Progress reaches the wait form as ProgressEvent objects
 * delivered at once, so each assertion sees the bar right after one event. The language dialog
 * runs through runChangeLanguage with a callback in place of running it and a store lambda that
 * writes each call into Stored, so a test can tell whether OK stored anything. ProgramDir supplies
 * the languages file that the test writes and later removes.
 */
#include "Cambiolingua.h"
#include "Formabout.h"
#include "ProgressEvents.h"
#include "Translator.h"
#include "UiTestEnv.h"
#include "Waitform.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

using namespace qz;
using qz::test::ProgramDir;

namespace {

void send(QObject* target, QEvent::Type type, int value)
{
    // sendEvent delivers on this thread before returning, so no event loop has to run before the
    // bar is checked.
    ProgressEvent e(type, value);
    QCoreApplication::sendEvent(target, &e);
}

// storable is what the store lambda returns, so a test can make the store fail; calls counts how
// often it was reached.
struct Stored {
    int calls = 0;
    QString language;
    bool useInches = false;
    bool storable = true;
};

} // namespace

TEST(TFormWait, ProgressEventsDriveTheBar)
{
    QWidget owner;
    TFormWait wait(&owner);
    EXPECT_EQ(wait.windowTitle(), "My Dromi Focuser");
    EXPECT_EQ(wait.LabelInfo()->text(), "Please wait...");
    EXPECT_TRUE(wait.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(wait.windowFlags() & Qt::WindowCloseButtonHint);

    QProgressBar* bar = wait.MyProgressBar();
    // SetMax sets the range from 0 and leaves the value at 0.
    send(&wait, ProgressEvent::SetMax, 40);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 40);
    EXPECT_EQ(bar->value(), 0);
    send(&wait, ProgressEvent::SetPos, 39);
    EXPECT_EQ(bar->value(), 39);
    send(&wait, ProgressEvent::SetPos, 41); // past the end fills the bar
    EXPECT_EQ(bar->value(), 40);

    wait.show(); // a new showing starts again at 0
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(bar->maximum(), 40);
    wait.hide();

    send(&wait, ProgressEvent::SetMax, 10); // restarts a half-done bar
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(bar->maximum(), 10);
}

TEST(TFormWait, DirectUse)
{
    TFormWait wait;
    wait.setInfo("Wait driver on...");
    wait.setRange(0, 5);
    wait.setPosition(3);
    EXPECT_EQ(wait.LabelInfo()->text(), "Wait driver on...");
    EXPECT_EQ(wait.MyProgressBar()->maximum(), 5);
    EXPECT_EQ(wait.MyProgressBar()->value(), 3);
}

// Records what the label and the bar showed each time they were painted.
class PaintLog : public QObject {
public:
    QStringList texts;
    QList<int> barValues;
    TFormWait* wait = nullptr;

protected:
    // Returns false so every paint still reaches its widget. Anything painted other than the label
    // counts as the bar, since only those two widgets get this filter.
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) {
            if (o == wait->LabelInfo())
                texts << wait->LabelInfo()->text();
            else
                barValues << wait->MyProgressBar()->value();
        }
        return false;
    }
};

TEST(TFormWait, IsDrawnAtOnceWhenShownOnABusyThread)
{
    TFormWait wait;
    PaintLog log;
    log.wait = &wait;
    wait.LabelInfo()->installEventFilter(&log);
    wait.MyProgressBar()->installEventFilter(&log);

    // A finished transfer: full bar, then hidden.
    wait.show();
    wait.setRange(0, 40);
    wait.setPosition(40);
    wait.hide();
    // Flushes the paints of the first showing; the logs are then cleared so only the second
    // showing counts.
    QCoreApplication::processEvents();
    log.texts.clear();
    log.barValues.clear();

    // The wake-up sets its text while hidden and shows the window; no events
    // run until it hides it again.
    wait.setInfo("Wait driver on...");
    wait.show();
    // The second show must paint the new text, and the bar at 0 rather than the full 40 left over,
    // before any event loop runs.
    EXPECT_TRUE(log.texts.contains("Wait driver on...")) << log.texts.join('|').toStdString();
    ASSERT_FALSE(log.barValues.isEmpty());
    EXPECT_EQ(log.barValues.last(), 0);
    wait.hide();
}

TEST(TFormChangeLanguage, OffersSortedSectionsAndStoresOnlyOnOk)
{
    ProgramDir program;
    // Sections in mixed case and unsorted: the offer must come back as English, italiano,
    // Template, and ITALIANO as current must preselect italiano.
    program.setLanguages("[italiano]\n[Template]\n[English]\nx=y\n");
    const QString old = currentLanguage();
    setCurrentLanguage("ITALIANO");

    Stored s;
    auto store = [&s](const QString& l, bool inches) {
        ++s.calls;
        s.language = l;
        s.useInches = inches;
        return s.storable;
    };

    // Offered list, preselection and check box as found; then OK on English, unchecked.
    QStringList offered;
    QString preselected;
    bool checked = false;
    // Reads the dialog as found, picks index 0 (English once sorted), unchecks the box and returns
    // Accepted in place of a real run; with true passed the box is expected checked.
    EXPECT_TRUE(runChangeLanguage(nullptr, true, store, [&](QDialog& d) {
        auto& f = static_cast<TFormChangeLanguage&>(d);
        for (int i = 0; i < f.Lingue()->count(); ++i)
            offered << f.Lingue()->itemText(i);
        preselected = f.selectedLanguage();
        checked = f.UseInch()->isChecked();
        f.Lingue()->setCurrentIndex(0);
        f.UseInch()->setChecked(false);
        return int(QDialog::Accepted);
    }));
    EXPECT_EQ(offered, QStringList({"English", "italiano", "Template"}));
    EXPECT_EQ(preselected, "italiano");
    EXPECT_TRUE(checked);
    EXPECT_EQ(s.calls, 1);
    EXPECT_EQ(s.language, "English");
    EXPECT_FALSE(s.useInches);

    // A store that failed is the dialog's result too.
    s.storable = false;
    // An Accepted dialog whose store fails returns false, and the store is still called once, so
    // calls goes to 2.
    EXPECT_FALSE(runChangeLanguage(nullptr, false, store, [](QDialog&) { return int(QDialog::Accepted); }));
    EXPECT_EQ(s.calls, 2);
    s.storable = true;
    // Set back to 1 so the checks below show that no further call happens.
    s.calls = 1;

    // Cancel, and OK without a selection, store nothing.
    const std::function<int(TFormChangeLanguage&)> closes[] = {
        [](TFormChangeLanguage& f) {
            f.UseInch()->setChecked(true);
            return int(QDialog::Rejected);
        },
        [](TFormChangeLanguage& f) {
            f.Lingue()->setCurrentIndex(-1);
            return int(QDialog::Accepted);
        },
    };
    // Rejected, even with the box checked, and Accepted with index -1 must both return false
    // without calling the store.
    for (const auto& close : closes)
        EXPECT_FALSE(runChangeLanguage(nullptr, false, store,
                                       [&](QDialog& d) { return close(static_cast<TFormChangeLanguage&>(d)); }));
    EXPECT_EQ(s.calls, 1);

    // An unknown current language selects nothing; a missing file offers nothing.
    setCurrentLanguage("Klingon");
    runChangeLanguage(nullptr, false, store, [&](QDialog& d) {
        EXPECT_EQ(static_cast<TFormChangeLanguage&>(d).selectedLanguage(), "");
        return int(QDialog::Rejected);
    });
    // With the file gone the list is empty, so even Accepted stores nothing and returns false.
    QFile::remove(program.languages());
    EXPECT_FALSE(runChangeLanguage(nullptr, false, store, [&](QDialog& d) {
        EXPECT_EQ(static_cast<TFormChangeLanguage&>(d).Lingue()->count(), 0);
        return int(QDialog::Accepted);
    }));
    EXPECT_EQ(s.calls, 1);
    // Restores the language found at the start, so later tests in the same program see it
    // unchanged.
    setCurrentLanguage(old);
}

TEST(TFormChangeLanguage, DesignTexts)
{
    TFormChangeLanguage f;
    EXPECT_EQ(f.windowTitle(), "Change language");
    EXPECT_EQ(f.UseInch()->text(), "Use inches?");
    EXPECT_EQ(f.BitBtn1()->text(), "OK");
    EXPECT_EQ(f.BitBtn2()->text(), "Cancel");
    f.show();
    // BitBtn2 must end the dialog as Rejected and BitBtn1 as Accepted.
    f.BitBtn2()->click();
    EXPECT_EQ(f.result(), QDialog::Rejected);
    f.show();
    f.BitBtn1()->click();
    EXPECT_EQ(f.result(), QDialog::Accepted);
}

TEST(TInfoAbout, ShowsWhatItKnows)
{
    TInfoAbout about;
    const QString version = QString("%1.%2.%3.%4")
                                .arg(QZ_VERSION_MAJOR)
                                .arg(QZ_VERSION_MINOR)
                                .arg(QZ_VERSION_RELEASE)
                                .arg(QZ_VERSION_BUILD);
    EXPECT_EQ(about.InterfaceVersionValue()->text(), version);
    // Before any setVersions call the labels hold their placeholders.
    EXPECT_EQ(about.LabDriverVersion()->text(), "?.?.?");
    EXPECT_EQ(about.LabDisplayVersion()->text(), "not connected");
    EXPECT_EQ(about.findChild<QLabel*>("Image1")->pixmap().size(), QSize(645, 92));

    struct Case {
        std::optional<QString> driver;
        bool displayConnected;
        std::optional<QString> display;
        const char* driverText;
        const char* displayText;
    };
    // A driver version of nullopt shows "?"; when the display is not connected its version is
    // ignored; connected with no version shows "?".
    const Case cases[] = {
        {std::nullopt, false, std::nullopt, "?", "display not connected"},
        {"1.2 (M:3 C:4 MS:5)", false, QString("ignored"), "1.2 (M:3 C:4 MS:5)", "display not connected"},
        {"1.2 (M:3 C:4 MS:5)", true, std::nullopt, "1.2 (M:3 C:4 MS:5)", "?"},
        {"1.2 (M:3 C:4 MS:5)", true, QString("0.7 (M:1 C:2 MS:3)"), "1.2 (M:3 C:4 MS:5)", "0.7 (M:1 C:2 MS:3)"},
    };
    for (const Case& c : cases) {
        about.setVersions(c.driver, c.displayConnected, c.display);
        EXPECT_EQ(about.LabDriverVersion()->text(), c.driverText);
        EXPECT_EQ(about.LabDisplayVersion()->text(), c.displayText);
    }
}
