/*
 * Each operation here forwards to the owner's link, configuration document, display mailbox or
 * device session, which LinkUpdateHost asks for again on every call through the protected
 * accessors. Device-document calls always address device "QZ" through DeviceName. Only
 * WriteWholeSet and BackupPresentSet do more than forward.
 */
#include "LinkUpdateHost.h"

#include "Communicationobjects.h"
#include "Configmodule.h"
#include "Displaycommunication.h"
#include "DocumentValues.h"

namespace qz::firmware {

using device::DeviceName;

bool LinkUpdateHost::IsConnected()
{
    return link().IsConnected();
}
void LinkUpdateHost::StartFirmwareUpdate()
{
    link().StartFirmwareUpdate();
}
bool LinkUpdateHost::EnterTransparentMode()
{
    return link().EnterTransparentMode();
}
bool LinkUpdateHost::LeaveTransparentMode(bool openFirst, int pauseMs)
{
    return link().LeaveTransparentMode(openFirst, pauseMs);
}
std::uint32_t LinkUpdateHost::CachedStatus()
{
    return device::cachedStatus(document());
}
QString LinkUpdateHost::ReadParameter(const QString& name)
{
    return document().ReadParameter(DeviceName, name);
}
QVariant LinkUpdateHost::GetDeviceValue(const QString& name, int row, int column)
{
    return document().GetDeviceValue(DeviceName, name, row, column);
}
QString LinkUpdateHost::WriteProperty(const QString& name, int row, int column, std::int32_t value)
{
    return document().WriteProperty(DeviceName, name, row, column, value);
}
QString LinkUpdateHost::LoadConfiguration(const QString& file)
{
    return document().LoadConfiguration(file);
}
QString LinkUpdateHost::SaveConfiguration(const QString& file)
{
    return document().SaveConfiguration(file);
}
QString LinkUpdateHost::DefaultConfigurationPath()
{
    return TConf::ConfigFilePath(-1, -1);
}
// Fills the options from the configuration folder, the owner's length text and the caller's
// question, runs the device layer's write, then refreshes the document tree whatever the result
// was, so the tree shows whatever the write left behind.
device::SetWriteResult LinkUpdateHost::WriteWholeSet(const std::function<bool(const device::SetDifference&)>& ask)
{
    device::SetWriteOptions o;
    o.configFolder = ConfigFolder();
    o.length = lengthText();
    o.ask = ask;
    const device::SetWriteResult r = device::WriteWholeSet(session(), o);
    document().RefreshTree();
    return r;
}
// Returns only the error text of the backup result, so "" means the backup was made.
QString LinkUpdateHost::BackupPresentSet()
{
    return device::BackupPresentSet(session(), ConfigFolder()).error;
}
bool LinkUpdateHost::ReadDisplayIdentity()
{
    return displayMailbox().ReadDisplayIdentity();
}
bool LinkUpdateHost::EnterDisplayProgramming()
{
    return displayMailbox().EnterDisplayProgramming();
}
bool LinkUpdateHost::NotifyDisplay()
{
    return displayMailbox().NotifyDisplay();
}

} // namespace qz::firmware
