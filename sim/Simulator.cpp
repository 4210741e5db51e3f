#include "Simulator.h"

#include "Driver.h"
#include "Framing.h"
#include "Pty.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace qzsim {
namespace {

std::string programFolder()
{
    if (const char* env = std::getenv("QZ_PROGRAM_DIR"); env && *env)
        return env;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

std::string hex(const std::vector<std::uint8_t>& bytes)
{
    std::string s;
    char b[4];
    for (std::uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02X ", v);
        s += b;
    }
    if (!s.empty())
        s.pop_back();
    return s;
}

// A step of work found under the lock and carried out without it, in order.
struct Action {
    enum class Kind { Write, Pause, Begin, HandOver, Trace } kind;
    std::vector<std::uint8_t> bytes; // Write, HandOver
    Millis time{0};                  // Pause
    std::shared_ptr<LineHandler> handler;
    LineMode mode = LineMode::Driver; // Begin, HandOver
    std::string text;                 // Trace
};

Action writeOut(std::vector<std::uint8_t> bytes)
{
    return {Action::Kind::Write, std::move(bytes), {}, nullptr, {}, {}};
}

Action pauseAction(Millis time)
{
    return {Action::Kind::Pause, {}, time, nullptr, {}, {}};
}

Action traceLine(std::string text)
{
    return {Action::Kind::Trace, {}, {}, nullptr, {}, std::move(text)};
}

bool nthFault(int every, long count)
{
    return every > 0 && count % every == 0;
}

} // namespace

struct Unit::Impl {
    explicit Impl(Options o) : options(std::move(o)) {}

    Clock::time_point now() const { return options.now ? options.now() : Clock::now(); }

    void serve();
    void process(const std::uint8_t* data, std::size_t n, int fd);
    void respond(const FrameResult& frame, Clock::time_point t, std::vector<Action>& out);
    void execute(std::vector<Action>& actions, int fd);
    void writeLine(int fd, const std::uint8_t* data, std::size_t n);
    void pauseFor(Millis time);
    // Waits on the line clock; false when the unit is stopping.
    bool pauseUntil(LineClock::time_point until, LineClock& clock);
    bool pauseUntil(LineClock::time_point until) { return pauseUntil(until, line()); }
    // A pause in real time, when the pty fails: no line time passes then.
    void backOff() { pauseUntil(realLineClock().now() + Millis(50), realLineClock()); }
    LineClock& line() const { return options.lineClock ? *options.lineClock : realLineClock(); }
    int pacing() const
    {
        std::lock_guard lock(mutex);
        return options.pacingBaud;
    }
    void wake() const
    {
        std::uint64_t one = 1;
        if (wakeFd >= 0) [[maybe_unused]]
            auto r = ::write(wakeFd, &one, sizeof one);
    }
    // Gives the line back to the driver protocol if it is still in mode
    // `from`: the boot loader ends in a restart, transparent mode just ends.
    void handBack(LineMode from);
    // The node that ran its boot loader in mode `from` restarts with what was
    // programmed into it. Called with the lock held.
    void takeProgrammedVersion(LineMode from);

    Options options;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::optional<Driver> driver;
    FrameReceiver receiver;
    Pty pty;
    std::thread thread;
    int wakeFd = -1;
    bool running = false;
    bool stopping = false;
    bool unplugRequested = false;
    std::string error;

    int dropNext = 0;
    int corruptNext = 0;
    int refuseNext = 0;
    std::uint8_t refuseCode = static_cast<std::uint8_t>(DeviceError::Refused);
    long replies = 0;
    std::shared_ptr<LineHandler> bootLoader;
    std::shared_ptr<LineHandler> displayBootLoader;

