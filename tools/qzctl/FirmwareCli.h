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
#include "LinkUpdateHost.h"
#include "Waitform.h"

#include <QString>

namespace qzctl {

class CliUpdateHost : public qz::firmware::LinkUpdateHost {
public:
    CliUpdateHost(qz::device::Session& session, const QString& port);

    QWidget* window() override { return nullptr; }
    qz::TFormWait& waitWindow() override { return wait_; }
    QString SetConnection(bool disconnect, bool loadConfiguration) override;
    QString PortName() override { return port_; }
    QString UploadConfiguration() override;
    QString DownloadConfiguration(bool withProgress) override;

protected:
    qz::CommObjClass& link() override { return session_.comm(); }
    qz::TConf& document() override { return session_.conf(); }
    qz::device::Session& session() override { return session_; }
    qz::PCD_Communication& displayMailbox() override { return display_; }

private:
    qz::device::Session& session_;
    QString port_;
    qz::PCD_Communication display_;
    qz::TFormWait wait_;
};

// Runs "firmware driver|display ARCHIVE"; the exit status (Exit).
int runFirmwareUpdate(qz::device::Session& session, const QString& port, bool display, const QString& archive);

} // namespace qzctl
