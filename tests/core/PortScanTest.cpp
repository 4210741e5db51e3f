/*
 * Checks how serial ports are found and labelled. byIdDescription turns a by-id link name into
 * readable text, and scanPortEntries joins COM links, live by-id links and device nodes into
 * name/label pairs. The combo box helpers show labels but hand back names. Panel tests show a
 * saved by-id choice surviving a replug, and a status-bar hint that says which port to pick.
 */
#include "PortScan.h"
#include "Config.h"
#include "PanelFixture.h"
#include "TempDir.h"
#include "ui_Maindromifoc.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace qz;
using namespace qz::core;
using namespace qz::test;
namespace fs = std::filesystem;

namespace {

QString q(const fs::path& p)
{
    return QString::fromStdString(p.string());
}

TEST(PortScan, DescriptionFromTheByIdLinkName)
{
    const struct {
        const char* link;
        const char* description;
    } cases[] = {
        {"usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "FTDI FT232R USB UART A50285BI"},
        {"usb-Arduino__www.arduino.cc__0043_75230313-if00", "Arduino www.arduino.cc 0043 75230313"},
        {"usb-1a86_USB_Serial-if00-port0", "1a86 USB Serial"},
        {"pci-Some_Card-if0A", "Some Card"},
        {"odd_name_without_bus", "odd name without bus"}, // kept whole
        {"usb-QZ-2_Driver-if01-port3", "QZ-2 Driver"},
    };
    // Per the cases, the bus prefix before the first hyphen and the trailing -if and -port parts
    // are cut, and each run of underscores becomes one space. Hyphens inside the name stay, and a
    // name with no recognised bus prefix is only respaced.
    for (const auto& c : cases)
        EXPECT_EQ(byIdDescription(c.link), c.description) << c.link;
}

TEST(PortScan, StableAdapterNamesBetweenComNamesAndDevicesWithoutDanglingLinks)
{
    TempDir ports, dev, byId;
    for (const char* name : {"ttyUSB0", "ttyACM0"})
        std::ofstream(dev / name).put('x');
    fs::create_symlink(dev / "ttyUSB0", ports / "COM4");
    fs::create_symlink(dev / "ttyUSB0", byId / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    fs::create_symlink(dev / "ttyACM0", byId / "usb-Arduino_Uno_7523-if00");
    fs::create_symlink(dev / "ttyUSB9", byId / "usb-Gone_Adapter-if00-port0"); // unplugged, link left behind

    // The order is COM names first, then live by-id links sorted by name with their node in
    // brackets, then the device nodes. The dangling ttyUSB9 link is left out, while ttyUSB0
    // appears three times: as COM4, by its by-id link and by node.
    const QList<PortEntry> found = scanPortEntries(q(ports.path()), q(dev.path()), q(byId.path()));
    const QList<PortEntry> expected = {
        {"COM4", "COM4"},
        {q(byId / "usb-Arduino_Uno_7523-if00"), "Arduino Uno 7523 (ttyACM0)"},
        {q(byId / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"), "FTDI FT232R USB UART A50285BI (ttyUSB0)"},
        {q(dev / "ttyUSB0"), q(dev / "ttyUSB0")},
        {q(dev / "ttyACM0"), q(dev / "ttyACM0")},
    };
    ASSERT_EQ(found.size(), expected.size());
    for (qsizetype i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].name, expected[i].name) << i;
        EXPECT_EQ(found[i].label, expected[i].label) << i;
    }

    // The list shows labels; every use of the selection gets the name.
    QComboBox list;
    setPortItems(&list, found);
    EXPECT_EQ(list.itemText(2), "FTDI FT232R USB UART A50285BI (ttyUSB0)");
    EXPECT_EQ(portNameAt(&list, 2), expected[2].name);
    EXPECT_EQ(portNameAt(&list, 0), "COM4");
    // Index -1 and index 5, one past the five items, both give an empty name.
    EXPECT_EQ(portNameAt(&list, -1), "");
    EXPECT_EQ(portNameAt(&list, 5), "");
    EXPECT_EQ(portNames(&list).size(), 5);

    // The environment names the folder where the system keeps the links.
    qputenv("QZ_SERIAL_BY_ID_DIR", byId.str().c_str());
    // serialByIdFolder follows QZ_SERIAL_BY_ID_DIR, and falls back to /dev/serial/by-id once that
    // is cleared.
    EXPECT_EQ(serialByIdFolder(), q(byId.path()));
    // With no ports folder and a missing device folder, the two entries found are the two live
    // by-id links.
    EXPECT_EQ(scanPorts("", "/nonexistent/dev").size(), 2);
    qunsetenv("QZ_SERIAL_BY_ID_DIR");
    EXPECT_EQ(serialByIdFolder(), "/dev/serial/by-id");
}

QLabel* portHint(core::TDromiFoc& p)
{
    // This is null when the status bar has no label named PortHint.
    return p.form().StatusBar->findChild<QLabel*>("PortHint");
}

TEST(PortScan, SavedAdapterFoundAgainAfterAReplugAndOpenedByItsStableName)
{
    PanelFixture f;
    f.startUnit();
    const fs::path link = f.folder / "by-id" / "usb-QZ_Motor_Driver_0001-if00-port0";
    fs::create_symlink(f.unit->portPath(), link);
    // The saved port is the stable by-id link, not the pty node, so the selection has to be
    // matched by that name.
    f.writeCfgIni("[SETUP]\ncomPort=" + q(link) + "\n");
    f.makePanel();
    core::TDromiFoc& p = *f.panel;

    QComboBox* ports = p.context().comPort;
    ASSERT_EQ(portNameAt(ports, ports->currentIndex()), q(link));
    EXPECT_TRUE(ports->currentText().startsWith("QZ Motor Driver 0001 (")) << ports->currentText().toStdString();
    // The settings dialog's list follows the main window's choice.
    EXPECT_EQ(p.settingsDialog().portList()->currentIndex(), ports->currentIndex());
    EXPECT_TRUE(portHint(p)->isHidden());
    ASSERT_EQ(p.SetConnection(false, true), "");
    // Connecting stores the link path, not the node it resolved to.
    EXPECT_TRUE(f.cfgIni().contains("comPort=" + q(link)));

    // Unplugged and plugged in again: the adapter comes back on another node
    // and the system moves the link. The same selection connects.
    EXPECT_EQ(p.SetConnection(true, false), "");
    qzsim::Options options;
    options.configFile = QZ_SOURCE_DIR "/data/config/default/config.xml";
    // A fresh unit gets a new pty, standing for the adapter on another node, and the link is then
    // moved to it.
    f.unit = std::make_unique<qzsim::Unit>(std::move(options));
    ASSERT_TRUE(f.unit->start());
    fs::remove(link);
    fs::create_symlink(f.unit->portPath(), link);
    ASSERT_EQ(p.SetConnection(false, true), "");
    EXPECT_GT(f.unit->commandCount(128), 10); // the new unit sent the whole parameter set
}

TEST(PortScan, StatusBarSaysWhichPortToChoose)
{
    {
        // First start: nothing saved, the unit's port is listed but not chosen.
        PanelFixture f;
        // A fresh fixture per block gives each case empty configuration and by-id folders.
        f.startUnit();
        f.makePanel();
        QLabel* hint = portHint(*f.panel);
        ASSERT_TRUE(hint);
        EXPECT_FALSE(hint->isHidden());
        EXPECT_EQ(hint->text(), "Choose the port of the QZ in the list, then press Connect");
        // No message box is raised; the hint alone guides the operator.
        EXPECT_TRUE(f.dialogs.boxes.empty());
        ASSERT_EQ(f.connect(), "");
        EXPECT_TRUE(hint->isHidden());
    }
    {
        // The saved adapter's link points nowhere: the list does not offer it,
        // the status bar names it, and the saved choice is kept.
        PanelFixture f;
        f.startUnit();
        const fs::path link = f.folder / "by-id" / "usb-QZ_Motor_Driver_0001-if00-port0";
        fs::create_symlink(f.folder / "gone", link);
        f.writeCfgIni("[SETUP]\ncomPort=" + q(link) + "\n");
        f.makePanel();
        // With no listed match, the combo box has no selection at all.
        EXPECT_EQ(f.panel->context().comPort->currentIndex(), -1);
        EXPECT_EQ(portHint(*f.panel)->text(), "Port " + q(link) +
                                                  " not found: plug in its adapter and press Refresh, or choose "
                                                  "another port");
        EXPECT_TRUE(f.dialogs.boxes.empty());
        // The missing port is not written away: cfg.ini still names it.
        EXPECT_TRUE(f.cfgIni().contains("comPort=" + q(link)));
    }
}

} // namespace
