#pragma once
// A node on the simulated multislave bus. It hears every byte the library
// puts on the line and appends what it sends itself to `out`.
//
// Thread: a node is driven by one thread at a time (the line pump or the
// simulated unit); the pump takes its lock around every call, so tests read a
// node's records through SimBusLine::withLock.

#include "SimBusWire.h"
#include "bus/QzBus.h"

#include <chrono>

namespace qzsim::bus {

// Data of the answer to identify (command 1): kind, version low and high
// byte, then b4, b6, b5 in that order.
inline Bytes identityData(const BusIdentity& id)
{
    return {
        id.kind, static_cast<std::uint8_t>(id.version & 0xFF), static_cast<std::uint8_t>(id.version >> 8), id.b4, id.b6,
        id.b5};
}

class BusNode {
public:
    virtual ~BusNode() = default;
    virtual void hear(std::uint8_t b, Bytes& out) = 0;
    // Called regularly with nothing heard: a node that talks unasked (a
    // master) sends here.
    virtual void idle(std::chrono::steady_clock::time_point /*now*/, Bytes& /*out*/) {}
};

} // namespace qzsim::bus
