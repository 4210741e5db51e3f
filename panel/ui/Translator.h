#pragma once
// Translation of captions and messages, and the message-box helpers.
//
// Translations live in languages.ini beside the program (see IniFile.h for
// the file rules): each section is a language, each key a text as the
// program is designed with it, each value that text in the section's
// language. A missing key or an empty value keeps the designed text; at most
// 2047 characters of a value are used.
//
// Classes that carry translatable texts (everything else, including line
// edits without a label, combo boxes and window titles, keeps its texts).
// Matching is by the exact class name, so a subclass with its own name is
// not translated:
//
//   QLabel                      text, then toolTip. A QLabel whose buddy()
//                               is a QLineEdit is that edit's caption and is
//                               handled with the edit, not on its own.
//   QLineEdit with a label      the text of the QLabel whose buddy() it is,
//                               then the edit's toolTip. An edit without
//                               such a label keeps its texts.
//   QPushButton                 text, then toolTip (plain and icon buttons
//                               alike).
//   QToolButton                 text, then toolTip. A button with a default
//                               action shows that action's texts, which are
//                               translated with the action.
//   QCheckBox                   text, then toolTip.
//   QAction                     text, then toolTip (menu entries and tool
//                               bar buttons).
//   QMenu                       title.
//   QTabWidget                  each tab's text.
//   QGroupBox with radios       radio group: the box's toolTip, then the text
//                               of each QRadioButton that is a direct child,
//                               in child order, then the title.
//   QGroupBox without radios    title only.
//
// Children are translated before their owner, in QObject child order, so a
// window translates every window it owns (dialogs, the wait window).
//
// Message helpers put every box through qz::dialogs() with the application
// title as caption where one is implied. Main thread only.

#include "Dialogs.h"

#include <QString>

class QObject;
class QWidget;

namespace qz {

class IniFile;

// Caption of error boxes and of the windows that carry the program's name.
inline const QString ApplicationTitle = QStringLiteral("My Dromi Focuser");

// Name of the template section written by WriteTemplate.
inline const QString TemplateSection = QStringLiteral("Template");

// The language every lookup uses: a section name of languages.ini. Empty until
// the controller sets it at start-up from the panel settings.
void setCurrentLanguage(const QString& name);
QString currentLanguage();

// programFolder() + "/languages.ini".
QString LanguagesFilePath();

// text in the current language; text itself when languages.ini is missing,
// unreadable, has no such section or key, or the value is empty. The file is
// read anew on every call, so edits show in the next message.
QString TranslateText(const QString& text);
// The same from the named language's section (a notice about a language
// chosen for the next start comes in that language).
QString TranslateTextTo(const QString& language, const QString& text);

// Translates root and everything it owns in place from the given section.
void TranslateComponents(const IniFile& file, const QString& section, QObject* root);

// Adds every translatable text of root and what it owns as a key with an
// empty value to the section "Template"; keys already there keep their value.
// Group box titles are not collected. Texts that cannot be keys (line breaks,
// '=', a leading '[' or ';') are skipped. Returns "" on success or
// "Unable to write to <file>" at the first refused write (writing stops there).
QString WriteTemplate(IniFile& file, QObject* root);

// Error box (application title, OK, error icon) with text as given; returns text.
QString ShowErrorBox(const QString& text, QWidget* parent = nullptr);

// TranslateText(text) in an error box; returns the translated text.
QString ShowTranslatedError(const QString& text, QWidget* parent = nullptr);

// Box with the translated text and caption and the given qz::box flags.
Answer TranslatedMessageBox(const QString& text, const QString& caption, unsigned flags, QWidget* parent = nullptr);

// The same without translation.
Answer ShowMessageBox(const QString& text, const QString& caption, unsigned flags, QWidget* parent = nullptr);

} // namespace qz
