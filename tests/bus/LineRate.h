#pragma once
// What a test sees of a terminal from outside: its rate as Linux's
// arbitrary-rate interface reports it (exact for every rate, standard or not),
// and whether an unprivileged user could open it now.

#include <cstdint>
#include <string>

namespace qzbustest {

// 0 when the terminal cannot be read.
std::uint32_t lineRate(const std::string& path);

enum class OpenAsNobody { Opened, Busy, OtherFailure, NotPossible };
// Opens path in a child process that has given up root for the user and
// group "nobody"; NotPossible when this process cannot change users. The
// terminal is made readable and writable for everyone first.
OpenAsNobody openAsNobody(const std::string& path);

} // namespace qzbustest
