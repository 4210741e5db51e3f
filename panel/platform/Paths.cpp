/*
 * Builds the per-user configuration and ports folders from environment variables and maps a port
 * name to the path to open: a name starting with '/' passes through, and anything else becomes a
 * "COM<n>" link in the ports folder. The environment is reread on every call, so a set but empty
 * QZ_CONFIG_DIR or QZ_PORTS_DIR counts as unset.
 */
#include "Paths.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace qz {

namespace {

std::string envOrEmpty(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string withoutTrailingSlash(std::string s)
{
    // The size check keeps a lone "/" as the root: "/home/a//" becomes "/home/a", and "/" stays
    // "/".
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

std::string homeFolder()
{
    std::string home = envOrEmpty("HOME");
    if (!home.empty())
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return ".";
}

} // namespace

std::string configFolder()
{
    std::string dir = envOrEmpty("QZ_CONFIG_DIR");
    if (dir.empty())
        dir = withoutTrailingSlash(homeFolder()) + "/.config/QZControlPanel";
    return withoutTrailingSlash(dir);
}

std::string portsFolder()
{
    std::string dir = envOrEmpty("QZ_PORTS_DIR");
    if (dir.empty())
        return configFolder() + "/ports";
    return withoutTrailingSlash(dir);
}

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
    // from_chars takes no plus sign, so one leading '+' is stepped over ("COM+7" gives 7), but not
    // before a '-', so "+-7" fails rather than reading -7.
    if (*first == '+' && last - first > 1 && first[1] != '-')
        ++first;
    int value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    // Trailing text, overflow or no digits all give 0: "COM7A" stops at 'A'.
    if (ec != std::errc() || end != last || first == last)
        return 0;
    return value;
}

std::string numberedPortPath(int n)
{
    if (n <= 0)
        return {};
    return portsFolder() + "/COM" + std::to_string(n);
}

std::string resolvePortPath(const std::string& name)
{
    if (!name.empty() && name.front() == '/')
        return name;
    return numberedPortPath(PortNumberFromName(name));
}

} // namespace qz
