/*
 * Finds the writable configuration folder and keeps the operator settings in its cfg.ini, opening
 * the file anew through IniFile for each read or write. readAtStartup has to run first: it fills
 * useInches_, which the unit conversions then apply, and it sets the process-wide language. After
 * setStartupComplete, recordConfigurationFile starts recording each loaded or saved file. The save
 * methods each write single keys and report whether the write succeeded.
 */
#include "PanelSettings.h"

#include "IniFile.h"
#include "LengthUnit.h"
#include "Paths.h"
#include "ProgramFolder.h"
#include "Translator.h"

#include <QDir>
#include <QFileInfo>

namespace qz::settings {

namespace {

// Italian message texts. The driver-open and default-configuration errors pass through
// TranslateText where they are used, and the restart message through TranslateTextTo in the newly
// chosen language.
const QString FolderError = QStringLiteral("Impossibile accedere o creare la cartella di configurazione. Accertarsi "
                                           "di possedere i diritti di lettura/scrittura nella cartella ");
const QString DefaultConfigError = QStringLiteral("Errore lettura configurazione di default ");
const QString DriverOpenError = QStringLiteral("Errore in fase di apertura del driver. Impossibile proseguire");
const QString RestartMessage = QStringLiteral("Per rendere effettivo il cambio lingua riavviare l'applicazione");

QString baseFolder()
{
    // cleanPath drops doubled separators and a trailing '/', and ConfigurationFolder then adds
    // exactly one '/' back.
    return QDir::cleanPath(QString::fromStdString(qz::configFolder()));
}

} // namespace

QString ConfigurationFolder()
{
    const QString folder = baseFolder();
    if (folder.isEmpty())
        return {};
    QFileInfo info(folder);
    // An existing directory is used as it is; otherwise mkpath creates it with its parents. A
    // failure leaves "", which every caller treats as no folder.
    if (!info.isDir() && !QDir().mkpath(folder))
        return {};
    return folder + QLatin1Char('/');
}

QString SettingsFilePath()
{
    const QString folder = ConfigurationFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("cfg.ini");
}

QString DefaultConfigurationPath()
{
    return programFile(QStringLiteral("config/default/config.xml"));
}

int PortIndex(const QStringList& ports, const QString& port)
{
    // A linear scan that returns the first case-insensitive match, so "com3" finds "COM3".
    for (int i = 0; i < ports.size(); ++i)
        if (ports[i].compare(port, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

StartupSettings PanelSettings::readAtStartup(const ConfigurationLoader& load)
{
    StartupSettings s;
    // Reset before anything can fail, so a failed start-up leaves the conversions in micrometres.
    useInches_ = false;
    const QString folder = ConfigurationFolder();
    if (folder.isEmpty()) {
        // Named after the folder that should have held ours, as far as known.
        s.error = FolderError + QFileInfo(baseFolder()).path();
        return s;
    }
    try {
        IniFile cfg(folder + QStringLiteral("cfg.ini"));
        if (!cfg.error().isEmpty()) {
            // Going on with defaults would later write over the operator's file.
            s.error = TranslateText(DriverOpenError) + QStringLiteral(" (") + cfg.error() + QLatin1Char(')');
            return s;
        }
        s.comPort = cfg.readString(SetupSection, QStringLiteral("comPort"), DefaultPort);
        s.currentLanguage = cfg.readString(SetupSection, QStringLiteral("currentLanguage"), DefaultLanguage);
        s.useInches = cfg.readBool(SetupSection, QStringLiteral("use_inches"), false);
        s.nightVision = cfg.readBool(SetupSection, QStringLiteral("nightVision"), false);
        useInches_ = s.useInches;
        setCurrentLanguage(s.currentLanguage);
        // A null loader skips the default configuration and produces no error.
        const QString loadError = load ? load(DefaultConfigurationPath()) : QString();
        if (!loadError.isEmpty())
            s.error = TranslateText(DefaultConfigError) + QLatin1Char('(') + loadError + QLatin1Char(')');
    } catch (...) {
        s.error = TranslateText(DriverOpenError);
    }
    return s;
}

QString PanelSettings::unitText() const
{
    return UnitText(useInches_);
}

double PanelSettings::toDisplayUnit(double micrometres) const
{
    return ToDisplayUnit(micrometres, useInches_);
}

double PanelSettings::fromDisplayUnit(double typed) const
{
    return FromDisplayUnit(typed, useInches_);
}

bool PanelSettings::savePort(const QString& port)
{
    const QString path = SettingsFilePath();
    if (path.isEmpty())
        return false;
    IniFile cfg(path);
    return cfg.writeString(SetupSection, QStringLiteral("comPort"), port);
}

bool PanelSettings::saveLanguage(const QString& language, bool useInches, QWidget* parent)
{
    const QString path = SettingsFilePath();
    bool ok = !path.isEmpty();
    if (ok) {
        IniFile cfg(path);
        // && stops at the first failed write, so use_inches is not written when currentLanguage
        // could not be.
        ok = cfg.writeString(SetupSection, QStringLiteral("currentLanguage"), language) &&
             cfg.writeBool(SetupSection, QStringLiteral("use_inches"), useInches);
    }
    // A restart would bring back the old language: say what went wrong instead.
    if (ok)
        dialogs().messageBox(parent, ApplicationTitle, TranslateTextTo(language, RestartMessage),
                             box::Ok | box::IconInformation);
    else
        ShowErrorBox(QStringLiteral("Unable to write to %1").arg(path.isEmpty() ? QStringLiteral("cfg.ini") : path),
                     parent);
    return ok;
}

bool PanelSettings::saveNightVision(bool on)
{
    const QString path = SettingsFilePath();
    return !path.isEmpty() && IniFile(path).writeBool(SetupSection, QStringLiteral("nightVision"), on);
}

QString PanelSettings::recordConfigurationFile(const QString& path)
{
    // Before start-up completes, loading the default configuration neither records a path nor
    // produces a label.
    if (!startupComplete_)
        return {};
    const QString settingsPath = SettingsFilePath();
    if (!settingsPath.isEmpty()) {
        IniFile cfg(settingsPath);
        // The write's result is ignored, so the label is returned even when nothing was recorded;
        // for example, "/data/a.xmlc" gives "CONFIGURAZIONE: a.xmlc".
        cfg.writeString(SetupSection, QStringLiteral("configurazione"), path);
    }
    return QStringLiteral("CONFIGURAZIONE: ") + QFileInfo(path).fileName();
}

} // namespace qz::settings