    WirePacer toUnit;             // pacing of each direction, serving thread only
    WirePacer fromUnit;
    // Line time at which the unit heard the bytes it answers now (plus the
    // latency once it has passed): what it sends is handed to the wire then,
    // however late the serving thread got round to it.
    LineClock::time_point heard{};
    LineClock::time_point idleSince{}; // when the unit last finished with what it heard (serving thread)
    LineClock::time_point handedOverBefore{}; // of the last bytes read
    std::atomic<std::uint64_t> bytesHeard{0};
    std::atomic<std::uint64_t> bytesSent{0};
    Clock::time_point lastByte{}; // model time of the last bytes read
};

Unit::Unit(Options options) : d(std::make_unique<Impl>(std::move(options))) {}

Unit::~Unit()
{
    stop();
}

bool Unit::start()
{
    std::lock_guard lock(d->mutex);
    if (d->running)
        return true;
    std::string file = d->options.configFile;
    if (file.empty())
        file = (std::filesystem::path(programFolder()) / "config" / "default" / "config.xml").string();
    std::string err;
    auto table = ParameterTable::load(file, err);
    if (!table) {
        d->error = err;
        return false;
    }
    if (!d->pty.open(err)) {
        d->error = err;
        return false;
    }
    d->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (d->wakeFd < 0) {
        d->error = "eventfd failed";
        d->pty.close();
        return false;
    }
    if (d->options.semiCircle && table->set("semiCircle_rotator", 0, *d->options.semiCircle))
        table->store();
    d->driver.emplace(std::move(*table), d->options, d->now());
    d->receiver.reset();
    d->stopping = false;
    d->unplugRequested = false;
    d->running = true;
    d->error.clear();
    d->thread = std::thread([this] { d->serve(); });
    return true;
}

void Unit::stop()
{
    {
        std::lock_guard lock(d->mutex);
        if (!d->running)
            return;
        d->stopping = true;
        d->wake();
    }
    d->thread.join();
    std::lock_guard lock(d->mutex);
    d->pty.close();
    ::close(d->wakeFd);
    d->wakeFd = -1;
    d->running = false;
    d->changed.notify_all();
}

bool Unit::running() const
{
    std::lock_guard lock(d->mutex);
    return d->running;
}

std::string Unit::lastError() const
{
    std::lock_guard lock(d->mutex);
    return d->error;
}

std::string Unit::portPath() const
{
    std::lock_guard lock(d->mutex);
    return d->pty.path;
}

void Unit::Impl::serve()
{
    std::uint8_t buf[256];
    handedOverBefore = line().now();
    for (;;) {
        int fd;
        {
            std::unique_lock lock(mutex);
            if (stopping)
                return;
            if (unplugRequested) {
                pty.unplug();
                unplugRequested = false;
                changed.notify_all();
            }
            fd = pty.master;
        }
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {fd, POLLIN, 0}};
        // Bytes already waiting were handed over while the unit was busy,
        // no later than the bytes before them: they queue behind those on
        // the wire instead of starting when the unit got round to them.
        int n = ::poll(fds, fd >= 0 ? 2 : 1, 0);
        const bool queued = n > 0;
        if (n == 0)
            n = ::poll(fds, fd >= 0 ? 2 : 1, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            backOff();
            continue;
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t v;
            [[maybe_unused]] auto r = ::read(wakeFd, &v, sizeof v);
        }
        if (fd < 0 || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got > 0) {
            // The unit hears bytes once they have crossed the wire.
            // Waiting bytes were handed over after the last ones and after the
            // unit last fell idle (a request follows the reply before it); a
            // thread that was slow to come back must not make the line faster.
            const auto handedOver = queued ? std::max(handedOverBefore, idleSince) : line().now();
            handedOverBefore = handedOver;
            // Counted once the hand-over time is taken, so that a test that
            // waits for the count can move the line clock after it.
            bytesHeard += static_cast<std::uint64_t>(got);
            heard = line().now(); // unpaced: at once
            if (const int baud = pacing(); baud > 0) {
                heard = toUnit.reserve(static_cast<std::size_t>(got), baud, handedOver);
                if (!pauseUntil(heard))
                    return;
            }
            // Only an answer makes the PC wait: the piece of a request that a
            // busy reader split off was handed over with the rest of it.
            const std::uint64_t sentBefore = bytesSent.load();
            process(buf, static_cast<std::size_t>(got), fd);
            if (bytesSent.load() != sentBefore)
                idleSince = line().now();
        }
        else if (got < 0 && errno != EAGAIN && errno != EINTR)
            backOff(); // no reader on the other end: do not spin
    }
}

