/*
 * Drives the whole panel against the simulated unit through PanelFixture, which starts the unit,
 * builds the TDromiFoc window and records each message box, answering from a queue of canned
 * answers. The tests follow the link through its states: a connect and what it shows, each way a
 * connect can fail, the client count that shares one link, the settings dialog, the private
 * disconnect event, the close questions and the configuration download. Each test builds its own
 * fixture, so no link, cache or dialog state carries from one test to the next.
 */
#include "Connection.h"
#include "CachedValues.h"
#include "Communicationobjects.h"
#include "Config.h"
#include "Configmodule.h"
#include "PanelFixture.h"
#include "Session.h"
#include "TrayAnimation.h"
#include "Waitform.h"
#include "ui_Maindromifoc.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

using namespace qz;
using namespace qz::test;

namespace {

const QString UnableToConnect = "Device connection error. Unable to connect DromiFoc driver. Please check connection "
                                "and serial port number";

TEST(Connection, ConnectsShowsTheLinkAndStoresThePort)
{
    PanelFixture f;
    ASSERT_EQ(f.startConnected(), "");
    core::TDromiFoc& p = *f.panel;
    EXPECT_TRUE(p.IsLinked());
    EXPECT_EQ(f.timer().interval(), 100);
    EXPECT_EQ(p.context().statusPanel0->text(),
              "DRIVER CONNECTED - DISPLAY CONNECTED | Driver Ver: 1.4 (M:258 C:3 MS:7)");
    // The status panel takes a green background while the link is up.
    EXPECT_EQ(p.context().statusPanel0->palette().color(QPalette::Window), QColor(173, 255, 47));
    EXPECT_TRUE(p.form().ScrollManualFOC->isEnabled());
    EXPECT_TRUE(p.tray().isAnimated());
    EXPECT_TRUE(p.form().MyToolBar->isEnabled());
    EXPECT_TRUE(f.cfgIni().contains("comPort=COM3"));
    // The upload filled the document and the driver was woken for the operator.
    EXPECT_GT(f.unit->commandCount(128), 10);
    EXPECT_EQ(f.unit->commandCount(8), 1);
    // Still showing the cached state: the torque label only changes after the next poll.
    EXPECT_EQ(p.form().Torque->text(), "TORQUE ON"); // the cache is refreshed by the next poll
    f.tick();
    EXPECT_EQ(p.form().Torque->text(), "TORQUE OFF");
    EXPECT_EQ(p.form().Torque->data().toInt(), 1);

    // Passing false for the second argument drops the link; an empty string means success.
    EXPECT_EQ(p.SetConnection(true, false), "");
    EXPECT_FALSE(p.IsLinked());
    EXPECT_EQ(p.context().statusPanel0->text(), "DRIVER DISCONNECTED - Choose the port and click Connect");
    EXPECT_FALSE(p.tray().isAnimated());
    EXPECT_FALSE(p.form().Torque->isEnabled());
    EXPECT_EQ(f.unit->commandCount(3), 0); // disconnecting sends nothing
}

// Writes a copy of the default parameter set without the named parameter: a
// unit built from it refuses that parameter, so the panel's upload fails.
std::string parameterSetWithout(const TempDir& dir, const QString& mname)
{
    QFile in(QZ_SOURCE_DIR "/data/config/default/config.xml");
    EXPECT_TRUE(in.open(QIODevice::ReadOnly));
    QDomDocument doc;
    EXPECT_TRUE(doc.setContent(&in));
    QDomNodeList props = doc.elementsByTagName("property");
    for (int i = 0; i < props.size(); ++i)
        if (props.at(i).toElement().attribute("mname") == mname)
            props.at(i).parentNode().removeChild(props.at(i));
    const std::string path = (dir / "unit.xml").string();
    QFile out(QString::fromStdString(path));
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    // Checks use EXPECT rather than ASSERT because the helper returns a value, so a failed read or
    // write is reported without ending the test.
    out.write(doc.toByteArray());
    return path;
}

TEST(Connection, EachFailureLeavesThePanelDisconnectedWithItsMessage)
{
    TempDir data;
    struct Case {
        const char* name;
        std::function<qzsim::Options()> unit;
        QString port;
        QString message;
    } cases[] = {
        {"port missing", [] { return qzsim::Options{}; }, "COM9",
         "Serial port not valid! Unable to open serial port. Please make sure serial port is not busy"},
        {"silent unit",
         [] {
             qzsim::Options o;
             o.silent = true;
             return o;
         },
         "COM3", UnableToConnect},
        {"display socket",
         [] {
             qzsim::Options o;
             o.wrongSocket = true;
             return o;
         },
         "COM3", "Device connection error. Please change PC plug in DromiFoc connection (display <---> PC inverted)"},
        {"upload refused",
         [&] {
             qzsim::Options o;
             o.configFile = parameterSetWithout(data, "temperature_compensation");
             return o;
         },
         "COM3", "Read error upload serialcode 35"},
    };
    // A fresh fixture per case keeps one failure's state away from the next.
    for (const Case& c : cases) {
        PanelFixture f;
        f.startUnit(c.unit());
        f.makePanel();
        core::TDromiFoc& p = *f.panel;
        // COM9 is added to the list with no unit behind it, so the port-missing case fails at the
        // open.
        p.context().comPort->addItem("COM9");
        p.context().comPort->setCurrentIndex(p.context().comPort->findText(c.port));

        p.form().ConnectAll->trigger();
        ASSERT_EQ(f.dialogs.boxes.size(), 1u) << c.name;
        EXPECT_TRUE(f.dialogs.boxes[0].text.startsWith(c.message))
            << c.name << ": " << f.dialogs.boxes[0].text.toStdString();
        EXPECT_FALSE(p.IsLinked()) << c.name;
        EXPECT_FALSE(p.pollTimer().isActive()) << c.name;
        EXPECT_EQ(p.context().statusPanel0->text(), "DRIVER DISCONNECTED - Choose the port and click Connect")
            << c.name;
        EXPECT_TRUE(p.form().MyToolBar->isEnabled()) << c.name;
        // A failed connection never writes the port to the settings file.
        EXPECT_FALSE(f.cfgIni().contains("comPort")) << c.name;
    }
}

TEST(Connection, ClientsShareOneLink)
{
    PanelFixture f;
    f.startUnit();
    f.makePanel();
    core::TDromiFoc& p = *f.panel;
    p.context().comPort->setCurrentIndex(0);

    EXPECT_EQ(p.SetClientConnected(true), "");
    EXPECT_TRUE(p.IsLinked());
    const int identifications = f.unit->commandCount(2);
    EXPECT_EQ(p.SetClientConnected(true), "");
    // A second take on a link that is already up identifies nothing again; it only raises the
    // count.
    EXPECT_EQ(f.unit->commandCount(2), identifications); // already linked: no new connection
    EXPECT_EQ(p.connection().clientCount(), 2);
    EXPECT_EQ(p.SetClientConnected(false), "");
    EXPECT_TRUE(p.IsLinked());
    EXPECT_EQ(p.SetClientConnected(false), "");
    EXPECT_FALSE(p.IsLinked());
    EXPECT_EQ(p.connection().clientCount(), 0);

    // Give-backs without a take leave the count at zero, so the next
    // client's take and give-back still connect and release the unit.
    EXPECT_EQ(p.SetClientConnected(false), "");
    EXPECT_EQ(p.SetClientConnected(false), "");
    EXPECT_EQ(p.connection().clientCount(), 0);
    EXPECT_EQ(p.SetClientConnected(true), "");
    EXPECT_TRUE(p.IsLinked());
    EXPECT_EQ(p.SetClientConnected(false), "");
    EXPECT_FALSE(p.IsLinked());
    EXPECT_EQ(p.connection().clientCount(), 0);

    // A failed take leaves the count alone.
    p.SetConnection(true, false);
    f.unit->setSilent(true);
    const int before = p.connection().clientCount();
    // The silent unit makes the take fail with the same text a failed manual connect gives.
    EXPECT_EQ(p.SetClientConnected(true), UnableToConnect);
    EXPECT_EQ(p.connection().clientCount(), before);
}

// Connetti and Disconnetti act on the link as ever, whoever else holds it;
// the status bar says how many driver clients share it.
TEST(Connection, StatusBarCountsTheClientsThatShareTheLink)
{
    PanelFixture f;
    ASSERT_EQ(f.startConnected(), "");
    core::TDromiFoc& p = *f.panel;
    device::Unit& unit = p.unit();
    auto clients = [&]() -> QString {
        QCoreApplication::processEvents();
        auto* label = p.findChild<QLabel*>("StatusClients");
        return label && !label->isHidden() ? label->text() : QString();
    };
    EXPECT_EQ(clients(), "");
    ASSERT_TRUE(unit.AttachClient().ok());
    EXPECT_EQ(clients(), "Clients connected: 1");
    ASSERT_TRUE(unit.AttachClient().ok());
    EXPECT_EQ(clients(), "Clients connected: 2");
    const QString status = p.context().statusPanel0->text();

    p.form().DisconnectAll->trigger();
    EXPECT_FALSE(p.IsLinked());
    // Disconnecting from the window drops the link but keeps both clients counted.
    EXPECT_EQ(unit.clientCount(), 2);
    EXPECT_EQ(p.context().statusPanel0->text(), "DRIVER DISCONNECTED - Choose the port and click Connect");
    EXPECT_EQ(clients(), "Clients without the link: 2");

    p.form().ConnectAll->trigger();
    EXPECT_TRUE(p.IsLinked());
    EXPECT_TRUE(f.dialogs.boxes.empty());
    EXPECT_EQ(p.context().statusPanel0->text(), status);
    EXPECT_EQ(clients(), "Clients connected: 2");
    // A notice in the status bar leaves the count in view.
    p.ShowClientNotice("A client did something");
    EXPECT_EQ(clients(), "Clients connected: 2");

    unit.DetachClient();
    EXPECT_EQ(clients(), "Clients connected: 1");
    unit.DetachClient(); // the last one gives the link back
    EXPECT_FALSE(p.IsLinked());
    EXPECT_EQ(clients(), "");
}

TEST(Connection, SettingsDialogConnectsAndStampsTheVersionOnce)
{
    PanelFixture f;
    f.startUnit();
    f.makePanel();
    core::TDromiFoc& p = *f.panel;
    core::TDromiFocConfig& d = p.settingsDialog();

    p.PrepareConnectionSettings(false, core::TDromiFocConfig::All);
    // The second call wins: FocuserOnly hides the rotator's moving widget and shows the focuser's.
    p.PrepareConnectionSettings(true, core::TDromiFocConfig::FocuserOnly);
    EXPECT_EQ(d.windowTitle(), "QZ Control Panel Settings - " + core::TDromiFocConfig::ProgramVersion());
    EXPECT_FALSE(d.findChild<QWidget*>("ROTMoving")->isVisibleTo(&d));
    EXPECT_TRUE(d.findChild<QWidget*>("FOCMoving")->isVisibleTo(&d));

    d.portList()->setCurrentIndex(d.portList()->findText("COM3"));
    // A second click on Connect, delivered while the upload lets window
    // messages through, must not start a connection inside the first.
    auto* connectButton = d.findChild<QPushButton*>("ConnectAll");
    int clicksDelivered = 0;
    // Queued to run once the upload processes window events, so the click arrives while the first
    // connection is still in progress.
    QTimer::singleShot(0, &d, [&] {
        ++clicksDelivered;
        connectButton->click();
    });
    const int identifications = f.unit->commandCount(2);
    d.ConnectAllClick();
    EXPECT_EQ(clicksDelivered, 1);
    // One connection identifies twice: before the upload and inside it.
    EXPECT_EQ(f.unit->commandCount(2), identifications + 2);
    EXPECT_TRUE(connectButton->isEnabled());
    auto* panel = d.findChild<QLabel*>("PanelConnected");
    EXPECT_EQ(panel->text(), "CONNECTED");
    EXPECT_EQ(panel->palette().color(QPalette::Window), QColor(0, 128, 0));
    EXPECT_TRUE(p.IsLinked());
    d.DisconnectAllClick();
    EXPECT_EQ(panel->text(), "DISCONNECTED");
    // Emptied so that the Ok click has to write the port afresh.
    f.writeCfgIni("");
    d.findChild<QPushButton*>("Ok")->click();
    EXPECT_TRUE(f.cfgIni().contains("comPort=COM3"));
    p.FinishConnectionSettings(true);
}

TEST(Connection, PrivateMessageTellsTheUnitAndDisconnects)
{
    PanelFixture f;
    ASSERT_EQ(f.startConnected(), "");
    // One past the private type, which the panel must leave alone.
    QEvent ignored(QEvent::Type(core::TDromiFoc::DisconnectMessage + 1));
    QCoreApplication::sendEvent(f.panel.get(), &ignored);
    EXPECT_TRUE(f.panel->IsLinked());

    QEvent message{QEvent::Type(core::TDromiFoc::DisconnectMessage)};
    QCoreApplication::sendEvent(f.panel.get(), &message);
    EXPECT_FALSE(f.panel->IsLinked());
    // The private message made the panel send one command to the unit before it dropped the link.
    EXPECT_EQ(f.unit->commandCount(3), 1);
    EXPECT_FALSE(f.panel->tray().isAnimated());
}

TEST(Connection, CloseAsksTwiceAndSwitchesTheMotorsOff)
{
    PanelFixture f;
    ASSERT_EQ(f.startConnected(), "");

    // The single No ends the close at the first question.
    f.dialogs.answers = {Answer::No};
    QCloseEvent refused;
    QCoreApplication::sendEvent(f.panel.get(), &refused);
    EXPECT_FALSE(refused.isAccepted());
    EXPECT_EQ(f.dialogs.boxTexts(), QStringList({"Do you really want to quit?"}));

    f.dialogs.clear();
    f.dialogs.answers = {Answer::Yes, Answer::Yes};
    QCloseEvent accepted;
    QCoreApplication::sendEvent(f.panel.get(), &accepted);
    EXPECT_TRUE(accepted.isAccepted());
    EXPECT_EQ(f.dialogs.boxTexts(),
              QStringList({"Do you really want to quit?", "Do you want to switch the driver off?"}));
    EXPECT_EQ(f.unit->commandCount(7), 1);
    // After the second Yes both motors are switched off: neither awake bit is left set.
    EXPECT_EQ(f.unit->statusRegister() & (qzsim::status::FocuserAwake | qzsim::status::RotatorAwake), 0);
}

TEST(Connection, CloseWhileDisconnectedAsksOnlyOnce)
{
    PanelFixture f;
    f.startUnit();
    f.makePanel();
    f.dialogs.answers = {Answer::Yes};
    QCloseEvent e;
    QCoreApplication::sendEvent(f.panel.get(), &e);
    EXPECT_TRUE(e.isAccepted());
    EXPECT_EQ(f.dialogs.boxTexts(), QStringList({"Do you really want to quit?"}));
    // Unconnected, the panel asks only whether to quit and sends nothing to the unit.
    EXPECT_EQ(f.unit->commandCount(7), 0);
}

} // namespace

