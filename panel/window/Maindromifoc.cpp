/*
 * Builds the operator's main window around one device::Unit. The constructor attaches to a given
 * unit, or makes and owns one, and copies the unit's parts into the shared PanelContext ctx_. It
 * then adds the widgets the form lacks and creates the concern objects in dependency order, binds
 * their actions and reads the saved settings. A failed start-up read ends the constructor early
 * and leaves startupError_ set. The window's named operations forward to Connection or
 * AxisControls, and the side panel toggle records its width change so that hiding it can undo that
 * change.
 */
#include "Maindromifoc.h"

#include "Application.h"
#include "AxisControls.h"
#include "CachedValues.h"
#include "Cambiolingua.h"
#include "Communicationobjects.h"
#include "Config.h"
#include "Configmodule.h"
#include "Configview.h"
#include "Connection.h"
#include "DebugTools.h"
#include "Dialogs.h"
#include "Displaycommunication.h"
#include "FirmwareHost.h"
#include "Formabout.h"
#include "HistoryPanel.h"
#include "IniFile.h"
#include "LogView.h"
#include "Maintenance.h"
#include "Motion.h"
#include "Mycom.h"
#include "PanelSettings.h"
#include "PanelState.h"
#include "Polling.h"
#include "PortScan.h"
#include "ProgramFolder.h"
#include "Session.h"
#include "TempCompControls.h"
#include "TestPages.h"
#include "Theme.h"
#include "TickTimer.h"
#include "Unit.h"
#include "Translator.h"
#include "TrayAnimation.h"
#include "Waitform.h"
#include "ui_Maindromifoc.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QStatusBar>
#include <QTabBar>
#include <QToolButton>

#include <exception>

