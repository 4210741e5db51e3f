#pragma once
// Frame handling of the simulated bus nodes. Written apart from the library's
// own code on purpose: a misreading of the wire format on one side must show
// up as a failing exchange, not be mirrored on the other.

#include <cstdint>
#include <vector>

namespace qzsim::bus {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kFrameStart = 0xF0;
inline constexpr std::uint8_t kEsc = 0xEF;
inline constexpr std::uint8_t kCodeAck = 100;
inline constexpr std::uint8_t kCodeRejected = 34;
inline constexpr std::uint8_t kCodeBusy = 181;

// Appends b to out, escaped.
void putEscaped(Bytes& out, std::uint8_t b);

// A whole request on the wire: 0xF0, address, then N, body, checksum XORed
// with key when scrambled, escaped.
Bytes wireRequest(std::uint8_t address, const Bytes& body, bool scrambled, std::uint8_t key);

// Appends a whole answer to out. A scrambled answer then moves key on by its
// checksum before scrambling, as both ends do. badSum spoils the checksum.
void putAnswer(Bytes& out, std::uint8_t code, const Bytes& data, bool scrambled, std::uint8_t& key,
               bool badSum = false);

// Byte-fed request receiver. keyFor(address) returns -1 to ignore the frame,
// 256 for a plain frame, or the key 0..255 of a scrambled one.
class RequestReader {
public:
    // True when a complete request with a good sum is in frame() (plain bytes:
    // 0xF0, address, N, body, checksum).
    template <typename KeyFor> bool feed(std::uint8_t b, KeyFor keyFor)
    {
        if (b == kFrameStart) {
            frame_.assign(1, b);
            active_ = true;
            escape_ = false;
            return false;
        }
        if (!active_)
            return false;
        if (frame_.size() == 1) {
            const int k = keyFor(b);
            if (k < 0) {
                active_ = false;
                return false;
            }
            scrambled_ = k < 256;
            key_ = static_cast<std::uint8_t>(k & 0xFF);
            frame_.push_back(b);
            return false;
        }
        return stepBody(b);
    }
    const Bytes& frame() const { return frame_; }
    bool scrambled() const { return scrambled_; }
    // Body bytes between N and the checksum.
    Bytes body() const;
    void reset() { active_ = false; }
    bool active() const { return active_; }

private:
    bool stepBody(std::uint8_t b);
    Bytes frame_;
    bool active_ = false;
    bool escape_ = false;
    bool scrambled_ = false;
    std::uint8_t key_ = 0;
};

// Byte-fed answer receiver for a simulated master.
class AnswerReader {
public:
    void start(bool scrambled, std::uint8_t key);
    // True when a complete answer with a good sum is in answer().
    bool feed(std::uint8_t b);
    const Bytes& answer() const { return answer_; }

private:
    Bytes answer_;
    bool escape_ = false;
    bool scrambled_ = false;
    std::uint8_t key_ = 0;
};

} // namespace qzsim::bus
