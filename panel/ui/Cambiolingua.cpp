/*
 * Implements the language dialog and how it is run. The designer form supplies the controls, and
 * setLanguages and selectedLanguage map between language names and the combo box.
 * runChangeLanguage translates the dialog, fills it from languages.ini, runs it modally or through
 * a test runner, and hands the choice to store.
 */
#include "Cambiolingua.h"

#include "IniFile.h"
#include "Translator.h"
#include "ui_Cambiolingua.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include <algorithm>

namespace qz {

TFormChangeLanguage::TFormChangeLanguage(QWidget* owner)
    : QDialog(owner), ui_(std::make_unique<Ui::TFormChangeLanguage>())
{
    ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
}

TFormChangeLanguage::~TFormChangeLanguage() = default;

QComboBox* TFormChangeLanguage::Lingue() const
{
    return ui_->Lingue;
}

QCheckBox* TFormChangeLanguage::UseInch() const
{
    return ui_->UseInch;
}

QPushButton* TFormChangeLanguage::BitBtn1() const
{
    return ui_->BitBtn1;
}

QPushButton* TFormChangeLanguage::BitBtn2() const
{
    return ui_->BitBtn2;
}

void TFormChangeLanguage::setLanguages(const QStringList& names, const QString& current)
{
    QStringList sorted = names;
    // stable_sort keeps names that differ only in case in their original order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    ui_->Lingue->clear();
    ui_->Lingue->addItems(sorted);
    // MatchFixedString compares without regard to case. findText's -1 for an unknown name leaves
    // nothing selected, as an empty current does.
    ui_->Lingue->setCurrentIndex(current.isEmpty() ? -1 : ui_->Lingue->findText(current, Qt::MatchFixedString));
}

QString TFormChangeLanguage::selectedLanguage() const
{
    return ui_->Lingue->currentIndex() < 0 ? QString() : ui_->Lingue->currentText();
}

bool runChangeLanguage(QWidget* owner, bool useInches, const StoreLanguage& store, const DialogRunner& run)
{
    TFormChangeLanguage dialog(owner);
    IniFile languages(LanguagesFilePath());
    // Made after the start-up translation: it is translated here.
    TranslateComponents(languages, currentLanguage(), &dialog);
    dialog.setLanguages(languages.sections(), currentLanguage());
    dialog.UseInch()->setChecked(useInches);
    // With an empty run, exec shows the dialog on screen.
    const int result = run ? run(dialog) : dialog.exec();
    const QString chosen = dialog.selectedLanguage();
    if (result != QDialog::Accepted || chosen.isEmpty())
        return false;
    // A null store stores nothing and returns false.
    return store && store(chosen, dialog.UseInch()->isChecked());
}

} // namespace qz
