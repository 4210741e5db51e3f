// The programmer with the real bus library, loaded by file name, on a
// simulated bus line: the boot loader check, the echo fall-back, the
// programmed lines, progress, and every error text.

// The simulated line names a member "emit": it comes before Qt's keywords.
#include "SimBusLine.h"
#include "SimBusSlave.h"

#include "FirmwareFixtures.h"
#include "LentBusTime.h"
#include "Programmazionems.h"
#include "Waitform.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>

using namespace qz::firmware;
using qzsim::bus::SimBusLine;
using qzsim::bus::SimBusSlave;
using qzsim::bus::SlaveConfig;

namespace {

// One scenario: whether the boot loader is on the line and how it answers, the firmware bytes, the
// bus library to load, the text Run must return (empty for success), and whether programmed lines
// are expected.
struct Case {
    const char* what;
    bool slavePresent = true;
    SlaveConfig slave{};
    QByteArray firmware; // empty: the file does not exist
    QString library = QString::fromLatin1(kBusLibraryName);
    QString expected;
    bool programs = false;
};

// A slave at address 0 whose identity begins with kind. In the cases below 250 passes the check
// and 251 gets "Invalid bootloader!". echoes sets the simulated line's echo behaviour.
SlaveConfig bootLoader(std::uint8_t kind = 250, bool echoes = false)
{
    SlaveConfig c;
    c.address = 0;
    c.identity = {kind, 0, 1, 0, 0};
    c.lineEchoes = echoes;
    return c;
}

TEST(Programmer, RunsAgainstTheBootLoaderOrSaysWhyNot)
{
    const QByteArray firmware = qz::test::firmwareText({":0A1B", "skipped line", ">C0FFEE", "@00"});
    // Lines marked ':', '>' and '@' become commands 34, 32 and 33, each carrying the hex bytes
    // after its mark. For example ">C0FFEE" becomes {32, {0xC0, 0xFF, 0xEE}}. The unmarked line
    // sends nothing.
    const std::vector<qz::test::Line> expectedLines = {{34, {0x0A, 0x1B}}, {32, {0xC0, 0xFF, 0xEE}}, {33, {0x00}}};
    const Case cases[] = {
        {"boot loader", true, bootLoader(), firmware, kBusLibraryName, "", true},
        {"boot loader only on an echoing line", true, bootLoader(250, true), firmware, kBusLibraryName, "", true},
        {"another boot loader", true, bootLoader(251), firmware, kBusLibraryName, "Invalid bootloader!", false},
        {"nobody on the line", false, bootLoader(), firmware, kBusLibraryName, "Connection error. Device not found!",
         false},
        {"missing firmware file", true, bootLoader(), QByteArray(), kBusLibraryName, "Programming error", false},
        {"file without the header", true, bootLoader(), ":0A1B\r\n:0C0D\r\n", kBusLibraryName, "Programming error",
         false},
        {"line longer than the line buffer", true, bootLoader(), qz::test::firmwareText({":" + QString(300, 'A')}),
         kBusLibraryName, "Programming error", false},
        {"no library", true, bootLoader(), firmware, "libQZBUS-missing.so", "Programming initialization error", false},
        {"library without the destroy export", true, bootLoader(), firmware, QZ_NODESTROY_LIBRARY,
         "Programming initialization error", false},
    };
    qz::test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimBusLine line;
        ASSERT_TRUE(line.ok());
        // Lends bus time while the simulated line is working, so the library's time-outs wait
        // through the simulator's replies.
        qz::test::LentBusTime busTime{[&] { return line.working(); }};
        // The slave is made even when it is not added, so its record can still be read afterwards
        // and shown to be empty.
        auto slave = std::make_shared<SimBusSlave>(c.slave);
        if (c.slavePresent)
            line.addNode(slave);
        const QString file = QString::fromStdString((dir / "fw.txt").string());
        // The firmware file is removed in every case, so a case without firmware does not find the
        // previous case's file.
        QFile::remove(file);
        if (!c.firmware.isEmpty())
            qz::test::writeFile(file, c.firmware);

        qz::TFormWait wait;
        MSComm programmer(&wait);
        programmer.portName = QString::fromStdString(line.path());
        programmer.firmwareFile = file;
        programmer.libraryName = c.library;
        // Run returns the error text, and the wait window must be hidden again on every path.
        EXPECT_EQ(programmer.Run(), c.expected);
        EXPECT_FALSE(wait.isVisible());

        std::vector<qz::test::Line> lines;
        int begins = 0;
        // Reads the slave's record while holding the line's lock, because the slave is shared with
        // the simulated line.
        line.withLock([&] {
            for (const auto& l : slave->programmed())
                lines.push_back({l.command, l.data});
            begins = slave->begins();
        });
        if (c.programs) {
            EXPECT_EQ(lines, expectedLines);
            // The progress bar's maximum is the firmware's size in bytes, and the bar ends full.
            EXPECT_EQ(wait.MyProgressBar()->value(), wait.MyProgressBar()->maximum());
            EXPECT_EQ(wait.MyProgressBar()->maximum(), firmware.size());
        } else {
            EXPECT_TRUE(lines.empty());
        }
        // These cases stop before programming starts, so the slave never saw a begin.
        if (c.expected == "Invalid bootloader!" || c.library != kBusLibraryName || c.firmware.isEmpty()) {
            EXPECT_EQ(begins, 0) << "nothing was sent to program";
        }
        // A library that does not load never opens the port, so nothing reached the line from it.
        if (c.library != kBusLibraryName) {
            EXPECT_TRUE(line.fromLibrary().empty()) << "the port was never opened";
        }
    }
}

// While the library programs, the wait window shows the work and window
// events run, but the main window takes no input.
TEST(Programmer, PanelStaysAliveButDisabledWhileProgramming)
{
    SimBusLine line;
    qz::test::LentBusTime busTime{[&] { return line.working(); }};
    line.addNode(std::make_shared<SimBusSlave>(bootLoader()));
    qz::test::TempDir dir;
    const QString file = QString::fromStdString((dir / "fw.txt").string());
    QStringList lines;
    // Twenty data lines keep programming running long enough for the probe to see it.
    for (int i = 0; i < 20; ++i)
        lines << ":0102030405060708";
    qz::test::writeFile(file, qz::test::firmwareText(lines));

    QWidget mainWindow;
    auto* wait = new qz::TFormWait(&mainWindow);
    mainWindow.show();
    int ticks = 0;
    bool everEnabled = false;
    int maxSeen = 0;
    QTimer probe;
    // A zero-interval timer fires whenever events are processed. While the label reads
    // "Programming...", it counts ticks, records whether the main window was ever enabled and
    // keeps the highest progress seen.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (wait->LabelInfo()->text() != "Programming...")
            return;
        ++ticks;
        everEnabled = everEnabled || mainWindow.isEnabled();
        maxSeen = std::max(maxSeen, wait->MyProgressBar()->value());
        EXPECT_TRUE(wait->isVisible());
    });
    probe.start(0);

    FirmwareRunContext context;
    context.mainWindow = &mainWindow;
    context.wait = wait;
    context.portName = QString::fromStdString(line.path());
    // Programming must keep events running with the main window disabled, then enable the window
    // again and hide the wait window, as the checks below show.
    EXPECT_EQ(RunFirmwareUpdate(context, file, kBootLoaderKind), QString());
    EXPECT_GT(ticks, 0) << "window events ran during programming";
    EXPECT_FALSE(everEnabled);
    EXPECT_GT(maxSeen, 0);
    EXPECT_TRUE(mainWindow.isEnabled());
    EXPECT_FALSE(wait->isVisible());
}

} // namespace
