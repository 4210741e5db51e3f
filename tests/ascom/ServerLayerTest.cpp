// Start modes, the registry and profile stores, the platform check, the
// object count and the call log.

#include "Ascomstandardscommon.h"
#include "LogView.h"
#include "DriverServer.h"
#include "FullFolder.h"
#include "Qzcontrolpanel_tlb.h"
#include "ScriptedDialogs.h"
#include "TempDir.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QTime>
#include <gtest/gtest.h>

using namespace qz::ascom;
using qz::test::ScopedDialogs;
using qz::test::ScriptedDialogs;

namespace {

// Fixture that points every store at its own temporary folder and fixes the server path as a plain
// string, which registration is expected to copy unchanged into the class entries. While scoped
// lives, message boxes are recorded in dialogs.boxes, so tests can count and read them.
struct Stores : ::testing::Test {
    Stores()
    {
        const QString dir = QString::fromStdString(folder.path().string());
        // The machine and user registry subfolders are not created here: tests that pre-write one
        // call mkpath first, and a real registration has to create its folder itself.
        paths.machineRegistry = dir + "/machine/com-registry.json";
        paths.userRegistry = dir + "/user/com-registry.json";
        paths.profile = dir + "/ascom-profile.json";
        paths.serverPath = "/opt/qz/QZControlPanel";
    }
    // The version is spliced in as raw JSON, so the default stores the string "7.0", and a caller
    // can pass an unquoted number instead.
    void installPlatform(const QByteArray& version = "\"7.0\"")
    {
        write(paths.profile, "{\"Platform\":{\"PlatformVersion\":" + version + "}}");
    }
    // ASSERT_TRUE inside a void helper only returns from the helper, so a failed open marks the
    // test failed but the caller goes on.
    static void write(const QString& path, const QByteArray& data)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    // A missing or unreadable file, text that is not JSON and JSON whose top level is not an
    // object all come back as an empty object, so isEmpty() covers every one of these cases.
    static QJsonObject read(const QString& path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }

    qz::test::TempDir folder;
    StorePaths paths;
    // dialogs is declared before scoped, so it is constructed first and destroyed last, and it
    // outlives the scope that refers to it.
    ScriptedDialogs dialogs;
    ScopedDialogs scoped{dialogs};
};

} // namespace

// A switch counts only after the program path in args[0], needs one leading '/' or '-', and
// matches in any letter case. When -embedding follows /unregserver the result is still Automation.
// Near-misses such as "--regserver", "-reg" or a bare word fall back to Standalone.
TEST(StartMode, SwitchesFirstRowWins)
{
    struct Case {
        QStringList args;
        StartMode mode;
    };
    const Case cases[] = {
        {{"p"}, StartMode::Standalone},
        {{"p", "/regserver"}, StartMode::Register},
        {{"p", "-unregserver"}, StartMode::Unregister},
        {{"p", "/RegServerPerUser"}, StartMode::RegisterPerUser},
        {{"p", "-UNREGSERVERPERUSER"}, StartMode::UnregisterPerUser},
        {{"p", "-Embedding"}, StartMode::Automation},
        {{"p", "/automation"}, StartMode::Automation},
        {{"p", "/unregserver", "-embedding"}, StartMode::Automation}, // automation is the first row
        {{"p", "regserver"}, StartMode::Standalone},                  // no switch character
        {{"/regserver"}, StartMode::Standalone},                      // the program path is no switch
        {{"p", "--regserver"}, StartMode::Standalone},
        {{"p", "-reg"}, StartMode::Standalone},
    };
    // The joined arguments go into the failure message, so a failing row names itself.
    for (const Case& c : cases)
        EXPECT_EQ(ParseStartMode(c.args), c.mode) << c.args.join(' ').toStdString();
}

// Program IDs are the library name, a dot and the class name, e.g. "QZControlPanel.MyFocuser",
// which the profile and registry checks below look up.
TEST(Identities, TablesAsPublished)
{
    EXPECT_EQ(tlb::LibraryName, "QZControlPanel");
    EXPECT_EQ(tlb::LIBID_QZControlPanel, "{60539EEE-3FE3-4C7F-BA8F-6FBDA58C17B6}");
    EXPECT_EQ(tlb::MyFocuser.progId, tlb::LibraryName + "." + tlb::MyFocuser.name);
    EXPECT_EQ(tlb::MyRotator.progId, tlb::LibraryName + "." + tlb::MyRotator.name);
    EXPECT_EQ(tlb::MyFocuser.setupViewMode, 2);
    EXPECT_EQ(tlb::MyRotator.setupViewMode, 1);
}

