/*
 * Gives every device operation a neutral default: transfers fail with -1, queries answer false or
 * -1, and opening and closing do nothing. It also stores the settings and monitor callbacks that
 * subclasses use. A subclass reports traffic through callRead, callWrite and callPreWrite, each of
 * which does nothing while its monitor is unset.
 */
#include "Mydevice.h"

#include <cstring>

namespace qz {

TMyDevice::TMyDevice(const std::string& name)
{
    SetName(name);
}

TMyDevice::~TMyDevice() = default;

std::string TMyDevice::GetName() const
{
    return name_;
}

void TMyDevice::SetName(const std::string& name)
{
    // The cut to 49 keeps the name compatible with existing settings files
    // that were written by the same rule.
    const bool path = !name.empty() && name.front() == '/';
    // Paths are kept whole. Other names longer than kNameMax keep 49 characters: a 60-character
    // name loses 11, while a 50-character one is kept.
    const std::size_t n = path || name.size() <= kNameMax ? name.size() : kNameMax - 1;
    name_ = name.substr(0, n);
}

bool TMyDevice::Spare()
{
    return false;
}

bool TMyDevice::IsOpen() const
{
    return false;
}

void TMyDevice::SetOpen(bool) {}

void TMyDevice::SetBaudRate(int rate)
{
    baudRate_ = rate;
}

int TMyDevice::GetBaudRate() const
{
    return baudRate_;
}

void TMyDevice::SetReadTimeout(int ms)
{
    readTimeoutMs_ = ms;
}

bool TMyDevice::GetCts()
{
    return false;
}

void TMyDevice::SpareProc() {}

void TMyDevice::SetReadMonitor(DeviceMonitor fn, void* context)
{
    // Passing a null function turns the monitor off, since callRead only calls one that is set.
    readMonitor_ = fn;
    readMonitorContext_ = context;
}

void TMyDevice::SetWriteMonitor(DeviceMonitor fn, void* context)
{
    writeMonitor_ = fn;
    writeMonitorContext_ = context;
}

void TMyDevice::SetPreWriteMonitor(DeviceMonitor fn, void* context)
{
    preWriteMonitor_ = fn;
    preWriteMonitorContext_ = context;
}

void TMyDevice::SetUserValues(int first, int second)
{
    userValue1_ = first;
    userValue2_ = second;
}

int TMyDevice::Write(const std::uint8_t*, int)
{
    return -1;
}

int TMyDevice::Read(std::uint8_t*, int)
{
    return -1;
}

void TMyDevice::SendBreak() {}

int TMyDevice::InputQueueCount()
{
    return -1;
}

bool TMyDevice::PurgeAll()
{
    return false;
}

bool TMyDevice::PurgeInput()
{
    return false;
}

void TMyDevice::SetPacing(bool on)
{
    // Read by the subclass's Write, which pauses between its steps while this is on.
    pacing_ = on;
}

bool TMyDevice::GetPacing() const
{
    return pacing_;
}

void TMyDevice::callRead(const std::uint8_t* b, int n) const
{
    if (readMonitor_)
        readMonitor_(readMonitorContext_, b, n);
}

void TMyDevice::callWrite(const std::uint8_t* b, int n) const
{
    if (writeMonitor_)
        writeMonitor_(writeMonitorContext_, b, n);
}

void TMyDevice::callPreWrite(const std::uint8_t* b, int n) const
{
    if (preWriteMonitor_)
        preWriteMonitor_(preWriteMonitorContext_, b, n);
}

} // namespace qz
