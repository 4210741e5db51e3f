/*
 * Exercises the panel settings against a private configuration folder and program folder, both
 * redirected through QZ_CONFIG_DIR and QZ_PROGRAM_DIR into a temporary tree. The tests cover
 * start-up reading with defaults and stored values, fatal start-up errors, and the writes of port,
 * language, unit and configuration file. They also check the case-insensitive port lookup. The
 * fixture captures message boxes in ScriptedDialogs and records every path the configuration
 * loader is handed, so tests can check both what was shown and what was loaded.
 */
#include "IniFile.h"
#include "PanelSettings.h"
#include "ScriptedDialogs.h"
#include "TempDir.h"
#include "Translator.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <stdexcept>

using namespace qz;
using namespace qz::settings;
using qz::test::ScopedDialogs;
using qz::test::ScriptedDialogs;
using qz::test::TempDir;

namespace {

QString qpath(const std::filesystem::path& p)
{
    return QString::fromStdString(p.string());
}

// ASSERT_TRUE here only returns from this helper on a failed open, so the calling test keeps
// running after the failure is reported.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Sets an environment variable for its own lifetime, then restores the previous value, or unsets
// the variable if it was not set before. Only the name pointer is kept, so the string must outlive
// the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QString& value)
        : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value.toUtf8());
    }
    ~ScopedEnv()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    QByteArray old_;
    bool had_;
};

// A configuration folder that does not exist yet and a program folder, both
// the test's own; the current language is restored afterwards.
class SettingsTest : public ::testing::Test {
protected:
    TempDir tmp;
    QString configDir = qpath(tmp / "home" / "QZControlPanel");
    QString programDir = qpath(tmp / "bin");
    // Members initialise in declaration order, so the paths are built from tmp before these set
    // the variables. On destruction the variables are restored before tmp is removed.
    ScopedEnv config{"QZ_CONFIG_DIR", configDir};
    ScopedEnv program{"QZ_PROGRAM_DIR", programDir};
    QString oldLanguage = currentLanguage();
    ScriptedDialogs dialogs;
    ScopedDialogs scoped{dialogs};
    QStringList loaded;

    SettingsTest() { QDir().mkpath(programDir); }
    ~SettingsTest() override { setCurrentLanguage(oldLanguage); }

    QString cfg() const { return configDir + "/cfg.ini"; }
    // Returns a loader that appends each requested path to loaded and answers with error; an empty
    // answer means the load succeeded.
    ConfigurationLoader loader(QString error = {})
    {
        return [this, error](const QString& path) {
            loaded << path;
            return error;
        };
    }
};

} // namespace

TEST_F(SettingsTest, FirstStartCreatesTheFolderAndUsesDefaults)
{
    PanelSettings s;
    StartupSettings st = s.readAtStartup(loader());
    EXPECT_EQ(st.error, "");
    EXPECT_TRUE(QDir(configDir).exists());
    // The folder is reported with a trailing slash.
    EXPECT_EQ(ConfigurationFolder(), configDir + "/");
    EXPECT_EQ(st.comPort, "COM1");
    // Without a saved choice the panel speaks English throughout, and says so.
    EXPECT_EQ(st.currentLanguage, "English");
    EXPECT_EQ(currentLanguage(), "English");
    EXPECT_FALSE(st.useInches);
    EXPECT_EQ(s.unitText(), "um");
    // With no cfg.ini, the default configuration under the program folder is the one handed to the
    // loader.
    EXPECT_EQ(loaded, QStringList({programDir + "/config/default/config.xml"}));
    EXPECT_FALSE(QFile::exists(cfg())); // reading writes nothing
}

TEST_F(SettingsTest, ReadsTheStoredValues)
{
    struct Case {
        QByteArray file;
        const char* port;
        const char* language;
        bool inches;
    };
    // Section and key names match regardless of case (setup, COMPORT). use_inches is true for any
    // nonzero number and false for a non-number. A key outside SETUP, an empty file and a file of
    // raw bytes all fall back to COM1 and micrometres.
    const Case cases[] = {
        {"[setup]\nCOMPORT = COM7\ncurrentlanguage=English\nuse_inches=1\n", "COM7", "English", true},
        {"[SETUP]\nuse_inches=5\n", "COM1", "English", true},
        {"[SETUP]\nuse_inches=yes\n", "COM1", "English", false},
        {"[OTHER]\ncomPort=COM9\n", "COM1", "English", false},
        {"", "COM1", "English", false},
        {QByteArray::fromHex("00ff5b53455455500a636f6d506f72740a3d434f4d330a"), "COM1", "English", false},
    };
    for (const Case& c : cases) {
        QDir().mkpath(configDir);
        writeFile(cfg(), c.file);
        PanelSettings s;
        StartupSettings st = s.readAtStartup(loader());
        EXPECT_EQ(st.error, "") << c.file.constData();
        EXPECT_EQ(st.comPort, c.port) << c.file.constData();
        EXPECT_EQ(st.currentLanguage, c.language) << c.file.constData();
        EXPECT_EQ(s.useInches(), c.inches) << c.file.constData();
        EXPECT_EQ(s.unitText(), c.inches ? "uin" : "um");
    }
}

