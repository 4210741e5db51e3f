/*
 * Shows and edits the temperature compensation of a device::Unit: an on/off box, the coefficient
 * field, a hold box, a learn button and a state line. Each edit is handed to the unit through
 * setTempComp or holdTempComp, and refresh() then reads tempCompStatus back, so the widgets show
 * what the unit accepted rather than what was typed; refresh also runs on each polled signal. The
 * learn action fits the history file's temperature and focuser pairs, converts the slope to steps
 * and asks for confirmation before it sets the coefficient.
 */
#include "TempCompControls.h"

#include "AxisControls.h"
#include "Dialogs.h"
#include "TempCompSettings.h"
#include "TempFit.h"
#include "Unit.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include <cmath>

namespace qz::core {

namespace {
const QString Caption = QStringLiteral("Temperature compensation");

QString fixed(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}
} // namespace

TempCompControls::TempCompControls(device::Unit& unit, QString historyFile, QWidget* parent)
    : QWidget(parent), unit_(unit), historyFile_(std::move(historyFile))
{
    setObjectName(QStringLiteral("TempCompControls"));
    enabled_ = new QCheckBox(QStringLiteral("Temp. compensation"), this);
    enabled_->setObjectName(QStringLiteral("TempCompOn"));
    coefficient_ = new QLineEdit(this);
    coefficient_->setObjectName(QStringLiteral("TempCompCoefficient"));
    coefficient_->setToolTip(QStringLiteral("Focuser steps per degree C; negative: in as it warms"));
    auto* unitLabel = new QLabel(QStringLiteral("steps/°C"), this);
    hold_ = new QCheckBox(QStringLiteral("Hold (exposure)"), this);
    hold_->setObjectName(QStringLiteral("TempCompHold"));
    learn_ = new QPushButton(QStringLiteral("Learn from history"), this);
    learn_->setObjectName(QStringLiteral("TempCompLearn"));
    state_ = new QLabel(this);
    state_->setObjectName(QStringLiteral("TempCompState"));
    state_->setWordWrap(true);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(enabled_, 0, 0);
    grid->addWidget(coefficient_, 0, 1);
    grid->addWidget(unitLabel, 0, 2);
    grid->addWidget(hold_, 1, 0);
    grid->addWidget(learn_, 1, 1, 1, 2);
    grid->addWidget(state_, 2, 0, 1, 3);

    connect(enabled_, &QCheckBox::toggled, this, &TempCompControls::EnabledToggled);
    connect(hold_, &QCheckBox::toggled, this, &TempCompControls::HoldToggled);
    connect(coefficient_, &QLineEdit::editingFinished, this, &TempCompControls::CoefficientEntered);
    // Validity follows each keystroke; nothing reaches the unit until editing is finished.
    connect(coefficient_, &QLineEdit::textChanged, this,
            [this](const QString& t) { SetFieldValid(coefficient_, ParseNumber(t).has_value()); });
    connect(learn_, &QPushButton::clicked, this, &TempCompControls::LearnFromHistoryExecute);
    connect(&unit_, &device::Unit::polled, this, &TempCompControls::refresh);
    // The first refresh fills the widgets before the first poll arrives.
    refresh();
}

void TempCompControls::refresh()
{
    const device::Unit::TempCompStatus t = unit_.tempCompStatus();
    {
        // The blockers keep setChecked and setText from running the toggle and text handlers,
        // which would send the shown values back to the unit.
        const QSignalBlocker a(enabled_), b(hold_), c(coefficient_);
        enabled_->setChecked(t.settings.enabled);
        hold_->setChecked(t.held);
        // While the operator is typing, polls leave the coefficient text alone.
        if (!coefficient_->hasFocus()) {
            // Up to 10 significant digits, e.g. -12.5 shows as "-12.5".
            coefficient_->setText(QString::number(t.settings.coefficient, 'g', 10));
            SetFieldValid(coefficient_, true);
        }
    }
    QString text = QStringLiteral("Compensation ") + QString::fromLatin1(device::tempCompStateName(t.state));
    if (!t.reason.empty())
        text += QStringLiteral(": ") + QString::fromStdString(t.reason);
    // The average shows two decimals, e.g. 12.3456 gives "(average 12.35 °C)".
    if (t.average)
        text += QStringLiteral(" (average %1 °C)").arg(fixed(*t.average, 2));
    state_->setText(text);
}

void TempCompControls::refuse(const QString& text)
{
    dialogs().messageBox(window(), Caption, text, box::Ok | box::IconError);
}

void TempCompControls::EnabledToggled(bool on)
{
    // Starts from the present settings, so only the enabled flag changes.
    device::TempCompSettings s = unit_.tempCompStatus().settings;
    s.enabled = on;
    const std::string why = unit_.setTempComp(s);
    if (!why.empty())
        refuse(QString::fromStdString(why));
    // After a refusal, refresh puts the box back to the state the unit holds.
    refresh();
}

void TempCompControls::HoldToggled(bool on)
{
    // holdTempComp reports nothing; refresh shows whether the hold took effect.
    unit_.holdTempComp(on);
    refresh();
}

void TempCompControls::CoefficientEntered()
{
    const std::optional<double> v = ParseNumber(coefficient_->text());
    device::TempCompSettings s = unit_.tempCompStatus().settings;
    // An unchanged value returns quietly, since editing also finishes whenever the field loses
    // focus.
    if (v && *v == s.coefficient)
        return;
    // The text starts as the not-a-number message; for a number it is replaced by the unit's
    // answer, which is empty on success.
    std::string why = "\"" + coefficient_->text().toStdString() + "\" is not a number.";
    if (v) {
        s.coefficient = *v;
        why = unit_.setTempComp(s);
    }
    // Focus is cleared first so refresh rewrites the field with the unit's value, replacing
    // rejected or invalid text.
    coefficient_->clearFocus();
    refresh();
    // The message comes after refresh, so the field already shows the unit's value while the box
    // is open.
    if (!why.empty())
        refuse(QString::fromStdString(why));
}

void TempCompControls::LearnFromHistoryExecute()
{
    // The fit is in micrometres per degree; a failed fit is shown as information, not as an error.
    const device::TemperatureFit um = device::fitTemperatureSlope(device::historyTemperaturePoints(historyFile_));
    if (!um.ok()) {
        dialogs().messageBox(window(), Caption, QString::fromStdString(um.error), box::Ok | box::IconInformation);
        return;
    }
    double stepSize = 0;
    {
        // The lease is held only while the step size is read and is released at the end of this
        // block.
        const device::LineLease held = unit_.lease();
        stepSize = unit_.motion().values().focuserStepSize;
    }
    const device::TemperatureFit f = device::fitInSteps(um, stepSize);
    if (!f.ok()) {
        refuse(QString::fromStdString(f.error));
        return;
    }
    // Rounded to one decimal, half away from zero: 12.34 gives 12.3 and -7.25 gives round(-72.5) /
    // 10 = -7.3.
    const double coefficient = std::round(f.slope * 10) / 10;
    Confirmation c;
    c.caption = Caption;
    c.question = QStringLiteral("Use %1 steps/°C as the temperature coefficient?").arg(fixed(coefficient, 1));
    c.details = QStringLiteral("Fit of %1 saved positions over %2 °C: slope %3 ± %4 steps/°C (%5 ± %6 µm/°C).")
                    .arg(f.count)
                    .arg(fixed(f.spread, 2), fixed(f.slope, 2), fixed(f.slopeError, 2), fixed(um.slope, 2),
                         fixed(um.slopeError, 2));
    if (!dialogs().confirm(window(), c))
        return;
    // The settings are read again after the dialog, so only the coefficient changes from what the
    // unit holds now.
    device::TempCompSettings s = unit_.tempCompStatus().settings;
    s.coefficient = coefficient;
    const std::string why = unit_.setTempComp(s);
    refresh();
    if (!why.empty())
        refuse(QString::fromStdString(why));
}

} // namespace qz::core
