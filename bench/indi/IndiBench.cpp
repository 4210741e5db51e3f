// indi_qz through the real indiserver against the simulated unit paced at
// 9600 baud:
//   move  a client's newNumberVector ABS_FOCUS_POSITION on its TCP connection
//         -> the unit holds the whole PC_target write (the first byte left one
//         frame's wire time, about 9 ms, earlier)
//   idle  the driver's CPU time per second while connected and polling
//
//   indi_bench [--runs N] [--idle SECONDS]
#include "ProcessStats.h"
#include "Simulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Passed to posix_spawn so indiserver inherits this process's environment, including the HOME set
// below.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Guards wanted and seenAt, which the simulator's trace callback and the run loop both touch; seen
// is atomic so the wait loop can poll it without taking the lock.
std::mutex seenMutex;
std::string wanted;
Clock::time_point seenAt;
std::atomic<bool> seen{false};

// Binding to port 0 on loopback lets the kernel pick a free port; getsockname reads it back and
// the socket is closed so indiserver can bind that number.
int freePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(s);
    return ntohs(a.sin_port);
}

// Retries every 10 ms, up to 500 times (about 5 s), because indiserver may not be listening yet
// right after the spawn; returns -1 if no attempt succeeds.
int connectTo(int port)
{
    for (int i = 0; i < 500; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            return s;
        ::close(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

void send(int s, const std::string& xml)
{
    ::write(s, xml.data(), xml.size());
}

// Reads the server's traffic until text appears (or the time is up).
bool readUntil(int s, const std::string& text, std::chrono::seconds limit)
{
    // The 100 ms receive timeout makes each read return even when the server is silent, so the
    // deadline is checked at least every 100 ms.
    std::string buffer;
    const auto end = Clock::now() + limit;
    char chunk[4096];
    while (Clock::now() < end) {
        timeval tv{0, 100000};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        const ssize_t n = ::read(s, chunk, sizeof chunk);
        if (n > 0) {
            buffer.append(chunk, static_cast<size_t>(n));
            if (buffer.find(text) != std::string::npos)
                return true;
            // Past 1,000,000 bytes only the last 10,000 are kept, so a match that straddles the
            // cut is still found for any text shorter than that.
            if (buffer.size() > 1000000)
                buffer.erase(0, buffer.size() - 10000);
        }
    }
    return false;
}

// Reads the kernel's list of children of the server's main thread; the first pid listed is taken
// as the driver, and -1 stays if the file is missing or empty.
pid_t childOf(pid_t parent)
{
    std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    pid_t child = -1;
    in >> child;
    return child;
}

// Builds the trace line of the PC_target write, the value as four big-endian bytes: 200 is
// 0x000000C8, giving "request 81 03 00 00 00 00 C8".
std::string hexTarget(std::int32_t v)
{
    char b[64];
    const auto u = static_cast<std::uint32_t>(v);
    std::snprintf(b, sizeof b, "request 81 03 00 %02X %02X %02X %02X", u >> 24, (u >> 16) & 0xFF, (u >> 8) & 0xFF,
                  u & 0xFF);
    return b;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 20;
    int idleSeconds = 10;
    // Options are read as flag and value pairs; a trailing flag without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--runs"))
            runs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--idle"))
            idleSeconds = std::atoi(argv[i + 1]);
    }
    // A per-process HOME, removed at the end, so whatever the server and driver write under HOME
    // stays out of the user's home.
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("indi_bench." + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);

    qzsim::Options o;
    o.configFile = QZ_SOURCE_DIR "/data/config/default/config.xml";
    o.sleepAfter = qzsim::Millis(-1);
    o.pacingBaud = 9600;
    o.moveSpeed = 1e6; // moves end at once: the bench measures the request, not the travel
    // Records only the first matching line after each arming; while wanted is empty nothing
    // matches.
    o.trace = [](const std::string& line) {
        std::lock_guard<std::mutex> lock(seenMutex);
        if (!seen && !wanted.empty() && line.rfind(wanted, 0) == 0) {
            seenAt = Clock::now();
            seen = true;
        }
    };
    qzsim::Unit unit(o);
    if (!unit.start()) {
        std::fprintf(stderr, "simulator: %s\n", unit.lastError().c_str());
        return 1;
    }
    const int port = freePort();
    const std::string portText = std::to_string(port);
    const std::string sock = (home / "sock").string();
    std::vector<std::string> args = {QZ_INDISERVER, "-p", portText, "-u", sock, "-r", "0", QZ_INDI_DRIVER};
    std::vector<char*> av;
    for (auto& a : args)
        av.push_back(a.data());
    av.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The server's stdout and stderr go to /dev/null.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t server = -1;
    if (posix_spawn(&server, QZ_INDISERVER, &fa, nullptr, av.data(), environ) != 0)
        return 1;
    const int s = connectTo(port);
    if (s < 0)
        return 1;
    // The order matters: the port property must be defined before it is set, and the port set
    // before CONNECT; FOCUS_TEMPERATURE appearing is taken as the sign that the driver linked.
    send(s, "<getProperties version='1.7'/>\n");
    readUntil(s, "DEVICE_PORT", std::chrono::seconds(10));
    send(s, "<newTextVector device='QZ' name='DEVICE_PORT'><oneText name='PORT'>" + unit.portPath() +
                "</oneText></newTextVector>\n");
    send(s, "<newSwitchVector device='QZ' name='CONNECTION'><oneSwitch name='CONNECT'>On</oneSwitch>"
            "</newSwitchVector>\n");
    if (!readUntil(s, "FOCUS_TEMPERATURE", std::chrono::seconds(30))) {
        std::fprintf(stderr, "the driver did not connect\n");
        return 1;
    }

    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        // Targets alternate 100 and 200 so each run asks for a real move.
        const std::int32_t target = 100 + 100 * (i % 2);
        {
            std::lock_guard<std::mutex> lock(seenMutex);
            wanted = hexTarget(target);
            seen = false;
        }
        const auto t0 = Clock::now();
        send(s, "<newNumberVector device='QZ' name='ABS_FOCUS_POSITION'><oneNumber name='FOCUS_ABSOLUTE_POSITION'>" +
                    std::to_string(target) + "</oneNumber></newNumberVector>\n");
        // Polls every 200 µs for up to 5 s; a run with no match is left out of ms but still
        // counted in runs, which the report shows as ms.size()/runs.
        while (!seen && Clock::now() - t0 < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (seen)
            ms.push_back(std::chrono::duration<double, std::milli>(seenAt - t0).count());
        // Let the move end and the property turn OK before the next one.
        readUntil(s, "state=\"Ok\"", std::chrono::seconds(3));
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
    std::sort(ms.begin(), ms.end());
    // ms[size/2] is the upper median when the count is even.
    if (!ms.empty())
        std::printf("move  %zu/%d runs: median %.1f ms, min %.1f ms, max %.1f ms (client write -> whole PC_target "
                    "write at the unit, 9600 baud)\n",
                    ms.size(), runs, ms[ms.size() / 2], ms.front(), ms.back());

    const pid_t driver = childOf(server);
    // Keeps reading the socket during the idle measure so the server's traffic to this client does
    // not back up.
    std::thread drain([s] { readUntil(s, "never", std::chrono::seconds(3600)); });
    drain.detach();
    const double c0 = qz::bench::cpuSeconds(driver);
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double c1 = qz::bench::cpuSeconds(driver);
    // For example, 0.05 s of driver CPU over 10 s prints 0.50 %.
    std::printf("idle  driver CPU %.2f %% of a core over %d s, connected, polling every 250 ms\n",
                100.0 * (c1 - c0) / idleSeconds, idleSeconds);

    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    std::filesystem::remove_all(home);
    std::fflush(stdout);
    // _Exit skips destructors and the detached drain thread's teardown; stdout is flushed first
    // because _Exit does not flush stdio.
    std::_Exit(0);
}
