// The Alpaca server on a real QHttpServer on an ephemeral loopback port, with
// a scripted host: protocol rules, error numbers, per-client objects, the
// threading promise and bad input.

#include "AlpacaServer.h"
#include "FakeHost.h"
#include "HttpClient.h"
#include "TempDir.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using namespace qz::ascom;
using qz::test::FakeHost;
using qz::test::HttpClient;
using qz::test::HttpReply;

namespace {

// The snapshot values set here are what the tests read back: position reads expect 1520. Ports 0
// let the server choose ephemeral ports. The start result is kept so that each test asserts it
// first.
struct Alpaca : ::testing::Test {
    Alpaca()
    {
        // The C locale keeps numbers such as 90.5 in replies and log lines free of the system
        // locale.
        QLocale::setDefault(QLocale::c());
        host.snap.focuserFeed = 2.5f;
        host.snap.rotatorFeed = 10.0f;
        host.snap.focuserLimitMax = 25000;
        host.snap.focuserLimitValid = true;
        host.snap.rotatorLimitMin = -3600000;
        host.snap.rotatorLimitMax = 3600000;
        host.snap.focuserPosition = 1520;
        AlpacaOptions o;
        o.port = 0;
        o.discoveryPort = 0;
        server = std::make_unique<AlpacaServer>(host, com, o);
        started = server->start();
        // The client connects to the port the server actually bound.
        client = std::make_unique<HttpClient>(server->port());
    }

    FakeHost host;
    ComServer com{StartMode::Standalone};
    std::unique_ptr<AlpacaServer> server;
    bool started = false;
    std::unique_ptr<HttpClient> client;
};

} // namespace

TEST_F(Alpaca, EnvelopeAndTransactionIds)
{
    // On failure the server's own error text is printed.
    ASSERT_TRUE(started) << server->error().toStdString();
    HttpReply r = client->get("/api/v1/focuser/0/position?ClientID=1&ClientTransactionID=7");
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(r.contentType.startsWith("application/json"));
    QJsonObject o = r.json();
    // QJsonObject keys come sorted, so the list holds the five envelope keys alphabetically; Value
    // is present because this is a read.
    EXPECT_EQ(o.keys(),
              (QStringList{"ClientTransactionID", "ErrorMessage", "ErrorNumber", "ServerTransactionID", "Value"}));
    EXPECT_EQ(o["Value"].toInt(), 1520);
    EXPECT_EQ(o["ClientTransactionID"].toInt(), 7);
    EXPECT_EQ(o["ErrorNumber"].toInt(), 0);
    EXPECT_EQ(o["ErrorMessage"].toString(), "");
    // Read as a 64-bit integer, since transaction ids can pass the int range.
    const qint64 first = o["ServerTransactionID"].toInteger();
    EXPECT_GT(first, 0);

    // Query keys in any casing; extra keys ignored; absent ids echo 0.
    o = client->get("/api/v1/focuser/0/position?clientid=1&clienttransactionid=4294967295&ExtraParameter=x").json();
    // 4294967295, the top of the unsigned 32-bit range, must echo unchanged.
    EXPECT_EQ(o["ClientTransactionID"].toInteger(), 4294967295LL);
    // Each request raises the server transaction id by one.
    EXPECT_EQ(o["ServerTransactionID"].toInteger(), first + 1);
    EXPECT_EQ(client->get("/api/v1/rotator/0/ismoving").json()["ClientTransactionID"].toInt(), 0);

    // Form keys are exact: a lower-case id is ignored, so the echo is 0.
    r = client->put("/api/v1/focuser/0/halt", "clienttransactionid=67890&ClientID=3");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["ClientTransactionID"].toInt(), 0);
    // A command without a result carries no Value key.
    EXPECT_FALSE(r.json().contains("Value"));
    r = client->put("/api/v1/focuser/0/halt", "ClientTransactionID=12&ClientID=3&ExtraParameter=ExtraValue");
    EXPECT_EQ(r.json()["ClientTransactionID"].toInt(), 12);
}

