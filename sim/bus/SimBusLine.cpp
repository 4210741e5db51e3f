#include "SimBusLine.h"

#include <cerrno>
#include <filesystem>
#include <poll.h>
#include <time.h>
#include <unistd.h>

namespace qzsim::bus {

namespace {
void sleepUntil(std::chrono::steady_clock::time_point t)
{
    // steady_clock is CLOCK_MONOTONIC on Linux: absolute deadlines do not drift.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}
} // namespace

SimBusLine::SimBusLine()
{
    std::string error; // ok() is false on failure
    if (!pty_.open(error))
        return;
    if (::pipe(wake_) != 0)
        wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { run(); });
}

SimBusLine::~SimBusLine()
{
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

void SimBusLine::paceFor(std::size_t bytes)
{
    const int baud = baud_;
    if (baud <= 0 || bytes == 0)
        return;
    // 10 bits per byte: start, 8 data, stop.
    const auto perByte = std::chrono::nanoseconds(10'000'000'000LL / baud);
    const auto now = std::chrono::steady_clock::now();
    if (lineFree_ < now)
        lineFree_ = now;
    lineFree_ += perByte * static_cast<long>(bytes);
    sleepUntil(lineFree_);
}

void SimBusLine::emit(const Bytes& out)
{
    if (out.empty())
        return;
    paceFor(out.size());
    std::size_t done = 0;
    while (done < out.size()) {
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
    std::lock_guard lock(mutex_);
    toLibrary_.insert(toLibrary_.end(), out.begin(), out.end());
}

void SimBusLine::run()
{
    std::uint8_t buf[256];
    while (!stop_) {
        pollfd p[2] = {{pty_.master, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        ::poll(p, wake_[0] >= 0 ? 2 : 1, 5);
        if (stop_)
            break;
        const ssize_t n = (p[0].revents & POLLIN) ? ::read(pty_.master, buf, sizeof buf) : 0;
        Bytes out;
        if (n > 0) {
            paceFor(static_cast<std::size_t>(n));
            std::lock_guard lock(mutex_);
            for (ssize_t i = 0; i < n; ++i) {
                fromLibrary_.push_back(buf[i]);
                for (auto& node : nodes_)
                    node->hear(buf[i], out);
            }
            arrived_.notify_all();
        } else {
            std::lock_guard lock(mutex_);
            for (auto& node : nodes_)
                node->idle(std::chrono::steady_clock::now(), out);
        }
        emit(out);
    }
}

} // namespace qzsim::bus
