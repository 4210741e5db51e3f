/*
 * Turns the entry fields and buttons of the focuser and rotator pages into calls on
 * device::Motion, and shows the results to the operator. Typed text goes through ParseNumber or
 * ParseInteger, then FromDisplayUnit into micrometres, before Motion checks and sends it. The
 * returned outcome and stage pick either a message box or an error string, and FOCGoToExecute
 * hands that string to Connection to decide about polling. Each JogControl turns button press and
 * release, plus its own tick timer, into Motion jog steps and keeps the panel's jog flag for its
 * axis up to date. bind() must run before any control reacts.
 */
#include "AxisControls.h"

#include "CachedValues.h"
#include "Connection.h"
#include "Displaycommunication.h"
#include "LengthUnit.h"
#include "PanelContext.h"
#include "Polling.h"
#include "Session.h"
#include "Theme.h"
#include "Translator.h"
#include "ui_Maindromifoc.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStatusBar>

#include <cmath>

namespace qz::core {

using device::Axis;
using device::MoveStage;
using device::Outcome;
using device::SettingStage;

namespace {

const QString NotConnectedText = QStringLiteral("Device not connected!");
const QString WakeFailedText = QStringLiteral("Communication error: unable exit from sleep");

// Up to 15 significant digits with no forced decimals: 100 gives "100" and 12.5 gives "12.5".
QString numberText(double v)
{
    return QString::number(v, 'g', 15);
}

} // namespace

QString NotANumberText()
{
    return TranslateText(QStringLiteral("The target is not a number: type it in digits, e.g. 1500.5"));
}

void SetFieldValid(QLineEdit* field, bool valid)
{
    paintField(field, valid);
}

bool FieldValid(const QLineEdit* field)
{
    return fieldValid(field);
}

std::optional<double> ParseNumber(const QString& text)
{
    // Operators with a comma keyboard type "1500,5": one comma and no point
    // is the decimal separator, never a thousands separator.
    QString t = text.trimmed();
    // Example: "1500,5" becomes "1500.5" and parses as 1500.5. In "1,500.5" the point is present,
    // so the comma stays and the parse fails. "1,2" with two commas also fails. Empty text fails
    // too.
    if (t.count(QLatin1Char(',')) == 1 && !t.contains(QLatin1Char('.')))
        t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = t.toDouble(&ok);
    // Texts that convert to infinity or NaN are refused as well as failed conversions.
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<int> ParseInteger(const QString& text)
{
    bool ok = false;
    // toInt fails on decimals and on values outside int, so "12.5" and an overflowing number both
    // give nullopt.
    const int v = text.trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

// ---- Jog ----

JogControl::JogControl(PanelContext& panel, Polling& polling, device::Motion& motion, Axis axis, bool& flag)
    : p_(panel), polling_(polling), motion_(motion), axis_(axis), flag_(flag)
{
    // setTimer also binds onTick, so any replacement timer still drives tick().
    setTimer(std::make_unique<QtTickTimer>());
}

void JogControl::setTimer(std::unique_ptr<TickTimer> timer)
{
    timer_ = std::move(timer);
    timer_->onTick = [this] { tick(); };
}

void JogControl::Press(bool inward, bool fast)
{
    // Cleared first; follow() sets the flag again from the axis's jog phase once Motion has
    // answered.
    flag_ = false;
    follow(motion_.JogPress(axis_, fast, inward));
}

void JogControl::Release()
{
    follow(motion_.JogRelease(axis_));
}

void JogControl::tick()
{
    // The one-shot timer is stopped before Motion is asked, so follow() alone decides whether it
    // runs again.
    timer_->stop();
    follow(motion_.JogTick(axis_));
}

void JogControl::follow(const device::Motion::JogStep& step)
{
    using E = device::Motion::JogEvent;
    // The panel's shared jog flag stays true while the axis is in any phase but Idle.
    flag_ = motion_.jogPhase(axis_) != device::Motion::JogPhase::Idle;
    // A positive delay in step.next schedules the next tick. Zero stops the timer, which ends the
    // ticks.
    if (step.next.count() > 0)
        timer_->start(static_cast<int>(step.next.count()));
    else
        timer_->stop();
    if (step.event == E::Running || step.event == E::Ended || step.event == E::Stopped)
        polling_.RefreshPositionDisplay();
    // The one jog failure the operator must hear of: the axis may still be running.
    if (step.event == E::StopFailed)
        ShowTranslatedError(QStringLiteral("Communication error: unable to stop the axis"), p_.window);
}

// ---- Binding ----

AxisControls::AxisControls(PanelContext& panel, Connection& connection, Polling& polling, device::Motion& motion,
                           PCD_Communication& display)
    : p_(panel), connection_(connection), polling_(polling), motion_(motion), display_(display),
      focJog_(std::make_unique<JogControl>(panel, polling, motion, Axis::Focuser, panel.focuserJog)),
      rotJog_(std::make_unique<JogControl>(panel, polling, motion, Axis::Rotator, panel.rotatorJog))
{
}

// Every connection uses the window as its context object, so Qt drops them when the window is
// destroyed. limitEditing decides whether SetPositionLimitsFOCExecute does anything.
void AxisControls::bind(bool limitEditing)
{
    limitEditing_ = limitEditing;
    Ui::TDromiFoc& ui = *p_.ui;
    QObject* w = p_.window;
    auto onAction = [w](QAction* a, auto f) { QObject::connect(a, &QAction::triggered, w, f); };
    onAction(ui.FOCGoTo, [this] { FOCGoToExecute(); });
    onAction(ui.FOCHalt, [this] { FOCHaltExecute(); });
    onAction(ui.ROTGoTo, [this] { ROTGoToExecute(); });
    onAction(ui.ROTHalt, [this] { ROTHaltExecute(); });
    onAction(ui.GoToPark, [this] { GoToParkExecute(); });
    onAction(ui.SetPositionLimitsFOC, [this] { SetPositionLimitsFOCExecute(); });
    onAction(ui.SetBacklashFOC, [this] { SetBacklashFOCExecute(); });
    onAction(ui.SetPositionLimitsROT, [this] { SetPositionLimitsROTExecute(); });
    onAction(ui.ROTSetZERO, [this] { ROTSetZEROExecute(true); });
    onAction(ui.AllineaOffsetTRUEValue, [this] { AllineaOffsetTRUEValueExecute(); });

    auto onText = [w](QLineEdit* e, auto f) { QObject::connect(e, &QLineEdit::textChanged, w, f); };
    onText(ui.FOCTargetPositionManual, [this] { FOCTargetChanged(); });
    onText(ui.LabFOCBacklash, [this] { BacklashChanged(); });
    onText(ui.ROTTargetPositionManual, [this] { ROTTargetChanged(); });
    onText(ui.ROTTargetPositionManualGrad, [this] { ROTTargetDmsChanged(0); });
    onText(ui.ROTTargetPositionManualPrimi, [this] { ROTTargetDmsChanged(1); });
    onText(ui.ROTTargetPositionManualSecondi, [this] { ROTTargetDmsChanged(2); });
    onText(ui.OffsetGradi, [this] { OffsetGradiChanged(); });
    onText(ui.OffsetPrimi, [this] { OffsetMinSecChanged(p_.ui->OffsetPrimi); });
    onText(ui.OffsetSecondi, [this] { OffsetMinSecChanged(p_.ui->OffsetSecondi); });
    onText(ui.LabPositionLimitMinROT, [this] { RotatorLimitFieldChanged(); });
    onText(ui.LabPositionLimitMaxROT, [this] { RotatorLimitFieldChanged(); });

    // Only digits are accepted, so the backlash field takes no sign, decimal point or comma. An
    // empty field is still allowed.
    ui.LabFOCBacklash->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), ui.LabFOCBacklash));

