// The remote control page over HTTP against the real server, the unit's
// owner and the simulated unit: what the page shows, its actions and their
// refusals (nothing on the wire), the token beyond loopback, night colours.

#include "AlpacaServer.h"
#include "Configmodule.h"
#include "HttpClient.h"
#include "PanelFixture.h"
#include "Unit.h"
#include "UnitHost.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace qz::ascom;
using qz::test::HttpClient;

namespace {

struct ControlPage : ::testing::Test {
    void serve(QHostAddress listen = QHostAddress(QHostAddress::LocalHost), QString token = {})
    {
        // Pins the default QLocale to C, so any locale-dependent number text in the run does not
        // vary with the machine running the tests.
        QLocale::setDefault(QLocale::c());
        qzsim::Options o;
        const auto start = qzsim::Clock::now();
        // The simulated clock is the start instant plus elapsedMs, so simulated time moves only
        // when runFor adds to the atomic counter, never with the wall clock.
        o.now = [this, start] { return start + std::chrono::milliseconds(elapsedMs.load()); };
        o.trace = [this](const std::string& line) {
            std::lock_guard lock(traceMutex);
            // Keeps only the text before " -> ", so a traced exchange is stored as its request
            // half, and tests can compare against plain "request ..." strings.
            trace.push_back(QString::fromStdString(line).section(" -> ", 0, 0));
        };
        f.startUnit(std::move(o));
        qz::device::Unit::Options u;
        // With a manual tick timer the unit polls only when runFor calls onTick, so each test
        // chooses exactly when status is read.
        u.pollTimer = std::make_unique<qz::device::ManualTickTimer>();
        unit = std::make_unique<qz::device::Unit>(std::move(u));
        // LoadConfiguration reports success as an empty string; a failed ASSERT here leaves serve
        // early.
        ASSERT_EQ(unit->conf().LoadConfiguration(QZ_SOURCE_DIR "/data/config/default/config.xml"), QString());
        unit->setPortName("COM3");
        host = std::make_unique<UnitHost>(*unit);
        AlpacaOptions a;
        // Port 0 lets the system pick a free port; the client is built from server->port() once
        // start has succeeded.
        a.port = 0;
        a.discovery = false;
        a.listen = listen;
        // An empty token is the default; only the token tests pass one.
        a.controlToken = token;
        server = std::make_unique<AlpacaServer>(*host, com, a);
        ASSERT_TRUE(server->start()) << server->error().toStdString();
        client = std::make_unique<HttpClient>(server->port());
    }
    // Tears down in reverse of serve: the server was built on the host and the host on the unit,
    // so each goes before what it was built on.
    ~ControlPage() override
    {
        client.reset();
        server.reset();
        host.reset();
        unit.reset();
    }
    // Returns a copy taken under the lock, so the caller can inspect it while the trace callback
    // keeps appending.
    QStringList requests()
    {
        std::lock_guard lock(traceMutex);
        return trace;
    }
    void clearTrace()
    {
        std::lock_guard lock(traceMutex);
        trace.clear();
    }
    // Advances simulated time first, then fires one poll tick, so the unit's poll sees the new
    // time.
    void runFor(int ms)
    {
        elapsedMs += ms;
        unit->pollTimer().onTick();
    }
    QJsonObject state() { return client->get("/control/state").json(); }
    // Returns the whole reply rather than its JSON, so tests can check HTTP status codes as well
    // as the ok and error fields.
    qz::test::HttpReply act(const QByteArray& form) { return client->request("POST", "/control/action", form); }
    void connect()
    {
        // Links through the Alpaca API as client 9. The tick that follows lets the unit poll
        // before the page state is read.
        ASSERT_EQ(client->put("/api/v1/focuser/0/connected", "Connected=True&ClientID=9").json()["ErrorNumber"], 0);
        runFor(0);
    }

    qz::test::PanelFixture f;
    std::atomic<long long> elapsedMs{0};
    std::mutex traceMutex;
    QStringList trace;
    std::unique_ptr<qz::device::Unit> unit;
    std::unique_ptr<UnitHost> host;
    ComServer com{StartMode::Standalone};
    std::unique_ptr<AlpacaServer> server;
    std::unique_ptr<HttpClient> client;
};

} // namespace