TEST_F(Alpaca, RequestsThatAreNotUnderstood)
{
    ASSERT_TRUE(started);
    struct Case {
        QByteArray verb, target, body;
        int status;
        QByteArray message;
    };
    // Each case gives the request, the expected status and a text the body must contain. Device
    // types and method names must match in case, the device number must be exactly 0, form keys
    // must match exactly, and numbers must fit their type.
    const Case cases[] = {
        {"GET", "/api/v1/Focuser/0/position", {}, 400, "Unknown device type"},
        {"GET", "/api/v1/camera/0/position", {}, 400, "Unknown device type"},
        {"GET", "/api/v1/focuser/1/position", {}, 400, "only one is 0"},
        {"GET", "/api/v1/focuser/-1/position", {}, 400, "only one is 0"},
        {"GET", "/api/v1/focuser/A/position", {}, 400, "only one is 0"},
        {"GET", "/api/v1/focuser/00/position", {}, 400, "only one is 0"},
        {"GET", "/api/v1/focuser/0/descrip", {}, 400, "Unknown focuser method"},
        {"GET", "/api/v1/focuser/0/Position", {}, 400, "Unknown focuser method"},
        {"GET", "/api/v1/rotator/0/moveabsolute", {}, 400, "takes PUT"},
        {"PUT", "/api/v1/focuser/0/position", "", 400, "takes GET"},
        {"PUT", "/api/v1/focuser/0/description", "", 400, "takes GET"},
        {"POST", "/api/v1/focuser/0/connected", "Connected=true", 400, "GET or PUT"},
        {"DELETE", "/api/v1/focuser/0/connected", {}, 400, "GET or PUT"},
        {"GET", "/api/v2/focuser/0/position", {}, 400, "Not an Alpaca device request"},
        {"GET", "/api/v1/focuser/0/position/", {}, 400, "Not an Alpaca device request"},
        {"PUT", "/api/v1/focuser/0/move", "ClientID=1", 400, "Missing parameter Position"},
        {"PUT", "/api/v1/focuser/0/move", "pOSITION=5", 400, "Missing parameter Position"},
        {"PUT", "/api/v1/focuser/0/move", "Position=asduio6fghZZ", 400, "whole number"},
        {"PUT", "/api/v1/focuser/0/move", "Position=2147483648", 400, "whole number"},
        {"PUT", "/api/v1/focuser/0/move", "Position=1.5", 400, "whole number"},
        {"PUT", "/api/v1/focuser/0/tempcomp", "tEMPcOMP=false", 400, "Missing parameter TempComp"},
        {"PUT", "/api/v1/focuser/0/connected", "Connected=", 400, "true or false"},
        {"PUT", "/api/v1/focuser/0/connected", "Connected=123456", 400, "true or false"},
        {"PUT", "/api/v1/rotator/0/connected", "Connected=asdqwe", 400, "true or false"},
        {"PUT", "/api/v1/rotator/0/reverse", "rEVERSE=true", 400, "Missing parameter Reverse"},
        {"PUT", "/api/v1/rotator/0/moveabsolute", "Position=nan", 400, "number of degrees"},
        {"PUT", "/api/v1/rotator/0/move", "Position=1e99", 400, "number of degrees"},
        {"GET", "/api/v1/focuser/0/position?ClientTransactionID=-67890", {}, 400, "ClientTransactionID"},
        {"GET", "/api/v1/focuser/0/position?ClientTransactionID=%20%20%20%20%20", {}, 400, "ClientTransactionID"},
        {"GET", "/api/v1/focuser/0/position?ClientID=NASDAQ", {}, 400, "ClientID"},
        {"GET", "/api/v1/focuser/0/position?ClientID=", {}, 400, "ClientID"},
        {"PUT", "/api/v1/focuser/0/halt", "ClientTransactionID=qweqwe", 400, "ClientTransactionID"},
        {"GET", "/management/v2/description", {}, 400, "Unknown management request"},
        {"GET", "/nothing/here", {}, 404, "No such page"},
    };
    for (const Case& c : cases) {
        const HttpReply r = client->request(c.verb, c.target, c.body);
        // Both checks name the request in their failure output.
        EXPECT_EQ(r.status, c.status) << c.verb.data() << ' ' << c.target.data();
        EXPECT_TRUE(r.body.contains(c.message)) << c.target.data() << ": " << r.body.data();
    }
    // None of the rejected requests reached the host or created a per-client object.
    EXPECT_TRUE(host.focuserMoves.empty());
    EXPECT_EQ(com.objectCount(), 0);
}

