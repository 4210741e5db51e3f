/*
 * Builds a support bundle: SaveSupportBundleExecute asks for a file name, gathers each member as
 * bytes, hands them to WriteSupportBundle and reports the result in an error box or in the status
 * bar. presentSet loads the default configuration template, fills it with the values the unit
 * reports, saves it to a private folder, reads that file back and deletes it. Each failure becomes
 * a short note that ends up both in the versions text and in the parameters member.
 */
#include "SupportBundleAction.h"

#include "Communicationobjects.h"
#include "Configmodule.h"
#include "DebugTools.h"
#include "Dialogs.h"
#include "Displaycommunication.h"
#include "DocumentValues.h"
#include "Formabout.h"
#include "Maindromifoc.h"
#include "MessageLog.h"
#include "Mycrypt.h"
#include "PanelSettings.h"
#include "ProgramFolder.h"
#include "SupportBundle.h"
#include "Translator.h"
#include "WholeSet.h"
#include "ui_Maindromifoc.h"

#include <optional>

namespace qz::core {

namespace {

// The unit's present set as a configuration file; "" with why in *note when it cannot be read.
QByteArray presentSet(TDromiFoc& panel, QString* note)
{
    // Returns an empty result with a note rather than touching the link.
    if (!panel.session().IsIdentified()) {
        *note = QStringLiteral("the unit is not connected");
        return {};
    }
    TConf present;
    // The template must load first; its error stops the read and the save.
    QString e = present.LoadConfiguration(programFile(QStringLiteral("config/default/config.xml")));
    if (e.isEmpty()) {
        const device::TransferResult t = device::ReadPresentSet(panel.session(), present);
        // A failed read with no text of its own gets a fixed note.
        e = t.ok() ? QString() : t.error.isEmpty() ? QStringLiteral("the unit did not answer") : t.error;
    }
    QByteArray xml;
    const QString folder = firmware::MakePrivateFolder();
    const QString file = folder + QStringLiteral("/parameters.xml");
    // The save runs only with no earlier error and a private folder; the assignment inside the
    // condition records a save error in e.
    if (e.isEmpty() && !folder.isEmpty() && (e = present.SaveConfiguration(file)).isEmpty())
        xml = firmware::fileOrNote(file);
    // The temporary file is deleted whether or not it was saved.
    firmware::DeleteIfExists(file);
    *note = e;
    return xml;
}

} // namespace

void SaveSupportBundleExecute(TDromiFoc& panel)
{
    using namespace firmware;
    const std::optional<QString> chosen =
        dialogs().saveFileName(&panel, TranslateText(QStringLiteral("Save support bundle")), QString(),
                               QStringLiteral("Zip archive (*.zip)"), QStringLiteral("zip"));
    // A cancelled dialog or an empty name writes nothing.
    if (!chosen || chosen->isEmpty())
        return;

    QString versions = QStringLiteral("panel %1\n").arg(TInfoAbout::programVersion());
    QString note;
    const QByteArray parameters = presentSet(panel, &note);
    if (panel.session().IsIdentified()) {
        versions += QStringLiteral("driver %1\n").arg(QString::fromStdString(panel.comm().IdentityText()));
        // The display identity is queried only when the status register has its DisplayConnected
        // bit set; a failed query gives the same line as a missing display.
        const qint64 reg = panel.conf().GetDeviceValue(device::DeviceName, device::StatusName, 0, 0).toLongLong();
        if ((reg & device::status::DisplayConnected) && panel.displayLink().ReadDisplayIdentity())
            versions += QStringLiteral("display %1\n").arg(QString::fromStdString(panel.displayLink().IdentityText()));
        else
            versions += QStringLiteral("display not connected or not answering\n");
    }
    // The note also ends up in the versions text, so the reason is in both members.
    if (!note.isEmpty())
        versions += QStringLiteral("parameter set not read: %1\n").arg(note);

    const QList<BundleMember> members = {
        {BundleVersions, versions.toUtf8()},
        {BundleParameters, parameters.isEmpty() ? (note + QLatin1Char('\n')).toUtf8() : parameters},
        {BundleSettings, fileOrNote(settings::SettingsFilePath())},
        {BundleSerialLog, panel.debugTools().log().text().toUtf8()},
        {BundleAscomLog, panel.form().MemoLog->toPlainText().toUtf8()},
        {BundlePanelLog, lastLines(messageLogLines().join(QLatin1Char('\n')).toUtf8(), BundlePanelLogLines)},
        {BundleOsRelease, fileOrNote(QStringLiteral("/etc/os-release"))},
    };
    const QString error = WriteSupportBundle(*chosen, members);
    if (!error.isEmpty())
        ShowErrorBox(TranslateText(QStringLiteral("The support bundle could not be saved:")) + QLatin1Char(' ') + error,
                     &panel);
    else
        panel.form().StatusBar->showMessage(
            TranslateText(QStringLiteral("Support bundle saved to")) + QLatin1Char(' ') + *chosen, 10000);
}

} // namespace qz::core
