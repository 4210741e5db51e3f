#pragma once
// The panel's driver and display updates run from the command line: the
// same procedures (FirmwareUpdate.h) over the device session, with their
// questions answered by the command itself, their messages printed, and the
// wait window's bar drawn on the terminal.
//
// Ctrl-C while the bus library programs: the programming runs to its end
// (an interrupted pass would leave the driver in its boot loader); the flag
// is reported afterwards. A second Ctrl-C ends the program at once; running
// the same update again then programs the driver still waiting in its boot
// loader.

#include "Communicationobjects.h"
#include "Configmodule.h"
#include "Displaycommunication.h"
#include "Session.h"
#include "UpdateHost.h"
#include "Waitform.h"

#include <QString>

namespace qzctl {

class CliUpdateHost : public qz::firmware::UpdateHost {
public:
    CliUpdateHost(qz::device::Session& session, const QString& port);

    QWidget* window() override { return nullptr; }
    qz::TFormWait& waitWindow() override { return wait_; }
    QString SetConnection(bool disconnect, bool loadConfiguration) override;
    bool IsConnected() override;
    QString PortName() override { return port_; }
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

private:
    qz::device::Session& session_;
    QString port_;
    qz::PCD_Communication display_;
    qz::TFormWait wait_;
};

// Runs "firmware driver|display ARCHIVE"; the exit status (Exit).
int runFirmwareUpdate(qz::device::Session& session, const QString& port, bool display, const QString& archive);

} // namespace qzctl
