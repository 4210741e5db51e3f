/*
 * Tests the translation helpers against a languages.ini that each test writes into a temporary
 * program folder. A window holding one widget of each kind is translated, dumped as a template or
 * left alone, and the tests then read back its texts. TranslateText is expected to read the
 * current language and the file again on every call. The message helpers are checked through
 * scripted dialogs that record each box and hand back queued answers. The shipped languages file
 * is loaded last to confirm the real English and Italian sections.
 */
#include "Translator.h"
#include "IniFile.h"
#include "ScriptedDialogs.h"
#include "UiTestEnv.h"
#include "Waitform.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace qz;
using qz::test::ProgramDir;
using qz::test::readFile;
using qz::test::ScopedDialogs;
using qz::test::ScriptedDialogs;

namespace {

// Sets the process-wide current language for one scope and puts the previous one back on
// destruction, so a failing test cannot leave its language to the next test.
class LanguageGuard {
public:
    explicit LanguageGuard(const QString& name) : old_(currentLanguage()) { setCurrentLanguage(name); }
    ~LanguageGuard() { setCurrentLanguage(old_); }

private:
    QString old_;
};

// Carries its own Q_OBJECT, so its meta-object class name differs from QPushButton's. This lets
// the test show that matching is by exact class and not by inheritance; it needs the moc include
// at the end of the file.
class PushButtonSubclass : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;
};

// A window with one of each kind of text holder.
struct Window {
    // Every widget below is parented to root or to a group inside it, so destroying root deletes
    // them all and every text holder lies under the one tree handed to TranslateComponents.
    QWidget root;
    QLabel* label = new QLabel("Etichetta", &root);
    QLabel* editCaption = new QLabel("Posizione", &root);
    QLineEdit* edit = new QLineEdit(&root);
    // Same tooltip as edit but with no buddy label pointing at it, which is the case where the
    // edit's tooltip must stay untranslated.
    QLineEdit* bareEdit = new QLineEdit(&root);
    QPushButton* button = new QPushButton("Connetti", &root);
    // Same text as button, so any difference in the result can only come from the class check.
    PushButtonSubclass* derived = new PushButtonSubclass("Connetti", &root);
    QToolButton* tool = new QToolButton(&root);
    QAction* goTo = new QAction("GoTo", &root);
    // Takes its text and tooltip from goTo through setDefaultAction, so its hint comes through the
    // action rather than being set on the button.
    QToolButton* actionTool = new QToolButton(&root);
    QGroupBox* radios = new QGroupBox("Direzione", &root);
    QRadioButton* first = new QRadioButton("Avanti", radios);
    QRadioButton* second = new QRadioButton("Indietro", radios);
    QGroupBox* group = new QGroupBox("Limiti", &root);
    QCheckBox* check = new QCheckBox("Connetti", group);
    // An owned window whose label starts with "Please wait...", an English design text that the
    // table maps the other way.
    TFormWait* wait = new TFormWait(&root);

    Window()
    {
        label->setToolTip("Suggerimento");
        // Pairing the caption with edit makes the label both a plain label and an edit caption.
        // The tests expect it to be translated only once.
        editCaption->setBuddy(edit);
        edit->setToolTip("Scrivi qui");
        bareEdit->setToolTip("Scrivi qui");
        button->setToolTip("Suggerimento");
        tool->setText("Connetti");
        tool->setToolTip("Cambia lingua");
        radios->setToolTip("Verso");
        goTo->setToolTip("Vai alla posizione");
        actionTool->setDefaultAction(goTo);
    }
};

// A table built so that each key exposes one rule. "Position" maps on again, so a chained lookup
// would be visible. "Avanti" and "Device not connected!" have empty values, and "Please wait..."
// maps from English to Italian.
const QByteArray Languages = "[English]\n"
                             "Etichetta=Label\n"
                             "Suggerimento=Hint\n"
                             "Posizione=Position\n"
                             "Position=chained twice\n"
                             "Scrivi qui=Type here\n"
                             "Connetti=Connect\n"
                             "Cambia lingua=Change language\n"
                             "Verso=Way\n"
                             "Vai alla posizione=Go to the position\n"
                             "Avanti=\n"
                             "Indietro=Backward\n"
                             "Direzione=Direction\n"
                             "Limiti=Limits\n"
                             "Please wait...=Attendere...\n"
                             "Device not connected!=\n"
                             "Errore=Error\n"
                             "Titolo=Title\n";

} // namespace

