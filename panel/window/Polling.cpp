#include "Polling.h"

#include "CachedValues.h"
#include "Communicationobjects.h"
#include "Config.h"
#include "Configmodule.h"
#include "Connection.h"
#include "LengthUnit.h"
#include "PanelContext.h"
#include "PanelState.h"
#include "Theme.h"
#include "Unit.h"
#include "Translator.h"
#include "ui_Maindromifoc.h"

#include <QAction>
#include <QMainWindow>

#include <array>
#include <cmath>
#include <utility>

namespace qz::core {

namespace {

void setLamp(QWidget* lamp, bool lit)
{
    if (!lamp)
        return;
    const QColor c = lit ? lampLit() : lampUnlit();
    if (lamp->palette().color(QPalette::Window) == c && lamp->autoFillBackground())
        return;
    paintState(lamp, lit ? StateColour::LampLit : StateColour::LampUnlit);
}

void setText(QLabel* l, const QString& t)
{
    if (l->text() != t)
        l->setText(t);
}

void setText(QLineEdit* e, const QString& t)
{
    if (e->text() != t)
        e->setText(t);
}

void enableAll(const std::vector<QAction*>& actions, bool on)
{
    for (QAction* a : actions)
        if (a->isEnabled() != on)
            a->setEnabled(on);
}

} // namespace

Polling::Polling(PanelContext& panel, Connection& connection) : p_(panel), c_(connection)
{
    p_.refreshStatusDisplay = [this] {
        RefreshPositionDisplay();
        RefreshActionStates();
    };
}

int Polling::phase() const
{
    return p_.session->phase();
}

void Polling::AfterPoll(const device::PollResult& r)
{
    if (r.outcome != device::Outcome::NotConnected) {
        QString error;
        if (r.outcome != device::Outcome::Ok)
            error = r.error.isEmpty() ? QStringLiteral("Generic communication error") : r.error;
        else if (r.phase == 7 && p_.ui->CheckUpdateXML->isChecked()) {
            const device::LineLease held = p_.unit->lease();
            p_.conf->RefreshTree();
        }
        RefreshPositionDisplay();
        RefreshDiagnostics();
        if (!c_.UpdateConnectionStatus(error))
            RefreshPositionDisplay(); // the values are no longer the unit's
    } else {
        c_.UpdateConnectionStatus(QString());
    }
    RefreshActionStates();
}

void Polling::RefreshPositionDisplay()
{
    const TConf& conf = *p_.conf;
    Ui::TDromiFoc& ui = *p_.ui;
    const device::StatusSnapshot snap = p_.session->snapshot();
    const auto pF = static_cast<float>(snap.position[0]);
    const auto pR = static_cast<float>(snap.position[1]);
    const auto offset = static_cast<float>(snap.rotatorOffset);
    const std::uint32_t reg = snap.statusRegister;

    // Each cached read is a search through the document: fetch the rotator's
    // feed once for both of its angles.
    const float rotatorFeed = cachedFeedPerStep(conf, Axis::Rotator);
    const float f = StepsToUnits(conf, std::trunc(pF), Axis::Focuser);
    const float a = StepsToUnits(static_cast<double>(pR) + offset, Axis::Rotator, rotatorFeed);
    const float r = StepsToUnits(pR, Axis::Rotator, rotatorFeed);

    // Translating reads languages.ini, which ten refreshes a second need not
    // do: again only when the start-up has set another language since.
    if (positionCaption_.isNull() || captionLanguage_ != currentLanguage()) {
        captionLanguage_ = currentLanguage();
        positionCaption_ = TranslateText(QStringLiteral("Position:"));
        realPositionCaption_ = TranslateText(QStringLiteral("ROT Real Position:"));
    }
    const QString unit = settings::UnitText(p_.useInches);
    const std::array<QWidget*, 7> values{ui.FOCCurrentPosition,
                                         ui.ROTCurrentPosition,
                                         ui.LabFOCCurrentPosition,
                                         ui.LabROTCurrentPosition,
                                         ui.LabROTCurrentPosition_2,
                                         ui.QZTruePosition,
                                         ui.Temperature};
    // Greyed, they still say where the axes were last seen, but not that they are there now.
    const bool live = snap.valid && !snap.stale;
    for (QWidget* w : values)
        if (w->isEnabled() != live)
            w->setEnabled(live);
    if (!snap.valid) {
        // Nothing read yet: no number that could pass for a reading.
        const QString none = QStringLiteral("--");
        setText(ui.FOCCurrentPosition, none);
        setText(ui.ROTCurrentPosition, none);
        // The start-up adds the unit to this caption once the settings are read.
        setText(ui.LabFOCCurrentPosition, positionCaption_ + QLatin1Char(' ') + none);
        setText(ui.LabROTCurrentPosition, positionCaption_ + QLatin1Char(' ') + none + QStringLiteral(" DEG"));
        setText(ui.LabROTCurrentPosition_2, QString());
        setText(ui.QZTruePosition, realPositionCaption_ + QLatin1Char(' ') + none + QStringLiteral(" DEG"));
        setText(ui.LabStatusRegister, QString());
        setText(ui.Temperature, QString());
    } else {
        setText(ui.FOCCurrentPosition, FormatFixed(f, 1));
        setText(ui.ROTCurrentPosition, FormatFixed(a, 2));
        setText(ui.LabStatusRegister, FormatRegister(reg));
        setText(ui.LabFOCCurrentPosition, positionCaption_ + QLatin1Char(' ') +
                                              FormatFixed(settings::ToDisplayUnit(f, p_.useInches), 1) +
                                              QLatin1Char(' ') + unit);
        p_.lastFocuserPosition = f;
        p_.lastCameraAngle = a;
        setText(ui.LabROTCurrentPosition, positionCaption_ + FormatFixed(a, 3) + QStringLiteral(" DEG"));
        const Dms dms = SplitAngle(a);
        setText(ui.LabROTCurrentPosition_2, QStringLiteral("(") + dms.degrees + QStringLiteral("°") + dms.minutes +
                                                QStringLiteral("'") + dms.seconds + QStringLiteral("\")"));
        setText(ui.QZTruePosition,
                realPositionCaption_ + QLatin1Char(' ') + FormatFixed(r, 3) + QStringLiteral(" DEG"));
        setText(ui.Temperature, FormatTemperature(snap.temperature));
    }

    // The settings dialog's lamps carry the same object names as the window's.
    // A lamp lit from values that are no longer the unit's would say an axis still moves.
    const Lamps l = live ? lampsFor(reg) : Lamps{};
    const std::array<std::pair<QWidget*, bool>, 6> lamps{{{ui.FOCMoving, l.focMoving},
                                                          {ui.FOCDiagnosys, l.focDiagnosis},
                                                          {ui.FOCNoOrigin, l.focNoOrigin},
                                                          {ui.ROTMoving, l.rotMoving},
                                                          {ui.ROTDiagnosys, l.rotDiagnosis},
                                                          {ui.ROTNoOrigin, l.rotNoOrigin}}};
    if (TDromiFocConfig* dlg = p_.settingsDialog; dlg && dialogLamps_.empty())
        for (const auto& lamp : lamps)
            dialogLamps_.push_back(dlg->findChild<QWidget*>(lamp.first->objectName()));
    for (std::size_t i = 0; i < lamps.size(); ++i) {
        setLamp(lamps[i].first, lamps[i].second);
        if (i < dialogLamps_.size())
            setLamp(dialogLamps_[i], lamps[i].second);
    }

    // The side panel opens by itself for each new trouble (an axis without
    // origin, a diagnosis), once: an operator who closes it keeps it closed
    // until something else goes wrong.
    if (live) {
        const std::uint32_t troubles =
            (~reg & (status::FocOrigin | status::RotOrigin)) | (reg & (status::FocDiagnosis | status::RotDiagnosis));
        if ((troubles & ~shownTroubles_) && ui.PannelloLateraleUtente->isHidden())
            ui.Toggleadvanced->trigger();
        shownTroubles_ = troubles;
    }
}

void Polling::RefreshDiagnostics()
{
    const device::StatusSnapshot snap = p_.session->snapshot();
    const std::uint32_t reg = snap.statusRegister;
    setText(p_.ui->EditDiagFOC, diagnosisText(reg, status::FocDiagnosis, snap.errorCode[0]));
    setText(p_.ui->EditDiagROT, diagnosisText(reg, status::RotDiagnosis, snap.errorCode[1]));
}

void Polling::RefreshActionStates()
{
    const device::StatusSnapshot snap = p_.session->snapshot();
    const bool id = p_.unit->linkState() != device::LinkState::Closed;
    const ActionStates s = actionStates(id, snap.linked ? snap.statusRegister : 0);
    if (groups_.empty()) {
        // Looked up once: a name search through the window every cycle costs more than the cycle's display work.
        for (const QStringList* names :
             {&maintenanceActions(), &focuserActions(), &rotatorActions(), &bothAxesActions(), &unitActions()}) {
            std::vector<QAction*> group;
            for (const QString& n : *names)
                if (auto* a = p_.window->findChild<QAction*>(n))
                    group.push_back(a);
            groups_.push_back(std::move(group));
        }
    }
    enableAll(groups_[0], s.maintenance);
    enableAll(groups_[1], s.focuser);
    enableAll(groups_[2], s.rotator);
    enableAll(groups_[3], s.both);
    enableAll(groups_[4], s.unit);
    setText(p_.ui->LabQ, QString::number(snap.semicircle));
}

} // namespace qz::core
