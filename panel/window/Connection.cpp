/*
 * Drives the unit's connection from the window and keeps the operator's view of it current.
 * SetConnection locks the tool bar and the dialog's connection buttons, disconnects or connects
 * through the unit, and then calls UpdateConnectionStatus. That call repaints the status bar, the
 * manual panels, the torque action and the position panels from the identification and the
 * session's cached status register. The shown* fields remember what was last painted and start at
 * -1, so each part is repainted only when its value changes. lost_ marks a link that failed while
 * it was shown green. bindSession ties the session's signals to the wait window and the document
 * views.
 */
#include "Connection.h"

#include "CachedValues.h"
#include "Communicationobjects.h"
#include "Config.h"
#include "Configmodule.h"
#include "PanelContext.h"
#include "PanelState.h"
#include "Paths.h"
#include "PortScan.h"
#include "Session.h"
#include "Theme.h"
#include "Unit.h"
#include "Translator.h"
#include "TrayAnimation.h"
#include "Waitform.h"
#include "ui_Maindromifoc.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>

namespace qz::core {

namespace {

// Only greenYellow paints as Good; every other colour paints as Bad.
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
    const bool id = identified();
    Identity i;
    // When the unit is not identified, the Identity stays default-built and versionText gets
    // false.
    if (id) {
        i.identM = p_.comm->ident_m;
        i.identC = p_.comm->ident_c;
        i.major = p_.comm->version_major;
        i.minor = p_.comm->version_minor;
        i.identMs = p_.comm->ident_ms;
    }
    return versionText(id, i);
}

QString Connection::UploadErrorText(const device::TransferResult& t)
{
    return t.outcome == device::Outcome::NotConnected ? QStringLiteral("connection error") : t.error;
}

QString Connection::ConnectErrorText(const device::ConnectResult& r)
{
    switch (r.outcome) {
    case device::ConnectOutcome::Ok: return QString();
    case device::ConnectOutcome::PortNotOpen: return TranslateText(linkCheckMessage(LinkCheck::PortNotOpen));
    case device::ConnectOutcome::NoAnswer: return TranslateText(linkCheckMessage(LinkCheck::NoAnswer));
    case device::ConnectOutcome::WrongSocket: return TranslateText(linkCheckMessage(LinkCheck::WrongSocket));
    case device::ConnectOutcome::UploadFailed: return UploadErrorText(r.upload);
    }
    // Reached only for an outcome value outside the enumerators.
    return QString();
}

void Connection::bindSession()
{
    using device::Activity;
    device::Session* s = p_.session;
    // p_.window is the context object, so the lambdas run on the window's thread and are
    // disconnected when the window is destroyed.
    QObject::connect(s, &device::Session::activityChanged, p_.window, [this](Activity a) {
        switch (a) {
        case Activity::Uploading:
            p_.wait->setInfo(QStringLiteral("Config upload"));
            p_.wait->show();
            break;
        case Activity::WakingDriver:
            p_.wait->setInfo(QStringLiteral("Wait driver on..."));
            p_.wait->show();
            break;
        case Activity::Idle: p_.wait->hide(); break;
        }
    });
    // The range is set again on every step, so a change of maximum takes effect at once. Example:
    // position 3, maximum 10 gives a 0..10 bar at 3.
    QObject::connect(s, &device::Session::transferProgress, p_.window, [this](int position, int maximum) {
        p_.wait->setRange(0, maximum);
        p_.wait->setPosition(position);
    });
    // A client of the driver server may connect or disconnect the unit.
    // A link that drops while the panel shows it connected, without the
    // operator asking, is a lost connection.
    QObject::connect(s, &device::Session::linkChanged, p_.window, [this](bool linked) {
        // shownColour_ 1 means the panel was last painted connected, so a drop seen while it is
        // green counts as lost.
        if (!linked && shownColour_ == 1)
            lost_ = true;
        UpdateConnectionStatus(QString());
    });
    QObject::connect(s, &device::Session::configurationUploaded, p_.window, [this] {
        p_.conf->RefreshTree();
        if (p_.refreshLimitFields)
            p_.refreshLimitFields();
    });
}

QString Connection::SetConnection(bool disconnect, bool loadConfiguration)
{
    QString error;
    // held is a local, so it lives until SetConnection returns.
    const device::LineLease held = p_.unit->lease();
    // Locked so that no second connect or disconnect can start while this one runs.
    p_.ui->MyToolBar->setEnabled(false);
    if (p_.settingsDialog)
        p_.settingsDialog->SetConnectionButtonsEnabled(false);

    // Connecting closes what is open first, in the owner.
    if (disconnect)
        p_.unit->Disconnect();
    // The operator acted, so an earlier loss no longer applies.
    lost_ = false;
    // Repaints before connecting, so the status reflects the closed link during the attempt.
    UpdateConnectionStatus(QString());

    if (!disconnect) {
        const std::string port = portNameAt(p_.comPort, p_.comPort->currentIndex()).toStdString();
        p_.unit->setPortName(port);
        const device::ConnectResult result = p_.unit->Connect(port, loadConfiguration);
        if (result.outcome == device::ConnectOutcome::PortNotOpen)
            qWarning("Serial port open failed: %s", p_.unit->lastOpenError().c_str());
        error = ConnectErrorText(result);
        // The port is stored only after a connection without error.
        if (error.isEmpty() && p_.savePort)
            p_.savePort();
    }

    const bool connected = UpdateConnectionStatus(error);
    if (connected) {
        // A new connection starts the remembered focuser position and camera angle at zero.
        p_.lastFocuserPosition = 0;
        p_.lastCameraAngle = 0;
    }
    p_.ui->MyToolBar->setEnabled(true);
    if (p_.settingsDialog)
        p_.settingsDialog->SetConnectionButtonsEnabled(true);
    if (p_.refreshStatusDisplay)
        p_.refreshStatusDisplay();
    return error;
}

bool Connection::UpdateConnectionStatus(const QString& error)
{
    const bool id = identified();
    const bool connected = id && error.isEmpty();
    const std::uint32_t reg = p_.session->snapshot().statusRegister;
    // An error while the panel shows green marks the link as lost.
    if (!error.isEmpty() && shownColour_ == 1)
        lost_ = true;
    showLostNotice(lost_);

    QString text = statusBarText(connected, reg, VersionText());
    if (!connected) {
        // The status bar says what to do next, not only what is wrong.
        text +=
            QStringLiteral(" - ") +
            TranslateText(lost_ ? QStringLiteral("Connection lost: check the cable and the power, then click Connetti")
                                : QStringLiteral("Choose the port and click Connetti"));
    }
    // Setting the text only when it changes keeps repeated updates from rewriting the status bar.
    if (text != shownStatus_) {
        p_.statusPanel0->setText(text);
        shownStatus_ = text;
    }
    // With shownColour_ starting at -1, the first call always paints.
    if (shownColour_ != int(connected)) {
        paint(p_.statusPanel0, connected ? greenYellow() : disconnectedRed());
        shownColour_ = int(connected);
    }
    // The manual panels are re-enabled or disabled only when the connected state flips. The halt
    // buttons stay enabled either way.
    if (shownPanels_ != int(connected)) {
        // STOP! stays at hand: it connects for the stop when the panel is not connected.
        for (QGroupBox* group : {p_.ui->ScrollManualFOC, p_.ui->ScrollManualROT})
            for (QWidget* w : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                w->setEnabled(connected || w == p_.ui->BtnFOCHalt || w == p_.ui->BtnROTHalt);
        if (p_.tray)
            p_.tray->setAnimated(connected);
        shownPanels_ = int(connected);
        if (p_.refreshStatusDisplay)
            p_.refreshStatusDisplay();
    }

    QAction* torque = p_.ui->Torque;
    const TorqueState t = torqueState(connected, reg);
    if (!connected) {
        torque->setEnabled(false);
        // -1 marks the action as reset, so after a reconnect the caption is rewritten whenever the
        // current tag differs from -1.
        torque->setData(-1);
    } else if (torque->data().toInt() != t.tag) {
        torque->setData(t.tag);
        torque->setText(t.caption);
        torque->setEnabled(true);
    }

    // Each position panel follows its own origin bit in the register and is repainted only when
    // its state changes.
    const StateColour foc = positionPanelState(connected, reg, status::FocOrigin);
    if (shownFoc_ != int(foc)) {
        paintState(p_.ui->PanelPositionFOC, foc);
        p_.ui->PanelPositionFOC->setToolTip(positionPanelToolTip(foc));
        shownFoc_ = int(foc);
    }
    const StateColour rot = positionPanelState(connected, reg, status::RotOrigin);
    if (shownRot_ != int(rot)) {
        paintState(p_.ui->PanelPositionROT, rot);
        p_.ui->PanelPositionROT->setToolTip(positionPanelToolTip(rot));
        shownRot_ = int(rot);
    }
    return connected;
}

void Connection::showLostNotice(bool lost)
{
    // The notice is found by its object name, so it is created at most once per window.
    auto* notice = p_.window->findChild<QLabel*>(QStringLiteral("ConnectionLostNotice"));
    // No notice is created just to stay hidden.
    if (!notice && !lost)
        return;
    if (!notice) {
        // Made when first needed, above the positions on the operator's page.
        QWidget* page = p_.ui->TabRunDevice;
        notice = new QLabel(page);
        notice->setObjectName(QStringLiteral("ConnectionLostNotice"));
        notice->setAlignment(Qt::AlignCenter);
        notice->setMargin(6);
        QFont bold = notice->font();
        bold.setBold(true);
        notice->setFont(bold);
        paintState(notice, StateColour::Bad);
        // The notice is placed at the top only when the page has a box layout; otherwise it stays
        // a child of the page without a layout slot.
        if (auto* layout = qobject_cast<QBoxLayout*>(page->layout()))
            layout->insertWidget(0, notice);
    }
    // The text is set only when the link is lost; otherwise the notice is just hidden.
    if (lost)
        notice->setText(TranslateText(
            QStringLiteral("CONNECTION LOST: the values shown are the last ones read. Check the cable, then click "
                           "Connetti.")));
    notice->setVisible(lost);
}

bool Connection::IsLinked() const
{
    return p_.unit->IsLinked();
}

QString Connection::SetClientConnected(bool connect)
{
    QString error;
    // The session decides whether this take or give-back needs a real connect, a real disconnect,
    // or nothing.
    switch (p_.session->clientStep(connect)) {
    case device::ClientStep::Connect: error = SetConnection(false, true); break;
    case device::ClientStep::Disconnect: error = SetConnection(true, true); break;
    case device::ClientStep::Nothing: break;
    }
    // After an error the session is not told, so the client count stays as it was.
    if (error.isEmpty())
        p_.session->clientDone(connect);
    return error;
}

int Connection::clientCount() const
{
    return p_.session->clientCount();
}

bool Connection::WakeDriver()
{
    return p_.session->WakeDriver();
}

void Connection::RefreshPortList()
{
    const QList<PortEntry> ports = scanPortEntries(QString::fromStdString(portsFolder()));
    setPortItems(p_.comPort, ports);
    // Selects the first port found, or nothing when the scan is empty.
    p_.comPort->setCurrentIndex(ports.isEmpty() ? -1 : 0);
    if (p_.settingsDialog) {
        QComboBox* list = p_.settingsDialog->portList();
        setPortItems(list, ports);
        // The dialog's list starts with nothing selected, even when ports were found.
        list->setCurrentIndex(-1);
    }
}

void Connection::DisconnectMessage()
{
    // The unit is told first, then the tray stops and the panel shows disconnected without loading
    // the configuration.
    p_.session->DisconnectUnit();
    if (p_.tray)
        p_.tray->setAnimated(false);
    SetConnection(true, false);
}

QString Connection::UploadConfiguration()
{
    return UploadErrorText(p_.session->UploadConfiguration());
}

QString Connection::DownloadConfiguration(bool withProgress)
{
    if (withProgress) {
        p_.wait->setInfo(TranslateText(QStringLiteral("Config download")));
        p_.wait->show();
    }
    const device::TransferResult t = p_.session->DownloadConfiguration();
    QString error;
    // Outcomes other than Ok, NotConnected and LinkError pass on the session's own error text.
    switch (t.outcome) {
    case device::Outcome::Ok: break;
    case device::Outcome::NotConnected: error = TranslateText(QStringLiteral("Connection error")); break;
    case device::Outcome::LinkError: error = TranslateText(QStringLiteral("Error saving parameters")); break;
    default: error = t.error; break;
    }
    // The tree is refreshed after every download, even a failed one, so it shows whatever the
    // document now holds.
    p_.conf->RefreshTree();
    if (withProgress)
        p_.wait->hide();
    return error;
}

} // namespace qz::core
