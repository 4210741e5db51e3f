/*
 * Tests of the serial port class and of the helpers that turn a port name into a path: name
 * parsing, folder choice from environment variables, exclusive opening with a lock note, the text
 * of failed opens, read timing, queued bytes, write monitors and pacing, a vanished line and a
 * borrowed descriptor. Most tests open a MyCOM on a pty peer, sometimes reached through a symlink
 * in a temporary ports folder that ScopedEnv points to. watch fills a Calls with what the three
 * monitors see, and a PauseRecorder installed by ScopedClock makes pacing pauses instant but
 * countable. Every ScopedEnv restores its variable at scope end, so no test leaks settings into
 * another.
 */
#include "LinkFixture.h"
#include "Paths.h"
#include "SerialBackend.h"
#include "TempDir.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using qz::MyCOM;
using qz::test::Bytes;
using qz::test::PauseRecorder;
using qz::test::PtyPeer;

namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // A nullopt value unsets the variable for the scope instead of setting it.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name)
    {
        // The old value is copied before setenv runs, because setenv may reuse the storage getenv
        // pointed into.
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // Puts back the saved value, or removes the variable if it had none; nested guards on one name
    // unwind in reverse order of construction, so each restores what the one before it set.
    ~ScopedEnv()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept; every caller here passes a string literal, which outlives the
    // guard.
    const char* name_;
    std::optional<std::string> old_;
};

// One entry per monitor call, in call order; pre also records writes that then fail, so it can
// hold more entries than written.
struct Calls {
    std::vector<Bytes> pre, written, read;
};

// Copies exactly n bytes, so later reuse of the caller's buffer cannot change what was recorded.
void recordInto(std::vector<Bytes>* list, const std::uint8_t* b, int n)
{
    list->push_back(Bytes(b, b + n));
}

// The lambdas capture nothing, so they convert to plain function pointers; the Calls object
// travels as the context pointer and each lambda picks its own list.
void watch(MyCOM& port, Calls& calls)
{
    port.SetPreWriteMonitor(
        [](void* c, const std::uint8_t* b, int n) { recordInto(&static_cast<Calls*>(c)->pre, b, n); }, &calls);
    port.SetWriteMonitor(
        [](void* c, const std::uint8_t* b, int n) { recordInto(&static_cast<Calls*>(c)->written, b, n); }, &calls);
    port.SetReadMonitor([](void* c, const std::uint8_t* b, int n) { recordInto(&static_cast<Calls*>(c)->read, b, n); },
                        &calls);
}

