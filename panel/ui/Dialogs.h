#pragma once
// The one door for modal interaction. Every message box, question, text input
// and file dialog of the program goes through the Dialogs installed here, so
// tests replace it with scripted answers (tests/support/ScriptedDialogs.h).
//
// Box flags and button results keep the numbering the designs use
// (buttons in the low nibble, icon in the next one).

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QMessageBox;
class QWidget;

namespace qz {

namespace box {
// Buttons
inline constexpr unsigned Ok = 0x0;
inline constexpr unsigned OkCancel = 0x1;
inline constexpr unsigned AbortRetryIgnore = 0x2;
inline constexpr unsigned YesNoCancel = 0x3;
inline constexpr unsigned YesNo = 0x4;
inline constexpr unsigned RetryCancel = 0x5;
// Icons
inline constexpr unsigned IconError = 0x10;
inline constexpr unsigned IconQuestion = 0x20;
inline constexpr unsigned IconWarning = 0x30;
inline constexpr unsigned IconInformation = 0x40;
inline constexpr unsigned ButtonMask = 0x0F;
inline constexpr unsigned IconMask = 0xF0;
// Default button: the second one (No of Yes/No, Cancel of Ok/Cancel), so
// that Enter pressed out of habit does not run what the box asks about.
inline constexpr unsigned DefaultSecond = 0x100;
} // namespace box

// A question before a change to the unit that cannot be taken back. details
// is further text shown under the question (empty: none).
struct Confirmation {
    QString caption;
    QString question;
    QString details;
};

// Button results
enum class Answer : int { Ok = 1, Cancel = 2, Abort = 3, Retry = 4, Ignore = 5, Yes = 6, No = 7 };

// The answer of a box closed without pressing a button: the safe way out of
// each kind of box (Ok for a lone Ok, No for Yes/No, Cancel elsewhere).
Answer dismissAnswer(unsigned flags);

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // A message box with the given caption, text and box flags; returns the
    // button pressed. Closing the box counts as Cancel (or No / Ok where
    // that is the only way out).
    virtual Answer messageBox(QWidget* parent, const QString& caption, const QString& text, unsigned flags) = 0;

    // Asks c with Yes and No, No the default; true for Yes. By default a
    // message box of the kind messageBox shows (flags YesNo, IconWarning,
    // DefaultSecond), so scripted dialogs answer and record it as a box.
    virtual bool confirm(QWidget* parent, const Confirmation& c);

    // A one-line text input; nullopt when cancelled. password hides the typing.
    virtual std::optional<QString> inputText(QWidget* parent, const QString& caption, const QString& prompt,
                                             const QString& initial, bool password) = 0;

    // File dialogs; nullopt when cancelled. filter uses Qt's syntax
    // ("Configurations (*.xmlc);;All files (*)").
    virtual std::optional<QString> openFileName(QWidget* parent, const QString& caption, const QString& folder,
                                                const QString& filter) = 0;
    virtual std::optional<QString> saveFileName(QWidget* parent, const QString& caption, const QString& folder,
                                                const QString& filter, const QString& defaultSuffix) = 0;
};

// What a thread holds while a person answers a modal dialog is given back
// for that time: the program entry hooks the serial line's lease in, so the
// polling and the driver server's clients go on while a box is open. leave
// returns a token that back receives. Not set: nothing is given back.
void setModalHooks(std::function<int()> leave, std::function<void(int)> back);

// Gives back for one scope; every modal run of the program is inside one.
class ModalScope {
public:
    ModalScope();
    ~ModalScope();
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;

private:
    int token_ = 0;
};
// The message box the on-screen dialogs show for these flags (in night
// vision with its icon in shades of red), not yet shown.
std::unique_ptr<QMessageBox> makeMessageBox(QWidget* parent, const QString& caption, const QString& text,
                                            unsigned flags);

// The real, on-screen dialogs.
Dialogs& widgetDialogs();

// The dialogs in force: the on-screen ones unless a test installed others.
Dialogs& dialogs();

// Installs d (nullptr restores the on-screen dialogs); returns the previous one.
Dialogs* setDialogs(Dialogs* d);

} // namespace qz
