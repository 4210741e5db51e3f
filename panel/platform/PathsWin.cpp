#include "Paths.h"

#include <cstdlib>

namespace qz {

namespace {

std::string envOrEmpty(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}

std::string withoutTrailingSeparator(std::string s)
{
    // "C:\" and "\" stay: without their separator they name something else.
    while (s.size() > 1 && isSeparator(s.back()) && !(s.size() == 3 && s[1] == ':'))
        s.pop_back();
    return s;
}

// The roaming application data folder; the profile's when APPDATA is unset
// (a service started without a user environment).
std::string appDataFolder()
{
    std::string dir = envOrEmpty("APPDATA");
    if (!dir.empty())
        return withoutTrailingSeparator(dir);
    dir = envOrEmpty("USERPROFILE");
    if (!dir.empty())
        return withoutTrailingSeparator(dir) + "\\AppData\\Roaming";
    return ".";
}

} // namespace

std::string configFolder()
{
    std::string dir = envOrEmpty("QZ_CONFIG_DIR");
    if (dir.empty())
        return appDataFolder() + "\\QZControlPanel";
    return withoutTrailingSeparator(dir);
}

std::string portsFolder()
{
    std::string dir = envOrEmpty("QZ_PORTS_DIR");
    if (dir.empty())
        return configFolder() + "\\ports";
    return withoutTrailingSeparator(dir);
}

std::string numberedPortPath(int n)
{
    if (n <= 0)
        return {};
    // The device namespace form: plain "COM10" and above name no device.
    return "\\\\.\\COM" + std::to_string(n);
}

std::string resolvePortPath(const std::string& name)
{
    if (name.size() > 1 && isSeparator(name[0]) && isSeparator(name[1]))
        return name;
    return numberedPortPath(PortNumberFromName(name));
}

} // namespace qz
