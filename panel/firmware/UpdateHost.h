#pragma once
// What the firmware updates and the configuration file actions need from the
// panel: its link to the unit, the configuration document, the display
// mailbox and its windows, as named operations. The main controller
// implements it over the objects it owns today; a device layer can take its
// place without the procedures changing.
//
// Window thread only. Error texts follow the panel's rule: "" is success.

#include "WholeSet.h"

#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>

class QWidget;

namespace qz {
class TFormWait;
}

namespace qz::firmware {

class UpdateHost {
public:
    virtual ~UpdateHost() = default;

    // Parent of every dialog; disabled while firmware is programmed.
    virtual QWidget* window() = 0;
    virtual TFormWait& waitWindow() = 0;

    // Link: connect (disconnect false; with loadConfiguration the whole
    // parameter set is read) or close the panel's port.
    virtual QString SetConnection(bool disconnect, bool loadConfiguration) = 0;
    virtual bool IsConnected() = 0;
    // The panel's port as its port object names it (e.g. "COM3").
    virtual QString PortName() = 0;
    virtual void StartFirmwareUpdate() = 0;
    virtual bool EnterTransparentMode() = 0;
    virtual bool LeaveTransparentMode(bool openFirst, int pauseMs) = 0;
    // status_register as the last poll left it.
    virtual std::uint32_t CachedStatus() = 0;

    // Configuration document, device "QZ".
    virtual QString ReadParameter(const QString& name) = 0;
    virtual QVariant GetDeviceValue(const QString& name, int row, int column) = 0;
    virtual QString WriteProperty(const QString& name, int row, int column, std::int32_t value) = 0;
    virtual QString UploadConfiguration() = 0;
    virtual QString DownloadConfiguration(bool withProgress) = 0;
    virtual QString LoadConfiguration(const QString& file) = 0;
    virtual QString SaveConfiguration(const QString& file) = 0;
    // program folder's config/default/config.xml
    virtual QString DefaultConfigurationPath() = 0;
    // Writes the loaded document to the unit through the device layer's
    // checks (device::WriteWholeSet): the present set read fresh, ask shown
    // the difference, a backup in the configuration folder, then the download
    // and the store as DownloadConfiguration does them.
    virtual device::SetWriteResult WriteWholeSet(const std::function<bool(const device::SetDifference&)>& ask) = 0;
    // Reads the unit's present set and keeps it as a backup (before a factory
    // reset); "" when the backup was made, else why not.
    virtual QString BackupPresentSet() = 0;
    // The configuration folder (cfg.ini, backups/).
    virtual QString ConfigFolder();

    // Hand display mailbox.
    virtual bool ReadDisplayIdentity() = 0;
    virtual bool EnterDisplayProgramming() = 0;
    virtual bool NotifyDisplay() = 0;

    // Bus library file name for the programmer (tests name another).
    virtual QString BusLibraryName();
};

} // namespace qz::firmware