    // The fast radio button is read at the moment of the press. The lambdas hold the JogControl by
    // reference, and the unique_ptr members keep it alive for as long as this object.
    auto onJog = [w](QPushButton* b, JogControl& jog, bool inward, QRadioButton* fast) {
        QObject::connect(b, &QPushButton::pressed, w, [&jog, inward, fast] { jog.Press(inward, fast->isChecked()); });
        QObject::connect(b, &QPushButton::released, w, [&jog] { jog.Release(); });
    };
    onJog(ui.ButtonFOCIN, *focJog_, true, ui.RadioFOCJogFast);
    onJog(ui.ButtonFOCOUT, *focJog_, false, ui.RadioFOCJogFast);
    onJog(ui.ButtonROTLeft, *rotJog_, true, ui.RadioROTJogFast);
    onJog(ui.ButtonFOCRight, *rotJog_, false, ui.RadioROTJogFast);

    // Publishing the refresh through the panel context lets other parts refill the limit fields
    // without knowing AxisControls.
    p_.refreshLimitFields = [this] { RefreshLimitFields(); };
}

bool AxisControls::identified() const
{
    return p_.session->IsIdentified();
}

void AxisControls::notifyDisplay()
{
    display_.NotifyDisplay();
}

QString AxisControls::writeErrorText(const QString& error) const
{
    return TranslateText(QStringLiteral("Write error")) + QStringLiteral(" (") + error + QLatin1Char(')');
}