TEST_F(ControlPage, PageIsSelfContainedAndRedOnBlack)
{
    serve();
    const auto page = client->get("/control");
    ASSERT_EQ(page.status, 200);
    EXPECT_TRUE(page.contentType.startsWith("text/html"));
    const QString html = QString::fromUtf8(page.body);
    EXPECT_TRUE(html.contains("/control/state") && html.contains("/control/action"));
    // The page must carry its own script and styles: no absolute links and no src attributes.
    EXPECT_FALSE(html.contains("http://") || html.contains("https://") || html.contains("src=")) << "nothing from outside";
    // Every colour on the page is a red or black: no green, no blue.
    const QRegularExpression colour(QStringLiteral("#([0-9a-fA-F]{3})\\b|#([0-9a-fA-F]{6})\\b"));
    int colours = 0;
    // The counter is bumped in the loop's increment, so it ends as the number of colour literals
    // found.
    for (auto it = colour.globalMatch(html); it.hasNext(); ++colours) {
        const auto m = it.next();
        const QString c = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
        // For #rgb the green and blue digits are the last two characters, for #rrggbb the last
        // four. All must be '0', so #a00 and #cc0000 pass while #a10 fails.
        const QString greenBlue = c.size() == 3 ? c.mid(1) : c.mid(2);
        EXPECT_EQ(greenBlue.count('0'), greenBlue.size()) << c.toStdString();
    }
    // More than three colours must be found, so the check above cannot pass on a page with no
    // colours.
    EXPECT_GT(colours, 3);
    EXPECT_FALSE(html.contains("rgb(") || html.contains("hsl(") || html.contains("color:white"));
    // The setup pages lead to it.
    EXPECT_TRUE(client->get("/setup").body.contains("href=\"/control\""));
    EXPECT_TRUE(client->get("/setup/v1/focuser/0/setup").body.contains("href=\"/control\""));
}

TEST_F(ControlPage, ActionsMoveAndStopTheUnitAndTheStateFollows)
{
    serve();
    EXPECT_EQ(state()["linked"], QJsonValue(false));
    connect();
    EXPECT_EQ(state()["linked"], QJsonValue(true));

    clearTrace();
    auto r = act("action=goto&axis=focuser&value=1000");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["ok"], QJsonValue(true)) << r.body.data();
    // contains rather than equality: poll requests may be in the trace beside the move.
    EXPECT_TRUE(requests().contains("request 81 03 00 00 00 03 E8")) << requests().join(", ").toStdString();
    runFor(100);
    EXPECT_EQ(state()["focuser"].toObject()["moving"], QJsonValue(true));
    // Two simulated minutes let the move run out; the extra 100 ms tick comes before the state is
    // read.
    runFor(120000);
    runFor(100);
    QJsonObject s = state();
    EXPECT_EQ(s["focuser"].toObject()["moving"], QJsonValue(false));
    EXPECT_EQ(s["focuser"].toObject()["position"], QJsonValue(1000));

    // A jog is a move from where the axis stands, through the same rules.
    clearTrace();
    ASSERT_EQ(act("action=jog&axis=focuser&value=-100").json()["ok"], QJsonValue(true));
    EXPECT_TRUE(requests().contains("request 81 03 00 00 00 03 84")) << requests().join(", ").toStdString(); // 900
    runFor(100);
    clearTrace();
    ASSERT_EQ(act("action=halt&axis=focuser").json()["ok"], QJsonValue(true));
    // Equality here: the halt is the only request sent since the trace was cleared.
    EXPECT_EQ(requests(), QStringList{"request 05 01"});

    clearTrace();
    ASSERT_EQ(act("action=goto&axis=rotator&value=90").json()["ok"], QJsonValue(true));
    EXPECT_TRUE(requests().contains("request 81 03 01 00 01 5F 90")) << requests().join(", ").toStdString();
    runFor(100);
    EXPECT_EQ(state()["rotator"].toObject()["moving"], QJsonValue(true));
}

