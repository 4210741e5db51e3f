#pragma once
// Linux's arbitrary-rate interface (termios2 with BOTHER), kept apart from
// <termios.h>, whose struct termios clashes with the kernel's headers.

#include <cstdint>

namespace qzbus::linuxrate {

// Sets both directions of fd to exactly rate through termios2 and reads the
// line back; false (line as it was) when the driver does not take the rate.
bool setExact(int fd, std::uint32_t rate);
// The output rate the line runs at, whether it was set by table or exactly.
bool read(int fd, std::uint32_t& rate);

} // namespace qzbus::linuxrate