// Waits until the line has delivered n bytes to the port, at most a second.
bool waitUntilQueued(MyCOM& port, int n)
{
    const auto until = std::chrono::steady_clock::now() + 1s;
    // Spins with yield until the queue holds n bytes or the second is up.
    while (port.InputQueueCount() < n && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    // Returns true only for exactly n, so bytes beyond those expected also fail the wait.
    return port.InputQueueCount() == n;
}

double msSince(std::chrono::steady_clock::time_point t0)
{
    // A double of milliseconds keeps fractions, so bounds like 54 ms compare without truncation.
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

TEST(PortNames, NumberFromNameAndPathResolution)
{
    struct Case {
        const char* name;
        int number;
    };
    // Zero means no usable number: empty, no digits, a space before them, a doubled sign, or a
    // value such as 99999999999 that does not fit an int.
    const Case cases[] = {
        {"COM7", 7},  {"com10", 10}, {"COM", 0},     {"", 0},       {"ABC", 0},   {"COMX", 0},   {"7X", 7},
        {"COM 5", 0}, {"COM-2", -2}, {"xCOM12", 12}, {"CO12M3", 3}, {"COM+4", 4}, {"COM+-4", 0}, {"COM99999999999", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(qz::PortNumberFromName(c.name), c.number) << '"' << c.name << '"';

    // The trailing slash is dropped from the folder; a name is upper-cased under it, an absolute
    // path passes through, and a name without a positive number resolves to an empty path.
    ScopedEnv ports("QZ_PORTS_DIR", "/tmp/qz-ports/");
    EXPECT_EQ(qz::portsFolder(), "/tmp/qz-ports");
    EXPECT_EQ(qz::resolvePortPath("com3"), "/tmp/qz-ports/COM3");
    EXPECT_EQ(qz::resolvePortPath("/dev/ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(qz::resolvePortPath("COM-2"), "");
    EXPECT_EQ(qz::resolvePortPath("ABC"), "");
}

TEST(PortNames, ConfigAndPortsFoldersFollowTheEnvironment)
{
    // QZ_PORTS_DIR is unset so the ports folder must come from the config folder: QZ_CONFIG_DIR
    // first, then HOME.
    ScopedEnv ports("QZ_PORTS_DIR", std::nullopt);
    {
        ScopedEnv cfg("QZ_CONFIG_DIR", "/etc/qz/");
        EXPECT_EQ(qz::configFolder(), "/etc/qz");
        EXPECT_EQ(qz::portsFolder(), "/etc/qz/ports");
    }
    // Declared after the inner scope has restored QZ_CONFIG_DIR, so the HOME fallback is what gets
    // tested.
    ScopedEnv cfg("QZ_CONFIG_DIR", std::nullopt);
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(qz::configFolder(), "/home/someone/.config/QZControlPanel");
    EXPECT_EQ(qz::portsFolder(), "/home/someone/.config/QZControlPanel/ports");
}

TEST(SerialPort, DefaultsAndNameLimit)
{
    MyCOM port;
    EXPECT_EQ(port.GetBaudRate(), 9600);
    EXPECT_EQ(port.GetReadTimeout(), 2000);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(port.GetPacing());
    port.SetName(std::string(50, 'a'));
    EXPECT_EQ(port.GetName(), std::string(50, 'a'));
    // A 50-character name is kept whole but a 60-character one is cut to 49, while the long by-id
    // path below is kept whole.
    port.SetName(std::string(60, 'b'));
    EXPECT_EQ(port.GetName(), std::string(49, 'b'));
    const std::string byId = "/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller_D-if00-port0";
    port.SetName(byId);
    EXPECT_EQ(port.GetName(), byId);
}

TEST(SerialPort, OpensThroughThePortsFolderExclusively)
{
    PtyPeer peer;
    ASSERT_TRUE(peer.ok());
    qz::test::TempDir dir;
    // The lower-case "com7" below still resolves to this upper-case link.
    std::filesystem::create_symlink(peer.path(), dir / "COM7");
    ScopedEnv ports("QZ_PORTS_DIR", dir.str());

    MyCOM port("com7");
    port.SetOpen(true);
    ASSERT_TRUE(port.IsOpen());
    EXPECT_EQ(port.GetStatus(), 0);
    EXPECT_FALSE(port.GetCts()) << "a pty has no modem lines";

    MyCOM second(peer.path());
    second.SetOpen(true);
    EXPECT_FALSE(second.IsOpen()) << "two programs must never share a line";
    EXPECT_EQ(second.GetStatus(), -1);

    port.SetOpen(false);
    second.SetOpen(true);
    EXPECT_TRUE(second.IsOpen()) << "closing must release the line";

    // No link, an empty name, no number and number 0 all fail with status -1.
    for (const char* name : {"COM8", "", "ABC", "COM0"}) {
        MyCOM other(name);
        other.SetOpen(true);
        EXPECT_FALSE(other.IsOpen()) << '"' << name << '"';
        EXPECT_EQ(other.GetStatus(), -1);
    }
}

TEST(SerialPort, FailedOpenSaysWhichPathItTriedAndWhy)
{
    PtyPeer peer;
    ASSERT_TRUE(peer.ok());
    qz::test::TempDir dir;
    namespace fs = std::filesystem;
    fs::create_symlink(dir / "gone", dir / "COM2");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "folder", dir / "COM3");
    std::ofstream(dir / "COM4") << "not a port";
    fs::create_symlink("/dev/null", dir / "COM5");
    fs::create_symlink(peer.path(), dir / "COM6");
    ScopedEnv ports("QZ_PORTS_DIR", dir.str());
    fs::create_directory(dir / "lock");
    // The lock folder starts empty, so the only note in it later is the holder's.
    ScopedEnv locks("QZ_LOCK_DIR", (dir / "lock").string());

    // The holder takes COM6 first, so the COM6 case is refused and names this process.
    MyCOM holder("COM6");
    holder.SetOpen(true);
    ASSERT_TRUE(holder.IsOpen());
    EXPECT_EQ(holder.LastOpenError(), "");

    struct Case {
        const char* name;
        std::string expected;
    };
    const Case cases[] = {
        {"COM1", "COM1 (" + (dir / "COM1").string() + "): does not exist"},
        {"COM2", "COM2 (" + (dir / "COM2").string() + "): is a link to " + (dir / "gone").string() +
                     ", which does not exist"},
        {"COM3", "COM3 (" + (dir / "COM3").string() + "): is a directory"},
        {"COM4", "COM4 (" + (dir / "COM4").string() + "): is a regular file, not a serial line"},
        {"COM5", "COM5 (" + (dir / "COM5").string() + "): is not a serial line (not a terminal device)"},
        // The holder left its note: the refusal names it.
        {"COM6", "COM6 (" + (dir / "COM6").string() + "): is in use by " + program_invocation_short_name + " (pid " +
                     std::to_string(::getpid()) + ")"},
        {"ABC", "port \"ABC\": has no port number"},
    };
    for (const auto& c : cases) {
        MyCOM port(c.name);
        port.SetOpen(true);
        EXPECT_FALSE(port.IsOpen()) << c.name;
        EXPECT_EQ(port.LastOpenError(), c.expected);
    }
    // A program without root's privilege is refused by the exclusive use at
    // the open itself, and is told the same.
    if (::geteuid() == 0) {
        fs::permissions(dir.path(), fs::perms::all);
        fs::permissions(peer.path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                         fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            std::string why = "cannot drop root";
            if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
                MyCOM other("COM6");
                other.SetOpen(true);
                why = other.LastOpenError();
            }
            // The child's error text goes back through the pipe; an empty text is a valid answer
            // and fails the comparison.
            [[maybe_unused]] const auto n = ::write(out[1], why.data(), why.size());
            ::_exit(0);
        }
        ::close(out[1]);
        std::string why;
        char buf[512];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
            why.append(buf, static_cast<std::size_t>(n));
        ::close(out[0]);
        ::waitpid(child, nullptr, 0);
        // cases[5] is the COM6 refusal, the same text as for the holder's refusal above.
        EXPECT_EQ(why, cases[5].expected);
    }
    // Whoever holds a line takes the note away when it lets go; a note of a
    // process that is gone names nobody.
    EXPECT_EQ(qz::serial::portHolder((dir / "COM6").string()), "") << "this process is no other holder";
    // Letting go removes the note, which leaves the lock folder empty.
    holder.SetOpen(false);
    EXPECT_TRUE(fs::is_empty(dir / "lock"));
    holder.SetOpen(true);
    ASSERT_TRUE(holder.IsOpen());
    // Reopening writes a fresh note; its path is kept, the port is closed, and the note is
    // rewritten with a pid of no running process, which portHolder then ignores.
    const fs::path note = *fs::directory_iterator(dir / "lock");
    holder.SetOpen(false);
    std::ofstream(note) << "999999999 ghost\n";
    EXPECT_EQ(qz::serial::portHolder((dir / "COM6").string()), "");

    holder.SetOpen(false);
    // An unsupported rate makes the next open fail and say so; going back to 9600 opens and clears
    // the message.
    holder.SetBaudRate(12345);
    holder.SetOpen(true);
    EXPECT_EQ(holder.LastOpenError(), "COM6 (" + (dir / "COM6").string() + "): baud rate 12345 is not supported");
    holder.SetBaudRate(9600);
    holder.SetOpen(true);
    EXPECT_TRUE(holder.IsOpen());
    EXPECT_EQ(holder.LastOpenError(), "") << "a successful open forgets the last failure";
}

TEST(SerialPort, BaudRateChangeReopensAndUnknownRateFails)
{
    PtyPeer peer;
    MyCOM port(peer.path());
    port.SetOpen(true);
    ASSERT_TRUE(port.IsOpen());
    // Changing the rate on an open port reopens it; 12345 closes it with status -1.
    port.SetBaudRate(115200);
    EXPECT_TRUE(port.IsOpen());
    port.SetBaudRate(12345);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.GetStatus(), -1);
}

TEST(SerialPort, ReadTimingOnASilentOrStallingLine)
{
    struct Case {
        const char* what;
        int count;
        int timeoutMs;
        Bytes sentFirst;
        double minMs, maxMs;
    };
    // The lower bounds are exact; the upper ones only have to tell a read
    // that gives up from one that waits far too long, so they leave seconds
    // for a loaded machine (a scheduler delay of a few hundred ms is normal
    // there and once failed a tighter bound).
    const Case cases[] = {
        {"silent, one byte", 1, 50, {}, 50, 2000},
        {"silent, four bytes: one extra ms per byte", 4, 50, {}, 54, 2000},
        {"one byte then silence: gives up after the gap, not the time-out", 3, 10000, {0x11}, 10, 5000},
    };
    PtyPeer peer;
    MyCOM port(peer.path());
    port.SetOpen(true);
    ASSERT_TRUE(port.IsOpen());
    Calls calls;
    watch(port, calls);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        port.SetReadTimeout(c.timeoutMs);
        if (!c.sentFirst.empty())
            peer.send(c.sentFirst);
        std::uint8_t buf[8] = {};
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(port.Read(buf, c.count), -1);
        const double ms = msSince(t0);
        EXPECT_GE(ms, c.minMs);
        EXPECT_LE(ms, c.maxMs);
    }
    // The read monitor only sees reads that succeeded.
    EXPECT_TRUE(calls.read.empty()) << "a failed read must not reach the read monitor";

    // Each byte written is echoed followed by 2 and 3, so writing 1 yields {1, 2, 3} as one
    // monitor call.
    peer.setHandler([](std::uint8_t b) { return Bytes{b, 2, 3}; });
    const std::uint8_t one = 1;
    ASSERT_EQ(port.Write(&one, 1), 1);
    std::uint8_t buf[3] = {};
    EXPECT_EQ(port.Read(buf, 3), 3);
    EXPECT_EQ(calls.read, std::vector<Bytes>{Bytes({1, 2, 3})});
}

TEST(SerialPort, BytesAlreadyQueuedAreReadInOrderWithoutLoss)
{
    PtyPeer peer;
    MyCOM port(peer.path());
    port.SetOpen(true);
    ASSERT_TRUE(port.IsOpen());
    Calls calls;
    watch(port, calls);
    // More queued than asked for, exactly as much, then one byte short of a
    // request: the last must wait for the rest and fail without it.
    peer.send({1, 2, 3, 4, 5, 6});
    // Waiting until all six are queued makes these reads test the queue, not arrival timing.
    ASSERT_TRUE(waitUntilQueued(port, 6));
    std::uint8_t buf[4] = {};
    ASSERT_EQ(port.Read(buf, 2), 2);
    EXPECT_EQ(Bytes(buf, buf + 2), (Bytes{1, 2}));
    EXPECT_EQ(port.InputQueueCount(), 4) << "a read takes no more than asked for";
    ASSERT_EQ(port.Read(buf, 1), 1);
    EXPECT_EQ(buf[0], 3);
    // With three bytes queued, the 4-byte read fails after 20 ms; those three bytes are consumed,
    // as the read at 407 shows.
    port.SetReadTimeout(20);
    EXPECT_EQ(port.Read(buf, 4), -1);
    EXPECT_EQ(calls.read, (std::vector<Bytes>{Bytes{1, 2}, Bytes{3}}));

    peer.send({7, 8});
    ASSERT_TRUE(waitUntilQueued(port, 2));
    ASSERT_EQ(port.Read(buf, 2), 2);
    EXPECT_EQ(Bytes(buf, buf + 2), (Bytes{7, 8}))
        << "the bytes of a short read are used up, not left ahead of new ones";
}

TEST(SerialPort, MonitorsAndPacingAroundWrites)
{
    PauseRecorder pauses;
    // Pauses are recorded instead of slept, so pacing can be counted without slowing the test.
    qz::ScopedClock scoped(pauses);
    PtyPeer peer;
    MyCOM port(peer.path());
    Calls calls;
    watch(port, calls);
    const std::uint8_t data[] = {0xAA, 0x55};

    // A write on a closed port still reaches the pre-write monitor, but not the write monitor.
    EXPECT_EQ(port.Write(data, 2), -1) << "closed";
    EXPECT_EQ(calls.pre.size(), 1u);
    EXPECT_TRUE(calls.written.empty());

    port.SetOpen(true);
    ASSERT_TRUE(port.IsOpen());
    // Pauses recorded while opening are dropped, so only write pacing is counted.
    pauses.pauses.clear();
    EXPECT_EQ(port.Write(data, 2), 2);
    EXPECT_TRUE(pauses.pauses.empty()) << "no pacing by default";
    port.SetPacing(true);
    EXPECT_EQ(port.Write(data, 1), 1);
    // One paced byte gives three pauses of 2 ms each.
    EXPECT_EQ(pauses.pauses, std::vector<std::chrono::microseconds>(3, 2ms));
    EXPECT_EQ(calls.pre, (std::vector<Bytes>{Bytes{0xAA, 0x55}, Bytes{0xAA, 0x55}, Bytes{0xAA}}));
    EXPECT_EQ(calls.written, (std::vector<Bytes>{Bytes{0xAA, 0x55}, Bytes{0xAA}}));
    // Three bytes in all: two from the unpaced write and one from the paced one.
    ASSERT_TRUE(peer.waitForReceived(3, 1s));
    EXPECT_EQ(peer.received(), (Bytes{0xAA, 0x55, 0xAA}));

    // Purging input drops what the line delivered earlier and pauses 2 ms.
    peer.send({9, 9});
    ASSERT_TRUE(waitUntilQueued(port, 2));
    EXPECT_TRUE(port.PurgeInput());
    EXPECT_EQ(pauses.pauses.back(), 2ms);
    EXPECT_EQ(port.InputQueueCount(), 0);
}

TEST(SerialPort, VanishedLineFailsTransfersAndTheNextOpen)
{
    PtyPeer peer;
    MyCOM port(peer.path());
    // A 10 s time-out shows that the read after the hang-up returns early instead of waiting.
    port.SetReadTimeout(10000);
    port.SetOpen(true);
    ASSERT_TRUE(port.IsOpen());
    peer.hangUp();
    const std::uint8_t b = 1;
    std::uint8_t in = 0;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(port.Write(&b, 1), -1);
    EXPECT_EQ(port.Read(&in, 1), -1);
    EXPECT_LT(msSince(t0), 5000.0) << "a vanished line must not wait out the read time-out";
    // Purging fails on the vanished line, and a reopen after closing fails with status -1.
    EXPECT_FALSE(port.PurgeAll());
    port.SetOpen(false);
    port.SetOpen(true);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.GetStatus(), -1);
}

TEST(SerialPort, AttachedHandleIsNeverClosedByThePort)
{
    PtyPeer peer;
    const int fd = ::open(peer.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // A descriptor of 3 or more is a real open, not one of the standard streams.
    ASSERT_GE(fd, 3);
    {
        MyCOM port;
        port.AttachHandle(fd);
        EXPECT_TRUE(port.IsOpen());
        EXPECT_EQ(port.GetHandle(), fd);
        // Closing an attached handle marks the port closed without closing the descriptor; the
        // second attach checks the destructor leaves it open too.
        port.SetOpen(false);
        EXPECT_FALSE(port.IsOpen());
        port.AttachHandle(fd);
    }
    // F_GETFD returns -1 only when the descriptor is no longer open.
    EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "the attached descriptor was closed";
    ::close(fd);
}

} // namespace
