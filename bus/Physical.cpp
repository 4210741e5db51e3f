/*
 * Records only the first failure of an operation in lastError_; OpenPort and FindPort begin with
 * ClearError, so GetLastError reports the cause and not a later cleanup error. Settings live in
 * fields and reach the port only while it is open. OpenPort saves the port's own time-outs, then
 * applies the current rate and both time-outs, and ClosePort puts the saved time-outs back. Which
 * rate and echo setting is current depends on progMode_, so a rate set for the mode not in use is
 * only stored. FindPort and the byte helpers build on OpenPort, ClosePort and the backend's timed
 * reads.
 */
#include "Physical.h"

#include <chrono>
#include <cstring>

namespace qzbus {

TVyxMSBusPhysical::~TVyxMSBusPhysical()
{
    ClosePort();
}

// A caller must ClearError before an operation; otherwise an older error stays and every new one
// is dropped.
void TVyxMSBusPhysical::setError(std::int32_t number)
{
    if (lastError_ == BusErrNone)
        lastError_ = number;
}

std::string TVyxMSBusPhysical::numberedPortName(std::uint32_t number)
{
    // Device-namespace form of a numbered port: number 12 gives \\.\COM12.
    return "\\\\.\\COM" + std::to_string(number);
}

std::string TVyxMSBusPhysical::openName() const
{
    // A set name takes precedence; SetPortNumber clears it, so the number is used again.
    return portName_.empty() ? numberedPortName(portNumber_) : portName_;
}

bool TVyxMSBusPhysical::portCanOpen(std::uint32_t number)
{
    SerialBackend probe;
    return probe.open(numberedPortName(number));
}

bool TVyxMSBusPhysical::IsOpen()
{
    return port_.isOpen();
}

bool TVyxMSBusPhysical::OpenPort()
{
    // An open port is taken as it is, and its settings are not applied again.
    if (port_.isOpen())
        return true;
    const std::string name = openName();
    ClearError();
    if (!port_.open(name)) {
        setError(BusErrOpen);
        return false;
    }
    // Saved before any change, so that ClosePort can give the port its earlier time-outs back.
    port_.getTimeouts(savedTimeouts_);
    // Each failed step closes the port again, so IsOpen is false after any failure and the next
    // OpenPort starts afresh.
    if (port_.maxBaud() < currentRate()) {
        ClosePort();
        setError(BusErrBaudTooHigh);
        return false;
    }
    if (!port_.setLine(currentRate())) {
        ClosePort();
        setError(BusErrPortSetup);
        return false;
    }
    if (!port_.setTimeouts({readTimeout_, intervalTimeout_})) {
        ClosePort();
        setError(BusErrPortSetup);
        return false;
    }
    return true;
}

void TVyxMSBusPhysical::ClosePort()
{
    // The time-outs are restored before close, while the handle is still open.
    if (port_.isOpen()) {
        port_.setTimeouts(savedTimeouts_);
        port_.close();
    }
}

bool TVyxMSBusPhysical::SendBreak()
{
    if (!OpenPort())
        return false;
    // Pending output is flushed first so the break does not cut a frame; the line is then held in
    // break for 100 ms.
    port_.flush();
    port_.setBreak(true);
    SerialBackend::sleepFor(std::chrono::milliseconds(100));
    port_.setBreak(false);
    return true;
}

bool TVyxMSBusPhysical::writeBytes(const std::uint8_t* data, int count, bool checkEcho)
{
    if (!port_.isOpen()) {
        setError(BusErrNotOpen);
        return false;
    }
    if (!checkEcho) {
        if (port_.write(data, count) != count) {
            setError(BusErrWrite);
            return false;
        }
        return true;
    }
    // With the echo check, each byte is written and one byte read back before the next goes. A
    // first byte that never returns is a no-answer error, a later missing byte is a short read,
    // and a different byte is an echo error.
    for (int i = 0; i < count; ++i) {
        if (port_.write(data + i, 1) != 1) {
            setError(BusErrWrite);
            return false;
        }
        std::uint8_t back = 0;
        if (port_.read(&back, 1) != 1) {
            setError(i == 0 ? BusErrNoAnswer : BusErrShortRead);
            return false;
        }
        if (back != data[i]) {
            setError(BusErrEcho);
            return false;
        }
    }
    return true;
}

bool TVyxMSBusPhysical::readBytes(std::uint8_t* buffer, int* count, std::int32_t overrideMs)
{
    const int wanted = *count;
    *count = 0;
    if (!port_.isOpen()) {
        setError(BusErrNotOpen);
        return false;
    }
    // The time-outs in force are read and, after an override, restored, so the override lasts only
    // for this one read; only totalMs is replaced.
    SerialTimeouts previous{};
    port_.getTimeouts(previous);
    if (overrideMs > 0) {
        SerialTimeouts t = previous;
        t.totalMs = overrideMs;
        port_.setTimeouts(t);
    }
    const int got = port_.read(buffer, wanted);
    if (overrideMs > 0)
        port_.setTimeouts(previous);
    *count = got > 0 ? got : 0;
    if (*count == wanted)
        return true;
    // Receiving nothing with echo off is no answer; receiving part of the bytes, or nothing while
    // echo is on, is a short read.
    setError(*count == 0 && !currentEcho() ? BusErrNoAnswer : BusErrShortRead);
    return false;
}

void TVyxMSBusPhysical::purge()
{
    port_.purge();
}

bool TVyxMSBusPhysical::SetPortNumber(std::uint32_t number)
{
    if (port_.isOpen()) {
        setError(BusErrBusy);
        return false;
    }
    // Valid numbers run from 1 to maxPortNumber_, which is 1 to 10 with the default.
    if (number < 1 || number > maxPortNumber_) {
        setError(BusErrRange);
        return false;
    }
    portNumber_ = number;
    portName_.clear();
    return true;
}

bool TVyxMSBusPhysical::SetPortName(const char* name)
{
    if (port_.isOpen()) {
        setError(BusErrBusy);
        return false;
    }
    if (!name) {
        setError(BusErrRange);
        return false;
    }
    // An empty name is stored as well, and openName then falls back to the number.
    portName_ = name;
    return true;
}

bool TVyxMSBusPhysical::GetPortName(char* buffer, std::int32_t size)
{
    if (!buffer || size <= 0) {
        setError(BusErrRange);
        return false;
    }
    // The size must exceed the name's length so the terminator fits: "COM3" needs at least 5. When
    // it does not fit, the buffer is left empty.
    if (portName_.size() < static_cast<std::size_t>(size)) {
        std::memcpy(buffer, portName_.c_str(), portName_.size() + 1);
        return true;
    }
    buffer[0] = '\0';
    setError(BusErrNoRoom);
    return false;
}

bool TVyxMSBusPhysical::SetMaxPortNumber(std::uint32_t number)
{
    if (port_.isOpen()) {
        setError(BusErrBusy);
        return false;
    }
    if (number < 1 || number > 255) {
        setError(BusErrRange);
        return false;
    }
    maxPortNumber_ = number;
    return true;
}

// toOpenPort is true only for the rate of the mode in use. SetBaudRate in programming mode, or
// SetProgBaudRate outside it, therefore only stores the rate, and SetProgMode applies it later.
bool TVyxMSBusPhysical::storeRate(std::uint32_t rate, bool toOpenPort, std::uint32_t& field)
{
    if (rate < kMinRate || rate > kMaxRate) {
        setError(BusErrRange);
        return false;
    }
    // The rate that is stored is the rate the line runs at: a rate the port
    // cannot take is refused, and the stored rate and the line stay as they were.
    if (toOpenPort && port_.isOpen()) {
        if (rate > port_.maxBaud()) {
            setError(BusErrBaudTooHigh);
            return false;
        }
        std::uint32_t now = 0;
        if (!port_.readRate(now)) {
            setError(BusErrPortSetup);
            return false;
        }
        // The line is set only when its rate differs, so storing the rate already in use sends
        // nothing to the port.
        if (now != rate && !port_.setLine(rate)) {
            setError(BusErrPortSetup);
            return false;
        }
    }
    field = rate;
    return true;
}

bool TVyxMSBusPhysical::SetBaudRate(std::uint32_t rate)
{
    return storeRate(rate, !progMode_, baudRate_);
}

bool TVyxMSBusPhysical::SetProgBaudRate(std::uint32_t rate)
{
    return storeRate(rate, progMode_, progBaudRate_);
}

// On an open port the field changes only after the port has taken the value; with a closed port
// the value is stored for the next OpenPort.
bool TVyxMSBusPhysical::SetReadTimeout(std::int32_t milliseconds)
{
    if (port_.isOpen()) {
        SerialTimeouts t{};
        if (!port_.getTimeouts(t)) {
            setError(BusErrPortSetup);
            return false;
        }
        t.totalMs = milliseconds;
        if (!port_.setTimeouts(t)) {
            setError(BusErrPortSetup);
            return false;
        }
    }
    readTimeout_ = milliseconds;
    return true;
}

bool TVyxMSBusPhysical::SetIntervalTimeout(std::uint32_t milliseconds)
{
    if (port_.isOpen()) {
        SerialTimeouts t{};
        if (!port_.getTimeouts(t)) {
            setError(BusErrPortSetup);
            return false;
        }
        t.intervalMs = milliseconds;
        if (!port_.setTimeouts(t)) {
            setError(BusErrPortSetup);
            return false;
        }
    }
    intervalTimeout_ = milliseconds;
    return true;
}

// Tries ports 1 to maxPortNumber_ in order and keeps the first that opens and delivers three bytes
// within four read time-outs (2000 ms with the default 500). That port is left closed and selected
// by number. If no port qualifies, the earlier name and number are put back.
bool TVyxMSBusPhysical::FindPort()
{
    ClearError();
    if (port_.isOpen()) {
        setError(BusErrBusy);
        return false;
    }
    const std::string savedName = portName_;
    const std::uint32_t savedNumber = portNumber_;
    for (std::uint32_t n = 1; n <= maxPortNumber_; ++n) {
        if (!portCanOpen(n))
            continue;
        // Cleared for each port, so an earlier port's failure cannot mask this port's error.
        ClearError();
        SetPortNumber(n);
        if (!OpenPort())
            continue;
        std::uint8_t buf[3];
        int count = 3;
        const bool got = readBytes(buf, &count, 4 * readTimeout_);
        ClosePort();
        if (got)
            return true;
    }
    portName_ = savedName;
    portNumber_ = savedNumber;
    return false;
}

} // namespace qzbus
