// The one set of folder and port-name rules, as the panel and the simulator
// see them (the bus library compiles the same source).
#include "CommandLine.h"
#include "Paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace {

// Sets an environment variable for the lifetime of the object and restores the earlier value, or
// its absence, on destruction, so one test's settings never leak into the next.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        // The old value is copied into a string here because the pointer getenv returns may no
        // longer be valid once setenv or unsetenv changes the environment.
        if (const char* old = std::getenv(name))
            old_ = old;
        // A null value removes the variable instead of setting it to an empty string.
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(Platform, PanelAndSimulatorAgreeOnTheFolders)
{
    // Both overrides are removed first, so the folders below can only come from HOME or the
    // account entry.
    ScopedEnv ports("QZ_PORTS_DIR", nullptr);
    ScopedEnv config("QZ_CONFIG_DIR", nullptr);
    {
        ScopedEnv home("HOME", "/home/someone");
        EXPECT_EQ(qz::portsFolder(), "/home/someone/.config/QZControlPanel/ports");
        EXPECT_EQ(qzsim::portsFolder().string(), qz::portsFolder());
    }
    {
        // Without HOME both take the account's home folder, never "/" or ".".
        ScopedEnv home("HOME", nullptr);
        const passwd* pw = getpwuid(getuid());
        ASSERT_NE(pw, nullptr);
        EXPECT_EQ(qz::configFolder(), std::string(pw->pw_dir) + "/.config/QZControlPanel");
        EXPECT_EQ(qzsim::portsFolder().string(), qz::portsFolder());
    }
    // The trailing slash is dropped: "/tmp/qz-ports/" resolves to "/tmp/qz-ports".
    ScopedEnv set("QZ_PORTS_DIR", "/tmp/qz-ports/");
    EXPECT_EQ(qz::portsFolder(), "/tmp/qz-ports");
    EXPECT_EQ(qzsim::portsFolder().string(), qz::portsFolder());
}

TEST(Platform, PortNamesToDevicePaths)
{
    ScopedEnv ports("QZ_PORTS_DIR", "/tmp/qz-ports");
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"COM3", "/tmp/qz-ports/COM3"},
        {"com3", "/tmp/qz-ports/COM3"},
        {"\\\\.\\COM3", "/tmp/qz-ports/COM3"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"COM0", ""},
        {"ttyUSB0", ""},
        {"", ""},
    };
    // Per the table, COM names are matched without regard to case and with the "\\.\" prefix
    // removed, absolute device paths pass through unchanged, and COM0, a bare tty name or an empty
    // name give an empty path.
    for (const auto& c : cases)
        EXPECT_EQ(qz::resolvePortPath(c.name), c.path) << c.name;
}

} // namespace
