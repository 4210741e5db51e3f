#include "SerialBackend.h"

#include <windows.h>

namespace qzbus {

namespace {
HANDLE asHandle(std::intptr_t n)
{
    return reinterpret_cast<HANDLE>(n);
}

struct MaxBaud {
    DWORD flag;
    std::uint32_t rate;
};
constexpr MaxBaud kMaxBauds[] = {{BAUD_110, 110},       {BAUD_300, 300},     {BAUD_600, 600},   {BAUD_1200, 1200},
                                 {BAUD_2400, 2400},     {BAUD_4800, 4800},   {BAUD_9600, 9600}, {BAUD_14400, 14400},
                                 {BAUD_19200, 19200},   {BAUD_38400, 38400}, {BAUD_56K, 56000}, {BAUD_57600, 57600},
                                 {BAUD_115200, 115200}, {BAUD_128K, 128000}};
} // namespace

SerialBackend::~SerialBackend()
{
    close();
}

std::string SerialBackend::devicePath(const std::string& portName)
{
    return portName; // the platform takes "\\.\COMn" and "COMn" as they are
}

bool SerialBackend::open(const std::string& portName)
{
    close();
    if (portName.empty())
        return false;
    HANDLE h = ::CreateFileA(portName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    native_ = reinterpret_cast<std::intptr_t>(h);
    ::SetupComm(h, 1024, 1024);
    return true;
}

void SerialBackend::close()
{
    if (isOpen())
        ::CloseHandle(asHandle(native_));
    native_ = -1;
}

std::uint32_t SerialBackend::maxBaud() const
{
    COMMPROP prop{};
    if (!isOpen() || !::GetCommProperties(asHandle(native_), &prop))
        return 0;
    if (prop.dwMaxBaud & BAUD_USER)
        return 0xFFFFFFFFu;
    std::uint32_t best = 0;
    for (const auto& m : kMaxBauds) {
        if (prop.dwMaxBaud & m.flag)
            best = m.rate;
    }
    return best;
}

bool SerialBackend::readRate(std::uint32_t& rate)
{
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!isOpen() || !::GetCommState(asHandle(native_), &dcb))
        return false;
    rate = dcb.BaudRate;
    return true;
}

bool SerialBackend::setLine(std::uint32_t rate)
{
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!isOpen() || !::GetCommState(asHandle(native_), &dcb))
        return false;
    dcb.BaudRate = rate;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    return ::SetCommState(asHandle(native_), &dcb) != 0;
}

bool SerialBackend::getTimeouts(SerialTimeouts& t) const
{
    COMMTIMEOUTS ct{};
    if (!isOpen() || !::GetCommTimeouts(asHandle(native_), &ct))
        return false;
    t.totalMs = static_cast<std::int32_t>(ct.ReadTotalTimeoutConstant);
    t.intervalMs = ct.ReadIntervalTimeout;
    return true;
}

bool SerialBackend::setTimeouts(const SerialTimeouts& t)
{
    COMMTIMEOUTS ct{};
    ct.ReadIntervalTimeout = t.intervalMs;
    ct.ReadTotalTimeoutMultiplier = 0;
    ct.ReadTotalTimeoutConstant = static_cast<DWORD>(t.totalMs > 0 ? t.totalMs : 0);
    ct.WriteTotalTimeoutMultiplier = 0;
    ct.WriteTotalTimeoutConstant = 0;
    timeouts_ = t;
    return isOpen() && ::SetCommTimeouts(asHandle(native_), &ct) != 0;
}

int SerialBackend::read(std::uint8_t* buffer, int count)
{
    DWORD got = 0;
    if (!isOpen() || !::ReadFile(asHandle(native_), buffer, static_cast<DWORD>(count), &got, nullptr))
        return -1;
    return static_cast<int>(got);
}

int SerialBackend::write(const std::uint8_t* data, int count)
{
    DWORD done = 0;
    if (!isOpen() || !::WriteFile(asHandle(native_), data, static_cast<DWORD>(count), &done, nullptr))
        return -1;
    return static_cast<int>(done);
}

void SerialBackend::purge()
{
    if (isOpen())
        ::PurgeComm(asHandle(native_), PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
}

void SerialBackend::flush()
{
    if (isOpen())
        ::FlushFileBuffers(asHandle(native_));
}

bool SerialBackend::setBreak(bool on)
{
    if (!isOpen())
        return false;
    return (on ? ::SetCommBreak(asHandle(native_)) : ::ClearCommBreak(asHandle(native_))) != 0;
}

} // namespace qzbus
