#include "SerialRateLinux.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace qzbus::linuxrate {

bool setExact(int fd, std::uint32_t rate)
{
    struct termios2 before {};
    if (::ioctl(fd, TCGETS2, &before) != 0)
        return false;
    struct termios2 t = before;
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = rate;
    t.c_ospeed = rate;
    if (::ioctl(fd, TCSETS2, &t) != 0)
        return false;
    // A driver may round to what its clock divider reaches; that is another
    // rate than the one asked for, so it is refused and the line put back.
    std::uint32_t now = 0;
    if (read(fd, now) && now == rate)
        return true;
    ::ioctl(fd, TCSETS2, &before);
    return false;
}

bool read(int fd, std::uint32_t& rate)
{
    struct termios2 t {};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return false;
    rate = t.c_ospeed;
    return true;
}

} // namespace qzbus::linuxrate
