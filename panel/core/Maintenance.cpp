#include "Maintenance.h"

#include "Clock.h"
#include "Communicationobjects.h"
#include "PanelContext.h"
#include "Translator.h"
#include "ui_Maindromifoc.h"

#include <QMainWindow>

#include <chrono>

namespace qz::core {

void Maintenance::TorqueExecute()
{
    if (!p_.comm->IsConnected()) {
        ShowTranslatedError(QStringLiteral("Device not connected!"), p_.window);
        return;
    }
    const int tag = p_.ui->Torque->data().toInt();
    const std::uint8_t bothAxes = 3;
    const bool ok = p_.comm->Transact(tag == 0 ? kCmdTorqueOn : kCmdTorqueOff, &bothAxes, 1);
    if (ok || tag >= 1000)
        clock().sleepFor(std::chrono::milliseconds(400));
    else
        ShowTranslatedError(QStringLiteral("Communication error!"), p_.window);
}

} // namespace qz::core
