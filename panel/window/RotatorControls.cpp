/*
 * Handles the rotator group of the panel: go-to, halt, park, the target entered in decimal degrees
 * or in D/M/S, the camera angle offset and the rotator limits. Moves go through motion_, which
 * returns an outcome and the stage it reached; each handler turns these into an error box or an
 * updated target field. The decimal target and the three D/M/S fields are kept in step: editing
 * one side rewrites the other with its signals blocked, so the two change handlers never trigger
 * each other.
 */
#include "AxisControls.h"

#include "CachedValues.h"
#include "Dialogs.h"
#include "PanelContext.h"
#include "Session.h"
#include "Translator.h"
#include "ui_Maindromifoc.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QSignalBlocker>

#include <algorithm>
#include <array>
#include <cmath>

namespace qz::core {

using device::Axis;
using device::MoveStage;
using device::Outcome;

namespace {

// A field that is not an integer counts as 0.
int intOrZero(const QLineEdit* e)
{
    // An empty or non-integer text such as "abc" gives 0.
    return ParseInteger(e->text()).value_or(0);
}

// The sign of a D/M/S entry is the degrees field's own minus, so "-0" is negative.
bool typedMinus(const QLineEdit* degrees)
{
    // Leading blanks are trimmed first, so " -5" also counts as negative.
    return degrees->text().trimmed().startsWith(QLatin1Char('-'));
}

// Writes a field's text without running its change handler.
void setQuietly(QLineEdit* e, const QString& text)
{
    // The blocker holds only until the end of this function, so later edits by the operator still
    // run the handler.
    const QSignalBlocker block(e);
    e->setText(text);
}

} // namespace

void AxisControls::MoveRotatorTo(double cameraDegrees)
{
    const device::MoveResult r = motion_.MoveRotatorTo(cameraDegrees);
    // Busy returns without a message. The out-of-range text shows the allowed window with one
    // decimal, e.g. " (-10.0 ; 350.0)".
    switch (r.outcome) {
    case Outcome::Busy: return;
    case Outcome::NotConnected: ShowTranslatedError(QStringLiteral("Device not connected!"), p_.window); return;
    case Outcome::OutOfRange:
        ShowErrorBox(TranslateText(QStringLiteral("Angolo di rotazione non consentito")) + QStringLiteral(" (") +
                         FormatFixed(r.window.min, 1) + QStringLiteral(" ; ") + FormatFixed(r.window.max, 1) +
                         QLatin1Char(')'),
                     p_.window);
        return;
    default: break;
    }
    // A failed wake means the move never started, so the target field keeps its old text.
    if (r.stage == MoveStage::Wake) {
        ShowTranslatedError(QStringLiteral("Communication error: unable exit from sleep"), p_.window);
        return;
    }
    // The target field is written once the wake has succeeded, so it shows the request even when
    // writing the target fails just after.
    p_.ui->ROTTargetPositionManual->setText(FormatFixed(static_cast<float>(cameraDegrees), 3));
    if (r.stage == MoveStage::WriteTarget)
        ShowErrorBox(writeErrorText(r.error), p_.window);
}

void AxisControls::ClientMoveRotator(double cameraDegrees)
{
    // While the cached state says the rotator moves, a client request is dropped without a
    // message.
    if (motion_.movingCached(Axis::Rotator))
        return;
    // Rounded to three decimals before it is shown, e.g. 12.34567 gives 12346 / 1000 = 12.346.
    p_.ui->ROTTargetPositionManual->setText(FormatFixed(std::nearbyint(cameraDegrees * 1000) / 1000, 3));
    MoveRotatorTo(cameraDegrees);
}

void AxisControls::ROTGoToExecute()
{
    // The number is checked before the connection, so a bad entry is reported even while
    // disconnected.
    const std::optional<double> target = ParseNumber(p_.ui->ROTTargetPositionManual->text());
    if (!target) {
        ShowErrorBox(NotANumberText(), p_.window);
        return;
    }
    if (!identified()) {
        ShowTranslatedError(QStringLiteral("Device not connected!"), p_.window);
        return;
    }
    if (motion_.movingCached(Axis::Rotator))
        return;
    MoveRotatorTo(*target);
}

void AxisControls::ROTHaltExecute()
{
    const QString error = HaltAxis(Axis::Rotator);
    if (!error.isEmpty()) {
        ShowErrorBox(error, p_.window);
        return;
    }
    // The target field is marked stopped only when the halt reported no error.
    markStopped(p_.ui->ROTTargetPositionManual);
}

void AxisControls::GoToParkExecute()
{
    // NotConnected is checked first, then the stage that failed; only a park that passed both wake
    // and target write updates the field.
    const device::MoveResult r = motion_.Park();
    if (r.outcome == Outcome::NotConnected)
        ShowTranslatedError(QStringLiteral("Device not connected!"), p_.window);
    else if (r.stage == MoveStage::Wake)
        ShowTranslatedError(QStringLiteral("Communication error: unable exit from sleep"), p_.window);
    else if (r.stage == MoveStage::WriteTarget)
        ShowErrorBox(writeErrorText(r.error), p_.window);
    else
        // Park goes to the mechanical zero: as a camera angle that is the offset.
        p_.ui->ROTTargetPositionManual->setText(FormatFixed(motion_.values().offsetAngle, 3));
}

// ---- Target entry ----

void AxisControls::ROTTargetChanged()
{
    Ui::TDromiFoc& ui = *p_.ui;
    const std::optional<double> v = ParseNumber(ui.ROTTargetPositionManual->text());
    if (!v)
        return;
    const device::MotionValues m = motion_.values();
    // Only a value inside the window from offset and limits fills the D/M/S fields.
    const device::AngleWindow w = device::RotatorEntryWindow(m.offsetAngle, m.rotatorLimitMin, m.rotatorLimitMax);
    const std::array<QLineEdit*, 3> dms{ui.ROTTargetPositionManualGrad, ui.ROTTargetPositionManualPrimi,
                                        ui.ROTTargetPositionManualSecondi};
    const bool inside = *v >= w.min && *v <= w.max;
    if (inside) {
        // The D/M/S fields show the angle after ReduceAngle, so they can differ from the decimal
        // value typed.
        const Dms split = SplitAngle(device::ReduceAngle(*v));
        setQuietly(dms[0], split.degrees);
        setQuietly(dms[1], split.minutes);
        setQuietly(dms[2], split.seconds);
    } else {
        for (QLineEdit* e : dms)
            setQuietly(e, QStringLiteral("0"));
    }
    SetFieldValid(ui.ROTTargetPositionManual, inside);
    for (QLineEdit* e : dms)
        SetFieldValid(e, inside);
}

void AxisControls::ROTTargetDmsChanged(int field)
{
    Ui::TDromiFoc& ui = *p_.ui;
    const std::array<QLineEdit*, 3> dms{ui.ROTTargetPositionManualGrad, ui.ROTTargetPositionManualPrimi,
                                        ui.ROTTargetPositionManualSecondi};
    // field is the index into dms: 0 degrees, 1 minutes, 2 seconds; any other value is outside the
    // array.
    QLineEdit* changed = dms[static_cast<std::size_t>(field)];
    // Each field keeps its range: 0..360 degrees, 0..60 minutes and seconds.
    const int limit = field == 0 ? 360 : 60;
    // Only integers out of range are rewritten: "75" in minutes becomes "60", and "-3" becomes
    // "0". "-0" in degrees parses as 0 and stays, keeping its sign. Non-integers stay as typed and
    // count as 0 below.
    if (const std::optional<int> v = ParseInteger(changed->text()); v && (*v > limit || *v < 0))
        setQuietly(changed, QString::number(std::clamp(*v, 0, limit)));

    const device::MotionValues m = motion_.values();
    const double t = device::ReduceAngle(
        device::DmsToDegrees(intOrZero(dms[0]), intOrZero(dms[1]), intOrZero(dms[2]), typedMinus(dms[0])));
    // The limits are divided by 10000 and shifted by the offset, e.g. offset 5 and limit 1800000
    // give 5 + 180 = 185.
    const double upper = m.offsetAngle + m.rotatorLimitMax / 10000;
    const double lower = m.offsetAngle + m.rotatorLimitMin / 10000;
    // ChooseTurn picks the decimal target from the reduced angle, the present camera angle and
    // both bounds.
    const double target = device::ChooseTurn(t, m.cameraAngle, lower, upper);
    // Written quietly, so ROTTargetChanged does not run and rewrite the D/M/S fields being typed
    // in.
    setQuietly(ui.ROTTargetPositionManual, FormatFixed(std::nearbyint(target * 1000) / 1000, 3));
    SetFieldValid(ui.ROTTargetPositionManual, true);
    for (QLineEdit* e : dms)
        SetFieldValid(e, true);
}

// ---- Camera angle offset ----

void AxisControls::OffsetGradiChanged()
{
    QLineEdit* e = p_.ui->OffsetGradi;
    const std::optional<int> v = ParseInteger(e->text());
    if (!v) {
        SetFieldValid(e, false);
        return;
    }
    // Values past ±20 are pulled back, e.g. "35" gives "20" and "-25" gives "-20".
    const int kept = std::clamp(*v, -20, 20);
    // "-0" stays as typed: its minus is the sign of the minutes and seconds.
    const QString text = kept == 0 && typedMinus(e) ? QStringLiteral("-0") : QString::number(kept);
    // The field is rewritten only when its text differs from the kept form.
    if (e->text() != text)
        setQuietly(e, text);
    SetFieldValid(e, true);
}

void AxisControls::OffsetMinSecChanged(QLineEdit* field)
{
    // Only values above 60 are capped; negatives and non-integers are left as typed.
    if (const std::optional<int> v = ParseInteger(field->text()); v && *v > 60)
        setQuietly(field, QStringLiteral("60"));
}

void AxisControls::ROTSetZEROExecute(bool fromOperator)
{
    if (!identified()) {
        ShowErrorBox(QStringLiteral("DromiFoc not connected!"), p_.window);
        return;
    }
    // The confirmation is asked only when fromOperator is set; AllineaOffsetTRUEValueExecute
    // passes false because it has asked its own question.
    if (fromOperator &&
        ShowMessageBox(TranslateText(QStringLiteral(
                           "Verrà impostato l'angolo di rotazione telecamera rispetto allo zero del QZ. Procedere?")),
                       p_.window->windowTitle(), box::YesNo | box::IconQuestion, p_.window) != Answer::Yes)
        return;
    const Ui::TDromiFoc& ui = *p_.ui;
    // Non-integer fields count as 0, and the sign comes from the degrees field's own minus.
    const device::SettingResult r = motion_.SetCameraOffset(intOrZero(ui.OffsetGradi), intOrZero(ui.OffsetPrimi),
                                                            intOrZero(ui.OffsetSecondi), typedMinus(ui.OffsetGradi));
    if (r.outcome == Outcome::NotConnected)
        ShowErrorBox(QStringLiteral("DromiFoc not connected!"), p_.window);
    else if (!r.ok())
        ShowErrorBox(writeErrorText(r.error), p_.window);
    else
        notifyDisplay();
}

void AxisControls::AllineaOffsetTRUEValueExecute()
{
    if (ShowMessageBox(TranslateText(QStringLiteral("Reset angolo rotazione telecamera?")), p_.window->windowTitle(),
                       box::YesNo | box::IconQuestion, p_.window) != Answer::Yes)
        return;
    // setText is not quiet here, so the offset fields' change handlers run on the new zeros.
    for (QLineEdit* e : {p_.ui->OffsetGradi, p_.ui->OffsetPrimi, p_.ui->OffsetSecondi})
        e->setText(QStringLiteral("0"));
    ROTSetZEROExecute(false);
}

// ---- Rotator limits ----

void AxisControls::RotatorLimitFieldChanged()
{
    const std::optional<double> min = ParseNumber(p_.ui->LabPositionLimitMinROT->text());
    const std::optional<double> max = ParseNumber(p_.ui->LabPositionLimitMaxROT->text());
    // Only marks the fields; nothing is sent to the unit.
    SetFieldValid(p_.ui->LabPositionLimitMinROT, min && device::RotatorMinFieldPlausible(*min));
    SetFieldValid(p_.ui->LabPositionLimitMaxROT, max && device::RotatorMaxFieldPlausible(*max));
}

void AxisControls::SetPositionLimitsROTExecute()
{
    // Does nothing unless limit editing is active.
    if (!limitEditing_)
        return;
    const std::optional<int> min = ParseInteger(p_.ui->LabPositionLimitMinROT->text());
    const std::optional<int> max = ParseInteger(p_.ui->LabPositionLimitMaxROT->text());
    QString error;
    // SetRotatorLimits is called only when both fields parse as integers; otherwise error stays
    // empty for finishLimits.
    if (min && max)
        error = limitErrorText(motion_.SetRotatorLimits(*min, *max),
                               QStringLiteral("Not valid limits! Limits: [-360;+360]"));
    finishLimits(error);
}

} // namespace qz::core
