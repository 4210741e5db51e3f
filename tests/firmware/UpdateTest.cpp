// Driver and display firmware updates of a panel wired to the simulated
// unit: archive in, programmed lines in the simulated boot loader, the kept
// parameter, the reported version and every message; and each way it can fail.

#include "BusLineHandler.h"
#include "Clock.h"
#include "Communicationobjects.h"
#include "Displaycommunication.h"
#include "FirmwareFixtures.h"
#include "FirmwareHost.h"
#include "LentBusTime.h"
#include "PanelFixture.h"
#include "Translator.h"
#include "Waitform.h"
#include "ui_Maindromifoc.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>

using namespace std::chrono_literals;
using qz::firmware::ArchiveKind;
using qz::test::Line;
using qzsim::bus::BusLineHandler;
using qzsim::bus::SlaveConfig;

namespace {

const QString kAskDriver = "Eseguire l'aggiornamento del firmware del driver?";
const QString kAskDisplay = "Eseguire l'aggiornamento del firmware del display?";
const QString kReconnectFailed = "Riconnessione al driver non riuscita. Spegnere e riaccendere il driver e tentare "
                                 "una nuova connessione ed una nuova riprogrammazione.";
const QString kHomingWarning = "VERIFICARE VISIVAMENTE IL CORRETTO POSIZIONAENTO DEL DEROTATORE IN FASE DI HOMING!";

QString programmingError(const QString& error)
{
    return "Errore in fase di programmazione. La programmazione non è terminata correttamente. (ERRORE: " + error +
           "). Verificare le connessioni e riprovare.";
}

QString programmedText(const QString& file)
{
    return "Programmazione del file " + file + " avvenuta correttamente";
}

// Firmware whose version line says 2.5 (driver) or 3.1 (display), then data.
QByteArray firmware(std::uint8_t major, std::uint8_t minor)
{
    return qz::test::firmwareText({QString(":515A56%1%2").arg(major, 2, 16, QChar('0')).arg(minor, 2, 16, QChar('0')),
                                   ">00112233445566778899AABBCCDDEEFF", "@FE01"});
}

std::vector<Line> expectedLines(std::uint8_t major, std::uint8_t minor)
{
    return {{34, {'Q', 'Z', 'V', major, minor}},
            {32, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
            {33, {0xFE, 0x01}}};
}

std::vector<Line> linesOf(const BusLineHandler& h)
{
    std::vector<Line> out;
    for (const auto& l : h.programmed())
        out.push_back({l.command, l.data});
    return out;
}

std::shared_ptr<BusLineHandler> driverBootLoader(std::uint8_t kind = 250, bool restarts = true)
{
    SlaveConfig c;
    c.address = 0;
    c.serial = 0x0101;
    c.identity = {kind, 0, 1, 0, 0};
    c.finishOnEnd = restarts;
    return std::make_shared<BusLineHandler>(c);
}

// A break does not cross a pseudo-terminal, and no quiet spell on the line
// tells the panel's break apart from the pauses of a bus session (the library
// listens for up to its read time-out before it takes the bus). The panel
// pauses 1000 ms right after its break: this clock plays the break on the
// simulated unit when such a pause starts, and otherwise sleeps for real.
class BreakPlayingClock : public qz::Clock {
public:
    explicit BreakPlayingClock(qz::test::PanelFixture& f) : f_(f) {}
    bool playBreak = true;
    time_point now() override { return qz::systemClock().now(); }
    void sleepFor(std::chrono::microseconds d) override
    {
        if (playBreak && d >= 1000ms && f_.unit && f_.unit->lineMode() == qzsim::LineMode::Transparent)
            f_.unit->leaveTransparentMode();
        qz::systemClock().sleepFor(d);
    }

private:
    qz::test::PanelFixture& f_;
};

struct UpdateRig {
    qz::test::TempDir files;
    qz::test::PanelFixture f;
    qz::test::ScopedTempFolder tmp; // after the folders above, which live elsewhere
    BreakPlayingClock clock{f};
    qz::ScopedClock scopedClock{clock};
    // The bus library's deadlines wait while the simulated unit is busy answering.
    qz::test::LentBusTime busTime{[this] { return f.unit && f.unit->working(); }};

    QString start(qzsim::Options o = {})
    {
        QString error = f.startConnected(std::move(o));
        qz::setCurrentLanguage(QString()); // the designed texts
        f.tick();                          // cached status: the display bit
        return error;
    }
    QString archive(const char* name, const QByteArray& content, ArchiveKind kind)
    {
        return qz::test::makeArchive(files, name, content, kind);
    }
    void choose(const QString& file)
    {
        f.dialogs.answers.push_back(qz::Answer::Yes);
        f.dialogs.fileNames.push_back(file);
    }
};

TEST(FirmwareUpdate, DriverUpdateProgramsRestartsAndKeepsTheRotatorSemicircle)
{
    UpdateRig r;
    qzsim::Options o;
    o.semiCircle = 1;
    ASSERT_EQ(r.start(o), "");
    auto boot = driverBootLoader();
    r.f.unit->setBootLoader(boot);
    // A live value that a restart would lose: the update must put it back.
    ASSERT_TRUE(r.f.unit->setParameter("semiCircle_rotator", 0, 0));
    const int notified = r.f.unit->displayNotifications();

    r.choose(r.archive("driver.drvc", firmware(2, 5), ArchiveKind::DriverFirmware));
    r.f.panel->form().FlashDriver->trigger();

    EXPECT_EQ(linesOf(*boot), expectedLines(2, 5));
    EXPECT_EQ(r.f.dialogs.boxTexts(), QStringList({kAskDriver, programmedText("driver.drvc")}));
    EXPECT_TRUE(r.f.panel->comm().IsConnected());
    EXPECT_EQ(r.f.panel->comm().version_major, 2);
    EXPECT_EQ(r.f.panel->comm().version_minor, 5);
    EXPECT_EQ(r.f.unit->parameter("semiCircle_rotator"), 0);
    EXPECT_TRUE(qz::test::waitFor([&] { return r.f.unit->displayNotifications() == notified + 1; }))
        << "the display hears that its parameters changed";
    EXPECT_TRUE(r.tmp.entries().isEmpty()) << "the unpacked firmware is gone";
    EXPECT_TRUE(r.f.panel->isEnabled());
}

// A driver left in its boot loader by an earlier attempt does not answer
// the first connection: it is programmed all the same, the document's value
// of the kept parameter goes back, and the operator is told to check homing.
TEST(FirmwareUpdate, DriverAlreadyInItsBootLoaderIsProgrammedWithTheHomingWarning)
{
    UpdateRig r;
    qzsim::Options o;
    o.semiCircle = 1;
    ASSERT_EQ(r.start(o), "");
    auto boot = driverBootLoader();
    r.f.unit->setBootLoader(boot);
    r.f.panel->comm().StartFirmwareUpdate();
    ASSERT_EQ(r.f.unit->lineMode(), qzsim::LineMode::Boot);

    r.choose(r.archive("driver.drvc", firmware(2, 6), ArchiveKind::DriverFirmware));
    r.f.panel->form().FlashDriver->trigger();

    EXPECT_EQ(linesOf(*boot), expectedLines(2, 6));
    EXPECT_EQ(r.f.dialogs.boxTexts(), QStringList({kAskDriver, programmedText("driver.drvc"), kHomingWarning}));
    EXPECT_EQ(r.f.panel->comm().version_minor, 6);
    EXPECT_EQ(r.f.unit->parameter("semiCircle_rotator"), 1);
}

// Transparent mode ends with the break played at the panel's pause, or, as in
// the qzsim program, with the end of the display's programming pass.
TEST(FirmwareUpdate, DisplayUpdateThroughTransparentModeAndBack)
{
    for (bool played : {true, false}) {
        SCOPED_TRACE(played ? "break played" : "ended by the programming pass");
        UpdateRig r;
        ASSERT_EQ(r.start(), "");
        r.clock.playBreak = played;
        auto display = qzsim::bus::makeDisplayBootLoader(!played);
        r.f.unit->setDisplayBootLoader(display);

        r.choose(r.archive("display.dsplc", firmware(3, 1), ArchiveKind::DisplayFirmware));
        r.f.panel->form().FlashDisplay->trigger();

        EXPECT_EQ(linesOf(*display), expectedLines(3, 1));
        EXPECT_EQ(r.f.dialogs.boxTexts(), QStringList({kAskDisplay, programmedText("display.dsplc")}));
        EXPECT_EQ(r.f.unit->lineMode(), qzsim::LineMode::Driver);
        EXPECT_TRUE(r.f.panel->comm().IsConnected());
        ASSERT_TRUE(r.f.panel->displayLink().ReadDisplayIdentity());
        EXPECT_EQ(r.f.panel->displayLink().version_major, 3);
        EXPECT_EQ(r.f.panel->displayLink().version_minor, 1);
        EXPECT_EQ(r.f.panel->comm().version_major, 1) << "the driver's own firmware is untouched";
        EXPECT_TRUE(r.tmp.entries().isEmpty());
    }
}

TEST(FirmwareUpdate, DisplayNotConnectedAsksForReprogrammingModeAndGoesOn)
{
    UpdateRig r;
    qzsim::Options o;
    o.displayPresent = false;
    ASSERT_EQ(r.start(o), "");
    auto display = qzsim::bus::makeDisplayBootLoader();
    r.f.unit->setDisplayBootLoader(display);
    r.choose(r.archive("display.dsplc", firmware(3, 2), ArchiveKind::DisplayFirmware));
    r.f.dialogs.answers.push_back(qz::Answer::Ok);
    r.f.panel->form().FlashDisplay->trigger();
    EXPECT_EQ(r.f.dialogs.boxTexts(),
              QStringList({kAskDisplay, "Accertarsi che il display sia in modalità riprogrammazione e premere OK",
                           programmedText("display.dsplc")}));
    EXPECT_EQ(linesOf(*display), expectedLines(3, 2));
}

// Every failure ends in its message, with the panel enabled, the firmware
// file gone and the port given back to the panel when the unit is there.
TEST(FirmwareUpdate, DriverUpdateFailuresSayWhatWentWrong)
{
    struct Case {
        const char* what;
        QByteArray content;                      // empty: a file that is no archive
        std::function<void(UpdateRig&)> arrange; // before the update
        QStringList boxes;                       // after the question
        bool unitBack;                           // the panel is connected again afterwards
        bool programmed;
    };
    const QByteArray good = firmware(2, 5);
    const Case cases[] = {
        {"archive that does not open", {}, nullptr, {"Unexpected ERROR!"}, true, false},
        {"wrong boot loader",
         good,
         [](UpdateRig& r) { r.f.unit->setBootLoader(driverBootLoader(251)); },
         {programmingError("Invalid bootloader!"), kReconnectFailed},
         false,
         false},
        {"missing bus library",
         good,
         [](UpdateRig& r) { r.f.panel->firmware().busLibrary = "libQZBUS-missing.so"; },
         {programmingError("Programming initialization error"), kReconnectFailed},
         false,
         false},
        {"firmware without the header",
         ":0A1B\r\n",
         nullptr,
         {programmingError("Programming error"), kReconnectFailed},
         false,
         false},
        {"unit that does not come back",
         good,
         [](UpdateRig& r) { r.f.unit->setBootLoader(driverBootLoader(250, false)); },
         {kReconnectFailed},
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateRig r;
        ASSERT_EQ(r.start(), "");
        r.f.unit->setBootLoader(driverBootLoader());
        if (c.arrange)
            c.arrange(r);
        QString file;
        if (c.content.isEmpty()) {
            file = QString::fromStdString((r.files / "foreign.drvc").string());
            qz::test::writeFile(file, "not an archive");
        } else {
            file = r.archive("driver.drvc", c.content, ArchiveKind::DriverFirmware);
        }
        r.choose(file);
        r.f.panel->form().FlashDriver->trigger();

        EXPECT_EQ(r.f.dialogs.boxTexts(), QStringList{kAskDriver} + c.boxes);
        EXPECT_EQ(r.f.panel->comm().IsConnected(), c.unitBack);
        EXPECT_TRUE(r.f.panel->isEnabled());
        EXPECT_FALSE(r.f.panel->waitWindow().isVisible());
        EXPECT_TRUE(r.tmp.entries().isEmpty());
        if (c.content.isEmpty()) {
            EXPECT_EQ(r.f.unit->commandCount(0), 0) << "the unit was not touched";
        } else {
            EXPECT_EQ(r.f.unit->lineMode(), c.unitBack ? qzsim::LineMode::Driver : qzsim::LineMode::Boot);
        }
    }
}

// The unit goes away while its firmware is being written.
TEST(FirmwareUpdate, UnitVanishingMidUpdateEndsInMessagesNotAHang)
{
    UpdateRig r;
    ASSERT_EQ(r.start(), "");
    r.f.unit->setBootLoader(driverBootLoader());
    QStringList lines;
    for (int i = 0; i < 40; ++i)
        lines << ":00112233445566778899";
    r.choose(r.archive("driver.drvc", qz::test::firmwareText(lines), ArchiveKind::DriverFirmware));
    QTimer pull;
    QObject::connect(&pull, &QTimer::timeout, [&] {
        if (r.f.panel->waitWindow().LabelInfo()->text() == "Programming..." &&
            r.f.panel->waitWindow().MyProgressBar()->value() > 0 && !r.f.unit->portPath().empty())
            r.f.unit->unplug();
    });
    pull.start(0);
    r.f.panel->form().FlashDriver->trigger();
    pull.stop();
    EXPECT_EQ(r.f.dialogs.boxTexts(),
              QStringList({kAskDriver, programmingError("Programming error"), kReconnectFailed}));
    EXPECT_TRUE(r.f.panel->isEnabled());
    EXPECT_FALSE(r.f.panel->comm().IsConnected());
}

TEST(FirmwareUpdate, NoAndCancelChangeNothing)
{
    UpdateRig r;
    ASSERT_EQ(r.start(), "");
    const QString file = r.archive("driver.drvc", firmware(2, 5), ArchiveKind::DriverFirmware);
    r.f.dialogs.answers.push_back(qz::Answer::No);
    r.f.panel->form().FlashDriver->trigger();
    r.f.dialogs.answers.push_back(qz::Answer::Yes);
    r.f.dialogs.fileNames.push_back(std::nullopt);
    r.f.panel->form().FlashDisplay->trigger();
    EXPECT_EQ(r.f.dialogs.boxTexts(), QStringList({kAskDriver, kAskDisplay}));
    EXPECT_EQ(r.f.unit->commandCount(0), 0);
    EXPECT_EQ(r.f.unit->commandCount(10), 0);
    EXPECT_TRUE(r.f.panel->comm().IsConnected());
}

TEST(FirmwareUpdate, TransparentModeServiceButtons)
{
    UpdateRig r;
    ASSERT_EQ(r.start(), "");
    r.f.panel->firmware().Button12->click();
    EXPECT_EQ(r.f.unit->lineMode(), qzsim::LineMode::Transparent);
    EXPECT_FALSE(r.f.panel->comm().GetPort()->IsOpen()) << "the line is left to other software";
    r.f.panel->firmware().Button13->click();
    EXPECT_EQ(r.f.unit->lineMode(), qzsim::LineMode::Driver);
    EXPECT_TRUE(r.f.panel->comm().IsConnected());
    EXPECT_TRUE(r.f.dialogs.boxTexts().isEmpty());
}

} // namespace
