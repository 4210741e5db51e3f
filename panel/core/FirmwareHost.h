#pragma once
// The firmware concern of the main controller: the panel's objects behind
// the firmware updates' and configuration file actions' UpdateHost, and the
// menu actions and debug-page buttons that start them.

#include "UpdateHost.h"

class QAction;
class QPushButton;

namespace qz::core {

class TDromiFoc;

class FirmwareHost : public firmware::UpdateHost {
public:
    explicit FirmwareHost(TDromiFoc& panel) : panel_(panel) {}

    // Connects the actions and adds the service controls; they start enabled.
    void bind();

    QWidget* window() override;
    TFormWait& waitWindow() override;
    QString SetConnection(bool disconnect, bool loadConfiguration) override;
    bool IsConnected() override;
    QString PortName() override;
    void StartFirmwareUpdate() override;
    bool EnterTransparentMode() override;
    bool LeaveTransparentMode(bool openFirst, int pauseMs) override;
    std::uint32_t CachedStatus() override;
    QString ReadParameter(const QString& name) override;
    QVariant GetDeviceValue(const QString& name, int row, int column) override;
    QString WriteProperty(const QString& name, int row, int column, std::int32_t value) override;
    QString UploadConfiguration() override;
    QString DownloadConfiguration(bool withProgress) override;
    QString LoadConfiguration(const QString& file) override;
    QString SaveConfiguration(const QString& file) override;
    QString DefaultConfigurationPath() override;
    bool ReadDisplayIdentity() override;
    bool EnterDisplayProgramming() override;
    bool NotifyDisplay() override;
    QString BusLibraryName() override;

    // Tests point the programmer at another library file.
    QString busLibrary;

    // Created by bind(): "Download" (service) and "Carica configurazione default".
    QAction* Download = nullptr;
    QAction* LoadDefaultConfig = nullptr;
    QPushButton* Button12 = nullptr;
    QPushButton* Button13 = nullptr;
    QPushButton* Button16 = nullptr;

private:
    TDromiFoc& panel_;
};

} // namespace qz::core
