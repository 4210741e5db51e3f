#include "SerialBackend.h"

#include "Paths.h"

#include <cctype>
#include <new>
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

// A write that the line cannot take within this time gives up, as the POSIX
// backend does: a peer that stops reading must not hold the caller for good.
constexpr DWORD kWriteTimeoutMs = 2000;

// Name of the object that marks a port as taken: the device's own name
// ("COM3" for "\\.\COM3"), upper-cased, in the session's namespace. The
// driver's no-sharing open already refuses a second opener on Windows, but
// not every driver does (virtual ports, Wine), and a port in use must be
// refused everywhere alike.
std::string claimName(const std::string& path)
{
    std::string device = path.substr(path.find_last_of("\\/") + 1);
    for (char& c : device)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "Local\\QZBUS.port." + device;
}

// Kept beside the handle while the port is open.
struct PortExtra {
    HANDLE claim;
    // The time-outs found at opening, given back before the handle closes:
    // the library's own form cannot hold every setting (all zero, for one,
    // means "wait for the whole count").
    COMMTIMEOUTS found;
};

bool sameLine(const DCB& a, const DCB& b)
{
    return a.BaudRate == b.BaudRate && a.ByteSize == b.ByteSize && a.Parity == b.Parity && a.StopBits == b.StopBits;
}

} // namespace

SerialBackend::~SerialBackend()
{
    close();
}

std::string SerialBackend::devicePath(const std::string& portName)
{
    return qz::resolvePortPath(portName);
}

bool SerialBackend::open(const std::string& portName)
{
    close();
    const std::string path = devicePath(portName);
    if (path.empty())
        return false;
    HANDLE claim = ::CreateMutexA(nullptr, FALSE, claimName(path).c_str());
    if (!claim)
        return false;
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(claim);
        return false;
    }
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // A name that opens something other than a serial port is no port.
    if (h != INVALID_HANDLE_VALUE && !::GetCommState(h, &dcb)) {
        ::CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
    if (h == INVALID_HANDLE_VALUE) {
        ::CloseHandle(claim);
        return false;
    }
    auto* extra = new (std::nothrow) PortExtra{claim, {}};
    if (!extra) {
        ::CloseHandle(h);
        ::CloseHandle(claim);
        return false;
    }
    ::GetCommTimeouts(h, &extra->found);
    native_ = reinterpret_cast<std::intptr_t>(h);
    extra_ = extra;
    ::SetupComm(h, 1024, 1024);
    return true;
}

void SerialBackend::close()
{
    auto* extra = static_cast<PortExtra*>(extra_);
    if (isOpen()) {
        if (extra)
            ::SetCommTimeouts(asHandle(native_), &extra->found);
        ::CloseHandle(asHandle(native_));
    }
    native_ = -1;
    if (extra) {
        ::CloseHandle(extra->claim);
        delete extra;
    }
    extra_ = nullptr;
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
    DCB before{};
    before.DCBlength = sizeof before;
    if (!isOpen() || !::GetCommState(asHandle(native_), &before))
        return false;
    DCB want = before;
    want.BaudRate = rate;
    want.ByteSize = 8;
    want.Parity = NOPARITY;
    want.StopBits = ONESTOPBIT;
    want.fBinary = TRUE;
    const bool set = ::SetCommState(asHandle(native_), &want) != 0;
    // Some drivers (and Wine for rates outside the termios table) report
    // success and keep the old rate: only what the port reads back counts.
    DCB now{};
    now.DCBlength = sizeof now;
    if (set && ::GetCommState(asHandle(native_), &now) && sameLine(now, want))
        return true;
    ::SetCommState(asHandle(native_), &before);
    return false;
}

bool SerialBackend::getTimeouts(SerialTimeouts& t) const
{
    COMMTIMEOUTS ct{};
    if (!isOpen() || !::GetCommTimeouts(asHandle(native_), &ct))
        return false;
    if (ct.ReadIntervalTimeout == MAXDWORD && ct.ReadTotalTimeoutConstant == 0) {
        t = {}; // returns at once with what is queued
        return true;
    }
    t.totalMs = static_cast<std::int32_t>(ct.ReadTotalTimeoutConstant);
    t.intervalMs = ct.ReadIntervalTimeout;
    return true;
}

bool SerialBackend::setTimeouts(const SerialTimeouts& t)
{
    COMMTIMEOUTS ct{};
    if (t.totalMs > 0) {
        ct.ReadIntervalTimeout = t.intervalMs; // 0: no gap limit
        ct.ReadTotalTimeoutConstant = static_cast<DWORD>(t.totalMs);
    } else {
        ct.ReadIntervalTimeout = MAXDWORD; // with both read totals 0: return at once
        ct.ReadTotalTimeoutConstant = 0;
    }
    ct.ReadTotalTimeoutMultiplier = 0;
    ct.WriteTotalTimeoutMultiplier = 0;
    ct.WriteTotalTimeoutConstant = kWriteTimeoutMs;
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
        return done > 0 ? static_cast<int>(done) : -1;
    return static_cast<int>(done);
}

std::chrono::steady_clock::time_point SerialBackend::now()
{
    return std::chrono::steady_clock::now();
}

void SerialBackend::sleepFor(std::chrono::milliseconds d)
{
    if (d.count() > 0)
        ::Sleep(static_cast<DWORD>(d.count()));
}

void SerialBackend::purge()
{
    if (isOpen())
        ::PurgeComm(asHandle(native_), PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
}

void SerialBackend::flush()
{
    // Before a break: the last bytes must have left the port first.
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
