#include "FirmwareCli.h"

#include "Cli.h"
#include "Dialogs.h"
#include "DocumentValues.h"
#include "FirmwareUpdate.h"
#include "Translator.h"

#include <QFileInfo>
#include <QProgressBar>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace qzctl {

using namespace qz::device;

namespace {

void line(std::FILE* f, const QString& text)
{
    std::fputs((text.simplified() + QLatin1Char('\n')).toUtf8().constData(), f);
    std::fflush(f);
}

// The procedures' questions are answered by the command line that asked for
// the update; their messages are collected for the one result line.
class CliDialogs : public qz::Dialogs {
public:
    QStringList errors;
    QStringList notes;
    std::optional<QString> archive;

    qz::Answer messageBox(QWidget*, const QString&, const QString& text, unsigned flags) override
    {
        const unsigned buttons = flags & qz::box::ButtonMask;
        if (buttons == qz::box::YesNo || buttons == qz::box::YesNoCancel)
            return qz::Answer::Yes;
        if ((flags & qz::box::IconMask) == qz::box::IconError) {
            errors << text.simplified();
            return qz::Answer::Ok;
        }
        // The one box that asks the operator to act (the display in its
        // programming state): on a terminal it waits for Enter.
        if (::isatty(STDIN_FILENO) == 1 && text.contains(QStringLiteral("premere OK"), Qt::CaseInsensitive)) {
            line(stderr, text + QStringLiteral(" [Enter]"));
            std::getchar();
        } else {
            notes << text.simplified();
        }
        return qz::Answer::Ok;
    }
    std::optional<QString> inputText(QWidget*, const QString&, const QString&, const QString&, bool) override
    {
        return std::nullopt;
    }
    std::optional<QString> openFileName(QWidget*, const QString&, const QString&, const QString&) override
    {
        return archive;
    }
    std::optional<QString> saveFileName(QWidget*, const QString&, const QString&, const QString&,
                                        const QString&) override
    {
        return std::nullopt;
    }
};

QString connectText(const ConnectResult& r)
{
    switch (r.outcome) {
    case ConnectOutcome::Ok: return QString();
    case ConnectOutcome::UploadFailed:
        return r.upload.outcome == Outcome::NotConnected ? QStringLiteral("connection error") : r.upload.error;
    default: return QStringLiteral("Device connection error");
    }
}

} // namespace

CliUpdateHost::CliUpdateHost(Session& session, const QString& port)
    : session_(session), port_(port), display_(&session.conf(), DeviceName, QStringLiteral("id_pc_display_comm"), 1000)
{
}

QString CliUpdateHost::SetConnection(bool disconnect, bool loadConfiguration)
{
    session_.Disconnect();
    if (disconnect)
        return QString();
    return connectText(session_.Connect(port_.toStdString(), loadConfiguration));
}

QString CliUpdateHost::UploadConfiguration()
{
    const TransferResult t = session_.UploadConfiguration();
    return t.outcome == Outcome::NotConnected ? QStringLiteral("connection error") : t.error;
}

QString CliUpdateHost::DownloadConfiguration(bool)
{
    const TransferResult t = session_.DownloadConfiguration();
    switch (t.outcome) {
    case Outcome::Ok: return QString();
    case Outcome::NotConnected: return qz::TranslateText(QStringLiteral("Connection error"));
    case Outcome::LinkError: return qz::TranslateText(QStringLiteral("Error saving parameters"));
    default: return t.error;
    }
}

int runFirmwareUpdate(Session& session, const QString& port, bool display, const QString& archive)
{
    if (!QFileInfo(archive).isFile()) {
        line(stderr, QStringLiteral("qzctl: ") + archive + QStringLiteral(": no such file"));
        return ExitFile;
    }
    CliUpdateHost host(session, port);
    CliDialogs dialogs;
    dialogs.archive = QFileInfo(archive).absoluteFilePath();
    qz::Dialogs* previous = qz::setDialogs(&dialogs);

    // The wait window is never shown; its bar is drawn on the terminal.
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    bool drawn = false;
    QProgressBar* bar = host.waitWindow().MyProgressBar();
    QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) {
        if (!terminal || bar->maximum() <= bar->minimum())
            return;
        constexpr int Width = 30;
        const int span = bar->maximum() - bar->minimum();
        const int done = Width * std::clamp(value - bar->minimum(), 0, span) / span;
        std::fprintf(stderr, "\r\x1b[Kfirmware [%s%s] %3d%%", QByteArray(done, '#').constData(),
                     QByteArray(Width - done, ' ').constData(), 100 * (value - bar->minimum()) / span);
        std::fflush(stderr);
        drawn = true;
    });

    if (display) {
        // The display is asked into its boot loader through the driver's
        // mailbox, which needs a connected driver and its status (the panel
        // is connected and polling when its operator starts this). Without
        // them the procedure asks for the display's programming mode itself.
        if (host.SetConnection(false, false).isEmpty())
            session.Poll();
        qz::firmware::FlashDisplayExecute(host);
    } else {
        qz::firmware::FlashDriverExecute(host);
    }
    qz::setDialogs(previous);
    session.Disconnect();
    if (drawn)
        std::fputs("\n", stderr);

    for (const QString& n : dialogs.notes)
        line(stdout, n);
    if (!dialogs.errors.isEmpty()) {
        const QString all = dialogs.errors.join(QStringLiteral(" - "));
        line(stderr, QStringLiteral("qzctl: ") + all);
        if (all.contains(QStringLiteral("Unexpected ERROR!")) && dialogs.errors.size() == 1)
            return ExitFile; // the archive did not open
        if (all.contains(QStringLiteral("Device not found")))
            return ExitNoUnit;
        return ExitFailed;
    }
    return ExitOk;
}

} // namespace qzctl
