// Getting the bus: listening as a slave for another master, the slave-side
// receiver, building the slave list, selection and hand-back.

#include "Protocol.h"

#include <algorithm>

namespace qzbus {

// Frees every slave record, so formerMaster_ must be cleared with them. current_ survives only
// when it points at own_, which is not in the list.
void TVyxMSBusProtocol::releaseSlaves()
{
    slaves_.clear();
    formerMaster_ = nullptr;
    if (current_ != &own_)
        current_ = nullptr;
}

// Compares pointers only, not contents; null is never in the list.
bool TVyxMSBusProtocol::inList(const BusSlave* s) const
{
    return s && std::any_of(slaves_.begin(), slaves_.end(), [s](const auto& p) { return p.get() == s; });
}

// Connecting is open, then listen, then build the slave list. Any failure goes through
// BusDisconnect, so the port is closed again and the role is Idle.
bool TVyxMSBusProtocol::BusConnect()
{
    ClearError();
    if (connected_)
        BusDisconnect();
    if (!OpenPort())
        return false;
    if (!listen()) {
        BusDisconnect();
        return false;
    }
    if (!buildSlaveList()) {
        BusDisconnect();
        return false;
    }
    return true;
}

void TVyxMSBusProtocol::BusDisconnect()
{
    // Hands the bus back to the node it was taken from. This must come before releaseSlaves(),
    // which clears formerMaster_. The data is own address, then serial low byte, then high byte.
    if (role_ == Role::Master && formerMaster_ && formerMaster_->loggedIn && IsOpen()) {
        current_ = formerMaster_;
        std::uint8_t d[3] = {own_.address, static_cast<std::uint8_t>(own_.serial & 0xFF),
                             static_cast<std::uint8_t>(own_.serial >> 8)};
        std::int32_t len = 3;
        Command(kCmdHandOver, d, &len, 0);
    }
    releaseSlaves();
    current_ = nullptr;
    connected_ = false;
    role_ = Role::Idle;
    broadcast_ = false;
    ClosePort();
}

void TVyxMSBusProtocol::resetReceiver()
{
    rx_.clear();
    rxActive_ = false;
    rxEscape_ = false;
    rxScrambled_ = false;
    rxSum_ = 0;
}

bool TVyxMSBusProtocol::takeBusWhenSilent()
{
    // Nobody spoke: a fresh start becomes master; a rejoin waits for its
    // former master and so has failed.
    formerMaster_ = nullptr;
    if (rejoin_) {
        connected_ = false;
        return false;
    }
    role_ = Role::Master;
    connected_ = true;
    return true;
}

// Resets the own identity and listens for listenTime_ ms, feeding every byte to receiveAsSlave. It
// succeeds as soon as a hand-over makes this node master. If nothing at all was heard, the bus is
// taken as silent. If bytes were heard but no hand-over came, it fails. In a rejoin the slave list
// is kept, so the hand-over can find the former master by address.
bool TVyxMSBusProtocol::listen()
{
    if (!rejoin_)
        releaseSlaves();
    own_.address = 0;
    own_.serial = 0;
    own_.loggedIn = false;
    role_ = Role::Idle;
    // releaseSlaves() leaves current_ alone while it points at own_.
    current_ = &own_;
    if (listenTime_ == 0)
        return takeBusWhenSilent();
    resetReceiver();
    answer_.clear();
    // Drops bytes queued before listening, so the receiver starts on a frame boundary.
    purge();
    const auto start = SerialBackend::now();
    const auto span = std::chrono::milliseconds(listenTime_);
    bool heard = false;
    while (SerialBackend::now() - start < span) {
        std::uint8_t b = 0;
        int count = 1;
        // A read that times out drops any partial frame. A frame must therefore arrive with no gap
        // longer than the read time-out.
        if (readBytes(&b, &count, GetReadTimeout())) {
            heard = true;
            receiveAsSlave(b);
            if (role_ == Role::Master) {
                connected_ = true;
                pause(std::chrono::milliseconds(20));
                ClearError();
                return true;
            }
        } else {
            resetReceiver();
            ClearError(); // silence is what listening waits for
        }
    }
    // Traffic without a hand-over means another master holds the bus.
    if (!heard)
        return takeBusWhenSilent();
    connected_ = false;
    return false;
}

// Byte-at-a-time frame receiver. The frame is start byte, address, length N, then N-1 further
// bytes ending in the checksum. A start byte always restarts the frame. The address decides
// whether the rest is XOR-scrambled with own_.key: that happens only for own address once logged
// in; the four special addresses arrive plain, and any other address drops the frame.
void TVyxMSBusProtocol::receiveAsSlave(std::uint8_t b)
{
    if (b == kFrameStart) {
        resetReceiver();
        rx_.push_back(b);
        rxActive_ = true;
        return;
    }
    if (!rxActive_)
        return;
    if (rx_.size() == 1) {
        rxSum_ = b;
        if (role_ == Role::LoggedIn && b == own_.address) {
            rxScrambled_ = true;
        } else if (b == kLoginAddress || b == kScanAddress || b == kIgnoredAddress || b == kBroadcastAddress) {
            rxScrambled_ = false;
        } else {
            resetReceiver();
            return;
        }
        rx_.push_back(b);
        if (rxScrambled_ && GetEcho())
            writeBytes(&b, 1, false);
        return;
    }
    // With echo on, scrambled frames are echoed byte for byte as they arrive, still escaped.
    if (rxScrambled_ && GetEcho())
        writeBytes(&b, 1, false);
    // An escape byte followed by 0x00 stands for the escape value and followed by 0x01 for the
    // start value; any other follower drops the frame.
    if (rxEscape_) {
        rxEscape_ = false;
        if (b > 0x01) {
            resetReceiver();
            return;
        }
        b = b == 0x00 ? kFrameEscape : kFrameStart;
    } else if (b == kFrameEscape) {
        rxEscape_ = true;
        return;
    }
    if (rxScrambled_)
        b ^= own_.key;
    // Frames longer than the buffer are dropped rather than grown.
    if (rx_.size() >= kBufferSize) {
        resetReceiver();
        return;
    }
    rx_.push_back(b);
    rxSum_ = static_cast<std::uint8_t>(rxSum_ + b);
    // Complete at N + 2 bytes. For example, N = 4 gives start, address, 4, two body bytes and the
    // checksum: six bytes.
    const std::size_t want = static_cast<std::size_t>(rx_[2]) + 2;
    if (rx_.size() < 3 || rx_.size() < want)
        return;
    // The address plus every decoded byte, checksum included, must sum to 0 modulo 256. N must be
    // at least 2 so the length and checksum bytes exist.
    const bool good = rx_.size() == want && rxSum_ == 0 && rx_[2] >= 2;
    if (good)
        handleSlaveFrame();
    resetReceiver();
}

// Reply layout: length (data size + 3, counting itself, code, data and checksum), code, data,
// checksum. Each byte is scrambled if asked, then escaped.
void TVyxMSBusProtocol::answerAsSlave(std::uint8_t code, const std::vector<std::uint8_t>& data, bool scrambled)
{
    std::vector<std::uint8_t> plain;
    plain.push_back(static_cast<std::uint8_t>(data.size() + 3));
    plain.push_back(code);
    plain.insert(plain.end(), data.begin(), data.end());
    plain.push_back(zeroSumComplement(plain.begin(), plain.end()));
    std::vector<std::uint8_t> wire;
    for (std::uint8_t v : plain)
        appendEscaped(wire, scrambled ? static_cast<std::uint8_t>(v ^ own_.key) : v);
    writeBytes(wire.data(), static_cast<int>(wire.size()), false);
    // The key rolls on by each scrambled reply's checksum, so both ends must see every scrambled
    // reply to stay in step.
    if (scrambled)
        own_.key = static_cast<std::uint8_t>(own_.key + plain.back());
}

// Acts on a complete frame by its address: login, scan (assignment or check), or commands to own
// address. Commands to own address are only taken when logged in and scrambled.
void TVyxMSBusProtocol::handleSlaveFrame()
{
    const std::uint8_t address = rx_[1];
    const std::size_t n = rx_[2];
    // Body: bytes 3 .. N, the checksum at N + 1.
    const std::vector<std::uint8_t> body(rx_.begin() + 3, rx_.begin() + static_cast<std::ptrdiff_t>(n + 1));
    if (address == kLoginAddress) {
        if (role_ != Role::Idle && body.size() >= 2 && body[0] == own_.address) {
            // The key is body[1] plus both serial bytes, modulo 256. For example, body[1] 0x10 and
            // serial 0x0203 give 0x15. The ack goes out plain, before loggedIn is set.
            own_.key = static_cast<std::uint8_t>(body[1] + (own_.serial & 0xFF) + (own_.serial >> 8));
            answerAsSlave(kAnswerAck, {}, false);
            own_.loggedIn = true;
            role_ = Role::LoggedIn;
        }
        return;
    }
    if (address == kScanAddress) {
        if (body.size() >= 4 && body[0] == kAddressAssignment && role_ != Role::Master) {
            // Address and serial are taken even when a competing node's answer then keeps this one
            // silent.
            own_.address = body[1];
            own_.serial = static_cast<std::uint16_t>(body[2] | (body[3] << 8));
            own_.loggedIn = false;
            if (answerDelay_ > 0) {
                // Several nodes may take the same assignment: the one whose
                // random delay runs out first answers, the others hear it and keep quiet.
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
                // Wait is the clock's milliseconds modulo answerDelay_. For example, 12345 ms with
                // a delay of 50 waits 45 ms; a remainder of 0 waits the read time-out.
                const std::int32_t wait = static_cast<std::int32_t>(ms % answerDelay_);
                std::uint8_t b = 0;
                int count = 1;
                const bool heard = readBytes(&b, &count, wait > 0 ? wait : GetReadTimeout());
                ClearError();
                if (heard)
                    return;
            }
            answerAsSlave(kAnswerAck, {0x18, tickLow()}, false);
            role_ = Role::Addressed;
            return;
        }
        if (body.size() >= 3 && body[0] == own_.address && body[1] == static_cast<std::uint8_t>(own_.serial & 0xFF) &&
            body[2] == static_cast<std::uint8_t>(own_.serial >> 8) &&
            (role_ == Role::Addressed || role_ == Role::LoggedIn)) {
            // Answers 0x19 when logged in, 0x18 when only addressed.
            answerAsSlave(kAnswerAck, {static_cast<std::uint8_t>(role_ == Role::LoggedIn ? 0x19 : 0x18)}, false);
        }
        return;
    }
    if (role_ != Role::LoggedIn || address != own_.address || !rxScrambled_)
        return;
    if (body.size() >= 2 && body[0] == 0x00 && body[1] == kCmdIdentify) {
        // Identity order on the wire: kind, version low, version high, b4, b6, b5.
        answerAsSlave(kAnswerAck,
                      {ownIdentity_.kind, static_cast<std::uint8_t>(ownIdentity_.version & 0xFF),
                       static_cast<std::uint8_t>(ownIdentity_.version >> 8), ownIdentity_.b4, ownIdentity_.b6,
                       ownIdentity_.b5},
                      true);
        return;
    }
    if (body.size() >= 5 && body[0] == 0x00 && body[1] == kCmdHandOver) {
        BusSlave* fm = formerMaster_;
        // In a rejoin the former master's record is looked up by the address in the command.
        // Otherwise a fresh record is added.
        if (!fm && rejoin_) {
            for (auto& s : slaves_) {
                if (s->address == body[2]) {
                    fm = s.get();
                    break;
                }
            }
        }
        if (!fm) {
            slaves_.push_back(std::make_unique<BusSlave>());
            fm = slaves_.back().get();
        }
        fm->address = body[2];
        fm->serial = static_cast<std::uint16_t>(body[3] | (body[4] << 8));
        // The ack is scrambled with the current key, before this node becomes master.
        answerAsSlave(kAnswerAck, {}, true);
        fm->loggedIn = true;
        if (!inList(fm)) {
            // A former master that was removed from the list comes back as a new record.
            slaves_.push_back(std::make_unique<BusSlave>(*fm));
            fm = slaves_.back().get();
        }
        formerMaster_ = fm;
        role_ = Role::Master;
        return;
    }
    // Any other command gets reply code 34, scrambled, which still rolls the key on.
    answerAsSlave(34, {}, true);
}

// Fills the slave list in one of two ways. After a hand-over it fetches the former master's table;
// otherwise it scans firstAddress_ to lastAddress_. Every record is then logged in, with failures
// ignored. It fails only on an empty list and otherwise selects the last record.
bool TVyxMSBusProtocol::buildSlaveList()
{
    if (formerMaster_) {
        current_ = formerMaster_;
        if (!CheckSlave() || !login())
            return false;
        for (;;) {
            // Counts the records besides the former master's. It is sent with own address and
            // serial in each table request.
            const std::int32_t others = static_cast<std::int32_t>(slaves_.size()) - 1;
            std::uint8_t buf[255] = {own_.address, static_cast<std::uint8_t>(own_.serial & 0xFF),
                                     static_cast<std::uint8_t>(own_.serial >> 8), static_cast<std::uint8_t>(others)};
            std::int32_t len = 4;
            current_ = formerMaster_;
            if (!Command(kCmdSlaveTable, buf, &len, sizeof buf) || len < 1)
                break;
            // The first reply byte is the total, read as a signed byte. Each following 3 bytes are
            // address, serial low and serial high; for example, len 7 gives two entries.
            const std::int32_t total = static_cast<std::int8_t>(buf[0]);
            // Clamping to the buffer keeps the entry loop inside buf.
            const std::int32_t copied = std::min<std::int32_t>(len, sizeof buf);
            const std::int32_t entries = (copied - 1) / 3;
            for (std::int32_t i = 0; i < entries; ++i) {
                auto s = std::make_unique<BusSlave>();
                s->address = buf[1 + 3 * i];
                s->serial = static_cast<std::uint16_t>(buf[2 + 3 * i] | (buf[3 + 3 * i] << 8));
                slaves_.push_back(std::move(s));
            }
            // The loop stops on an empty reply or once the held records reach the total.
            if (entries == 0 || static_cast<std::int32_t>(slaves_.size()) - 1 >= total)
                break;
        }
    } else {
        const std::int32_t savedTimeout = GetReadTimeout();
        // The scan uses the shorter scan time-out and single attempts; both are restored after the
        // loop.
        SetReadTimeout(GetScanTimeout());
        singleAttempt_ = true;
        current_ = nullptr;
        // A 32-bit counter lets lastAddress_ be 255 without wrapping into an endless loop.
        for (std::uint32_t a = firstAddress_; a <= lastAddress_; ++a) {
            ScanReply r;
            if (!scanAddress(static_cast<std::uint8_t>(a), r))
                continue;
            auto s = std::make_unique<BusSlave>();
            s->address = static_cast<std::uint8_t>(a);
            takeScanReply(*s, r);
            slaves_.push_back(std::move(s));
        }
        SetReadTimeout(savedTimeout);
        singleAttempt_ = false;
    }
    ClearError();
    for (auto& s : slaves_) {
        current_ = s.get();
        // Only records from the former master's table are checked first; scanned ones have just
        // answered.
        if (formerMaster_)
            CheckSlave();
        login();
    }
    ClearError();
    if (slaves_.empty())
        return false;
    current_ = slaves_.back().get();
    return true;
}

// Listens in rejoin mode, which keeps the slave list. It succeeds only when the former master
// hands the bus over again and then passes the check and login.
bool TVyxMSBusProtocol::Rejoin()
{
    if (!connected_)
        return false;
    ClearError();
    rejoin_ = true;
    const bool ok = listen();
    rejoin_ = false;
    if (!ok || !formerMaster_)
        return false;
    current_ = formerMaster_;
    if (!CheckSlave())
        return false;
    return login();
}

bool TVyxMSBusProtocol::PollMaster()
{
    std::uint8_t b = kPollMasterAsk;
    std::int32_t len = 1;
    if (!Command(kCmdPollMaster, &b, &len, 1))
        return false;
    // Bit 0x02 of the answer sends this node back to listening for a hand-over.
    if (len > 0 && (b & 0x02))
        return Rejoin();
    return true;
}

bool TVyxMSBusProtocol::SelectSlaveIndex(std::int32_t index)
{
    if (role_ != Role::Master)
        return false;
    // -1 deselects; any other out-of-range index fails and keeps the selection.
    if (index == -1) {
        current_ = nullptr;
        return true;
    }
    if (index < 0 || index >= static_cast<std::int32_t>(slaves_.size()))
        return false;
    current_ = slaves_[static_cast<std::size_t>(index)].get();
    return true;
}

std::int32_t TVyxMSBusProtocol::GetSlaveIndex()
{
    if (role_ != Role::Master || !current_)
        return -1;
    for (std::size_t i = 0; i < slaves_.size(); ++i) {
        if (slaves_[i].get() == current_)
            return static_cast<std::int32_t>(i);
    }
    return -1;
}

bool TVyxMSBusProtocol::SelectSlaveAddress(std::int32_t address)
{
    if (role_ != Role::Master || address < 0 || address > kLastSlaveAddress)
        return false;
    for (auto& s : slaves_) {
        // With duplicate addresses the first record wins.
        if (s->address == address) {
            current_ = s.get();
            return true;
        }
    }
    return false;
}

bool TVyxMSBusProtocol::SelectSlave(BusSlave* slave)
{
    if (role_ != Role::Master || !slave)
        return false;
    if (inList(slave))
        current_ = slave;
    // Also true when the slave is not listed but is already current_.
    return current_ == slave;
}

BusSlave* TVyxMSBusProtocol::GetSlave()
{
    // Never returns own_, which is not in the list.
    if (role_ != Role::Master || !inList(current_))
        return nullptr;
    return current_;
}

std::int32_t TVyxMSBusProtocol::GetSlaveCount()
{
    return role_ == Role::Master ? static_cast<std::int32_t>(slaves_.size()) : 0;
}

bool TVyxMSBusProtocol::RescanSlave()
{
    if (!current_ || !inList(current_)) {
        setError(BusErrNoSlave);
        return false;
    }
    ScanReply r;
    if (!scanAddress(current_->address, r))
        return false;
    takeScanReply(*current_, r);
    current_->loggedIn = false;
    // The login after a rescan makes one attempt; the caller's setting is restored afterwards.
    const bool previous = singleAttempt_;
    singleAttempt_ = true;
    const bool ok = login();
    singleAttempt_ = previous;
    return ok;
}

bool TVyxMSBusProtocol::AddSlave(std::int32_t address)
{
    if (address < 0 || address > kLastSlaveAddress) {
        ClearError();
        setError(BusErrRange);
        return false;
    }
    // A node that is not a connected master first opens the port and listens, which can make it
    // master.
    if (!(role_ == Role::Master && connected_)) {
        if (!OpenPort())
            return false;
        if (!listen()) {
            setError(BusErrNotMaster);
            return false;
        }
    }
    const std::int32_t remembered = GetSlaveIndex();
    ScanReply r;
    if (!scanAddress(static_cast<std::uint8_t>(address), r)) {
        // A failed scan restores the previous selection.
        SelectSlaveIndex(remembered);
        return false;
    }
    auto s = std::make_unique<BusSlave>();
    s->address = static_cast<std::uint8_t>(address);
    takeScanReply(*s, r);
    slaves_.push_back(std::move(s));
    current_ = slaves_.back().get();
    // The record stays in the list and selected even when login fails.
    return login();
}

bool TVyxMSBusProtocol::RemoveSlave()
{
    ClearError();
    if (role_ != Role::Master) {
        setError(BusErrNotMaster);
        return false;
    }
    auto it = std::find_if(slaves_.begin(), slaves_.end(), [this](const auto& p) { return p.get() == current_; });
    if (!current_ || it == slaves_.end()) {
        setError(BusErrNoSlave);
        return false;
    }
    if (formerMaster_ == current_)
        formerMaster_ = nullptr; // never keep a pointer to a released record
    slaves_.erase(it);
    current_ = nullptr;
    return true;
}

// Tries ports 1 to the maximum in order, skipping any that cannot open. The first that connects
// stays in use. It is refused while a port is open or the bus is connected.
bool TVyxMSBusProtocol::FindPortAndConnect()
{
    ClearError();
    if (IsOpen() || connected_) {
        setError(BusErrBusy);
        return false;
    }
    for (std::uint32_t n = 1; n <= GetMaxPortNumber(); ++n) {
        if (!portCanOpen(n))
            continue;
        SetPortNumber(n);
        if (BusConnect())
            return true;
    }
    return false;
}

} // namespace qzbus
