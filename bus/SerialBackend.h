#pragma once
// The one place of the bus library that knows the operating system's serial
// interface. One implementation file per OS, chosen by CMake.

#include <chrono>
#include <cstdint>
#include <string>

namespace qzbus {

struct SerialTimeouts {
    std::int32_t totalMs = 0;     // whole read; 0 or less returns at once with what is queued
    std::uint32_t intervalMs = 0; // largest gap between two bytes once one arrived; 0 = no gap limit
};

class SerialBackend {
public:
    SerialBackend() = default;
    ~SerialBackend();
    SerialBackend(const SerialBackend&) = delete;
    SerialBackend& operator=(const SerialBackend&) = delete;

    // Maps a port name to the device path with the panel's rule
    // (qz::resolvePortPath): "/..." as it is, "COM<n>" in any letter case
    // (also "\\.\COM<n>") as <ports folder>/COM<n>; empty for other names.
    // On Windows "COM<n>" becomes "\\.\COM<n>" and "\\..." stays as it is.
    static std::string devicePath(const std::string& portName);

    // Exclusive open of an existing device; false if it cannot be opened.
    // close() gives the exclusive use up again, so that any user may open the
    // device next.
    bool open(const std::string& portName);
    void close();
    bool isOpen() const { return native_ != -1; }

    // Highest rate this backend can set; compared with the configured rate.
    std::uint32_t maxBaud() const;

    // Line state: rate, 8 data bits, no parity, one stop bit. The rate is set
    // exactly or not at all: a rate the device cannot run is a failure that
    // leaves the line as it was, never the nearest rate it can.
    bool readRate(std::uint32_t& rate);
    bool setLine(std::uint32_t rate);

    bool getTimeouts(SerialTimeouts& t) const;
    bool setTimeouts(const SerialTimeouts& t);

    // Reads up to count bytes within the time-outs; returns the number read
    // (0 on time-out), or -1 when the device failed.
    int read(std::uint8_t* buffer, int count);
    // Writes all bytes; returns the number written, -1 on failure.
    int write(const std::uint8_t* data, int count);
    void purge();
    void flush();
    bool setBreak(bool on);

    // The library's time: what every deadline and pause is measured on (the
    // loading program's, when it lends one; see BusHostTime).
    static std::chrono::steady_clock::time_point now();
    static void sleepFor(std::chrono::milliseconds d);

private:
    int fd() const { return static_cast<int>(native_); }

    std::intptr_t native_ = -1; // file descriptor or handle, -1 when closed
    bool exclusive_ = false;    // this handle made the device exclusive
    void* extra_ = nullptr;     // Windows: what the port needs beyond its handle, while open
    SerialTimeouts timeouts_{};
};

} // namespace qzbus
