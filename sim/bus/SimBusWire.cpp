#include "SimBusWire.h"

#include <numeric>

namespace qzsim::bus {

namespace {

// The checksum that brings a byte sum to zero modulo 256.
std::uint8_t checksumFor(unsigned sum)
{
    return static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
}

// Appends plain to out, XORed with key when scrambled, escaped.
void putEncoded(Bytes& out, const Bytes& plain, bool scrambled, std::uint8_t key)
{
    for (std::uint8_t b : plain)
        putEscaped(out, scrambled ? static_cast<std::uint8_t>(b ^ key) : b);
}

enum class Decoded { Byte, Pending, Bad };

// Undoes one wire byte after the frame start: the pair EF 00 / EF 01 becomes
// EF / F0, then the key comes off a scrambled frame. escape carries a pending
// EF from one byte to the next; Bad is an EF followed by anything else.
Decoded decode(std::uint8_t& b, bool& escape, bool scrambled, std::uint8_t key)
{
    if (escape) {
        escape = false;
        if (b > 0x01)
            return Decoded::Bad;
        b = b == 0x00 ? kEsc : kFrameStart;
    } else if (b == kEsc) {
        escape = true;
        return Decoded::Pending;
    }
    if (scrambled)
        b ^= key;
    return Decoded::Byte;
}

} // namespace

void putEscaped(Bytes& out, std::uint8_t b)
{
    if (b == kEsc) {
        out.push_back(kEsc);
        out.push_back(0x00);
    } else if (b == kFrameStart) {
        out.push_back(kEsc);
        out.push_back(0x01);
    } else {
        out.push_back(b);
    }
}

Bytes wireRequest(std::uint8_t address, const Bytes& body, bool scrambled, std::uint8_t key)
{
    Bytes plain{static_cast<std::uint8_t>(body.size() + 2)};
    plain.insert(plain.end(), body.begin(), body.end());
    // The address is summed but travels plain, outside the scrambled part.
    plain.push_back(checksumFor(std::accumulate(plain.begin(), plain.end(), unsigned{address})));
    Bytes out{kFrameStart, address};
    putEncoded(out, plain, scrambled, key);
    return out;
}

void putAnswer(Bytes& out, std::uint8_t code, const Bytes& data, bool scrambled, std::uint8_t& key, bool badSum)
{
    Bytes plain{static_cast<std::uint8_t>(data.size() + 3), code};
    plain.insert(plain.end(), data.begin(), data.end());
    std::uint8_t check = checksumFor(std::accumulate(plain.begin(), plain.end(), 0u));
    if (badSum)
        check = static_cast<std::uint8_t>(check + 1);
    plain.push_back(check);
    putEncoded(out, plain, scrambled, key);
    if (scrambled)
        key = static_cast<std::uint8_t>(key + check);
}

bool RequestReader::stepBody(std::uint8_t b)
{
    const Decoded d = decode(b, escape_, scrambled_, key_);
    if (d == Decoded::Pending)
        return false;
    if (d == Decoded::Bad || frame_.size() >= 258) {
        active_ = false;
        return false;
    }
    frame_.push_back(b);
    const std::size_t want = static_cast<std::size_t>(frame_[2]) + 2;
    if (want < 4) { // N covers at least itself and the checksum
        active_ = false;
        return false;
    }
    if (frame_.size() < want)
        return false;
    active_ = false;
    return (std::accumulate(frame_.begin() + 1, frame_.end(), 0u) & 0xFF) == 0;
}

Bytes RequestReader::body() const
{
    if (frame_.size() < 4)
        return {};
    return Bytes(frame_.begin() + 3, frame_.end() - 1);
}

void AnswerReader::start(bool scrambled, std::uint8_t key)
{
    answer_.clear();
    escape_ = false;
    scrambled_ = scrambled;
    key_ = key;
}

bool AnswerReader::feed(std::uint8_t b)
{
    if (b == kFrameStart) {
        answer_.clear();
        return false;
    }
    const Decoded d = decode(b, escape_, scrambled_, key_);
    if (d == Decoded::Pending)
        return false;
    if (d == Decoded::Bad) {
        answer_.clear();
        return false;
    }
    answer_.push_back(b);
    if (answer_[0] < 3 || answer_.size() > answer_[0]) {
        answer_.clear();
        return false;
    }
    if (answer_.size() < answer_[0])
        return false;
    if ((std::accumulate(answer_.begin(), answer_.end(), 0u) & 0xFF) != 0) {
        answer_.clear();
        return false;
    }
    return true;
}

} // namespace qzsim::bus
