/*
 * Checks the pure functions that turn the unit's status register, link answers and command-line
 * arguments into lamp, enable, text and colour choices. Each is tested against a table or single
 * expectations. The file ends with the port scan of a ports folder and a device folder.
 */
#include "PanelState.h"
#include "PortScan.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace qz::core;
using qz::StateColour;
namespace fs = std::filesystem;

namespace {

TEST(PanelState, LampsAndHealthFromStatusRegister)
{
    struct Case {
        std::uint32_t reg;
        Lamps lamps;
        bool healthy;
    } cases[] = {
        // both origins, nothing moving: all lamps out, side panel stays closed
        {0x0404, {false, false, false, false, false, false}, true},
        // focuser moving without origin
        {0x0001, {true, false, true, false, false, true}, false},
        {0x0606, {false, true, false, false, true, false}, false},
        {0x0504, {false, false, false, true, false, false}, true},
        {0x0000, {false, false, true, false, false, true}, false},
    };
    // From the table: 0x0001 lights focuser moving and 0x0100 lights rotator moving. 0x0002 and
    // 0x0200 light the two diagnoses, and 0x0004 with 0x0400 puts out both no-origin lamps.
    // Healthy needs both origins and no diagnosis, and 0x0504 shows that a moving rotator does not
    // spoil it.
    for (const Case& c : cases) {
        const Lamps l = lampsFor(c.reg);
        EXPECT_EQ(l.focMoving, c.lamps.focMoving) << std::hex << c.reg;
        EXPECT_EQ(l.focDiagnosis, c.lamps.focDiagnosis) << std::hex << c.reg;
        EXPECT_EQ(l.focNoOrigin, c.lamps.focNoOrigin) << std::hex << c.reg;
        EXPECT_EQ(l.rotMoving, c.lamps.rotMoving) << std::hex << c.reg;
        EXPECT_EQ(l.rotDiagnosis, c.lamps.rotDiagnosis) << std::hex << c.reg;
        EXPECT_EQ(l.rotNoOrigin, c.lamps.rotNoOrigin) << std::hex << c.reg;
        EXPECT_EQ(statusHealthy(c.reg), c.healthy) << std::hex << c.reg;
    }
}

TEST(PanelState, ActionsBlockedByTheMovingAxisOrTheMissingUnit)
{
    struct Case {
        bool identified;
        std::uint32_t reg;
        bool maintenance, focuser, rotator, both, unit;
    } cases[] = {
        {true, 0x0000, true, true, true, true, true},      {true, 0x0001, false, false, true, false, false},
        {true, 0x0100, false, true, false, false, false},  {true, 0x0101, false, false, false, false, false},
        {false, 0x0101, true, false, false, false, false}, // what needs the unit waits for it,
        {false, 0x0000, true, false, false, false, false}, // whatever a stale register says
    };
    // A moving focuser (0x0001) leaves only rotator actions enabled, and a moving rotator (0x0100)
    // leaves only focuser ones. With both moving nothing is enabled. Without an identified unit
    // only maintenance is, whatever the register holds.
    for (const Case& c : cases) {
        const ActionStates s = actionStates(c.identified, c.reg);
        EXPECT_EQ(s.maintenance, c.maintenance);
        EXPECT_EQ(s.focuser, c.focuser);
        EXPECT_EQ(s.rotator, c.rotator);
        EXPECT_EQ(s.both, c.both);
        EXPECT_EQ(s.unit, c.unit);
    }
}

TEST(PanelState, StatusTextTorqueAndColours)
{
    // Bit 0x4000 decides whether the display is reported connected. When the driver is not linked,
    // the text is only "DRIVER DISCONNECTED".
    EXPECT_EQ(statusBarText(false, 0x4000, "1.4"), "DRIVER DISCONNECTED");
    EXPECT_EQ(statusBarText(true, 0x4000, "1.4 (M:258 C:3 MS:7)"),
              "DRIVER CONNECTED - DISPLAY CONNECTED | Driver Ver: 1.4 (M:258 C:3 MS:7)");
    EXPECT_EQ(statusBarText(true, 0, "?"), "DRIVER CONNECTED - DISPLAY DISCONNECTED | Driver Ver: ?");
    // The five numbers map as M:first, C:second, third.fourth as the version and MS:fifth, so
    // {258, 3, 1, 4, 7} gives "1.4 (M:258 C:3 MS:7)". Unlinked gives "?".
    EXPECT_EQ(versionText(true, {258, 3, 1, 4, 7}), "1.4 (M:258 C:3 MS:7)");
    EXPECT_EQ(versionText(false, {258, 3, 1, 4, 7}), "?");

    // Unlinked gives tag -1 and a disabled control whatever the register holds. Linked, 0x1010
    // with both bits gives tag 1 captioned "TORQUE OFF", and 0x1000 is captioned "TORQUE ON".
    EXPECT_EQ(torqueState(false, 0x1010).tag, -1);
    EXPECT_FALSE(torqueState(false, 0x1010).enabled);
    EXPECT_EQ(torqueState(true, 0x1010).tag, 1);
    EXPECT_EQ(torqueState(true, 0x1010).caption, "TORQUE OFF");
    EXPECT_EQ(torqueState(true, 0x0010).tag, 0); // one awake bit alone is asleep
    EXPECT_EQ(torqueState(true, 0x1000).caption, "TORQUE ON");

    // Origin, no origin and not connected are three colours, each with its meaning in the tooltip.
    EXPECT_EQ(positionPanelColour(true, 0x0004, status::FocOrigin), QColor(173, 255, 47));
    // Disconnected wins over the register: the panel is red even with the focuser origin bit set.
    EXPECT_EQ(positionPanelColour(false, 0x0004, status::FocOrigin), QColor(Qt::red));
    // 0x0004 carries the focuser origin only, so the rotator on the same register is orange.
    EXPECT_EQ(positionPanelColour(true, 0x0004, status::RotOrigin), QColor(255, 165, 0));
    EXPECT_EQ(positionPanelState(true, 0x0004, status::RotOrigin), StateColour::NoOrigin);
    for (StateColour s : {StateColour::Good, StateColour::NoOrigin, StateColour::Bad}) {
        const QString tip = positionPanelToolTip(s);
        EXPECT_TRUE(tip.contains("no origin") && tip.contains("not connected") && tip.contains("origin acquired"))
            << tip.toStdString();
    }
    EXPECT_TRUE(positionPanelToolTip(StateColour::NoOrigin).startsWith("Connected, no origin"));
}

TEST(PanelState, DiagnosisTexts)
{
    EXPECT_EQ(diagnosisText(0x0200, status::RotDiagnosis, 7), "???");
    EXPECT_EQ(diagnosisText(0x0000, status::RotDiagnosis, 7), "");
    EXPECT_EQ(diagnosisText(0x0002, status::FocDiagnosis, 1), "Bad configuration");
    EXPECT_EQ(errorCodeText(2), "Homing sensor error");
    EXPECT_EQ(errorCodeText(3), "Driver firmware error");
    EXPECT_EQ(errorCodeText(4), "Motor driver alarm");
    EXPECT_EQ(errorCodeText(0), "???");
}

TEST(PanelState, LinkCheckAndSwitches)
{
    // Answer values 0 and 255 both count as the right socket, while 1 and 254 show another one.
    EXPECT_EQ(classifyLink(false, false, 0), LinkCheck::PortNotOpen);
    EXPECT_EQ(classifyLink(true, false, 0), LinkCheck::NoAnswer);
    EXPECT_EQ(classifyLink(true, true, 0), LinkCheck::Ok);
    EXPECT_EQ(classifyLink(true, true, 255), LinkCheck::Ok);
    EXPECT_EQ(classifyLink(true, true, 1), LinkCheck::WrongSocket);
    EXPECT_EQ(classifyLink(true, true, 254), LinkCheck::WrongSocket);

    struct Case {
        QStringList args;
        bool reg;
    } cases[] = {
        {{"/bin/panel"}, false},
        {{"/bin/panel", "-reg"}, true},
        {{"/bin/panel", "-REG"}, true},
        {{"/bin/panel", "-Reg"}, true},
        {{"/bin/panel", "-regx"}, false},
        {{"/bin/panel", "reg"}, false},
        {{"-reg"}, true}, // the program path itself is looked at too
    };
    // The switch must be exactly "-reg" in any letter case, and the first argument counts as well.
    for (const Case& c : cases)
        EXPECT_EQ(hasRegisterSwitch(c.args), c.reg) << c.args.join(' ').toStdString();

    EXPECT_EQ(pacingCaption(true), "Debug abilitato: -1");
    EXPECT_EQ(pacingCaption(false), "Debug abilitato: 0");
}

TEST(PortScan, ComNamesThatResolveThenUsbDevicesInNumberOrder)
{
    qz::test::TempDir ports, dev;
    std::ofstream(dev / "node").put('x');
    for (const char* name : {"COM0", "COM99", "COM7"})
        fs::create_symlink(dev / "node", ports / name);
    fs::create_symlink(dev / "gone", ports / "COM5"); // unit unplugged: dangling link
    fs::create_symlink(dev / "node", ports / "COM100");
    for (const char* name : {"ttyUSB10", "ttyUSB2", "ttyACM0", "ttyS0"})
        std::ofstream(dev / name).put('x');

    // COM100 resolves yet is not expected, COM5 dangles, and ttyS0 is not listed. COM names come
    // first in numeric order, then ttyUSB nodes by number (2 before 10), then ttyACM.
    const QStringList found = scanPorts(QString::fromStdString(ports.str()), QString::fromStdString(dev.str()), "");
    const QString d = QString::fromStdString(dev.str());
    EXPECT_EQ(found, QStringList({"COM0", "COM7", "COM99", d + "/ttyUSB2", d + "/ttyUSB10", d + "/ttyACM0"}));

    // Missing folders give an empty list rather than an error.
    EXPECT_TRUE(scanPorts("/nonexistent/ports", "/nonexistent/dev", "/nonexistent/by-id").isEmpty());
}

} // namespace
