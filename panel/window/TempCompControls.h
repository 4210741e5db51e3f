#pragma once
// The operator's temperature compensation controls in the focuser group: on
// or off, the coefficient in steps per degree C (taken when the field is left
// or Enter is pressed), the exposure hold, and "Learn from history", which
// fits a line through the saved positions that carry a temperature, shows
// the count, the spread, the slope and its uncertainty and asks whether to
// take the slope as the coefficient. A line says what compensation does now
// and why it waits or pauses.
//
// The engine is the unit owner's (device::Unit): these widgets show it and
// set it, nothing more. Refusals (a coefficient too large, too few points or
// too small a spread) are messages through the program's Dialogs. Window
// thread only; the owner's polled signal refreshes them.

#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qz::device {
class Unit;
}

namespace qz::core {

class TempCompControls : public QWidget {
    Q_OBJECT
public:
    // historyFile: the saved positions (history.ini). The unit outlives this.
    TempCompControls(device::Unit& unit, QString historyFile, QWidget* parent = nullptr);

    QCheckBox* enabledBox() const { return enabled_; }
    QLineEdit* coefficientField() const { return coefficient_; }
    QCheckBox* holdBox() const { return hold_; }
    QPushButton* learnButton() const { return learn_; }
    QLabel* stateLabel() const { return state_; }

    // Shows the owner's settings and state (the field only while not being edited).
    void refresh();

    void EnabledToggled(bool on);
    void HoldToggled(bool on);
    void CoefficientEntered();
    void LearnFromHistoryExecute();

private:
    void refuse(const QString& text);

    device::Unit& unit_;
    QString historyFile_;
    QCheckBox* enabled_;
    QLineEdit* coefficient_;
    QCheckBox* hold_;
    QPushButton* learn_;
    QLabel* state_;
};

} // namespace qz::core
