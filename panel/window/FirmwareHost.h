#pragma once
// The firmware concern of the main controller: the panel's objects behind
// the firmware updates' and configuration file actions' UpdateHost, and the
// menu actions and debug-page buttons that start them.

#include "LinkUpdateHost.h"

class QAction;
class QPushButton;

namespace qz::core {

class TDromiFoc;

class FirmwareHost : public firmware::LinkUpdateHost {
public:
    explicit FirmwareHost(TDromiFoc& panel) : panel_(panel) {}

    // Connects the actions and adds the service controls; they start enabled.
    void bind();

    QWidget* window() override;
    TFormWait& waitWindow() override;
    QString SetConnection(bool disconnect, bool loadConfiguration) override;
    QString PortName() override;
    QString UploadConfiguration() override;
    QString DownloadConfiguration(bool withProgress) override;
    QString BusLibraryName() override;

    // Tests point the programmer at another library file.
    QString busLibrary;

    // Created by bind(): "Download" (service) and "Carica configurazione default".
    QAction* Download = nullptr;
    QAction* LoadDefaultConfig = nullptr;
    QAction* RestorePrevious = nullptr;
    QAction* SaveSupportBundle = nullptr; // Service menu
    QPushButton* Button12 = nullptr;
    QPushButton* Button13 = nullptr;
    QPushButton* Button16 = nullptr;

protected:
    CommObjClass& link() override;
    TConf& document() override;
    PCD_Communication& displayMailbox() override;
    device::Session& session() override;
    device::LengthText lengthText() override;

private:
    TDromiFoc& panel_;
};

} // namespace qz::core