TEST_F(Alpaca, ResultsMapToAlpacaErrorNumbers)
{
    ASSERT_TRUE(started);
    // An unsupported setter answers 0x400 with a message naming the member.
    QJsonObject o = client->put("/api/v1/focuser/0/tempcomp", "TempComp=False").json();
    EXPECT_EQ(o["ErrorNumber"].toInt(), 0x400);
    EXPECT_EQ(o["ErrorMessage"].toString(), "set_TempComp is not implemented in this driver");

    // 405 degrees is out of range, giving 0x401.
    o = client->put("/api/v1/rotator/0/moveabsolute", "Position=405").json();
    EXPECT_EQ(o["ErrorNumber"].toInt(), 0x401);
    EXPECT_EQ(o["ErrorMessage"].toString(), "Not valid angle");

    o = client->get("/api/v1/rotator/0/reverse").json();
    EXPECT_EQ(o["ErrorNumber"].toInt(), 0x400);
    // A failed read still carries a Value of the member's type.
    EXPECT_EQ(o["Value"], QJsonValue(false)); // a placeholder of the right type

    // The position is set to the int maximum, which the server reports as a conversion error,
    // 0x500.
    host.setSnapshot([&] {
        DriverSnapshot s = host.snapshot();
        s.focuserPosition = 2147483647;
        return s;
    }());
    o = client->get("/api/v1/focuser/0/position").json();
    EXPECT_EQ(o["ErrorNumber"].toInt(), 0x500);
    EXPECT_EQ(o["ErrorMessage"].toString(), "Conversion error in GET FOCUSER CURRENT POSITION");

    o = client->put("/api/v1/focuser/0/action", "Action=x&Parameters=").json();
    EXPECT_EQ(o["ErrorNumber"].toInt(), 0x40C); // ActionNotImplemented
    // Sync on the rotator is not implemented, so it answers 0x400.
    o = client->put("/api/v1/rotator/0/sync", "Position=10").json();
    EXPECT_EQ(o["ErrorNumber"].toInt(), 0x400);
}

TEST_F(Alpaca, CommonMembersAndManagement)
{
    ASSERT_TRUE(started);
    EXPECT_EQ(client->get("/api/v1/focuser/0/interfaceversion").json()["Value"].toInt(), 3);
    EXPECT_EQ(client->get("/api/v1/rotator/0/interfaceversion").json()["Value"].toInt(), 2);
    EXPECT_EQ(client->get("/api/v1/focuser/0/description").json()["Value"].toString(),
              "DromiFoc - Focuser for ASCOM standards");
    EXPECT_EQ(client->get("/api/v1/rotator/0/supportedactions").json()["Value"].toArray(), QJsonArray());
    // Each of these string members must be non-empty.
    for (const char* m : {"driverinfo", "driverversion", "name"})
        EXPECT_FALSE(client->get(QByteArray("/api/v1/rotator/0/") + m).json()["Value"].toString().isEmpty()) << m;

    QJsonObject o = client->get("/management/apiversions?ClientTransactionID=3").json();
    // Only API version 1 is listed, and the management reply echoes the transaction id.
    EXPECT_EQ(o["Value"].toArray(), QJsonArray{1});
    EXPECT_EQ(o["ClientTransactionID"].toInt(), 3);
    o = client->get("/management/v1/description").json();
    EXPECT_FALSE(o["Value"].toObject()["Manufacturer"].toString().isEmpty());
    EXPECT_FALSE(o["Value"].toObject()["ManufacturerVersion"].toString().isEmpty());
    const QJsonArray devices = client->get("/management/v1/configureddevices").json()["Value"].toArray();
    // Exactly two devices, focuser then rotator, each with its own UniqueID.
    ASSERT_EQ(devices.size(), 2);
    EXPECT_EQ(devices[0]["DeviceType"].toString(), "Focuser");
    EXPECT_EQ(devices[1]["DeviceType"].toString(), "Rotator");
    EXPECT_EQ(devices[1]["DeviceNumber"].toInt(), 0);
    EXPECT_NE(devices[0]["UniqueID"].toString(), devices[1]["UniqueID"].toString());
}

