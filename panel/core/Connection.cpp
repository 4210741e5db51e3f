/*
 * Opens, checks and closes the serial link to the unit and keeps the main window's status display
 * in step with it. SetConnection always closes the port first, then for a connect reopens it,
 * identifies the unit, optionally uploads the configuration and wakes the driver, and restarts
 * polling only when all of that succeeded. UpdateConnectionStatus redraws each status widget only
 * when its shown value changed, remembering the last shown state in the shown* members.
 * SetClientConnected counts the clients sharing the link so that only the last give-back closes
 * it.
 */
#include "Connection.h"

#include "CachedValues.h"
#include "Clock.h"
#include "Communicationobjects.h"
#include "Config.h"
#include "Configmodule.h"
#include "PanelContext.h"
#include "PanelState.h"
#include "Paths.h"
#include "PortScan.h"
#include "Theme.h"
#include "TickTimer.h"
#include "Translator.h"
#include "TrayAnimation.h"
#include "Waitform.h"
#include "ui_Maindromifoc.h"

#include <QComboBox>
#include <QLabel>
#include <QMainWindow>

namespace qz::core {

namespace {

// Any colour other than greenYellow paints as Bad, including the position panels' own colours.
void paint(QWidget* w, const QColor& c)
{
    paintState(w, c == greenYellow() ? StateColour::Good : StateColour::Bad);
}

} // namespace

bool Connection::identified() const
{
    return p_.comm && p_.comm->IsConnected();
}

QString Connection::VersionText() const
{
    // When the unit is not identified the identity fields stay default and versionText is told so.
    const bool id = identified();
    Identity i;
    if (id) {
        i.identM = p_.comm->ident_m;
        i.identC = p_.comm->ident_c;
        i.major = p_.comm->version_major;
        i.minor = p_.comm->version_minor;
        i.identMs = p_.comm->ident_ms;
    }
    return versionText(id, i);
}

QString Connection::SetConnection(bool disconnect, bool loadConfiguration)
{
    QString error;
    // Polling and the toolbar are stopped first so no tick or user command uses the port while it
    // is being reopened; both come back at the end whatever the outcome.
    p_.pollTimer->stop();
    p_.ui->MyToolBar->setEnabled(false);
    if (p_.settingsDialog)
        p_.settingsDialog->SetConnectionButtonsEnabled(false);

    TMyDevice* port = p_.comm->GetPort();
    port->SetOpen(false);
    // Shows the state of the port just closed before any reconnect is tried.
    UpdateConnectionStatus(QString());

    if (!disconnect) {
        port->SetName(p_.comPort->currentText().toStdString());
        port->SetReadTimeout(ReadTimeoutMs);
        // The rate is fixed at 9600 whatever the port.
        port->SetBaudRate(9600);
        port->SetOpen(true);
        if (!port->IsOpen()) {
            error = TranslateText(linkCheckMessage(LinkCheck::PortNotOpen));
        } else {
            // The port is given time to settle before the first identify request.
            clock().sleepFor(OpenSettle);
            const bool answered = p_.comm->Identify() && p_.comm->IsIdentified();
            const LinkCheck check = classifyLink(true, answered, p_.comm->plug_check);
            if (check != LinkCheck::Ok)
                error = TranslateText(linkCheckMessage(check));
        }
        // WakeDriver runs only after a successful upload because it decides from the cached status
        // that the upload just filled; its result does not affect error.
        if (error.isEmpty() && loadConfiguration) {
            error = UploadConfiguration();
            if (error.isEmpty())
                WakeDriver();
        }
        // The port is remembered only after the whole connect succeeded.
        if (error.isEmpty() && p_.savePort)
            p_.savePort();
    }

    const bool connected = UpdateConnectionStatus(error);
    if (connected) {
        // Last positions are reset so the first poll after connecting is not compared with values
        // from an earlier link.
        p_.pollTimer->start(PollIntervalMs);
        p_.lastFocuserPosition = 0;
        p_.lastCameraAngle = 0;
    }
    p_.ui->MyToolBar->setEnabled(true);
    if (p_.settingsDialog)
        p_.settingsDialog->SetConnectionButtonsEnabled(true);
    return error;
}

bool Connection::UpdateConnectionStatus(const QString& error)
{
    const bool id = identified();
    const bool connected = id && error.isEmpty();
    // Without a document the status register reads as 0.
    const std::uint32_t reg = p_.conf ? cachedStatus(*p_.conf) : 0;

    const QString text = statusBarText(connected, reg, VersionText());
    if (text != shownStatus_) {
        p_.statusPanel0->setText(text);
        shownStatus_ = text;
    }
    if (shownColour_ != int(connected)) {
        paint(p_.statusPanel0, connected ? greenYellow() : disconnectedRed());
        shownColour_ = int(connected);
    }
    if (shownPanels_ != int(connected)) {
        p_.ui->ScrollManualFOC->setEnabled(connected);
        p_.ui->ScrollManualROT->setEnabled(connected);
        if (p_.tray)
            p_.tray->setAnimated(connected);
        shownPanels_ = int(connected);
    }

    QAction* torque = p_.ui->Torque;
    const TorqueState t = torqueState(connected, reg);
    // Data -1 makes the next connected pass compare against -1, so after a reconnect the caption
    // is set and the action enabled again.
    if (!connected) {
        torque->setEnabled(false);
        torque->setData(-1);
    } else if (torque->data().toInt() != t.tag) {
        torque->setData(t.tag);
        torque->setText(t.caption);
        torque->setEnabled(true);
    }

    const QColor foc = positionPanelColour(connected, reg, status::FocOrigin);
    if (shownFoc_ != int(foc.rgb())) {
        paint(p_.ui->PanelPositionFOC, foc);
        shownFoc_ = int(foc.rgb());
    }
    const QColor rot = positionPanelColour(connected, reg, status::RotOrigin);
    if (shownRot_ != int(rot.rgb())) {
        paint(p_.ui->PanelPositionROT, rot);
        shownRot_ = int(rot.rgb());
    }
    return connected;
}

bool Connection::IsLinked() const
{
    return identified() && p_.pollTimer->isActive();
}

// A connect while already linked only adds to the count. Disconnect closes the link only for the
// last client; with more than one it just decrements. The count changes only when there was no
// error, so a failed connect is not counted and a failed close keeps the client counted.
QString Connection::SetClientConnected(bool connect)
{
    QString error;
    if (connect) {
        if (!IsLinked())
            error = SetConnection(false, true);
    } else if (clients_ <= 0) {
        // A give-back without a take (clients often release a link they never
        // took) must not push the count below zero: the next client's
        // give-back would then leave the unit linked with nobody using it.
        return error;
    } else if (clients_ == 1) {
        error = SetConnection(true, true);
    }
    if (error.isEmpty())
        clients_ += connect ? 1 : -1;
    return error;
}

// Nothing is sent when the cached status already shows the driver awake. The settle wait follows
// only when the unit accepted the torque-on request.
bool Connection::WakeDriver()
{
    if (driverAwake(cachedStatus(*p_.conf)))
        return true;
    p_.wait->setInfo(QStringLiteral("Wait driver on..."));
    p_.wait->show();
    const std::uint8_t bothAxes = 3;
    const bool ok = p_.comm->Transact(kCmdTorqueOn, &bothAxes, 1);
    if (ok)
        clock().sleepFor(WakeSettle);
    p_.wait->hide();
    return ok;
}

void Connection::RefreshPortList()
{
    const QStringList ports = scanPorts(QString::fromStdString(portsFolder()));
    p_.comPort->clear();
    p_.comPort->addItems(ports);
    // The main list selects its first port; the settings dialog list is left with nothing
    // selected.
    p_.comPort->setCurrentIndex(ports.isEmpty() ? -1 : 0);
    if (p_.settingsDialog) {
        QComboBox* list = p_.settingsDialog->portList();
        list->clear();
        list->addItems(ports);
        list->setCurrentIndex(-1);
    }
}

// The link is dropped before SetConnection so it only refreshes the window, without reconnecting
// or reloading the configuration.
void Connection::DisconnectMessage()
{
    p_.comm->Disconnect();
    p_.comm->GetPort()->SetOpen(false);
    if (p_.tray)
        p_.tray->setAnimated(false);
    SetConnection(true, false);
}

QString Connection::UploadConfiguration()
{
    p_.wait->setInfo(QStringLiteral("Config upload"));
    p_.wait->show();
    // The unit is identified again right before the upload; a failed identify skips the transfer.
    QString error = p_.comm->Identify() ? p_.conf->UploadAll(DeviceName) : QStringLiteral("connection error");
    // The tree is refreshed also on failure, so it shows whatever part of the upload was stored.
    p_.conf->RefreshTree();
    if (p_.refreshLimitFields)
        p_.refreshLimitFields();
    p_.wait->hide();
    return error;
}

QString Connection::DownloadConfiguration(bool withProgress)
{
    if (withProgress) {
        p_.wait->setInfo(TranslateText(QStringLiteral("Config download")));
        p_.wait->show();
    }
    QString error =
        p_.comm->Identify() ? p_.conf->DownloadAll(DeviceName) : TranslateText(QStringLiteral("Connection error"));
    // StoreParameters is asked only after DownloadAll succeeded, so it never follows a refused or
    // partial set.
    if (error.isEmpty() && !p_.comm->StoreParameters())
        error = TranslateText(QStringLiteral("Error saving parameters"));
    p_.conf->RefreshTree();
    if (withProgress)
        p_.wait->hide();
    return error;
}

} // namespace qz::core
