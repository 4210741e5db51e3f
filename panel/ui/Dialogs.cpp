/*
 * Implements the on-screen Dialogs with Qt widgets, along with the switch that lets tests install
 * others. Box flags are split by ButtonMask and IconMask into Qt's standard buttons and icon, and
 * the button Qt returns is mapped back to an Answer. messageBox, confirm, inputText and
 * saveFileName run their dialogs inside a ModalScope: its constructor calls the installed leave
 * hook, and its destructor passes the token to the back hook. dialogs() returns the installed
 * Dialogs or, when none is installed, a single static WidgetDialogs.
 */
#include "Dialogs.h"

#include "Theme.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>

namespace qz {

namespace {

QMessageBox::StandardButtons buttonsFor(unsigned flags)
{
    // Button values with no case (6 to 15) fall back to a lone Ok.
    switch (flags & box::ButtonMask) {
    case box::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case box::AbortRetryIgnore: return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    case box::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case box::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case box::RetryCancel: return QMessageBox::Retry | QMessageBox::Cancel;
    default: return QMessageBox::Ok;
    }
}

QMessageBox::Icon iconFor(unsigned flags)
{
    switch (flags & box::IconMask) {
    case box::IconError: return QMessageBox::Critical;
    case box::IconQuestion: return QMessageBox::Question;
    case box::IconWarning: return QMessageBox::Warning;
    case box::IconInformation: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

Answer answerFor(int button, unsigned flags)
{
    switch (button) {
    case QMessageBox::Ok: return Answer::Ok;
    case QMessageBox::Cancel: return Answer::Cancel;
    case QMessageBox::Abort: return Answer::Abort;
    case QMessageBox::Retry: return Answer::Retry;
    case QMessageBox::Ignore: return Answer::Ignore;
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    // Any other value maps to the way out that dismissAnswer gives for these flags.
    default: return dismissAnswer(flags);
    }
}

std::function<int()>& leaveHook()
{
    // Function-local statics are built on first use, so setModalHooks works whatever the order of
    // static initialisation.
    static std::function<int()> hook;
    return hook;
}

std::function<void(int)>& backHook()
{
    static std::function<void(int)> hook;
    return hook;
}

class WidgetDialogs final : public Dialogs {
public:
    Answer messageBox(QWidget* parent, const QString& caption, const QString& text, unsigned flags) override
    {
        const std::unique_ptr<QMessageBox> mb = makeMessageBox(parent, caption, text, flags);
        // The box is built before the scope, so the hooks surround only the time it is shown.
        const ModalScope away;
        return answerFor(mb->exec(), flags);
    }

    // The details (a table of values) stay readable: fixed-width, scrolled, under the question.
    bool confirm(QWidget* parent, const Confirmation& c) override
    {
        const unsigned flags = box::YesNo | box::IconWarning | box::DefaultSecond;
        if (c.details.isEmpty())
            return messageBox(parent, c.caption, c.question, flags) == Answer::Yes;
        const std::unique_ptr<QMessageBox> mb = makeMessageBox(parent, c.caption, c.question, flags);
        if (auto* grid = qobject_cast<QGridLayout*>(mb->layout())) {
            auto* view = new QPlainTextEdit(c.details, mb.get());
            view->setReadOnly(true);
            view->setLineWrapMode(QPlainTextEdit::NoWrap);
            view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
            view->setMinimumSize(640, 280);
            // Between the question and the buttons.
            int row = grid->rowCount(), column = 0, rows = 1, columns = grid->columnCount();
            auto* buttons = mb->findChild<QDialogButtonBox*>();
            if (buttons && grid->indexOf(buttons) >= 0) {
                // The button box moves one row down, and the view takes its old row, spanning
                // every column.
                grid->getItemPosition(grid->indexOf(buttons), &row, &column, &rows, &columns);
                grid->removeWidget(buttons);
                grid->addWidget(buttons, row + 1, column, rows, columns);
            }
            grid->addWidget(view, row, 0, 1, grid->columnCount());
        } else {
            // Layouts other than a grid fall back to Qt's expandable details area.
            mb->setDetailedText(c.details);
        }
        const ModalScope away;
        return answerFor(mb->exec(), flags) == Answer::Yes;
    }

    std::optional<QString> inputText(QWidget* parent, const QString& caption, const QString& prompt,
                                     const QString& initial, bool password) override
    {
        bool ok = false;
        const ModalScope away;
        QString s = QInputDialog::getText(parent, caption, prompt, password ? QLineEdit::Password : QLineEdit::Normal,
                                          initial, &ok);
        // ok is false when the input was cancelled; an accepted empty text still returns "".
        if (!ok)
            return std::nullopt;
        return s;
    }

    std::optional<QString> openFileName(QWidget* parent, const QString& caption, const QString& folder,
                                        const QString& filter) override
    {
        // Qt's own dialog, not the desktop's: it takes the panel's dark or night colours.
        QString s =
            QFileDialog::getOpenFileName(parent, caption, folder, filter, nullptr, QFileDialog::DontUseNativeDialog);
        // An empty name is how getOpenFileName reports that the dialog was cancelled.
        if (s.isEmpty())
            return std::nullopt;
        return s;
    }

    std::optional<QString> saveFileName(QWidget* parent, const QString& caption, const QString& folder,
                                        const QString& filter, const QString& defaultSuffix) override
    {
        QFileDialog fd(parent, caption, folder, filter);
        fd.setOption(QFileDialog::DontUseNativeDialog);
        fd.setAcceptMode(QFileDialog::AcceptSave);
        // Qt appends this suffix to a typed name that has none.
        fd.setDefaultSuffix(defaultSuffix);
        const ModalScope away;
        if (fd.exec() != QDialog::Accepted || fd.selectedFiles().isEmpty())
            return std::nullopt;
        return fd.selectedFiles().first();
    }
};

Dialogs* g_dialogs = nullptr;

} // namespace

std::unique_ptr<QMessageBox> makeMessageBox(QWidget* parent, const QString& caption, const QString& text,
                                            unsigned flags)
{
    auto mb = std::make_unique<QMessageBox>(iconFor(flags), caption, text, buttonsFor(flags), parent);
    // Only Yes/No and Yes/No/Cancel get No as the default; other kinds get Cancel. A kind without
    // that button, such as AbortRetryIgnore or a lone Ok, keeps Qt's default.
    if (flags & box::DefaultSecond) {
        const unsigned buttons = flags & box::ButtonMask;
        const QMessageBox::StandardButton second =
            buttons == box::YesNo || buttons == box::YesNoCancel ? QMessageBox::No : QMessageBox::Cancel;
        if (mb->button(second))
            mb->setDefaultButton(second);
    }
    // The style's icons are white and blue: at night they would dazzle.
    if (nightVision() && mb->icon() != QMessageBox::NoIcon)
        mb->setIconPixmap(nightTinted(mb->iconPixmap()));
    return mb;
}

bool Dialogs::confirm(QWidget* parent, const Confirmation& c)
{
    // The base version folds the details into the text after a blank line, so a scripted Dialogs
    // sees a single box.
    const QString text = c.details.isEmpty() ? c.question : c.question + QStringLiteral("\n\n") + c.details;
    return messageBox(parent, c.caption, text, box::YesNo | box::IconWarning | box::DefaultSecond) == Answer::Yes;
}

Answer dismissAnswer(unsigned flags)
{
    // For example, OkCancel | IconWarning masks to OkCancel and gives Cancel.
    switch (flags & box::ButtonMask) {
    case box::Ok: return Answer::Ok;
    case box::YesNo: return Answer::No;
    default: return Answer::Cancel;
    }
}

Dialogs& widgetDialogs()
{
    // A single instance, created on first use, that lives until the program exits.
    static WidgetDialogs d;
    return d;
}

Dialogs& dialogs()
{
    return g_dialogs ? *g_dialogs : widgetDialogs();
}

Dialogs* setDialogs(Dialogs* d)
{
    // The previous value is never null: with none installed it is the on-screen instance, so
    // passing it back restores the same state.
    Dialogs* previous = g_dialogs ? g_dialogs : &widgetDialogs();
    g_dialogs = d;
    return previous;
}

void setModalHooks(std::function<int()> leave, std::function<void(int)> back)
{
    leaveHook() = std::move(leave);
    backHook() = std::move(back);
}

// Without a leave hook the token is 0; the destructor still passes it to back when a back hook is
// set.
ModalScope::ModalScope() : token_(leaveHook() ? leaveHook()() : 0) {}

ModalScope::~ModalScope()
{
    if (backHook())
        backHook()(token_);
}

} // namespace qz
