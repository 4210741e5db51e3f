#pragma once
// TFormChangeLanguage: chooses the interface language and the length unit
// for the next start. Its texts are not translated (it is made after the
// start-up translation).

#include <QDialog>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QPushButton;

namespace Ui {
class TFormChangeLanguage;
}

namespace qz {

class TFormChangeLanguage : public QDialog {
    Q_OBJECT
public:
    explicit TFormChangeLanguage(QWidget* owner = nullptr);
    ~TFormChangeLanguage() override;

    QComboBox* Lingue() const;
    QCheckBox* UseInch() const;
    QPushButton* BitBtn1() const; // OK
    QPushButton* BitBtn2() const; // Cancel (also Escape)

    // Fills Lingue with names sorted without regard to case and selects the
    // entry equal to current (case ignored); no selection when none is.
    void setLanguages(const QStringList& names, const QString& current);

    // The selected name, or "" when nothing is selected.
    QString selectedLanguage() const;

private:
    std::unique_ptr<Ui::TFormChangeLanguage> ui_;
};

// Stores the chosen language and use-inches flag (the panel settings do this
// and then tell the operator to restart); false when it could not be stored.
using StoreLanguage = std::function<bool(const QString& language, bool useInches)>;

// Runs the dialog modally; tests pass their own runner that sets the
// controls and returns QDialog::Accepted or Rejected.
using DialogRunner = std::function<int(QDialog&)>;

// The language action: offers the sections of languages.ini (an empty list
// when the file is missing), preselects currentLanguage(), checks "Use
// inches?" from useInches. When closed with OK and a name selected, calls
// store(name, checked) and returns what it returned; otherwise stores nothing
// and returns false.
bool runChangeLanguage(QWidget* owner, bool useInches, const StoreLanguage& store, const DialogRunner& run = {});

} // namespace qz