void Unit::Impl::process(const std::uint8_t* data, std::size_t n, int fd)
{
    std::vector<Action> actions;
    {
        std::lock_guard lock(mutex);
        Clock::time_point t = now();
        driver->advance(t);
        if (driver->mode() == LineMode::Transparent && options.transparentExitAfter.count() > 0 &&
            t - lastByte >= options.transparentExitAfter) {
            takeProgrammedVersion(LineMode::Transparent);
            driver->enterMode(LineMode::Driver);
            receiver.reset();
        }
        lastByte = t;
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t b = data[i];
            if (options.silent)
                continue;
            LineMode mode = driver->mode();
            if (mode == LineMode::Resetting)
                continue;
            if (mode == LineMode::Boot || mode == LineMode::Transparent) {
                auto& h = mode == LineMode::Boot ? bootLoader : displayBootLoader;
                if (!h)
                    continue;
                if (!actions.empty() && actions.back().kind == Action::Kind::HandOver && actions.back().handler == h)
                    actions.back().bytes.push_back(b);
                else
                    actions.push_back({Action::Kind::HandOver, {b}, {}, h, mode, {}});
                continue;
            }
            FrameReceiver::Step step = receiver.feed(b);
            if (step.echo && !options.noEcho)
                actions.push_back(writeOut({b}));
            if (step.result)
                respond(*step.result, t, actions);
        }
    }
    execute(actions, fd);
}

void Unit::Impl::respond(const FrameResult& frame, Clock::time_point t, std::vector<Action>& out)
{
    const Request& req = frame.request;
    if (req.address != 1)
        return; // addressed to another node: not ours to answer

    std::optional<Response> response;
    long count = ++replies;
    if (frame.kind == FrameResult::Kind::BadChecksum) {
        response = Response{Response::Kind::Refusal, {}, static_cast<std::uint8_t>(DeviceError::BadChecksum)};
    } else {
        driver->countCommand(req.command);
        if (frame.kind == FrameResult::Kind::BadLength)
            response = Response{Response::Kind::Refusal, {}, static_cast<std::uint8_t>(DeviceError::BadLength)};
        else if (refuseNext > 0 || nthFault(options.refuseEvery, count)) {
            std::uint8_t code = refuseNext > 0 ? refuseCode : static_cast<std::uint8_t>(DeviceError::Refused);
            refuseNext = std::max(0, refuseNext - 1);
            response = Response{Response::Kind::Refusal, {}, code};
        } else {
            response = driver->handle(req, t);
        }
    }

    std::vector<std::uint8_t> bytes;
    if (response->kind == Response::Kind::Reply) {
        bool corrupt = corruptNext > 0 || nthFault(options.corruptEvery, count);
        corruptNext = std::max(0, corruptNext - 1);
        bytes = encodeReply(response->data, corrupt);
    } else {
        bytes = encodeRefusal(response->error);
    }
    bool drop = dropNext > 0 || nthFault(options.dropEvery, count);
    dropNext = std::max(0, dropNext - 1);

    if (options.trace) {
        std::vector<std::uint8_t> body{req.command};
        body.insert(body.end(), req.payload.begin(), req.payload.end());
        out.push_back(traceLine("request " + hex(body) + (drop ? " -> reply dropped: " : " -> ") + hex(bytes)));
    }
    if (options.latency.count() > 0)
        out.push_back(pauseAction(options.latency));
    if (!drop)
        out.push_back(writeOut(std::move(bytes)));

    if (response->next != LineMode::Driver) {
        driver->enterMode(response->next);
        receiver.reset();
        auto& h = response->next == LineMode::Boot ? bootLoader : displayBootLoader;
        if (response->next != LineMode::Resetting && h)
            out.push_back({Action::Kind::Begin, {}, {}, h, response->next, {}});
    }
}

