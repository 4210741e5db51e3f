/*
 * Plays the PC's side of the terminal in the simulator tests. Frames from requestFrame are written
 * a byte at a time by send, which reads one echo after each byte but the start byte; readReply
 * decodes an acknowledgement or a refusal. All input comes through read, which polls a raw
 * terminal with a per-byte timeout.
 */
#include "WireClient.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace qzsim::test {
namespace {

// EF and F0 become EF 00 and EF 01, so no start byte appears inside a frame.
void escape(Bytes& out, std::uint8_t b)
{
    if (b == 0xEF || b == 0xF0) {
        out.push_back(0xEF);
        out.push_back(b == 0xF0 ? 0x01 : 0x00);
    } else {
        out.push_back(b);
    }
}

} // namespace

// Length counts command plus payload before escaping; the checksum sums address, length, command
// and payload modulo 256, so command 2 alone gives F0 01 01 02 04.
Bytes requestFrame(std::uint8_t command, const Bytes& payload, std::uint8_t address)
{
    auto length = static_cast<std::uint8_t>(payload.size() + 1);
    Bytes out{0xF0, address, length};
    auto sum = static_cast<std::uint8_t>(address + length + command);
    escape(out, command);
    for (auto b : payload) {
        escape(out, b);
        sum = static_cast<std::uint8_t>(sum + b);
    }
    escape(out, sum);
    return out;
}

WireClient::WireClient(const std::string& path)
{
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0)
        return;
    // With VMIN and VTIME 0 reads return at once; waiting is left to poll.
    termios tio{};
    tcgetattr(fd_, &tio);
    cfmakeraw(&tio);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    tcsetattr(fd_, TCSANOW, &tio);
    tcflush(fd_, TCIOFLUSH);
}

WireClient::~WireClient()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool WireClient::send(const Bytes& bytes, bool expectEcho)
{
    echoes_.clear();
    lastEchoOk_ = true;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (::write(fd_, &bytes[i], 1) != 1)
            return false;
        // A wrong or missing echo only clears lastEchoOk_; false means a write failed.
        if (!expectEcho || (i == 0 && bytes[i] == 0xF0))
            continue;
        Bytes e = read(1);
        if (e.size() != 1 || e[0] != bytes[i])
            lastEchoOk_ = false;
        echoes_.insert(echoes_.end(), e.begin(), e.end());
    }
    return true;
}

Bytes WireClient::read(std::size_t n, std::chrono::milliseconds timeout)
{
    Bytes out;
    while (out.size() < n) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0 || !(p.revents & POLLIN))
            break;
        std::uint8_t b;
        if (::read(fd_, &b, 1) != 1)
            break;
        out.push_back(b);
    }
    return out;
}

std::optional<Reply> WireClient::readReply(std::chrono::milliseconds timeout)
{
    Bytes head = read(2, timeout);
    if (head.size() < 2)
        return std::nullopt;
    Reply r;
    // Any first byte but 64 is a refusal: length must be 1, and the code follows without checksum.
    if (head[0] != 0x64) {
        Bytes c = read(1);
        if (c.empty() || head[1] != 1)
            return std::nullopt;
        r.code = c[0];
        return r;
    }
    r.acknowledged = true;
    auto sum = static_cast<std::uint8_t>(0x64 + head[1]);
    auto next = [&]() -> std::optional<std::uint8_t> {
        Bytes b = read(1);
        if (b.empty())
            return std::nullopt;
        if (b[0] != 0xEF)
            return b[0];
        Bytes f = read(1);
        if (f.empty())
            return std::nullopt;
        // EF 01 decodes to F0 and EF with any other follower to EF.
        return f[0] == 0x01 ? 0xF0 : 0xEF;
    };
    for (int i = 0; i < head[1]; ++i) {
        auto v = next();
        if (!v)
            return std::nullopt;
        r.data.push_back(*v);
        sum = static_cast<std::uint8_t>(sum + *v);
    }
    auto check = next();
    if (!check)
        return std::nullopt;
    r.checksumOk = *check == sum;
    return r;
}

std::optional<Reply> WireClient::transact(std::uint8_t command, const Bytes& payload)
{
    if (!send(requestFrame(command, payload)))
        return std::nullopt;
    return readReply();
}

Bytes WireClient::drain(std::chrono::milliseconds window)
{
    return read(4096, window);
}

} // namespace qzsim::test
