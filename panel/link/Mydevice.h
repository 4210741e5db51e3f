#pragma once
// Abstract byte-stream device: the one port the frame layer talks through.
//
// Every operation is synchronous and runs on the caller's thread (the panel's
// UI thread); the device holds no lock. Nothing throws: transfers return -1 on
// any failure, boolean operations return false.

#include <cstdint>
#include <string>
#include <utility>

namespace qz {

// Called as monitor(context, buffer, count) from inside Read/Write, on the
// calling thread, before the operation returns. A monitor must not start a
// transfer of its own.
using DeviceMonitor = void (*)(void* context, const std::uint8_t* buffer, int count);

class TMyDevice {
public:
    // Longest name stored whole; a longer one is cut to kNameMax - 1
    // characters. A device path (starting with '/') is always kept whole: a
    // cut path would open nothing, or another device.
    static constexpr int kNameMax = 50;
    static constexpr int kDefaultBaudRate = 9600;
    static constexpr int kDefaultReadTimeoutMs = 2000;

    explicit TMyDevice(const std::string& name = {});
    virtual ~TMyDevice();
    TMyDevice(const TMyDevice&) = delete;
    TMyDevice& operator=(const TMyDevice&) = delete;

    virtual std::string GetName() const;
    // Up to 50 characters are kept whole; a longer text keeps its first 49.
    virtual void SetName(const std::string& name);
    virtual bool Spare();
    virtual bool IsOpen() const;
    // Opens or closes; reports nothing. Callers test IsOpen() afterwards.
    virtual void SetOpen(bool open);
    virtual void SetBaudRate(int rate);
    virtual int GetBaudRate() const;
    // Constant part of the total read time-out, in milliseconds.
    virtual void SetReadTimeout(int ms);
    // Clear-to-send line; false when closed or when the line has no modem signals.
    virtual bool GetCts();
    virtual void SpareProc();
    virtual void SetReadMonitor(DeviceMonitor fn, void* context);
    virtual void SetWriteMonitor(DeviceMonitor fn, void* context);
    virtual void SetPreWriteMonitor(DeviceMonitor fn, void* context);
    virtual void SetUserValues(int first, int second);
    // Returns count when every byte was written, otherwise -1.
    virtual int Write(const std::uint8_t* buffer, int count);
    // Returns count when every byte arrived in time, otherwise -1 (a short
    // read is a failure). Waits at most count ms + read time-out in total.
    virtual int Read(std::uint8_t* buffer, int count);
    // Holds a break condition for 10 ms.
    virtual void SendBreak();
    // Bytes received and not yet read; -1 when unknown.
    virtual int InputQueueCount();
    virtual bool PurgeAll();
    // Discards pending input and pauses 2 ms; false when closed (no pause).
    virtual bool PurgeInput();
    // When on, each write pauses 2 ms before its liveness test, before the
    // transfer and after it.
    virtual void SetPacing(bool on);
    virtual bool GetPacing() const;

    int GetReadTimeout() const { return readTimeoutMs_; }
    // 0 after a successful open or none yet, -1 after a failed open.
    int GetStatus() const { return status_; }
    int GetUserValue1() const { return userValue1_; }
    int GetUserValue2() const { return userValue2_; }
    // Why the last open failed, with the path it tried, in words for a log;
    // empty after a successful open or none yet.
    const std::string& LastOpenError() const { return lastOpenError_; }

protected:
    void setStatus(int s) { status_ = s; }
    void setLastOpenError(std::string text) { lastOpenError_ = std::move(text); }
    void callRead(const std::uint8_t* b, int n) const;
    void callWrite(const std::uint8_t* b, int n) const;
    void callPreWrite(const std::uint8_t* b, int n) const;

    std::string name_;
    int baudRate_ = kDefaultBaudRate;
    int readTimeoutMs_ = kDefaultReadTimeoutMs;
    int status_ = 0;
    DeviceMonitor readMonitor_ = nullptr;
    void* readMonitorContext_ = nullptr;
    DeviceMonitor writeMonitor_ = nullptr;
    void* writeMonitorContext_ = nullptr;
    DeviceMonitor preWriteMonitor_ = nullptr;
    void* preWriteMonitorContext_ = nullptr;
    int userValue1_ = 0;
    int userValue2_ = 0;
    bool pacing_ = false;
    std::string lastOpenError_;
};

} // namespace qz