void Unit::Impl::execute(std::vector<Action>& actions, int fd)
{
    for (Action& a : actions) {
        switch (a.kind) {
        case Action::Kind::Write: writeLine(fd, a.bytes.data(), a.bytes.size()); break;
        case Action::Kind::Pause: pauseFor(a.time); break;
        case Action::Kind::Trace: options.trace(a.text); break;
        case Action::Kind::Begin: a.handler->begin(); break;
        case Action::Kind::HandOver: {
            LineHandler::Send send = [this, fd](const std::uint8_t* data, std::size_t n) { writeLine(fd, data, n); };
            a.handler->onBytes(a.bytes.data(), a.bytes.size(), send);
            if (a.handler->finished())
                handBack(a.mode);
            break;
        }
        }
    }
}

void Unit::Impl::handBack(LineMode from)
{
    std::lock_guard lock(mutex);
    if (!driver || driver->mode() != from)
        return;
    takeProgrammedVersion(from);
    if (from == LineMode::Boot)
        driver->powerCycle(now()); // the driver restarts after programming
    else
        driver->enterMode(LineMode::Driver);
    receiver.reset();
}

void Unit::Impl::takeProgrammedVersion(LineMode from)
{
    const auto& h = from == LineMode::Boot ? bootLoader : displayBootLoader;
    if (!h || (from != LineMode::Boot && from != LineMode::Transparent))
        return;
    if (const auto v = h->programmedVersion()) {
        if (from == LineMode::Boot)
            driver->setVersion(v->first, v->second);
        else
            driver->setDisplayVersion(v->first, v->second);
    }
}

void Unit::Impl::writeLine(int fd, const std::uint8_t* data, std::size_t n)
{
    if (fd < 0 || n == 0)
        return;
    bytesSent += n;
    const int baud = pacing();
    if (baud <= 0) {
        // Nobody reading and the buffer full: the bytes are lost, as on a wire.
        [[maybe_unused]] auto r = ::write(fd, data, n);
        return;
    }
    // Each byte leaves when its wire time is over; deadlines are absolute so
    // that the rate does not drift. A stopping unit drops the rest at once.
    for (std::size_t i = 0; i < n; ++i) {
        if (!pauseUntil(fromUnit.reserve(1, baud, heard)))
            return;
        [[maybe_unused]] auto r = ::write(fd, data + i, 1);
    }
}

bool Unit::Impl::pauseUntil(LineClock::time_point until, LineClock& clock)
{
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (stopping)
                return false;
        }
        if (clock.waitUntil(until, wakeFd))
            return true;
        // Woken: by stop(), or by another request that serve() picks up
        // after this wait; either way the flags decide, not the descriptor.
        std::uint64_t v;
        [[maybe_unused]] auto r = ::read(wakeFd, &v, sizeof v);
    }
}

void Unit::Impl::pauseFor(Millis time)
{
    heard += time;
    pauseUntil(heard);
}

Unit::LineCount Unit::lineCount() const
{
    return {d->bytesHeard.load(), d->bytesSent.load()};
}

void Unit::setBootLoader(std::shared_ptr<LineHandler> handler)
{
    std::lock_guard lock(d->mutex);
    d->bootLoader = std::move(handler);
}

void Unit::setDisplayBootLoader(std::shared_ptr<LineHandler> handler)
{
    std::lock_guard lock(d->mutex);
    d->displayBootLoader = std::move(handler);
}

LineMode Unit::lineMode() const
{
    std::lock_guard lock(d->mutex);
    if (!d->driver)
        return LineMode::Driver;
    d->driver->advance(d->now());
    return d->driver->mode();
}

void Unit::restartFromBoot()
{
    d->handBack(LineMode::Boot);
}

void Unit::leaveTransparentMode()
{
    d->handBack(LineMode::Transparent);
}