TEST_F(Alpaca, EachClientHasItsOwnDriverObject)
{
    ASSERT_TRUE(started);
    // Sends True or False in capitals, so boolean values are matched without regard to case.
    auto put = [&](const QByteArray& device, int id, bool v) {
        return client
            ->put("/api/v1/" + device + "/0/connected",
                  "Connected=" + QByteArray(v ? "True" : "False") + "&ClientID=" + QByteArray::number(id))
            .json();
    };
    auto read = [&](const QByteArray& device, int id) -> QJsonValue {
        return client->get("/api/v1/" + device + "/0/connected?ClientID=" + QByteArray::number(id)).json()["Value"];
    };
    EXPECT_EQ(put("focuser", 1, true)["ErrorNumber"].toInt(), 0);
    // The first client's connect connects the host once; the second client shares that connection
    // and only raises clientCount.
    EXPECT_EQ(host.connects, 1);
    EXPECT_EQ(com.objectCount(), 1);
    EXPECT_EQ(put("rotator", 2, true)["ErrorNumber"].toInt(), 0);
    EXPECT_EQ(host.connects, 1);
    EXPECT_EQ(host.clientCount, 2);
    EXPECT_EQ(com.objectCount(), 2);
    EXPECT_EQ(read("focuser", 1), QJsonValue(true));
    EXPECT_EQ(read("focuser", 2), QJsonValue(false)); // client 2 holds the rotator only
    EXPECT_EQ(read("rotator", 2), QJsonValue(true));
    // A client that never connected reads false.
    EXPECT_EQ(read("focuser", 3), QJsonValue(false));
    EXPECT_EQ(com.objectCount(), 2); // reads create no objects

    // Dropping one client removes its object, but the host stays connected until the last client
    // leaves.
    EXPECT_EQ(put("focuser", 1, false)["ErrorNumber"].toInt(), 0);
    EXPECT_EQ(com.objectCount(), 1);
    EXPECT_EQ(host.disconnects, 0);
    EXPECT_EQ(put("rotator", 2, false)["ErrorNumber"].toInt(), 0);
    EXPECT_EQ(com.objectCount(), 0);
    EXPECT_EQ(host.disconnects, 1);
    EXPECT_EQ(host.clientCount, 0);

    // A host connect error gives 0x500 with the host's text in brackets, and leaves no object
    // behind, so the read is false.
    host.connectError = "Device not connected!";
    const QJsonObject o = put("focuser", 5, true);
    EXPECT_EQ(o["ErrorNumber"].toInt(), 0x500);
    EXPECT_EQ(o["ErrorMessage"].toString(), "Focuser connection error (Device not connected!)");
    EXPECT_EQ(read("focuser", 5), QJsonValue(false));
}