// With a platform record present, /regserver finishes at once with exit code 0 and no box. The
// profile gains one entry per device type, and the machine registry gets CLSID, ProgID and TypeLib
// sections. The user registry file is never created.
TEST_F(Stores, RegisterThenUnregisterMachineWide)
{
    installPlatform();
    DriverServer reg({"QZControlPanel", "/regserver"}, paths);
    EXPECT_TRUE(reg.finished());
    EXPECT_EQ(reg.exitCode(), 0);
    EXPECT_TRUE(dialogs.boxes.empty());

    const QJsonObject profile = read(paths.profile);
    EXPECT_EQ(profile["Focuser"]["QZControlPanel.MyFocuser"]["Description"].toString(),
              "DromiFoc - Focuser for ASCOM standards");
    EXPECT_EQ(profile["Rotator"]["QZControlPanel.MyRotator"]["Description"].toString(),
              "DromiFoc - Rotator for ASCOM standards");
    const QJsonObject registry = read(paths.machineRegistry);
    EXPECT_EQ(registry["CLSID"]["{0941BE54-BB9F-4C0F-9229-838D5371FC94}"]["ProgID"].toString(),
              "QZControlPanel.MyFocuser");
    EXPECT_EQ(registry["CLSID"]["{5530FDA3-CF85-48E8-B495-0FCAF527A78D}"]["LocalServer"].toString(),
              "/opt/qz/QZControlPanel");
    EXPECT_EQ(registry["ProgID"]["QZControlPanel.MyRotator"].toString(), "{5530FDA3-CF85-48E8-B495-0FCAF527A78D}");
    EXPECT_EQ(registry["TypeLib"]["{60539EEE-3FE3-4C7F-BA8F-6FBDA58C17B6}"]["Version"].toString(), "1.0");
    EXPECT_FALSE(QFile::exists(paths.userRegistry));

    // The mixed-case switch exercises the case-insensitive parse on a real run. read() gives an
    // empty object both for an emptied store and for a deleted file, so either passes.
    DriverServer unreg({"QZControlPanel", "-UnRegServer"}, paths);
    EXPECT_TRUE(unreg.finished());
    EXPECT_EQ(unreg.exitCode(), 0);
    EXPECT_TRUE(read(paths.machineRegistry).isEmpty());
    EXPECT_FALSE(read(paths.profile)["Focuser"].toObject().contains("QZControlPanel.MyFocuser"));
    EXPECT_FALSE(read(paths.profile)["Rotator"].toObject().contains("QZControlPanel.MyRotator"));
    EXPECT_EQ(PlatformVersion(paths.profile), 7); // the platform record stays
}

// A foreign CLSID entry written beforehand must survive a per-user register and unregister round
// trip. The store is therefore changed entry by entry and not replaced wholesale.
TEST_F(Stores, PerUserKeepsOtherEntriesAndUnregisterOfNothingSucceeds)
{
    installPlatform();
    QDir().mkpath(paths.userRegistry.section('/', 0, -2));
    write(paths.userRegistry, R"({"CLSID":{"{OTHER}":{"ProgID":"Other.Thing"}}})");
    DriverServer reg({"p", "/regserverperuser"}, paths);
    EXPECT_EQ(reg.exitCode(), 0);
    DriverServer unreg({"p", "/unregserverperuser"}, paths);
    EXPECT_EQ(unreg.exitCode(), 0);
    const QJsonObject registry = read(paths.userRegistry);
    EXPECT_EQ(registry["CLSID"].toObject().keys(), QStringList{"{OTHER}"});
    EXPECT_FALSE(QFile::exists(paths.machineRegistry));

    DriverServer again({"p", "/unregserver"}, paths); // nothing there: not an error
    EXPECT_EQ(again.exitCode(), 0);
    EXPECT_TRUE(dialogs.boxes.empty());
}

// An unparseable machine registry makes /regserver exit with code 1 after exactly one box, and the
// file's bytes stay exactly as written.
TEST_F(Stores, DamagedRegistryStoreIsReportedAndLeftAlone)
{
    installPlatform();
    QDir().mkpath(paths.machineRegistry.section('/', 0, -2));
    write(paths.machineRegistry, "{not json");
    DriverServer reg({"p", "/regserver"}, paths);
    EXPECT_TRUE(reg.finished());
    EXPECT_EQ(reg.exitCode(), 1);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(dialogs.boxes[0].text.contains("not a valid store"));
    QFile f(paths.machineRegistry);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "{not json");
}

