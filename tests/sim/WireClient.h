#pragma once
// A deliberately plain PC side for the simulator tests: opens the terminal,
// writes frames byte by byte, collects echoes and replies exactly as they
// arrive, so the tests can check the bytes on the wire.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qzsim::test {

using Bytes = std::vector<std::uint8_t>;

// F0 01 L body checksum, body and checksum escaped.
Bytes requestFrame(std::uint8_t command, const Bytes& payload = {}, std::uint8_t address = 1);

struct Reply {
    bool acknowledged = false;
    Bytes data;            // unescaped reply data
    std::uint8_t code = 0; // refusal code
    bool checksumOk = false;
};

class WireClient {
public:
    explicit WireClient(const std::string& path);
    ~WireClient();
    bool isOpen() const { return fd_ >= 0; }

    // Writes bytes one at a time; with echo checking, reads one echo byte after
    // every byte but the start byte and records it. False when a write failed.
    bool send(const Bytes& bytes, bool expectEcho = true);
    const Bytes& echoes() const { return echoes_; }

    // Reads up to n bytes, each within `timeout` of the previous one.
    Bytes read(std::size_t n, std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));
    // Parses one reply or refusal off the line; nothing when it did not arrive in time.
    std::optional<Reply> readReply(std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));

    // send + readReply; also checks that every echo matched.
    std::optional<Reply> transact(std::uint8_t command, const Bytes& payload = {});
    bool lastEchoOk() const { return lastEchoOk_; }

    // Any bytes that arrive within `window` (used to show that nothing comes).
    Bytes drain(std::chrono::milliseconds window = std::chrono::milliseconds(100));

private:
    int fd_ = -1;
    Bytes echoes_;
    bool lastEchoOk_ = false;
};

// Parameter codes of the shipped parameter file.
namespace code {
constexpr std::uint8_t status = 1, position = 2, target = 3, temperature = 4, errorCode = 5, semiCircle = 6,
                       limitMin = 8, limitMax = 9, setPosition = 11, mailbox = 18, maxSpeed = 20, serial = 37;
}

} // namespace qzsim::test