TEST_F(ControlPage, RefusalsReachThePageAndNothingReachesTheWire)
{
    serve();
    auto r = act("action=goto&axis=focuser&value=1000");
    EXPECT_EQ(r.json()["ok"], QJsonValue(false));
    EXPECT_TRUE(r.json()["error"].toString().contains("not connected")) << r.body.data();
    connect();
    // A second tick after connecting, then the trace is cleared. No runFor follows, so no poll can
    // add lines before the empty-trace checks.
    runFor(0);
    clearTrace();
    r = act("action=goto&axis=focuser&value=99999999");
    EXPECT_EQ(r.json()["ok"], QJsonValue(false));
    // The refusal quotes the allowed step range, and the state's lastError keeps the same text for
    // the page.
    EXPECT_TRUE(r.json()["error"].toString().contains("0..166667")) << r.body.data();
    EXPECT_TRUE(state()["lastError"].toString().contains("0..166667"));
    r = act("action=goto&axis=rotator&value=400");
    EXPECT_EQ(r.json()["ok"], QJsonValue(false));
    EXPECT_EQ(requests(), QStringList()) << "a refused move sends nothing";

    // Rule refusals above come back as JSON with ok false. Malformed forms below must answer HTTP
    // 400 with a message naming the problem.
    const struct {
        const char* form;
        const char* says;
    } bad[] = {
        {"action=goto&axis=focuser&value=12x", "must be a number"},
        {"action=goto&axis=focuser&value=1.5", "whole steps"},
        {"action=goto&axis=mirror&value=1", "focuser or rotator"},
        {"action=spin&axis=focuser", "Unknown action"},
    };
    for (const auto& b : bad) {
        r = act(b.form);
        EXPECT_EQ(r.status, 400) << b.form;
        EXPECT_TRUE(r.body.contains(b.says)) << r.body.data();
    }
    // The action path refuses a GET with 400.
    EXPECT_EQ(client->get("/control/action").status, 400);
    EXPECT_EQ(requests(), QStringList());
}

TEST_F(ControlPage, BeyondLoopbackEveryActionNeedsTheToken)
{
    serve(QHostAddress(QHostAddress::Any), QStringLiteral("s3cret"));
    connect();
    // The state read carries no token and still succeeds, and it tells the page that actions will
    // need one.
    EXPECT_EQ(state()["tokenRequired"], QJsonValue(true)) << "reads need no token";
    clearTrace();
    // A missing token, a wrong one and a prefix of the right one are all refused with 403.
    for (const QByteArray& form : {QByteArray("action=halt&axis=focuser"), QByteArray("action=halt&axis=focuser&token=nope"),
                                  QByteArray("action=goto&axis=focuser&value=10&token=s3cre")})
        EXPECT_EQ(act(form).status, 403) << form.data();
    EXPECT_EQ(requests(), QStringList());
    // Only the exact token lets the halt through, and it is then the single request on the wire.
    EXPECT_EQ(act("action=halt&axis=focuser&token=s3cret").json()["ok"], QJsonValue(true));
    EXPECT_EQ(requests(), QStringList{"request 05 01"});
}

TEST_F(ControlPage, BeyondLoopbackWithoutATokenNothingMoves)
{
    // Listening on all addresses with no token configured: actions are refused outright, not left
    // open.
    serve(QHostAddress(QHostAddress::Any));
    connect();
    clearTrace();
    const auto r = act("action=halt&axis=focuser");
    EXPECT_EQ(r.status, 403);
    EXPECT_TRUE(r.body.contains("[CONTROL] token")) << r.body.data();
    EXPECT_EQ(requests(), QStringList());
}

