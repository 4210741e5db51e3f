/*
 * Keeps the saved-positions history and its list widget in step. It adds and removes entries,
 * shows the selected entry's values, and sends a saved position through the page's own GoTo
 * actions. Rows of the list and the history's entries share their index, because LoadHistory
 * rebuilds the list from entries() in order after every change. selected() is the single gate that
 * every entry action uses to find the chosen entry. Saved focuser positions are stored in
 * micrometres and rotator angles in degrees, and are turned into the display unit only when shown.
 */
#include "HistoryPanel.h"

#include "CachedValues.h"
#include "Conversions.h"
#include "Dialogs.h"
#include "LengthUnit.h"
#include "PanelContext.h"
#include "PanelSettings.h"
#include "PanelState.h"
#include "Session.h"
#include "Translator.h"
#include "Unit.h"
#include "ui_Maindromifoc.h"

#include <QMainWindow>
#include <QSignalBlocker>

#include <exception>

namespace qz::core {

QString HistoryPanel::DefaultPath()
{
    const QString folder = settings::ConfigurationFolder();
    // The file name is appended straight to the folder, so the folder text must already end in a
    // separator. With no folder the path is empty.
    return folder.isEmpty() ? QString() : folder + QStringLiteral("history.ini");
}

HistoryPanel::HistoryPanel(PanelContext& panel, QString path) : p_(panel), history_(std::move(path)) {}

void HistoryPanel::bind()
{
    const Ui::TDromiFoc& ui = *p_.ui;
    QObject::connect(ui.AddInHistory, &QAction::triggered, p_.window, [this] { AddInHistoryExecute(); });
    QObject::connect(ui.RemoveFromHistory, &QAction::triggered, p_.window, [this] { RemoveFromHistoryExecute(); });
    QObject::connect(ui.GotoSavedHistoryFOC, &QAction::triggered, p_.window, [this] { GotoSavedHistoryFOCExecute(); });
    QObject::connect(ui.GotoSavedHistoryROT, &QAction::triggered, p_.window, [this] { GotoSavedHistoryROTExecute(); });
    QObject::connect(ui.GotoSavedHistoryQZ, &QAction::triggered, p_.window, [this] { GotoSavedHistoryQZExecute(); });
    // Keyboard selection counts as a click, as the operator expects from a list.
    QObject::connect(ui.HistoryPositions, &QListWidget::itemSelectionChanged, p_.window,
                     [this] { HistoryPositionsClick(); });
}

void HistoryPanel::LoadHistory()
{
    QListWidget* list = p_.ui->HistoryPositions;
    // Rebuilding is not a click: the value fields keep what they show.
    const QSignalBlocker quiet(list);
    list->clear();
    try {
        // A failed load shows an error but still lists whatever entries() holds. After a rebuild
        // no row is current.
        history_.load();
    } catch (const std::exception&) {
        ShowTranslatedError(QStringLiteral("errore"), p_.window);
    }
    for (const TpyHystoryEl& e : history_.entries())
        list->addItem(e.comment);
    list->setCurrentRow(-1);
}

const TpyHystoryEl* HistoryPanel::selected() const
{
    const int row = p_.ui->HistoryPositions->currentRow();
    const QListWidgetItem* item = p_.ui->HistoryPositions->currentItem();
    // An entry counts as selected only when the current item is actually selected and its row lies
    // within the entries.
    if (!item || !item->isSelected() || row < 0 || row >= history_.entries().size())
        return nullptr;
    return &history_.entries()[row];
}

void HistoryPanel::AddInHistoryExecute()
{
    if (!p_.session->IsIdentified()) {
        ShowTranslatedError(QStringLiteral("Device not connected!"), p_.window);
        return;
    }
    const std::optional<QString> comment = dialogs().inputText(
        p_.window, ApplicationTitle, TranslateText(QStringLiteral("Please insert a comment for this position")),
        QString(), false);
    if (!comment)
        return;
    // The display refresh keeps the focuser position in micrometres: stored as it is,
    // with the averaged temperature beside it for learning the compensation.
    const std::optional<double> temperature = p_.unit ? p_.unit->averagedTemperature() : std::nullopt;
    // A false return from add means the write failed. The list is reloaded either way.
    if (!history_.add(*comment, p_.lastFocuserPosition, p_.lastCameraAngle, QDateTime::currentDateTime(), temperature))
        ShowTranslatedError(QStringLiteral("Write error"), p_.window);
    LoadHistory();
}

void HistoryPanel::RemoveFromHistoryExecute()
{
    if (!selected()) {
        ShowTranslatedError(QStringLiteral("Selezionare un punto nella lista!"), p_.window);
        return;
    }
    if (TranslatedMessageBox(QStringLiteral("Remove this point?"), ApplicationTitle, box::YesNo | box::IconQuestion,
                             p_.window) != Answer::Yes)
        return;
    // The row of the removed entry is the list's current row, which matches the entry index.
    history_.remove(p_.ui->HistoryPositions->currentRow());
    // Signals are blocked during the reload that follows, so the click handler will not clear
    // these fields itself.
    p_.ui->HistoryFOC->clear();
    p_.ui->HistoryROT->clear();
    LoadHistory();
}

void HistoryPanel::HistoryPositionsClick()
{
    Ui::TDromiFoc& ui = *p_.ui;
    const TpyHystoryEl* e = selected();
    if (!e) {
        ui.HistoryFOC->clear();
        ui.HistoryROT->clear();
        ui.EditDiagFOC->clear();
        return;
    }
    // The focuser value is shown in the display unit with one decimal, the rotator value with
    // three.
    ui.HistoryFOC->setText(FormatFixed(settings::ToDisplayUnit(e->foc, p_.useInches), 1));
    ui.HistoryROT->setText(FormatFixed(e->rot, 3));
    ui.EditDiagFOC->setText(e->comment);
}

void HistoryPanel::GotoSavedHistoryFOCExecute()
{
    const TpyHystoryEl* e = selected();
    // Nothing is sent while the cached status shows the focuser moving, or without a connection.
    if (!e || !p_.session->IsIdentified() || (cachedStatus(*p_.conf) & status::FocMoving))
        return;
    // The target entry is read in the display unit.
    p_.ui->FOCTargetPositionManual->setText(FormatFixed(settings::ToDisplayUnit(e->foc, p_.useInches), 1));
    // Triggering the GoTo action runs the same parsing and checks as a typed target.
    p_.ui->FOCGoTo->trigger();
}

void HistoryPanel::GotoSavedHistoryROTExecute()
{
    const TpyHystoryEl* e = selected();
    if (!e || !p_.session->IsIdentified() || (cachedStatus(*p_.conf) & status::RotMoving))
        return;
    p_.ui->ROTTargetPositionManual->setText(FormatFixed(e->rot, 3));
    p_.ui->ROTGoTo->trigger();
}

void HistoryPanel::GotoSavedHistoryQZExecute()
{
    // The rotator goes first. Each call checks its own moving bit, so one axis can start while the
    // other is skipped.
    GotoSavedHistoryROTExecute();
    GotoSavedHistoryFOCExecute();
}

} // namespace qz::core
