#pragma once
// The time a test lends the bus library it loads (BusHostTime in QzBus.h).
// It runs with the steady clock but stands still whenever the simulated peer
// on the other end of the line is still dealing with bytes it was sent: a
// loaded machine that is slow to give the peer's thread the processor then
// delays the answer without making it late for the library's deadline. A
// peer that says nothing lets the time run, so silence still times out.
//
// One lender at a time, made and destroyed on the thread that drives the
// library; without one the lent time is the steady clock. Only programs
// linked with their symbols exported (ENABLE_EXPORTS) lend it: the library
// looks the function up among them.

#include <functional>

namespace qz::test {

class LentBusTime {
public:
    // peerWorking: true while the peer has unread bytes or has not finished its answer.
    explicit LentBusTime(std::function<bool()> peerWorking);
    ~LentBusTime();
    LentBusTime(const LentBusTime&) = delete;
    LentBusTime& operator=(const LentBusTime&) = delete;

    bool peerWorking() const { return peerWorking_(); }

private:
    std::function<bool()> peerWorking_;
};

} // namespace qz::test
