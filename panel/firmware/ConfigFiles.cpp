/*
 * Runs the main window's configuration actions: saving the unit's set to an archive, and writing a
 * set back to the unit. Every write path (the loaded document, the default file, a chosen archive,
 * the newest backup) first fills the session's document and then goes through writeLoadedSet.
 * writeLoadedSet hands a question callback to UpdateHost::WriteWholeSet and turns each stage of
 * its result into at most one result box. The wait window is shown only after the operator
 * confirms, and it is hidden once the write returns, whatever the stage.
 */
#include "ConfigFiles.h"

#include "Dialogs.h"
#include "Mycrypt.h"
#include "Translator.h"
#include "UpdateHost.h"
#include "Waitform.h"

#include <QFileInfo>

#include <optional>

namespace qz::firmware {

namespace {

const QString kConfigFilter = QStringLiteral("Configuration file (*.xmlc)");

// An empty error means the download went through and gets the success box; otherwise the
// translated prefix is followed by the error text.
void showDownloadResult(UpdateHost& host, const QString& error, const QString& prefix)
{
    if (!error.isEmpty())
        ShowErrorBox(TranslateText(prefix) + error, host.window());
    else
        ShowMessageBox(TranslateText(QStringLiteral("Configuration downloaded!")), ApplicationTitle, box::Ok,
                       host.window());
}

// An empty text for Ok is what makes showDownloadResult report success. NotConnected and LinkError
// get fixed translated texts, and every other outcome shows the transfer's own error text.
QString transferText(const device::TransferResult& t)
{
    switch (t.outcome) {
    case device::Outcome::Ok: return {};
    case device::Outcome::NotConnected: return TranslateText(QStringLiteral("Connection error"));
    case device::Outcome::LinkError: return TranslateText(QStringLiteral("Error saving parameters"));
    default: return t.error;
    }
}

// The loaded document into the unit: one question that shows what changes
// (No the default), a backup of the present set, then the download. Only a
// write that went through reports its own result; everything else ends with
// one box and nothing written.
void writeLoadedSet(UpdateHost& host, const QString& question, const QString& errorPrefix)
{
    // WriteWholeSet calls this with the difference. The question gets the count line ("12 of 143
    // values change") and the table goes into the details. Only a yes shows the wait window, so a
    // declined write never flashes it; false makes the stage Declined.
    const auto ask = [&](const device::SetDifference& d) {
        const Confirmation c{ApplicationTitle, question + QStringLiteral("\n\n") + d.countText(), d.table()};
        if (!dialogs().confirm(host.window(), c))
            return false;
        host.waitWindow().setInfo(TranslateText(QStringLiteral("Config download")));
        host.waitWindow().show();
        return true;
    };
    // Blocks through the fresh read, the backup and the download. Hiding the wait window right
    // after covers every stage, including those where it was never shown.
    const device::SetWriteResult r = host.WriteWholeSet(ask);
    host.waitWindow().hide();
    const QString nothing = TranslateText(QStringLiteral("Nothing was written to the QZ."));
    // Each stage before Written ends with its own box and nothing written. Declined stays silent
    // because the operator chose it. Only Written falls through to report the download's outcome.
    switch (r.stage) {
    case device::SetWriteStage::Refused:
        ShowErrorBox(TranslateText(errorPrefix) + r.transfer.error, host.window());
        return;
    case device::SetWriteStage::ReadFailed:
        ShowErrorBox(TranslateText(QStringLiteral("The present values of the QZ could not be read: ")) +
                         transferText(r.transfer) + QLatin1Char('\n') + nothing,
                     host.window());
        return;
    case device::SetWriteStage::Declined: return;
    case device::SetWriteStage::BackupFailed:
        ShowErrorBox(r.backupError + QLatin1Char('\n') + nothing, host.window());
        return;
    case device::SetWriteStage::Written: break;
    }
    // transferText is empty only for Ok, so a download that fails after the backup was made still
    // ends in an error box with the caller's prefix.
    showDownloadResult(host, transferText(r.transfer), errorPrefix);
}

// The same question serves the plain download and the download of a chosen archive.
const QString kWriteQuestion = QStringLiteral("Write this configuration into the QZ and store it permanently?");

// Unpacks a configuration archive into the document; false (the box shown) when it does not open.
bool loadArchive(UpdateHost& host, const QString& archive)
{
    // Extract may return the archive's own path, so only a different path is a temporary copy and
    // gets deleted after loading. An empty result means the archive did not open, and nothing is
    // loaded.
    const QString extracted = Extract(archive, ArchiveKind::Configuration);
    if (extracted.isEmpty()) {
        ShowTranslatedError(QStringLiteral("Unexpected ERROR!"), host.window());
        return false;
    }
    const QString loadError = host.LoadConfiguration(extracted);
    if (extracted != archive)
        DeleteIfExists(extracted);
    if (!loadError.isEmpty())
        ShowErrorBox(loadError, host.window());
    return true;
}

} // namespace

// Reads the unit's set into the document, saves it as a temporary XML file in a fresh private
// folder, then packs it into the chosen archive. The temporary file is deleted whether the save or
// the pack failed or not. Every error ends in one translated box at the end.
void UploadExecute(UpdateHost& host)
{
    QString error;
    if (!host.IsConnected()) {
        error = QStringLiteral("DromiFoc not connected!");
    } else {
        const std::optional<QString> chosen =
            dialogs().saveFileName(host.window(), QStringLiteral("Save configuration to file"), QString(),
                                   kConfigFilter, QStringLiteral("xmlc"));
        // A cancelled dialog or an empty name ends silently, with no box.
        if (!chosen || chosen->isEmpty())
            return;
        // The unit is read before the document is saved, so the archive holds the unit's present
        // values, not whatever the document held before.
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
                // Packing runs only after a successful save. The packer's reason is appended in
                // parentheses to the generic translated error.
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
    writeLoadedSet(host, TranslateText(kWriteQuestion), QStringLiteral("Download error: "));
}

void LoadDefaultConfigExecute(UpdateHost& host)
{
    const QString path = host.DefaultConfigurationPath();
    // The default file is loaded into the session's document before any question. A missing or
    // unreadable file ends here with its path named, and nothing is written.
    if (!host.LoadConfiguration(path).isEmpty()) {
        ShowErrorBox(TranslateText(QStringLiteral("Error loading default configuration. Make sure the")) +
                         QLatin1Char(' ') + path + QLatin1Char(' ') + TranslateText(QStringLiteral("exists")),
                     host.window());
        return;
    }
    // About fifty parameters are written and stored on the unit for good.
    writeLoadedSet(host,
                   TranslateText(QStringLiteral("Write the default configuration into the QZ and store it permanently? "
                                                "The present parameters of the unit are replaced.")),
                   QStringLiteral("Download error: "));
}

void LoadConfigandDownloadExecute(UpdateHost& host)
{
    // Checked before the file dialog, so the operator is not asked for a file that could not be
    // written anyway.
    if (!host.IsConnected()) {
        ShowErrorBox(QStringLiteral("DromiFoc not connected!"), host.window());
        return;
    }
    const std::optional<QString> chosen =
        dialogs().openFileName(host.window(), QStringLiteral("Open configuration file"), QString(), kConfigFilter);
    if (!chosen || chosen->isEmpty())
        return;
    if (loadArchive(host, *chosen))
        writeLoadedSet(host, TranslateText(kWriteQuestion), QStringLiteral("Download error: "));
}

void RestorePreviousExecute(UpdateHost& host)
{
    if (!host.IsConnected()) {
        ShowErrorBox(QStringLiteral("DromiFoc not connected!"), host.window());
        return;
    }
    // Backup names sort by time, so the newest is the last one. An empty result means the backups
    // folder holds none, and the box names that folder.
    const QString newest = device::newestBackup(host.ConfigFolder());
    if (newest.isEmpty()) {
        ShowErrorBox(TranslateText(QStringLiteral("There is no backup of earlier settings in")) + QLatin1Char(' ') +
                         device::backupFolder(host.ConfigFolder()),
                     host.window());
        return;
    }
    // The question names the backup's file, so the operator sees which earlier set is written
    // back.
    if (loadArchive(host, newest))
        writeLoadedSet(host,
                       TranslateText(QStringLiteral("Write back the settings the QZ had before (backup %1)?"))
                           .arg(QFileInfo(newest).fileName()),
                       QStringLiteral("Download error: "));
}

} // namespace qz::firmware
