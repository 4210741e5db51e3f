#pragma once
// The simulated QZ unit: a motor driver with two axes (0 focuser, 1 rotator)
// and a hand display, served on a pseudo-terminal.
//
// A Unit creates a pty, makes it raw and answers on its own thread exactly as
// the real driver does: every byte after the start byte echoed, one reply per
// request. The PC side opens portPath() like any serial port (9600 8N1).
//
// Threading: every public member may be called from any thread. start() and
// stop() must not race each other. Getters bring the motion model up to the
// current time before they answer, so they read what a request sent now
// would read.
//
// Failures are values: start() returns false (and lastError() says why) when
// the parameter file cannot be read or the pty cannot be made.

#include "LineClock.h"
#include "LineHandler.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qzsim {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// Error codes the driver sends in a refusal (the byte after 0x65 0x01).
enum class DeviceError : std::uint8_t {
    UnknownCommand = 1,
    UnknownParameter = 2, // no parameter has the code in the payload
    BadLength = 3,        // payload size wrong for the command or the parameter's format
    BadChecksum = 4,
    BadIndex = 5,    // row or column outside the parameter
    BadArgument = 6, // e.g. an axis mask with no axis
    Refused = 7,     // injected refusal
};

// Bits of status_register.
namespace status {
constexpr std::uint16_t FocuserMoving = 1u << 0;
constexpr std::uint16_t FocuserDiagnosis = 1u << 1;
constexpr std::uint16_t FocuserOrigin = 1u << 2;
constexpr std::uint16_t FocuserAwake = 1u << 4;
constexpr std::uint16_t RotatorMoving = 1u << 8;
constexpr std::uint16_t RotatorDiagnosis = 1u << 9;
constexpr std::uint16_t RotatorOrigin = 1u << 10;
constexpr std::uint16_t RotatorAwake = 1u << 12;
constexpr std::uint16_t DisplayConnected = 1u << 14;
} // namespace status

// What owns the line right now.
enum class LineMode {
    Driver,      // framed request-reply protocol
    Resetting,   // factory reset in progress: silent
    Boot,        // boot loader after the firmware-update command
    Transparent, // line passed through to the hand display
};

struct Identity {
    std::uint16_t m = 0x0102;
    std::uint8_t c = 3;
    std::uint8_t versionMajor = 1;
    std::uint8_t versionMinor = 4;
    std::uint8_t ms = 7;
};

struct Options {
    // Parameter file (config.xml format). Empty: the program folder's
    // config/default/config.xml, where the program folder is $QZ_PROGRAM_DIR
    // or else the folder of the running executable.
    std::string configFile;

    // Identification reply: 7, 6 or 3 bytes. wrongSocket makes the 7th byte
    // (socket check) 1 instead of 0, as when the PC is on the display's socket.
    Identity identity;
    int identitySize = 7;
    bool wrongSocket = false;

    // Motion, steps per second; 0 takes the value from the parameter table
    // (max_speed, jog_speed_slow, jog_speed_fast, home_speed).
    double moveSpeed = 0;
    double jogSlowSpeed = 0;
    double jogFastSpeed = 0;
    double homingSpeed = 0;
    // Idle time after which the driver sleeps (awake bits 4 and 12 clear);
    // 0 takes idle_timeout (seconds) from the parameter table; negative: never.
    Millis sleepAfter{0};
    // Silence after a factory reset before the driver answers again.
    Millis factoryResetTime{1200};

    // The rotator's semicircle as the unit has it stored when it starts;
    // nothing keeps the parameter file's value. A factory reset restores the file's.
    std::optional<std::int32_t> semiCircle;

    // Hand display behind the mailbox.
    bool displayPresent = true;
    Millis displayAnswerDelay{20};
    Identity displayIdentity{0x0203, 2, 1, 1, 4};

    // Line realism. pacingBaud 0: bytes cross at once; otherwise the line is
    // modelled both ways: a byte from the PC is heard only after its wire
    // time (10 bits), and every byte the unit sends (echo and reply) costs
    // its own. latency: pause between the last request byte and the first
    // reply byte. Both run on lineClock (null: the real clock), and stop()
    // cuts any of these waits short.
    int pacingBaud = 0;
    Millis latency{0};
    LineClock* lineClock = nullptr;

    // Periodic faults (0 = off): every n-th reply dropped / sent with a bad
    // checksum / replaced by a refusal with DeviceError::Refused.
    int dropEvery = 0;
    int corruptEvery = 0;
    int refuseEvery = 0;
    bool noEcho = false;
    bool silent = false;

