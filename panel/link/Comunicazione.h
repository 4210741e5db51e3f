#pragma once
// Frame layer: one request, one reply, over a TMyDevice.
//
// Request on the wire: F0, address, L, then command and payload (L bytes
// before escaping), then the checksum (address + L + body) mod 256. Body and
// checksum are escaped: EF -> EF 00, F0 -> EF 01. Every byte after the start
// byte is echoed by the unit and checked when echo check is on. The whole
// frame, escapes included, must fit in 109 bytes.
//
// Reply: 0x64, L (<= 110), L escaped data bytes, escaped checksum
// (100 + L + data) mod 256. Any other first byte is a refusal: 0x01 and the
// unit's error code follow.
//
// Transact makes at most two attempts. After a failed attempt (except errors
// 1, 13, 14) the port is closed, the clock pauses 200 ms, the error callback
// runs with ("COM ERROR", code), and the port is reopened. Each reply byte
// waits at most the port's read time-out + 1 ms.
//
// Deadline: a unit that keeps sending, one byte just inside each per-byte
// time-out, must not hold the caller for minutes. An attempt may last
// AttemptBound(): the port's read time-out (the unit's time to start its
// answer) plus, for every byte of the longest request (109) and the longest
// reply (224: ack, length, 110 escaped data bytes, escaped checksum), the
// line's 10 ms inter-byte gap and two byte-times at the port's rate. The
// first byte read after that ends the attempt as "no reply" (error 6), so an
// attempt ends at most one byte's wait (read time-out + 1 ms) past its bound
// and a whole Transact within TransactionBound(): two such attempts, the
// 200 ms pause and a reopen. At 9600 baud and a 500 ms read time-out an
// attempt may last 4.8 s and a transaction 10.9 s. Time is read through
// clock() (Clock.h).
//
// One transaction at a time, on one thread. Do not call Transact from the
// error callback or from a port monitor.

#include "Mydevice.h"

#include "Clock.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace qz {

// Values of GetLastError().
enum LinkError : int {
    kLinkOk = 0,
    kLinkNoPort = 1,          // no port object
    kLinkWriteFailed = 2,     // writing a request byte failed
    kLinkNoEcho = 3,          // the echo of a sent byte did not arrive
    kLinkEchoMismatch = 4,    // the echo differs from the byte sent
    kLinkNoReply = 6,         // the first reply byte did not arrive
    kLinkRefused = 7,         // the unit refused; GetDeviceError() holds its code
    kLinkReplyTooLong = 8,    // reply length byte greater than 110
    kLinkNoLength = 9,        // the reply length byte did not arrive
    kLinkReplyTruncated = 10, // a data, escape follow-up or checksum byte did not arrive
    kLinkReplyOverflow = 11,  // reply data longer than the reply buffer
    kLinkBadChecksum = 12,    // reply checksum mismatch
    kLinkRequestTooLong = 13, // the request does not fit in a frame; nothing was sent
    kLinkPortClosed = 14,     // the port is not open; nothing was sent
};

// Called after a failed attempt with the text "COM ERROR" and the error code.
using LinkErrorCallback = void (*)(void* context, const char* text, int code);

class CommunicationMACLayer {
public:
    static constexpr int kTxBufferSize = 112;
    static constexpr int kTxCapacity = 109; // frame bytes, start to checksum
    static constexpr int kReplyCapacity = 110;
    static constexpr std::uint8_t kStartByte = 0xF0;
    static constexpr std::uint8_t kEscapeByte = 0xEF;
    static constexpr std::uint8_t kAck = 100;
    // Ack, length, every data byte escaped, escaped checksum.
    static constexpr int kLongestReply = 2 + 2 * (kReplyCapacity + 1);

    CommunicationMACLayer();
    virtual ~CommunicationMACLayer();
    CommunicationMACLayer(const CommunicationMACLayer&) = delete;
    CommunicationMACLayer& operator=(const CommunicationMACLayer&) = delete;

    // Takes ownership of port (a previous port is destroyed).
    void SetPort(TMyDevice* port);
    TMyDevice* GetPort() const { return port_.get(); }
    void SetErrorCallback(LinkErrorCallback fn, void* context);

    // Sends command + payload (length 0..255 bytes) and waits for the reply.
    // True when the unit acknowledged and the reply verified; the reply is then
    // in GetReplyData()/GetReplyLength(). False: GetLastError() says why.
    bool Transact(std::uint8_t command, const std::uint8_t* payload = nullptr, int length = 0);

    // How long one attempt may take before it ends as "no reply", and the
    // most a whole Transact can take, for the port as it is set now. Zero
    // without a port.
    std::chrono::milliseconds AttemptBound() const;
    std::chrono::milliseconds TransactionBound() const;
    // Times a failed attempt closed and reopened the port by its name. Whoever
    // answers after a reopen may be another unit under the same name; the
    // session compares identities when this count moved.
    int ReopenCount() const { return reopens_; }

    // Passes through to the port's SendBreak.
    void SendBreak();

    int GetLastError() const { return lastError_; }
    std::uint8_t GetDeviceError() const { return deviceError_; }
    const std::uint8_t* GetReplyData() const { return replyData_; }
    int GetReplyLength() const { return replyLength_; }
    // The request frame of the last transaction, escapes included.
    const std::uint8_t* GetTxBuffer() const { return txBuffer_; }
    int GetTxCount() const { return txCount_; }

    std::uint8_t GetAddress() const { return address_; }
    void SetAddress(std::uint8_t a) { address_ = a; }
    bool GetEchoCheck() const { return echoCheck_; }
    void SetEchoCheck(bool on) { echoCheck_ = on; }

protected:
    void setLastError(int e) { lastError_ = e; }

private:
    bool buildRequest(std::uint8_t command, const std::uint8_t* payload, int length);
    bool appendRaw(std::uint8_t b);
    bool appendEscaped(std::uint8_t b);
    bool appendCounted(std::uint8_t b);
    bool sendRequest();
    bool sendWithEcho(std::uint8_t b);
    bool receiveReply();
    // One byte from the port; false when it did not arrive or arrived after
    // the attempt's deadline (then overdue_ is set).
    bool readByte(std::uint8_t& b);
    bool readUnescaped(std::uint8_t& b);

    std::unique_ptr<TMyDevice> port_;
    std::uint8_t txBuffer_[kTxBufferSize] = {};
    int txCount_ = 0;
    std::uint8_t txChecksum_ = 0;
    std::uint8_t replyData_[kReplyCapacity] = {};
    int reopens_ = 0;
    int replyLength_ = 0;
    std::uint8_t replyChecksum_ = 0;
    int lastError_ = 0;
    std::uint8_t deviceError_ = 0;
    std::uint8_t address_ = 1;
    bool echoCheck_ = true;
    Clock::time_point attemptDeadline_{};
    bool overdue_ = false;
    LinkErrorCallback errorCallback_ = nullptr;
    void* errorContext_ = nullptr;
};

} // namespace qz
