// The port number rule is the same on every system; only where the number
// leads differs (PathsPosix: a link in the ports folder, PathsWin: the
// device namespace).

#include "Paths.h"

#include <cctype>
#include <charconv>

namespace qz {

int PortNumberFromName(const std::string& name)
{
    std::string upper = name;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string digits;
    if (const auto m = upper.find('M'); m != std::string::npos)
        digits = upper.substr(m + 1);
    else if (!upper.empty())
        digits = upper.substr(0, upper.size() - 1);
    if (digits.empty())
        return 0;
    const char* first = digits.data();
    const char* last = first + digits.size();
    if (*first == '+' && last - first > 1 && first[1] != '-')
        ++first;
    int value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last || first == last)
        return 0;
    return value;
}

} // namespace qz
