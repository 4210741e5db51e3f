/*
 * Reads a terminal's exact output rate through the TCGETS2 ioctl and its termios2 c_ospeed field.
 * It also probes whether user and group 65534 can open the terminal, by forking a child that drops
 * root and reports the outcome in its exit status. Both open the path non-blocking and without
 * making it the controlling terminal.
 */
#include "LineRate.h"

#include <asm/termbits.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

namespace qzbustest {

std::uint32_t lineRate(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return 0;
    struct termios2 t {};
    // The descriptor is closed at once, and a failed open or ioctl gives 0.
    const bool ok = ::ioctl(fd, TCGETS2, &t) == 0;
    ::close(fd);
    return ok ? t.c_ospeed : 0;
}

OpenAsNobody openAsNobody(const std::string& path)
{
    if (::geteuid() != 0)
        return OpenAsNobody::NotPossible;
    // Opening the file to everyone leaves exclusive use (EBUSY) as the only reason the child's
    // open can fail.
    if (::chmod(path.c_str(), 0666) != 0)
        return OpenAsNobody::NotPossible;
    const pid_t pid = ::fork();
    if (pid < 0)
        return OpenAsNobody::NotPossible;
    if (pid == 0) {
        // Only async-signal-safe calls here: the parent has threads.
        constexpr uid_t kNobody = 65534;
        // setuid comes last, because once root is dropped the group changes would fail.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(3);
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0)
            ::_exit(0);
        ::_exit(errno == EBUSY ? 1 : 2);
    }
    int status = 0;
    // waitpid is retried when a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status))
        return OpenAsNobody::OtherFailure;
    switch (WEXITSTATUS(status)) {
    case 0: return OpenAsNobody::Opened;
    case 1: return OpenAsNobody::Busy;
    case 3: return OpenAsNobody::NotPossible;
    default: return OpenAsNobody::OtherFailure;
    }
}

} // namespace qzbustest
