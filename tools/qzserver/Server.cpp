/*
 * Sets up and tears down qzserver, which serves one unit to Alpaca clients. start checks the
 * options and cfg.ini and refuses a port another program holds. It then builds the Unit, the
 * UnitHost over it and the AlpacaServer over the host, in that order, and returns -1 once serving
 * has begun, or an exit code otherwise. Signals reach the event loop through a socket pair: the
 * handler writes the signal number, and a notifier reads it and calls shutdown. shutdown stops the
 * server, halts each axis not known to stand still and closes the port.
 */
#include "Server.h"

#include "AlpacaServer.h"
#include "ConnectTexts.h"
#include "IniFile.h"
#include "Paths.h"
#include "Unit.h"
#include "UnitHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace qz::server {

namespace {

// Printed on standard output for --help and on standard error after usage errors.
const char* const UsageText =
    "usage: qzserver [--port COMn] [--connect] [--alpaca-port N] [--alpaca-listen ADDR] [--alpaca-save]\n"
    "  --port COMn          the unit's port (default: the panel's choice, cfg.ini [SETUP] comPort)\n"
    "  --connect            connect at start (default: when the first client connects)\n"
    "  --alpaca-port N      the Alpaca server's port (default 11111, cfg.ini [ALPACA] port)\n"
    "  --alpaca-listen ADDR where it listens (default 127.0.0.1, cfg.ini [ALPACA] listen)\n"
    "  --alpaca-save        keep the Alpaca choice in cfg.ini\n";

// Global because the signal handler can reach nothing else. Index 1 is written by onSignal and
// index 0 is read by the notifier; both stay -1 until watchSignals succeeds.
int signalPipe[2] = {-1, -1};

// Only writes one byte and restores errno, so the code it interrupts sees errno unchanged. All
// real work is left to the event loop.
void onSignal(int signal)
{
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

// Empty when there is no config folder; start then skips reading the port, temperature
// compensation and the history file.
QString settingsFile()
{
    const QString folder = QDir::cleanPath(QString::fromStdString(qz::configFolder()));
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/cfg.ini");
}

// An upload failure reports the upload's own error. Other outcomes use the shared outcome text,
// and only PortNotOpen adds the unit's last open error.
QString connectError(const device::ConnectResult& r, device::Unit& unit)
{
    if (r.outcome == device::ConnectOutcome::UploadFailed)
        return QStringLiteral("Reading the unit's parameters failed: %1").arg(r.upload.error);
    QString text = device::ConnectOutcomeText(r.outcome);
    // The port's own reason names the program that holds it.
    if (r.outcome == device::ConnectOutcome::PortNotOpen)
        text += QStringLiteral(" (%1)").arg(QString::fromStdString(unit.lastOpenError()));
    return text;
}

} // namespace

void Log(int priority, const QString& text)
{
    // Under the journal, the "<n>" prefix carries the syslog level; the calls here use 3 error, 4
    // warning, 5 notice and 6 info. Read once per process.
    static const bool journal = !qEnvironmentVariableIsEmpty("JOURNAL_STREAM");
    const QByteArray line = text.toUtf8();
    if (journal)
        std::fprintf(stderr, "<%d>%s\n", priority, line.constData());
    else
        std::fprintf(stderr, "qzserver: %s\n", line.constData());
    std::fflush(stderr);
}

Options ParseOptions(const QStringList& arguments, QStringList& errors)
{
    Options o;
    // Index 0, the program name, is skipped. The Alpaca options and their values are passed over
    // here because ReadAlpacaOptions reads the same list.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        if (a == QLatin1String("--connect")) {
            o.connect = true;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            o.help = true;
        } else if (a == QLatin1String("--alpaca-save")) {
        } else if (a == QLatin1String("--port") || a.startsWith(QLatin1String("--port="))) {
            // "--port=COM3" takes everything after the first '='. The bare form takes the next
            // argument.
            if (a.contains(QLatin1Char('=')))
                o.port = a.section(QLatin1Char('='), 1);
            else if (i + 1 < arguments.size())
                o.port = arguments.at(++i);
            else
                errors << QStringLiteral("--port needs a value");
            // An empty or blank value is an error too, but it is added only while no error is
            // listed yet, so a missing value is not reported twice.
            if (o.port.trimmed().isEmpty() && errors.isEmpty())
                errors << QStringLiteral("--port needs a value");
        } else if (a == QLatin1String("--alpaca-port") || a == QLatin1String("--alpaca-listen")) {
            // The next argument is taken as the value, whatever it looks like.
            ++i; // the value; ReadAlpacaOptions judges it
        } else if (a.startsWith(QLatin1String("--alpaca-port=")) || a.startsWith(QLatin1String("--alpaca-listen="))) {
        } else {
            errors << QStringLiteral("unknown option '%1'").arg(a);
        }
    }
    return o;
}

Server::Server(QStringList arguments) : arguments_(std::move(arguments)) {}

Server::~Server()
{
    // Teardown runs against construction: the server uses the host, and the host uses the unit.
    // Polling stops before the unit goes.
    alpaca_.reset();
    host_.reset();
    if (unit_)
        unit_->stopPolling();
    unit_.reset();
}