namespace qz::core {

// ui_ and settings_ exist before the body runs, so startupRead and the configuration hooks can use
// settings_.
TDromiFoc::TDromiFoc(Options options, QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::TDromiFoc>()),
      settings_(std::make_unique<settings::PanelSettings>())
{
    // With no unit given, ownUnit_ holds a new one and options.unit is pointed at it, so the rest
    // of the constructor treats both cases alike.
    if (!options.unit) {
        device::Unit::Options unitOptions;
        // Without an owner of the program's, the window polls on its own
        // thread as it always did: nothing here holds the line for its actions.
        unitOptions.pollTimer = options.pollTimer ? std::move(options.pollTimer) : std::make_unique<QtTickTimer>();
        unitOptions.readTimeoutMs = Connection::ReadTimeoutMs;
        ownUnit_ = std::make_unique<device::Unit>(std::move(unitOptions));
        options.unit = ownUnit_.get();
    }
    // The cached part pointers all refer into the unit and are valid only as long as it lives.
    unit_ = options.unit;
    comm_ = &unit_->comm();
    conf_ = &unit_->conf();
    session_ = &unit_->session();
    motion_ = &unit_->motion();
    display_ = &unit_->display();
    timer_ = &unit_->pollTimer();
    ctx_.unit = unit_;

    // setupUi must run before ctx_.ui is set and before any ui_ widget is touched below.
    ui_->setupUi(this);
    ctx_.window = this;
    ctx_.ui = ui_.get();
    ctx_.pollTimer = timer_;
    // Concerns can store the chosen port through ctx_ without knowing PanelSettings.
    ctx_.savePort = [this] { savePort(); };

    ctx_.comm = comm_;

    // Numbers are written and read with '.' whatever the desktop's locale.
    UseDotDecimalSeparator();

    dialog_ = std::make_unique<TDromiFocConfig>(comm_, this);
    ctx_.settingsDialog = dialog_.get();

    // The port list is parented to the window and placed in the tool bar just before the
    // RefreshComPort button.
    ctx_.comPort = new QComboBox(this);
    ctx_.comPort->setObjectName(QStringLiteral("ComPort"));
    ctx_.comPort->setMinimumWidth(150);
    ui_->MyToolBar->insertWidget(ui_->RefreshComPort, ctx_.comPort);

    // This fixed text shows only until the UpdateConnectionStatus call further down replaces it.
    ctx_.statusPanel0 = new QLabel(QStringLiteral("DRIVER DISCONNECTED"), this);
    ctx_.statusPanel0->setObjectName(QStringLiteral("StatusPanel0"));
    ctx_.statusPanel0->setMargin(3);
    QFont bold = ctx_.statusPanel0->font();
    bold.setBold(true);
    ctx_.statusPanel0->setFont(bold);
    // A long status text is cut, never a reason for the window to grow past the screen.
    ctx_.statusPanel0->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ctx_.statusPanel0->setMinimumWidth(0);
    ui_->StatusBar->addWidget(ctx_.statusPanel0, 1);

    // The tool bar makes its own button for the language action; give it the
    // name the translation files and the start-up know it by.
    if (QWidget* language = ui_->MyToolBar->widgetForAction(ui_->ChangeLanguage))
        language->setObjectName(QStringLiteral("PulsanteCambioLingua"));

    // Both the panel and its scroll area start hidden; ToggleadvancedExecute shows them together.
    ui_->PannelloLateraleUtente->hide();
    ui_->ScrollSide->hide();
    // Sized for the hidden side panel and for the screen it opens on.
    resize(qMax(minimumSizeHint().width(), qMin(width(), availableWidth())), height());

    // Until the first reading every lamp is unlit, as it will be drawn later.
    for (const QString& name : lampNames())
        for (QWidget* lamp : findChildren<QWidget*>(name))
            paintState(lamp, StateColour::LampUnlit);

    // conf and session must be in ctx_ before the concerns are constructed from it.
    ctx_.conf = conf_;
    ctx_.session = session_;
    wait_ = new TFormWait(this);
    ctx_.wait = wait_;
    tray_ = std::make_unique<TrayAnimation>();
    tray_->onClick = [this] { trayClicked(); };
    ctx_.tray = tray_.get();

    // Connection comes first because Polling and Maintenance take a reference to it.
    connection_ = std::make_unique<Connection>(ctx_);
    polling_ = std::make_unique<Polling>(ctx_, *connection_);
    debug_ = std::make_unique<DebugTools>(ctx_);
    maintenance_ = std::make_unique<Maintenance>(ctx_, *connection_, *display_);
    firmware_ = std::make_unique<FirmwareHost>(*this);
    history_ = std::make_unique<HistoryPanel>(ctx_, HistoryPanel::DefaultPath());
    testPages_ = std::make_unique<TestPages>(ctx_);
    // Every poll result goes to Polling::AfterPoll; the destructor removes this connection before
    // the concerns go away.
    connect(unit_, &device::Unit::polled, this, [this](const device::PollResult& r) { polling_->AfterPoll(r); });
    connection_->bindSession();

    debug_->setServicePages(false);
    // applyLimitEditing must run before axes_->bind, which receives the resulting limitEditing_.
    applyLimitEditing(hasRegisterSwitch(options.arguments));
    axes_ = std::make_unique<AxisControls>(ctx_, *connection_, *polling_, *motion_, *display_);
    axes_->bind(limitEditing_);
    // Temperature compensation sits with the focuser's own controls.
    tempComp_ = new TempCompControls(*unit_, HistoryPanel::DefaultPath(), ui_->ScrollManualFOC);
    // rowCount() puts it on a new row below the existing controls, and the span of -1 stretches it
    // to the last column.
    ui_->LayManualFOC->addWidget(tempComp_, ui_->LayManualFOC->rowCount(), 0, 1, -1);

    // The view is parented to the window, so Qt deletes it with the window.
    new TConfView(*conf_, ui_->TreeView1, this, this);
    // The callback's context is debug_, so the destructor clears it before freeing DebugTools.
    comm_->SetErrorCallback(&DebugTools::CommunicationError, debug_.get());

    bindButtons();
    bindActions();
    firmware_->bind();
    // The data is the tag TorqueExecute reads. -1 is neither 0 nor at least 1000, so a run with it
    // passes false to Torque and reports any failure.
    ui_->Torque->setData(-1);
    ui_->Torque->setEnabled(false);
    // An empty error makes the status bar show the plain link state.
    connection_->UpdateConnectionStatus(QString());

    // Ports are listed before startupRead so that the saved port can be found among them.
    RefreshPortList();
    startupRead();
    // On failure the configuration hooks are not set, start-up is not marked complete and the
    // history is not loaded; the caller checks startupError().
    if (!startupError_.isEmpty())
        return;

    // Loads and saves share one handler. An empty label from recordConfigurationFile leaves the
    // caption as it was.
    conf_->OnAfterLoad = conf_->OnAfterSave = [this](const QString& file) {
        const QString label = settings_->recordConfigurationFile(file);
        if (!label.isEmpty())
            ui_->LabConfigurazione->setText(label);
    };
    settings_->setStartupComplete();
    // The history list is filled only after a successful start.
    history_->LoadHistory();

    // Jog flags and last positions are reset before the first refresh of the action states.
    ctx_.focuserJog = ctx_.rotatorJog = false;
    ctx_.lastFocuserPosition = ctx_.lastCameraAngle = 0;
    polling_->RefreshActionStates();
}

// Delegates with empty Options, so the window creates its own unit and timer.
TDromiFoc::TDromiFoc() : TDromiFoc(Options{}) {}

void TDromiFoc::AppendClientLog(const QString& line)
{
    AppendLogLine(*ui_->MemoLog, line);
}

void TDromiFoc::ShowClientNotice(const QString& text)
{
    // The notice stays in the status bar for 10000 ms, that is 10 s, and is also kept in the log.
    ui_->StatusBar->showMessage(text, 10000);
    AppendLogLine(*ui_->MemoLog, text);
}

void TDromiFoc::RefreshAxisSettings()
{
    // The lease is held until the end of the scope, so it covers the field refresh. The hook may
    // be unset, which is why it is tested.
    const device::LineLease held = unit_->lease();
    if (ctx_.refreshLimitFields)
        ctx_.refreshLimitFields();
}

TDromiFoc::~TDromiFoc()
{
    // Polling stops and the unit's signals are cut first, so no AfterPoll reaches a concern while
    // the window is torn down.
    unit_->stopPolling();
    disconnect(unit_, nullptr, this, nullptr);
    comm_->SetErrorCallback(nullptr, nullptr);
    axes_.reset();
    // The log and the error callback point into DebugTools; drop them first.
    debug_.reset();
}

void TDromiFoc::startupRead()
{
    // Loading the configuration is passed in as a callback; on error no saved setting is applied.
    const settings::StartupSettings s =
        settings_->readAtStartup([this](const QString& path) { return conf_->LoadConfiguration(path); });
    if (!s.error.isEmpty()) {
        startupError_ = s.error;
        ShowErrorBox(s.error, this);
        return;
    }
    // useInches must be known before refreshLimitFields and addUnitTexts run.
    ctx_.useInches = settings_->useInches();
    ui_->NightVision->setChecked(s.nightVision);
    applyTheme(s.nightVision ? Theme::NightVision : Theme::Dark);
    // Both port lists get the same index, so the tool bar and the dialog agree.
    const int index = settings::PortIndex(portNames(ctx_.comPort), s.comPort);
    ctx_.comPort->setCurrentIndex(index);
    dialog_->portList()->setCurrentIndex(index);
    attachPortHint(ctx_.comPort, ui_->StatusBar, s.comPort);

    // Three cases: a read error shows a box and hides the language button; a readable, existing
    // file translates the window; a missing file only hides the button.
    const QFileInfo languagesFile(LanguagesFilePath());
    const IniFile languages(LanguagesFilePath());
    if (!languages.error().isEmpty()) {
        // The panel works with its designed texts; the operator learns which file to mend.
        ShowErrorBox(languages.error(), this);
        ui_->ChangeLanguage->setVisible(false);
    } else if (languagesFile.exists()) {
        try {
            TranslateComponents(languages, currentLanguage(), this);
        } catch (const std::exception&) {
            // A broken translation file leaves the designed texts.
        }
    } else {
        // Without the file there is nothing to choose from: no button, no dialog.
        ui_->ChangeLanguage->setVisible(false);
    }
    // The status bar again, now in the operator's language.
    connection_->UpdateConnectionStatus(QString());
    if (ctx_.refreshLimitFields)
        ctx_.refreshLimitFields();
    // addUnitTexts appends to the current captions, so calling it a second time would append the
    // unit twice.
    addUnitTexts();
}

// Each caption gains the unit text; for example, with unit text u, a limit caption "Min" becomes
// "Min [u]".
void TDromiFoc::addUnitTexts()
{
    const QString unit = settings_->unitText();
    ui_->LabFOCCurrentPosition->setText(ui_->LabFOCCurrentPosition->text() + QLatin1Char(' ') + unit);
    ui_->LabFOCTargetUnit->setText(unit);
    ui_->LabHistoryFOCUnit->setText(unit);
    for (QLabel* l : {ui_->LabCaptionLimitMinFOC, ui_->LabCaptionLimitMaxFOC, ui_->LabCaptionBacklashFOC})
        l->setText(l->text() + QStringLiteral(" [") + unit + QStringLiteral("]"));
}

void TDromiFoc::writeTemplateOf(QWidget* window)
{
    // The IniFile is not const here because WriteTemplate writes into it.
    IniFile languages(LanguagesFilePath());
    const QString error = WriteTemplate(languages, window);
    if (!error.isEmpty())
        ShowErrorBox(error, this);
}

void TDromiFoc::savePort()
{
    // With no port selected the index is -1 and nothing is saved.
    if (ctx_.comPort->currentIndex() >= 0)
        settings_->savePort(portNameAt(ctx_.comPort, ctx_.comPort->currentIndex()));
}

void TDromiFoc::applyLimitEditing(bool unlocked)
{
    // The flag is kept for AxisControls::bind, and the widgets follow it: buttons and menus are
    // enabled or shown, and limit fields become editable only when unlocked.
    limitEditing_ = unlocked;
    ui_->SetPositionLimitsFOC->setEnabled(unlocked);
    ui_->SetPositionLimitsROT->setEnabled(unlocked);
    ui_->BtnLimitsFOC->setVisible(unlocked);
    ui_->BtnLimitsROT->setVisible(unlocked);
    for (QLineEdit* e : {ui_->LabPositionLimitMinFOC, ui_->LabPositionLimitMaxFOC, ui_->LabPositionLimitMinROT,
                         ui_->LabPositionLimitMaxROT})
        e->setReadOnly(!unlocked);
}

void TDromiFoc::bindButtons()
{
    // Buttons on the form name their action in the dynamic property "actionName".
    for (QToolButton* b : findChildren<QToolButton*>()) {
        const QString name = b->property("actionName").toString();
        if (name.isEmpty())
            continue;
        if (auto* a = findChild<QAction*>(name))
            b->setDefaultAction(a);
    }
}

void TDromiFoc::bindActions()
{
    connect(ui_->ConnectAll, &QAction::triggered, this, [this] {
        // Only the connect action shows its error; the result of a disconnect is ignored.
        const QString error = SetConnection(false, true);
        if (!error.isEmpty())
            ShowErrorBox(error, this);
    });
    connect(ui_->DisconnectAll, &QAction::triggered, this, [this] { SetConnection(true, false); });
    connect(ui_->RefreshComPort, &QAction::triggered, this, [this] { RefreshPortList(); });
    connect(ui_->ParamComm, &QAction::triggered, this, [this] { ShowConnectionSettings(false, TDromiFocConfig::All); });
    connect(ui_->Toggleadvanced, &QAction::triggered, this, [this] { ToggleadvancedExecute(); });
    connect(ui_->ExitApplication, &QAction::triggered, this, &QWidget::close);
    connect(ui_->DebugMode, &QAction::triggered, this, [this] { debug_->DebugModeExecute(); });
    connect(ui_->AbilitazionelogSeriale, &QAction::triggered, this,
            [this] { debug_->AbilitazionelogSerialeExecute(); });
    connect(ui_->ButtonPacing, &QPushButton::clicked, this, [this] { debug_->PacingExecute(); });
    connect(ui_->Torque, &QAction::triggered, this, [this] { maintenance_->TorqueExecute(); });
    // Each concern connects its own actions once, here.
    maintenance_->bind();
    history_->bind();
    testPages_->bind();
    connect(ui_->ChangeLanguage, &QAction::triggered, this, [this] {
        runChangeLanguage(this, ctx_.useInches, [this](const QString& language, bool useInches) {
            return settings_->saveLanguage(language, useInches, this);
        });
    });
    connect(ui_->about, &QAction::triggered, this, [this] { AboutExecute(); });
    // This is bound before startupRead, so when setChecked there changes the state, this handler
    // also runs and saves the value just read.
    connect(ui_->NightVision, &QAction::toggled, this, [this](bool on) {
        applyTheme(on ? Theme::NightVision : Theme::Dark);
        settings_->saveNightVision(on);
    });
    // Shortcuts of actions that sit only in menus work while the window has focus.
    addActions({ui_->DebugMode, ui_->AbilitazionelogSeriale, ui_->NightVision});

    // The tool bar list takes the dialog's selection before SetConnection runs.
    dialog_->connectHook = [this] {
        ctx_.comPort->setCurrentIndex(dialog_->portList()->currentIndex());
        return SetConnection(false, true);
    };
    dialog_->disconnectHook = [this] { SetConnection(true, false); };
    // Triggering the action runs the same path as the tool bar button.
    dialog_->refreshPortsHook = [this] { ui_->RefreshComPort->trigger(); };
    dialog_->okHook = [this] {
        ctx_.comPort->setCurrentIndex(dialog_->portList()->currentIndex());
        savePort();
    };
    dialog_->homingFocuserHook = [this] { ui_->HomingFocuser->trigger(); };
    dialog_->homingRotatorHook = [this] { ui_->HomingRotator->trigger(); };
    dialog_->resetDiagnosisHook = [this] { ui_->ResetDiagnosy->trigger(); };
    dialog_->writeTemplateHook = [this] { writeTemplateOf(dialog_.get()); };
    connect(ui_->SalvaStringhe, &QPushButton::clicked, this, [this] { writeTemplateOf(this); });
}

// These operations forward unchanged to Connection and return its result.
QString TDromiFoc::SetConnection(bool disconnect, bool loadConfiguration)
{
    return connection_->SetConnection(disconnect, loadConfiguration);
}
bool TDromiFoc::UpdateConnectionStatus(const QString& error)
{
    return connection_->UpdateConnectionStatus(error);
}
bool TDromiFoc::IsLinked() const
{
    return connection_->IsLinked();
}
QString TDromiFoc::SetClientConnected(bool connect)
{
    return connection_->SetClientConnected(connect);
}
bool TDromiFoc::WakeDriver()
{
    return connection_->WakeDriver();
}
void TDromiFoc::RefreshPortList()
{
    connection_->RefreshPortList();
}
QString TDromiFoc::UploadConfiguration()
{
    return connection_->UploadConfiguration();
}
QString TDromiFoc::DownloadConfiguration(bool withProgress)
{
    return connection_->DownloadConfiguration(withProgress);
}

QString TDromiFoc::MoveFocuserTo(std::int32_t steps)
{
    return axes_->MoveFocuserTo(steps);
}
void TDromiFoc::MoveRotatorTo(double cameraDegrees)
{
    axes_->MoveRotatorTo(cameraDegrees);
}
QString TDromiFoc::HaltAxis(int axis)
{
    // Only 1 selects the rotator; 0 and every other value halt the focuser.
    return axes_->HaltAxis(axis == 1 ? device::Axis::Rotator : device::Axis::Focuser);
}

void TDromiFoc::PrepareConnectionSettings(bool hideMain, int mode)
{
    if (hideMain) {
        hide();
        dialog_->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }
    QComboBox* list = dialog_->portList();
    // The selection is read before RefreshPortList, which may reset it.
    const int remembered = list->currentIndex();
    RefreshPortList();
    // Names are compared in lower case and the last match wins. For example, with a list of COM3
    // and com4 and port COM4 in use, the index is 1.
    const QString current = QString::fromStdString(comm_->GetPort()->GetName()).toLower();
    int index = -1;
    for (int i = 0; i < list->count(); ++i)
        if (portNameAt(list, i).toLower() == current)
            index = i;
    // If the port in use is not listed, the earlier selection is kept while it is still in range;
    // otherwise the index stays -1 and nothing is selected.
    if (index < 0 && remembered >= 0 && remembered < list->count())
        index = remembered;
    list->setCurrentIndex(index);
    dialog_->StampVersion();
    // The dialog shows the link as connected while the poll timer is running.
    dialog_->ShowConnected(timer_->isActive());
    dialog_->SetMode(mode);
}

void TDromiFoc::FinishConnectionSettings(bool hideMain)
{
    if (hideMain) {
        // Undoes the stay-on-top flag set by PrepareConnectionSettings and shows the window again.
        dialog_->setWindowFlag(Qt::WindowStaysOnTopHint, false);
        show();
    }
}

void TDromiFoc::ShowConnectionSettings(bool hideMain, int mode)
{
    PrepareConnectionSettings(hideMain, mode);
    dialog_->exec();
    FinishConnectionSettings(hideMain);
}

void TDromiFoc::AboutExecute()
{
    TInfoAbout about(this);
    std::optional<QString> driver;
    std::optional<QString> display;
    const bool linked = comm_->IsConnected();
    // The display is asked only when the link is up and the cached status has the display bit;
    // without these, or if the read fails, its version stays empty.
    const bool displayConnected = linked && (cachedStatus(*conf_) & status::DisplayConnected);
    if (linked)
        driver = QString::fromStdString(comm_->IdentityText());
    if (displayConnected && display_->ReadDisplayIdentity())
        display = QString::fromStdString(display_->IdentityText());
    about.setVersions(driver, displayConnected, display);
    about.exec();
}

void TDromiFoc::ToggleadvancedExecute()
{
    QWidget* side = ui_->PannelloLateraleUtente;
    // The panel scrolls within its area, so it never makes the window taller than the screen.
    QWidget* area = ui_->ScrollSide;
    // A negative layout spacing is counted as 0.
    const int spacing = qMax(0, centralWidget()->layout()->spacing());
    if (side->isHidden()) {
        // For example, with a width of 800, a panel hint of 300, spacing 6 and 1000 available,
        // wanted is 1000, sideGrowth_ is 200 and grownWidth_ is 1000.
        const int before = width();
        side->show();
        area->show();
        // The layout's minimum with the panel wins over the screen: a window
        // narrower than that would cut the controls, not just the margin.
        const int wanted = qMin(before + area->sizeHint().width() + spacing, availableWidth());
        // The height is also capped so that the window fits the screen.
        resize(qMax(wanted, minimumSizeHint().width()), qMin(height(), availableHeight()));
        sideGrowth_ = width() - before;
        grownWidth_ = width();
    } else {
        // Back by what showing added, unless the operator resized since.
        const int shrink = width() == grownWidth_ ? sideGrowth_ : area->width() + spacing;
        side->hide();
        area->hide();
        // The window's minimum still counts the panel until its layouts run again.
        centralWidget()->layout()->activate();
        layout()->activate();
        resize(qMax(minimumSizeHint().width(), width() - shrink), height());
        // -1 marks that no growth is on record.
        grownWidth_ = -1;
    }
}

int TDromiFoc::availableHeight() const
{
    const QScreen* s = screen();
    // Without a screen there is no cap.
    if (!s)
        return QWIDGETSIZE_MAX;
    // Title bar and frame: a typical one until the window is shown.
    const int frame = isVisible() ? frameGeometry().height() - height() : 32;
    return s->availableGeometry().height() - frame;
}

int TDromiFoc::availableWidth() const
{
    const QScreen* s = screen();
    if (!s)
        return QWIDGETSIZE_MAX;
    // The frame of a window not yet shown is unknown: leave room for a typical one.
    const int frame = isVisible() ? frameGeometry().width() - width() : 16;
    return s->availableGeometry().width() - frame;
}

void TDromiFoc::trayClicked()
{
    // A hidden or minimised window is restored and brought to the front; otherwise the tray click
    // minimises it.
    if (isHidden() || isMinimized()) {
        showNormal();
        raise();
        activateWindow();
    } else {
        showMinimized();
    }
}

void TDromiFoc::closeEvent(QCloseEvent* e)
{
    const QString caption = TranslateText(ApplicationTitle);
    // Answering anything but Yes cancels the close.
    if (TranslatedMessageBox(QStringLiteral("Vuoi veramente uscire?"), caption, box::YesNo | box::IconQuestion, this) !=
        Answer::Yes) {
        e->ignore();
        return;
    }
    if (comm_->IsConnected() && TranslatedMessageBox(QStringLiteral("Vuoi spegnere il driver?"), caption,
                                                     box::YesNo | box::IconQuestion, this) == Answer::Yes) {
        // With tag 1000, TorqueExecute passes false to Torque and waits 400 ms even on failure, so
        // closing shows no communication error box.
        ui_->Torque->setData(1000);
        maintenance_->TorqueExecute();
    }
    // The poll timer stops before the window accepts the close.
    timer_->stop();
    e->accept();
}

bool TDromiFoc::event(QEvent* e)
{
    switch (static_cast<int>(e->type())) {
    // The three neighbouring event types are swallowed without action, and all others go to
    // QMainWindow.
    case DisconnectMessage: connection_->DisconnectMessage(); return true;
    case DisconnectMessage - 1:
    case DisconnectMessage + 1:
    case DisconnectMessage + 2: return true;
    default: return QMainWindow::event(e);
    }
}

} // namespace qz::core