TEST_F(Alpaca, MovesReachTheHostOnTheMainThreadWithTheirLogLines)
{
    ASSERT_TRUE(started);
    EXPECT_EQ(client->put("/api/v1/focuser/0/move", "Position=1520&ClientID=1").json()["ErrorNumber"].toInt(), 0);
    EXPECT_EQ(client->put("/api/v1/rotator/0/moveabsolute", "Position=90.5").json()["ErrorNumber"].toInt(), 0);
    EXPECT_EQ(client->put("/api/v1/rotator/0/move", "Position=-30").json()["ErrorNumber"].toInt(), 0);
    EXPECT_EQ(client->put("/api/v1/rotator/0/halt", "").json()["ErrorNumber"].toInt(), 0);
    EXPECT_EQ(host.focuserMoves, std::vector<std::int32_t>{1520});
    ASSERT_EQ(host.rotatorMoves.size(), 2u);
    EXPECT_DOUBLE_EQ(host.rotatorMoves[0], 90.5);
    // The relative move of -30 reaches the host as 330.
    EXPECT_DOUBLE_EQ(host.rotatorMoves[1], 330);
    EXPECT_EQ(host.halts, std::vector<int>{1});
    const QStringList log = host.logLines();
    // The log lines show the arguments as the client sent them.
    EXPECT_TRUE(log.contains("IN FOC Move(1520)"));
    EXPECT_TRUE(log.contains("IN ROT MoveAbsolute(90.5)"));
    EXPECT_TRUE(log.contains("IN ROT Move(-30)"));
    EXPECT_TRUE(log.contains("IN ROT Halt()"));
}

TEST_F(Alpaca, CachedReadsDoNotWaitBehindACommand)
{
    ASSERT_TRUE(started);
    // The move holds the main thread until a read from another connection
    // has been answered: a read that needed the main thread would never come.
    HttpReply during;
    host.onFocuserMove = [&] {
        // The read runs on its own connection, and the join keeps the host busy inside the move
        // until that read is answered.
        std::thread reader([&] {
            HttpClient other(server->port(), false);
            during = other.get("/api/v1/focuser/0/position?ClientTransactionID=99");
        });
        reader.join();
    };
    const HttpReply r = client->put("/api/v1/focuser/0/move", "Position=10");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(during.status, 200);
    EXPECT_EQ(during.json()["ClientTransactionID"].toInt(), 99);
    // The value comes from the snapshot, not from the host being busy.
    EXPECT_EQ(during.json()["Value"].toInt(), 1520);
}

TEST_F(Alpaca, DiscoveryAnswersWithThePortAndSharesItsPort)
{
    ASSERT_TRUE(started);
    ASSERT_NE(server->discoveryPort(), 0) << server->error().toStdString();
    // The UDP query is answered with a JSON object carrying the HTTP port.
    EXPECT_EQ(qz::test::udpExchange(server->discoveryPort(), "alpacadiscovery1"),
              "{\"AlpacaPort\":" + QByteArray::number(server->port()) + "}");

    FakeHost otherHost;
    ComServer otherCom(StartMode::Standalone);
    AlpacaOptions o;
    o.port = 0;
    // A second server asks for the same discovery port; it starts, reports that port and sets no
    // error, so the port is shared.
    o.discoveryPort = server->discoveryPort();
    AlpacaServer second(otherHost, otherCom, o);
    ASSERT_TRUE(second.start());
    EXPECT_EQ(second.discoveryPort(), server->discoveryPort());
    EXPECT_TRUE(second.error().isEmpty()) << second.error().toStdString();
}

TEST_F(Alpaca, ABusyPortIsReported)
{
    ASSERT_TRUE(started);
    FakeHost otherHost;
    ComServer otherCom(StartMode::Standalone);
    AlpacaOptions o;
    // A second server on the first one's HTTP port, with discovery off, fails with "cannot listen"
    // while the first keeps serving.
    o.port = server->port();
    o.discovery = false;
    AlpacaServer second(otherHost, otherCom, o);
    EXPECT_FALSE(second.start());
    EXPECT_TRUE(second.error().contains("cannot listen")) << second.error().toStdString();
    EXPECT_EQ(client->get("/api/v1/focuser/0/position").status, 200);
}

