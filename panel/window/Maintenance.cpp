/*
 * Holds the panel's maintenance actions: homing, diagnosis reset, torque, factory reset and
 * forcing the position. bind connects the form's actions to the handlers. Each handler calls the
 * session or the document and reports a failure in a translated error box. The factory reset first
 * backs up the present parameters, then resets, reconnects and notifies the display, and it stops
 * at the first step that fails.
 */
#include "Maintenance.h"

#include "Clock.h"
#include "Configmodule.h"
#include "Connection.h"
#include "Dialogs.h"
#include "Displaycommunication.h"
#include "DocumentValues.h"
#include "PanelContext.h"
#include "Paths.h"
#include "Session.h"
#include "Translator.h"
#include "WholeSet.h"
#include "ui_Maindromifoc.h"

#include <QMainWindow>

#include <chrono>

namespace qz::core {

void Maintenance::bind()
{
    // The window is the connection context, so the handlers are disconnected when it is destroyed.
    const Ui::TDromiFoc& ui = *p_.ui;
    QObject::connect(ui.HomingFocuser, &QAction::triggered, p_.window,
                     [this] { HomingExecute(device::Axis::Focuser); });
    QObject::connect(ui.HomingRotator, &QAction::triggered, p_.window,
                     [this] { HomingExecute(device::Axis::Rotator); });
    QObject::connect(ui.ResetDiagnosy, &QAction::triggered, p_.window, [this] { ResetDiagnosyExecute(); });
    QObject::connect(ui.DriverResetToFactory, &QAction::triggered, p_.window,
                     [this] { DriverResetToFactoryExecute(); });
    QObject::connect(ui.ButtonForcePosition, &QPushButton::clicked, p_.window, [this] { ForcePositionExecute(); });
}

void Maintenance::HomingExecute(device::Axis axis)
{
    // A successful start is silent; the message names the axis that failed.
    if (p_.session->Home(axis).ok())
        return;
    ShowTranslatedError(axis == device::Axis::Focuser ? QStringLiteral("Errore start focuser homing!")
                                                      : QStringLiteral("Errore start rotator homing!"),
                        p_.window);
}

void Maintenance::ResetDiagnosyExecute()
{
    if (p_.session->ResetDiagnosis().ok()) {
        // The lamps should not wait for the polling to get round to the register.
        std::int32_t reg = 0;
        // The value read and the outcome of this read are both discarded.
        p_.session->ReadParameter(device::StatusName, 0, reg);
        return;
    }
    ShowTranslatedError(QStringLiteral("Reset diagnosys error!"), p_.window);
}

void Maintenance::TorqueExecute()
{
    if (!p_.session->IsIdentified()) {
        ShowTranslatedError(QStringLiteral("Device not connected!"), p_.window);
        return;
    }
    // The tag comes from the Torque action's data. Only 0 passes true to Torque; -1 and 1000 pass
    // false.
    const int tag = p_.ui->Torque->data().toInt();
    const bool ok = p_.session->Torque(tag == 0).ok();
    // A tag of 1000 or more waits 400 ms whether or not the call succeeded and never shows an
    // error; a lower tag waits only on success.
    if (ok || tag >= 1000)
        clock().sleepFor(std::chrono::milliseconds(400));
    else
        ShowTranslatedError(QStringLiteral("Communication error!"), p_.window);
}

void Maintenance::DriverResetToFactoryExecute()
{
    // The second button is the default, so a careless Enter does not start the reset.
    if (TranslatedMessageBox(QStringLiteral("Reset del driver alle impostazioni di fabbrica. Continuare?"),
                             ApplicationTitle, box::YesNo | box::IconQuestion | box::DefaultSecond,
                             p_.window) != Answer::Yes)
        return;
    // The tuned set is gone after the reset: it is kept first, or nothing happens.
    const device::PresentBackup backup =
        device::BackupPresentSet(*p_.session, QString::fromStdString(qz::configFolder()));
    if (!backup.ok()) {
        ShowErrorBox(TranslateText(QStringLiteral("No backup of the present parameters could be made, so the QZ was "
                                                  "not reset:")) +
                         QLatin1Char(' ') + backup.error,
                     p_.window);
        return;
    }
    // The unit is silent while it restores its parameters; the session waits
    // for it to identify again before the reconnection reads the new set.
    bool ok = p_.session->FactoryReset().ok();
    // The reconnection runs only after a successful reset, and its empty result means success.
    if (ok)
        ok = connection_.SetConnection(false, true).isEmpty();
    if (ok) {
        display_.NotifyDisplay();
        return;
    }
    ShowTranslatedError(
        QStringLiteral("Communication error. Please disconnect all devices from power e try to reconnect."), p_.window);
}

void Maintenance::ForcePositionExecute()
{
    QString error;
    // Each axis gets set_position 1, even after a failure. Errors are joined by newlines, so two
    // failures show two lines in one box.
    for (int axis = 0; axis < device::AxisCount; ++axis) {
        const QString e = p_.conf->WriteProperty(device::DeviceName, QStringLiteral("set_position"), 0, axis, 1);
        if (!e.isEmpty())
            error += (error.isEmpty() ? QString() : QStringLiteral("\n")) + e;
    }
    if (!error.isEmpty())
        ShowErrorBox(error, p_.window);
}

} // namespace qz::core
