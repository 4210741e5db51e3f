/*
 * Serial-port access for POSIX systems. open() takes the device with flock and TIOCEXCL, and
 * close() lifts both. setLine() puts the line in raw 8N1 mode, through termios for table rates and
 * through the linuxrate helper for any other rate. The total and inter-byte read time-outs are
 * only stored in timeouts_; read() applies them itself with non-blocking reads and poll. Every
 * deadline and pause uses now() and sleepFor(), which switch to the loading program's clock when
 * it lends one through dlsym.
 */
#include "SerialBackend.h"

#include "Paths.h"
#include "SerialRateLinux.h"
#include "bus/QzBus.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace qzbus {

namespace {

// Looked up once. A lent clock is used only if both now and waitReadable are set; otherwise
// steady_clock is used.
const BusHostTime* hostTime()
{
    static const BusHostTime* const lent = []() -> const BusHostTime* {
        const auto fn = reinterpret_cast<BusHostTimeFn>(::dlsym(RTLD_DEFAULT, kBusHostTimeFunction));
        const BusHostTime* t = fn ? fn() : nullptr;
        return t && t->now && t->waitReadable ? t : nullptr;
    }();
    return lent;
}

std::int64_t sinceEpoch(std::chrono::steady_clock::time_point t)
{
    // Nanoseconds, the unit the lent clock's now() and waitReadable() use.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

struct RateMap {
    std::uint32_t rate;
    speed_t speed;
};

constexpr RateMap kRates[] = {{110, B110},     {300, B300},     {600, B600},      {1200, B1200},
                              {2400, B2400},   {4800, B4800},   {9600, B9600},    {19200, B19200},
                              {38400, B38400}, {57600, B57600}, {115200, B115200}};

// A rate of the termios table goes through the portable calls; any other
// rate is set exactly or not at all.
bool tableSpeed(std::uint32_t rate, speed_t& speed)
{
    for (const auto& r : kRates) {
        if (r.rate == rate) {
            speed = r.speed;
            return true;
        }
    }
    return false;
}

// What termios2 lets a generic Linux serial driver ask for; the library only
// compares its rates with this.
constexpr std::uint32_t kMaxBaud = 4000000;

} // namespace

SerialBackend::~SerialBackend()
{
    close();
}

std::string SerialBackend::devicePath(const std::string& portName)
{
    return qz::resolvePortPath(portName);
}

bool SerialBackend::open(const std::string& portName)
{
    close();
    if (portName.empty())
        return false;
    const std::string path = devicePath(portName);
    // O_NONBLOCK keeps ::read from blocking, so read() alone decides how long to wait.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    termios tio{};
    // tcgetattr refuses anything that is not a terminal. LOCK_NB makes a device locked by another
    // holder fail at once.
    if (::tcgetattr(fd, &tio) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    // The exclusive-use flag belongs to the terminal, not to this descriptor:
    // it outlives close() unless lifted, and would lock every later
    // unprivileged open (the panel after a firmware update, for one) out.
    exclusive_ = ::ioctl(fd, TIOCEXCL) == 0;
    native_ = fd;
    return true;
}

void SerialBackend::close()
{
    if (isOpen()) {
        if (exclusive_)
            ::ioctl(fd(), TIOCNXCL);
        ::flock(fd(), LOCK_UN);
        ::close(fd());
    }
    exclusive_ = false;
    native_ = -1;
}

std::uint32_t SerialBackend::maxBaud() const
{
    return kMaxBaud;
}

bool SerialBackend::readRate(std::uint32_t& rate)
{
    return isOpen() && linuxrate::read(fd(), rate);
}

bool SerialBackend::setLine(std::uint32_t rate)
{
    termios tio{};
    if (!isOpen() || ::tcgetattr(fd(), &tio) != 0)
        return false;
    // Raw 8N1 without flow control. With VMIN and VTIME 0, each read returns what is queued at
    // once.
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    speed_t s = B0;
    if (tableSpeed(rate, s)) {
        if (cfsetispeed(&tio, s) != 0 || cfsetospeed(&tio, s) != 0)
            return false;
        return ::tcsetattr(fd(), TCSANOW, &tio) == 0;
    }
    // The old state is kept so a rate setExact refuses leaves the line as it was.
    termios before{};
    ::tcgetattr(fd(), &before);
    if (::tcsetattr(fd(), TCSANOW, &tio) != 0)
        return false;
    if (linuxrate::setExact(fd(), rate))
        return true;
    ::tcsetattr(fd(), TCSANOW, &before);
    return false;
}

bool SerialBackend::getTimeouts(SerialTimeouts& t) const
{
    if (!isOpen())
        return false;
    t = timeouts_;
    return true;
}

bool SerialBackend::setTimeouts(const SerialTimeouts& t)
{
    if (!isOpen())
        return false;
    timeouts_ = t;
    return true;
}

std::chrono::steady_clock::time_point SerialBackend::now()
{
    if (const BusHostTime* t = hostTime())
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(t->now()));
    return std::chrono::steady_clock::now();
}

void SerialBackend::sleepFor(std::chrono::milliseconds d)
{
    if (d.count() <= 0)
        return;
    if (const BusHostTime* t = hostTime()) {
        const std::int64_t until = t->now() + std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
        // waitReadable on descriptor -1 serves as a sleep, repeated while it returns negative and
        // time remains.
        while (t->waitReadable(-1, until) < 0 && t->now() < until) {
        }
        return;
    }
    std::this_thread::sleep_for(d);
}

int SerialBackend::read(std::uint8_t* buffer, int count)
{
    if (!isOpen())
        return -1;
    const auto start = now();
    // The deadline is start + total. A total of 0 or less makes the deadline the start, so only
    // what is queued comes back.
    const auto total = std::chrono::milliseconds(timeouts_.totalMs > 0 ? timeouts_.totalMs : 0);
    const auto gap = std::chrono::milliseconds(timeouts_.intervalMs);
    auto lastByte = start;
    int got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd(), buffer + got, static_cast<size_t>(count - got));
        if (n > 0) {
            got += static_cast<int>(n);
            lastByte = now();
            continue;
        }
        // EIO counts as no data, like EAGAIN; other errors end the read, returning any partial
        // count.
        if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO)
            return got > 0 ? got : -1;
        const auto at = now();
        auto deadline = start + total;
        // Once a byte has arrived, a gap limit can bring the deadline forward. For example, with
        // total 100, gap 10 and the last byte at 30 ms, the read ends at 40 ms.
        if (got > 0 && timeouts_.intervalMs > 0 && lastByte + gap < deadline)
            deadline = lastByte + gap;
        if (at >= deadline)
            break;
        if (const BusHostTime* t = hostTime()) {
            t->waitReadable(fd(), sinceEpoch(deadline));
            continue;
        }
        // Adds 1 ms so truncation to whole milliseconds never wakes poll before the deadline.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - at).count() + 1;
        pollfd p{fd(), POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(wait));
        // A pty whose other side is gone reports hang-up at once; pace the loop
        // so a vanished peer reads as silence rather than a spin.
        if (r > 0 && (p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN))
            ::usleep(1000);
    }
    return got;
}

int SerialBackend::write(const std::uint8_t* data, int count)
{
    if (!isOpen())
        return -1;
    int done = 0;
    // This two-second limit uses steady_clock, not the lent clock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (done < count) {
        const ssize_t n = ::write(fd(), data + done, static_cast<size_t>(count - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return done > 0 ? done : -1;
        if (std::chrono::steady_clock::now() > deadline)
            break;
        // Waits up to 10 ms for room before trying again.
        pollfd p{fd(), POLLOUT, 0};
        ::poll(&p, 1, 10);
    }
    return done;
}

void SerialBackend::purge()
{
    // Drops unread input and unsent output alike.
    if (isOpen())
        ::tcflush(fd(), TCIOFLUSH);
}

void SerialBackend::flush()
{
    // write() only returns once the kernel holds every byte, and waiting for
    // the line to drain could block for good on a pty nobody reads.
}

bool SerialBackend::setBreak(bool on)
{
    if (!isOpen())
        return false;
    // Sets or clears the break condition; false if the port is closed or the ioctl fails.
    return ::ioctl(fd(), on ? TIOCSBRK : TIOCCBRK) == 0;
}

} // namespace qzbus