namespace {

TEST(Connection, DownloadStoresOnlyAfterACompleteTransfer)
{
    PanelFixture f;
    ASSERT_EQ(f.startConnected(), "");
    core::TDromiFoc& p = *f.panel;

    const int writes = f.unit->commandCount(129) + f.unit->commandCount(131);
    EXPECT_EQ(p.DownloadConfiguration(true), "");
    EXPECT_GT(f.unit->commandCount(129) + f.unit->commandCount(131), writes);
    // One complete download reaches the unit's store step exactly once.
    EXPECT_EQ(f.unit->commandCount(11), 1);
    EXPECT_TRUE(p.waitWindow().isHidden());

    // The unit restarts part-way (between two parameters): the panel says so, and nothing is stored.
    const QMetaObject::Connection restart =
        QObject::connect(&p.session(), &device::Session::transferProgress, [&](int position, int) {
            if (position == 5)
                f.unit->powerCycle();
        });
    const QString restarted = p.DownloadConfiguration(true);
    // Disconnected so that the later downloads run without a restart.
    QObject::disconnect(restart);
    EXPECT_TRUE(restarted.startsWith("The unit restarted part-way")) << restarted.toStdString();
    // The count is still one, so the broken transfer stored nothing.
    EXPECT_EQ(f.unit->commandCount(11), 1);

    f.unit->setSilent(true);
    EXPECT_EQ(p.DownloadConfiguration(false), "Connection error");
    EXPECT_EQ(p.UploadConfiguration(), "connection error");
    // Neither the failed download nor the failed upload reached the store step.
    EXPECT_EQ(f.unit->commandCount(11), 1);
}

} // namespace
