#pragma once
// Hand-over point for the other protocol that can own the simulated line.
//
// After the firmware-update command the driver runs its boot loader, and in
// transparent mode the line reaches the hand display; in both cases the bytes
// on the line no longer follow the driver's framed protocol. The unit then
// passes every received byte to a LineHandler instead of its own receiver:
// no echo, no frames, no replies of its own.
//
// Threading: all calls come from the unit's serving thread, never two at a
// time, and without the unit's lock held, so a handler may take its time and
// may call the unit's getters. `send` is only valid during the call that
// received it; it writes through the unit's line (with pacing when that is
// on) and silently drops the bytes when the line is unplugged.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace qzsim {

class LineHandler {
public:
    using Send = std::function<void(const std::uint8_t* data, std::size_t size)>;

    virtual ~LineHandler() = default;

    // The line has just been handed over (boot state entered or transparent
    // mode started). Reset any state left from an earlier session here.
    virtual void begin() {}

    // Bytes as read from the line, in order; `size` is at least 1.
    virtual void onBytes(const std::uint8_t* data, std::size_t size, const Send& send) = 0;

    // Polled after every onBytes call: true hands the line back to the driver
    // protocol (a restart after programming, or the end of transparent mode).
    virtual bool finished() const = 0;

    // Version (major, minor) of the firmware this handler has had programmed,
    // if any; the unit reports it once the node runs that firmware.
    virtual std::optional<std::pair<std::uint8_t, std::uint8_t>> programmedVersion() const { return std::nullopt; }
};

} // namespace qzsim