// The languages file is written only after the first lookup, and later replaced, so matching
// results show that nothing is cached between calls. The section name is given in lowercase while
// the file uses "[English]".
TEST(TranslateText, LooksUpTheCurrentLanguageAnewEachTime)
{
    ProgramDir program;
    LanguageGuard lang("english");
    // With no file, the key itself comes back unchanged.
    EXPECT_EQ(TranslateText("Connetti"), "Connetti"); // no languages.ini

    program.setLanguages(Languages);
    EXPECT_EQ(TranslateText("Connetti"), "Connect");
    EXPECT_EQ(TranslateText("Device not connected!"), "Device not connected!"); // empty value
    EXPECT_EQ(TranslateText("Unknown"), "Unknown");
    EXPECT_EQ(TranslateText(""), "");

    // A 3000-character value tests the length cap, and a replaced value for "Connetti" tests that
    // the new file is read.
    program.setLanguages("[English]\nConnetti=Hook up\nLong=" + QByteArray(3000, 'x') + "\n");
    EXPECT_EQ(TranslateText("Connetti"), "Hook up");
    // The 3000-character value comes back cut to 2047 characters.
    EXPECT_EQ(TranslateText("Long").size(), 2047);

    // A language with no section in the file falls back to the key.
    setCurrentLanguage("Klingon");
    EXPECT_EQ(TranslateText("Connetti"), "Connetti");
}

TEST(TranslateComponents, TranslatesTheMappedClassesOnly)
{
    ProgramDir program;
    program.setLanguages(Languages);
    Window w;
    IniFile file(program.languages());
    // Translates the whole tree under root from one explicit section, independent of the current
    // language.
    TranslateComponents(file, "English", &w.root);

    EXPECT_EQ(w.label->text(), "Label");
    EXPECT_EQ(w.label->toolTip(), "Hint");
    EXPECT_EQ(w.editCaption->text(), "Position"); // once, not again as a plain label
    EXPECT_EQ(w.edit->toolTip(), "Type here");
    EXPECT_EQ(w.bareEdit->toolTip(), "Scrivi qui"); // an edit without a caption is not translated
    EXPECT_EQ(w.button->text(), "Connect");
    EXPECT_EQ(w.button->toolTip(), "Hint");
    EXPECT_EQ(w.derived->text(), "Connetti"); // exact class only
    EXPECT_EQ(w.tool->text(), "Connect");     // everything the operator reads
    EXPECT_EQ(w.tool->toolTip(), "Change language");
    // A button tied to an action keeps its hint when the action changes.
    EXPECT_EQ(w.actionTool->toolTip(), "Go to the position");
    // Disabling the action and changing its text normally make Qt refresh the button from the
    // action. The hint must still read the translated tooltip afterwards.
    w.goTo->setEnabled(false);
    w.goTo->setText("GoTo (busy)");
    EXPECT_EQ(w.actionTool->toolTip(), "Go to the position");
    EXPECT_EQ(w.radios->toolTip(), "Way");
    EXPECT_EQ(w.radios->title(), "Direction");
    EXPECT_EQ(w.first->text(), "Avanti"); // empty value keeps the item
    EXPECT_EQ(w.second->text(), "Backward");
    EXPECT_EQ(w.group->title(), "Limits");
    EXPECT_EQ(w.check->text(), "Connect");
    EXPECT_EQ(w.wait->LabelInfo()->text(), "Attendere..."); // owned windows too
}

TEST(TranslateComponents, UnknownSectionKeepsTheDesign)
{
    ProgramDir program;
    program.setLanguages(Languages);
    Window w;
    // The file has no section for this language, so every widget, the owned wait window included,
    // keeps its design text.
    TranslateComponents(IniFile(program.languages()), "Klingon", &w.root);
    EXPECT_EQ(w.button->text(), "Connetti");
    EXPECT_EQ(w.wait->LabelInfo()->text(), "Please wait...");
}