TEST_F(SettingsTest, FatalStartupErrors)
{
    // The quoted translation keeps its trailing space, and the loader's message is then added in
    // parentheses, which gives "Default configuration unreadable (no such file)".
    writeFile(programDir + "/languages.ini",
              "[English]\nErrore lettura configurazione di default =\"Default configuration unreadable \"\n"
              "Errore in fase di apertura del driver. Impossibile proseguire=Cannot open the driver\n");
    QDir().mkpath(configDir);
    writeFile(cfg(), "[SETUP]\ncurrentLanguage=English\n");

    PanelSettings s;
    EXPECT_EQ(s.readAtStartup(loader("no such file")).error, "Default configuration unreadable (no such file)");
    // A loader that throws yields the translated driver-open message, not the exception's text.
    EXPECT_EQ(s.readAtStartup([](const QString&) -> QString { throw std::runtime_error("boom"); }).error,
              "Cannot open the driver");

    // A configuration folder that cannot be made: a file stands in its parent's way.
    const QString blocked = qpath(tmp / "file");
    writeFile(blocked, "x");
    ScopedEnv env("QZ_CONFIG_DIR", blocked + "/QZControlPanel");
    loaded.clear();
    StartupSettings st = s.readAtStartup(loader());
    EXPECT_EQ(st.error, "Impossibile accedere o creare la cartella di configurazione. Accertarsi di possedere i "
                        "diritti di lettura/scrittura nella cartella " +
                            blocked);
    EXPECT_TRUE(loaded.isEmpty());
}

TEST_F(SettingsTest, WritesAtTheirMoments)
{
    PanelSettings s;
    QDir().mkpath(configDir);
    writeFile(cfg(), "; operator notes\n[SETUP]\ncomPort=COM1\n");

    // Each save writes cfg.ini at once and keeps the comment line before the section. Saving the
    // language also stores the unit flag and shows one restart message.
    EXPECT_TRUE(s.savePort("COM4"));
    EXPECT_TRUE(s.saveLanguage("English", true));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Per rendere effettivo il cambio lingua riavviare l'applicazione");
    EXPECT_EQ(dialogs.boxes[0].caption, "My Dromi Focuser");
    EXPECT_FALSE(s.useInches()); // the running panel keeps its unit

    // Loads before the end of start-up are not recorded.
    EXPECT_EQ(s.recordConfigurationFile("/x/default/config.xml"), "");
    s.setStartupComplete();
    // Once start-up is complete, each load is stored under configurazione, and the returned text
    // shows only the file name.
    EXPECT_EQ(s.recordConfigurationFile("/data/configs/scope A.xmlc"), "CONFIGURAZIONE: scope A.xmlc");

    IniFile ini(cfg());
    EXPECT_EQ(ini.readString("SETUP", "comPort", ""), "COM4");
    EXPECT_EQ(ini.readString("SETUP", "currentLanguage", ""), "English");
    EXPECT_EQ(ini.readString("SETUP", "use_inches", ""), "1");
    EXPECT_EQ(ini.readString("SETUP", "configurazione", ""), "/data/configs/scope A.xmlc");
    EXPECT_TRUE(QFile(cfg()).open(QIODevice::ReadOnly));
    QFile f(cfg());
    f.open(QIODevice::ReadOnly);
    EXPECT_TRUE(f.readAll().startsWith("; operator notes\n"));

    EXPECT_TRUE(s.saveLanguage("italiano", false));
    // Saving false writes 0 over the earlier 1.
    EXPECT_EQ(IniFile(cfg()).readString("SETUP", "use_inches", ""), "0");
}

TEST_F(SettingsTest, LanguageThatCannotBeStoredSaysSoInsteadOfAskingForARestart)
{
    PanelSettings s;
    QDir().mkpath(configDir);
    // A folder in the way of cfg.ini: nothing can be written there, not even by root.
    QDir().mkpath(cfg());
    EXPECT_FALSE(s.saveLanguage("English", true));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Unable to write to " + cfg());
    // The failure is shown with the error icon, and it is the only box, so no restart request
    // follows.
    EXPECT_EQ(dialogs.boxes[0].flags & box::IconMask, box::IconError);
}

// Returns the index of the first match ignoring case, or -1; an empty list finds nothing.
TEST(PortIndex, IgnoresCase)
{
    const QStringList ports{"COM1", "COM3", "COM10"};
    EXPECT_EQ(PortIndex(ports, "com3"), 1);
    EXPECT_EQ(PortIndex(ports, "COM10"), 2);
    EXPECT_EQ(PortIndex(ports, "COM2"), -1);
    EXPECT_EQ(PortIndex({}, "COM1"), -1);
}
