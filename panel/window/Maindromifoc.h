#pragma once
// TDromiFoc: the main window, the operator's view of one unit. It attaches
// to the unit's owner (device::Unit, which holds the link, the document, the
// session and the polling cadence), owns the form and one object per
// concern, wires them together and delegates its named operations to them:
//   Unit        the unit's owner: stack, cadence, rules (panel/device)
//   Connection  connect / disconnect / link state      (Connection.h)
//   Polling     100 ms status cycle and status display  (Polling.h)
//   DebugTools  service pages, serial log, pacing       (DebugTools.h)
//   Maintenance homing, diagnosis, torque, factory reset (Maintenance.h)
//   Motion      moves, jog and axis settings without widgets (panel/device)
//   AxisControls the focuser and rotator controls over Motion (AxisControls.h)
//   HistoryPanel saved positions (history.ini)          (HistoryPanel.h)
//   TestPages   property and raw parameter service pages (TestPages.h)
//   FirmwareHost firmware updates and configuration files (FirmwareHost.h)
//
// Window thread only. Construction never connects; a failed start-up read
// (no configuration folder, unreadable default configuration) shows its
// error box and leaves startupError() set: the program entry then ends.

#include "PanelContext.h"
#include "TickTimer.h"

#include <QMainWindow>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace Ui {
class TDromiFoc;
}

namespace qz {
class CommObjClass;
class PCD_Communication;
class TConf;
class TFormWait;
namespace settings {
class PanelSettings;
}
} // namespace qz

namespace qz::device {
class Motion;
class Session;
class Unit;
} // namespace qz::device

namespace qz::core {

class AxisControls;
class Connection;
class DebugTools;
class FirmwareHost;
class HistoryPanel;
class Maintenance;
class Polling;
class TempCompControls;
class TestPages;
class TDromiFocConfig;
class TrayAnimation;

class TDromiFoc : public QMainWindow {
    Q_OBJECT
public:
    // The private window message that asks the panel to drop the link.
    static constexpr int DisconnectMessage = 32869;
    static constexpr int OperatorPage = 5;

    struct Options {
        // Command line, program path first ("-reg" unlocks limit editing).
        QStringList arguments;
        // The unit's owner, not owned; it outlives the window. When null the
        // window makes its own, polled by pollTimer on the window's thread (a
        // QtTickTimer unless given; tests: a ManualTickTimer).
        device::Unit* unit = nullptr;
        std::unique_ptr<TickTimer> pollTimer;
    };

    explicit TDromiFoc(Options options, QWidget* parent = nullptr);
    TDromiFoc();
    ~TDromiFoc() override;

    // Empty when the start-up read succeeded.
    const QString& startupError() const { return startupError_; }

    // ---- Named operations (see the concern headers for contracts) ----
    QString SetConnection(bool disconnect, bool loadConfiguration);
    bool UpdateConnectionStatus(const QString& error);
    bool IsLinked() const;
    QString SetClientConnected(bool connect);
    bool WakeDriver();
    void RefreshPortList();
    QString UploadConfiguration();
    QString DownloadConfiguration(bool withProgress);
    // Moves and stop with their messages (AxisControls.h); axis 0 focuser, 1 rotator.
    QString MoveFocuserTo(std::int32_t steps);
    void MoveRotatorTo(double cameraDegrees);
    QString HaltAxis(int axis);
    // Shows the connection settings dialog modally; mode: TDromiFocConfig::Mode.
    void ShowConnectionSettings(bool hideMain, int mode);
    // Everything ShowConnectionSettings does before and after the modal run.
    void PrepareConnectionSettings(bool hideMain, int mode);
    void FinishConnectionSettings(bool hideMain);

    // The driver clients' call log lives on the page TabDebugLogASCOM; the
    // driver server's lines arrive here. A client's refusal is also shown in
    // the status bar and written on the log page; nothing asks the operator.
    void AppendClientLog(const QString& line);
    void ShowClientNotice(const QString& text);
    // A client changed an axis setting (a rotator sync's camera angle
    // offset): the setting fields show it as if the operator had typed it.
    void RefreshAxisSettings();

    // ---- Parts, for the concerns still to come and for tests ----
    Ui::TDromiFoc& form() { return *ui_; }
    PanelContext& context() { return ctx_; }
    CommObjClass& comm() { return *comm_; }
    TConf& conf() { return *conf_; }
    device::Session& session() { return *session_; }
    device::Unit& unit() { return *unit_; }
    TFormWait& waitWindow() { return *wait_; }
    PCD_Communication& displayLink() { return *display_; }
    TDromiFocConfig& settingsDialog() { return *dialog_; }
    settings::PanelSettings& settings() { return *settings_; }
    Connection& connection() { return *connection_; }
    Polling& polling() { return *polling_; }
    DebugTools& debugTools() { return *debug_; }
    Maintenance& maintenance() { return *maintenance_; }
    FirmwareHost& firmware() { return *firmware_; }
    device::Motion& motion() { return *motion_; }
    AxisControls& axisControls() { return *axes_; }
    HistoryPanel& history() { return *history_; }
    TempCompControls& tempComp() { return *tempComp_; }
    TestPages& testPages() { return *testPages_; }
    TickTimer& pollTimer() { return *timer_; }
    TrayAnimation& tray() { return *tray_; }
    bool limitEditing() const { return limitEditing_; }

    // Shows or hides the side panel PannelloLateraleUtente; the window grows
    // by the panel's width, within the screen, and shrinks back by as much.
    void ToggleadvancedExecute();
    // The about box with the program's, the driver's and the display's versions.
    void AboutExecute();

protected:
    void closeEvent(QCloseEvent* e) override;
    bool event(QEvent* e) override;

private:
    void bindButtons();
    void bindActions();
    void applyLimitEditing(bool unlocked);
    void startupRead();
    void addUnitTexts();
    void savePort();
    // Collects the window's texts into the "Template" section of languages.ini.
    void writeTemplateOf(QWidget* window);
    void trayClicked();
    // Width the window may take on its screen, frame excluded.
    int availableHeight() const;
    int availableWidth() const;

    std::unique_ptr<Ui::TDromiFoc> ui_;
    PanelContext ctx_;
    std::unique_ptr<device::Unit> ownUnit_; // only when no unit was given
    device::Unit* unit_ = nullptr;
    // Parts of the unit, for the concerns.
    CommObjClass* comm_ = nullptr;
    TickTimer* timer_ = nullptr;
    TConf* conf_ = nullptr;
    PCD_Communication* display_ = nullptr;
    device::Session* session_ = nullptr;
    device::Motion* motion_ = nullptr;
    std::unique_ptr<settings::PanelSettings> settings_;
    std::unique_ptr<TDromiFocConfig> dialog_;
    TFormWait* wait_ = nullptr;                // child window
    std::unique_ptr<TrayAnimation> tray_;
    std::unique_ptr<Connection> connection_;
    std::unique_ptr<Polling> polling_;
    std::unique_ptr<DebugTools> debug_;
    std::unique_ptr<Maintenance> maintenance_;
    std::unique_ptr<FirmwareHost> firmware_;
    std::unique_ptr<AxisControls> axes_;
    std::unique_ptr<HistoryPanel> history_;
    std::unique_ptr<TestPages> testPages_;
    TempCompControls* tempComp_ = nullptr; // a child of the focuser group
    QString startupError_;
    bool limitEditing_ = false;
    int sideGrowth_ = 0;  // width the side panel added when shown
    int grownWidth_ = -1; // window width right after, -1 while hidden
};

} // namespace qz::core
