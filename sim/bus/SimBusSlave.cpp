/*
 * Implements a slave's side of the bus byte by byte. hear() feeds a RequestReader, echoes request
 * bytes when configured, and passes each complete frame to handle(), which dispatches on the
 * address byte: 251 scan and check, 250 login, 254 ignored, and any other scrambled request
 * handled as this slave's. Before normal handling, a request tries queued faults, then the command
 * fault, then the data-line fault; at most one applies. Programming commands gather lines in
 * pass_, which command 35 copies to programmed_. reset() clears the session but keeps records,
 * counters and identity.
 */
#include "SimBusSlave.h"

namespace qzsim::bus {

SimBusSlave::SimBusSlave(SlaveConfig config) : config_(config), identity_(config.identity) {}

void SimBusSlave::reset()
{
    loggedIn_ = false;
    key_ = 0;
    reader_.reset();
    finished_ = false;
    pass_.clear();
}

void SimBusSlave::injectFaults(Fault fault, int count)
{
    for (int i = 0; i < count; ++i)
        faults_.push_back(fault);
}

void SimBusSlave::failDataLine(int index, int times, Fault fault)
{
    failIndex_ = index;
    failTimes_ = times;
    failFault_ = fault;
}

void SimBusSlave::failCommand(std::uint8_t command, int times, Fault fault)
{
    failCommand_ = command;
    failCommandTimes_ = times;
    failCommandFault_ = fault;
}

int SimBusSlave::keyFor(std::uint8_t address) const
{
    // The three service addresses get 256 whether or not logged in; this slave's own address gets
    // its key only after login, and -1 before, as any other address does.
    if (address == 250 || address == 251 || address == 254)
        return 256;
    if (address == config_.address && loggedIn_)
        return key_;
    return -1;
}

void SimBusSlave::hear(std::uint8_t b, Bytes& out)
{
    // A new frame start drops the echo decision, so a cut-off frame's echo does not carry over.
    if (b == kFrameStart)
        echoThisFrame_ = false;
    // Taken before feed: a reader holding one byte means the byte now fed is the address byte.
    const bool atAddress = reader_.active() && reader_.frame().size() == 1;
    const bool complete = reader_.feed(b, [this](std::uint8_t a) { return keyFor(a); });
    // The line echoes only requests meant for this slave once it knows its key.
    if (atAddress && reader_.active())
        echoThisFrame_ = reader_.scrambled() && config_.lineEchoes;
    if (echoThisFrame_)
        out.push_back(b);
    if (!complete)
        return;
    echoThisFrame_ = false;
    handle(reader_.body(), reader_.scrambled(), reader_.frame()[1], out);
}

Bytes SimBusSlave::scanFlags() const
{
    // 0x20 marks wide and 0x80 that an echo byte follows; narrow with announceEcho and no echo
    // gives {0x80, 1}.
    Bytes d{static_cast<std::uint8_t>((config_.wide ? 0x20 : 0) | (config_.announceEcho ? 0x80 : 0))};
    if (config_.announceEcho)
        d.push_back(config_.lineEchoes ? 0 : 1);
    return d;
}

void SimBusSlave::answer(std::uint8_t code, const Bytes& data, bool scrambled, Bytes& out, bool badSum)
{
    putAnswer(out, code, data, scrambled, key_, badSum);
}

void SimBusSlave::handle(const Bytes& body, bool scrambled, std::uint8_t address, Bytes& out)
{
    const std::uint8_t lo = static_cast<std::uint8_t>(config_.serial & 0xFF);
    const std::uint8_t hi = static_cast<std::uint8_t>(config_.serial >> 8);
    // Only a scan or check naming this address uses up the ignore count.
    if (address == 251 && ignoreScans_ > 0 && !body.empty() && body[0] == config_.address) {
        --ignoreScans_;
        return;
    }
    if (address == 251) {
        if (body.size() == 1 && body[0] == config_.address) {
            ++scans_;
            Bytes d = scanFlags();
            d.push_back(lo);
            d.push_back(hi);
            answer(kCodeAck, d, false, out);
        } else if (body.size() == 3 && body[0] == config_.address && body[1] == lo && body[2] == hi) {
            answer(kCodeAck, scanFlags(), false, out);
        }
        return;
    }
    if (address == 250) {
        if (body.size() == 2 && body[0] == config_.address) {
            // Serial 0x0101 and sent byte 0x10 give key 0x10 + 0x01 + 0x01 = 0x12, wrapping mod
            // 256.
            key_ = static_cast<std::uint8_t>(body[1] + lo + hi);
            loggedIn_ = true;
            ++logins_;
            answer(kCodeAck, {}, false, out);
        }
        return;
    }
    // Unscrambled requests outside the service addresses are dropped too.
    if (address == 254 || !scrambled)
        return; // broadcasts are obeyed silently; nothing here needs them
    // Logged before any fault, so faulted attempts appear in requests_.
    requests_.push_back(body);
    const bool isData = body.size() >= 2 && body[0] == 0x00 && body[1] >= 32 && body[1] <= 34;
    Fault fault{};
    bool faulty = false;
    if (!faults_.empty()) {
        fault = faults_.front();
        faults_.pop_front();
        faulty = true;
    } else if (body.size() >= 2 && body[0] == 0x00 && body[1] == failCommand_ && failCommandTimes_ > 0) {
        --failCommandTimes_;
        fault = failCommandFault_;
        faulty = true;
    } else if (isData && static_cast<int>(pass_.size()) == failIndex_ && failTimes_ > 0) {
        --failTimes_;
        fault = failFault_;
        faulty = true;
    }
    if (faulty) {
        switch (fault) {
        case Fault::Silent: return;
        case Fault::Busy: answer(kCodeBusy, {}, true, out); return;
        case Fault::Reject: answer(kCodeRejected, {}, true, out); return;
        case Fault::Refuse147: answer(147, {}, true, out); return;
        case Fault::Refuse215: answer(215, {}, true, out); return;
        case Fault::UnknownCode: answer(77, {}, true, out); return;
        case Fault::BadChecksum: answer(kCodeAck, {}, true, out, true); return;
        case Fault::Truncated: {
            Bytes half;
            // A full six-byte answer is built aside and only its first half, rounded down, goes
            // out.
            answer(kCodeAck, {1, 2, 3, 4, 5, 6}, true, half);
            out.insert(out.end(), half.begin(), half.begin() + static_cast<std::ptrdiff_t>(half.size() / 2));
            return;
        }
        case Fault::Garbage: {
            const Bytes junk{0x00, 0x01, 0xEF, 0x05, 0xFF, 0x02, 0x64};
            out.insert(out.end(), junk.begin(), junk.end());
            return;
        }
        }
    }
    if (body.empty()) {
        answer(kCodeRejected, {}, true, out);
        return;
    }
    if (body[0] == 0x00 && body.size() >= 2) {
        // body[1] is the command; everything after it is its data.
        handleCommand(body[1], Bytes(body.begin() + 2, body.end()), out);
        return;
    }
    // Memory operations: reads answer with the configured bytes, writes are acknowledged.
    const std::uint8_t op = body[0];
    if (op == 0x10 || op == 0x12 || op == 0x14 || op == 0x02)
        answer(kCodeAck, readAnswer_, true, out);
    else if (op == 0x18 || op == 0x1A || op == 0x1C)
        answer(kCodeAck, {}, true, out);
    else
        answer(kCodeRejected, {}, true, out);
}

void SimBusSlave::handleCommand(std::uint8_t command, const Bytes& data, Bytes& out)
{
    switch (command) {
    case 1: answer(kCodeAck, identityData(identity_), true, out); return;
    case 2:
        // Leaving takes exactly the one data byte 0x62 from an application; a boot loader, version
        // 0, rejects it.
        if (data.size() == 1 && data[0] == 0x62 && identity_.version != 0) {
            answer(kCodeAck, {}, true, out);
            // The application jumps to its boot loader: a fresh node on the same address.
            identity_.kind = 250;
            identity_.version = 0;
            // The ack is already built with the old key; logging out makes the boot loader demand
            // a new login.
            loggedIn_ = false;
            leftForBoot_ = true;
            return;
        }
        answer(kCodeRejected, {}, true, out);
        return;
    case 10:
        // Twice the little-endian 16-bit value: data {0x60, 0x09} gives 2 * 2400 = 4800; fewer
        // than two bytes gives 0.
        busRate_ = data.size() >= 2 ? 2u * (data[0] | (data[1] << 8)) : 0;
        answer(kCodeAck, {}, true, out);
        return;
    case 11:
        answer(kCodeAck, {}, true, out);
        if (!data.empty())
            config_.lineEchoes = data[0] == 0;
        return;
    case 15: answer(kCodeAck, pollAnswer_, true, out); return;
    case 31:
        ++begins_;
        // A begin discards any half-done pass, so programmed_ changes only at command 35.
        pass_.clear();
        answer(kCodeAck, {}, true, out);
        return;
    case 32:
    case 33:
    case 34:
        if (identity_.version != 0) {
            answer(kCodeRejected, {}, true, out); // only the boot loader takes firmware
            return;
        }
        pass_.push_back({command, data});
        answer(kCodeAck, {}, true, out);
        return;
    case 35:
        ++ends_;
        // A pass that never ends leaves the previous completed pass in programmed_.
        programmed_ = pass_;
        answer(kCodeAck, {}, true, out);
        if (config_.finishOnEnd)
            finished_ = true;
        return;
    default: answer(kCodeRejected, {}, true, out); return;
    }
}

} // namespace qzsim::bus
