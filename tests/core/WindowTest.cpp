// How the panel looks: numbers, colours, lamps and the windows it opens.
#include "Cambiolingua.h"
#include "Config.h"
#include "Configmodule.h"
#include "Dialogs.h"
#include "Formabout.h"
#include "PanelFixture.h"
#include "PanelSettings.h"
#include "PanelState.h"
#include "Polling.h"
#include "Theme.h"
#include "Translator.h"
#include "Waitform.h"
#include "ui_Maindromifoc.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>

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

// In night vision every window, as drawn, holds shades of red only (up to a
// trace of the style's blending), none
// brighter than the palette's brightest red; most of each is dark; disabled
// controls stay legible.
TEST(Window, NightVisionScreenshotsHoldOnlyDarkReds)
{
    struct BackToDark {
        ~BackToDark() { applyTheme(Theme::Dark); }
    } backToDark;
    PanelFixture f;
    f.writeCfgIni("[SETUP]\nnightVision=1\n");
    f.startUnit();
    f.makePanel();
    core::TDromiFoc& p = *f.panel;
    ASSERT_EQ(currentTheme(), Theme::NightVision);
    ASSERT_EQ(f.connect(), "");
    f.tick();
    // Fields in each of their states: refused, accepted, never checked.
    p.form().FOCTargetPositionManual->setText("60000");
    p.form().ROTTargetPositionManual->setText("45");
    p.form().Toggleadvanced->trigger();
    if (p.form().PannelloLateraleUtente->isHidden())
        p.form().Toggleadvanced->trigger();

    TInfoAbout about(&p);
    TFormChangeLanguage language(&p);
    std::vector<std::unique_ptr<QMessageBox>> boxes;
    for (unsigned icon : {box::IconError, box::IconQuestion, box::IconWarning, box::IconInformation})
        boxes.push_back(makeMessageBox(&p, "QZ", "Night", box::YesNo | icon));
    std::vector<QWidget*> windows{&p, &p.settingsDialog(), &p.waitWindow(), &about, &language};
    for (auto& b : boxes)
        windows.push_back(b.get());

    const QColor brightest = nightBrightest();
    for (QWidget* w : windows) {
        SCOPED_TRACE(w->metaObject()->className());
        w->show();
        QCoreApplication::processEvents();
        const QImage shot = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
        if (qEnvironmentVariableIsSet("QZ_SHOT_DIR"))
            shot.save(qEnvironmentVariable("QZ_SHOT_DIR") + "/" + w->metaObject()->className() + ".png");
        w->hide();
        ASSERT_FALSE(shot.isNull());
        int bright = 0;
        int outside = 0;
        QRgb example = 0;
        QPoint at;
        for (int y = 0; y < shot.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
            for (int x = 0; x < shot.width(); ++x) {
                const QRgb c = line[x];
                // The style blends its bevels with a trace of white; a few
                // levels of green or blue on a red are no light to the eye.
                if (qGreen(c) > 8 || qBlue(c) > 8 || qRed(c) > brightest.red()) {
                    if (outside++ == 0) {
                        example = c;
                        at = QPoint(x, y);
                    }
                }
                bright += qRed(c) > 150;
            }
        }
        EXPECT_EQ(outside, 0) << "e.g. " << qRed(example) << "," << qGreen(example) << "," << qBlue(example) << " at "
                              << at.x() << "," << at.y() << " in " << shot.width() << "x" << shot.height();
        EXPECT_LT(bright, shot.width() * shot.height() / 10) << "of " << shot.width() * shot.height();
    }

    // Disabled text against the backgrounds it is drawn on.
    const QPalette pal = QApplication::palette();
    for (QPalette::ColorRole text : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        for (QPalette::ColorRole back : {QPalette::Window, QPalette::Button, QPalette::Base})
            EXPECT_GE(pal.color(QPalette::Disabled, text).red() - pal.color(QPalette::Disabled, back).red(), 100)
                << text << " on " << back;
}

// Texts an operator can read on the window, its menus, tool bar and dialogs.
QStringList visibleTexts(QWidget* root)
{
    QStringList out;
    QList<QObject*> all = root->findChildren<QObject*>();
    all.prepend(root);
    for (QObject* o : all) {
        if (auto* l = qobject_cast<QLabel*>(o))
            out << l->text() << l->toolTip();
        else if (auto* b = qobject_cast<QAbstractButton*>(o))
            out << b->text() << b->toolTip();
        else if (auto* g = qobject_cast<QGroupBox*>(o))
            out << g->title();
        else if (auto* a = qobject_cast<QAction*>(o))
            out << a->text() << a->toolTip();
        else if (auto* m = qobject_cast<QMenu*>(o))
            out << m->title();
        else if (auto* t = qobject_cast<QTabWidget*>(o))
            for (int i = 0; i < t->count(); ++i)
                out << t->tabText(i);
    }
    return out;
}

// With no language saved, and with English chosen, nothing the operator
// reads is left in Italian; the language dialog shows the language in use;
// the notice about a change comes in the language chosen.
TEST(Window, EnglishLeavesNoItalianTextAndTheLanguageDialogTellsTheTruth)
{
    const QStringList italian{"Connetti", "Disconnetti", "Parametri", "Imposta", "Carica",   "Annulla",
                              "Lingua",   "Correzione",  "Forza",     "Salva",   "Scrivi",   "Leggi",
                              "Aggiorna", "Dati",        "Riga",      "Abilita", "Quadrante"};
    for (const char* saved : {"", "currentLanguage=English\n"}) {
        SCOPED_TRACE(saved);
        PanelFixture f;
        f.writeCfgIni(QString("[SETUP]\n") + saved);
        f.startUnit();
        f.makePanel();
        core::TDromiFoc& p = *f.panel;
        EXPECT_EQ(currentLanguage(), "English");
        QStringList texts = visibleTexts(&p);
        texts << p.context().statusPanel0->text();
        for (const QString& t : texts)
            for (const QString& word : italian)
                EXPECT_FALSE(t.contains(word)) << t.toStdString();

        QString preselected;
        QStringList dialogTexts;
        settings::PanelSettings store;
        f.dialogs.clear();
        EXPECT_TRUE(runChangeLanguage(
            &p, false, [&](const QString& l, bool inches) { return store.saveLanguage(l, inches, &p); },
            [&](QDialog& d) {
                auto& form = static_cast<TFormChangeLanguage&>(d);
                preselected = form.selectedLanguage();
                dialogTexts = visibleTexts(&form);
                form.Lingue()->setCurrentIndex(form.Lingue()->findText("italiano"));
                return int(QDialog::Accepted);
            }));
        EXPECT_EQ(preselected, "English");
        for (const QString& t : dialogTexts)
            for (const QString& word : italian)
                EXPECT_FALSE(t.contains(word)) << t.toStdString();
        // The notice speaks the language chosen: italiano keeps the designed Italian text.
        EXPECT_EQ(f.dialogs.boxTexts(), QStringList{"Per rendere effettivo il cambio lingua riavviare l'applicazione"});
    }
}

// On a 768 px high laptop screen (tests/core/CMakeLists.txt) a connection
// to a unit without origins opens the side panel, yet the window and its
// status bar stay on the screen; the panel's button then closes it for good.
TEST(Window, ConnectingKeepsTheWindowAndItsStatusBarOnTheScreen)
{
    PanelFixture f;
    f.startUnit();
    f.makePanel();
    core::TDromiFoc& p = *f.panel;
    p.show();
    QCoreApplication::processEvents();
    const QRect screen = p.screen()->availableGeometry();
    ASSERT_EQ(f.connect(), "");
    f.tick();
    QCoreApplication::processEvents();
    ASSERT_FALSE(p.form().PannelloLateraleUtente->isHidden()); // no origin yet: it opened
    // No larger than the screen, or than the controls need where the screen is too small for them.
    const QSize frame = p.frameGeometry().size() - p.size();
    EXPECT_LE(p.height(), qMax(screen.height() - frame.height(), p.minimumSizeHint().height()));
    EXPECT_LE(p.width(), qMax(screen.width() - frame.width(), p.minimumSizeHint().width()));
    EXPECT_LE(p.form().StatusBar->mapTo(&p, QPoint(0, p.form().StatusBar->height())).y(), p.height());

    p.form().Toggleadvanced->trigger();
    f.tick(3);
    EXPECT_TRUE(p.form().PannelloLateraleUtente->isHidden());
}

} // namespace