// The second write must change no byte, which shows that each text is written once and existing
// values are kept.
TEST(WriteTemplate, ListsEachTextOnceAndKeepsTranslatorsValues)
{
    ProgramDir program;
    // A value the translator already filled in. WriteTemplate must keep it instead of blanking it.
    program.setLanguages("[Template]\nConnetti=Connect\n");
    Window w;
    // A text containing '=' would split into a different key and value, so it must be left out
    // entirely. Neither "a=b" nor "a" may appear.
    w.first->setText("a=b"); // cannot be a key
    IniFile file(program.languages());
    // An empty string means success. Any other result is the error text.
    ASSERT_EQ(WriteTemplate(file, &w.root), "");

    IniFile written(program.languages());
    for (const char* key : {"Etichetta", "Suggerimento", "Posizione", "Scrivi qui", "Cambia lingua", "Verso",
                            "Indietro", "Please wait..."}) {
        EXPECT_TRUE(written.valueExists("Template", key)) << key;
        // New keys are written with empty values. The default "?" tells a present empty value
        // apart from a missing key.
        EXPECT_EQ(written.readString("Template", key, "?"), "") << key;
    }
    EXPECT_EQ(written.readString("Template", "Connetti", ""), "Connect");
    // The group box titles are expected to be missing from the template, even though
    // TranslateComponents translates them.
    for (const char* key : {"Limiti", "Direzione", "a=b", "a"})
        EXPECT_FALSE(written.valueExists("Template", key)) << key;

    // The file as written by the first pass, kept to compare byte for byte with the second pass.
    const QByteArray once = readFile(program.languages());
    ASSERT_EQ(WriteTemplate(written, &w.root), "");
    EXPECT_EQ(readFile(program.languages()), once);
}

TEST(WriteTemplate, ReportsARefusedWrite)
{
    ProgramDir program;
    Window w;
    // The parent folder does not exist, so the write fails and the returned message names the full
    // path.
    IniFile file(program.folder() + "/missing/languages.ini");
    EXPECT_EQ(WriteTemplate(file, &w.root), "Unable to write to " + program.folder() + "/missing/languages.ini");
}

TEST(MessageHelpers, BoxesGoThroughTheDialogs)
{
    ProgramDir program;
    program.setLanguages(Languages);
    LanguageGuard lang("English");
    ScriptedDialogs d;
    ScopedDialogs scoped(d);
    // Answers are consumed in order, one per box, and each box's caption, text and flags are
    // recorded in d.boxes.
    d.answers = {Answer::Ok, Answer::Ok, Answer::Yes, Answer::No};

    // The error helpers return the text they showed. The plain one shows it as given, while the
    // translated one looks it up first.
    EXPECT_EQ(ShowErrorBox("Errore"), "Errore");
    EXPECT_EQ(ShowTranslatedError("Errore"), "Error");
    // Translates both the caption and the text, and returns the scripted answer.
    EXPECT_EQ(TranslatedMessageBox("Errore", "Titolo", box::YesNo | box::IconQuestion), Answer::Yes);
    EXPECT_EQ(ShowMessageBox("Errore", "Titolo", box::YesNo), Answer::No);

    ASSERT_EQ(d.boxes.size(), 4u);
    const unsigned errorFlags = box::Ok | box::IconError;
    const std::pair<QString, QString> expected[] = {
        {"My Dromi Focuser", "Errore"}, {"My Dromi Focuser", "Error"}, {"Title", "Error"}, {"Titolo", "Errore"}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(d.boxes[i].caption, expected[i].first) << i;
        EXPECT_EQ(d.boxes[i].text, expected[i].second) << i;
    }
    EXPECT_EQ(d.boxes[0].flags, errorFlags);
    EXPECT_EQ(d.boxes[1].flags, errorFlags);
    EXPECT_EQ(d.boxes[2].flags, box::YesNo | box::IconQuestion);
}

// Loads the real shipped languages file, so these checks fail if its sections or key entries
// change.
TEST(ShippedLanguages, EnglishTranslatesAndItalianKeepsTheDesign)
{
    ProgramDir program;
    // QZ_SOURCE_DIR is a string literal joined at compile time with the relative path.
    ASSERT_TRUE(QFile::copy(QZ_SOURCE_DIR "/data/languages.ini", program.languages()));
    // Expects exactly these two sections, in this order.
    EXPECT_EQ(IniFile(program.languages()).sections(), QStringList({"italiano", "English"}));

    LanguageGuard lang("English");
    EXPECT_EQ(TranslateText("Connetti"), "Connect");
    // Blanks the callers append after the text survive through quotes.
    EXPECT_EQ(TranslateText("Errore lettura configurazione di default "), "Error reading the default configuration ");
    EXPECT_EQ(TranslateText("Device not connected!"), "Device not connected!");

    setCurrentLanguage("italiano");
    // The Italian section leaves these texts unchanged, whether through an empty value or no entry
    // at all.
    for (const char* text : {"Please wait...", "Device not connected!", "Connetti"})
        EXPECT_EQ(TranslateText(text), text);
}

#include "TranslatorTest.moc"
