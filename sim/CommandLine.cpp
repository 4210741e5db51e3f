/*
 * Turns the simulator's argument list into Options plus the few settings the command line keeps
 * itself, and supplies the usage text and port-name check. parseCommandLine walks the arguments
 * once. Bare flags run a setter from one table, numeric options are range-checked against another
 * table before their setter runs, and string and decimal options are handled inline. The first
 * error stops the walk and is returned in error, with the settings taken so far left in place.
 */
#include "CommandLine.h"

#include "Paths.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <sstream>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>

namespace qzsim {
namespace {

bool toLong(const std::string& s, long& out)
{
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // from_chars takes no '+', no blanks and no base prefix, and the end check refuses trailing
    // text, so "12ms" and " 12" both fail; an empty string fails explicitly.
    return !s.empty() && ec == std::errc() && p == s.data() + s.size();
}

} // namespace

bool isPortName(const std::string& name)
{
    long n = 0;
    // The digit after "COM" may not be 0, which rules out "COM0" and leading zeros such as
    // "COM07"; the number must then lie from 1 to 255.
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
  --pacing               model the line at 9600 baud, both ways
  --baud N               model the line at N baud (50 to 4000000)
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
  --temp-drift C         temperature drift, degrees C per minute (-1 to 1)
  --temp-noise C         temperature noise, degrees C either side (0 to 5)
  --verbose              trace requests and replies on standard error
  --help                 this text
)";
}

CommandLine parseCommandLine(const std::vector<std::string>& args)
{
    CommandLine cl;
    Options& o = cl.options;
    // Every number has a range, so that a typing slip is refused at once
    // instead of becoming a unit that never answers or a wait of weeks.
    struct Numeric {
        long min;
        long max;
        std::function<void(long)> set;
    };
    constexpr long kSpeedMax = 1'000'000;   // steps/s
    constexpr long kDayMs = 86'400'000;     // the longest time an option takes
    constexpr long kEveryMax = 1'000'000;   // fault periods
    const std::map<std::string, Numeric> numeric = {
        {"--identity-size", {3, 7, [&](long v) { o.identitySize = int(v); }}},
        {"--speed", {1, kSpeedMax, [&](long v) { o.moveSpeed = double(v); }}},
        {"--jog-slow", {1, kSpeedMax, [&](long v) { o.jogSlowSpeed = double(v); }}},
        {"--jog-fast", {1, kSpeedMax, [&](long v) { o.jogFastSpeed = double(v); }}},
        {"--homing-speed", {1, kSpeedMax, [&](long v) { o.homingSpeed = double(v); }}},
        {"--sleep-after", {-1, kDayMs, [&](long v) { o.sleepAfter = Millis(v); }}},
        {"--reset-time", {0, 60'000, [&](long v) { o.factoryResetTime = Millis(v); }}},
        {"--display-delay", {0, 60'000, [&](long v) { o.displayAnswerDelay = Millis(v); }}},
        {"--baud", {kMinPacingBaud, kMaxPacingBaud, [&](long v) { o.pacingBaud = int(v); }}},
        {"--latency", {0, 60'000, [&](long v) { o.latency = Millis(v); }}},
        {"--drop-every", {0, kEveryMax, [&](long v) { o.dropEvery = int(v); }}},
        {"--corrupt-every", {0, kEveryMax, [&](long v) { o.corruptEvery = int(v); }}},
        {"--refuse-every", {0, kEveryMax, [&](long v) { o.refuseEvery = int(v); }}},
        {"--semicircle", {INT32_MIN, INT32_MAX, [&](long v) { o.semiCircle = static_cast<std::int32_t>(v); }}},
        {"--unplug-after", {1, kDayMs, [&](long v) { cl.unplugAfter = Millis(v); }}},
        {"--transparent-timeout", {0, kDayMs, [&](long v) { o.transparentExitAfter = Millis(v); }}},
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
        // Flags are matched first and take no value. A later option overrides an earlier one, so
        // --pacing then --baud 19200 gives 19200, and the reverse order gives 9600. --help only
        // sets its flag, so parsing goes on and can still fail on a later argument.
        if (auto f = flags.find(a); f != flags.end()) {
            f->second();
            continue;
        }
        const bool decimal = a == "--temp-drift" || a == "--temp-noise";
        bool takesValue = numeric.count(a) || decimal || a == "--config" || a == "--register";
        // Anything not known as a flag or value-taking option is refused, stray values included.
        if (!takesValue) {
            cl.error = "unknown option " + a;
            return cl;
        }
        // An option given as the last argument has nothing to take.
        if (i + 1 >= args.size()) {
            cl.error = a + " needs a value";
            return cl;
        }
        // The value is consumed here, so it is never read as an option, even when it starts with
        // dashes.
        const std::string& v = args[++i];
        if (a == "--config") {
            o.configFile = v;
        } else if (a == "--register") {
            if (!isPortName(v)) {
                cl.error = "--register takes a port name COM1 to COM255, not " + v;
                return cl;
            }
            cl.registerName = v;
        } else if (decimal) {
            const double limit = a == "--temp-drift" ? Options::MaxTemperatureDriftPerMinute : Options::MaxTemperatureNoise;
            // Drift may be negative down to minus its limit; noise runs from 0.
            const double low = a == "--temp-drift" ? -limit : 0.0;
            char* end = nullptr;
            // errno is cleared so that only an out-of-range report from this strtod counts. The
            // end pointer must reach the end of the text, which refuses "0.5x".
            errno = 0;
            const double d = v.empty() ? 0 : std::strtod(v.c_str(), &end);
            if (v.empty() || errno != 0 || end != v.c_str() + v.size() || !std::isfinite(d) || d < low || d > limit) {
                std::ostringstream msg;
                msg << a << " takes a number from " << low << " to " << limit << ", not " << v;
                cl.error = msg.str();
                return cl;
            }
            (a == "--temp-drift" ? o.temperatureDriftPerMinute : o.temperatureNoise) = d;
        } else {
            const Numeric& range = numeric.at(a);
            long n = 0;
            if (!toLong(v, n) || n < range.min || n > range.max) {
                cl.error = a + " takes a whole number from " + std::to_string(range.min) + " to " +
                           std::to_string(range.max) + ", not " + v;
                return cl;
            }
            // The range 3 to 7 admits 4 and 5, which the identity record sizes do not include, so
            // they are refused here.
            if (a == "--identity-size" && n != 3 && n != 6 && n != 7) {
                cl.error = a + " takes 3, 6 or 7, not " + v;
                return cl;
            }
            // The setter runs only once every check has passed.
            range.set(n);
        }
    }
    return cl;
}

} // namespace qzsim
