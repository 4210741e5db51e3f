#pragma once
// Serial-port layer of the bus object: names, opens, configures and closes one
// port, reads and writes raw bytes with the library's time-out rules and the
// byte-by-byte echo check. It knows nothing of frames.

#include "SerialBackend.h"
#include "bus/QzBus.h"

#include <cstdint>
#include <string>

namespace qzbus {

class TVyxMSBusPhysical : public TVyxMSBus {
public:
    bool IsOpen() override;
    bool SetPortNumber(std::uint32_t number) override;
    std::uint32_t GetPortNumber() override { return portNumber_; }
    bool SetPortName(const char* name) override;
    bool GetPortName(char* buffer, std::int32_t size) override;
    bool SetMaxPortNumber(std::uint32_t number) override;
    std::uint32_t GetMaxPortNumber() override { return maxPortNumber_; }
    bool SetBaudRate(std::uint32_t rate) override;
    std::uint32_t GetBaudRate() override { return baudRate_; }
    bool SetProgBaudRate(std::uint32_t rate) override;
    std::uint32_t GetProgBaudRate() override { return progBaudRate_; }
    bool SetReadTimeout(std::int32_t milliseconds) override;
    std::int32_t GetReadTimeout() override { return readTimeout_; }
    bool SetIntervalTimeout(std::uint32_t milliseconds) override;
    std::uint32_t GetIntervalTimeout() override { return intervalTimeout_; }
    void SetEcho(bool on) override { echo_ = on; }
    bool GetEcho() override { return echo_; }
    std::int32_t GetLastError() override { return lastError_; }
    void ClearError() override { lastError_ = BusErrNone; }
    bool SendBreak() override;
    bool OpenPort() override;
    void ClosePort() override;
    bool FindPort() override;
    void SetProgEcho(bool on) override { progEcho_ = on; }
    bool GetProgEcho() override { return progEcho_; }
    void SetScanTimeout(std::int32_t milliseconds) override { scanTimeout_ = milliseconds; }
    std::int32_t GetScanTimeout() override { return scanTimeout_; }

protected:
    // Range of both baud rates and of the rate told to a slave.
    static constexpr std::uint32_t kMinRate = 110;
    static constexpr std::uint32_t kMaxRate = 131000;

    TVyxMSBusPhysical() = default;
    ~TVyxMSBusPhysical();

    // Writes count bytes; with checkEcho each byte must come back before the
    // next one goes (errors 2, 7, 8, 9, 10).
    bool writeBytes(const std::uint8_t* data, int count, bool checkEcho);
    // Reads *count bytes; *count becomes the number received. overrideMs > 0
    // replaces the total read time-out for this one read (errors 2, 8, 9).
    bool readBytes(std::uint8_t* buffer, int* count, std::int32_t overrideMs);
    void purge();
    // True when port number can be opened right now; it is closed again at once.
    static bool portCanOpen(std::uint32_t number);
    // Keeps the first error of an operation.
    void setError(std::int32_t number);

    bool progModeOn() const { return progMode_; }
    void setProgModeField(bool on) { progMode_ = on; }
    std::uint32_t currentRate() const { return progMode_ ? progBaudRate_ : baudRate_; }
    bool currentEcho() const { return progMode_ ? progEcho_ : echo_; }
    // Replaces the stored read time-out without touching an open port's.
    void setReadTimeoutField(std::int32_t ms) { readTimeout_ = ms; }

private:
    std::string openName() const;
    static std::string numberedPortName(std::uint32_t number);
    // Range check, then the rate goes to the open port when toOpenPort, then
    // into field. A rate the port cannot run exactly fails with error 3 (4
    // above its maximum) and changes neither the line nor field.
    bool storeRate(std::uint32_t rate, bool toOpenPort, std::uint32_t& field);

    SerialBackend port_;
    std::uint32_t portNumber_ = 1;
    std::uint32_t maxPortNumber_ = 10;
    std::uint32_t baudRate_ = 9600;
    std::uint32_t progBaudRate_ = 9600;
    std::int32_t readTimeout_ = 500;
    std::int32_t scanTimeout_ = 50;
    std::uint32_t intervalTimeout_ = 100;
    std::string portName_;
    bool progMode_ = false;
    bool echo_ = false;
    bool progEcho_ = false;
    std::int32_t lastError_ = BusErrNone;
    SerialTimeouts savedTimeouts_{};
};

} // namespace qzbus