    // A break ends transparent mode on the real line, but a break does not
    // cross a pty: with a non-zero time here, a pause of the line at least
    // this long (model time) ends transparent mode as the break would. 0: only
    // leaveTransparentMode() or the display handler end it.
    Millis transparentExitAfter{0};

    // Temperature. Both zero: the reading wanders by a tenth of a degree every
    // few seconds, up to 1.5 degrees either side of its start, and back.
    // Otherwise it drifts steadily by temperatureDriftPerMinute (degrees C per
    // minute of model time) from its start, plus a noise of up to
    // temperatureNoise degrees either side that changes once a second and is
    // the same for every run. Read in tenths, as the sensor reports.
    double temperatureDriftPerMinute = 0;
    double temperatureNoise = 0;
    static constexpr double MaxTemperatureDriftPerMinute = 1.0;
    static constexpr double MaxTemperatureNoise = 5.0;

    // Time source of the unit's model (motion, sleep, temperature, display
    // delay, factory reset). Default: steady_clock. Line pacing and latency
    // always use real time.
    std::function<Clock::time_point()> now;

    // Called with one line of text per request and reply (from the serving
    // thread); for a trace on the console. Empty: no trace.
    std::function<void(const std::string&)> trace;
};

class Unit {
public:
    explicit Unit(Options options = {});
    ~Unit(); // stops the unit
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;

    // Loads the parameter file, creates the pty, makes it raw and starts the
    // serving thread. False on failure (see lastError()); nothing is left
    // running then. Calling it on a started unit returns true.
    bool start();
    // Ends the serving thread (joins it) and closes the pty. Idempotent.
    void stop();
    bool running() const;
    std::string lastError() const;

    // /dev/pts/N that the PC side opens; empty when not started or unplugged.
    std::string portPath() const;

    // Bus hand-over: handlers for the driver's boot loader and for the
    // display behind transparent mode. Without one, the line is swallowed
    // until restartFromBoot() / leaveTransparentMode().
    void setBootLoader(std::shared_ptr<LineHandler> handler);
    void setDisplayBootLoader(std::shared_ptr<LineHandler> handler);
    LineMode lineMode() const;
    // Simulated restart after programming: a power cycle back to the driver protocol.
    void restartFromBoot();
    // The break that ends transparent mode (a break does not cross a pty).
    void leaveTransparentMode();

    // Run-time faults. Counts add up; n <= 0 cancels.
    void dropNextReplies(int n);
    void corruptNextReplies(int n);
    void refuseNextRequests(int n, std::uint8_t code = static_cast<std::uint8_t>(DeviceError::Refused));
    void setEcho(bool on);
    void setSilent(bool on);
    void setLatency(Millis latency);
    void setPacing(int baud); // 0 = off
    // Closes the pty: the PC side sees EIO / hang-up and the node goes away.
    // Waits for the serving thread, so never call it from a LineHandler.
    void unplug();
    // A fresh pty after unplug(); the path usually changes. False on failure.
    bool replug();

    // Hand display.
    void setDisplayPresent(bool present);
    void setDisplayAnswerDelay(Millis delay);
    // Times the display received request 1 (parameters changed).
    int displayNotifications() const;

    // Sets the diagnosis bit of the axis (1 or 9) and its error_code.
    void raiseDiagnosis(int axis, std::int32_t errorCode);
    // Power off and on: unstored changes are lost, motion stops, origin and
    // awake bits clear; values stored with command 11 come back.
    void powerCycle();

    // State, as a request sent now would read it. Names compare without case.
    std::optional<std::int32_t> parameter(std::string_view name, int element = 0, int row = 0) const;
    // Test set-up: changes a live value as a write from the PC would, with
    // the same side effects (PC_target starts a move). False if no such cell.
    bool setParameter(std::string_view name, int element, std::int32_t value);
    std::uint16_t statusRegister() const;
    std::int32_t position(int axis) const;
    // Requests with this command byte that were answered (acknowledged or refused).
    int commandCount(std::uint8_t command) const;
    // Bytes that crossed the line since start: heard from the PC, and sent
    // to it (echoes, replies, and what a boot loader behind the line sent).
    struct LineCount {
        std::uint64_t heard = 0;
        std::uint64_t sent = 0;
    };
    LineCount lineCount() const;
    // True while bytes from the PC wait to be read by the unit, or the unit
    // is still dealing with bytes it read (its answer not all sent yet).
    // A test that lends the bus library its time stops that time meanwhile:
    // a loaded machine then delays the unit's answer without making it late.
    bool working() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qzsim
