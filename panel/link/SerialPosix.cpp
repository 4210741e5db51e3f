// termios backend. Waits use ppoll with absolute steady-clock deadlines, so
// the read timing holds to well under a millisecond; the clock seam is for
// pauses only and does not govern real I/O.

#include "SerialBackend.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace qz::serial {

namespace {

using steady = std::chrono::steady_clock;

struct BaudEntry {
    int rate;
    speed_t code;
};

constexpr BaudEntry kBauds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

bool speedFor(int baud, speed_t& out)
{
    for (const auto& e : kBauds) {
        if (e.rate == baud) {
            out = e.code;
            return true;
        }
    }
    return false;
}

std::atomic<std::uint64_t> g_systemCalls{0};

void tally()
{
    g_systemCalls.fetch_add(1, std::memory_order_relaxed);
}

int fdOf(PortHandle h)
{
    return (h > 0 && h <= 0x7fffffff) ? static_cast<int>(h) : -1;
}

// Waits for events until deadline. Returns revents, 0 on time-out, -1 on error.
int waitFor(int fd, short events, steady::time_point deadline)
{
    for (;;) {
        const auto left = deadline - steady::now();
        timespec ts{0, 0};
        if (left.count() > 0) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            ts.tv_sec = static_cast<time_t>(ns / 1000000000);
            ts.tv_nsec = static_cast<long>(ns % 1000000000);
        }
        pollfd p{fd, events, 0};
        tally();
        const int r = ::ppoll(&p, 1, &ts, nullptr);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        return r == 0 ? 0 : p.revents;
    }
}

} // namespace

std::uint64_t systemCallCount()
{
    return g_systemCalls.load(std::memory_order_relaxed);
}

bool isSupportedBaud(int baud)
{
    speed_t s;
    return speedFor(baud, s);
}

namespace {

std::string errnoText(int e)
{
    char buf[128] = {};
    // The GNU strerror_r returns its text, which need not be buf.
    return ::strerror_r(e, buf, sizeof buf);
}

// Why path cannot be a port, from what the file system says about it; empty
// when it looks like a device node worth opening.
std::string describeNode(const std::string& path)
{
    struct stat link{};
    if (::lstat(path.c_str(), &link) != 0)
        return errno == ENOENT ? "does not exist" : errnoText(errno);
    struct stat target{};
    if (::stat(path.c_str(), &target) != 0) {
        if (S_ISLNK(link.st_mode)) {
            char to[4096] = {};
            const ssize_t n = ::readlink(path.c_str(), to, sizeof to - 1);
            return "is a link to " + (n > 0 ? std::string(to, static_cast<std::size_t>(n)) : std::string("?")) +
                   ", which does not exist";
        }
        return errnoText(errno);
    }
    if (S_ISDIR(target.st_mode))
        return "is a directory";
    if (S_ISREG(target.st_mode))
        return "is a regular file, not a serial line";
    if (S_ISFIFO(target.st_mode) || S_ISSOCK(target.st_mode))
        return "is a pipe or socket, not a serial line";
    return {};
}

// Who holds a line. The lock says that someone does, not who, so every
// program that takes a line leaves a note naming itself in the system's lock
// folder, keyed by the device number (a link such as COM3 and its target
// share it). A note whose process is gone is ignored; one that cannot be
// written only costs the name in the refusal.
std::string holderNotePath(dev_t device)
{
    const char* dir = std::getenv("QZ_LOCK_DIR");
    std::string folder = dir && *dir ? dir : "/run/lock";
    char name[64];
    std::snprintf(name, sizeof name, "/qz-line-%u-%u", static_cast<unsigned>(major(device)),
                  static_cast<unsigned>(minor(device)));
    return folder + name;
}

bool deviceOf(int fd, dev_t& device)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    device = st.st_rdev;
    return true;
}

// "name (pid N)" of a live holder, else "".
std::string readHolderNote(dev_t device, long* pidOut = nullptr)
{
    std::ifstream in(holderNotePath(device));
    long pid = 0;
    std::string name;
    if (!(in >> pid) || pid <= 0 || !std::getline(in >> std::ws, name) || name.empty())
        return {};
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return {};
    if (pidOut)
        *pidOut = pid;
    return name + " (pid " + std::to_string(pid) + ")";
}

void writeHolderNote(int fd)
{
    dev_t device;
    if (!deviceOf(fd, device))
        return;
    const std::string path = holderNotePath(device);
    const std::string temp = path + "." + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::trunc);
        if (!out)
            return;
        out << ::getpid() << ' ' << program_invocation_short_name << '\n';
        if (!out.flush()) {
            ::unlink(temp.c_str());
            return;
        }
    }
    if (::rename(temp.c_str(), path.c_str()) != 0)
        ::unlink(temp.c_str());
}

void removeHolderNote(int fd)
{
    dev_t device;
    long pid = 0;
    if (deviceOf(fd, device) && !readHolderNote(device, &pid).empty() && pid == ::getpid())
        ::unlink(holderNotePath(device).c_str());
}

} // namespace

std::string portHolder(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return {};
    long pid = 0;
    const std::string holder = readHolderNote(st.st_rdev, &pid);
    return pid == ::getpid() ? std::string() : holder;
}

