// indi_qz under the real indiserver, driven by Debian's INDI clients
// (indi_setprop, indi_getprop), against the simulated unit on a pty. The
// unit's model runs on a clock of the test's own, so a move lasts until the
// test lets it end. Every wait is a bounded loop on a property's value.
#include "AxisRules.h"
#include "Communicationobjects.h"
#include "Simulator.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

int freeTcpPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// Runs a command line, returns its standard output.
std::string run(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!p)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    const int rc = ::pclose(p);
    if (status)
        *status = rc;
    return out;
}

class IndiDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(folder / "ports");
        std::filesystem::create_directories(folder / "home");
        std::filesystem::create_directories(folder / "config");
        ::setenv("QZ_PORTS_DIR", (folder / "ports").c_str(), 1);
        ::setenv("QZ_CONFIG_DIR", (folder / "config").c_str(), 1);
        ::setenv("HOME", (folder / "home").c_str(), 1);

        qzsim::Options o;
        o.configFile = QZ_SOURCE_DIR "/data/config/default/config.xml";
        o.sleepAfter = qzsim::Millis(-1);
        o.displayAnswerDelay = qzsim::Millis(0);
        o.temperatureDriftPerMinute = driftPerMinute;
        o.now = [this] { return simNow(); };
        o.trace = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(traceMutex);
            trace.push_back(line);
        };
        unit = std::make_unique<qzsim::Unit>(o);
        ASSERT_TRUE(unit->start()) << unit->lastError();
        std::filesystem::create_symlink(unit->portPath(), folder / "ports" / "COM4");

        startServer();
    }

    void startServer()
    {
        port = freeTcpPort();
        ASSERT_GT(port, 0);
        const std::string portText = std::to_string(port);
        const std::string socketPath = (folder / "indiserver.sock").string();
        std::vector<std::string> args = {QZ_INDISERVER, "-p", portText, "-u", socketPath, "-r", "0", QZ_INDI_DRIVER};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = (folder / "indiserver.log").string();
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(posix_spawn(&server, QZ_INDISERVER, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);

        // The server is up once a client gets the device's properties.
        bool up = false;
        for (int i = 0; i < 2000 && !up; ++i)
            up = get("QZ.CONNECTION.CONNECT") == "Off";
        ASSERT_TRUE(up) << serverLog();
    }

    void stopServer()
    {
        if (server > 0) {
            ::kill(server, SIGTERM);
            int st = 0;
            ::waitpid(server, &st, 0);
        }
        server = -1;
    }

    void TearDown() override
    {
        // The driver lived through the test (indiserver reports a driver that
        // ends), and in the sanitizer build it reported nothing.
        const std::string log = serverLog();
        EXPECT_EQ(log.find("Terminated"), std::string::npos) << log;
        EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
        EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
        stopServer();
        unit.reset();
        ::unsetenv("QZ_PORTS_DIR");
        ::unsetenv("QZ_CONFIG_DIR");
    }

    qzsim::Clock::time_point simNow() const
    {
        return qzsim::Clock::time_point(qzsim::Clock::duration(clockTicks.load()));
    }
    void advance(std::chrono::milliseconds d)
    {
        clockTicks += std::chrono::duration_cast<qzsim::Clock::duration>(d).count();
    }

    std::string serverLog() const
    {
        std::ifstream in(folder / "indiserver.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // One element (or _STATE) of a property; empty when it is not defined.
    std::string get(const std::string& spec)
    {
        const std::string out =
            run(std::string(QZ_INDI_GETPROP) + " -t 1 -p " + std::to_string(port) + " '" + spec + "'");
        const auto eq = out.find('=');
        if (eq == std::string::npos)
            return {};
        std::string value = out.substr(eq + 1);
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
            value.pop_back();
        return value;
    }
    double number(const std::string& spec)
    {
        const std::string v = get(spec);
        return v.empty() ? NAN : std::atof(v.c_str());
    }
    // indi_setprop's exit status (0: sent).
    int set(const std::string& spec)
    {
        int status = -1;
        run(std::string(QZ_INDI_SETPROP) + " -p " + std::to_string(port) + " '" + spec + "'", &status);
        return status;
    }
    // Sends xml to the server as one client and closes the connection.
    void sendXml(const std::string& xml)
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        for (size_t sent = 0; sent < xml.size();) {
            const ssize_t n = ::send(s, xml.data() + sent, xml.size() - sent, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            sent += static_cast<size_t>(n);
        }
        ::close(s);
    }
    // Asks until spec reads expected; false after tries answers.
    bool waitFor(const std::string& spec, const std::string& expected, int tries = 3000)
    {
        for (int i = 0; i < tries; ++i)
            if (get(spec) == expected)
                return true;
        return false;
    }

    // After an abort the move's property reads Idle (aborted) or Ok, never Busy or Alert.
    bool waitForStill(const std::string& state, int tries = 3000)
    {
        for (int i = 0; i < tries; ++i) {
            const std::string v = get(state);
            if (v == "Idle" || v == "Ok")
                return true;
        }
        return false;
    }

    void connect(const std::string& portName)
    {
        ASSERT_EQ(set("QZ.DEVICE_PORT.PORT=" + portName), 0);
        ASSERT_EQ(set("QZ.CONNECTION.CONNECT=On"), 0);
        ASSERT_TRUE(waitFor("QZ.CONNECTION._STATE", "Ok")) << serverLog();
        ASSERT_EQ(get("QZ.CONNECTION.CONNECT"), "On");
        // The first poll has run once the temperature is published.
        ASSERT_TRUE(waitFor("QZ.FOCUS_TEMPERATURE._STATE", "Ok")) << serverLog();
    }

    std::vector<std::string> traceSince(size_t from)
    {
        std::lock_guard<std::mutex> lock(traceMutex);
        return {trace.begin() + static_cast<std::ptrdiff_t>(std::min(from, trace.size())), trace.end()};
    }
    size_t traceSize()
    {
        std::lock_guard<std::mutex> lock(traceMutex);
        return trace.size();
    }
    // The request lines (hex bytes of command and payload) that start with prefix.
    int requests(size_t from, const std::string& prefix)
    {
        int n = 0;
        for (const std::string& line : traceSince(from))
            if (line.rfind("request " + prefix, 0) == 0)
                ++n;
        return n;
    }
    // The torque-off takes effect when the status says the driver sleeps.
    bool waitUntilAsleep()
    {
        return waitFor("QZ.QZ_TORQUE.TORQUE_OFF", "On") &&
               !(unit->statusRegister() & (qzsim::status::FocuserAwake | qzsim::status::RotatorAwake));
    }
    int writes() const { return unit->commandCount(qz::kCmdWriteVectorElement); }

    qz::test::TempDir folder;
    double driftPerMinute = 0; // the simulated temperature's drift, degrees C per minute of model time
    std::atomic<qzsim::Clock::rep> clockTicks{qzsim::Clock::duration(1h).count()};
    std::unique_ptr<qzsim::Unit> unit;
    std::mutex traceMutex;
    std::vector<std::string> trace;
    int port = 0;
    pid_t server = -1;
};

// PC_target (code 3) element e written with value v, as the bytes go on the line.
std::string targetWrite(int element, std::int32_t v)
{
    char b[64];
    const auto u = static_cast<std::uint32_t>(v);
    std::snprintf(b, sizeof b, "81 03 %02X %02X %02X %02X %02X", element, u >> 24, (u >> 16) & 0xFF, (u >> 8) & 0xFF,
                  u & 0xFF);
    return b;
}

TEST_F(IndiDriverTest, MovesBothAxesAbortsAndReadsThePositionsBack)
{
    connect("COM4");
    EXPECT_EQ(get("QZ.QZ_VERSIONS.DRIVER"), "1.4 (M:258 C:3 MS:7)");
    EXPECT_EQ(number("QZ.FOCUS_MAX.FOCUS_MAX_VALUE"), qz::device::FocuserMaxStep(500000, 3.0f));
    EXPECT_EQ(get("QZ.QZ_ROTATOR_LIMITS.MAX"), "360");

    // Focuser: the target goes on the line as the panel writes it, the
    // property is busy until the unit has arrived, then OK at the target.
    size_t mark = traceSize();
    ASSERT_EQ(set("QZ.ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION=1200"), 0);
    ASSERT_TRUE(waitFor("QZ.ABS_FOCUS_POSITION._STATE", "Busy"));
    EXPECT_EQ(requests(mark, targetWrite(0, 1200)), 1);
    advance(10s);
    ASSERT_TRUE(waitFor("QZ.ABS_FOCUS_POSITION._STATE", "Ok"));
    EXPECT_EQ(get("QZ.ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION"), "1200");
    EXPECT_EQ(unit->position(0), 1200);

    // Relative: inward from 1200 by 200.
    ASSERT_EQ(set("QZ.FOCUS_MOTION.FOCUS_INWARD=On"), 0);
    mark = traceSize();
    ASSERT_EQ(set("QZ.REL_FOCUS_POSITION.FOCUS_RELATIVE_POSITION=200"), 0);
    ASSERT_TRUE(waitFor("QZ.REL_FOCUS_POSITION._STATE", "Busy"));
    EXPECT_EQ(requests(mark, targetWrite(0, 1000)), 1);
    advance(10s);
    ASSERT_TRUE(waitFor("QZ.ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION", "1000"));
    ASSERT_TRUE(waitFor("QZ.ABS_FOCUS_POSITION._STATE", "Ok"));

    // Rotator: 90 degrees is the step count of the panel's conversion.
    const std::int32_t steps90 = qz::device::RotatorUnitsToSteps(90.0 * 3600, 10.0f);
    mark = traceSize();
    ASSERT_EQ(set("QZ.ABS_ROTATOR_ANGLE.ANGLE=90"), 0);
    ASSERT_TRUE(waitFor("QZ.ABS_ROTATOR_ANGLE._STATE", "Busy"));
    EXPECT_EQ(requests(mark, targetWrite(1, steps90)), 1);
    advance(200s);
    ASSERT_TRUE(waitFor("QZ.ABS_ROTATOR_ANGLE._STATE", "Ok"));
    EXPECT_NEAR(number("QZ.ABS_ROTATOR_ANGLE.ANGLE"), 90.0, 0.0015);
    EXPECT_EQ(unit->position(1), steps90);

    // Abort in the middle of a focuser move: command 5 with the focuser's bit.
    ASSERT_EQ(set("QZ.ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION=90000"), 0);
    ASSERT_TRUE(waitFor("QZ.ABS_FOCUS_POSITION._STATE", "Busy"));
    advance(1s);
    mark = traceSize();
    ASSERT_EQ(set("QZ.FOCUS_ABORT_MOTION.ABORT=On"), 0);
    ASSERT_TRUE(waitFor("QZ.FOCUS_ABORT_MOTION._STATE", "Ok"));
    EXPECT_EQ(requests(mark, "05 01"), 1);
    ASSERT_TRUE(waitForStill("QZ.ABS_FOCUS_POSITION._STATE"));
    const std::int32_t stoppedAt = unit->position(0);
    EXPECT_GT(stoppedAt, 1000);
    EXPECT_LT(stoppedAt, 90000);
    EXPECT_TRUE(waitFor("QZ.ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION", std::to_string(stoppedAt)));

    // And the rotator's abort: command 5 with the rotator's bit.
    ASSERT_EQ(set("QZ.ABS_ROTATOR_ANGLE.ANGLE=180"), 0);
    ASSERT_TRUE(waitFor("QZ.ABS_ROTATOR_ANGLE._STATE", "Busy"));
    advance(1s);
    mark = traceSize();
    ASSERT_EQ(set("QZ.ROTATOR_ABORT_MOTION.ABORT=On"), 0);
    ASSERT_TRUE(waitFor("QZ.ROTATOR_ABORT_MOTION._STATE", "Ok"));
    EXPECT_EQ(requests(mark, "05 02"), 1);
    ASSERT_TRUE(waitForStill("QZ.ABS_ROTATOR_ANGLE._STATE"));
    EXPECT_FALSE(unit->statusRegister() & qzsim::status::RotatorMoving);

    // The port that worked and the polling period are kept in INDI's
    // configuration and come back with the next start of the driver.
    ASSERT_EQ(set("QZ.POLLING_PERIOD.PERIOD_MS=400"), 0);
    ASSERT_TRUE(waitFor("QZ.POLLING_PERIOD.PERIOD_MS", "400"));
    std::ifstream saved(folder / "home" / ".indi" / "QZ_config.xml");
    std::stringstream text;
    text << saved.rdbuf();
    // The unit's own settings are not copied there, so a later load cannot
    // write stale values back over them.
    EXPECT_EQ(text.str().find("FOCUS_BACKLASH"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("FOCUS_MAX"), std::string::npos) << text.str();
    stopServer();
    startServer();
    EXPECT_TRUE(waitFor("QZ.DEVICE_PORT.PORT", "COM4"));
    EXPECT_TRUE(waitFor("QZ.POLLING_PERIOD.PERIOD_MS", "400"));
}

// Requests the panel would refuse (or INDI cannot express) end in an alert
// with nothing sent, and the driver stays up and connected.
TEST_F(IndiDriverTest, RefusedRequestsAlertAndSendNothing)
{
    connect("COM4");
    const struct {
        const char* spec;
        const char* property;
    } cases[] = {
        {"QZ.ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION=999999", "QZ.ABS_FOCUS_POSITION._STATE"},
        {"QZ.ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION=-5", "QZ.ABS_FOCUS_POSITION._STATE"},
        {"QZ.ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION=12.5", "QZ.ABS_FOCUS_POSITION._STATE"},
        {"QZ.ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION=nan", "QZ.ABS_FOCUS_POSITION._STATE"},
        {"QZ.REL_FOCUS_POSITION.FOCUS_RELATIVE_POSITION=5", "QZ.REL_FOCUS_POSITION._STATE"}, // inward from 0
        {"QZ.ABS_ROTATOR_ANGLE.ANGLE=nan", "QZ.ABS_ROTATOR_ANGLE._STATE"},
        {"QZ.SYNC_ROTATOR_ANGLE.ANGLE=90", "QZ.SYNC_ROTATOR_ANGLE._STATE"}, // an offset beyond 20 degrees
    };
    ASSERT_EQ(set("QZ.FOCUS_MOTION.FOCUS_INWARD=On"), 0);
    for (const auto& c : cases) {
        const int before = writes();
        ASSERT_EQ(set(c.spec), 0) << c.spec;
        EXPECT_TRUE(waitFor(c.property, "Alert")) << c.spec;
        EXPECT_EQ(writes(), before) << c.spec;
        EXPECT_EQ(get("QZ.CONNECTION.CONNECT"), "On") << c.spec;
        // Back to a known state for the next case: an abort clears the alert.
        const std::string property = c.property;
        if (property.find("SYNC") != std::string::npos)
            continue;
        set(property.find("ROTATOR") != std::string::npos ? "QZ.ROTATOR_ABORT_MOTION.ABORT=On"
                                                          : "QZ.FOCUS_ABORT_MOTION.ABORT=On");
        bool cleared = false;
        for (int i = 0; i < 3000 && !cleared; ++i)
            cleared = get(property) != "Alert";
        ASSERT_TRUE(cleared) << c.spec;
    }
    EXPECT_EQ(unit->parameter("PC_target", 0), 0);
    EXPECT_EQ(unit->parameter("PC_target", 1), 0);
}

// Numbers that are not numbers, outside what the property advertises, or
// not whole where steps are meant, and overlong texts: refused with an
// alert, nothing sent to the unit, nothing stored or saved, and the driver
// stays up and connected.
TEST_F(IndiDriverTest, NumbersAndTextsOutsideTheirPropertyAreRefused)
{
    ASSERT_TRUE(unit->setParameter("backlash_steps", 0, 20));
    connect("COM4");
    ASSERT_EQ(set("QZ.POLLING_PERIOD.PERIOD_MS=400"), 0);
    ASSERT_TRUE(waitFor("QZ.POLLING_PERIOD.PERIOD_MS", "400"));
    const std::string backlash = get("QZ.FOCUS_BACKLASH_STEPS.FOCUS_BACKLASH_VALUE");
    const std::string longText(100000, 'x');
    const struct {
        std::string spec;
        const char* property;
    } cases[] = {
        {"QZ.POLLING_PERIOD.PERIOD_MS=nan", "QZ.POLLING_PERIOD"},
        {"QZ.POLLING_PERIOD.PERIOD_MS=250.5", "QZ.POLLING_PERIOD"},
        {"QZ.Presets.PRESET_1=nan", "QZ.Presets"},
        {"QZ.Presets.PRESET_1=99999.5", "QZ.Presets"},
        {"QZ.FOCUS_BACKLASH_STEPS.FOCUS_BACKLASH_VALUE=nan", "QZ.FOCUS_BACKLASH_STEPS"},
        {"QZ.FOCUS_BACKLASH_STEPS.FOCUS_BACKLASH_VALUE=1e308", "QZ.FOCUS_BACKLASH_STEPS"},
        {"QZ.FOCUS_BACKLASH_STEPS.FOCUS_BACKLASH_VALUE=-0.9", "QZ.FOCUS_BACKLASH_STEPS"},
        {"QZ.ABS_ROTATOR_ANGLE.ANGLE=1e308", "QZ.ABS_ROTATOR_ANGLE"},
        {"QZ.ABS_ROTATOR_ANGLE.ANGLE=4294967296", "QZ.ABS_ROTATOR_ANGLE"},
        {"QZ.ABS_ROTATOR_ANGLE.ANGLE=-1", "QZ.ABS_ROTATOR_ANGLE"},
        {"QZ.ABS_ROTATOR_ANGLE.ANGLE=720.5", "QZ.ABS_ROTATOR_ANGLE"},
        {"QZ.ABS_ROTATOR_ANGLE.ANGLE=-359.5", "QZ.ABS_ROTATOR_ANGLE"},
        {"QZ.SYNC_ROTATOR_ANGLE.ANGLE=nan", "QZ.SYNC_ROTATOR_ANGLE"},
    };
    for (const auto& c : cases) {
        const std::string what = c.spec.substr(0, 80);
        const size_t mark = traceSize();
        ASSERT_EQ(set(c.spec), 0) << what;
        EXPECT_TRUE(waitFor(std::string(c.property) + "._STATE", "Alert")) << what;
        EXPECT_EQ(requests(mark, "81"), 0) << what << ": nothing written";
        EXPECT_EQ(requests(mark, "04"), 0) << what << ": no move";
        EXPECT_EQ(get("QZ.CONNECTION.CONNECT"), "On") << what;
    }
    // indi_setprop cannot carry such a text: it goes as a client's raw XML.
    const size_t mark = traceSize();
    sendXml("<newTextVector device='QZ' name='DEVICE_PORT'><oneText name='PORT'>" + longText +
            "</oneText></newTextVector>");
    EXPECT_TRUE(waitFor("QZ.DEVICE_PORT._STATE", "Alert"));
    EXPECT_EQ(requests(mark, "81"), 0);
    EXPECT_EQ(get("QZ.CONNECTION.CONNECT"), "On");

    EXPECT_EQ(get("QZ.POLLING_PERIOD.PERIOD_MS"), "400");
    EXPECT_EQ(get("QZ.FOCUS_BACKLASH_STEPS.FOCUS_BACKLASH_VALUE"), backlash);
    EXPECT_EQ(unit->parameter("backlash_steps", 0), 20);
    EXPECT_EQ(get("QZ.DEVICE_PORT.PORT"), "COM4");
    EXPECT_EQ(unit->parameter("PC_target", 0), 0);
    EXPECT_EQ(unit->parameter("PC_target", 1), 0);

    // Nothing of it was saved; a saved number that is no number is ignored
    // at the next start, and the period stays a number.
    const auto saved = folder / "home" / ".indi" / "QZ_config.xml";
    std::stringstream text;
    text << std::ifstream(saved).rdbuf();
    EXPECT_EQ(text.str().find("nan"), std::string::npos) << text.str();
    const auto at = text.str().find("400");
    ASSERT_NE(at, std::string::npos) << text.str();
    std::string edited = text.str();
    edited.replace(at, 3, "nan");
    stopServer();
    std::ofstream(saved, std::ios::trunc) << edited;
    startServer();
    EXPECT_TRUE(waitFor("QZ.POLLING_PERIOD._STATE", "Alert"));
    const double period = number("QZ.POLLING_PERIOD.PERIOD_MS");
    EXPECT_TRUE(std::isfinite(period) && period >= 100) << period;
}

// The unit's own group: versions, diagnosis and its reset, homing, torque,
// and sync, which sets the camera angle offset.
TEST_F(IndiDriverTest, TheUnitsOwnControls)
{
    connect("COM4");
    EXPECT_EQ(get("QZ.QZ_VERSIONS.DISPLAY"), "1.1 (M:515 C:2 MS:4)");

    unit->raiseDiagnosis(0, 2); // axis 0: the focuser
    ASSERT_TRUE(waitFor("QZ.QZ_DIAGNOSIS.FOCUSER", "Homing sensor error"));
    EXPECT_EQ(get("QZ.ABS_FOCUS_POSITION._STATE"), "Alert");
    EXPECT_EQ(get("QZ.QZ_STATUS.FOC_DIAGNOSIS"), "Alert");
    EXPECT_EQ(get("QZ.QZ_DIAGNOSIS.ROTATOR"), "");
    size_t mark = traceSize();
    ASSERT_EQ(set("QZ.QZ_RESET_DIAGNOSIS.RESET=On"), 0);
    ASSERT_TRUE(waitFor("QZ.QZ_RESET_DIAGNOSIS._STATE", "Ok"));
    EXPECT_EQ(requests(mark, "09"), 2); // twice, as the panel does
    ASSERT_TRUE(waitFor("QZ.QZ_DIAGNOSIS.FOCUSER", ""));
    EXPECT_EQ(get("QZ.ABS_FOCUS_POSITION._STATE"), "Ok");

    mark = traceSize();
    ASSERT_EQ(set("QZ.QZ_HOMING.FOCUSER=On"), 0);
    ASSERT_TRUE(waitFor("QZ.QZ_HOMING._STATE", "Busy"));
    EXPECT_EQ(requests(mark, "06 01"), 1);
    advance(600s);
    ASSERT_TRUE(waitFor("QZ.QZ_HOMING._STATE", "Ok"));
    EXPECT_EQ(get("QZ.QZ_STATUS.FOC_ORIGIN"), "Ok");
    mark = traceSize();
    ASSERT_EQ(set("QZ.ROTATOR_HOME.HOME=On"), 0);
    ASSERT_TRUE(waitFor("QZ.ROTATOR_HOME._STATE", "Busy"));
    EXPECT_EQ(requests(mark, "06 02"), 1);
    advance(600s);
    ASSERT_TRUE(waitFor("QZ.ROTATOR_HOME._STATE", "Ok"));

    mark = traceSize();
    ASSERT_EQ(set("QZ.QZ_TORQUE.TORQUE_OFF=On"), 0);
    ASSERT_TRUE(waitFor("QZ.QZ_TORQUE.TORQUE_OFF", "On"));
    EXPECT_EQ(requests(mark, "07 03"), 1);
    ASSERT_TRUE(waitUntilAsleep());

    // Backlash in steps, set as the panel sets it (micrometres, 0 to 250,
    // stored on the unit): 100 steps of 0.3 um are 30 um, 900 steps 270 um.
    ASSERT_EQ(set("QZ.FOCUS_BACKLASH_TOGGLE.INDI_ENABLED=On"), 0);
    ASSERT_EQ(set("QZ.FOCUS_BACKLASH_STEPS.FOCUS_BACKLASH_VALUE=100"), 0);
    ASSERT_TRUE(waitFor("QZ.FOCUS_BACKLASH_STEPS._STATE", "Ok"));
    EXPECT_EQ(unit->parameter("backlash_steps", 0), 100);
    const int stores = unit->commandCount(qz::kCmdStoreParameters);
    ASSERT_EQ(set("QZ.FOCUS_BACKLASH_STEPS.FOCUS_BACKLASH_VALUE=900"), 0);
    ASSERT_TRUE(waitFor("QZ.FOCUS_BACKLASH_STEPS._STATE", "Alert"));
    EXPECT_EQ(unit->parameter("backlash_steps", 0), 100);
    EXPECT_EQ(unit->commandCount(qz::kCmdStoreParameters), stores);

    // Sync: the present camera angle reads 5 degrees; the offset goes to the unit in steps.
    const int notices = unit->displayNotifications();
    ASSERT_EQ(set("QZ.SYNC_ROTATOR_ANGLE.ANGLE=5"), 0);
    ASSERT_TRUE(waitFor("QZ.SYNC_ROTATOR_ANGLE._STATE", "Ok"));
    EXPECT_EQ(unit->parameter("offset_rotatore", 0), qz::device::RotatorUnitsToSteps(5.0 * 3600, 10.0f));
    EXPECT_EQ(unit->displayNotifications(), notices + 1);
    EXPECT_NEAR(number("QZ.ABS_ROTATOR_ANGLE.ANGLE"), 5.0, 0.0015);
    // The window moved with the offset: 5 + 360 - 0.5 is now inside it.
    ASSERT_EQ(set("QZ.ABS_ROTATOR_ANGLE.ANGLE=4.5"), 0);
    ASSERT_TRUE(waitFor("QZ.ABS_ROTATOR_ANGLE._STATE", "Busy"));
    // The 5 degrees are stored as exactly 5000 steps: the camera angle 364.5
    // is the mechanical 359.5.
    EXPECT_EQ(unit->parameter("offset_rotatore", 0), 5000);
    EXPECT_EQ(unit->parameter("PC_target", 1), 359500);
}

// The unit goes away in the middle of a move (unplugged, silent, or answering
// garbage): after the one repair the connection turns off with an alert,
// never to a quiet idle, and the driver stays up to connect again.
TEST_F(IndiDriverTest, AUnitThatVanishesMidMoveTurnsTheConnectionOffWithAnAlert)
{
    const struct {
        const char* name;
        std::function<void(qzsim::Unit&)> fail;
        std::function<void(qzsim::Unit&)> heal;
    } cases[] = {
        {"unplugged", [](qzsim::Unit& u) { u.unplug(); }, [](qzsim::Unit& u) { ASSERT_TRUE(u.replug()); }},
        {"silent", [](qzsim::Unit& u) { u.setSilent(true); }, [](qzsim::Unit& u) { u.setSilent(false); }},
        {"garbage", [](qzsim::Unit& u) { u.corruptNextReplies(1000000); },
         [](qzsim::Unit& u) { u.corruptNextReplies(0); }},
    };
    int target = 50000;
    for (const auto& c : cases) {
        connect("COM4");
        target += 1000;
        ASSERT_EQ(set("QZ.ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION=" + std::to_string(target)), 0);
        ASSERT_TRUE(waitFor("QZ.ABS_FOCUS_POSITION._STATE", "Busy")) << c.name;
        EXPECT_TRUE(unit->statusRegister() & qzsim::status::FocuserMoving) << c.name;
        c.fail(*unit);
        ASSERT_TRUE(waitFor("QZ.CONNECTION._STATE", "Alert")) << c.name << serverLog();
        EXPECT_EQ(get("QZ.CONNECTION.CONNECT"), "Off") << c.name;
        EXPECT_EQ(get("QZ.CONNECTION.DISCONNECT"), "On") << c.name;
        c.heal(*unit);
        std::filesystem::remove(folder / "ports" / "COM4");
        std::filesystem::create_symlink(unit->portPath(), folder / "ports" / "COM4");
        // Stop the move the unit kept running while the line was gone.
        advance(60s);
    }
    connect("COM4");
}

TEST_F(IndiDriverTest, AWrongPortOrASilentDeviceLeavesTheConnectionOffWithAnAlert)
{
    for (const char* portName : {"COM9", "/dev/null", "/nonexistent/tty"}) {
        ASSERT_EQ(set(std::string("QZ.DEVICE_PORT.PORT=") + portName), 0);
        ASSERT_EQ(set("QZ.CONNECTION.CONNECT=On"), 0);
        EXPECT_TRUE(waitFor("QZ.CONNECTION._STATE", "Alert")) << portName;
        EXPECT_EQ(get("QZ.CONNECTION.CONNECT"), "Off") << portName;
    }
    // A unit cabled by its display socket.
    qzsim::Options o;
    o.configFile = QZ_SOURCE_DIR "/data/config/default/config.xml";
    o.wrongSocket = true;
    qzsim::Unit inverted(o);
    ASSERT_TRUE(inverted.start()) << inverted.lastError();
    ASSERT_EQ(set("QZ.DEVICE_PORT.PORT=" + inverted.portPath()), 0);
    ASSERT_EQ(set("QZ.CONNECTION.CONNECT=On"), 0);
    // The state was already an alert: wait for the attempt itself, asking the server meanwhile.
    for (int i = 0; i < 3000 && inverted.commandCount(qz::kCmdIdentify) == 0; ++i)
        get("QZ.CONNECTION._STATE");
    ASSERT_GT(inverted.commandCount(qz::kCmdIdentify), 0);
    EXPECT_TRUE(waitFor("QZ.CONNECTION._STATE", "Alert"));
    EXPECT_EQ(get("QZ.CONNECTION.CONNECT"), "Off");
    EXPECT_EQ(inverted.commandCount(qz::kCmdReadVectorElement), 0); // no upload

    // A port where something is, but no QZ answers.
    unit->setSilent(true);
    ASSERT_EQ(set("QZ.DEVICE_PORT.PORT=COM4"), 0);
    ASSERT_EQ(set("QZ.CONNECTION.CONNECT=On"), 0);
    EXPECT_TRUE(waitFor("QZ.CONNECTION._STATE", "Alert"));
    EXPECT_EQ(get("QZ.CONNECTION.CONNECT"), "Off");
    // Once it answers, the same port connects.
    unit->setSilent(false);
    connect("COM4");
}

// The unit warms by a degree a minute of model time.
class IndiTempCompTest : public IndiDriverTest {
protected:
    void SetUp() override
    {
        driftPerMinute = 1.0;
        IndiDriverTest::SetUp();
    }
    void writeHistory(int points)
    {
        // Saved positions on the line foc = 3000 - 10.8 t (micrometres): with
        // 0.3 um per step that is -36 steps per degree. One without a
        // temperature, as older files have, is not used.
        std::ofstream h(folder / "config" / "history.ini", std::ios::trunc);
        h << "[{OLD}]\nfoc=1234\nrot=0\ncomment=no temperature\n";
        for (int i = 0; i < points; ++i) {
            const double t = 4.0 + 1.5 * i;
            h << "[{P" << i << "}]\nfoc=" << 3000 - 10.8 * t << "\nrot=0\ntemp=" << t << "\n";
        }
    }
    std::string cfgIni() const
    {
        std::stringstream text;
        text << std::ifstream(folder / "config" / "cfg.ini").rdbuf();
        return text.str();
    }
};

// Compensation runs in the driver's own polling (the unit's owner feeds it),
// its settings are the panel's cfg.ini, and the slope is learned from the
// saved positions.
TEST_F(IndiTempCompTest, CompensationFollowsTheDriversPollsAndLearnsItsSlope)
{
    connect("COM4");
    EXPECT_EQ(get("QZ.TEMP_COMPENSATION.INDI_DISABLED"), "On");
    EXPECT_EQ(get("QZ.TEMP_COMPENSATION_STATE.STATE"), "off");

    ASSERT_EQ(set("QZ.TEMP_COEFFICIENT.COEFFICIENT=-40"), 0);
    ASSERT_TRUE(waitFor("QZ.TEMP_COEFFICIENT.COEFFICIENT", "-40"));
    ASSERT_EQ(set("QZ.TEMP_COMPENSATION.INDI_ENABLED=On"), 0);
    ASSERT_TRUE(waitFor("QZ.TEMP_COMPENSATION_STATE.STATE", "averaging")) << serverLog();
    EXPECT_NE(cfgIni().find("coefficient=-40"), std::string::npos) << cfgIni();
    EXPECT_NE(cfgIni().find("enabled=1"), std::string::npos) << cfgIni();

    // A coefficient that would move more than the largest move per degree is refused.
    ASSERT_EQ(set("QZ.TEMP_COEFFICIENT.COEFFICIENT=-5000"), 0);
    ASSERT_TRUE(waitFor("QZ.TEMP_COEFFICIENT._STATE", "Alert"));
    EXPECT_EQ(get("QZ.TEMP_COEFFICIENT.COEFFICIENT"), "-40");

    // Eleven degrees between two polls are not believed: compensation pauses,
    // says why, and moves nothing.
    const size_t mark = traceSize();
    advance(11min);
    ASSERT_TRUE(waitFor("QZ.TEMP_COMPENSATION_STATE.STATE", "paused")) << serverLog();
    EXPECT_EQ(get("QZ.TEMP_COMPENSATION_STATE._STATE"), "Alert");
    EXPECT_NE(get("QZ.TEMP_COMPENSATION_STATE.DETAIL").find("jumped"), std::string::npos);
    EXPECT_EQ(requests(mark, targetWrite(0, unit->position(0)).substr(0, 8)), 0);

    // An exposure's hold and its release.
    ASSERT_EQ(set("QZ.TEMP_COMPENSATION_HOLD.HOLD=On"), 0);
    ASSERT_TRUE(waitFor("QZ.TEMP_COMPENSATION_HOLD.HOLD", "On"));
    ASSERT_EQ(set("QZ.TEMP_COMPENSATION_HOLD.RELEASE=On"), 0);
    ASSERT_TRUE(waitFor("QZ.TEMP_COMPENSATION_HOLD.HOLD", "Off"));

    // Too few recorded temperatures: refused, with the count.
    writeHistory(3);
    ASSERT_EQ(set("QZ.TEMP_FIT_ACTION.LEARN=On"), 0);
    ASSERT_TRUE(waitFor("QZ.TEMP_FIT._STATE", "Alert"));
    EXPECT_EQ(get("QZ.TEMP_FIT.COUNT"), "3");
    ASSERT_EQ(set("QZ.TEMP_FIT_ACTION.APPLY=On"), 0);
    ASSERT_TRUE(waitFor("QZ.TEMP_FIT_ACTION._STATE", "Alert"));
    EXPECT_EQ(get("QZ.TEMP_COEFFICIENT.COEFFICIENT"), "-40");

    writeHistory(6);
    ASSERT_EQ(set("QZ.TEMP_FIT_ACTION.LEARN=On"), 0);
    ASSERT_TRUE(waitFor("QZ.TEMP_FIT._STATE", "Ok"));
    EXPECT_EQ(get("QZ.TEMP_FIT.COUNT"), "6");
    EXPECT_NEAR(number("QZ.TEMP_FIT.SPREAD"), 7.5, 1e-6);
    EXPECT_NEAR(number("QZ.TEMP_FIT.SLOPE"), -36.0, 0.01);
    EXPECT_NEAR(number("QZ.TEMP_FIT.UNCERTAINTY"), 0.0, 0.01);
    ASSERT_EQ(set("QZ.TEMP_FIT_ACTION.APPLY=On"), 0);
    ASSERT_TRUE(waitFor("QZ.TEMP_COEFFICIENT.COEFFICIENT", "-36"));
    EXPECT_NE(cfgIni().find("coefficient=-36"), std::string::npos) << cfgIni();
}

} // namespace