// Without any platform record, the platform check shows the same box twice in each mode.
// Standalone keeps running, so finished() is false. /regserver still exits 0 and writes the class
// registration, but it does not create the profile.
TEST_F(Stores, NoPlatformTwoBoxesInEveryModeAndNoProfileChange)
{
    DriverServer standalone({"p"}, paths);
    EXPECT_FALSE(standalone.finished());
    EXPECT_EQ(dialogs.boxTexts(), (QStringList{"Unable register ASCOM driver!", "Unable register ASCOM driver!"}));
    EXPECT_EQ(dialogs.boxes[0].flags, qz::box::Ok);

    // Clearing lets the register run's boxes be counted on their own.
    dialogs.clear();
    DriverServer reg({"p", "/regserver"}, paths);
    EXPECT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_TRUE(reg.finished());
    EXPECT_EQ(reg.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(paths.profile));
    EXPECT_TRUE(QFile::exists(paths.machineRegistry)); // the class registration still happens
}

TEST_F(Stores, PlatformVersionRecord)
{
    struct Case {
        QByteArray json;
        int version;
    };
    const Case cases[] = {
        {R"({"Platform":{"PlatformVersion":"6.6"}})", 7},
        {R"({"Platform":{"PlatformVersion":"0.4"}})", 0},
        {R"({"Platform":{"PlatformVersion":"0.5"}})", 0}, // halves to even
        {R"({"Platform":{"PlatformVersion":"1.5"}})", 2},
        {R"({"Platform":{"PlatformVersion":6}})", 6},
        {R"({"Platform":{"PlatformVersion":"six"}})", 0},
        {R"({"Platform":{}})", 0},
        {R"([1,2])", 0},
        {"garbage", 0},
    };
    for (const Case& c : cases) {
        write(paths.profile, c.json);
        EXPECT_EQ(PlatformVersion(paths.profile), c.version) << c.json.toStdString();
    }
    // "6.6" (version 7) passes without a box, while "0" fails and shows exactly one box.
    write(paths.profile, R"({"Platform":{"PlatformVersion":"6.6"}})");
    EXPECT_TRUE(CheckAscomPlatform(paths.profile));
    write(paths.profile, R"({"Platform":{"PlatformVersion":"0"}})");
    EXPECT_FALSE(CheckAscomPlatform(paths.profile));
    EXPECT_EQ(dialogs.boxTexts(), QStringList{"Unable register ASCOM driver!"});
}

// The record beside the program answers when the profile is missing or has no Platform object. A
// profile's own record takes precedence, even when it says 0.
TEST_F(Stores, PlatformRecordBesideTheProgramStandsInForTheStore)
{
    paths.platformRecord = QString::fromStdString(folder.path().string()) + "/ascom-platform.json";
    write(paths.platformRecord, R"({"Platform":{"PlatformVersion":"7.0"}})");
    EXPECT_EQ(PlatformVersion(paths.profile, paths.platformRecord), 7); // no store yet
    write(paths.profile, R"({"Focuser":{}})");
    EXPECT_EQ(PlatformVersion(paths.profile, paths.platformRecord), 7); // a store without a record
    write(paths.profile, R"({"Platform":{"PlatformVersion":"0"}})");
    EXPECT_EQ(PlatformVersion(paths.profile, paths.platformRecord), 0); // the store's own record wins
    write(paths.profile, R"({"Focuser":{}})");
    // With the fallback record, the per-user registration passes the platform check silently and
    // adds the Focuser entry to the profile that had no record of its own.
    DriverServer reg({"p", "/regserverperuser"}, paths);
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(read(paths.profile)["Focuser"].toObject().contains("QZControlPanel.MyFocuser"));
    // The program's own folder carries one (build and package).
    EXPECT_GT(PlatformVersion(QString(), QZ_PROGRAM_DIR "/ascom-platform.json"), 0);
}

// On a full disk a registration fails and leaves both stores as they were:
// the registry keeps its entries and the profile its platform record.
TEST_F(Stores, AFullDiskLeavesTheStoresWhole)
{
    // Both stores move into a folder whose free space can be used up on demand. Their bytes are
    // captured before fill() and compared after lift(), so a failed save must leave them byte for
    // byte as before.
    qz::test::FullFolder full;
    const QString dir = QString::fromStdString(full.path().string());
    paths.userRegistry = dir + "/com-registry.json";
    paths.profile = dir + "/ascom-profile.json";
    installPlatform();
    write(paths.userRegistry, R"({"CLSID":{"{OTHER}":{"ProgID":"Other.Thing"}}})");
    auto bytes = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray registry = bytes(paths.userRegistry);
    const QByteArray profile = bytes(paths.profile);

    full.fill();
    DriverServer reg({"p", "/regserverperuser"}, paths);
    full.lift();
    EXPECT_EQ(bytes(paths.userRegistry), registry);
    EXPECT_EQ(bytes(paths.profile), profile);
    EXPECT_EQ(PlatformVersion(paths.profile), 7);
    // QDir::Hidden also counts dot-named files, so a leftover temporary of either kind would raise
    // the count above the two store files.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 2) << "no temporary left";
}

