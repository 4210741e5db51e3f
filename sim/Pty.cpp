/*
 * Creates, unplugs and closes a raw pseudo-terminal pair whose descriptors move in step: the
 * master, a slave the unit holds itself, and an old slave kept reserved after unplug(). open()
 * starts from a closed pair, and any failed step closes everything and sets `error` to the step
 * name and errno text. A reserved descriptor is released only after a new pair exists, or by
 * close().
 */
#include "Pty.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace qzsim {

bool Pty::open(std::string& error)
{
    // The old number is given back only once the new pair has its own.
    const int old = reserved;
    reserved = -1;
    // Closes the old reserved descriptor on every return, success or failure, after the new pair
    // has taken its own number.
    struct Release {
        int fd;
        ~Release()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } release{old};
    // Reserved is already -1 here, so close() cannot release the old number early.
    close();
    auto fail = [&](const char* what) {
        error = std::string(what) + ": " + std::strerror(errno);
        close();
        return false;
    };
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return fail("posix_openpt");
    if (grantpt(master) != 0 || unlockpt(master) != 0)
        return fail("grantpt/unlockpt");
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0)
        return fail("ptsname_r");
    path = name;

    // A new pty is cooked: echo and line editing would garble binary frames.
    termios tio{};
    if (tcgetattr(master, &tio) != 0)
        return fail("tcgetattr");
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    if (tcsetattr(master, TCSANOW, &tio) != 0)
        return fail("tcsetattr");

    keepSlave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (keepSlave < 0)
        return fail("open slave");
    int flags = fcntl(master, F_GETFL);
    if (flags < 0 || fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0)
        return fail("fcntl");
    return true;
}

void Pty::unplug()
{
    if (master < 0)
        return;
    // Only the latest old slave stays reserved; an earlier one is released.
    if (reserved >= 0)
        ::close(reserved);
    reserved = keepSlave;
    keepSlave = -1;
    ::close(master);
    master = -1;
    path.clear();
}

void Pty::close()
{
    if (reserved >= 0)
        ::close(reserved);
    reserved = -1;
    if (keepSlave >= 0)
        ::close(keepSlave);
    if (master >= 0)
        ::close(master);
    keepSlave = master = -1;
    path.clear();
}

} // namespace qzsim
