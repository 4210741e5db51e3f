#pragma once
// Typed results of the unit's commands and the one place where each
// command's payload bytes are made. Plain C++.

#include "Status.h"

#include <cstdint>
#include <vector>

namespace qz::device {

enum class Outcome {
    Ok,
    NotConnected, // no identified unit on an open port; nothing was sent
    LinkError,    // the transaction failed; linkError says how
    Refused,      // the unit answered with a refusal; deviceCode holds its code
    Busy,         // the axis is moving and the command needs it at rest
    OutOfRange,   // an argument outside what the command accepts; nothing was sent
    Failed,       // the document or a transfer reported an error (see the text it gave)
    Restarted,    // the unit restarted part-way through writes that end with the store (see Session)
};

struct CommandResult {
    Outcome outcome = Outcome::Ok;
    int linkError = 0;  // the frame layer's last error (LinkError numbers), 0 when none
    int deviceCode = 0; // the unit's refusal code when outcome is Refused
    bool ok() const { return outcome == Outcome::Ok; }
};

// One command on the wire: the command byte and its payload.
struct Request {
    std::uint8_t command = 0;
    std::vector<std::uint8_t> payload;
};

// Axis mask byte: bit 0 focuser, bit 1 rotator.
std::uint8_t axisMask(Axis axis);
inline constexpr std::uint8_t BothAxes = 3;

// Payload builders. Each command's bytes are made here and nowhere else.
Request jogStartRequest(Axis axis, bool fast, bool inward); // inward: focuser in, rotator left
Request stopRequest(Axis axis);
Request homingRequest(Axis axis);
Request torqueRequest(bool on, std::uint8_t mask = BothAxes);
Request resetDiagnosisRequest();

} // namespace qz::device
