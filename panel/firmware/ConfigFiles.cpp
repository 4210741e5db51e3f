#include "ConfigFiles.h"

#include "Dialogs.h"
#include "Mycrypt.h"
#include "Translator.h"
#include "UpdateHost.h"

#include <optional>

namespace qz::firmware {

namespace {

const QString kConfigFilter = QStringLiteral("Configuration file (*.xmlc)");

void showDownloadResult(UpdateHost& host, const QString& error, const QString& prefix)
{
    if (!error.isEmpty())
        ShowErrorBox(TranslateText(prefix) + error, host.window());
    else
        ShowMessageBox(TranslateText(QStringLiteral("Configuration downloaded!")), ApplicationTitle, box::Ok,
                       host.window());
}

} // namespace

void UploadExecute(UpdateHost& host)
{
    QString error;
    if (!host.IsConnected()) {
        error = QStringLiteral("DromiFoc not connected!");
    } else {
        const std::optional<QString> chosen =
            dialogs().saveFileName(host.window(), QStringLiteral("Save configuration to file"), QString(),
                                   kConfigFilter, QStringLiteral("xmlc"));
        if (!chosen || chosen->isEmpty())
            return;
        error = host.UploadConfiguration();
        if (error.isEmpty()) {
            // The document is written into a private folder, never under a
            // guessable name in the shared one.
            const QString folder = MakePrivateFolder();
            if (folder.isEmpty()) {
                error = QStringLiteral("Unexpected ERROR!");
            } else {
                const QString temp = folder + QStringLiteral("/tmpconfig.xml");
                error = host.SaveConfiguration(temp);
                QString why;
                if (error.isEmpty() && !Pack(temp, *chosen, ArchiveKind::Configuration, &why))
                    error = TranslateText(QStringLiteral("Unexpected ERROR!")) + QStringLiteral(" (") + why +
                            QLatin1Char(')');
                DeleteIfExists(temp);
            }
        }
    }
    if (!error.isEmpty())
        ShowTranslatedError(error, host.window());
}

void DownloadExecute(UpdateHost& host)
{
    showDownloadResult(host, host.DownloadConfiguration(true), QStringLiteral("Download error: "));
}

void LoadDefaultConfigExecute(UpdateHost& host)
{
    // About fifty parameters are written and stored on the unit for good.
    const Confirmation question{
        ApplicationTitle,
        TranslateText(QStringLiteral("Write the default configuration into the QZ and store it permanently? The "
                                     "present parameters of the unit are replaced.")),
        QString()};
    if (!dialogs().confirm(host.window(), question))
        return;
    const QString path = host.DefaultConfigurationPath();
    if (!host.LoadConfiguration(path).isEmpty()) {
        ShowErrorBox(TranslateText(QStringLiteral("Error loading default configuration. Make sure the")) +
                         QLatin1Char(' ') + path + QLatin1Char(' ') + TranslateText(QStringLiteral("exists")),
                     host.window());
        return;
    }
    const QString error = host.DownloadConfiguration(true);
    if (!error.isEmpty())
        ShowErrorBox(TranslateText(QStringLiteral("Download error:")) + QLatin1Char(' ') + error, host.window());
    else
        ShowMessageBox(QStringLiteral("Configuration downloaded!"), ApplicationTitle, box::Ok, host.window());
}

void LoadConfigandDownloadExecute(UpdateHost& host)
{
    if (!host.IsConnected()) {
        ShowErrorBox(QStringLiteral("DromiFoc not connected!"), host.window());
        return;
    }
    const std::optional<QString> chosen =
        dialogs().openFileName(host.window(), QStringLiteral("Open configuration file"), QString(), kConfigFilter);
    if (!chosen || chosen->isEmpty())
        return;
    const QString extracted = Extract(*chosen, ArchiveKind::Configuration);
    if (extracted.isEmpty()) {
        ShowTranslatedError(QStringLiteral("Unexpected ERROR!"), host.window());
        return;
    }
    const QString loadError = host.LoadConfiguration(extracted);
    if (extracted != *chosen)
        DeleteIfExists(extracted);
    if (!loadError.isEmpty())
        ShowErrorBox(loadError, host.window());
    if (ShowMessageBox(QStringLiteral("Press OK to download configuration into device"), ApplicationTitle,
                       box::OkCancel | box::IconQuestion, host.window()) != Answer::Ok)
        return;
    showDownloadResult(host, host.DownloadConfiguration(true), QStringLiteral("Download error: "));
}

} // namespace qz::firmware