TEST_F(ControlPage, HomeParkAndSyncGoThroughTheOwnersRules)
{
    serve();
    auto r = act("action=home&axis=focuser");
    EXPECT_TRUE(r.json()["error"].toString().contains("not connected")) << r.body.data();
    connect();
    // Moves away from zero first and lets the move finish, so the homing below has somewhere to
    // go.
    ASSERT_EQ(act("action=goto&axis=focuser&value=2000").json()["ok"], QJsonValue(true));
    runFor(120000);
    runFor(100);

    clearTrace();
    r = act("action=home&axis=focuser");
    ASSERT_EQ(r.json()["ok"], QJsonValue(true)) << r.body.data();
    EXPECT_EQ(requests(), QStringList{"request 06 01"});
    runFor(100);
    EXPECT_EQ(state()["focuser"].toObject()["moving"], QJsonValue(true));
    clearTrace();
    // A second homing while the first is still running is refused by the owner's rules.
    r = act("action=home&axis=focuser");
    EXPECT_TRUE(r.json()["error"].toString().contains("is moving")) << r.body.data();
    EXPECT_EQ(requests(), QStringList()) << "a refused homing sends nothing";
    runFor(120000);
    runFor(100);
    QJsonObject focuser = state()["focuser"].toObject();
    EXPECT_EQ(focuser["moving"], QJsonValue(false));
    // After homing the focuser reports its origin found and stands at position 0.
    EXPECT_EQ(focuser["origin"], QJsonValue(true));
    EXPECT_EQ(focuser["position"], QJsonValue(0));

    // Sync: the present camera angle reads the value, within the offset's limits.
    const double before = state()["rotator"].toObject()["angle"].toDouble();
    clearTrace();
    r = act("action=sync&axis=rotator&value=" + QByteArray::number(before + 30));
    // A sync 30 degrees off would need an offset outside -20 to 20, so it is refused before
    // anything is sent.
    EXPECT_TRUE(r.json()["error"].toString().contains("-20 to 20")) << r.body.data();
    EXPECT_EQ(requests(), QStringList());
    r = act("action=sync&axis=rotator&value=" + QByteArray::number(before + 5));
    ASSERT_EQ(r.json()["ok"], QJsonValue(true)) << r.body.data();
    EXPECT_FALSE(requests().isEmpty());
    // After the +5 sync the rotator's angle reads exactly the synced value.
    EXPECT_DOUBLE_EQ(state()["rotator"].toObject()["angle"].toDouble(), before + 5);

    ASSERT_EQ(act("action=goto&axis=rotator&value=90").json()["ok"], QJsonValue(true));
    runFor(120000);
    runFor(100);
    clearTrace();
    // Park drives the rotator to mechanical position 0, seen as a move request in the trace.
    r = act("action=park&axis=rotator");
    ASSERT_EQ(r.json()["ok"], QJsonValue(true)) << r.body.data();
    EXPECT_TRUE(requests().contains("request 81 03 01 00 00 00 00")) << requests().join(", ").toStdString();
    runFor(120000);
    runFor(100);
    EXPECT_EQ(state()["rotator"].toObject()["position"], QJsonValue(0));
    EXPECT_DOUBLE_EQ(state()["rotator"].toObject()["angle"].toDouble(), 5) << "the mechanical zero plus the offset";

    clearTrace();
    // Park and sync are refused with 400 for the focuser, and sync without a value is refused too.
    for (const char* form : {"action=park&axis=focuser", "action=sync&axis=focuser&value=1", "action=sync&axis=rotator"})
        EXPECT_EQ(act(form).status, 400) << form;
    EXPECT_EQ(requests(), QStringList());
}

// A program that cannot hold a link (qzctl ends at once) holds temperature
// compensation through the page's action, under the same token rule, and
// never counts as a client.
TEST_F(ControlPage, TempCompHoldNeedsNoLinkOfItsOwn)
{
    serve(QHostAddress(QHostAddress::Any), QStringLiteral("s3cret"));
    // The right token alone is not enough: with no link there is nothing to hold.
    auto r = act("action=tempcomphold&value=on&token=s3cret");
    EXPECT_EQ(r.json()["ok"], QJsonValue(false)) << "no unit to hold";
    EXPECT_TRUE(r.json()["error"].toString().contains("not connected")) << r.body.data();
    connect();
    // Without the token the hold is refused and the unit's held flag stays clear.
    EXPECT_EQ(act("action=tempcomphold&value=on").status, 403);
    EXPECT_FALSE(unit->tempCompStatus().held);
    EXPECT_EQ(act("action=tempcomphold&value=on&token=s3cret").json()["ok"], QJsonValue(true));
    EXPECT_TRUE(unit->tempCompStatus().held);
    r = act("action=tempcomphold&value=maybe&token=s3cret");
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(r.body.contains("on or off")) << r.body.data();
    EXPECT_EQ(act("action=tempcomphold&value=off&token=s3cret").json()["ok"], QJsonValue(true));
    EXPECT_FALSE(unit->tempCompStatus().held);
    // The tempcomphold actions took no link, so the count stays at the one from connect.
    EXPECT_EQ(unit->clientCount(), 1) << "only the client that connected";
}
