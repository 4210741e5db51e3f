/*
 * A settings dialog whose buttons forward to hook functions that its owner sets, so it keeps only
 * its widgets, a pointer to the communication object and the caption it was built with. The
 * constructor wires each button to a handler. An empty hook makes its button do nothing, except
 * that Ok still accepts and Connect still reports a failure. ShowConnected asks the communication
 * object whether its port is open, so the lamp can be green only while a port is open. SetMode
 * hides the focuser or rotator items, and StampVersion adds the build's version numbers to the
 * stored caption.
 */
#include "Config.h"

#include "Communicationobjects.h"
#include "PanelState.h"
#include "Theme.h"
#include "ui_Config.h"

#ifndef QZ_VERSION_MAJOR
#define QZ_VERSION_MAJOR 0
#define QZ_VERSION_MINOR 0
#define QZ_VERSION_RELEASE 0
#define QZ_VERSION_BUILD 0
#endif

namespace qz::core {

TDromiFocConfig::TDromiFocConfig(CommObjClass* comm, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TDromiFocConfig>()), comm_(comm)
{
    ui_->setupUi(this);
    // The caption from the form is kept so that StampVersion always appends to it: calling
    // StampVersion twice does not add the version twice.
    baseCaption_ = windowTitle();
    // Runs a hook only when one is set, so an unset hook leaves its button doing nothing.
    const auto run = [](const std::function<void()>& f) {
        if (f)
            f();
    };
    connect(ui_->ConnectAll, &QPushButton::clicked, this, [this] { ConnectAllClick(); });
    connect(ui_->DisconnectAll, &QPushButton::clicked, this, [this] { DisconnectAllClick(); });
    connect(ui_->RefreshComPort, &QPushButton::clicked, this, [this, run] { run(refreshPortsHook); });
    connect(ui_->HomingFocuser, &QPushButton::clicked, this, [this, run] { run(homingFocuserHook); });
    connect(ui_->HomingRotator, &QPushButton::clicked, this, [this, run] { run(homingRotatorHook); });
    connect(ui_->ResetDiagnosy, &QPushButton::clicked, this, [this, run] { run(resetDiagnosisHook); });
    connect(ui_->Lingue, &QPushButton::clicked, this, [this, run] { run(writeTemplateHook); });
    // okHook runs before accept(), so the port choice is copied while the dialog is still open.
    connect(ui_->Ok, &QPushButton::clicked, this, [this, run] {
        run(okHook);
        accept();
    });
    connect(ui_->Annulla, &QPushButton::clicked, this, &QDialog::reject);
    // The dialog starts out showing DISCONNECTED.
    ShowConnected(false);
}

TDromiFocConfig::~TDromiFocConfig() = default;

QComboBox* TDromiFocConfig::portList() const
{
    return ui_->ComPort;
}

QString TDromiFocConfig::ProgramVersion()
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(QZ_VERSION_MAJOR)
        .arg(QZ_VERSION_MINOR)
        .arg(QZ_VERSION_RELEASE)
        .arg(QZ_VERSION_BUILD);
}

void TDromiFocConfig::StampVersion()
{
    setWindowTitle(baseCaption_ + QStringLiteral(" - ") + ProgramVersion());
}

void TDromiFocConfig::ShowConnected(bool connected)
{
    // Green needs all four conditions: the caller's flag, a communication object, a port, and that
    // port open. A null comm_ or port gives red.
    const bool on = connected && comm_ && comm_->GetPort() && comm_->GetPort()->IsOpen();
    paintState(ui_->PanelConnected, on ? StateColour::DialogConnected : StateColour::Bad);
    ui_->PanelConnected->setText(on ? QStringLiteral("CONNECTED") : QStringLiteral("DISCONNECTED"));
}

void TDromiFocConfig::SetMode(int mode)
{
    // Only mode 1 hides the focuser items and only mode 2 hides the rotator items; any other
    // value, All included, shows both.
    const bool foc = mode != RotatorOnly;
    const bool rot = mode != FocuserOnly;
    for (QWidget* w : {static_cast<QWidget*>(ui_->HomingFocuser), static_cast<QWidget*>(ui_->FOCMoving),
                       static_cast<QWidget*>(ui_->FOCDiagnosys), static_cast<QWidget*>(ui_->FOCNoOrigin),
                       static_cast<QWidget*>(ui_->LabFOCMoving), static_cast<QWidget*>(ui_->LabFOCDiagnosys),
                       static_cast<QWidget*>(ui_->LabFOCNoOrigin), static_cast<QWidget*>(ui_->LabAxisFOC)})
        w->setVisible(foc);
    for (QWidget* w : {static_cast<QWidget*>(ui_->HomingRotator), static_cast<QWidget*>(ui_->ROTMoving),
                       static_cast<QWidget*>(ui_->ROTDiagnosys), static_cast<QWidget*>(ui_->ROTNoOrigin),
                       static_cast<QWidget*>(ui_->LabROTMoving), static_cast<QWidget*>(ui_->LabROTDiagnosys),
                       static_cast<QWidget*>(ui_->LabROTNoOrigin), static_cast<QWidget*>(ui_->LabAxisROT)})
        w->setVisible(rot);
}

void TDromiFocConfig::ConnectAllClick()
{
    // With no hook, the non-empty "?" counts as an error, so the panel shows DISCONNECTED.
    const QString error = connectHook ? connectHook() : QStringLiteral("?");
    ShowConnected(error.isEmpty());
}

void TDromiFocConfig::SetConnectionButtonsEnabled(bool on)
{
    ui_->ConnectAll->setEnabled(on);
    ui_->DisconnectAll->setEnabled(on);
}

void TDromiFocConfig::DisconnectAllClick()
{
    if (disconnectHook)
        disconnectHook();
    // Shows DISCONNECTED whether or not a hook ran.
    ShowConnected(false);
}

} // namespace qz::core