void Unit::dropNextReplies(int n)
{
    std::lock_guard lock(d->mutex);
    d->dropNext = n > 0 ? d->dropNext + n : 0;
}

void Unit::corruptNextReplies(int n)
{
    std::lock_guard lock(d->mutex);
    d->corruptNext = n > 0 ? d->corruptNext + n : 0;
}

void Unit::refuseNextRequests(int n, std::uint8_t code)
{
    std::lock_guard lock(d->mutex);
    d->refuseNext = n > 0 ? d->refuseNext + n : 0;
    d->refuseCode = code;
}

void Unit::setEcho(bool on)
{
    std::lock_guard lock(d->mutex);
    d->options.noEcho = !on;
}

void Unit::setSilent(bool on)
{
    std::lock_guard lock(d->mutex);
    d->options.silent = on;
}

void Unit::setLatency(Millis latency)
{
    std::lock_guard lock(d->mutex);
    d->options.latency = latency;
}

void Unit::setPacing(int baud)
{
    std::lock_guard lock(d->mutex);
    d->options.pacingBaud = baud;
}

void Unit::unplug()
{
    std::unique_lock lock(d->mutex);
    if (!d->running) {
        d->pty.unplug();
        return;
    }
    if (!d->pty.isOpen())
        return;
    d->unplugRequested = true;
    d->wake();
    d->changed.wait(lock, [this] { return !d->unplugRequested || !d->running; });
}

bool Unit::replug()
{
    std::lock_guard lock(d->mutex);
    if (!d->running)
        return false;
    if (d->pty.isOpen())
        return true;
    if (!d->pty.open(d->error))
        return false;
    d->receiver.reset();
    d->wake();
    return true;
}

void Unit::setDisplayPresent(bool present)
{
    std::lock_guard lock(d->mutex);
    d->options.displayPresent = present;
    if (d->driver) {
        d->driver->advance(d->now());
        d->driver->setDisplayPresent(present);
        d->driver->advance(d->now());
    }
}

void Unit::setDisplayAnswerDelay(Millis delay)
{
    std::lock_guard lock(d->mutex);
    d->options.displayAnswerDelay = delay;
    if (d->driver)
        d->driver->setDisplayAnswerDelay(delay);
}

int Unit::displayNotifications() const
{
    std::lock_guard lock(d->mutex);
    if (!d->driver)
        return 0;
    d->driver->advance(d->now());
    return d->driver->displayNotifications();
}

void Unit::raiseDiagnosis(int axis, std::int32_t errorCode)
{
    std::lock_guard lock(d->mutex);
    if (d->driver)
        d->driver->raiseDiagnosis(axis, errorCode, d->now());
}

void Unit::powerCycle()
{
    std::lock_guard lock(d->mutex);
    if (d->driver) {
        d->driver->powerCycle(d->now());
        d->receiver.reset();
    }
}

std::optional<std::int32_t> Unit::parameter(std::string_view name, int element, int row) const
{
    std::lock_guard lock(d->mutex);
    if (!d->driver)
        return std::nullopt;
    d->driver->advance(d->now());
    return d->driver->table().get(name, element, row);
}

bool Unit::setParameter(std::string_view name, int element, std::int32_t value)
{
    std::lock_guard lock(d->mutex);
    return d->driver && d->driver->write(name, 0, element, value, d->now());
}

std::uint16_t Unit::statusRegister() const
{
    std::lock_guard lock(d->mutex);
    if (!d->driver)
        return 0;
    d->driver->advance(d->now());
    return d->driver->statusRegister();
}

std::int32_t Unit::position(int axis) const
{
    std::lock_guard lock(d->mutex);
    if (!d->driver)
        return 0;
    d->driver->advance(d->now());
    return static_cast<std::int32_t>(d->driver->axis(axis).position());
}

int Unit::commandCount(std::uint8_t command) const
{
    std::lock_guard lock(d->mutex);
    return d->driver ? d->driver->commandCount(command) : 0;
}

} // namespace qzsim
