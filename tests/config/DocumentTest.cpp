// Loading, checking, saving and showing the configuration document.

#include "ConfigFixtures.h"
#include "Configmodule.h"
#include "ScriptedDialogs.h"

#include <QAction>
#include <QDir>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>

using namespace qz;
using namespace qz::test;

namespace {

const QString kOneSingle =
    document(property("status_register", 1, "no", "single", "U16", "<c f=\"hex\">x00000005</c>"));

struct LoadCase {
    const char* name;
    QByteArray content; // empty: the file does not exist
    QString expected;   // "%1" stands for the file name
    bool activeAfter;
};

class LoadCases : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadCases, ResultAndState)
{
    const LoadCase& c = GetParam();
    TempDir dir;
    const QString file = c.content.isEmpty() ? QString::fromStdString((dir / "missing.xml").string())
                                             : writeFile(dir, "c.xml", c.content);
    TConf conf;
    // A good document first: a failed parse must not leave it in place.
    ASSERT_EQ(conf.LoadConfiguration(writeFile(dir, "good.xml", kOneSingle)), QString());
    QStringList loaded;
    conf.OnAfterLoad = [&](const QString& f) { loaded << f; };

    EXPECT_EQ(conf.LoadConfiguration(file), c.expected.arg(file));
    EXPECT_EQ(conf.IsActive(), c.activeAfter);
    const bool ok = c.expected.isEmpty();
    EXPECT_EQ(loaded, ok ? QStringList{file} : QStringList{});
    EXPECT_EQ(conf.currentFile().endsWith(ok ? "c.xml" : "good.xml"), true);
    if (!c.activeAfter) {
        std::int32_t v = 0;
        EXPECT_EQ(conf.ReadProperty("QZ", "status_register", 0, 0, v), "No configuration in memory");
        EXPECT_EQ(conf.UploadAll("QZ"), "No configuration in memory");
    }
}

const QByteArray kNoConfigData =
    document(property("a", 1, "yes", "single", "U8", "<c>1</c>") + "<!-- note -->" +
             "<property mname=\"c\" code=\"3\"><type>single</type><format>U8</format><deviceData/></property>")
        .toUtf8();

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

TEST(Document, LoadReplacesStaleDeviceDataAndPutsItLast)
{
    TempDir dir;
    const QString xml = "<devices><device dev=\"QZ\"><config><property mname=\"p\" code=\"1\" persistent=\"yes\">"
                        "<deviceData><r><c f=\"hex\">x00000009</c></r></deviceData><type>single</type>"
                        "<configData><r><c f=\"hex\">x00000005</c></r></configData><format>U8</format>"
                        "</property></config></device></devices>";
    TConf conf;
    ASSERT_EQ(conf.LoadConfiguration(writeFile(dir, "c.xml", xml)), QString());
    const QDomElement p = conf.FindProperty("QZ", 0, "p");
    EXPECT_EQ(p.lastChild().nodeName(), "deviceData");
    EXPECT_EQ(p.elementsByTagName("deviceData").count(), 1);
    EXPECT_EQ(conf.GetDeviceValue("QZ", "p", 0, 0), QVariant(qint64(5)));
}

TEST(Document, SaveWritesDeviceValuesAsConfigDataWithBomAndCrLf)
{
    TempDir dir;
    TConf conf;
    const QString xml = document(property("a", 1, "yes", "vector", "I16", "<c>1</c><c>2</c>") +
                                 property("b", 2, "no", "single", "U32", "<c f=\"hex\">x00000001</c>"));
    ASSERT_EQ(conf.LoadConfiguration(writeFile(dir, "in.xml", xml)), QString());
    ASSERT_TRUE(conf.SetDeviceValue("QZ", "a", 0, 1, -7));
    QStringList saved;
    conf.OnAfterSave = [&](const QString& f) { saved << f; };

    const QString out = QString::fromStdString((dir / "out.xml").string());
    ASSERT_EQ(conf.SaveConfiguration(out), QString());
    EXPECT_EQ(saved, QStringList{out});

    const QByteArray bytes = readFile(out);
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_EQ(bytes.count("\n"), bytes.count("\r\n"));
    EXPECT_GT(bytes.count("\r\n"), 10) << "one element per line";
    EXPECT_TRUE(bytes.contains("\r\n            <c>-7</c>\r\n")) << bytes.constData();

    // The saved file is a document in its own right, with the unit's values as the file's.
    TConf reread;
    ASSERT_EQ(reread.LoadConfiguration(out), QString());
    EXPECT_EQ(reread.GetDeviceValue("QZ", "a", 0, 1), QVariant(QString("-7")));
    for (const char* name : {"a", "b"})
        EXPECT_EQ(conf.FindProperty("QZ", 0, name).lastChild().nodeName(), "configData");
}

TEST(Document, SaveRefusals)
{
    TempDir dir;
    TConf conf;
    const QString out = QString::fromStdString((dir / "out.xml").string());
    EXPECT_EQ(conf.SaveConfiguration(out), "No configuration in memory");

    ASSERT_EQ(conf.LoadConfiguration(writeFile(dir, "in.xml", kOneSingle)), QString());
    QDomElement p = conf.FindProperty("QZ", 0, "status_register");
    p.removeChild(p.firstChildElement("deviceData"));
    EXPECT_EQ(conf.SaveConfiguration(out), "Error prop 0 (deviceData not found)");
    EXPECT_FALSE(QFile::exists(out));

    ASSERT_EQ(conf.LoadConfiguration(writeFile(dir, "in.xml", kOneSingle)), QString());
    const QString noFolder = QString::fromStdString((dir / "no" / "such" / "out.xml").string());
    EXPECT_EQ(conf.SaveConfiguration(noFolder), "Error saving file (" + noFolder + ")");
}