PortHandle openExclusive(const std::string& path, std::string& why)
{
    why.clear();
    if (path.empty()) {
        why = "has no port number";
        return 0;
    }
    why = describeNode(path);
    if (!why.empty())
        return 0;
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Another program's exclusive use (TIOCEXCL) refuses the open itself
        // for anyone but root.
        const int e = errno;
        struct stat st {};
        const std::string holder =
            e == EBUSY && ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) ? readHolderNote(st.st_rdev) : "";
        why = holder.empty() ? "cannot be opened: " + errnoText(e) : "is in use by " + holder;
        return 0;
    }
    // Handle 0 means "no port", so never hand out the standard descriptors.
    if (fd < 3) {
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        const int e = errno;
        ::close(fd);
        if (moved < 0) {
            why = errnoText(e);
            return 0;
        }
        fd = moved;
    }
    // TIOCEXCL keeps other programs out but not a privileged one; the lock
    // also stops a second open from any program that locks the same way.
    if (!::isatty(fd))
        why = "is not a serial line (not a terminal device)";
    else if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        if (errno == EWOULDBLOCK) {
            dev_t device;
            const std::string holder = deviceOf(fd, device) ? readHolderNote(device) : std::string();
            why = "is in use by " + (holder.empty() ? std::string("another program") : holder);
        } else {
            why = "cannot be locked: " + errnoText(errno);
        }
    }
    else if (::ioctl(fd, TIOCEXCL) != 0)
        why = "cannot be had for exclusive use: " + errnoText(errno);
    if (!why.empty()) {
        ::close(fd);
        return 0;
    }
    writeHolderNote(fd);
    return fd;
}

bool configure(PortHandle h, int baud)
{
    const int fd = fdOf(h);
    speed_t speed;
    termios t{};
    if (fd < 0 || !speedFor(baud, speed) || ::tcgetattr(fd, &t) != 0)
        return false;
    ::cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0 || ::tcsetattr(fd, TCSANOW, &t) != 0)
        return false;
    // Lines without modem signals (pseudo-terminals, some adapters) refuse
    // this; that is not a fault of the line.
    int bits = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(fd, TIOCMBIS, &bits) != 0 && errno != ENOTTY && errno != EINVAL)
        return false;
    return true;
}

bool alive(PortHandle h)
{
    const int fd = fdOf(h);
    termios t{};
    tally();
    return fd >= 0 && ::tcgetattr(fd, &t) == 0;
}

int write(PortHandle h, const std::uint8_t* buffer, int count, std::chrono::milliseconds total)
{
    const int fd = fdOf(h);
    if (fd < 0 || count < 0 || (count > 0 && !buffer))
        return -1;
    const auto deadline = steady::now() + total;
    int done = 0;
    while (done < count) {
        tally();
        const ssize_t n = ::write(fd, buffer + done, static_cast<std::size_t>(count - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return -1;
        const int ev = waitFor(fd, POLLOUT, deadline);
        if (ev < 0 || (ev & (POLLERR | POLLHUP | POLLNVAL)))
            return -1;
        if (ev == 0)
            break;
    }
    return done;
}

int read(PortHandle h, std::uint8_t* buffer, int count, std::chrono::milliseconds total,
         std::chrono::milliseconds interval, int waiting)
{
    const int fd = fdOf(h);
    if (fd < 0 || count < 0 || (count > 0 && !buffer))
        return -1;
    if (count == 0)
        return 0;
    int done = 0;
    // A request that is already queued whole (the rest of a reply that came
    // in one burst) needs neither a wait nor a deadline. Only then: reading
    // more than is queued could block on an adopted blocking handle.
    if (waiting >= count) {
        tally();
        const ssize_t n = ::read(fd, buffer, static_cast<std::size_t>(count));
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return -1;
        if (n == count)
            return count;
        done = n > 0 ? static_cast<int>(n) : 0;
    }
    const auto deadline = steady::now() + total;
    auto waitUntil = done > 0 ? std::min(deadline, steady::now() + interval) : deadline;
    // Otherwise poll first: a byte is rarely there already (the echo is still
    // on its way), and a raw line with no data reads 0 bytes without telling
    // a quiet line from one whose other end has gone.
    while (done < count) {
        const int ev = waitFor(fd, POLLIN, waitUntil);
        if (ev < 0)
            return -1;
        if (ev == 0)
            break;
        tally();
        const ssize_t n = ::read(fd, buffer + done, static_cast<std::size_t>(count - done));
        if (n > 0) {
            done += static_cast<int>(n);
            waitUntil = std::min(deadline, steady::now() + interval);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return -1;
        if (ev & (POLLERR | POLLHUP | POLLNVAL))
            return -1;
    }
    return done;
}

bool setBreak(PortHandle h, bool on)
{
    const int fd = fdOf(h);
    return fd >= 0 && ::ioctl(fd, on ? TIOCSBRK : TIOCCBRK) == 0;
}

int inputQueueCount(PortHandle h)
{
    const int fd = fdOf(h);
    int n = 0;
    tally();
    if (fd < 0 || ::ioctl(fd, FIONREAD, &n) != 0)
        return -1;
    return n;
}

bool purge(PortHandle h, bool input, bool output)
{
    const int fd = fdOf(h);
    if (fd < 0 || (!input && !output))
        return false;
    const int which = input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH);
    tally();
    return ::tcflush(fd, which) == 0;
}

bool cts(PortHandle h)
{
    const int fd = fdOf(h);
    int bits = 0;
    if (fd < 0 || ::ioctl(fd, TIOCMGET, &bits) != 0)
        return false;
    return (bits & TIOCM_CTS) != 0;
}

void close(PortHandle h)
{
    const int fd = fdOf(h);
    if (fd < 0)
        return;
    removeHolderNote(fd);
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

} // namespace qz::serial
