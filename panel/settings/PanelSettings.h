#pragma once
// The operator settings kept between runs in cfg.ini (section "SETUP") and
// the places of the panel's files.
//
//   comPort          port name, default "COM1"; written after a successful
//                    connection and when the connection dialog closes with OK
//   currentLanguage  languages.ini section, default "italiano"; written by
//                    the language dialog
//   use_inches       "1"/"0", read as an integer (non-zero = true), default 0;
//                    written with currentLanguage
//   configurazione   full path of the last configuration file loaded or
//                    saved after start-up; never read
//   nightVision      "1"/"0", read as an integer, default 0: the panel's
//                    night-vision colours (Theme.h); written each time the
//                    operator switches them
//
// Settings are read once at start-up and never re-read; a new language or
// unit takes effect at the next start. Each read or write opens cfg.ini anew.
// A missing, empty or malformed cfg.ini reads as defaults. A cfg.ini that is
// not a regular file or is larger than IniFile::MaxFileSize stops the start
// with a message naming it (nothing is written over it). Main thread only.

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace qz::settings {

inline const QString SetupSection = QStringLiteral("SETUP");
inline const QString DefaultPort = QStringLiteral("COM1");
inline const QString DefaultLanguage = QStringLiteral("English");

// The folder of the panel's writable files (qz::configFolder(): QZ_CONFIG_DIR,
// else ~/.config/QZControlPanel) with a trailing '/', created with its
// parents when missing. "" when it does not exist and cannot be created.
QString ConfigurationFolder();

// ConfigurationFolder() + "cfg.ini"; "" when there is no folder.
QString SettingsFilePath();

// The default device configuration beside the program: config/default/config.xml.
QString DefaultConfigurationPath();

// Index of port in ports, compared without regard to case; -1 when absent.
int PortIndex(const QStringList& ports, const QString& port);

// Loads the configuration file at path into the configuration document;
// returns "" or the load's error text. It may throw: that is reported as the
// driver-opening failure.
using ConfigurationLoader = std::function<QString(const QString& path)>;

struct StartupSettings {
    // "" to go on. Otherwise show it in an error box (ShowErrorBox) and end
    // the program; the other fields are then meaningless.
    QString error;
    QString comPort = DefaultPort;
    QString currentLanguage = DefaultLanguage;
    bool useInches = false;
    bool nightVision = false;
};

class PanelSettings {
public:
    // The start-up read: configuration folder, cfg.ini, then the default
    // configuration through load. Sets the process-wide current language
    // (qz::setCurrentLanguage) when the read succeeds. Writes nothing.
    StartupSettings readAtStartup(const ConfigurationLoader& load);

    // From then on configuration file loads and saves are recorded.
    void setStartupComplete() { startupComplete_ = true; }

    bool useInches() const { return useInches_; }
    QString unitText() const;
    double toDisplayUnit(double micrometres) const;
    double fromDisplayUnit(double typed) const;

    // Writes "comPort"; callers pass the selected text of the main port list
    // (and call only when it has a selection). False when the write failed;
    // that failure is not shown to the operator.
    bool savePort(const QString& port);

    // Writes "currentLanguage" and "use_inches", then tells the operator
    // (translated, information box) that a restart is needed. The running
    // panel keeps its language and unit. When a write failed: an error box
    // "Unable to write to <cfg.ini>" instead, and false.
    bool saveLanguage(const QString& language, bool useInches, QWidget* parent = nullptr);

    // Writes "nightVision"; false when the write failed (not shown: the
    // colours still change for this run).
    bool saveNightVision(bool on);

    // The configuration document's hook after a successful load or save of a
    // file: writes "configurazione" and returns the configuration-name label
    // text ("CONFIGURAZIONE: " + file name without folder). Before
    // setStartupComplete() it does nothing and returns "".
    QString recordConfigurationFile(const QString& path);

private:
    bool useInches_ = false;
    bool startupComplete_ = false;
};

} // namespace qz::settings
