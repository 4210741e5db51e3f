#pragma once
// TDromiFocConfig: the connection settings dialog. Port choice, connect and
// disconnect, the connected panel, and a mirror of the status lamps with the
// homing and diagnosis buttons. It holds no link state of its own: every
// action runs through the hooks the main window installs.

#include <QDialog>

#include <functional>
#include <memory>

class QComboBox;

namespace Ui {
class TDromiFocConfig;
}

namespace qz {
class CommObjClass;
}

namespace qz::core {

class TDromiFocConfig : public QDialog {
    Q_OBJECT
public:
    // Which items the dialog shows.
    enum Mode { All = 0, RotatorOnly = 1, FocuserOnly = 2 };

    explicit TDromiFocConfig(CommObjClass* comm, QWidget* parent = nullptr);
    ~TDromiFocConfig() override;

    QComboBox* portList() const;
    // Green "CONNECTED" when the port is open and connected is true; else red "DISCONNECTED".
    void ShowConnected(bool connected);
    // Shows or hides the focuser and rotator items.
    void SetMode(int mode);
    // Caption extended with " - " and the program version, once.
    void StampVersion();

    // Version of the program: four numbers joined by ".".
    static QString ProgramVersion();

    // Hooks (main window).
    std::function<QString()> connectHook;   // copy the port choice, connect; returns the error
    std::function<void()> disconnectHook;   // disconnect
    std::function<void()> refreshPortsHook; // the main window's port scan
    std::function<void()> okHook;           // copy the port choice and store it
    std::function<void()> homingFocuserHook;
    std::function<void()> homingRotatorHook;
    std::function<void()> resetDiagnosisHook;
    std::function<void()> writeTemplateHook; // hidden "Lingue" button

    void ConnectAllClick();
    void DisconnectAllClick();
    // Off while a connection change runs: a second click would start another
    // one from inside the first (the transfer lets window messages through).
    void SetConnectionButtonsEnabled(bool on);

private:
    std::unique_ptr<Ui::TDromiFocConfig> ui_;
    CommObjClass* comm_;
    QString baseCaption_;
};

} // namespace qz::core