QString AxisControls::limitErrorText(const device::SettingResult& r, const QString& invalidText) const
{
    // Stage None means success and yields an empty string. At the Save stage, a Restarted outcome
    // reports its own error text and any other outcome reports a generic save error.
    switch (r.stage) {
    case SettingStage::None: break;
    case SettingStage::Invalid: return TranslateText(invalidText);
    case SettingStage::Write:
        return r.error.isEmpty() ? TranslateText(QStringLiteral("Communication error")) : r.error;
    case SettingStage::Save:
        return r.outcome == Outcome::Restarted ? r.error : TranslateText(QStringLiteral("Error saving parameters"));
    }
    return QString();
}

void AxisControls::finishLimits(const QString& error)
{
    // Whitespace-only text counts as no error. Success notifies the display.
    if (!error.trimmed().isEmpty())
        ShowErrorBox(error, p_.window);
    else
        notifyDisplay();
}

QString AxisControls::HaltAxis(Axis axis)
{
    // When no session is identified, the link is opened just for the halt and closed again
    // afterwards. A failure to open returns its error and nothing is halted.
    bool connectedHere = false;
    if (!identified()) {
        const QString error = connection_.SetConnection(false, false);
        if (!error.isEmpty())
            return error;
        connectedHere = true;
    }
    motion_.HaltAxis(axis);
    if (connectedHere)
        connection_.SetConnection(true, false);
    return QString();
}

// ---- Focuser ----

QString AxisControls::FocuserOutsideLimitsText(const device::FocuserTravel& t) const
{
    // Gives "…[min; max] unit", with both limits turned from micrometres into the display unit at
    // one decimal.
    return TranslateText(QStringLiteral("Focuser target outside the limits")) + QStringLiteral(" [") +
           FormatFixed(settings::ToDisplayUnit(t.minMicrometres, p_.useInches), 1) + QStringLiteral("; ") +
           FormatFixed(settings::ToDisplayUnit(t.maxMicrometres, p_.useInches), 1) + QStringLiteral("] ") +
           settings::UnitText(p_.useInches);
}

QString AxisControls::MoveFocuserTo(std::int32_t steps)
{
    return focuserMoved(motion_.MoveFocuserTo(steps));
}

