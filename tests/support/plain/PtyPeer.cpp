/*
 * Makes a raw pseudo-terminal pair and runs one thread that polls the master side together with a
 * wake-up pipe. Each chunk read is turned into answer bytes under the lock, by the per-byte
 * handler or by the frame state machine, written back, and only then appended to received_ and
 * signalled to waiters. Test-thread calls share mutex_ with that thread. hangUp stops the thread
 * through the pipe before it closes any descriptor, and the destructor calls it, so no descriptor
 * is closed under a running poll.
 */
#include "PtyPeer.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace qz::test {

namespace {

// On EAGAIN from the non-blocking master it waits up to 100 ms for room and tries again, it
// retries on EINTR, and it gives up without a word on any other error or a zero-byte write.
void writeAll(int fd, const Bytes& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else if (!(n < 0 && errno == EINTR)) {
            return;
        }
    }
}

} // namespace

PtyPeer::PtyPeer()
{
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    // Any failure leaves master_ at -1, so ok() is false, path_ stays empty and no thread is
    // started.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
        return;
    }
    path_ = name;
    // A new pty is cooked: it would echo and translate on its own.
    termios t{};
    ::tcgetattr(master_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(master_, TCSANOW, &t);
    slaveKeep_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Started last, once every descriptor the thread polls exists.
    thread_ = std::thread([this] { run(); });
}

PtyPeer::~PtyPeer()
{
    hangUp();
    for (int& fd : wake_) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void PtyPeer::stopThread()
{
    if (!thread_.joinable())
        return;
    // One byte on the wake pipe makes run return; join then waits for it.
    const char c = 'q';
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &c, 1);
    thread_.join();
}

void PtyPeer::hangUp()
{
    stopThread();
    // Closed under the lock that send also takes, and send checks master_ under it, so send never
    // writes to a closed descriptor.
    std::lock_guard lock(mutex_);
    if (slaveKeep_ >= 0)
        ::close(slaveKeep_);
    if (master_ >= 0)
        ::close(master_);
    slaveKeep_ = master_ = -1;
}

void PtyPeer::run()
{
    std::uint8_t buf[256];
    for (;;) {
        pollfd p[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // A poll error other than EINTR ends the thread, and so does any event on the wake pipe.
        if (::poll(p, 2, -1) < 0 && errno != EINTR)
            return;
        if (p[1].revents)
            return;
        if (!(p[0].revents & POLLIN))
            continue;
        const ssize_t n = ::read(master_, buf, sizeof buf);
        // Nothing read, such as EAGAIN on the non-blocking master, just polls again.
        if (n <= 0)
            continue;
        Bytes out;
        {
            // The answer is built under the lock but written after releasing it.
            std::lock_guard lock(mutex_);
            for (ssize_t i = 0; i < n; ++i) {
                const Bytes answer = onByte(buf[i]);
                out.insert(out.end(), answer.begin(), answer.end());
            }
        }
        if (!out.empty())
            writeAll(master_, out);
        // Recorded only once answered, so a test that waits for n bytes also
        // knows the answer to them is on the line.
        {
            std::lock_guard lock(mutex_);
            received_.insert(received_.end(), buf, buf + n);
        }
        arrived_.notify_all();
    }
}

// scriptFrames switches to the frame script and setHandler back; with neither set, bytes are
// recorded but answered with nothing.
Bytes PtyPeer::onByte(std::uint8_t b)
{
    if (scripted_)
        return frameByte(b);
    return handler_ ? handler_(b) : Bytes{};
}

// Trace for F0 05 01 2A C7 with Echo::All: F0 sets state 1 and is not echoed; 05 is echoed and
// moves to 2; 01 is echoed, sets bodyLeft_ to 1, moves to 3; 2A is echoed, bodyLeft_ reaches 0,
// moves to 4; C7 is echoed, state goes to 0, requests_ becomes 1 and the reply follows. An
// unescaped 0xEF in states 3 or 4 is echoed but only marks the next byte as escaped.
Bytes PtyPeer::frameByte(std::uint8_t b)
{
    // 0xF0 only ever appears as a start byte, so it always restarts the frame.
    if (b == 0xF0) {
        frameState_ = 1;
        escaped_ = false;
        return {};
    }
    if (frameState_ == 0)
        return {};
    // after_ answers once the queue is empty and is never popped.
    const Answer& current = answers_.empty() ? after_ : answers_.front();
    Bytes out;
    // With no echo the state never advances, so the request is never counted or answered.
    if (current.echo == Echo::None)
        return out;
    // Wrong flips the low bit: 0x2A is echoed as 0x2B.
    out.push_back(current.echo == Echo::Wrong ? static_cast<std::uint8_t>(b ^ 1) : b);
    switch (frameState_) {
    case 1: frameState_ = 2; break;
    case 2:
        // A zero length goes straight to the checksum state.
        bodyLeft_ = b;
        frameState_ = bodyLeft_ > 0 ? 3 : 4;
        break;
    case 3:
        if (b == 0xEF && !escaped_) {
            escaped_ = true;
            break;
        }
        escaped_ = false;
        if (--bodyLeft_ == 0)
            frameState_ = 4;
        break;
    case 4:
        if (b == 0xEF && !escaped_) {
            escaped_ = true;
            break;
        }
        escaped_ = false;
        frameState_ = 0;
        ++requests_;
        out.insert(out.end(), current.reply.begin(), current.reply.end());
        if (!answers_.empty())
            answers_.pop_front();
        break;
    }
    return out;
}

void PtyPeer::setHandler(Handler h)
{
    std::lock_guard lock(mutex_);
    scripted_ = false;
    handler_ = std::move(h);
}

void PtyPeer::scriptFrames(std::vector<Answer> answers, Answer after)
{
    std::lock_guard lock(mutex_);
    scripted_ = true;
    answers_.assign(answers.begin(), answers.end());
    after_ = std::move(after);
    // Drops any half-read frame, so counting starts again at the next start byte.
    frameState_ = 0;
    requests_ = 0;
}

int PtyPeer::requestCount() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

void PtyPeer::send(const Bytes& bytes)
{
    std::lock_guard lock(mutex_);
    if (master_ >= 0)
        writeAll(master_, bytes);
}

Bytes PtyPeer::received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

void PtyPeer::clearReceived()
{
    std::lock_guard lock(mutex_);
    received_.clear();
}

bool PtyPeer::waitForReceived(std::size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // Counts every byte since the last clearReceived, not only those after this call; run notifies
    // only after each answer is written.
    return arrived_.wait_for(lock, timeout, [&] { return received_.size() >= n; });
}

} // namespace qz::test
