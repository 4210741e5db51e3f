/*
 * Frames a command and payload into a request, sends it byte by byte with echo checks, and reads
 * and verifies the unit's reply over the owned TMyDevice. Transact drives each attempt:
 * buildRequest fills txBuffer_ through appendCounted, appendEscaped and appendRaw, sendRequest
 * writes it, and receiveReply parses the answer into replyData_. Every read goes through readByte,
 * which compares the clock with attemptDeadline_ set by Transact and latches overdue_ once it has
 * passed. lastError_ is written by whichever step fails, and Transact replaces it with
 * kLinkNoReply when the deadline ran out.
 */
#include "Comunicazione.h"

#include "Clock.h"

#include <chrono>

namespace qz {

namespace {

constexpr int kAttempts = 2;
constexpr int kStartTries = 3;
constexpr std::chrono::milliseconds kRetryPause{200};
constexpr int kMaxPayload = 255;
constexpr std::chrono::milliseconds kInterByteGap{10};
constexpr int kBitsPerByte = 10; // start, 8 data, stop

// Integer division rounded up, so a fraction of a millisecond counts as a whole one: 20000 / 9600
// gives 3, not 2.
std::chrono::milliseconds ceilMs(std::int64_t numerator, std::int64_t denominator)
{
    return std::chrono::milliseconds((numerator + denominator - 1) / denominator);
}

} // namespace

CommunicationMACLayer::CommunicationMACLayer() = default;
CommunicationMACLayer::~CommunicationMACLayer() = default;

void CommunicationMACLayer::SetPort(TMyDevice* port)
{
    port_.reset(port);
}

void CommunicationMACLayer::SetErrorCallback(LinkErrorCallback fn, void* context)
{
    errorCallback_ = fn;
    errorContext_ = context;
}

void CommunicationMACLayer::SendBreak()
{
    if (port_)
        port_->SendBreak();
}

std::chrono::milliseconds CommunicationMACLayer::AttemptBound() const
{
    if (!port_)
        return std::chrono::milliseconds{0};
    // A rate of zero or below is taken as 1 so the division below stays defined; a negative read
    // time-out counts as 0.
    const std::int64_t baud = port_->GetBaudRate() > 0 ? port_->GetBaudRate() : 1;
    // At 9600 baud, ceilMs(20000, 9600) gives 3 ms for two byte-times, plus the 10 ms gap, so 13
    // ms per byte; 109 + 224 bytes give 4329 ms before the read time-out is added.
    const auto perByte = kInterByteGap + ceilMs(2 * kBitsPerByte * 1000, baud);
    const std::chrono::milliseconds start{port_->GetReadTimeout() > 0 ? port_->GetReadTimeout() : 0};
    return start + (kTxCapacity + kLongestReply) * perByte;
}

std::chrono::milliseconds CommunicationMACLayer::TransactionBound() const
{
    if (!port_)
        return std::chrono::milliseconds{0};
    // Matches Read's wait of 1 ms per byte plus the read time-out, covering the read that starts
    // just before the deadline and ends after it.
    const std::chrono::milliseconds oneByteWait{(port_->GetReadTimeout() > 0 ? port_->GetReadTimeout() : 0) + 1};
    return kAttempts * (AttemptBound() + oneByteWait) + kRetryPause;
}

bool CommunicationMACLayer::Transact(std::uint8_t command, const std::uint8_t* payload, int length)
{
    // A failed attempt may have stored part of a reply; nobody may mistake a
    // previous transaction's data for this one's.
    replyLength_ = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Cleared per attempt so a code left by the previous attempt does not survive into this
        // one.
        lastError_ = kLinkOk;
        if (!port_) {
            lastError_ = kLinkNoPort;
            return false;
        }
        if (!port_->IsOpen()) {
            // A second attempt could not open what nobody closed.
            lastError_ = kLinkPortClosed;
            return false;
        }
        // The frame is rebuilt on each attempt, but a payload that does not fit fails identically
        // every time, so it ends the call without a reopen.
        if (!buildRequest(command, payload, length)) {
            lastError_ = kLinkRequestTooLong;
            return false;
        }
        overdue_ = false;
        // Set after building, so only sending and receiving count against AttemptBound.
        attemptDeadline_ = clock().now() + AttemptBound();
        const bool ok = sendRequest() && receiveReply();
        // An overrun deadline wins over the step-specific code the failing read left: for example,
        // kLinkNoEcho becomes kLinkNoReply.
        if (overdue_) {
            lastError_ = kLinkNoReply;
        } else if (ok) {
            // A start byte that failed its echo before the one that got
            // through has left its code behind.
            lastError_ = kLinkOk;
            return true;
        }
        // The line may be stuck half-way through a frame on either side:
        // a close and reopen is the only reset both ends agree on.
        port_->SetOpen(false);
        clock().sleepFor(kRetryPause);
        if (errorCallback_)
            errorCallback_(errorContext_, "COM ERROR", lastError_);
        // If this reopen fails, the next attempt stops at the IsOpen test with kLinkPortClosed;
        // after the last attempt the port is still reopened before false is returned.
        port_->SetOpen(true);
        ++reopens_;
    }
    return false;
}

bool CommunicationMACLayer::appendRaw(std::uint8_t b)
{
    if (txCount_ >= kTxCapacity)
        return false;
    txBuffer_[txCount_++] = b;
    return true;
}

bool CommunicationMACLayer::appendEscaped(std::uint8_t b)
{
    if (b != kEscapeByte && b != kStartByte)
        return appendRaw(b);
    // An escaped byte takes two slots: with 108 bytes stored only one is left, so it is refused.
    if (txCount_ >= kTxCapacity - 1)
        return false;
    txBuffer_[txCount_++] = kEscapeByte;
    txBuffer_[txCount_++] = b == kStartByte ? 0x01 : 0x00;
    return true;
}

