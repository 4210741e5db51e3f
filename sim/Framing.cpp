/*
 * Receives request frames one byte at a time and builds reply and refusal frames. feed() walks
 * from Address through Length and Body to Checksum. A start byte restarts from any state, and
 * until one arrives bytes are dropped without echo. Escapes are undone before a byte is summed or
 * stored, and a result appears only at the checksum byte.
 */
#include "Framing.h"

namespace qzsim {

FrameReceiver::Step FrameReceiver::feed(std::uint8_t byte)
{
    Step step;
    if (byte == StartByte) {
        state_ = State::Address;
        escaped_ = false;
        body_.clear();
        return step; // the start byte is never echoed
    }
    if (state_ == State::Idle)
        return step;
    step.echo = true;

    switch (state_) {
    case State::Address:
        address_ = byte;
        sum_ = byte;
        state_ = State::Length;
        return step;
    case State::Length:
        length_ = byte;
        received_ = 0;
        sum_ = static_cast<std::uint8_t>(sum_ + byte);
        state_ = length_ == 0 ? State::Checksum : State::Body;
        return step;
    default: break;
    }

    // Address and length are taken raw; escapes apply from the body on, checksum included. After
    // EF, 01 stands for F0 and any other byte for EF.
    if (!escaped_ && byte == EscapeByte) {
        escaped_ = true;
        return step;
    }
    std::uint8_t value = byte;
    if (escaped_) {
        value = byte == 0x01 ? StartByte : EscapeByte;
        escaped_ = false;
    }

    // Bytes beyond MaxBody are counted and summed but not stored, so the frame still ends at its
    // checksum.
    if (state_ == State::Body) {
        if (body_.size() < MaxBody)
            body_.push_back(value);
        sum_ = static_cast<std::uint8_t>(sum_ + value);
        if (++received_ == length_)
            state_ = State::Checksum;
        return step;
    }

    // Checksum byte: the frame is complete.
    state_ = State::Idle;
    FrameResult result;
    result.request.address = address_;
    if (!body_.empty())
        result.request.command = body_.front();
    // The checksum is judged first, so an over-long frame with a bad sum reports BadChecksum.
    // Example: F0 01 01 02 04 sums 1 + 1 + 2 = 4 and yields command 2 with no payload.
    if (value != sum_)
        result.kind = FrameResult::Kind::BadChecksum;
    else if (length_ == 0 || length_ > MaxBody)
        result.kind = FrameResult::Kind::BadLength;
    else
        result.request.payload.assign(body_.begin() + 1, body_.end());
    step.result = std::move(result);
    return step;
}

void appendEscaped(std::vector<std::uint8_t>& out, std::uint8_t byte)
{
    if (byte == EscapeByte || byte == StartByte) {
        out.push_back(EscapeByte);
        out.push_back(byte == StartByte ? 0x01 : 0x00);
    } else {
        out.push_back(byte);
    }
}

std::vector<std::uint8_t> encodeReply(const std::vector<std::uint8_t>& data, bool corruptChecksum)
{
    // The length byte is not escaped; n is at most 110, below both bytes that need escaping.
    std::size_t n = data.size() < MaxReplyData ? data.size() : MaxReplyData;
    std::vector<std::uint8_t> out{AckByte, static_cast<std::uint8_t>(n)};
    auto sum = static_cast<std::uint8_t>(AckByte + n);
    for (std::size_t i = 0; i < n; ++i) {
        appendEscaped(out, data[i]);
        sum = static_cast<std::uint8_t>(sum + data[i]);
    }
    if (corruptChecksum)
        sum = static_cast<std::uint8_t>(sum ^ 0x5A);
    appendEscaped(out, sum);
    return out;
}

std::vector<std::uint8_t> encodeRefusal(std::uint8_t code)
{
    return {RefusalByte, 0x01, code};
}

} // namespace qzsim
