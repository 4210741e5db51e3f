/*
 * Builds each request in tx_ with beginRequest and append; send closes it with the length byte and
 * checksum, and transaction encodes it, writes it, reads the answer and retries or recovers.
 * Frames to addresses below 240 are XORed with the current slave's key, and every checked answer
 * advances that key, so master and slave must see the same answers; recover logs in again, which
 * sets a fresh key. Master-side operations pass through ready, which logs in on demand, and every
 * memory access funnels through memoryOp. singleAttempt_ and programming_ limit a transaction to
 * one attempt without recovery, and broadcast_ sends without waiting for an answer.
 */
#include "Protocol.h"

#include <algorithm>
#include <cstring>

namespace qzbus {

TVyxMSBusProtocol::TVyxMSBusProtocol()
{
    // The three buffers are reserved up front; append keeps tx_ below kBufferSize.
    tx_.reserve(kBufferSize);
    answer_.reserve(kBufferSize);
    rx_.reserve(kBufferSize);
}

TVyxMSBusProtocol::~TVyxMSBusProtocol()
{
    // The order is disconnect from the bus, release the slave records, then close the port.
    BusDisconnect();
    releaseSlaves();
    ClosePort();
}

void TVyxMSBusProtocol::pause(std::chrono::milliseconds d)
{
    SerialBackend::sleepFor(d);
}

// The low 8 bits of a monotonic millisecond count seed the login key; at 123456 ms this gives
// 0x40.
std::uint8_t TVyxMSBusProtocol::tickLow() const
{
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<std::uint8_t>(ms.count() & 0xFF);
}

// ---- frames and the transaction ----

void TVyxMSBusProtocol::beginRequest(std::uint8_t address)
{
    // Frame layout: start byte, address (the broadcast address replaces it while broadcast_ is
    // on), then a length placeholder.
    tx_.clear();
    tx_.push_back(kFrameStart);
    tx_.push_back(broadcast_ ? kBroadcastAddress : address);
    tx_.push_back(0); // N, fixed by send()
}

bool TVyxMSBusProtocol::append(std::uint8_t b)
{
    // One byte stays free for the checksum.
    if (tx_.size() >= kBufferSize - 1)
        return false;
    tx_.push_back(b);
    return true;
}

bool TVyxMSBusProtocol::send()
{
    if (tx_.size() >= 3) {
        // N counts itself through the checksum. For example, Command with no data holds start,
        // address, N, 0x00 and the command, so size 5 gives N = 4.
        tx_[2] = static_cast<std::uint8_t>(tx_.size() - 1); // N counts itself and the checksum
        tx_.push_back(zeroSumComplement(tx_.begin() + 1, tx_.end()));
    }
    return transaction();
}

std::vector<std::uint8_t> TVyxMSBusProtocol::encodeRequest(const std::vector<std::uint8_t>& plain) const
{
    std::vector<std::uint8_t> wire;
    wire.reserve(plain.size() * 2);
    wire.push_back(plain[0]);
    wire.push_back(plain[1]);
    // Addresses 240 and above travel unscrambled, and the key is 0 when no slave is current.
    const bool scrambled = plain[1] < 240;
    const std::uint8_t key = (scrambled && current_) ? current_->key : 0;
    for (std::size_t i = 2; i < plain.size(); ++i)
        appendEscaped(wire, static_cast<std::uint8_t>(plain[i] ^ key));
    return wire;
}

bool TVyxMSBusProtocol::transaction()
{
    if (tx_.size() < 3) {
        setError(BusErrShortFrame);
        return false;
    }
    // Recovery logs in again and so builds requests of its own: keep ours.
    const std::vector<std::uint8_t> plain = tx_;
    const bool scrambled = plain[1] < 240;
    // An echo setting the slave reported (1 on, 2 off) overrides the line's setting; 0 means
    // unknown, and then the current mode's echo flag decides. Unscrambled frames are never
    // echo-checked.
    bool checkEcho = false;
    if (scrambled) {
        if (current_ && current_->echo == 1)
            checkEcho = true;
        else if (current_ && current_->echo == 2)
            checkEcho = false;
        else
            checkEcho = currentEcho();
    }
    // With singleAttempt_ or programming_ there is one attempt, otherwise retries_.
    const std::uint32_t attempts = (singleAttempt_ || programming_) ? 1 : retries_;
    for (std::uint32_t attempt = 0; attempt < attempts; ++attempt) {
        // The frame is encoded inside the loop because recover logs in and changes the key between
        // attempts.
        const std::vector<std::uint8_t> wire = encodeRequest(plain);
        if (attempt > 0)
            pause(kRetryPause);
        ClearError();
        purge();
        // The start byte goes without an echo check; if it cannot be written, the loop moves on to
        // the next attempt.
        if (!writeBytes(wire.data(), 1, false))
            continue;
        if (!writeBytes(wire.data() + 1, static_cast<int>(wire.size()) - 1, checkEcho)) {
            if (!recover())
                return false;
            continue;
        }
        // A broadcast waits for no answer.
        if (broadcast_)
            return true;
        bool goodButRefused = false;
        bool done = false;
        const bool ok = readAnswer(scrambled, goodButRefused, done);
        if (done)
            return ok;
        // A complete answer that asked for another try is retried directly. A time-out or bad
        // checksum goes through recover, which refuses in single-attempt or programming mode and
        // so ends the transaction at once.
        if (!goodButRefused && !recover())
            return false;
    }
    // Each attempt began with ClearError, so the last attempt's error is kept; BusErrShortRead is
    // recorded only when that attempt set none.
    setError(BusErrShortRead);
    return false;
}

// Reads one answer byte by byte. done is set when the transaction ends here
// (acknowledge or a final refusal); goodButRefused when a complete answer with
// a correct sum asked for another attempt (busy, unknown code).
bool TVyxMSBusProtocol::readAnswer(bool scrambled, bool& goodButRefused, bool& done)
{
    answer_.clear();
    bool escape = false;
    bool complete = false;
    std::uint8_t sum = 0;
    // A line that never falls silent (noise, a foreign talker) must not hold
    // the caller for ever: past this many bytes it counts as no answer.
    int budget = 4 * static_cast<int>(kBufferSize);
    for (;;) {
        std::uint8_t b = 0;
        int count = 1;
        if (!readBytes(&b, &count, 0))
            return false; // time-out: the caller decides between retry and recovery
        if (--budget < 0) {
            setError(BusErrNoAnswer);
            return false;
        }
        // Draining ends only with a read time-out. That returns false with goodButRefused set, and
        // the busy or unknown-code error recorded earlier survives because setError keeps the
        // first.
        if (complete)
            continue; // trailing bytes after a complete answer are drained
        if (escape) {
            escape = false;
            // After an escape, 0x00 stands for the escape byte and 0x01 for the start byte; any
            // other value discards the partial answer.
            if (b > 0x01) {
                answer_.clear();
                sum = 0;
                continue;
            }
            b = b == 0x00 ? kFrameEscape : kFrameStart;
        } else if (b == kFrameEscape) {
            escape = true;
            continue;
        } else if (b == kFrameStart) {
            answer_.clear(); // a request start is never part of an answer
            sum = 0;
            continue;
        }
        // Bytes are unscrambled before being stored and summed, so the checksum covers the plain
        // answer.
        if (scrambled && current_)
            b ^= current_->key;
        answer_.push_back(b);
        sum = static_cast<std::uint8_t>(sum + b);
        const std::size_t n = answer_[0];
        // The first byte is the answer's length, including itself and the checksum; the plain
        // bytes must sum to 0 modulo 256. Length 3 with code 0x10 needs checksum 0xED, since 0x03
        // + 0x10 + 0xED = 0x100.
        if (n < 3) {
            // No answer is shorter than length, code and checksum.
            setError(BusErrChecksum);
            return false;
        }
        if (answer_.size() < n)
            continue;
        if (sum != 0) {
            setError(BusErrChecksum);
            return false;
        }
        if (scrambled && current_)
            current_->key = static_cast<std::uint8_t>(current_->key + answer_.back());
        switch (answer_[1]) {
        case kAnswerAck: done = true; return true;
        case kAnswerRejected:
            setError(BusErrRejected);
            done = true;
            return false;
        case kAnswerRefused147:
            setError(BusErrRefused147);
            done = true;
            return false;
        case kAnswerRefused215:
            setError(BusErrRefused215);
            done = true;
            return false;
        case kAnswerBusy:
            // Waits kBusyPause before draining, so the retry that follows comes later.
            pause(kBusyPause);
            setError(BusErrSlaveBusy);
            break;
        default: setError(BusErrUnknownCode); break;
        }
        complete = true;
        goodButRefused = true;
    }
}

bool TVyxMSBusProtocol::recover()
{
    // Returns false in single-attempt or programming mode. Setting singleAttempt_ here stops the
    // login's own transactions from recovering in turn.
    if (singleAttempt_ || programming_)
        return false;
    singleAttempt_ = true;
    purge();
    bool ok = true;
    // Only after no answer at all is the slave scanned again before the login.
    if (GetLastError() == BusErrNoAnswer)
        ok = CheckSlave();
    if (ok)
        ok = login();
    singleAttempt_ = false;
    return ok;
}

// ---- master-side operations ----

bool TVyxMSBusProtocol::ready(bool needLogin)
{
    ClearError();
    if (!current_) {
        setError(BusErrNoSlave);
        return false;
    }
    if (role_ != Role::Master) {
        setError(BusErrNotMaster);
        return false;
    }
    // A failed login's own error is replaced by BusErrLogin.
    if (needLogin && !current_->loggedIn && !login()) {
        ClearError();
        setError(BusErrLogin);
        return false;
    }
    return true;
}

bool TVyxMSBusProtocol::login()
{
    if (!ready(false))
        return false;
    BusSlave* s = current_;
    // Cleared first, so any failure below leaves the slave logged out.
    s->loggedIn = false;
    const std::uint8_t k = tickLow();
    s->key = k;
    beginRequest(kLoginAddress);
    append(s->address);
    append(k);
    if (!send())
        return false;
    // The new key is the clock byte plus both serial bytes: k 0x40 and serial 0x1234 give 0x40 +
    // 0x34 + 0x12 = 0x86.
    s->key = static_cast<std::uint8_t>(k + (s->serial & 0xFF) + (s->serial >> 8));
    // Set before IdentifySlave, whose ready(true) would otherwise start another login.
    s->loggedIn = true;
    if (!IdentifySlave()) {
        s->loggedIn = false;
        return false;
    }
    return true;
}

bool TVyxMSBusProtocol::IdentifySlave()
{
    if (!ready(true))
        return false;
    // The zeroed buffer makes fields beyond a short answer read as 0; len 0 sends the command
    // without data.
    std::uint8_t buf[20] = {};
    std::int32_t len = 0;
    if (!Command(kCmdIdentify, buf, &len, sizeof buf))
        return false;
    BusIdentity& id = current_->identity;
    id.kind = buf[0];
    // The version is little-endian in answer bytes 1 and 2.
    id.version = static_cast<std::uint16_t>(buf[1] | (buf[2] << 8));
    id.b4 = buf[3];
    id.b6 = buf[4];
    id.b5 = buf[5];
    return true;
}

bool TVyxMSBusProtocol::Command(std::uint8_t command, std::uint8_t* data, std::int32_t* length, std::int32_t capacity)
{
    if (!ready(true)) {
        if (length)
            *length = 0;
        return false;
    }
    const std::int32_t count = length ? *length : 0;
    // Allows 0 to 250 data bytes, and data may be null only when the count is 0.
    if (count < 0 || count > 250 || (count > 0 && !data)) {
        setError(BusErrRange);
        if (length)
            *length = 0;
        return false;
    }
    beginRequest(current_->address);
    append(0x00);
    append(command);
    for (std::int32_t i = 0; i < count; ++i)
        append(data[i]);
    if (!send()) {
        if (length)
            *length = 0;
        return false;
    }
    // *length receives the full answer count while only up to capacity bytes are copied: with
    // capacity 2, a 5-byte answer copies 2 and sets *length to 5.
    const int n = answerDataCount();
    if (data && capacity > 0)
        std::memcpy(data, answerData(), static_cast<std::size_t>(std::min(n, capacity)));
    if (length)
        *length = n;
    return true;
}

bool TVyxMSBusProtocol::CheckSlave()
{
    if (!ready(false))
        return false;
    BusSlave* s = current_;
    beginRequest(kScanAddress);
    append(s->address);
    append(static_cast<std::uint8_t>(s->serial & 0xFF));
    append(static_cast<std::uint8_t>(s->serial >> 8));
    if (!send())
        return false;
    const int n = answerDataCount();
    const std::uint8_t flags = n > 0 ? answerData()[0] : 0;
    s->flag1 = (flags & 0x02) != 0;
    s->wide = (flags & 0x20) != 0;
    // Flag 0x80 means an echo byte follows; its bit 0 set gives 2 (off), clear gives 1 (on), the
    // same meaning SetBusEcho stores.
    if ((flags & 0x80) && n > 1)
        s->echo = (answerData()[1] & 1) ? 2 : 1;
    else
        s->echo = 0;
    return true;
}

bool TVyxMSBusProtocol::scanAddress(std::uint8_t address, ScanReply& reply)
{
    const bool previous = singleAttempt_;
    // One attempt without recovery, so an empty address fails quickly; the caller's setting is
    // restored afterwards.
    singleAttempt_ = true;
    beginRequest(kScanAddress);
    append(address);
    const bool ok = send();
    singleAttempt_ = previous;
    if (!ok)
        return false;
    const int n = answerDataCount();
    const std::uint8_t* d = answerData();
    int i = 0;
    reply = {};
    // Reply bytes are read in order, and any that are missing read as 0. For example, 0x80 0x01
    // 0x34 0x12 gives echo 2 and serial 0x1234.
    reply.flags = n > i ? d[i++] : 0;
    if (reply.flags & 0x80)
        reply.echo = (n > i ? d[i++] : 0) & 1 ? 2 : 1;
    const std::uint8_t lo = n > i ? d[i] : 0;
    const std::uint8_t hi = n > i + 1 ? d[i + 1] : 0;
    reply.serial = static_cast<std::uint16_t>(lo | (hi << 8));
    return true;
}

void TVyxMSBusProtocol::takeScanReply(BusSlave& slave, const ScanReply& reply)
{
    slave.flag1 = (reply.flags & 0x02) != 0;
    slave.wide = (reply.flags & 0x20) != 0;
    slave.echo = reply.echo;
    slave.serial = reply.serial;
}

bool TVyxMSBusProtocol::SetProgMode(bool on)
{
    // Switching to the mode already in effect succeeds without sending anything.
    if (on == progModeOn())
        return true;
    // Leaving clears programming_, so later transactions get their retries and recovery back.
    if (!on)
        programming_ = false;
    if (on) {
        const bool progEcho = GetProgEcho();
        // The echo is changed while progMode_ still holds the old value, so the command goes with
        // the old settings. A slave known to be off (2) is turned on only if programming echo is
        // wanted, and one known to be on (1) is turned off only if it is not.
        if (current_ && current_->echo != 0) {
            if (current_->echo == 2 && progEcho && !SetBusEcho(true))
                return false;
            if (current_->echo == 1 && !progEcho && !SetBusEcho(false))
                return false;
        } else if (progEcho != GetEcho() && !SetBusEcho(progEcho)) {
            return false;
        }
    }
    setProgModeField(on);
    if (GetBaudRate() == GetProgBaudRate())
        return true;
    // Entering tells the slave the programming rate at the old rate, then SetProgBaudRate moves
    // the port because progMode_ is already set. Leaving only moves the port back to the stored
    // normal rate and sends no command.
    return on ? SetBusBaudRate(GetProgBaudRate()) : SetBaudRate(GetBaudRate());
}

bool TVyxMSBusProtocol::SetBusBaudRate(std::uint32_t rate)
{
    if (rate < kMinRate || rate > kMaxRate) {
        setError(BusErrRange);
        return false;
    }
    if (connected_) {
        // Half the rate goes as 16 bits, low byte first: 115200 sends 57600 = 0xE100 as 0x00 0xE1,
        // and kMaxRate 131000 gives 65500, which still fits.
        std::uint8_t d[2] = {static_cast<std::uint8_t>((rate / 2) & 0xFF), static_cast<std::uint8_t>((rate / 2) >> 8)};
        std::int32_t len = 2;
        if (!Command(kCmdBaudRate, d, &len, 2))
            return false;
    }
    // The slave is told first; the port follows only when that command succeeds.
    return progModeOn() ? SetProgBaudRate(rate) : SetBaudRate(rate);
}

bool TVyxMSBusProtocol::SetBusEcho(bool on)
{
    if (connected_) {
        // On the wire 0 means echo on and 1 means off; while not connected, only the local flag
        // changes.
        std::uint8_t d = on ? 0 : 1;
        std::int32_t len = 1;
        if (!Command(kCmdEcho, &d, &len, 1))
            return false;
        current_->echo = on ? 1 : 2;
    }
    SetEcho(on);
    return true;
}

void TVyxMSBusProtocol::SetBroadcast(bool on)
{
    // Broadcast can be switched on only as master, but it can be switched off at any time.
    if (!on || role_ == Role::Master)
        broadcast_ = on;
}

// ---- memory operations ----

std::int32_t TVyxMSBusProtocol::memoryOp(std::uint8_t code, std::uint32_t address, bool checkWide,
                                         const std::vector<std::uint8_t>& fields, const std::uint8_t* data,
                                         std::int32_t count, std::uint8_t* buffer, std::int32_t capacity)
{
    if (!ready(true))
        return 0;
    // Addresses above 255 need a slave that reported itself wide, because a second address byte is
    // then sent.
    if (checkWide && address > 255 && !current_->wide) {
        setError(BusErrNotWide);
        return 0;
    }
    if (count < 0 || (count > 0 && !data) || capacity < 0 || (capacity > 0 && !buffer)) {
        setError(BusErrRange);
        return 0;
    }
    beginRequest(current_->address);
    append(code);
    if (checkWide) {
        append(static_cast<std::uint8_t>(address & 0xFF));
        if (address > 255)
            append(static_cast<std::uint8_t>((address >> 8) & 0xFF));
    }
    bool fits = true;
    for (std::uint8_t f : fields)
        fits = fits && append(f);
    for (std::int32_t i = 0; i < count; ++i)
        fits = fits && append(data[i]);
    if (!fits) {
        setError(BusErrRange);
        return 0;
    }
    if (!send())
        return 0;
    // A non-null data pointer marks a write, which reports the count sent; a read copies the
    // answer's data.
    if (data)
        return count;
    const int n = answerDataCount();
    // An answer larger than capacity copies nothing and returns 0 with BusErrNoRoom.
    if (n > capacity) {
        setError(BusErrNoRoom);
        return 0;
    }
    if (n > 0)
        std::memcpy(buffer, answerData(), static_cast<std::size_t>(n));
    return n;
}

namespace {
void opt(std::vector<std::uint8_t>& f, std::int32_t v)
{
    // A negative value means the field is left out.
    if (v >= 0)
        f.push_back(static_cast<std::uint8_t>(v));
}
void word(std::vector<std::uint8_t>& f, std::int32_t v)
{
    // Only the low 16 bits go, low byte first.
    f.push_back(static_cast<std::uint8_t>(v & 0xFF));
    f.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
void dword(std::vector<std::uint8_t>& f, std::uint32_t v)
{
    // All four bytes go, low byte first.
    for (int i = 0; i < 4; ++i)
        f.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// A write with no data still reports "written": memoryOp tells a write from a
// read by its data pointer, so an empty write gets a non-null one.
const std::uint8_t kNoData[1] = {0};
const std::uint8_t* writeSource(const std::uint8_t* data, std::int32_t count)
{
    // A null pointer with a non-zero count stays null, so memoryOp refuses it with BusErrRange.
    return data ? data : (count == 0 ? kNoData : nullptr);
}
} // namespace

std::int32_t TVyxMSBusProtocol::ReadMem(std::uint32_t address, std::uint8_t* buffer, std::int32_t capacity,
                                        std::int32_t extra)
{
    std::vector<std::uint8_t> f;
    opt(f, extra);
    return memoryOp(kMemRead, address, true, f, nullptr, 0, buffer, capacity);
}

std::int32_t TVyxMSBusProtocol::WriteMem(std::uint32_t address, const std::uint8_t* data, std::int32_t count,
                                         std::int32_t extra)
{
    std::vector<std::uint8_t> f;
    opt(f, extra);
    return memoryOp(kMemWrite, address, true, f, writeSource(data, count), count, nullptr, 0);
}

std::int32_t TVyxMSBusProtocol::ReadMemSel(std::uint32_t address, std::uint8_t* buffer, std::int32_t capacity,
                                           std::int32_t value16, std::int32_t selector)
{
    std::vector<std::uint8_t> f;
    word(f, value16);
    // Selector 1 uses the plain codes without a selector byte.
    if (selector != 1)
        f.push_back(static_cast<std::uint8_t>(selector));
    return memoryOp(selector == 1 ? kMemRead : kMemReadSel, address, true, f, nullptr, 0, buffer, capacity);
}

std::int32_t TVyxMSBusProtocol::WriteMemSel(std::uint32_t address, const std::uint8_t* data, std::int32_t count,
                                            std::int32_t value16, std::int32_t selector)
{
    std::vector<std::uint8_t> f;
    word(f, value16);
    if (selector != 1)
        f.push_back(static_cast<std::uint8_t>(selector));
    return memoryOp(selector == 1 ? kMemWrite : kMemWriteSel, address, true, f, writeSource(data, count), count, nullptr, 0);
}

std::int32_t TVyxMSBusProtocol::ReadMemExt(std::uint32_t address, std::uint8_t* buffer, std::int32_t capacity,
                                           std::int32_t value16, std::int32_t extra)
{
    std::vector<std::uint8_t> f;
    opt(f, extra);
    word(f, value16);
    return memoryOp(kMemRead, address, true, f, nullptr, 0, buffer, capacity);
}

std::int32_t TVyxMSBusProtocol::WriteMemExt(std::uint32_t address, const std::uint8_t* data, std::int32_t count,
                                            std::int32_t value16, std::int32_t extra)
{
    std::vector<std::uint8_t> f;
    opt(f, extra);
    word(f, value16);
    return memoryOp(kMemWrite, address, true, f, writeSource(data, count), count, nullptr, 0);
}

std::int32_t TVyxMSBusProtocol::ReadMemPair(std::uint32_t address, std::uint8_t* buffer, std::int32_t capacity,
                                            std::int32_t first, std::int32_t second, std::int32_t extra)
{
    std::vector<std::uint8_t> f;
    opt(f, extra);
    f.push_back(static_cast<std::uint8_t>(first));
    f.push_back(static_cast<std::uint8_t>(second));
    return memoryOp(kMemRead, address, true, f, nullptr, 0, buffer, capacity);
}

std::int32_t TVyxMSBusProtocol::WriteMemPair(std::uint32_t address, const std::uint8_t* data, std::int32_t count,
                                             std::int32_t first, std::int32_t second, std::int32_t extra)
{
    std::vector<std::uint8_t> f;
    opt(f, extra);
    f.push_back(static_cast<std::uint8_t>(first));
    f.push_back(static_cast<std::uint8_t>(second));
    return memoryOp(kMemWrite, address, true, f, writeSource(data, count), count, nullptr, 0);
}

std::int32_t TVyxMSBusProtocol::ReadMemAlt(std::uint32_t address, std::uint8_t* buffer, std::int32_t capacity,
                                           std::int32_t extra)
{
    std::vector<std::uint8_t> f{static_cast<std::uint8_t>(extra)};
    return memoryOp(kMemReadSel, address, true, f, nullptr, 0, buffer, capacity);
}

std::int32_t TVyxMSBusProtocol::WriteMemAlt(std::uint32_t address, const std::uint8_t* data, std::int32_t count,
                                            std::int32_t extra)
{
    std::vector<std::uint8_t> f{static_cast<std::uint8_t>(extra)};
    return memoryOp(kMemWriteSel, address, true, f, writeSource(data, count), count, nullptr, 0);
}

std::int32_t TVyxMSBusProtocol::ReadBlock(std::int32_t number, std::uint8_t* buffer, std::int32_t capacity)
{
    std::vector<std::uint8_t> f{static_cast<std::uint8_t>(number)};
    return memoryOp(kMemReadBlock, 0, false, f, nullptr, 0, buffer, capacity);
}

std::int32_t TVyxMSBusProtocol::ReadMemLong(std::uint32_t address, std::uint8_t* buffer, std::int32_t capacity,
                                            std::int32_t extra)
{
    // The address travels as four bytes in the fields instead of the short address form, and the
    // length byte is capacity modulo 256: 300 sends 44.
    std::vector<std::uint8_t> f{static_cast<std::uint8_t>(extra), static_cast<std::uint8_t>(capacity & 0xFF)};
    dword(f, address);
    return memoryOp(kMemReadLong, address, false, f, nullptr, 0, buffer, capacity);
}

std::int32_t TVyxMSBusProtocol::WriteMemLong(std::uint32_t address, const std::uint8_t* data, std::int32_t count,
                                             std::int32_t extra)
{
    std::vector<std::uint8_t> f{static_cast<std::uint8_t>(extra), static_cast<std::uint8_t>(count & 0xFF)};
    dword(f, address);
    return memoryOp(kMemWriteLong, address, false, f, writeSource(data, count), count, nullptr, 0);
}

// ---- plain settings ----

void TVyxMSBusProtocol::SetRetries(std::uint32_t count)
{
    // Values outside 1 to 99 are ignored.
    if (count >= 1 && count <= 99)
        retries_ = count;
}

void TVyxMSBusProtocol::SetUserFlag(bool value)
{
    // Ignored while connected.
    if (!connected_)
        userFlag_ = value;
}

void TVyxMSBusProtocol::SetListenTime(std::uint32_t milliseconds)
{
    if (milliseconds < 600000)
        listenTime_ = milliseconds;
}

void TVyxMSBusProtocol::SetAnswerDelay(std::uint32_t milliseconds)
{
    if (milliseconds < 60000)
        answerDelay_ = milliseconds;
}

void TVyxMSBusProtocol::SetRestartDelay(std::uint32_t milliseconds)
{
    if (milliseconds < 20000)
        restartDelay_ = milliseconds;
}

void TVyxMSBusProtocol::SetLastAddress(std::uint32_t address)
{
    // The last address must stay between firstAddress_ and kLastSlaveAddress, so to move the range
    // upward, set the last address before the first.
    if (address <= kLastSlaveAddress && address >= firstAddress_)
        lastAddress_ = address;
}

void TVyxMSBusProtocol::SetFirstAddress(std::uint32_t address)
{
    if (address <= kLastSlaveAddress && address <= lastAddress_)
        firstAddress_ = address;
}

void TVyxMSBusProtocol::SetOwnIdentity(const BusIdentity* identity)
{
    if (identity)
        ownIdentity_ = *identity;
}

void TVyxMSBusProtocol::GetOwnIdentity(BusIdentity* identity)
{
    if (identity)
        *identity = ownIdentity_;
}

void TVyxMSBusProtocol::SetProgressCallback(ProgressCallback callback, void* context)
{
    // ProgramFile and ProgramStream use this callback and context when they are called without a
    // callback.
    callback_ = callback;
    callbackContext_ = context;
}

} // namespace qzbus
