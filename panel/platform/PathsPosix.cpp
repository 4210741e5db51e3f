/*
 * Builds the per-user configuration folder and the ports folder from environment variables,
 * falling back to HOME and then the password database, and turns a port number or name into a
 * "COM<n>" link path under the ports folder; names starting with '/' pass through. The environment
 * is reread on every call.
 */
#include "Paths.h"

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

std::string numberedPortPath(int n)
{
    // Zero, which is what an unreadable name yields, and negative numbers give an empty path.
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
