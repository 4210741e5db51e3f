// Loading, checking, saving and showing the configuration document.

#include "ConfigFixtures.h"
#include "Configmodule.h"
#include "Configview.h"
#include "ProgramFolder.h"
#include "ScriptedDialogs.h"

#include <QAction>
#include <QDir>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <set>

using namespace qz;
using namespace qz::test;

namespace {

// A complete single U16 property with one hex cell and persistent "no". Several tests load it as
// the known good document.
const QString kOneSingle =
    document(property("status_register", 1, "no", "single", "U16", "<c f=\"hex\">x00000005</c>"));

// One row of the load table: the bytes to load, the message LoadConfiguration must return, and
// whether the document still counts as active afterwards.
struct LoadCase {
    const char* name;
    QByteArray content; // empty: the file does not exist
    QString expected;   // "%1" stands for the file name
    bool activeAfter;
};

class LoadCases : public ::testing::TestWithParam<LoadCase> {};

// Each case loads a good file first and then the case's file. It then checks the returned message,
// IsActive, the OnAfterLoad calls, currentFile, and how an inactive document answers requests.
TEST_P(LoadCases, ResultAndState)
{
    const LoadCase& c = GetParam();
    TempDir dir;
    // Empty content stands for a missing file: the path inside the folder is built but never
    // written.
    const QString file = c.content.isEmpty() ? QString::fromStdString((dir / "missing.xml").string())
                                             : writeFile(dir, "c.xml", c.content);
    TConf conf;
    // A good document first: a failed parse must not leave it in place.
    ASSERT_EQ(conf.LoadConfiguration(writeFile(dir, "good.xml", kOneSingle)), QString());
    QStringList loaded;
    // The callback is installed only after the good load, so it can record nothing but the case's
    // file.
    conf.OnAfterLoad = [&](const QString& f) { loaded << f; };

    // Only the messages that name the file carry a %1 to fill in. The others are compared as they
    // are.
    const QString expected = c.expected.contains("%1") ? c.expected.arg(file) : c.expected;
    EXPECT_EQ(conf.LoadConfiguration(file), expected);
    EXPECT_EQ(conf.IsActive(), c.activeAfter);
    // An empty expected message marks success. Only then must OnAfterLoad fire and currentFile
    // move to c.xml. Any message, even one that leaves the document active, keeps good.xml as the
    // current file.
    const bool ok = c.expected.isEmpty();
    EXPECT_EQ(loaded, ok ? QStringList{file} : QStringList{});
    EXPECT_EQ(conf.currentFile().endsWith(ok ? "c.xml" : "good.xml"), true);
    // When the document is inactive, a read and a whole-set upload must both return the same
    // refusal text.
    if (!c.activeAfter) {
        std::int32_t v = 0;
        EXPECT_EQ(conf.ReadProperty("QZ", "status_register", 0, 0, v), "No configuration in memory");
        EXPECT_EQ(conf.UploadAll("QZ"), "No configuration in memory");
    }
}

// Property a is complete. The second property comes after a comment and has a deviceData but no
// configData and no persistent attribute.
const QByteArray kNoConfigData =
    document(property("a", 1, "yes", "single", "U8", "<c>1</c>") + "<!-- note -->" +
             "<property mname=\"c\" code=\"3\"><type>single</type><format>U8</format><deviceData/></property>")
        .toUtf8();

// Each case name becomes the test name through the last lambda. Files that do not parse make the
// document inactive. Files that parse but lack a device, or a property's configData, stay active
// with a message. A device without config loads with no message.
INSTANTIATE_TEST_SUITE_P(
    Document, LoadCases,
    ::testing::Values(LoadCase{"Valid", kOneSingle.toUtf8(), "", true},
                      LoadCase{"Malformed", "<devices><device dev=\"QZ\"></devices>", "Error load config (%1)", false},
                      LoadCase{"NotXml", "just text", "Error load config (%1)", false},
                      LoadCase{"Missing", "", "Error load config (%1)", false},
                      LoadCase{"NoDeviceElement", "<devices><other/></devices>", "no devices found", true},
                      LoadCase{"MisspeltTop", "<device><device dev=\"QZ\"/></device>", "no devices found", true},
                      // The comment is config's second child, so the bad property is child 2.
                      LoadCase{"PropertyWithoutConfigData", kNoConfigData, "Error prop 2 (configData not found)", true},
                      LoadCase{"DeviceWithoutConfig", "<devices><device dev=\"QZ\"/></devices>", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Nesting is bounded: a file deeper than the limit is refused like one that
// does not parse, and nothing that walks the document can run out of stack.
TEST(Document, FilesNestedTooDeepAreRefused)
{
    // nested(n) gives n levels in all: devices plus n-1 nested a elements. For example, nested(3)
    // is devices, a, a.
    TempDir dir;
    auto nested = [](int levels) {
        QByteArray xml = "<devices>";
        for (int i = 1; i < levels; ++i)
            xml += "<a>";
        for (int i = 1; i < levels; ++i)
            xml += "</a>";
        return xml + "</devices>";
    };
    TConf conf;
    QTreeWidget tree;
    // A view is attached to the tree, so after each load the tree's top-level count shows whether
    // a tree was built: one item for the accepted depth, none for a refused one.
    TConfView view(conf, &tree, nullptr);
    const struct {
        int levels;
        bool loads;
    } cases[] = {{TConf::kMaxDocumentDepth, true}, {TConf::kMaxDocumentDepth + 1, false}, {20000, false}};
    for (const auto& c : cases) {
        const QString file = writeFile(dir, "deep.xml", nested(c.levels));
        EXPECT_EQ(conf.LoadConfiguration(file), c.loads ? "no devices found" : "Error load config (" + file + ")")
            << c.levels;
        EXPECT_EQ(conf.IsActive(), c.loads);
        EXPECT_EQ(tree.topLevelItemCount(), c.loads ? 1 : 0);
    }
}

TEST(Document, LoadReplacesStaleDeviceDataAndPutsItLast)
{
    TempDir dir;
    // deviceData comes first here and holds 9, while configData holds 5.
    const QString xml = "<devices><device dev=\"QZ\"><config><property mname=\"p\" code=\"1\" persistent=\"yes\">"
                        "<deviceData><r><c f=\"hex\">x00000009</c></r></deviceData><type>single</type>"
                        "<configData><r><c f=\"hex\">x00000005</c></r></configData><format>U8</format>"
                        "</property></config></device></devices>";
    TConf conf;
    ASSERT_EQ(conf.LoadConfiguration(writeFile(dir, "c.xml", xml)), QString());
    // After loading there is exactly one deviceData, as the last child, and it holds configData's
    // 5. The file's own deviceData with 9 was dropped and rebuilt from configData.
    const XmlNode p = conf.FindProperty("QZ", 0, "p");
    EXPECT_STREQ(p.last_child().name(), "deviceData");
    EXPECT_EQ(std::distance(p.children("deviceData").begin(), p.children("deviceData").end()), 1);
    // A hex cell comes back as a qint64. Decimal cells come back as strings elsewhere in these
    // tests.
    EXPECT_EQ(conf.GetDeviceValue("QZ", "p", 0, 0), QVariant(qint64(5)));
}

TEST(Document, SaveWritesDeviceValuesAsConfigDataWithBomAndCrLf)
{
    TempDir dir;
    TConf conf;
    // a is a two-element I16 vector and b is a hex U32 single, so both shapes and both cell forms
    // are saved.
    const QString xml = document(property("a", 1, "yes", "vector", "I16", "<c>1</c><c>2</c>") +
                                 property("b", 2, "no", "single", "U32", "<c f=\"hex\">x00000001</c>"));
    ASSERT_EQ(conf.LoadConfiguration(writeFile(dir, "in.xml", xml)), QString());
    // Only deviceData's column 1 of a becomes -7. The save must carry it into the file's
    // configData.
    ASSERT_TRUE(conf.SetDeviceValue("QZ", "a", 0, 1, -7));
    QStringList saved;
    conf.OnAfterSave = [&](const QString& f) { saved << f; };

    const QString out = QString::fromStdString((dir / "out.xml").string());
    ASSERT_EQ(conf.SaveConfiguration(out), QString());
    EXPECT_EQ(saved, QStringList{out});

    const QByteArray bytes = readFile(out);
    // The file must begin with the UTF-8 byte order mark.
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    // Equal counts of "\n" and "\r\n" mean every line break is a CRLF.
    EXPECT_EQ(bytes.count("\n"), bytes.count("\r\n"));
    EXPECT_GT(bytes.count("\r\n"), 10) << "one element per line";
    // The changed cell sits on a line of its own, indented by twelve spaces.
    EXPECT_TRUE(bytes.contains("\r\n            <c>-7</c>\r\n")) << bytes.constData();

    // The saved file is a document in its own right, with the unit's values as the file's.
    TConf reread;
    ASSERT_EQ(reread.LoadConfiguration(out), QString());
    // In the reloaded file the saved value is configData, which loading copies into deviceData.
    // The decimal cell comes back as the string "-7".
    EXPECT_EQ(reread.GetDeviceValue("QZ", "a", 0, 1), QVariant(QString("-7")));
    // Saving changes the in-memory document too: configData is now each property's last child,
    // whereas loading had put deviceData last.
    for (const char* name : {"a", "b"})
        EXPECT_STREQ(conf.FindProperty("QZ", 0, name).last_child().name(), "configData");
}

// A user's file keeps its attributes in their order, its comments and its
// layout once saved: saving again changes no byte, and the first save mends
// nothing but the declaration, the layout and the values it copies.
TEST(Document, SavingKeepsAttributeOrderAndASavedFileComesBackByteForByte)
{
    TempDir dir;
    // The input has a Latin-1 declaration with standalone, a comment, attributes out of order with
    // an escaped ampersand, a hex single with differing cells, and a vector with an empty
    // deviceData.
    const QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>"
        "<devices><device dev=\"QZ\"><config><!-- motor -->"
        "<property persistent=\"yes\" mname=\"zeta\" code=\"1\" note=\"a &amp; b\"><type>single</type>"
        "<format>U8</format><configData><r><c f=\"hex\">x00000005</c></r></configData>"
        "<deviceData><r><c f=\"hex\">x00000009</c></r></deviceData></property>"
        "<property code=\"2\" persistent=\"no\" mname=\"alpha\"><type>vector</type><format>I16</format>"
        "<configData><r><c>-1</c><c>2</c></r></configData><deviceData/></property>"
        "</config></device></devices>";
    TConf conf;
    ASSERT_EQ(conf.LoadConfiguration(writeFile(dir, "in.xml", xml)), QString());
    const QString first = QString::fromStdString((dir / "first.xml").string());
    ASSERT_EQ(conf.SaveConfiguration(first), QString());
    const QByteArray saved = readFile(first);
    // The first save writes a BOM, then a UTF-8 declaration without standalone, then a CRLF.
    EXPECT_TRUE(saved.startsWith("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << saved.constData();
    // The attribute order is kept as written, and the ampersand stays escaped.
    EXPECT_TRUE(saved.contains("<property persistent=\"yes\" mname=\"zeta\" code=\"1\" note=\"a &amp; b\">"))
        << saved.constData();
    EXPECT_TRUE(saved.contains("<property code=\"2\" persistent=\"no\" mname=\"alpha\">"));
    EXPECT_TRUE(saved.contains("<!-- motor -->"));

    // Loading and saving the same file twice must each reproduce the first save's bytes, so
    // nothing drifts once a file has been saved.
    for (int round = 0; round < 2; ++round) {
        TConf again;
        ASSERT_EQ(again.LoadConfiguration(first), QString());
        ASSERT_EQ(again.SaveConfiguration(first), QString());
        EXPECT_EQ(readFile(first), saved) << "round " << round;
    }
}

// A file declared in another encoding comes back with the same text.
TEST(Document, SavedFileReloadsWhateverTheLoadedEncoding)
{
    TempDir dir;
    // The document is built as UTF-8, then the declaration and the name's bytes are rewritten to
    // the Latin-1 form. The file's bytes then match the encoding it declares.
    QByteArray latin1 =
        document(property(QString::fromUtf8("gradi\xC3\xA9"), 1, "yes", "single", "U8", "<c>1</c>")).toUtf8();
    latin1.replace("UTF-8", "ISO-8859-1");
    latin1.replace("gradi\xC3\xA9", "gradi\xE9");
    TConf conf;
    ASSERT_EQ(conf.LoadConfiguration(writeFile(dir, "latin1.xml", latin1)), QString());
    // The name is found as the same QString, so loading decoded the bytes by the declared
    // encoding.
    ASSERT_TRUE(conf.FindProperty("QZ", 0, QString::fromUtf8("gradi\xC3\xA9")));

    const QString out = QString::fromStdString((dir / "out.xml").string());
    ASSERT_EQ(conf.SaveConfiguration(out), QString());
    TConf reread;
    ASSERT_EQ(reread.LoadConfiguration(out), QString());
    EXPECT_TRUE(reread.FindProperty("QZ", 0, QString::fromUtf8("gradi\xC3\xA9")));
}

TEST(Document, SaveRefusals)
{
    TempDir dir;
    TConf conf;
    const QString out = QString::fromStdString((dir / "out.xml").string());
    // Before any load, saving is refused and nothing is written.
    EXPECT_EQ(conf.SaveConfiguration(out), "No configuration in memory");

    ASSERT_EQ(conf.LoadConfiguration(writeFile(dir, "in.xml", kOneSingle)), QString());
    XmlNode p = conf.FindProperty("QZ", 0, "status_register");
    // Property index 0 loses its deviceData. Saving copies deviceData into configData, so the save
    // fails and names the index, and the output file must not be created.
    p.remove_child("deviceData");
    EXPECT_EQ(conf.SaveConfiguration(out), "Error prop 0 (deviceData not found)");
    EXPECT_FALSE(QFile::exists(out));

    // Reloading restores the removed element. Saving into a folder that does not exist gives the
    // path plus the system's text for the error.
    ASSERT_EQ(conf.LoadConfiguration(writeFile(dir, "in.xml", kOneSingle)), QString());
    const QString noFolder = QString::fromStdString((dir / "no" / "such" / "out.xml").string());
    EXPECT_EQ(conf.SaveConfiguration(noFolder), "Error saving file (" + noFolder + "): No such file or directory");
}

// A write that fails part-way (here: the file size limit) must leave the
// previous file as it was, not truncated or half written.
TEST(Document, FailedSaveKeepsThePreviousFile)
{
    TempDir dir;
    // The target holds a known 8-byte text that must survive the failed save.
    const QString target = writeFile(dir, "target.xml", QByteArray("previous"));
    QString big;
    // 200 properties make the saved document far larger than the 4096-byte limit set below.
    for (int i = 0; i < 200; ++i)
        big += property(QString("p%1").arg(i), i, "yes", "single", "U8", "<c>1</c>");
    TConf conf;
    ASSERT_EQ(conf.LoadConfiguration(writeFile(dir, "big.xml", document(big))), QString());

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, a write past the file size limit fails with an error instead of ending
    // the process.
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit shrinks. The hard limit is unchanged, so the old values can be set again
    // right after the save.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const QString result = conf.SaveConfiguration(target);
    // The limit and the handler are restored before any check, so a failing expectation cannot
    // leave them in force for later tests.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(result, "Error saving file (" + target + "): File too large");
    EXPECT_EQ(readFile(target), QByteArray("previous"));
    // Only target.xml and big.xml may remain, so any temporary file the save used has been
    // removed.
    EXPECT_EQ(QDir(QString::fromStdString(dir.str())).entryList(QDir::Files).size(), 2) << "no temporary left";
}

// A file larger than any configuration is refused without being read whole;
// one at the limit still loads.
TEST(Document, AFileLargerThanAnyConfigurationIsNotLoaded)
{
    TempDir dir;
    const QByteArray xml = kOneSingle.toUtf8();
    // room pads the good document with spaces to exactly kMaxDocumentBytes. One byte more crosses
    // the limit.
    const qsizetype room = TConf::kMaxDocumentBytes - xml.size();
    TConf conf;
    const QString largest = writeFile(dir, "largest.xml", xml + QByteArray(room, ' '));
    EXPECT_EQ(conf.LoadConfiguration(largest), QString());
    const QString larger = writeFile(dir, "larger.xml", xml + QByteArray(room + 1, ' '));
    EXPECT_EQ(conf.LoadConfiguration(larger), "Error load config (" + larger + ")");
    // The refused load also makes the earlier good document inactive.
    EXPECT_FALSE(conf.IsActive());
}

TEST(Document, ListPropertiesByPersistence)
{
    TempDir dir;
    // The persistent values are yes, YES, no and maybe, and e has no attribute at all.
    const QString xml = document(
        property("a", 1, "yes", "single", "U8", "<c>0</c>") + property("b", 2, "YES", "single", "U8", "<c>0</c>") +
        property("c", 3, "no", "single", "U8", "<c>0</c>") + property("d", 4, "maybe", "single", "U8", "<c>0</c>") +
        "<property mname=\"e\" code=\"5\"><type>single</type><format>U8</format>"
        "<configData><r><c>0</c></r></configData></property>");
    TConf conf;
    // With no document loaded, the list is empty instead of an error.
    EXPECT_TRUE(conf.ListProperties("QZ", 0).isEmpty());
    ASSERT_EQ(conf.LoadConfiguration(writeFile(dir, "c.xml", xml)), QString());
    // Filter 0 lists every property in file order. Filter 1 takes both yes and YES, and filter 2
    // only no. maybe and a missing attribute fall into neither.
    EXPECT_EQ(conf.ListProperties("QZ", 0), QStringList({"a", "b", "c", "d", "e"}));
    EXPECT_EQ(conf.ListProperties("QZ", 1), QStringList({"a", "b"}));
    EXPECT_EQ(conf.ListProperties("QZ", 2), QStringList({"c"}));
    EXPECT_TRUE(conf.ListProperties("qz", 0).isEmpty()) << "device names compare exactly";
    EXPECT_TRUE(conf.FindDevice("QZ"));
    EXPECT_FALSE(conf.FindDevice("XY"));
}

TEST(Document, ConfigFilePath)
{
    const QString base = programFolder();
    const struct {
        int major, minor;
        QString folder;
    } cases[] = {{-1, -1, "default"}, {2, 5, "2.5"}, {2, -1, "default"}, {-1, 0, "default"}, {0, 0, "0.0"}};
    for (const auto& c : cases) {
        const QString path = TConf::ConfigFilePath(c.major, c.minor);
        // cleanPath on both sides means doubled or trailing slashes in programFolder do not
        // matter.
        EXPECT_EQ(QDir::cleanPath(path), QDir::cleanPath(base + "/config/" + c.folder + "/config.xml"))
            << c.major << "," << c.minor;
    }
}

// The parameter set the program and the simulated unit start from.
TEST(Document, DefaultParameterSet)
{
    // The build's program folder is used only when the environment sets none, so a folder already
    // set wins.
    if (qEnvironmentVariableIsEmpty("QZ_PROGRAM_DIR"))
        qputenv("QZ_PROGRAM_DIR", QZ_PROGRAM_DIR);
    TConf conf;
    ASSERT_EQ(conf.LoadConfiguration(TConf::ConfigFilePath(-1, -1)), QString());

    const QStringList all = conf.ListProperties("QZ", 0);
    EXPECT_GE(all.size(), 30);
    EXPECT_LE(all.size(), 50);
    std::set<int> codes;
    for (const QString& name : all) {
        // Each property needs a code of its own that is not negative, a non-zero size, and a shape
        // other than matrix.
        const PropertyInfo info = TConf::DescribeProperty(conf.FindProperty("QZ", 0, name));
        EXPECT_TRUE(codes.insert(info.code).second) << "code used twice: " << info.code;
        EXPECT_GE(info.code, 0) << name.toStdString();
        EXPECT_NE(info.size, 0) << name.toStdString();
        EXPECT_NE(info.shape, PropShape::Matrix) << name.toStdString();
    }

    // Each pair gives a property name and its element count. A single counts as 1, and a vector
    // counts by VectorLength.
    const std::pair<const char*, int> named[] = {
        {"status_register", 1},
        {"position_actual_value", 2},
        {"PC_target", 2},
        {"temperature", 1},
        {"error_code", 2},
        {"semiCircle_rotator", 1},
        {"offset_rotatore", 1},
        {"position_range_limit_min", 2},
        {"position_range_limit_max", 2},
        {"backlash_steps", 2},
        {"set_position", 2},
        {"feed_constant_num", 2},
        {"feed_constant_den", 2},
        {"gear_ratio_num", 2},
        {"gear_ratio_den", 2},
        {"num_full_steps_motor", 2},
        {"microstep_value", 2},
        {"id_pc_display_comm", 7},
    };
    for (const auto& [name, length] : named) {
        const XmlNode p = conf.FindProperty("QZ", 0, name);
        ASSERT_TRUE(p) << name;
        EXPECT_EQ(TConf::AttributeOf(p, "mname"), name);
        const bool vector = TConf::DescribeProperty(p).shape == PropShape::Vector;
        EXPECT_EQ(vector ? TConf::VectorLength(p) : 1, length) << name;
    }

    // Step sizes: 0.3 um on the focuser (tenths of a micrometre) and 0.001
    // degree on the rotator (ten-thousandths of a degree).
    const double expected[] = {3.0, 10.0};
    // Axis 0 reads column 0 of each vector and axis 1 reads column 1. A zero in any divisor would
    // make the step infinite and fail the check.
    for (int axis = 0; axis < 2; ++axis) {
        auto v = [&](const char* name) { return conf.GetDeviceValue("QZ", name, 0, axis).toDouble(); };
        const double step = v("feed_constant_num") * v("gear_ratio_den") / v("gear_ratio_num") /
                            v("feed_constant_den") / v("num_full_steps_motor") / v("microstep_value");
        EXPECT_DOUBLE_EQ(step, expected[axis]) << "axis " << axis;
    }
}

TEST(Document, TreeMirrorsElementsAttributesAndText)
{
    TempDir dir;
    TConf conf;
    conf.RefreshTree(); // no tree view: nothing to do, nothing to break
    QTreeWidget tree;
    // With the view attached, loading rebuilds the tree. Attributes become bracketed, quoted
    // children placed before element children. An element holding only text shows as "name =
    // text".
    TConfView view(conf, &tree, nullptr);
    ASSERT_EQ(conf.LoadConfiguration(writeFile(dir, "c.xml", kOneSingle)), QString());

    ASSERT_EQ(tree.topLevelItemCount(), 1);
    const QTreeWidgetItem* devices = tree.topLevelItem(0);
    EXPECT_EQ(devices->text(0), "devices");
    const QTreeWidgetItem* device = devices->child(0);
    EXPECT_EQ(device->text(0), "device");
    EXPECT_EQ(device->child(0)->text(0), "[dev = \"QZ\"]");
    // The device's child 0 is its dev attribute and child 1 is config, whose child 0 is the
    // property.
    const QTreeWidgetItem* prop = device->child(1)->child(0);
    QStringList labels;
    for (int i = 0; i < prop->childCount(); ++i)
        labels << prop->child(i)->text(0);
    // Attributes in the file's order, not sorted.
    EXPECT_EQ(labels, QStringList({"[mname = \"status_register\"]", "[code = \"1\"]", "[persistent = \"no\"]",
                                   "type = single", "format = U16", "configData", "deviceData"}));
    // Under deviceData, child 0 is r and its child 0 is the cell. The cell's f attribute hangs
    // below the cell's own label.
    EXPECT_EQ(prop->child(6)->child(0)->child(0)->text(0), "c = x00000005");
    EXPECT_EQ(prop->child(6)->child(0)->child(0)->child(0)->text(0), "[f = \"hex\"]");

    // A file that does not parse leaves an empty tree behind.
    conf.LoadConfiguration(writeFile(dir, "bad.xml", QByteArray("<devices>")));
    EXPECT_EQ(tree.topLevelItemCount(), 0);
}

TEST(Document, ActionsGoThroughTheDialogs)
{
    TempDir dir;
    ScriptedDialogs dialogs;
    ScopedDialogs scoped(dialogs);
    TConf conf;
    // The view has no tree and no window, so only its actions are used.
    TConfView view(conf, nullptr, nullptr);
    const QString bad = writeFile(dir, "bad.xml", QByteArray("<devices>"));
    const QString good = writeFile(dir, "good.xml", kOneSingle);
    const QString saved = QString::fromStdString((dir / "saved.xml").string());

    // Queued answers for the four file dialogs in order: cancel, the bad file, the good file, then
    // the save path.
    dialogs.fileNames = {std::nullopt, bad, good, saved};
    view.OpenConfig->trigger(); // cancelled
    EXPECT_FALSE(conf.IsActive());
    view.OpenConfig->trigger();
    // Only the failed load shows a box: the load message under the program's caption, with the
    // error icon.
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Error load config (" + bad + ")");
    EXPECT_EQ(dialogs.boxes[0].caption, "My Dromi Focuser");
    EXPECT_EQ(dialogs.boxes[0].flags & box::IconMask, box::IconError);
    view.OpenConfig->trigger();
    EXPECT_EQ(conf.currentFile(), good);
    // Saving uses the fourth answer and writes the file without showing another box.
    view.SaveConfig->trigger();
    EXPECT_TRUE(QFile::exists(saved));
    EXPECT_EQ(dialogs.boxes.size(), 1u);
    // Every dialog is counted, the cancelled one included: three open dialogs, then one save
    // dialog.
    EXPECT_EQ(QStringList(dialogs.fileCaptions.begin(), dialogs.fileCaptions.end()),
              QStringList({"Open configuration", "Open configuration", "Open configuration", "Save configuration"}));
}

} // namespace
