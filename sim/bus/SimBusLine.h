#pragma once
// A simulated bus line on its own pseudo-terminal: the library opens the
// slave end like a serial port; a pump thread on the master end hands every
// byte to each node and writes back what the nodes send. With pacing on, the
// line is modelled both ways on its clock: the nodes hear a byte once it has
// crossed the wire (10 bits at the given rate), and what they send takes its
// own wire time before the library can read it. Destruction cuts a wait short.
//
// Thread: one pump thread; nodes are only touched under the line's lock, so
// tests read node records inside withLock().

#include "LineClock.h"
#include "Pty.h"
#include "SimBusNode.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qzsim::bus {

class SimBusLine {
public:
    // clock: the line's time (null: the real clock); it must outlive the line.
    explicit SimBusLine(LineClock* clock = nullptr);
    ~SimBusLine();
    SimBusLine(const SimBusLine&) = delete;
    SimBusLine& operator=(const SimBusLine&) = delete;

    bool ok() const { return pty_.isOpen(); }
    const std::string& path() const { return pty_.path; }
    // Makes <folder>/<name> a link to the pty, as the port folder expects.
    bool linkAs(const std::string& folder, const std::string& name) const;

    void addNode(std::shared_ptr<BusNode> node);
    void setPacing(int baud);
    // Runs f under the line's lock, where node records may be read or changed.
    void withLock(const std::function<void()>& f);

    // Bytes the library sent, and bytes the nodes sent, since the last clear.
    Bytes fromLibrary() const;
    Bytes toLibrary() const;
    void clearLog();
    // Waits until the library has sent at least n bytes.
    bool waitFromLibrary(std::size_t n, std::chrono::milliseconds timeout) const;
    // True while bytes from the library wait for the pump, cross the line
    // or are being answered (see qzsim::Unit::working).
    bool working() const;

private:
    void run();
    // Sends what the nodes said, handed to the wire at handedAt.
    void emit(const Bytes& out, LineClock::time_point handedAt);
    // Waits until `bytes` handed over at `at` have crossed in one direction;
    // `at` becomes that time. False when the line is being destroyed.
    bool paceFor(WirePacer& direction, std::size_t bytes, LineClock::time_point& at);

    Pty pty_;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> handling_{false}; // pump: from reading bytes to sending what they brought

    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<std::shared_ptr<BusNode>> nodes_;
    Bytes fromLibrary_;
    Bytes toLibrary_;
    std::atomic<int> baud_{0};
    LineClock& clock_;
    WirePacer toNodes_; // pump thread only
    WirePacer fromNodes_;
};

} // namespace qzsim::bus