// A write that fails part-way (here: the file size limit) must leave the
// previous file as it was, not truncated or half written.
TEST(Document, FailedSaveKeepsThePreviousFile)
{
    TempDir dir;
    const QString target = writeFile(dir, "target.xml", QByteArray("previous"));
    QString big;
    for (int i = 0; i < 200; ++i)
        big += property(QString("p%1").arg(i), i, "yes", "single", "U8", "<c>1</c>");
    TConf conf;
    ASSERT_EQ(conf.LoadConfiguration(writeFile(dir, "big.xml", document(big))), QString());

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const QString result = conf.SaveConfiguration(target);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(result, "Error saving file (" + target + ")");
    EXPECT_EQ(readFile(target), QByteArray("previous"));
    EXPECT_EQ(QDir(QString::fromStdString(dir.str())).entryList(QDir::Files).size(), 2) << "no temporary left";
}

TEST(Document, ListPropertiesByPersistence)
{
    TempDir dir;
    const QString xml = document(
        property("a", 1, "yes", "single", "U8", "<c>0</c>") + property("b", 2, "YES", "single", "U8", "<c>0</c>") +
        property("c", 3, "no", "single", "U8", "<c>0</c>") + property("d", 4, "maybe", "single", "U8", "<c>0</c>") +
        "<property mname=\"e\" code=\"5\"><type>single</type><format>U8</format>"
        "<configData><r><c>0</c></r></configData></property>");
    TConf conf;
    EXPECT_TRUE(conf.ListProperties("QZ", 0).isEmpty());
    ASSERT_EQ(conf.LoadConfiguration(writeFile(dir, "c.xml", xml)), QString());
    EXPECT_EQ(conf.ListProperties("QZ", 0), QStringList({"a", "b", "c", "d", "e"}));
    EXPECT_EQ(conf.ListProperties("QZ", 1), QStringList({"a", "b"}));
    EXPECT_EQ(conf.ListProperties("QZ", 2), QStringList({"c"}));
    EXPECT_TRUE(conf.ListProperties("qz", 0).isEmpty()) << "device names compare exactly";
    EXPECT_TRUE(conf.FindDevice("QZ").isElement());
    EXPECT_TRUE(conf.FindDevice("XY").isNull());
}

TEST(Document, ConfigFilePath)
{
    const QString base = QString::fromUtf8(qgetenv("QZ_PROGRAM_DIR"));
    const struct {
        int major, minor;
        QString folder;
    } cases[] = {{-1, -1, "default"}, {2, 5, "2.5"}, {2, -1, "default"}, {-1, 0, "default"}, {0, 0, "0.0"}};
    for (const auto& c : cases) {
        const QString path = TConf::ConfigFilePath(c.major, c.minor);
        EXPECT_EQ(QDir::cleanPath(path), QDir::cleanPath(base + "/config/" + c.folder + "/config.xml"))
            << c.major << "," << c.minor;
    }
}

TEST(Document, TreeMirrorsElementsAttributesAndText)
{
    TempDir dir;
    TConf conf;
    conf.RefreshTree(); // no tree view: nothing to do, nothing to break
    QTreeWidget tree;
    conf.setTreeView(&tree);
    ASSERT_EQ(conf.LoadConfiguration(writeFile(dir, "c.xml", kOneSingle)), QString());

    ASSERT_EQ(tree.topLevelItemCount(), 1);
    const QTreeWidgetItem* devices = tree.topLevelItem(0);
    EXPECT_EQ(devices->text(0), "devices");
    const QTreeWidgetItem* device = devices->child(0);
    EXPECT_EQ(device->text(0), "device");
    EXPECT_EQ(device->child(0)->text(0), "[dev = \"QZ\"]");
    const QTreeWidgetItem* prop = device->child(1)->child(0);
    QStringList labels;
    for (int i = 0; i < prop->childCount(); ++i)
        labels << prop->child(i)->text(0);
    // The parser keeps attributes in an order of its own.
    std::sort(labels.begin(), labels.begin() + 3);
    EXPECT_EQ(labels, QStringList({"[code = \"1\"]", "[mname = \"status_register\"]", "[persistent = \"no\"]",
                                   "type = single", "format = U16", "configData", "deviceData"}));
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
    const QString bad = writeFile(dir, "bad.xml", QByteArray("<devices>"));
    const QString good = writeFile(dir, "good.xml", kOneSingle);
    const QString saved = QString::fromStdString((dir / "saved.xml").string());

    dialogs.fileNames = {std::nullopt, bad, good, saved};
    conf.OpenConfig->trigger(); // cancelled
    EXPECT_FALSE(conf.IsActive());
    conf.OpenConfig->trigger();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Error load config (" + bad + ")");
    EXPECT_EQ(dialogs.boxes[0].flags & box::IconMask, box::IconError);
    conf.OpenConfig->trigger();
    EXPECT_EQ(conf.currentFile(), good);
    conf.SaveConfig->trigger();
    EXPECT_TRUE(QFile::exists(saved));
    EXPECT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(QStringList(dialogs.fileCaptions.begin(), dialogs.fileCaptions.end()),
              QStringList({"Open configuration", "Open configuration", "Open configuration", "Save configuration"}));
}

} // namespace