// A Profile on a directory path, and a Profile without a DeviceType, both refuse Register with
// false. Neither they nor AscomRegistration on the fixture's paths show a box.
TEST_F(Stores, ProfileFailuresAreSilent)
{
    // A profile store that is a folder cannot be read or written.
    installPlatform();
    // The fixture's folder itself serves as the profile path, so the store is a directory.
    Profile p(QString::fromStdString(folder.path().string()));
    p.DeviceType = "Focuser";
    EXPECT_FALSE(p.Register("QZControlPanel.MyFocuser", "x"));
    Profile noType(paths.profile);
    EXPECT_FALSE(noType.Register("QZControlPanel.MyFocuser", "x"));
    AscomRegistration(tlb::MyFocuser, StartMode::Register, paths);
    EXPECT_TRUE(dialogs.boxes.empty());
}

// In both modes the release action must not run while any object is alive, and after the last
// release it runs only in Automation. Each check follows processEvents, so an action queued to the
// event loop has had its chance to run.
TEST(ComServer, AutomationEndsWithTheLastObject)
{
    struct Dummy {
        int v = 0;
    };
    for (StartMode mode : {StartMode::Automation, StartMode::Standalone}) {
        ComServer server(mode);
        int ended = 0;
        server.setLastReleaseAction([&] { ++ended; });
        // reset() on the returned handle releases the object, which lowers objectCount at once,
        // before any events are processed.
        auto a = CreateInstance<Dummy>(server);
        auto b = CreateInstance<Dummy>(server);
        EXPECT_EQ(server.objectCount(), 2);
        a.reset();
        QCoreApplication::processEvents();
        EXPECT_EQ(ended, 0);
        b.reset();
        EXPECT_EQ(server.objectCount(), 0);
        QCoreApplication::processEvents();
        EXPECT_EQ(ended, mode == StartMode::Automation ? 1 : 0);
    }
}

// With no live objects, confirmClose allows closing without asking. With one alive it asks each
// time and returns the scripted answer: No refuses, then Yes allows.
TEST(ComServer, ClosingWithLiveObjectsAsks)
{
    ScriptedDialogs dialogs;
    ScopedDialogs scoped{dialogs};
    ComServer server(StartMode::Standalone);
    EXPECT_TRUE(server.confirmClose(nullptr));
    EXPECT_TRUE(dialogs.boxes.empty());

    auto object = CreateInstance<int>(server);
    dialogs.answers = {qz::Answer::No, qz::Answer::Yes};
    EXPECT_FALSE(server.confirmClose(nullptr));
    EXPECT_TRUE(server.confirmClose(nullptr));
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[0].caption, "COM Server Warning");
    EXPECT_EQ(dialogs.boxes[0].flags, qz::box::YesNo | qz::box::IconWarning);
    EXPECT_EQ(dialogs.boxes[0].text,
              "There are still active COM objects in this application.  One or more clients may have references to "
              "these objects, so manually closing this application may cause those client application(s) to "
              "fail.\r\n\r\nAre you sure you want to close this application?");
}

TEST(CallLog, LineFormat)
{
    // The date prefix is built from the same locale's short date format rather than written out,
    // so only the time part and what follows are pinned exactly.
    const QDateTime when(QDate(2026, 3, 4), QTime(21, 5, 9));
    const QLocale c = QLocale::c();
    const QString prefix = c.toString(when.date(), QLocale::ShortFormat) + " ";
    const QString line = FormatLogLine(when, c, true, "FOC", "get_Position(1520)");
    EXPECT_TRUE(line.startsWith(prefix)) << line.toStdString();
    // true gives [OUT] and false gives [IN]. The device tag is followed by "]:" and the call text
    // with no space.
    EXPECT_TRUE(line.endsWith("21:05:09 [OUT] [FOC]:get_Position(1520)")) << line.toStdString();
    EXPECT_TRUE(FormatLogLine(when, c, false, "ROT", "Halt()").endsWith("21:05:09 [IN] [ROT]:Halt()"));
    // The long time format of a locale with a zone name keeps the clock only.
    const QString us = FormatLogLine(when, QLocale(QLocale::English, QLocale::UnitedStates), true, "FOC", "x");
    // The US long format gives a 12-hour clock with no leading zero on the hour and an AM/PM
    // marker, and the zone name is removed.
    EXPECT_TRUE(us.contains("9:05:09 PM [OUT] [FOC]:x")) << us.toStdString();
}

TEST(CallLog, HoldsAtMost1001Lines)
{
    QPlainTextEdit memo;
    for (int i = 1; i <= 1500; ++i)
        qz::AppendLogLine(memo, QStringLiteral("line %1").arg(i));
    const QStringList lines = memo.toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 1001);
    EXPECT_EQ(lines.front(), "line 500");
    EXPECT_EQ(lines.back(), "line 1500");
}
