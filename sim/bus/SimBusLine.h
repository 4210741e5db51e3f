#pragma once
// A simulated bus line on its own pseudo-terminal: the library opens the
// slave end like a serial port; a pump thread on the master end hands every
// byte to each node and writes back what the nodes send. With pacing on, the
// pump holds every byte for its time on the wire at the given baud rate.
//
// Thread: one pump thread; nodes are only touched under the line's lock, so
// tests read node records inside withLock().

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
    SimBusLine();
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

private:
    void run();
    void emit(const Bytes& out);
    void paceFor(std::size_t bytes);

    Pty pty_;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<bool> stop_{false};

    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<std::shared_ptr<BusNode>> nodes_;
    Bytes fromLibrary_;
    Bytes toLibrary_;
    std::atomic<int> baud_{0};
    std::chrono::steady_clock::time_point lineFree_{};
};

} // namespace qzsim::bus
