#pragma once
// The driver's side of the framed line protocol.
//
// Request: F0, address, L, then L body bytes (command, payload) and a
// checksum (address + L + body, modulo 256), body and checksum escaped
// (EF 00 = EF, EF 01 = F0). Every byte after F0 is echoed.
// Reply: 64, L, L escaped data bytes, escaped checksum (100 + L + data).
// Refusal: 65 01 code.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qzsim {

constexpr std::uint8_t StartByte = 0xF0;
constexpr std::uint8_t EscapeByte = 0xEF;
constexpr std::uint8_t AckByte = 0x64;
constexpr std::uint8_t RefusalByte = 0x65;
constexpr std::size_t MaxBody = 110; // command + payload bytes the driver accepts
constexpr std::size_t MaxReplyData = 110;

struct Request {
    std::uint8_t address = 0;
    std::uint8_t command = 0;
    std::vector<std::uint8_t> payload;
};

// Outcome of a complete frame.
struct FrameResult {
    enum class Kind { Ok, BadChecksum, BadLength } kind = Kind::Ok;
    Request request; // for BadChecksum / BadLength: address (and command when one arrived)
};

// Byte-fed receiver. Never stores more than MaxBody bytes; a longer length is
// counted through to its checksum and reported as BadLength. A start byte
// anywhere begins a new frame, so garbage and broken frames are dropped at
// the next start.
class FrameReceiver {
public:
    struct Step {
        bool echo = false;                 // the byte belongs to a frame: echo it
        std::optional<FrameResult> result; // set when the byte completed a frame
    };

    Step feed(std::uint8_t byte);
    void reset() { state_ = State::Idle; }
    bool inFrame() const { return state_ != State::Idle; }

private:
    enum class State { Idle, Address, Length, Body, Checksum };
    State state_ = State::Idle;
    bool escaped_ = false;
    std::uint8_t address_ = 0;
    std::size_t length_ = 0;
    std::size_t received_ = 0;
    std::uint8_t sum_ = 0;
    std::vector<std::uint8_t> body_;
};

// Appends a byte with escaping.
void appendEscaped(std::vector<std::uint8_t>& out, std::uint8_t byte);
// Acknowledged reply carrying `data` (at most MaxReplyData bytes; longer data is cut).
std::vector<std::uint8_t> encodeReply(const std::vector<std::uint8_t>& data, bool corruptChecksum = false);
std::vector<std::uint8_t> encodeRefusal(std::uint8_t code);

} // namespace qzsim
