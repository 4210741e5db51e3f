#pragma once
// An in-memory line for the fuzz targets: a TMyDevice that echoes every byte
// after a request's start byte, like the unit, and once a request is whole
// queues the answer that the target's answer function gives for it. No
// threads and no waiting: a read of bytes that are not there fails at once.

#include "Mydevice.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace qz::fuzz {

using Bytes = std::vector<std::uint8_t>;

class LoopbackUnit : public TMyDevice {
public:
    // Called with the command byte and payload of each whole request; returns
    // the bytes the line carries back after the echo.
    using Answer = std::function<Bytes(std::uint8_t command, const Bytes& payload)>;

    explicit LoopbackUnit(Answer answer) : answer_(std::move(answer)) {}

    bool IsOpen() const override { return open_; }
    void SetOpen(bool open) override { open_ = open; }
    bool PurgeInput() override
    {
        input_.clear();
        return open_;
    }
    bool PurgeAll() override { return PurgeInput(); }
    int InputQueueCount() override { return open_ ? static_cast<int>(input_.size()) : -1; }

    int Write(const std::uint8_t* buffer, int count) override
    {
        callPreWrite(buffer, count);
        if (!open_ || count < 0)
            return -1;
        for (int i = 0; i < count; ++i)
            onByte(buffer[i]);
        callWrite(buffer, count);
        return count;
    }

    int Read(std::uint8_t* buffer, int count) override
    {
        if (!open_ || count < 0 || static_cast<std::size_t>(count) > input_.size())
            return -1;
        for (int i = 0; i < count; ++i) {
            buffer[i] = input_.front();
            input_.pop_front();
        }
        if (count > 0)
            callRead(buffer, count);
        return count;
    }

private:
    void onByte(std::uint8_t b)
    {
        if (b == 0xF0) { // a start byte is never escaped, so it always begins a request
            state_ = State::Address;
            body_.clear();
            escaped_ = false;
            return;
        }
        if (state_ == State::Idle)
            return;
        input_.push_back(b); // the echo
        switch (state_) {
        case State::Address: state_ = State::Length; break;
        case State::Length:
            length_ = b;
            state_ = length_ == 0 ? State::Checksum : State::Body;
            break;
        case State::Body:
        case State::Checksum: {
            if (!escaped_ && b == 0xEF) {
                escaped_ = true;
                return;
            }
            const std::uint8_t value = escaped_ ? (b == 0x01 ? 0xF0 : 0xEF) : b;
            escaped_ = false;
            if (state_ == State::Body) {
                body_.push_back(value);
                if (static_cast<int>(body_.size()) == length_)
                    state_ = State::Checksum;
                return;
            }
            state_ = State::Idle;
            if (body_.empty())
                return;
            const Bytes payload(body_.begin() + 1, body_.end());
            const Bytes reply = answer_(body_[0], payload);
            input_.insert(input_.end(), reply.begin(), reply.end());
            break;
        }
        case State::Idle: break;
        }
    }

    enum class State { Idle, Address, Length, Body, Checksum };

    Answer answer_;
    bool open_ = true;
    std::deque<std::uint8_t> input_;
    State state_ = State::Idle;
    int length_ = 0;
    Bytes body_;
    bool escaped_ = false;
};

// A well-formed acknowledgement carrying data, escaped as the unit does.
inline Bytes AckFrame(const Bytes& data)
{
    Bytes out = {0x64, static_cast<std::uint8_t>(data.size())};
    unsigned sum = 0x64 + static_cast<unsigned>(data.size());
    auto put = [&out](std::uint8_t b) {
        if (b == 0xEF || b == 0xF0) {
            out.push_back(0xEF);
            out.push_back(b == 0xF0 ? 0x01 : 0x00);
        } else {
            out.push_back(b);
        }
    };
    for (std::uint8_t b : data) {
        put(b);
        sum += b;
    }
    put(static_cast<std::uint8_t>(sum));
    return out;
}

} // namespace qz::fuzz