int Server::start()
{
    QStringList errors;
    Options options = ParseOptions(arguments_, errors);
    if (options.help) {
        std::fputs(UsageText, stdout);
        return Ok;
    }
    const QString cfg = settingsFile();
    const ascom::AlpacaOptions alpaca = ascom::ReadAlpacaOptions(arguments_, cfg, errors);
    // ReadAlpacaOptions reports its own errors. A disabled server is an error only if nothing else
    // is already wrong.
    if (!alpaca.enabled && errors.isEmpty())
        errors << QStringLiteral("the Alpaca server is turned off (port 0): there is nothing to serve");
    // Without --port, the port comes from the panel's [SETUP] comPort in cfg.ini.
    if (options.port.isEmpty() && !cfg.isEmpty())
        options.port = IniFile(cfg).readString(QStringLiteral("SETUP"), QStringLiteral("comPort"), QString()).trimmed();
    if (options.port.isEmpty() && errors.isEmpty())
        errors << QStringLiteral("no port: give --port COMn or choose one in the panel");
    // Every collected error is logged at level 3 before the usage text, and nothing has been
    // created yet.
    if (!errors.isEmpty()) {
        for (const QString& e : errors)
            Log(3, e);
        std::fputs(UsageText, stderr);
        return Usage;
    }

    const std::string portName = options.port.toStdString();
    // A non-empty result names the program holding the port, and the server stops before opening
    // anything.
    const std::string holder = device::Unit::portHolder(portName);
    if (!holder.empty()) {
        Log(3, QStringLiteral("%1 is held by %2; qzserver does not share a unit").arg(options.port,
                                                                                       QString::fromStdString(holder)));
        return Failed;
    }

    unit_ = std::make_unique<device::Unit>();
    const QString loaded = unit_->LoadDefaultConfiguration();
    if (!loaded.isEmpty()) {
        Log(3, QStringLiteral("the unit's default parameters could not be read: %1").arg(loaded));
        return Failed;
    }
    unit_->setPortName(portName);

    // Temperature compensation runs here with the settings the panel keeps;
    // the host logs its moves and pauses, and records clients' focused
    // positions beside the panel's saved ones.
    if (!cfg.isEmpty()) {
        // A non-empty reason only turns temperature compensation off; serving goes on.
        const QString why = unit_->useTempCompFile(cfg);
        if (!why.isEmpty())
            Log(4, QStringLiteral("temperature compensation is off: %1").arg(why));
    }
    host_ = std::make_unique<ascom::UnitHost>(*unit_);
    if (!cfg.isEmpty())
        host_->setHistoryFile(QFileInfo(cfg).absolutePath() + QStringLiteral("/history.ini"));
    QObject::connect(host_.get(), &ascom::UnitHost::logLine, this, [](const QString& l) { Log(6, l); });
    QObject::connect(host_.get(), &ascom::UnitHost::clientNotice, this, [](const QString& n) { Log(5, n); });
    QObject::connect(host_.get(), &ascom::UnitHost::settingsRequested, this, [](bool, int) {
        Log(5, QStringLiteral("the setup page asked for the connection settings: qzserver has no window; "
                              "use --port or the panel"));
    });

    // With --connect, a failed connection ends start. Without it, the connection is left until the
    // first client comes.
    if (options.connect) {
        const device::ConnectResult r = unit_->AttachClient();
        if (!r.ok()) {
            Log(3, QStringLiteral("%1: %2").arg(options.port, connectError(r, *unit_)));
            return Failed;
        }
        Log(6, QStringLiteral("connected to the unit on %1").arg(options.port));
    }

    alpaca_ = std::make_unique<ascom::AlpacaServer>(*host_, com_, alpaca);
    // A failed start is fatal. An error text after a successful start is only logged as a warning.
    if (!alpaca_->start()) {
        Log(3, alpaca_->error());
        return Failed;
    }
    if (!alpaca_->error().isEmpty())
        Log(4, alpaca_->error());
    // Installed only after the unit and the server exist, because shutdown uses both.
    watchSignals();
    Log(6, QStringLiteral("Alpaca server on %1 port %2, unit on %3")
               .arg(alpaca.listen.toString())
               .arg(alpaca_->port())
               .arg(options.port));
    // -1 is none of the exit codes returned above, and tells the caller that serving has begun.
    return -1;
}

void Server::watchSignals()
{
    // If the pair cannot be made, the handlers are never installed and the signals keep their
    // default action.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        Log(4, QStringLiteral("signals cannot be watched: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    signals_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    // The notifier runs in the event loop, so shutdown never runs inside the signal handler.
    QObject::connect(signals_.get(), &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        if (::read(signalPipe[0], &byte, 1) == 1)
            shutdown(byte);
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART resumes system calls cut off by the signal instead of making them fail with
    // EINTR.
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
}

void Server::shutdown(int signal)
{
    // Disabled first, so bytes from later signals are never read and shutdown runs only once.
    signals_->setEnabled(false);
    Log(6, QStringLiteral("%1: stopping").arg(QString::fromLatin1(::strsignal(signal))));
    // No client gets in between: the server goes first, after the job it runs.
    alpaca_.reset();
    // A move accepted since the last cycle is not in the snapshot yet: read
    // the unit once more before judging what moves.
    if (unit_->IsLinked())
        unit_->pollOnce();
    const device::StatusSnapshot s = unit_->snapshot();
    if (unit_->IsLinked()) {
        // Each axis not proven still in the fresh snapshot gets a Halt. Its result is logged at
        // level 6 on success and level 3 on failure.
        for (const auto axis : {device::Axis::Focuser, device::Axis::Rotator}) {
            // A stale "still" is no proof that the axis stands.
            if (s.knownStill(axis))
                continue;
            const auto r = unit_->Halt(axis);
            Log(r.ok() ? 6 : 3, QStringLiteral("%1 %2").arg(axis == device::Axis::Focuser ? "focuser" : "rotator",
                                                            r.ok() ? "halted" : "could not be halted"));
        }
    }
    unit_->Disconnect();
    Log(6, QStringLiteral("port closed"));
    // Ends the event loop with Ok once the port is closed.
    QCoreApplication::exit(Ok);
}

} // namespace qz::server
