// Property access and whole-set transfers against the simulated unit.

#include "LiveFixture.h"

#include <QByteArray>

#include <cstring>

using namespace qz;
using namespace qz::test;

namespace {

// Formats bytes as upper-case hex pairs separated by spaces, the same form as the request column
// of the table below.
QByteArray hex(const std::vector<std::uint8_t>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
        .toHex(' ')
        .toUpper();
}

using LiveAccess = LiveUnit;

// Codes of the default file: status_register 1, error_code 5,
// offset_rotatore 7, backlash_steps 10, home_offset 30.
TEST_F(LiveAccess, RequestsOnTheWireAndTheCachedForms)
{
    // The values are set directly on the simulated unit so the reads below have known answers:
    // -300 in a vector's column 1, and 65534 behind a hex cell.
    ASSERT_TRUE(unit->setParameter("home_offset", 1, -300));
    ASSERT_TRUE(unit->setParameter("error_code", 1, 65534));

    // Each row holds one operation, the exact bytes it must send, the value a read must return,
    // and the deviceData cell text expected after it. The first row's upper-case name still finds
    // status_register.
    const struct {
        const char* what;
        std::function<QString(std::int32_t&)> op;
        QByteArray request; // frame bytes as sent (echo check sends them one by one)
        bool isRead;
        std::int32_t value;
        const char* mname;
        int column;
        // A null cached skips the cell check, as for status_register.
        const char* cached;
    } cases[] = {
        {"read single", [&](std::int32_t& v) { return conf.ReadProperty("QZ", "STATUS_REGISTER", 0, 0, v); },
         "F0 01 02 84 01 88", true, static_cast<std::int32_t>(unit->statusRegister()), "status_register", 0, nullptr},
        {"read vector", [&](std::int32_t& v) { return conf.ReadProperty("QZ", "home_offset", 0, 1, v); },
         "F0 01 03 80 1E 01 A3", true, -300, "home_offset", 1, "-300"},
        {"read vector, hex cell", [&](std::int32_t& v) { return conf.ReadProperty("QZ", "error_code", 0, 1, v); },
         "F0 01 03 80 05 01 8A", true, 65534, "error_code", 1, "x0000FFFE"},
        {"write single", [&](std::int32_t&) { return conf.WriteProperty("QZ", "offset_rotatore", 0, 0, -1); },
         "F0 01 06 83 07 FF FF FF FF 8D", false, 0, "offset_rotatore", 0, "-1"},
        {"write vector", [&](std::int32_t&) { return conf.WriteProperty("QZ", "backlash_steps", 0, 1, 100); },
         "F0 01 05 81 0A 01 00 64 F6", false, 0, "backlash_steps", 1, "100"},
    };
    // sent is cleared per case so it holds only that case's request. SetUp hooked the recorder to
    // the port.
    for (const auto& c : cases) {
        sent.clear();
        std::int32_t value = 0;
        EXPECT_EQ(c.op(value), QString()) << c.what;
        EXPECT_EQ(hex(sent), c.request) << c.what;
        if (c.isRead) {
            EXPECT_EQ(value, c.value) << c.what;
        }
        // Plain cells keep decimal text. The hex cell takes eight digits for the U16 value 65534.
        if (c.cached) {
            EXPECT_EQ(cellText(c.mname, c.column), c.cached) << c.what;
        }
    }
    // The writes reached the unit: offset_rotatore now holds -1, and backlash_steps holds 100 in
    // column 1.
    EXPECT_EQ(unit->parameter("offset_rotatore"), -1);
    EXPECT_EQ(unit->parameter("backlash_steps", 1), 100);

    // The same two bytes read as a signed format: the hex cell takes the
    // sixteen-digit form of -2.
    conf.FindProperty("QZ", 0, "error_code").child("format").first_child().set_value("I16");
    std::int32_t value = 0;
    ASSERT_EQ(conf.ReadProperty("QZ", "error_code", 0, 1, value), QString());
    EXPECT_EQ(value, -2);
    // The negative value gets sixteen hex digits instead of eight, and GetDeviceValue decodes the
    // cell as qint64 -2.
    EXPECT_EQ(cellText("error_code", 1), "xFFFFFFFFFFFFFFFE");
    EXPECT_EQ(conf.GetDeviceValue("QZ", "error_code", 0, 1), QVariant(qint64(-2)));
}

TEST_F(LiveAccess, ReadParameterFillsTheCacheAndFailuresLeaveItAlone)
{
    ASSERT_TRUE(unit->setParameter("semiCircle_rotator", 0, 3));
    // ReadParameter returns no value. It only fills deviceData, whose decimal cell then reads back
    // as the string "3".
    ASSERT_EQ(conf.ReadParameter("QZ", "semiCircle_rotator"), QString());
    EXPECT_EQ(conf.GetDeviceValue("QZ", "semiCircle_rotator", 0, 0), QVariant(QString("3")));

    ManualClock noPauses; // the link's retry pause
    ScopedClock scoped(noPauses);
    // The unit refuses the next 100 requests, so each of the three calls below fails.
    unit->refuseNextRequests(100);
    std::int32_t value = 42;
    // The messages name the kind of access: a vector element read, then serial codes 7 and 10,
    // with the column added for a vector element.
    EXPECT_EQ(conf.ReadProperty("QZ", "position_actual_value", 0, 0, value), "Read communication error (vector el)");
    EXPECT_EQ(conf.WriteProperty("QZ", "offset_rotatore", 0, 0, 9), "Write error download serialcode 7");
    EXPECT_EQ(conf.WriteProperty("QZ", "backlash_steps", 0, 1, 9), "Write error download serialcode 10 - col:1");
    unit->refuseNextRequests(0);
    // The failed read leaves the output at 42, and the failed writes leave both cells at their
    // loaded 0.
    EXPECT_EQ(value, 42);
    EXPECT_EQ(cellText("offset_rotatore", 0), "0");
    EXPECT_EQ(cellText("backlash_steps", 1), "0");
}

using LiveTransfer = LiveUnit;

TEST_F(LiveTransfer, UploadReadsEveryElementAndReportsProgress)
{
    ProgressRecorder progress;
    // Progress events go to the recorder instead of a window.
    conf.setProgressWindow(&progress);
    ASSERT_TRUE(unit->setParameter("home_offset", 1, -4321));
    ASSERT_TRUE(unit->setParameter("motor_current", 0, 777));

    // The expected request counts for an upload: one read per single property and one per element
    // of each vector.
    const QStringList all = conf.ListProperties("QZ", 0);
    int singles = 0, elements = 0;
    for (const QString& name : all) {
        const XmlNode p = conf.FindProperty("QZ", 0, name);
        if (TConf::DescribeProperty(p).shape == PropShape::Vector)
            elements += TConf::VectorLength(p);
        else
            ++singles;
    }

    ASSERT_EQ(conf.UploadAll("QZ"), QString());
    // One maximum equal to the number of properties, then positions 0, 1, 2 and so on, one per
    // property. Progress counts properties, not elements.
    EXPECT_EQ(progress.maxima, std::vector<int>{static_cast<int>(all.size())});
    ASSERT_EQ(progress.positions.size(), static_cast<std::size_t>(all.size()));
    for (int i = 0; i < all.size(); ++i)
        EXPECT_EQ(progress.positions[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(unit->commandCount(kCmdReadSingle), singles);
    EXPECT_EQ(unit->commandCount(kCmdReadVectorElement), elements);
    EXPECT_EQ(conf.GetDeviceValue("QZ", "home_offset", 0, 1), QVariant(QString("-4321")));
    EXPECT_EQ(conf.GetDeviceValue("QZ", "motor_current", 0, 0), QVariant(QString("777")));
    // serial_number is compared as a number, whatever text form its cell has.
    EXPECT_EQ(conf.GetDeviceValue("QZ", "serial_number", 0, 0).toLongLong(), *unit->parameter("serial_number"));
}

TEST_F(LiveTransfer, DownloadWritesThePersistentConfigData)
{
    ProgressRecorder progress;
    conf.setProgressWindow(&progress);
    // A value in the file that differs from the unit's, and one on a
    // parameter that is not persistent and so must not be written.
    XmlNode cell = conf.FindProperty("QZ", 0, "jog_speed_fast")
                           .child("configData")
                           .child("r")
                           .child("c");
    // Setting the text node under the first c changes column 0 of jog_speed_fast's configData.
    cell.first_child().set_value("1500");
    conf.FindProperty("QZ", 0, "PC_target")
        .child("configData")
        .child("r")
        .child("c")
        .first_child()
        .set_value("999");

    // Filter 1 lists the persistent properties, the only ones a download writes.
    const QStringList persistent = conf.ListProperties("QZ", 1);
    int singles = 0, elements = 0;
    for (const QString& name : persistent) {
        const XmlNode p = conf.FindProperty("QZ", 0, name);
        if (TConf::DescribeProperty(p).shape == PropShape::Vector)
            elements += TConf::VectorLength(p);
        else
            ++singles;
    }

    ASSERT_EQ(conf.DownloadAll("QZ"), QString());
    EXPECT_EQ(progress.maxima, std::vector<int>{static_cast<int>(persistent.size())});
    EXPECT_EQ(progress.positions.size(), static_cast<std::size_t>(persistent.size()));
    EXPECT_EQ(unit->commandCount(kCmdWriteSingle), singles);
    EXPECT_EQ(unit->commandCount(kCmdWriteVectorElement), elements);
    EXPECT_EQ(unit->commandCount(kCmdStoreParameters), 0) << "storing is the caller's step";
    EXPECT_EQ(unit->parameter("jog_speed_fast", 0), 1500);
    // PC_target's 999 never reached the unit, which still holds 0.
    EXPECT_EQ(unit->parameter("PC_target", 0), 0);
}

TEST_F(LiveTransfer, ARefusedPropertyEndsTheTransferAfterThreeTries)
{
    ManualClock noPauses;
    ScopedClock scoped(noPauses);
    ProgressRecorder progress;
    conf.setProgressWindow(&progress);
    // The unit starts refusing once the first property is through.
    progress.onPosition = [&](int index) {
        if (index == 0)
            unit->refuseNextRequests(1000);
    };
    const int before = unit->commandCount(kCmdReadVectorElement);

    // The upload stops at the first failing property: serial code 2, a vector, at column 0. Only
    // positions 0 and 1 were reported.
    EXPECT_EQ(conf.UploadAll("QZ"), "Read error upload serialcode 2 - col:0");
    unit->refuseNextRequests(0);
    EXPECT_EQ(progress.positions, (std::vector<int>{0, 1}));
    const int tries = unit->commandCount(kCmdReadVectorElement) - before;
    EXPECT_TRUE(tries == 3 || tries == 6) << tries << " requests: three tries, each of one or two link attempts";
}

// The unit answers, but the document has no cell to keep the value in.
TEST_F(LiveTransfer, AnUploadWithoutADeviceDataCellFails)
{
    const XmlNode p = conf.FindProperty("QZ", 0, "offset_rotatore");
    XmlNode row = p.child("deviceData").child("r");
    row.remove_child("c");
    // TransferProperty uploads one property. The read is sent once and answered, and the failure
    // comes only when the value is stored.
    EXPECT_EQ(conf.TransferProperty(p, TransferDirection::Upload),
              "Error writing data xml uploading single data having serialcode 7");
    EXPECT_EQ(unit->commandCount(kCmdReadSingle), 1);
}

TEST_F(LiveTransfer, BadConfigDataStopsTheDownloadNamingTheProperty)
{
    // Column 0 of max_speed gets a valid 1700, and column 1 gets the text "fast".
    XmlNode row = conf.FindProperty("QZ", 0, "max_speed").child("configData").child("r");
    row.child("c").first_child().set_value("1700");
    row.child("c").next_sibling("c").first_child().set_value("fast");
    const int before = unit->commandCount(kCmdWriteVectorElement);

    EXPECT_EQ(conf.DownloadAll("QZ"), "Value is not a number in configData of max_speed (col 1): \"fast\"");
    // Nothing of the set was written, not even max_speed's good first element.
    EXPECT_EQ(unit->parameter("max_speed", 0), 1600);
    EXPECT_EQ(unit->commandCount(kCmdWriteVectorElement), before);
}

// A whole-set write sends only what the program stores, by its own table: a
// file cannot turn a move target, a command or an unknown code into a
// setting, give a divisor of the step conversions 0, or a value outside its
// range. Each is refused naming the parameter, before the first write.
TEST_F(LiveTransfer, AWholeSetWriteSendsOnlyTheProgramsStoredSettings)
{
    auto property = [&](const char* mname) { return conf.FindProperty("QZ", 0, mname); };
    auto setCell = [&](const char* mname, int column, const char* text) {
        // Changes the text of configData row 0 at the given column.
        XmlNode c = TConf::FindCell(TConf::FindRow(property(mname).child("configData"), 0), column)->cell;
        c.text().set(text);
    };
    auto setAttribute = [&](const char* mname, const char* attribute, const char* value) {
        property(mname).attribute(attribute).set_value(value);
    };
    auto append = [&](const char* xml) {
        // append_buffer parses the fragment and adds it at the end of config. The ASSERT returns
        // from the lambda only.
        ASSERT_TRUE(conf.FindDevice("QZ").child("config").append_buffer(xml, std::strlen(xml)));
    };
    const struct {
        const char* what;
        std::function<void()> edit;
        const char* says;
    } cases[] = {
        {"a target marked persistent",
         [&] {
             setAttribute("PC_target", "persistent", "yes");
             setCell("PC_target", 0, "2000000000");
             setCell("PC_target", 1, "2000000000");
         },
         "Parameter PC_target refused: a move target, not a stored setting; nothing was sent"},
        {"a setting under the target's code",
         [&] {
             // home_offset is moved to code 3, the target's code, and given a value, so it is
             // refused by the code check.
             setAttribute("home_offset", "code", "3");
             setCell("home_offset", 0, "150000");
         },
         "Parameter home_offset refused: code 3 where the unit's is 30; nothing was sent"},
        {"a command marked persistent", [&] { setAttribute("set_position", "persistent", "YES"); },
         "Parameter set_position refused: a command, not a stored setting; nothing was sent"},
        {"a parameter the program does not know",
         [&] {
             // A complete, persistent property under a code not among the program's parameters.
             append("<property mname=\"spare\" code=\"40\" persistent=\"yes\"><type>single</type><format>U8</format>"
                    "<configData><r><c>1</c></r></configData><deviceData><r><c>1</c></r></deviceData></property>");
         },
         "Parameter spare refused: not a parameter of the unit; nothing was sent"},
        {"a divisor of 0", [&] { setCell("gear_ratio_num", 0, "0"); },
         "Parameter gear_ratio_num refused: element 0 is 0, and the step conversions divide by it; nothing was sent"},
        {"the rotator's divisor of 0", [&] { setCell("feed_constant_den", 1, "0"); },
         "Parameter feed_constant_den refused: element 1 is 0, and the step conversions divide by it; nothing "
         "was sent"},
        {"a value outside its range", [&] { setCell("microstep_value", 1, "1000"); },
         "Parameter microstep_value refused: element 1 is 1000, outside 1 to 256; nothing was sent"},
        {"another format", [&] { property("backlash_steps").child("format").text().set("U32"); },
         "Parameter backlash_steps refused: format U32 where the unit's is U16; nothing was sent"},
        {"another length", [&] { property("max_speed").child("deviceData").child("r").append_child("c").text().set("1"); },
         "Parameter max_speed refused: 3 elements where the unit's has 2; nothing was sent"},
    };
    // Each case starts from a fresh load of the default file, so earlier edits are gone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(conf.LoadConfiguration(configFile), QString());
        c.edit();
        // Write counts before and after must match, since a refusal sends nothing.
        const int writes = unit->commandCount(kCmdWriteSingle) + unit->commandCount(kCmdWriteVectorElement);
        EXPECT_EQ(conf.DownloadAll("QZ"), c.says);
        EXPECT_EQ(unit->commandCount(kCmdWriteSingle) + unit->commandCount(kCmdWriteVectorElement), writes);
    }
    // After all the refusals, the unit still holds PC_target 0 and gear_ratio_num 5.
    EXPECT_EQ(unit->parameter("PC_target", 0), 0);
    EXPECT_EQ(unit->parameter("gear_ratio_num", 0), 5);

    // The program's own default set goes as it is.
    ASSERT_EQ(conf.LoadConfiguration(configFile), QString());
    // The unedited default file passes every check and downloads with no message.
    EXPECT_EQ(conf.DownloadAll("QZ"), QString());
}

} // namespace
