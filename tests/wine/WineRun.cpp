#include "WineRun.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qzwinetest {

namespace {

std::string dosDevices()
{
    return std::string(QZ_WINE_PREFIX) + "/dosdevices";
}

void wineEnvironment()
{
    ::setenv("WINEPREFIX", QZ_WINE_PREFIX, 1);
    ::setenv("WINEDEBUG", "-all", 1);
    ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    ::setenv("DISPLAY", "", 1);
}

// Runs argv with no input or output; its exit status, or -1.
int runQuiet(std::vector<std::string> argv)
{
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd)
            ::dup2(null, fd);
        wineEnvironment();
        ::execvp(cargv[0], cargv.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A Wine server started by a program's run would keep that run's output
// pipe open until it ends; one started here, with no output, serves every
// run instead (when one is running already, this returns at once). A new
// server's first program brings up Wine's services, whose device manager
// rewrites dosdevices/com*: a trivial program takes that turn, before a
// test links its ports.
void ensureWine()
{
    if (runQuiet({"timeout", "-k", "5", "30", QZ_WINESERVER, "-p300"}) == 0)
        runQuiet({"timeout", "-k", "5", "120", QZ_WINE, "cmd", "/c", "exit"});
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

std::string WineRun::operator[](const std::string& key) const
{
    const auto it = values.find(key);
    return it == values.end() ? std::string("<missing " + key + ">") : it->second;
}

WineRun runCase(const std::vector<std::string>& args, const std::function<void(const std::string&)>& onSync,
                std::chrono::seconds limit)
{
    WineRun run;
    // The program may be gone when its "?" line is answered.
    ::signal(SIGPIPE, SIG_IGN);
    ensureWine();
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
        run.output = std::string("<no pipe: ") + std::strerror(errno) + ">\n";
        return run;
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        run.output = std::string("<no pipe: ") + std::strerror(errno) + ">\n";
        ::close(in[0]);
        ::close(in[1]);
        return run;
    }
    const std::string seconds = std::to_string(limit.count());
    std::vector<std::string> argv = {"timeout", "-k", "5", seconds, QZ_WINE, QZ_WINE_CASES};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        // Standard error too: Wine's helper processes (services, device
        // manager) start with the first program and inherit its handles; on
        // the test's own output they would hold CTest until they end.
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        wineEnvironment();
        ::execvp("timeout", cargv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    int toChild = in[1];
    int fromChild = out[0];
    if (pid < 0) {
        run.output = std::string("<no process: ") + std::strerror(errno) + ">\n";
        closeFd(toChild);
        closeFd(fromChild);
        return run;
    }

    // Should a Wine server still start with this run and hold the pipe open,
    // the loop ends at "=end" or when the program has exited, not at the
    // end of the pipe.
    const auto deadline = std::chrono::steady_clock::now() + limit + std::chrono::seconds(10);
    std::string pending;
    auto takeLines = [&] {
        std::size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            run.output += line + "\n";
            if (line.rfind("?", 0) == 0) {
                if (onSync)
                    onSync(line.substr(1));
                [[maybe_unused]] const ssize_t w = ::write(toChild, "\n", 1);
            } else if (line.rfind("=end ", 0) == 0) {
                run.ended = true;
            } else if (const auto eq = line.find('='); eq != std::string::npos && eq > 0) {
                run.values[line.substr(0, eq)] = line.substr(eq + 1);
            }
        }
    };
    // 1 something was read, 0 nothing within waitMs, -1 the pipe is at its end.
    auto readSome = [&](int waitMs) {
        pollfd p{fromChild, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0)
            return 0;
        char buf[4096];
        const ssize_t n = ::read(fromChild, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            return 0;
        if (n <= 0)
            return -1;
        pending.append(buf, static_cast<std::size_t>(n));
        takeLines();
        return 1;
    };
    int status = 0;
    bool exited = false;
    bool open = true;
    while (open && !exited && !run.ended && std::chrono::steady_clock::now() < deadline) {
        open = readSome(100) >= 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            while (readSome(0) > 0) {
            }
        }
    }
    // timeout(1) ends the program within its limit, so this wait ends too.
    if (!exited && (run.ended || !open))
        exited = ::waitpid(pid, &status, 0) == pid;
    if (!exited) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        run.output += "<killed: no end within the time limit>\n";
    }
    closeFd(toChild);
    closeFd(fromChild);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // What a failure message needs: a last line without its end and how
    // the program ended (a Windows exception shows as its code's low byte).
    if (!pending.empty())
        run.output += pending + "<no line end>\n";
    if (!run.passed())
        run.output += "<exit status " + std::to_string(run.status) + (run.ended ? "" : ", no end line") + ">\n";
    return run;
}

ComPort::ComPort(const qzsim::bus::SimBusLine& line, int number) : number_(number)
{
    ensureWine();
    line.linkAs(dosDevices(), "com" + std::to_string(number));
}

ComPort::~ComPort()
{
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(dosDevices()) / ("com" + std::to_string(number_)), ec);
}

std::string windowsPath(const std::string& path)
{
    std::string p = "Z:" + path;
    for (char& c : p) {
        if (c == '/')
            c = '\\';
    }
    return p;
}

} // namespace qzwinetest
