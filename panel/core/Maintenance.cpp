/*
 * Runs the Torque action: with no identified unit it only shows an error; otherwise tag 0 switches
 * torque on and any other tag switches it off.
 */
#include "Maintenance.h"

#include "Clock.h"
#include "PanelContext.h"
#include "Session.h"
#include "Translator.h"
#include "ui_Maindromifoc.h"

#include <QMainWindow>

#include <chrono>

namespace qz::core {

void Maintenance::TorqueExecute()
{
    if (!p_.session->IsIdentified()) {
        ShowTranslatedError(QStringLiteral("Device not connected!"), p_.window);
        return;
    }
    const int tag = p_.ui->Torque->data().toInt();
    const bool ok = p_.session->Torque(tag == 0).ok();
    // Tags of 1000 or more pause 400 ms even when the command failed.
    if (ok || tag >= 1000)
        clock().sleepFor(std::chrono::milliseconds(400));
    else
        ShowTranslatedError(QStringLiteral("Communication error!"), p_.window);
}

} // namespace qz::core
