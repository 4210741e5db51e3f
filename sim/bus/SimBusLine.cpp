/*
 * Runs the simulated bus from the pty master. A pump thread reads what the library wrote,
 * optionally waits out the wire time, and hands each byte to every node under the lock. It then
 * writes the nodes' answers back and logs both directions. When nothing arrives within 5 ms, the
 * nodes get idle() so that nodes which talk unasked can send. A pipe lets the destructor wake the
 * pump, and the thread starts only once the pty is open.
 */
#include "SimBusLine.h"

#include <cerrno>
#include <filesystem>
#include <poll.h>
#include <unistd.h>

namespace qzsim::bus {

SimBusLine::SimBusLine(LineClock* clock) : clock_(clock ? *clock : realLineClock())
{
    std::string error; // ok() is false on failure
    if (!pty_.open(error))
        return;
    // Without the pipe the pump polls only the pty.
    if (::pipe(wake_) != 0)
        wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { run(); });
}

SimBusLine::~SimBusLine()
{
    // stop_ is raised before the wake byte, so the pump sees it as soon as its poll or pacing wait
    // returns.
    stop_ = true;
    if (wake_[1] >= 0) {
        const char c = 0;
        [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
    }
    if (thread_.joinable())
        thread_.join();
    pty_.close();
    for (int fd : wake_) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool SimBusLine::linkAs(const std::string& folder, const std::string& name) const
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const auto link = std::filesystem::path(folder) / name;
    // Each call resets ec, so only the symlink step decides the result; removing first replaces a
    // stale link.
    std::filesystem::remove(link, ec);
    std::filesystem::create_symlink(pty_.path, link, ec);
    return !ec;
}

void SimBusLine::addNode(std::shared_ptr<BusNode> node)
{
    std::lock_guard lock(mutex_);
    nodes_.push_back(std::move(node));
}

void SimBusLine::setPacing(int baud)
{
    baud_ = baud;
}

void SimBusLine::withLock(const std::function<void()>& f)
{
    std::lock_guard lock(mutex_);
    f();
}

Bytes SimBusLine::fromLibrary() const
{
    std::lock_guard lock(mutex_);
    return fromLibrary_;
}

Bytes SimBusLine::toLibrary() const
{
    std::lock_guard lock(mutex_);
    return toLibrary_;
}

void SimBusLine::clearLog()
{
    std::lock_guard lock(mutex_);
    fromLibrary_.clear();
    toLibrary_.clear();
}

bool SimBusLine::waitFromLibrary(std::size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return fromLibrary_.size() >= n; });
}

bool SimBusLine::paceFor(WirePacer& direction, std::size_t bytes, LineClock::time_point& at)
{
    // baud_ is read once, so a concurrent setPacing cannot change the rate within one reservation.
    const int baud = baud_;
    if (baud <= 0 || bytes == 0)
        return !stop_;
    // At 10 bits a byte, 4 bytes at 9600 baud move at forward by about 4.2 ms.
    at = direction.reserve(bytes, baud, at);
    // The wake-up pipe is only written when the line goes away.
    return clock_.waitUntil(at, wake_[0]) && !stop_;
}

void SimBusLine::emit(const Bytes& out, LineClock::time_point handedAt)
{
    // What the nodes answer is handed to the wire when they heard the
    // bytes they answer, however late the pump got round to it.
    if (out.empty() || !paceFor(fromNodes_, out.size(), handedAt))
        return;
    std::size_t done = 0;
    while (done < out.size()) {
        // Partial writes loop on; EAGAIN or EINTR waits up to 5 ms for room instead of spinning;
        // any other error drops the rest unlogged.
        const ssize_t n = ::write(pty_.master, out.data() + done, out.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else {
            pollfd p{pty_.master, POLLOUT, 0};
            ::poll(&p, 1, 5);
        }
    }
    // Only answers written in full reach toLibrary_.
    std::lock_guard lock(mutex_);
    toLibrary_.insert(toLibrary_.end(), out.begin(), out.end());
}

void SimBusLine::run()
{
    std::uint8_t buf[256];
    LineClock::time_point handedOverBefore = clock_.now();
    while (!stop_) {
        pollfd p[2] = {{pty_.master, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // Bytes already waiting were handed over while the pump was busy:
        // they queue behind the bytes before them (see Unit).
        const bool queued = ::poll(p, wake_[0] >= 0 ? 2 : 1, 0) > 0 && (p[0].revents & POLLIN);
        if (!queued)
            ::poll(p, wake_[0] >= 0 ? 2 : 1, 5);
        if (stop_)
            break;
        if (p[0].revents & POLLIN)
            handling_ = true;
        const ssize_t n = (p[0].revents & POLLIN) ? ::read(pty_.master, buf, sizeof buf) : 0;
        Bytes out;
        LineClock::time_point at = clock_.now();
        if (n > 0) {
            // A queued chunk is timed from the previous chunk's handover instead of the moment the
            // pump reached it, so pump delays add no wire time.
            if (queued)
                at = handedOverBefore;
            handedOverBefore = at;
            if (!paceFor(toNodes_, static_cast<std::size_t>(n), at)) // at becomes the time they were heard
                break;
            std::lock_guard lock(mutex_);
            for (ssize_t i = 0; i < n; ++i) {
                fromLibrary_.push_back(buf[i]);
                for (auto& node : nodes_)
                    node->hear(buf[i], out);
            }
            // The notification comes after the whole chunk is logged, so a waiter sees all its
            // bytes at once.
            arrived_.notify_all();
        } else {
            std::lock_guard lock(mutex_);
            for (auto& node : nodes_)
                node->idle(at, out);
        }
        // Answers are paced from the time the request's last byte was heard.
        emit(out, at);
        handling_ = false;
    }
    // Cleared again because a break can leave the loop mid-handling.
    handling_ = false;
}

bool SimBusLine::working() const
{
    pollfd p{pty_.master, POLLIN, 0};
    // The master >= 0 check skips polling a pty that never opened.
    const bool queued = pty_.master >= 0 && ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
    // Read after the queue: the pump marks itself before it takes the bytes.
    return queued || handling_;
}

} // namespace qzsim::bus