QString AxisControls::focuserMoved(const device::MoveResult& r)
{
    // Ok and Busy return empty strings, so the caller keeps the link. NotConnected shows the
    // message and also returns it. Other failures are told apart by the stage they stopped at.
    switch (r.outcome) {
    case Outcome::Ok: return QString();
    case Outcome::Busy: return QString();
    case Outcome::NotConnected: return ShowTranslatedError(NotConnectedText, p_.window);
    case Outcome::OutOfRange: {
        // Nothing was sent and the link is fine: the caller keeps polling.
        ShowErrorBox(FocuserOutsideLimitsText(r.travel), p_.window);
        return QString();
    }
    default: break;
    }
    switch (r.stage) {
    case MoveStage::Wake: return ShowTranslatedError(WakeFailedText, p_.window);
    case MoveStage::ReadPosition:
        return ShowTranslatedError(QStringLiteral("Communication error: unable setting target position"), p_.window);
    case MoveStage::WriteTarget:
        // The operator learns why the move did not start, not only that the panel dropped the link.
        ShowErrorBox(r.error, p_.window);
        return r.error;
    default: return QStringLiteral("Communication error");
    }
}

void AxisControls::ClientMoveFocuser(std::int32_t steps)
{
    if (motion_.movingCached(Axis::Focuser))
        return;
    // The target field is filled in the display unit, so it matches what the operator would type.
    const float um = StepsToUnits(*p_.conf, steps, Axis::Focuser);
    p_.ui->FOCTargetPositionManual->setText(FormatFixed(settings::ToDisplayUnit(um, p_.useInches), 1));
    // The move's error string is not used here. focuserMoved has already shown it.
    MoveFocuserTo(steps);
}

void AxisControls::FOCGoToExecute()
{
    // Checks run in order: a number first, then a connection, then the move; a move already
    // running is left alone without a message.
    const std::optional<double> typed = ParseNumber(p_.ui->FOCTargetPositionManual->text());
    if (!typed) {
        ShowErrorBox(NotANumberText(), p_.window);
        return;
    }
    if (!identified()) {
        ShowTranslatedError(NotConnectedText, p_.window);
        return;
    }
    if (motion_.movingCached(Axis::Focuser))
        return;
    // The typed value is in the display unit and Motion expects micrometres, so it is converted
    // back first.
    const QString error =
        focuserMoved(motion_.MoveFocuserToMicrometres(settings::FromDisplayUnit(*typed, p_.useInches)));
    // A failed move shows the panel as not connected; polling waits for the next connection.
    if (connection_.UpdateConnectionStatus(error))
        p_.pollTimer->start(Connection::PollIntervalMs);
    else
        p_.pollTimer->stop();
}

void AxisControls::FOCHaltExecute()
{
    const QString error = HaltAxis(Axis::Focuser);
    if (!error.isEmpty()) {
        ShowErrorBox(error, p_.window);
        return;
    }
    // The target is marked as stopped only after a halt that succeeded.
    markStopped(p_.ui->FOCTargetPositionManual);
}

// The target of a stopped move is not where the axis goes any more: the
// entry is emptied and says so until the operator types a new one.
void AxisControls::markStopped(QLineEdit* target)
{
    const QString old = target->text().trimmed();
    target->clear();
    // Example: a target of "1500.5" becomes an empty field with the placeholder "stopped (was
    // 1500.5)". The field is marked valid because it is now empty, and the status bar message
    // lasts 10000 ms.
    target->setPlaceholderText(old.isEmpty() ? TranslateText(QStringLiteral("stopped"))
                                             : TranslateText(QStringLiteral("stopped (was %1)")).arg(old));
    SetFieldValid(target, true);
    p_.ui->StatusBar->showMessage(TranslateText(QStringLiteral("Move stopped by STOP!")), 10000);
}

void AxisControls::FOCTargetChanged()
{
    QLineEdit* e = p_.ui->FOCTargetPositionManual;
    const std::optional<double> typed = ParseNumber(e->text());
    const device::MotionValues v = motion_.values();
    // The short-circuit stops an unparsed value from being dereferenced. Limits kept in tenths are
    // compared with the micrometre target inside FocuserTargetWithinLimits.
    SetFieldValid(e, typed && device::FocuserTargetWithinLimits(settings::FromDisplayUnit(*typed, p_.useInches),
                                                                v.focuserLimitMinTenths, v.focuserLimitMaxTenths));
}