bool CommunicationMACLayer::appendCounted(std::uint8_t b)
{
    if (!appendEscaped(b))
        return false;
    // The checksum and the length byte at txBuffer_[2] count the byte before escaping, so EF adds
    // 1 to the length although it takes two frame bytes.
    txChecksum_ = static_cast<std::uint8_t>(txChecksum_ + b);
    ++txBuffer_[2];
    return true;
}

bool CommunicationMACLayer::buildRequest(std::uint8_t command, const std::uint8_t* payload, int length)
{
    txCount_ = 0;
    if (length < 0 || length > kMaxPayload || (length > 0 && !payload))
        return false;
    // Start, address and the zeroed length slot go in unescaped and uncounted; they always fit in
    // an empty buffer, so their results are not checked.
    appendRaw(kStartByte);
    appendRaw(address_);
    appendRaw(0);
    txChecksum_ = address_;
    if (!appendCounted(command))
        return false;
    for (int i = 0; i < length; ++i) {
        if (!appendCounted(payload[i]))
            return false;
    }
    // The length is added last, once every body byte has been counted: address 1, command 5 and no
    // payload give L 1 and checksum 1 + 5 + 1 = 7.
    txChecksum_ = static_cast<std::uint8_t>(txChecksum_ + txBuffer_[2]);
    return appendEscaped(txChecksum_);
}

bool CommunicationMACLayer::sendWithEcho(std::uint8_t b)
{
    if (port_->Write(&b, 1) != 1) {
        lastError_ = kLinkWriteFailed;
        return false;
    }
    // With echo check off, a write that succeeds is enough.
    if (!echoCheck_)
        return true;
    std::uint8_t echo = 0;
    if (!readByte(echo)) {
        lastError_ = kLinkNoEcho;
        return false;
    }
    if (echo != b) {
        lastError_ = kLinkEchoMismatch;
        return false;
    }
    return true;
}

bool CommunicationMACLayer::sendRequest()
{
    // Stale input is discarded first so an old byte cannot be read as an echo or as the ack.
    port_->PurgeInput();
    bool started = false;
    // Only the start byte and address are retried, up to three times; a failure later in the frame
    // ends the attempt. The start byte has no echo, so the address echo is the first sign that the
    // unit is listening.
    for (int i = 0; i < kStartTries && !started; ++i) {
        const std::uint8_t start = kStartByte;
        if (port_->Write(&start, 1) != 1) {
            lastError_ = kLinkWriteFailed;
            continue;
        }
        started = sendWithEcho(txBuffer_[1]);
    }
    if (!started)
        return false;
    // Continues from the length byte; index 0 is the start byte already sent.
    for (int i = 2; i < txCount_; ++i) {
        if (!sendWithEcho(txBuffer_[i]))
            return false;
    }
    return true;
}

bool CommunicationMACLayer::readByte(std::uint8_t& b)
{
    // Once overdue_ is set, no further read is tried, so a late attempt stops after one extra
    // wait.
    if (overdue_ || port_->Read(&b, 1) != 1)
        return false;
    // Checked after the read: the byte that crossed the deadline is taken,
    // not left for the next attempt to mistake for an echo.
    if (clock().now() > attemptDeadline_) {
        overdue_ = true;
        return false;
    }
    return true;
}

bool CommunicationMACLayer::readUnescaped(std::uint8_t& b)
{
    if (!readByte(b))
        return false;
    if (b != kEscapeByte)
        return true;
    std::uint8_t next = 0;
    if (!readByte(next))
        return false;
    // Any follow-up other than 0x01 yields the escape byte.
    b = next == 0x01 ? kStartByte : kEscapeByte;
    return true;
}

bool CommunicationMACLayer::receiveReply()
{
    // The checksum starts at zero and takes in the ack (100), the length and every unescaped data
    // byte.
    replyLength_ = 0;
    replyChecksum_ = 0;
    deviceError_ = 0;
    std::uint8_t b = 0;
    if (!readByte(b)) {
        lastError_ = kLinkNoReply;
        return false;
    }
    if (b != kAck) {
        lastError_ = kLinkRefused;
        std::uint8_t marker = 0;
        std::uint8_t code = 0;
        // The unit's code is kept only when the marker byte is 1; otherwise deviceError_ stays 0.
        if (readByte(marker) && marker == 1 && readByte(code))
            deviceError_ = code;
        return false;
    }
    replyChecksum_ = static_cast<std::uint8_t>(replyChecksum_ + b);
    std::uint8_t length = 0;
    if (!readByte(length)) {
        lastError_ = kLinkNoLength;
        return false;
    }
    // A length over 110 is refused before any data is read.
    if (length > kReplyCapacity) {
        lastError_ = kLinkReplyTooLong;
        return false;
    }
    replyChecksum_ = static_cast<std::uint8_t>(replyChecksum_ + length);
    for (int i = 0; i < length; ++i) {
        if (!readUnescaped(b)) {
            lastError_ = kLinkReplyTruncated;
            return false;
        }
        if (replyLength_ >= kReplyCapacity) {
            lastError_ = kLinkReplyOverflow;
            return false;
        }
        replyData_[replyLength_++] = b;
        replyChecksum_ = static_cast<std::uint8_t>(replyChecksum_ + b);
    }
    std::uint8_t checksum = 0;
    if (!readUnescaped(checksum)) {
        lastError_ = kLinkReplyTruncated;
        return false;
    }
    // On failure, replyLength_ still counts the bytes stored so far; the next Transact clears it.
    if (checksum != replyChecksum_) {
        lastError_ = kLinkBadChecksum;
        return false;
    }
    return true;
}

} // namespace qz
