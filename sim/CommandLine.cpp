#include "CommandLine.h"

#include "Paths.h"

#include <charconv>
#include <cstdlib>
#include <functional>
#include <map>

namespace qzsim {
namespace {

bool toLong(const std::string& s, long& out)
{
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && ec == std::errc() && p == s.data() + s.size();
}

} // namespace

bool isPortName(const std::string& name)
{
    long n = 0;
    return name.size() > 3 && name.compare(0, 3, "COM") == 0 && name[3] != '0' && toLong(name.substr(3), n) && n >= 1 &&
           n <= 255;
}

std::filesystem::path portsFolder()
{
    return qz::portsFolder();
}

std::string usage()
{
    return R"(Usage: qzsim [options]
Simulated QZ unit on a pseudo-terminal. Prints the terminal to open as the
first line of its output and serves until SIGINT or SIGTERM. SIGUSR1 plugs
the hand display in or out, SIGUSR2 switches the unit off and on.

  --config FILE          parameter file (default: config/default/config.xml
                         in the program folder)
  --register COM<n>      also link COM<n> in the ports folder to the terminal
                         (removed on exit)
  --identity-size N      identification record of 7, 6 or 3 bytes (default 7)
  --wrong-socket         report the PC on the display's socket
  --speed N              move speed, steps/s (default: max_speed)
  --jog-slow N           slow jog speed, steps/s (default: jog_speed_slow)
  --jog-fast N           fast jog speed, steps/s (default: jog_speed_fast)
  --homing-speed N       homing speed, steps/s (default: home_speed)
  --sleep-after MS       idle time before the driver sleeps; -1 never
                         (default: idle_timeout)
  --reset-time MS        silence after a factory reset (default 1200)
  --semicircle N         stored value of semiCircle_rotator (default: the file's)
  --no-display           start with the hand display unplugged
  --display-delay MS     display answer delay on the mailbox (default 20)
  --pacing               pace output at 9600 baud
  --baud N               pace output at N baud
  --latency MS           pause before each reply
  --drop-every N         drop every N-th reply
  --corrupt-every N      bad checksum on every N-th reply
  --refuse-every N       refuse every N-th request
  --no-echo              do not echo request bytes
  --silent               answer nothing at all
  --unplug-after MS      close the terminal after MS milliseconds
  --transparent-timeout MS
                         leave transparent mode when the line has been quiet
                         for MS milliseconds (stands in for the break)
  --verbose              trace requests and replies on standard error
  --help                 this text
)";
}

CommandLine parseCommandLine(const std::vector<std::string>& args)
{
    CommandLine cl;
    Options& o = cl.options;
    using Setter = std::function<bool(long)>;
    const std::map<std::string, Setter> numeric = {
        {"--identity-size", [&](long v) { return (v == 7 || v == 6 || v == 3) && (o.identitySize = int(v), true); }},
        {"--speed", [&](long v) { return v > 0 && (o.moveSpeed = double(v), true); }},
        {"--jog-slow", [&](long v) { return v > 0 && (o.jogSlowSpeed = double(v), true); }},
        {"--jog-fast", [&](long v) { return v > 0 && (o.jogFastSpeed = double(v), true); }},
        {"--homing-speed", [&](long v) { return v > 0 && (o.homingSpeed = double(v), true); }},
        {"--sleep-after", [&](long v) { return v >= -1 && (o.sleepAfter = Millis(v), true); }},
        {"--reset-time", [&](long v) { return v >= 0 && (o.factoryResetTime = Millis(v), true); }},
        {"--display-delay", [&](long v) { return v >= 0 && (o.displayAnswerDelay = Millis(v), true); }},
        {"--baud", [&](long v) { return v >= 0 && v <= 4'000'000 && (o.pacingBaud = int(v), true); }},
        {"--latency", [&](long v) { return v >= 0 && (o.latency = Millis(v), true); }},
        {"--drop-every", [&](long v) { return v >= 0 && (o.dropEvery = int(v), true); }},
        {"--corrupt-every", [&](long v) { return v >= 0 && (o.corruptEvery = int(v), true); }},
        {"--refuse-every", [&](long v) { return v >= 0 && (o.refuseEvery = int(v), true); }},
        {"--semicircle", [&](long v) { return (o.semiCircle = static_cast<std::int32_t>(v), true); }},
        {"--unplug-after", [&](long v) { return v > 0 && (cl.unplugAfter = Millis(v), true); }},
        {"--transparent-timeout", [&](long v) { return v >= 0 && (o.transparentExitAfter = Millis(v), true); }},
    };
    const std::map<std::string, std::function<void()>> flags = {
        {"--wrong-socket", [&] { o.wrongSocket = true; }},
        {"--no-display", [&] { o.displayPresent = false; }},
        {"--pacing", [&] { o.pacingBaud = 9600; }},
        {"--no-echo", [&] { o.noEcho = true; }},
        {"--silent", [&] { o.silent = true; }},
        {"--verbose", [&] { cl.verbose = true; }},
        {"--help", [&] { cl.help = true; }},
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (auto f = flags.find(a); f != flags.end()) {
            f->second();
            continue;
        }
        bool takesValue = numeric.count(a) || a == "--config" || a == "--register";
        if (!takesValue) {
            cl.error = "unknown option " + a;
            return cl;
        }
        if (i + 1 >= args.size()) {
            cl.error = a + " needs a value";
            return cl;
        }
        const std::string& v = args[++i];
        if (a == "--config") {
            o.configFile = v;
        } else if (a == "--register") {
            if (!isPortName(v)) {
                cl.error = "--register takes a port name COM1 to COM255, not " + v;
                return cl;
            }
            cl.registerName = v;
        } else {
            long n = 0;
            if (!toLong(v, n) || !numeric.at(a)(n)) {
                cl.error = "bad value for " + a + ": " + v;
                return cl;
            }
        }
    }
    return cl;
}

} // namespace qzsim