void AxisControls::BacklashChanged()
{
    QLineEdit* e = p_.ui->LabFOCBacklash;
    const std::optional<double> typed = ParseNumber(e->text());
    SetFieldValid(e, typed && device::BacklashValid(settings::FromDisplayUnit(*typed, p_.useInches)));
}

void AxisControls::SetPositionLimitsFOCExecute()
{
    if (!limitEditing_)
        return;
    const std::optional<double> max = ParseNumber(p_.ui->LabPositionLimitMaxFOC->text());
    const std::optional<double> min = ParseNumber(p_.ui->LabPositionLimitMinFOC->text());
    QString error;
    // Motion takes the maximum before the minimum, both turned into micrometres.
    if (max && min)
        error = limitErrorText(motion_.SetFocuserLimits(settings::FromDisplayUnit(*max, p_.useInches),
                                                        settings::FromDisplayUnit(*min, p_.useInches)),
                               QStringLiteral("Not valid limits! Limits: [-1000000;+1000000]"));
    finishLimits(error);
}

void AxisControls::SetBacklashFOCExecute()
{
    const std::optional<int> typed = ParseInteger(p_.ui->LabFOCBacklash->text());
    // -1 is used only when typed is empty, and the !typed test below catches that case first.
    const double um = typed ? settings::FromDisplayUnit(*typed, p_.useInches) : -1;
    QString error;
    if (!typed || !device::BacklashValid(um)) {
        // The maximum backlash is shown in the display unit, truncated to a whole number, as
        // "[0;N] unit".
        const double shown = std::trunc(settings::ToDisplayUnit(device::MaxBacklashMicrometres, p_.useInches));
        error = TranslateText(QStringLiteral("Not valid limits! Limits:")) + QStringLiteral(" [0;") +
                QString::number(static_cast<long long>(shown)) + QStringLiteral("] ") +
                settings::UnitText(p_.useInches);
    } else {
        error = limitErrorText(motion_.SetFocuserBacklash(um), QString());
    }
    if (!error.isEmpty())
        ShowErrorBox(error, p_.window);
}

void AxisControls::RefreshLimitFields()
{
    Ui::TDromiFoc& ui = *p_.ui;
    const device::MotionValues v = motion_.values();
    // Rotator limits are divided by 10000 and focuser limits, kept in tenths of a micrometre, by
    // 10 before the unit conversion. Example: 500000 tenths shows as 50000 in micrometres.
    ui.LabPositionLimitMaxROT->setText(numberText(v.rotatorLimitMax / 10000));
    ui.LabPositionLimitMinROT->setText(numberText(v.rotatorLimitMin / 10000));
    ui.LabPositionLimitMaxFOC->setText(numberText(settings::ToDisplayUnit(v.focuserLimitMaxTenths / 10, p_.useInches)));
    ui.LabPositionLimitMinFOC->setText(numberText(settings::ToDisplayUnit(v.focuserLimitMinTenths / 10, p_.useInches)));
    const float backlash = StepsToUnits(v.backlashSteps, Axis::Focuser, v.focuserFeed);
    // Rounding is half to even, so 12.5 shows as 12 and 13.5 as 14.
    ui.LabFOCBacklash->setText(QString::number(
        static_cast<long long>(settings::RoundHalfEven(settings::ToDisplayUnit(backlash, p_.useInches)))));
    // The sign stays on the degrees field, so a negative offset under one degree shows degrees
    // "-0".
    const Dms offset = SplitAngle(v.offsetAngle);
    ui.OffsetGradi->setText(offset.degrees);
    ui.OffsetPrimi->setText(offset.minutes);
    ui.OffsetSecondi->setText(offset.seconds);
}

} // namespace qz::core
