#pragma once
// The part of UpdateHost that is the same wherever the unit is reached: the
// link, the configuration document and the display mailbox answer the
// procedures directly. What differs between the panel window and the command
// line (windows, the wait window, connecting, the transfers' error texts)
// stays with each of them.

#include "UpdateHost.h"

namespace qz {
class CommObjClass;
class TConf;
class PCD_Communication;
} // namespace qz

namespace qz::firmware {

class LinkUpdateHost : public UpdateHost {
public:
    bool IsConnected() override;
    void StartFirmwareUpdate() override;
    bool EnterTransparentMode() override;
    bool LeaveTransparentMode(bool openFirst, int pauseMs) override;
    std::uint32_t CachedStatus() override;
    QString ReadParameter(const QString& name) override;
    QVariant GetDeviceValue(const QString& name, int row, int column) override;
    QString WriteProperty(const QString& name, int row, int column, std::int32_t value) override;
    QString LoadConfiguration(const QString& file) override;
    QString SaveConfiguration(const QString& file) override;
    QString DefaultConfigurationPath() override;
    device::SetWriteResult WriteWholeSet(const std::function<bool(const device::SetDifference&)>& ask) override;
    QString BackupPresentSet() override;
    bool ReadDisplayIdentity() override;
    bool EnterDisplayProgramming() override;
    bool NotifyDisplay() override;

protected:
    // Asked on every call: the owner decides where they live.
    virtual CommObjClass& link() = 0;
    virtual TConf& document() = 0;
    virtual PCD_Communication& displayMailbox() = 0;
    virtual device::Session& session() = 0;
    // A focuser length as the operator reads it; empty: micrometres.
    virtual device::LengthText lengthText() { return {}; }
};

} // namespace qz::firmware
