/*
 * Plays a second master that brings the library onto the bus as a slave, hands the bus over, and
 * then serves as a slave itself. idle sends the request for the current step, and resends from
 * Assign when no answer comes within resendAfter. hear feeds bytes to the AnswerReader while this
 * node is master; each good acknowledged answer moves step_ on. In Slave it feeds them to the
 * RequestReader and passes whole requests to handleAsSlave. libKey_ and ownKey_ start from a login
 * seed plus the serial bytes, and move on by each scrambled answer's checksum.
 */
#include "SimForeignMaster.h"

namespace qzsim::bus {

SimForeignMaster::SimForeignMaster(ForeignMasterConfig config) : config_(std::move(config)) {}

void SimForeignMaster::idle(std::chrono::steady_clock::time_point now, Bytes& out)
{
    // As a slave this node speaks only when asked.
    if (step_ == Step::Slave)
        return;
    // A request is still outstanding and its resend time has not come.
    if (awaiting_ && now - sentAt_ < config_.resendAfter)
        return;
    if (awaiting_)
        step_ = Step::Assign; // no answer: start over, the library may have just begun to listen
    // With nothing outstanding, which includes the first call, the current step goes out at once.
    sendStep(now, out);
}

void SimForeignMaster::sendStep(std::chrono::steady_clock::time_point now, Bytes& out)
{
    const std::uint8_t a = config_.assignAddress;
    // Serials travel low byte first: 0x4321 gives lo 0x21, hi 0x43.
    const std::uint8_t lo = static_cast<std::uint8_t>(config_.assignSerial & 0xFF);
    const std::uint8_t hi = static_cast<std::uint8_t>(config_.assignSerial >> 8);
    Bytes w;
    switch (step_) {
    case Step::Assign:
        // Assign goes to 251 in plain, carrying the address to give and the serial, and the reader
        // is set for a plain answer.
        w = wireRequest(251, {251, a, lo, hi}, false, 0);
        answers_.start(false, 0);
        break;
    case Step::Login:
        // The login seed is the low byte of the steady clock count, so it varies from run to run.
        k_ = static_cast<std::uint8_t>(now.time_since_epoch().count() & 0xFF);
        w = wireRequest(250, {a, k_}, false, 0);
        answers_.start(false, 0);
        break;
    case Step::Identify:
        // From here on, requests are scrambled with libKey_ and answers are expected scrambled
        // with the same key.
        w = wireRequest(a, {0x00, 0x01}, true, libKey_);
        answers_.start(true, libKey_);
        break;
    case Step::Probe:
        w = wireRequest(a, {0x00, static_cast<std::uint8_t>(config_.probeCommand)}, true, libKey_);
        answers_.start(true, libKey_);
        break;
    case Step::HandOver:
        // A master that never lets go keeps asking for the identity instead.
        w = config_.handOver
                ? wireRequest(a,
                              {0x00, 0x0C, config_.ownAddress, static_cast<std::uint8_t>(config_.ownSerial & 0xFF),
                               static_cast<std::uint8_t>(config_.ownSerial >> 8)},
                              true, libKey_)
                : wireRequest(a, {0x00, 0x01}, true, libKey_);
        answers_.start(true, libKey_);
        break;
    // Returns before awaiting_ is set, so Slave never waits for an answer.
    case Step::Slave: return;
    }
    out.insert(out.end(), w.begin(), w.end());
    awaiting_ = true;
    sentAt_ = now;
}

void SimForeignMaster::hear(std::uint8_t b, Bytes& out)
{
    if (step_ == Step::Slave) {
        const bool complete = requests_.feed(b, [this](std::uint8_t a) {
            // 250 and 251 frames are read plain (256); own-address frames are read only after a
            // login, with ownKey_; all others are ignored (-1).
            if (a == 250 || a == 251)
                return 256;
            return a == config_.ownAddress && loggedIn_ ? static_cast<int>(ownKey_) : -1;
        });
        if (complete)
            handleAsSlave(requests_.body(), requests_.scrambled(), requests_.frame()[1], out);
        return;
    }
    // Bytes arriving with no request outstanding are dropped.
    if (!awaiting_ || !answers_.feed(b))
        return;
    const Bytes& ans = answers_.answer();
    // Cleared first, so the next idle call sends the new step at once.
    awaiting_ = false;
    if (step_ == Step::Probe) {
        // Any answer code is the result here; the key moves on all the same.
        probeAnswer_ = ans[1];
        // The checksum is the answer's last byte; adding it keeps step with putAnswer's key
        // update.
        libKey_ = static_cast<std::uint8_t>(libKey_ + ans.back());
        step_ = Step::HandOver;
        return;
    }
    // Any code other than an acknowledge restarts the whole sequence.
    if (ans[1] != kCodeAck) {
        step_ = Step::Assign;
        return;
    }
    const std::uint8_t lo = static_cast<std::uint8_t>(config_.assignSerial & 0xFF);
    const std::uint8_t hi = static_cast<std::uint8_t>(config_.assignSerial >> 8);
    switch (step_) {
    case Step::Assign: step_ = Step::Login; break;
    case Step::Login:
        // Seed 0x10 with serial 0x4321 gives key 0x10 + 0x21 + 0x43 = 0x74; handleAsSlave derives
        // ownKey_ the same way.
        libKey_ = static_cast<std::uint8_t>(k_ + lo + hi);
        step_ = Step::Identify;
        break;
    case Step::Identify:
        libKey_ = static_cast<std::uint8_t>(libKey_ + ans.back());
        libraryIdentity_.assign(ans.begin() + 2, ans.end() - 1);
        // probeAnswer_ < 0 keeps the probe to one run, even after a restart from Assign.
        step_ = config_.probeCommand >= 0 && probeAnswer_ < 0 ? Step::Probe : Step::HandOver;
        break;
    case Step::HandOver:
        libKey_ = static_cast<std::uint8_t>(libKey_ + ans.back());
        // Without handOver the step stays HandOver, so each following idle call asks for the
        // identity again.
        if (config_.handOver)
            step_ = Step::Slave;
        break;
    case Step::Probe:
    case Step::Slave: break;
    }
}

void SimForeignMaster::answer(std::uint8_t code, const Bytes& data, bool scrambled, Bytes& out)
{
    // ownKey_ goes by reference, so each scrambled answer moves it on.
    putAnswer(out, code, data, scrambled, ownKey_);
}

void SimForeignMaster::handleAsSlave(const Bytes& body, bool scrambled, std::uint8_t address, Bytes& out)
{
    const std::uint8_t lo = static_cast<std::uint8_t>(config_.ownSerial & 0xFF);
    const std::uint8_t hi = static_cast<std::uint8_t>(config_.ownSerial >> 8);
    // A three-byte body matching own address and serial gets 0x19 when logged in, else 0x18; an
    // address-only body gets 0x18 plus the serial; anything else is not answered.
    if (address == 251) {
        if (body.size() == 3 && body[0] == config_.ownAddress && body[1] == lo && body[2] == hi)
            answer(kCodeAck, {static_cast<std::uint8_t>(loggedIn_ ? 0x19 : 0x18)}, false, out);
        else if (body.size() == 1 && body[0] == config_.ownAddress)
            answer(kCodeAck, {0x18, lo, hi}, false, out);
        return;
    }
    if (address == 250) {
        if (body.size() == 2 && body[0] == config_.ownAddress) {
            ownKey_ = static_cast<std::uint8_t>(body[1] + lo + hi);
            loggedIn_ = true;
            answer(kCodeAck, {}, false, out);
        }
        return;
    }
    // Rejections are scrambled only when the request was.
    if (!scrambled || body.size() < 2 || body[0] != 0x00) {
        answer(kCodeRejected, {}, scrambled, out);
        return;
    }
    const Bytes data(body.begin() + 2, body.end());
    switch (body[1]) {
    case 1: answer(kCodeAck, identityData(config_.identity), true, out); return;
    case 12:
        handedBack_ = true;
        handBackData_ = data;
        answer(kCodeAck, {}, true, out);
        return;
    case 14: {
        ++tableRequests_;
        // A start index is read from data[3] only when at least four data bytes came.
        const std::size_t from = data.size() >= 4 ? data[3] : 0;
        Bytes d{static_cast<std::uint8_t>(config_.table.size())};
        // The count byte plus three bytes per entry stays at most 250 bytes, so one answer lists
        // at most 83 entries.
        for (std::size_t i = from; i < config_.table.size() && d.size() + 3 <= 250; ++i) {
            d.push_back(config_.table[i].address);
            d.push_back(static_cast<std::uint8_t>(config_.table[i].serial & 0xFF));
            d.push_back(static_cast<std::uint8_t>(config_.table[i].serial >> 8));
        }
        answer(kCodeAck, d, true, out);
        return;
    }
    case 15:
        // Answered before the reset, so the answer still goes out with the current ownKey_.
        answer(kCodeAck, pollAnswer_, true, out);
        if (!pollAnswer_.empty() && (pollAnswer_[0] & 0x02)) {
            // Takes the bus back: address, log in and hand over once more.
            pollAnswer_.clear();
            loggedIn_ = false;
            awaiting_ = false;
            // Leaving Slave makes hear read answers again, and the next idle call sends Assign.
            step_ = Step::Assign;
        }
        return;
    default: answer(kCodeRejected, {}, true, out); return;
    }
}

} // namespace qzsim::bus