TEST_F(Alpaca, BadInputLeavesTheServerServing)
{
    ASSERT_TRUE(started);
    {
        HttpClient big(server->port());
        // A body over 200 KiB is refused with 400, and no move reaches the host.
        const HttpReply r = big.put("/api/v1/focuser/0/move", "Position=1&X=" + QByteArray(200 * 1024, 'a'));
        EXPECT_EQ(r.status, 400);
        EXPECT_TRUE(r.body.contains("too large"));
    }
    {
        HttpClient garbage(server->port());
        garbage.sendRaw("GARBAGE \x01\x02 nonsense\r\n\r\n");
        const HttpReply r = garbage.readReply();
        // Garbage may get a 400 or just a closed connection.
        EXPECT_TRUE(r.status == 400 || r.closed) << r.status;
    }
    {
        std::vector<std::unique_ptr<HttpClient>> many;
        // Seventy open connections at once: each request is answered with 200 or 503, and at least
        // one 503 shows a connection limit below seventy.
        for (int i = 0; i < 70; ++i)
            many.push_back(std::make_unique<HttpClient>(server->port()));
        int refused = 0;
        int served = 0;
        for (auto& c : many) {
            const HttpReply r = c->get("/api/v1/focuser/0/ismoving");
            refused += r.status == 503;
            served += r.status == 200;
        }
        EXPECT_EQ(served + refused, 70);
        EXPECT_GE(refused, 1);
    }
    // After all the bad input the first client is still served.
    EXPECT_EQ(client->get("/api/v1/focuser/0/position").status, 200);
    EXPECT_TRUE(host.focuserMoves.empty());
}

TEST_F(Alpaca, SetupPages)
{
    ASSERT_TRUE(started);
    HttpReply r = client->get("/setup");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.contentType.startsWith("text/html"));
    r = client->get("/setup/v1/rotator/0/setup");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.contains("DromiFoc - Rotator for ASCOM standards"));
    // Setup for an unknown device type answers 403.
    EXPECT_EQ(client->get("/setup/v1/camera/0/setup").status, 403);
    // The POST answers at once; the host's setup call arrives through the event loop, which is
    // pumped up to 100 times.
    r = client->request("POST", "/setup/v1/focuser/0/setup", "");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.contains("connection settings are open"));
    for (int i = 0; i < 100 && host.setupModes.empty(); ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(host.setupModes, std::vector<int>{2});
}

TEST(AlpacaOptions, CommandLineOverCfgIni)
{
    // The cfg.ini in the fresh temporary folder does not exist yet, so the defaults apply:
    // enabled, port 11111, localhost.
    qz::test::TempDir dir;
    const QString ini = QString::fromStdString((dir / "cfg.ini").string());
    QStringList errors;
    AlpacaOptions o = ReadAlpacaOptions({"p"}, ini, errors);
    EXPECT_TRUE(o.enabled);
    EXPECT_EQ(o.port, 11111);
    EXPECT_EQ(o.listen, QHostAddress(QHostAddress::LocalHost));

    // Both the separate-value and the = forms are accepted, and --alpaca-save writes the options,
    // so the next call without arguments reads them back.
    o = ReadAlpacaOptions({"p", "--alpaca-port", "12000", "--alpaca-listen=0.0.0.0", "--alpaca-save"}, ini, errors);
    EXPECT_EQ(o.port, 12000);
    EXPECT_EQ(o.listen, QHostAddress("0.0.0.0"));
    EXPECT_TRUE(errors.isEmpty());
    o = ReadAlpacaOptions({"p"}, ini, errors); // saved
    EXPECT_EQ(o.port, 12000);
    EXPECT_EQ(o.listen, QHostAddress("0.0.0.0"));

    // Port 0 turns the server off.
    o = ReadAlpacaOptions({"p", "--alpaca-port", "0"}, ini, errors);
    EXPECT_FALSE(o.enabled);
    // Three errors, for port 70000, address "nowhere" and a trailing option with no value, while
    // the port stays at the saved 12000; errors collects across calls.
    o = ReadAlpacaOptions({"p", "--alpaca-port", "70000", "--alpaca-listen", "nowhere", "--alpaca-port"}, ini, errors);
    EXPECT_EQ(errors.size(), 3);
    EXPECT_EQ(o.port, 12000);
}
