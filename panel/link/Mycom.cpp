/*
 * Implements the byte-stream device over the OS serial backend: opening, configuring and closing a
 * handle, plus timed reads and writes that report to the monitors. OpenPath is the single way in.
 * It records the path, opens exclusively, then checks the rate, configures and purges, and gives
 * the handle back on any failure with status -1 and a worded reason. SetOpen(true) and SetBaudRate
 * reopen by resolving the device name again, not by the last path. ownsHandle_ decides whether
 * ClosePort closes the handle or only forgets it.
 */
#include "Mycom.h"

#include "Clock.h"
#include "Paths.h"
#include "SerialBackend.h"

namespace qz {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kInterByteGap{10};
constexpr milliseconds kWriteConstant{100};
constexpr milliseconds kPurgePause{2};
constexpr milliseconds kPacingPause{2};
constexpr milliseconds kBreakLength{10};

void pause(milliseconds d)
{
    clock().sleepFor(d);
}

} // namespace

MyCOM::MyCOM(const std::string& name) : TMyDevice(name)
{
    // handle_ is still 0 here, so only the default rate is stored and no reopen happens.
    MyCOM::SetBaudRate(kDefaultBaudRate);
}

MyCOM::~MyCOM()
{
    ClosePort();
}

bool MyCOM::IsOpen() const
{
    return handle_ != 0 && handle_ != kInvalidPortHandle;
}

void MyCOM::SetOpen(bool open)
{
    if (open == IsOpen())
        return;
    if (!open) {
        ClosePort();
        return;
    }
    // Reopening resolves the current name, so a port that OpenPath opened under another path comes
    // back at its name's path.
    OpenPath(resolvePortPath(GetName()));
}

bool MyCOM::OpenPortNumber(int n)
{
    return OpenPath(numberedPortPath(n));
}

bool MyCOM::OpenPath(const std::string& path)
{
    if (IsOpen())
        SetOpen(false);
    setStatus(0);
    setLastOpenError({});
    lastPath_ = path;
    const std::string name = GetName();
    // Labels the port for error text: name COM3 with path /dev/ttyS2 gives "COM3 (/dev/ttyS2)",
    // and an empty path falls back to the quoted name.
    const std::string named = path.empty()                    ? "port \"" + name + "\""
                              : name.empty() || name == path ? path
                                                             : name + " (" + path + ")";
    std::string why;
    handle_ = serial::openExclusive(path, why);
    // A handle opened here is always ours to close, whatever AttachHandle set before.
    ownsHandle_ = true;
    if (handle_ == 0) {
        setStatus(-1);
        setLastOpenError(named + ": " + why);
        return false;
    }
    // A half-configured line would only fail later and less clearly, so a
    // port whose set-up failed gives its handle back at once.
    if (!serial::isSupportedBaud(baudRate_))
        why = "baud rate " + std::to_string(baudRate_) + " is not supported";
    else if (!serial::configure(handle_, baudRate_))
        why = "line settings refused";
    else if (!PurgeAll())
        why = "buffers could not be purged";
    if (!why.empty()) {
        ClosePort();
        setStatus(-1);
        setLastOpenError(named + ": " + why);
        return false;
    }
    pause(kPurgePause);
    return true;
}

void MyCOM::ClosePort()
{
    if (ownsHandle_ && IsOpen())
        serial::close(handle_);
    // Cleared even when the handle is not owned, so an attached handle is forgotten but left open.
    handle_ = 0;
}

void MyCOM::SetBaudRate(int rate)
{
    TMyDevice::SetBaudRate(rate);
    if (IsOpen()) {
        // The reopen goes through OpenPath, so an unsupported rate leaves the port closed with
        // status -1.
        SetOpen(false);
        SetOpen(true);
    }
}

void MyCOM::SetReadTimeout(int ms)
{
    // Read() takes the time-out afresh on every call.
    TMyDevice::SetReadTimeout(ms);
}

bool MyCOM::GetCts()
{
    return IsOpen() && serial::cts(handle_);
}

int MyCOM::Write(const std::uint8_t* buffer, int count)
{
    // Called before the checks, so the pre-write monitor also sees writes that are then refused.
    callPreWrite(buffer, count);
    if (!IsOpen() || count < 0 || (count > 0 && !buffer))
        return -1;
    if (pacing_)
        pause(kPacingPause);
    if (!serial::alive(handle_))
        return -1;
    if (pacing_)
        pause(kPacingPause);
    // The wait allowed is 1 ms per byte plus 100 ms, so a one-byte write may wait 101 ms.
    const int written = serial::write(handle_, buffer, count, milliseconds(count) + kWriteConstant);
    if (written < 0)
        return -1;
    if (pacing_)
        pause(kPacingPause);
    callWrite(buffer, written);
    // A short write is a failure, though the write monitor has already seen the bytes that went
    // out.
    return written == count ? written : -1;
}

int MyCOM::Read(std::uint8_t* buffer, int count)
{
    if (!IsOpen() || count < 0 || (count > 0 && !buffer))
        return -1;
    // The queue query is the liveness test here: a line whose other end has
    // gone refuses it as it refuses reading the settings, and its answer lets
    // bytes that are already queued be read without a wait.
    const int waiting = serial::inputQueueCount(handle_);
    if (waiting < 0)
        return -1;
    // With a 500 ms time-out, a one-byte read may wait 501 ms, the per-byte wait that the frame
    // layer budgets for.
    const milliseconds total = milliseconds(count) + milliseconds(readTimeoutMs_ > 0 ? readTimeoutMs_ : 0);
    const int got = serial::read(handle_, buffer, count, total, kInterByteGap, waiting);
    if (got != count)
        return -1;
    // The read monitor sees only complete reads; a zero-byte read returns 0 without calling it.
    if (got > 0)
        callRead(buffer, got);
    return got;
}

void MyCOM::SendBreak()
{
    if (!IsOpen())
        return;
    serial::setBreak(handle_, true);
    pause(kBreakLength);
    serial::setBreak(handle_, false);
}

int MyCOM::InputQueueCount()
{
    return IsOpen() ? serial::inputQueueCount(handle_) : -1;
}

bool MyCOM::PurgeAll()
{
    return IsOpen() && serial::alive(handle_) && serial::purge(handle_, true, true);
}

bool MyCOM::PurgeInput()
{
    if (!IsOpen())
        return false;
    const bool ok = serial::purge(handle_, true, false);
    // The pause follows even a failed purge.
    pause(kPurgePause);
    return ok;
}

void MyCOM::AttachHandle(PortHandle handle)
{
    // An owned handle is closed before the new one replaces it.
    ClosePort();
    handle_ = handle;
    ownsHandle_ = false;
}

PortHandle MyCOM::GetHandle() const
{
    return handle_;
}

} // namespace qz
