#include "SimBusWire.h"

namespace qzsim::bus {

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
    const std::uint8_t n = static_cast<std::uint8_t>(body.size() + 2);
    unsigned sum = address + n;
    for (std::uint8_t b : body)
        sum += b;
    const std::uint8_t check = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
    Bytes plain{n};
    plain.insert(plain.end(), body.begin(), body.end());
    plain.push_back(check);
    Bytes out{kFrameStart, address};
    for (std::uint8_t b : plain)
        putEscaped(out, scrambled ? static_cast<std::uint8_t>(b ^ key) : b);
    return out;
}

Bytes wireAnswer(std::uint8_t code, const Bytes& data, bool scrambled, std::uint8_t key, std::uint8_t* plainChecksum,
                 bool badSum)
{
    Bytes plain{static_cast<std::uint8_t>(data.size() + 3), code};
    plain.insert(plain.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (std::uint8_t b : plain)
        sum += b;
    std::uint8_t check = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
    if (badSum)
        check = static_cast<std::uint8_t>(check + 1);
    plain.push_back(check);
    if (plainChecksum)
        *plainChecksum = check;
    Bytes out;
    for (std::uint8_t b : plain)
        putEscaped(out, scrambled ? static_cast<std::uint8_t>(b ^ key) : b);
    return out;
}

bool RequestReader::stepBody(std::uint8_t b)
{
    if (escape_) {
        escape_ = false;
        if (b != 0x00 && b != 0x01) {
            active_ = false;
            return false;
        }
        b = b == 0x00 ? kEsc : kFrameStart;
    } else if (b == kEsc) {
        escape_ = true;
        return false;
    }
    if (scrambled_)
        b ^= key_;
    if (frame_.size() >= 258) {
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
    unsigned sum = 0;
    for (std::size_t i = 1; i < frame_.size(); ++i)
        sum += frame_[i];
    return (sum & 0xFF) == 0;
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
    if (escape_) {
        escape_ = false;
        if (b > 0x01) {
            answer_.clear();
            return false;
        }
        b = b == 0x00 ? kEsc : kFrameStart;
    } else if (b == kEsc) {
        escape_ = true;
        return false;
    }
    if (scrambled_)
        b ^= key_;
    answer_.push_back(b);
    if (answer_[0] < 3 || answer_.size() > answer_[0]) {
        answer_.clear();
        return false;
    }
    if (answer_.size() < answer_[0])
        return false;
    unsigned sum = 0;
    for (std::uint8_t v : answer_)
        sum += v;
    if ((sum & 0xFF) != 0) {
        answer_.clear();
        return false;
    }
    return true;
}

} // namespace qzsim::bus
