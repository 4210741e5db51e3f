/*
 * Programs new firmware into the driver and, through the driver, into the display, and handles the
 * transparent-mode buttons. Both flash actions first ask, then unpack the chosen firmware archive
 * and release the line with SetConnection(true, false). Next, RunFirmwareUpdate runs through
 * programmed(), and afterwards the line is taken back with SetConnection(false, ...). A three-step
 * wait bar (startWait, stepWait, endWait) covers the preparation. For the driver, one parameter's
 * value is read before programming and written back after. A homing warning follows whenever that
 * round trip did not fully succeed.
 */
#include "FirmwareUpdate.h"

#include "Paths.h"

#include "Clock.h"
#include "Dialogs.h"
#include "Mycrypt.h"
#include "Programmazionems.h"
#include "Translator.h"
#include "UpdateHost.h"
#include "Waitform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProgressBar>
#include <QRandomGenerator>

#include <chrono>
#include <optional>

namespace qz::firmware {

QString UpdateHost::BusLibraryName()
{
    return QString::fromLatin1(kBusLibraryName);
}

QString UpdateHost::ConfigFolder()
{
    return QString::fromStdString(configFolder());
}

namespace {

const QString kDriverFilter = QStringLiteral("DromiFoc Driver (*.drvc);;DromiFoc Driver (old) (*.drv)");
const QString kDisplayFilter = QStringLiteral("DromiFoc Display (*.dsplc);;DromiFoc Display (old) (*.dspl)");

// Only Answer::Yes counts as confirmation; any other answer ends the action.
bool confirmed(UpdateHost& host, const QString& question)
{
    return ShowMessageBox(question, ApplicationTitle, box::YesNo | box::IconQuestion, host.window()) == Answer::Yes;
}

void showPlain(UpdateHost& host, const QString& text)
{
    ShowMessageBox(text, ApplicationTitle, box::Ok, host.window());
}

void showProgrammingError(UpdateHost& host, const QString& error)
{
    ShowErrorBox(TranslateText(QStringLiteral(
                     "Errore in fase di programmazione. La programmazione non è terminata correttamente. (ERRORE:")) +
                     QLatin1Char(' ') + error + QStringLiteral("). ") +
                     TranslateText(QStringLiteral("Verificare le connessioni e riprovare.")),
                 host.window());
}

void showProgrammed(UpdateHost& host, const QString& chosen)
{
    showPlain(host, TranslateText(QStringLiteral("Programmazione del file")) + QLatin1Char(' ') +
                        QFileInfo(chosen).fileName() + QLatin1Char(' ') +
                        TranslateText(QStringLiteral("avvenuta correttamente")));
}

// The range is 0..3 because the preparation steps advance the bar through positions 1 to 3 at
// most. repaint draws the window at once rather than at the next event-loop pass.
void startWait(UpdateHost& host, const QString& text)
{
    TFormWait& w = host.waitWindow();
    w.setRange(0, 3);
    w.setPosition(0);
    w.setInfo(text);
    w.show();
    w.repaint();
}

// processEvents lets the hide take effect before the long programming run that follows.
void endWait(UpdateHost& host)
{
    host.waitWindow().hide();
    host.waitWindow().repaint();
    QCoreApplication::processEvents();
}

void stepWait(UpdateHost& host, int position)
{
    host.waitWindow().setPosition(position);
}

// The document's value as a number: hexadecimal cells come as numbers,
// others as text. Nothing usable (a missing cell) is no value at all, so
// nothing made up is written back to the unit.
std::optional<std::int32_t> numberOf(const QVariant& v)
{
    bool ok = false;
    // A text cell is trimmed and parsed as decimal: " 42 " gives 42, while "0x2A" fails. Any other
    // variant goes through toLongLong, and a variant that cannot convert leaves ok false.
    const qlonglong n = v.typeId() == QMetaType::QString ? v.toString().trimmed().toLongLong(&ok) : v.toLongLong(&ok);
    // A value outside int32, such as 3000000000, counts as no value rather than being wrapped, so
    // nothing truncated is written back.
    if (!ok || n < INT32_MIN || n > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(n);
}

QString programmed(UpdateHost& host, const QString& file)
{
    // Collects from the host what RunFirmwareUpdate is given. The callers treat an empty returned
    // text as a successful programming.
    FirmwareRunContext c;
    c.mainWindow = host.window();
    c.wait = &host.waitWindow();
    c.portName = host.PortName();
    c.libraryName = host.BusLibraryName();
    return RunFirmwareUpdate(c, file, kBootLoaderKind);
}

} // namespace

void FlashDriverExecute(UpdateHost& host)
{
    if (!confirmed(host, QStringLiteral("Eseguire l'aggiornamento del firmware del driver?")))
        return;
    const std::optional<QString> chosen = dialogs().openFileName(host.window(), QString(), QString(), kDriverFilter);
    if (!chosen || chosen->isEmpty())
        return;
    // Extract may return the chosen path itself; only a different path is an unpacked copy,
    // deleted after programming.
    const QString temp = Extract(*chosen, ArchiveKind::DriverFirmware);
    if (temp.isEmpty()) {
        ShowErrorBox(QStringLiteral("Unexpected ERROR!"), host.window());
        return;
    }
    const QString kept = QString::fromLatin1(kKeptParameter);
    // warn starts true. It is cleared only when the connection opens and the kept parameter reads
    // without error.
    bool warn = true;
    startWait(host, QStringLiteral("Preparing..."));
    // Nothing stops here when the unit does not answer: a driver already in
    // its boot loader still gets programmed.
    if (host.SetConnection(false, false).isEmpty())
        warn = !host.ReadParameter(kept).isEmpty();
    // Taken from the document whether or not the read above ran. A cell without a number gives no
    // value, which later skips the write-back and forces the warning.
    const std::optional<std::int32_t> keptValue = numberOf(host.GetDeviceValue(kept, 0, 0));
    stepWait(host, 1);
    // The driver is told to start its update while the panel still holds the line; the line is
    // released only after that.
    host.StartFirmwareUpdate();
    stepWait(host, 2);
    host.SetConnection(true, false); // the line is the bus library's from here
    endWait(host);

    // Runs after the wait window is hidden. The unpacked file is deleted right after, whatever the
    // result.
    const QString result = programmed(host, temp);
    if (temp != *chosen)
        DeleteIfExists(temp);
    if (!result.isEmpty())
        showProgrammingError(host, result);

    // The reconnect is tried even after a failed programming. If it fails, the action ends with
    // power-cycle advice, and the kept value is neither restored nor the display notified.
    if (!host.SetConnection(false, true).isEmpty()) {
        ShowErrorBox(QStringLiteral("Riconnessione al driver non riuscita. Spegnere e riaccendere il driver e tentare "
                                    "una nuova connessione ed una nuova riprogrammazione."),
                     host.window());
        return;
    }
    // A missing kept value or a failed write-back turns the homing warning on.
    if (!keptValue || !host.WriteProperty(kept, 0, 0, *keptValue).isEmpty())
        warn = true;
    host.NotifyDisplay();
    if (result.isEmpty())
        showProgrammed(host, *chosen);
    if (warn)
        showPlain(host,
                  TranslateText(QStringLiteral("VERIFICARE VISIVAMENTE IL CORRETTO POSIZIONAENTO DEL DEROTATORE IN "
                                               "FASE DI HOMING!")));
}

// Each step runs only if every step before it succeeded, yet the bar advances through all three
// positions either way. ready needs a connection and bit 14 of the cached status, then the
// display's identity read, then its switch into programming. false leads the caller to ask the
// operator to do that by hand.
bool PrepareDisplayUpdate(UpdateHost& host)
{
    startWait(host, QStringLiteral("Preparing..."));
    int position = 0;
    bool ready = host.IsConnected() && (host.CachedStatus() & (1u << 14));
    stepWait(host, ++position);
    if (ready)
        ready = host.ReadDisplayIdentity();
    stepWait(host, ++position);
    if (ready)
        ready = host.EnterDisplayProgramming();
    stepWait(host, ++position);
    if (ready) // the display restarts into its boot loader
        clock().sleepFor(std::chrono::milliseconds(500));
    host.waitWindow().hide();
    host.waitWindow().repaint();
    return ready;
}

void FlashDisplayExecute(UpdateHost& host)
{
    if (!confirmed(host, QStringLiteral("Eseguire l'aggiornamento del firmware del display?")))
        return;
    const std::optional<QString> chosen = dialogs().openFileName(host.window(), QString(), QString(), kDisplayFilter);
    if (!chosen || chosen->isEmpty())
        return;
    const QString temp = Extract(*chosen, ArchiveKind::DisplayFirmware);
    if (temp.isEmpty()) {
        ShowErrorBox(QStringLiteral("Unexpected ERROR!"), host.window());
        return;
    }
    // A failed preparation does not stop the flash. The operator is asked to put the display into
    // programming mode, and the action carries on after OK.
    if (!PrepareDisplayUpdate(host))
        showPlain(host, TranslateText(
                            QStringLiteral("Accertarsi che il display sia in modalità riprogrammazione e premere OK")));

    QString error;
    startWait(host, TranslateText(QStringLiteral("Preparing...")));
    // If the first connection fails, the driver is told to leave transparent mode and the
    // connection is tried once more; only a failure to leave ends the attempt.
    if (!host.SetConnection(false, false).isEmpty()) {
        // The driver may still be in transparent mode from an earlier attempt.
        if (host.LeaveTransparentMode(true, 1000))
            error = host.SetConnection(false, false);
        else
            error = TranslateText(QStringLiteral("Driver connection error"));
    }
    if (error.isEmpty()) {
        stepWait(host, 1);
        // The programming below reaches the display only while the driver is in transparent mode,
        // so a refusal here stops before anything is sent.
        if (!host.EnterTransparentMode())
            error = TranslateText(QStringLiteral("No trasparent mode"));
    }
    if (error.isEmpty()) {
        stepWait(host, 2);
        host.SetConnection(true, false); // the line reaches the display through the driver
        endWait(host);
        error = programmed(host, temp);
        // On failure the driver is taken out of transparent mode at once and reconnected; a
        // failure to leave is appended to the error.
        if (!error.isEmpty()) {
            if (host.LeaveTransparentMode(true, 1000))
                host.SetConnection(false, false);
            else
                error += QStringLiteral(" - Driver reconnection error");
        }
    }
    // The unpacked firmware goes on every path, not only after programming.
    if (temp != *chosen)
        DeleteIfExists(temp);
    endWait(host);
    // After a successful run the driver leaves transparent mode here and the panel reconnects. A
    // failed reconnect turns the success into a reported error.
    if (error.isEmpty()) {
        host.LeaveTransparentMode(true, 1000);
        error = host.SetConnection(false, false);
    }
    if (!error.isEmpty())
        showProgrammingError(host, error);
    else
        showProgrammed(host, *chosen);
}

void Button12Click(UpdateHost& host)
{
    // The panel's own connection is opened first so the transparent-mode command can be sent. The
    // line is released only when that command succeeds.
    host.SetConnection(false, false);
    if (host.EnterTransparentMode())
        host.SetConnection(true, false); // the line is left to other software
    else
        ShowTranslatedError(QStringLiteral("Enter trasparent model error"), host.window());
}

void Button13Click(UpdateHost& host)
{
    // Uses the same leave call as the flash actions, then reopens the panel's connection and shows
    // any error it returns unchanged.
    if (!host.LeaveTransparentMode(true, 1000)) {
        ShowTranslatedError(QStringLiteral("Exit fom trasparent model error"), host.window());
        return;
    }
    const QString error = host.SetConnection(false, false);
    if (!error.isEmpty())
        ShowErrorBox(error, host.window());
}

void Button16Click(UpdateHost& host)
{
    const QString name =
        QDir::tempPath() + QStringLiteral("/_") + QString::number(QRandomGenerator::global()->generate64(), 36);
    RunHidden(ArchiverPath(), QStringLiteral(" "));
    showPlain(host, name);
}

} // namespace qz::firmware
