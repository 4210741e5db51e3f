/*
 * Runs the command-line controller for the QZ unit: run reads the port, language and length unit
 * from cfg.ini and hands the invocation's command to one handler, which returns the process exit
 * code. Handlers that talk to the unit go through a Unit whose session connects, reads the axis
 * configuration and polls status before a move, a write or a transfer, and they report problems
 * through fail, which closes any progress line and prints a single line on stderr. SIGINT and
 * SIGTERM only set a flag, which the code checks at chosen points: before a move or write is sent,
 * between transfer parameters (where the session is disconnected) and inside wait loops (where the
 * axis is stopped). Temperature compensation hold and release are asked of another running program
 * over HTTP, while its settings and its fit use cfg.ini and history.ini. Configuration pull, push,
 * undo and the support bundle move the whole parameter set between the unit and files.
 */
#include "Ctl.h"

#include "ConnectTexts.h"

#include "FirmwareCli.h"

#include "Displaycommunication.h"
#include "Formabout.h"
#include "SupportBundle.h"

#include "AxisRules.h"
#include "Clock.h"
#include "DocumentValues.h"
#include "IniFile.h"
#include "LengthUnit.h"
#include "Motion.h"
#include "Mycrypt.h"
#include "Paths.h"
#include "ProgramFolder.h"
#include "StepUnits.h"
#include "TempCompSettings.h"
#include "TempFit.h"
#include "Translator.h"
#include "WholeSet.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace qzctl {

using namespace qz::device;
using qz::TranslateText;

namespace {

// Written only by onInterrupt and read by interrupted(); volatile sig_atomic_t is the type a
// signal handler may write portably.
volatile std::sig_atomic_t interruptFlag = 0;

// Shared by SIGINT and SIGTERM. It only sets the flag, so a signal never interrupts a transaction
// itself: the running command notices the flag at its next check. SIGTERM keeps this handler after
// it fires.
void onInterrupt(int)
{
    interruptFlag = 1;
    // The next Ctrl-C ends the program at once.
    std::signal(SIGINT, SIG_DFL);
}

// The pause between status reads in the watch loop, in waitForEnd and in waitForRest.
constexpr std::chrono::milliseconds PollInterval{100};
// Device parameter names used with the configuration document and the session.
const QString StatusName = QStringLiteral("status_register");
const QString PositionName = QStringLiteral("position_actual_value");
const QString TargetName = QStringLiteral("PC_target");

// Converts to UTF-8 and flushes at once, so that a progress redraw or the write question appears
// before the program blocks. It also keeps stdout and stderr output in the order it was produced.
void write(std::FILE* f, const QString& text)
{
    const QByteArray b = text.toUtf8();
    std::fwrite(b.constData(), 1, static_cast<std::size_t>(b.size()), f);
    std::fflush(f);
}

void out(const QString& text)
{
    write(stdout, text);
}

// Progress lines are drawn only on a terminal, so that a redirected stderr is not filled with
// carriage-return redraws.
bool stderrIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

QString axisName(Axis a)
{
    return a == Axis::Focuser ? QStringLiteral("focuser") : QStringLiteral("rotator");
}

// The panel's connection messages (untranslated design texts).
QString connectMessage(ConnectOutcome o)
{
    return qz::device::ConnectOutcomeText(o);
}

} // namespace

// SA_RESTART makes a system call that the signal interrupts restart instead of failing with EINTR.
// The command then sees the flag at its next check rather than as a read error.
void installInterruptHandler()
{
    struct sigaction sa = {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// Checked by the handlers at the points where stopping is harmless or where the axis can be
// stopped.
bool interrupted()
{
    return interruptFlag != 0;
}

namespace {
// The unit gets a ManualTickTimer as its poll timer. Status reads in this file are made explicitly
// through Session::Poll and through pollRound.
std::unique_ptr<qz::device::Unit> makeUnit()
{
    qz::device::Unit::Options o;
    o.pollTimer = std::make_unique<qz::device::ManualTickTimer>();
    return std::make_unique<qz::device::Unit>(std::move(o));
}
} // namespace

// The later initializers all take their objects from unit_, so unit_ must already be constructed
// when they run.
Ctl::Ctl(Invocation invocation)
    : inv_(std::move(invocation)), unit_(makeUnit()), comm_(unit_->comm()), conf_(unit_->conf()),
      session_(&unit_->session()), motion_(&unit_->motion())
{
    // Runs once for each transferred parameter. With a 0-based position of 14 and a maximum of 60,
    // done = 30*15/60 = 7, which draws seven '#' and 23 spaces followed by "15/60". Setting
    // cancelled_ tells pull and download that the transfer ended because of the interrupt.
    QObject::connect(session_, &Session::transferProgress, [this](int position, int maximum) {
        // Between two parameters, never inside a transaction: closing the
        // port here ends the transfer at its next parameter with nothing
        // more sent, and a download that stops early is never stored.
        if (interrupted() && !cancelled_) {
            cancelled_ = true;
            session_->Disconnect();
        }
        // A zero or negative maximum would divide by zero below, so it draws nothing.
        if (maximum <= 0)
            return;
        constexpr int Width = 30;
        // The clamp keeps the bar within its 30 columns, and the count at most maximum, even if
        // position+1 goes past maximum.
        const int done = Width * std::min(position + 1, maximum) / maximum;
        progress(QStringLiteral("%1 [%2%3] %4/%5")
                     .arg(inv_.action, QString(done, QLatin1Char('#')), QString(Width - done, QLatin1Char(' ')))
                     .arg(std::min(position + 1, maximum))
                     .arg(maximum));
    });
}

// Runs on every exit path, so the port is closed however a handler returned.
Ctl::~Ctl()
{
    // Closing the port is all a disconnection does; the unit is told nothing.
    session_->Disconnect();
}

// Ends any progress line first, so that the message starts on a line of its own. It returns the
// code it is given, which lets callers write return fail(...).
int Ctl::fail(int code, const QString& message)
{
    endProgress();
    // simplified() turns embedded newlines and runs of spaces into single spaces, so each failure
    // is one stderr line.
    QString line = message.simplified();
    // The document's texts name its own data layout; say what it means.
    if (line.contains(QLatin1String("communication error ("), Qt::CaseInsensitive) &&
        line.contains(QLatin1String(" el)")))
        line += QStringLiteral(" - the unit did not answer a parameter request; check the cable and that the unit is "
                               "powered");
    // Every failure message carries the program prefix.
    write(stderr, QStringLiteral("qzctl: ") + line + QLatin1Char('\n'));
    return code;
}

// "\r" returns to column 0 and ESC[K clears the rest of the line, so each call redraws the same
// line. progressShown_ tells endProgress that a newline is owed.
void Ctl::progress(const QString& line)
{
    if (!stderrIsTerminal())
        return;
    write(stderr, QStringLiteral("\r\x1b[K") + line);
    progressShown_ = true;
}

// Safe to call repeatedly: only the first call after a redraw writes the newline.
void Ctl::endProgress()
{
    if (progressShown_)
        write(stderr, QStringLiteral("\n"));
    progressShown_ = false;
}

// Command order matters here. config, support-bundle and every tempcomp action except learn return
// before the default configuration is loaded, because they load it themselves or do not need it.
// learn falls through to the second tempcomp check below, which comes after the load, because it
// connects to the unit.
int Ctl::run()
{
    // The panel's settings, read only: a command line run changes none of them.
    const qz::IniFile cfg(QString::fromStdString(qz::configFolder()) + QStringLiteral("/cfg.ini"));
    const QString setup = QStringLiteral("SETUP");
    // A port given on the command line takes precedence over cfg.ini's comPort, which defaults to
    // COM1.
    port_ = inv_.port ? *inv_.port : cfg.readString(setup, QStringLiteral("comPort"), QStringLiteral("COM1"));
    qz::setCurrentLanguage(cfg.readString(setup, QStringLiteral("currentLanguage"), QStringLiteral("italiano")));
    // Decides whether every length shown or read as a target is in inches or in micrometres.
    inches_ = cfg.readBool(setup, QStringLiteral("use_inches"), false);

    if (inv_.command == QLatin1String("config"))
        return config();
    if (inv_.command == QLatin1String("support-bundle"))
        return supportBundle();
    // learn is excluded here and handled below, after the default configuration is loaded.
    if (inv_.command == QLatin1String("tempcomp") && inv_.action != QLatin1String("learn"))
        return tempcomp();
    // A non-zero return is the exit code of a failed load, and it has already been printed.
    if (const int e = loadDefaultConfiguration())
        return e;
    if (inv_.command == QLatin1String("firmware"))
        return runFirmwareUpdate(*session_, port_, inv_.action == QLatin1String("display"), inv_.operands.value(0));
    if (inv_.command == QLatin1String("status"))
        return status();
    if (inv_.command == QLatin1String("focuser"))
        return focuser();
    if (inv_.command == QLatin1String("rotator"))
        return rotator();
    if (inv_.command == QLatin1String("tempcomp"))
        return tempcomp();
    // The unknown-subcommand error is printed with ExitUsage.
    return fail(ExitUsage, QStringLiteral("unknown subcommand ") + inv_.command);
}

// ---- temperature compensation: settings in cfg.ini, the fit from history.ini ----

namespace {

// The result of a single HTTP exchange. A status of 0 with error set means no usable reply came
// back.
struct HttpAnswer {
    int status = 0; // 0: no answer
    QJsonObject json;
    QString text;  // the body, for an answer that is not JSON
    QString error; // why no answer came
};

// One request to the running program's driver server; blocking, bounded.
HttpAnswer httpRequest(const QString& host, quint16 port, const QByteArray& verb, const QByteArray& target,
                       const QByteArray& body = {})
{
    // Every early return leaves status at 0 and sets error, which tempcompHold uses to tell
    // "nothing answers" apart from an HTTP failure.
    HttpAnswer a;
    QTcpSocket s;
    s.connectToHost(host, port);
    // Bounded to three seconds, so that a missing server does not hang the command.
    if (!s.waitForConnected(3000)) {
        a.error = s.errorString();
        return a;
    }
    // Connection: close asks the server to end the connection after its reply. If Content-Length
    // is missing, the read loop then ends when the socket closes or goes quiet.
    QByteArray request = verb + ' ' + target + " HTTP/1.1\r\nHost: " + host.toUtf8() + "\r\nConnection: close\r\n";
    // Only a POST sends the form headers. A GET sends an empty body after the blank line.
    if (verb == "POST")
        request +=
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + QByteArray::number(body.size()) +
            "\r\n";
    request += "\r\n" + body;
    s.write(request);
    QByteArray reply;
    qsizetype needed = -1;
    // Each wait is bounded at ten seconds. The bytesAvailable test also drains data that is
    // already buffered after the socket has closed. For example, with the blank line at offset 120
    // and a Content-Length of 30, the loop stops once reply holds 120+4+30 = 154 bytes.
    while (s.waitForReadyRead(10000) || s.bytesAvailable() > 0) {
        reply += s.readAll();
        const qsizetype end = reply.indexOf("\r\n\r\n");
        if (end < 0)
            continue;
        // The header is parsed only once, with the name compared case-insensitively. Without
        // Content-Length, needed stays 0 and the loop stops as soon as the header is complete.
        if (needed < 0) {
            needed = 0;
            for (const QByteArray& line : reply.left(end).split('\n')) {
                const qsizetype colon = line.indexOf(':');
                if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
                    needed = line.mid(colon + 1).trimmed().toLongLong();
            }
        }
        if (reply.size() >= end + 4 + needed)
            break;
    }
    // Search again after the loop, because it can also end on a timeout or a close before any
    // header has arrived.
    const qsizetype end = reply.indexOf("\r\n\r\n");
    if (end < 0) {
        a.error = QStringLiteral("no answer");
        return a;
    }
    // In "HTTP/1.1 200 OK" the second space-separated token is the status code. A malformed status
    // line gives 0.
    const QList<QByteArray> statusLine = reply.left(reply.indexOf("\r\n")).split(' ');
    a.status = statusLine.size() > 1 ? statusLine[1].toInt() : 0;
    // Both forms are kept: a body that is not JSON gives an empty object, and its text is used in
    // error messages.
    a.json = QJsonDocument::fromJson(reply.mid(end + 4)).object();
    a.text = QString::fromUtf8(reply.mid(end + 4)).trimmed();
    return a;
}

} // namespace

// qzctl ends at once, so a hold has to live in the program that holds the
// unit: it is asked of that program's driver server through its remote
// control action, which takes no link. A client's link would count: giving
// it back as the last client would disconnect the operator's unit.
int Ctl::tempcompHold(bool on)
{
    // An unreadable port, or one outside 1..65535, is taken to mean the driver server is turned
    // off.
    const qz::IniFile cfg(QString::fromStdString(qz::configFolder()) + QStringLiteral("/cfg.ini"));
    const QString section = QStringLiteral("ALPACA");
    bool ok = false;
    const int port = cfg.readString(section, QStringLiteral("port"), QStringLiteral("11111")).trimmed().toInt(&ok);
    if (!ok || port <= 0 || port > 65535)
        return fail(ExitNoUnit, QStringLiteral("the driver server is turned off in cfg.ini ([ALPACA] port), so no "
                                               "running program can be asked to hold temperature compensation"));
    // A wildcard listen address cannot be connected to, so it is replaced by loopback of the same
    // family. An unparsable address also falls back to IPv4 loopback.
    QHostAddress address(cfg.readString(section, QStringLiteral("listen"), QStringLiteral("127.0.0.1")).trimmed());
    if (address.isNull() || address == QHostAddress::AnyIPv4 || address == QHostAddress::Any)
        address = QHostAddress::LocalHost;
    else if (address == QHostAddress::AnyIPv6)
        address = QHostAddress::LocalHostIPv6;
    const QString host = address.toString();
    const auto where = QStringLiteral("%1 port %2").arg(host).arg(port);

    // The state is checked first, so the program is known to answer and to hold a unit before any
    // action is posted.
    const HttpAnswer state = httpRequest(host, static_cast<quint16>(port), "GET", "/control/state");
    if (state.status != 200)
        return fail(ExitNoUnit,
                    QStringLiteral("no panel or qzserver answers on %1 (%2); temperature compensation "
                                   "runs only in such a program")
                        .arg(where, state.error.isEmpty() ? QStringLiteral("HTTP %1").arg(state.status) : state.error));
    if (!state.json.value(QStringLiteral("linked")).toBool())
        return fail(ExitNoUnit, QStringLiteral("the program on %1 holds no unit: there is no compensation to %2")
                                    .arg(where, on ? QStringLiteral("hold") : QStringLiteral("release")));

    // The value is "on" for hold and "off" for release.
    QByteArray form = QByteArray("action=tempcomphold&value=") + (on ? "on" : "off");
    // Beyond loopback the server wants the control token; it is in the same cfg.ini.
    const QString token = cfg.readString(QStringLiteral("CONTROL"), QStringLiteral("token"), QString());
    if (!token.isEmpty())
        form += "&token=" + QUrl::toPercentEncoding(token);
    const HttpAnswer action = httpRequest(host, static_cast<quint16>(port), "POST", "/control/action", form);
    // The reason given is, in order of preference: the transport error, the body text, then the
    // bare status. A 200 reply whose JSON ok is false gives its error field instead.
    QString why;
    if (action.status != 200)
        why = !action.error.isEmpty() ? action.error
                                      : (action.text.isEmpty() ? QStringLiteral("HTTP %1").arg(action.status) : action.text);
    else if (!action.json.value(QStringLiteral("ok")).toBool())
        why = action.json.value(QStringLiteral("error")).toString();
    if (!why.isEmpty())
        return fail(ExitRefused, QStringLiteral("temperature compensation not %1: %2")
                                     .arg(on ? QStringLiteral("held") : QStringLiteral("released"), why));
    // The hold lasts in the other program, which releases it on its own time limit or when asked.
    out(on ? QStringLiteral("temperature compensation held by the program on %1 until 'qzctl tempcomp release' or its "
                            "time limit\n")
                 .arg(where)
           : QStringLiteral("temperature compensation released by the program on %1\n").arg(where));
    return ExitOk;
}

// hold and release are sent to the running program. show prints the settings, and learn fits a
// coefficient from history without writing it. on, off and any other action (which takes the
// target as the coefficient) change one field and save the settings back to cfg.ini.
int Ctl::tempcomp()
{
    if (inv_.action == QLatin1String("hold") || inv_.action == QLatin1String("release"))
        return tempcompHold(inv_.action == QLatin1String("hold"));
    const QString folder = QString::fromStdString(qz::configFolder());
    const QString cfgPath = folder + QStringLiteral("/cfg.ini");
    const qz::device::TempCompLoad load = qz::device::loadTempCompSettings(cfgPath);
    // show tolerates a load error and prints the settings the load returned. Any action that
    // writes refuses to save over a file it could not read.
    if (!load.error.isEmpty() && inv_.action != QLatin1String("show"))
        return fail(ExitFile, load.error);
    qz::device::TempCompSettings s = load.settings;
    if (inv_.action == QLatin1String("show")) {
        if (!load.error.isEmpty())
            write(stderr, QStringLiteral("qzctl: ") + load.error + QStringLiteral(" (showing the defaults)\n"));
        // A dead band of 0 means automatic: the value shown is effectiveDeadBand, with
        // "(automatic)" added.
        out(QStringLiteral("tempcomp %1, coefficient %2 steps/°C, window %3 s, dead band %4 steps%5, hold limit %6 s, "
                           "largest move %7 steps\n")
                .arg(s.enabled ? QStringLiteral("on") : QStringLiteral("off"))
                .arg(s.coefficient)
                .arg(s.window.count())
                .arg(s.effectiveDeadBand())
                .arg(s.deadBand == 0 ? QStringLiteral(" (automatic)") : QString())
                .arg(s.holdLimit.count())
                .arg(s.maxMove));
        return ExitOk;
    }
    if (inv_.action == QLatin1String("learn")) {
        // The fit needs no unit. The unit is read only for its focuser step size, which converts
        // micrometres into steps.
        const auto points = qz::device::historyTemperaturePoints(folder + QStringLiteral("/history.ini"));
        const qz::device::TemperatureFit f = qz::device::fitTemperatureSlope(points);
        if (!f.ok())
            return fail(ExitFailed, QString::fromStdString(f.error));
        if (int e = connectAndRead(1))
            return e;
        const float feed = motion_->values().focuserFeed; // tenths of a micrometre per step
        if (!std::isfinite(feed) || feed <= 0)
            return fail(ExitFailed, QStringLiteral("the focuser's step size is not configured on the unit"));
        // feed is in tenths of a micrometre per step, so 10/feed is steps per micrometre. For
        // example, a feed of 25 (2.5 um per step) gives 4 steps/um, and a slope of 3 um/°C gives
        // 12 steps/°C.
        const double perStep = 10.0 / feed;
        out(QStringLiteral("fit of %1 positions over %2 °C: %3 ± %4 um/°C = %5 ± %6 steps/°C\n"
                           "to use it: qzctl tempcomp set %5\n")
                .arg(f.count)
                .arg(fixed(f.spread, 2))
                .arg(fixed(f.slope, 2), fixed(f.slopeError, 2))
                .arg(fixed(f.slope * perStep, 1), fixed(f.slopeError * perStep, 1)));
        return ExitOk;
    }
    // Any other action reaching this point is a set, with the coefficient taken from the
    // invocation's target.
    if (inv_.action == QLatin1String("on") || inv_.action == QLatin1String("off"))
        s.enabled = inv_.action == QLatin1String("on");
    else
        s.coefficient = inv_.target;
    // The save reports both invalid values and file errors. If validate finds nothing wrong, the
    // failure was the file (ExitFile); otherwise the value was wrong (ExitUsage).
    const QString error = qz::device::saveTempCompSettings(cfgPath, s);
    if (!error.isEmpty())
        return fail(s.validate().empty() ? ExitFile : ExitUsage, error);
    out(QStringLiteral("tempcomp %1, coefficient %2 steps/°C\n")
            .arg(s.enabled ? QStringLiteral("on") : QStringLiteral("off"))
            .arg(s.coefficient));
    return ExitOk;
}

// The program's default config.xml gives conf_ the parameter layout that reads, uploads and checks
// work on. It has to be loaded before any of them.
int Ctl::loadDefaultConfiguration()
{
    const QString path = qz::programFile(QStringLiteral("config/default/config.xml"));
    const QString e = conf_.LoadConfiguration(path);
    if (!e.isEmpty())
        return fail(ExitFailed, TranslateText(QStringLiteral("Errore lettura configurazione di default ")) +
                                    QLatin1Char('(') + e + QLatin1Char(')'));
    return ExitOk;
}

int Ctl::connect()
{
    // Opens the port given in cfg.ini or on the command line.
    const ConnectResult r = session_->Connect(port_.toStdString(), false);
    if (r.ok())
        return ExitOk;
    // For a port that would not open, the link's own error (no such port, or port busy) is more
    // precise than the generic outcome text.
    if (r.outcome == ConnectOutcome::PortNotOpen) {
        // The link knows why: no such port, or another program holds it.
        const QString why = QString::fromStdString(comm_.GetPort()->LastOpenError());
        if (!why.isEmpty())
            return fail(ExitNoUnit, why + QStringLiteral(" - ") + TranslateText(connectMessage(r.outcome)));
    }
    return fail(ExitNoUnit, port_ + QStringLiteral(": ") + TranslateText(connectMessage(r.outcome)));
}

// Before anything that moves or changes the unit: Ctrl-C during the reads
// before it means nothing of the command is sent.
int Ctl::stopIfInterrupted()
{
    if (!interrupted())
        return ExitOk;
    return fail(ExitInterrupted, QStringLiteral("interrupted: nothing was sent to the unit"));
}

// The link's last error decides the code: a refused link gives ExitRefused, and anything else is
// treated as no unit.
int Ctl::lost(const QString& message)
{
    const int code = comm_.GetLastError() == qz::kLinkRefused ? ExitRefused : ExitNoUnit;
    return fail(code, port_ + QStringLiteral(": ") + message);
}

// what names the parameter or poll error that failed, and is put in parentheses after the
// translated message.
int Ctl::linkFailure(const QString& what)
{
    QString m = TranslateText(QStringLiteral("Communication error"));
    if (!what.isEmpty())
        m += QStringLiteral(" (") + what + QLatin1Char(')');
    return lost(m);
}

// Refusals, a busy axis and out-of-range values become ExitRefused, and failed or restarted
// commands become ExitFailed. NotConnected and LinkError leave the switch and end as ExitNoUnit,
// with the port named.
int Ctl::commandFailure(const CommandResult& r, const QString& message)
{
    switch (r.outcome) {
    case Outcome::Ok: return ExitOk;
    case Outcome::Refused:
        return fail(ExitRefused, message + QStringLiteral(" (the unit refused, code %1)").arg(r.deviceCode));
    case Outcome::Busy:
    case Outcome::OutOfRange: return fail(ExitRefused, message);
    case Outcome::Failed:
    case Outcome::Restarted: return fail(ExitFailed, message);
    case Outcome::NotConnected:
    case Outcome::LinkError: break;
    }
    return fail(ExitNoUnit, port_ + QStringLiteral(": ") + message);
}

// What the conversions and the limit checks need, read live so that they are
// the unit's values and not the default file's.
int Ctl::readAxisConfiguration()
{
    // Eight parameters are read for each axis column, then the rotator offset. v only receives
    // each value: all that is checked here is that every read succeeds, and the first failure
    // names its parameter.
    static const char* const perAxis[] = {"feed_constant_num",        "feed_constant_den",       "gear_ratio_num",
                                          "gear_ratio_den",           "num_full_steps_motor",    "microstep_value",
                                          "position_range_limit_min", "position_range_limit_max"};
    std::int32_t v = 0;
    for (const char* name : perAxis)
        for (int column = 0; column < AxisCount; ++column)
            if (!session_->ReadParameter(QLatin1String(name), column, v).ok())
                return linkFailure(QLatin1String(name));
    if (!session_->ReadParameter(QStringLiteral("offset_rotatore"), 0, v).ok())
        return linkFailure(QStringLiteral("offset_rotatore"));
    return ExitOk;
}

// Runs cycles polls and stops at the first failed one. A temperature outside the TempComp range in
// tenths is left out of the mean kept for recordFocused.
int Ctl::pollRound(int cycles)
{
    for (int i = 0; i < cycles; ++i) {
        const PollResult p = session_->Poll();
        if (p.outcome != Outcome::Ok)
            return linkFailure(p.error);
        const std::int32_t t = session_->snapshot().temperature;
        if (t >= qz::device::TempComp::MinTenths && t <= qz::device::TempComp::MaxTenths) {
            temperatureSum_ += t;
            ++temperatureCount_;
        }
    }
    return ExitOk;
}

// qzctl holds the unit only for one command, so the temperature kept with a
// focused position is the mean of what it read in that time.
int Ctl::recordFocused(float micrometres)
{
    // The sum is in tenths of a degree. For example, ten reads summing to 2150 give 215 tenths, or
    // 21.5 °C. With no valid read, the position is recorded without a temperature.
    std::optional<double> temperature;
    if (temperatureCount_ > 0)
        temperature = static_cast<double>(temperatureSum_) / temperatureCount_ / 10.0;
    const QString file = QString::fromStdString(qz::configFolder()) + QStringLiteral("/history.ini");
    // The camera angle is stored alongside the position, labelled as coming from qzctl.
    const QString error =
        qz::device::recordSavedPosition(file, QDateTime::currentDateTime(), micrometres, motion_->values().cameraAngle,
                                        QStringLiteral("focused (qzctl)"), temperature);
    if (!error.isEmpty())
        return fail(ExitFile, QStringLiteral("the focused position was not recorded: ") + error);
    out(temperature ? QStringLiteral("focused position recorded at %1 °C\n").arg(fixed(*temperature, 2))
                    : QStringLiteral("focused position recorded without a temperature (the sensor gave no valid "
                                     "reading)\n"));
    return ExitOk;
}

// Combines the latest status snapshot with the motion values into one Reading for text, JSON or
// position lines. Axis index 0 is the focuser and index 1 is the rotator.
Reading Ctl::reading() const
{
    const StatusSnapshot s = session_->snapshot();
    const MotionValues v = motion_->values();
    Reading r;
    r.port = port_;
    r.driver = s.driver;
    r.displayConnected = s.displayConnected;
    r.awake = s.awake;
    r.statusRegister = s.statusRegister;
    r.temperatureTenths = s.temperature;
    r.lengthUnit = qz::settings::UnitText(inches_);
    for (int a = 0; a < AxisCount; ++a) {
        AxisReading& x = a == 0 ? r.focuser : r.rotator;
        x.steps = s.position[a];
        x.moving = s.axis[a].moving;
        x.origin = s.axis[a].origin;
        x.diagnosis = s.axis[a].diagnosis;
        x.errorCode = s.errorCode[a];
    }
    // Converted to inches or micrometres, so that it matches the lengthUnit text set above.
    r.focuserPosition = qz::settings::ToDisplayUnit(v.focuserMicrometres, inches_);
    r.offsetSteps = v.offsetSteps;
    r.cameraAngle = v.cameraAngle;
    r.mechanicalAngle = v.mechanicalAngle;
    return r;
}

// Builds a fresh reading each time, so the text reflects the latest poll. The focuser is shown to
// one decimal and the rotator angle to three.
QString Ctl::positionText(Axis axis) const
{
    const Reading r = reading();
    if (axis == Axis::Focuser)
        return QStringLiteral("%1 %2 (%3 steps)").arg(fixed(r.focuserPosition, 1), r.lengthUnit).arg(r.focuser.steps);
    return QStringLiteral("%1 deg (%2 steps)").arg(fixed(r.cameraAngle, 3)).arg(r.rotator.steps);
}

// The unit connected, its axis configuration read and `cycles` status reads
// done: what a reading or a move starts from.
int Ctl::connectAndRead(int cycles)
{
    // Each step stops at the first failure and returns its exit code, which has already been
    // printed.
    if (int e = connect())
        return e;
    if (int e = readAxisConfiguration())
        return e;
    return pollRound(cycles);
}

// ---- status ----

int Ctl::status()
{
    // One round of every phase, so that temperature and error codes are read too.
    if (int e = connectAndRead(Session::Phases))
        return e;
    // JSON output is one line per reading. Text output is whatever readingText produces.
    const auto render = [this](const Reading& r) {
        return inv_.json ? QString::fromUtf8(readingJson(r)) + QLatin1Char('\n') : readingText(r);
    };
    QString shown = render(reading());
    out(shown);
    if (!inv_.watch)
        return ExitOk;

    // Redraws in place only when stdout is a terminal and the output is text. Otherwise each
    // change is appended.
    const bool terminal = ::isatty(STDOUT_FILENO) == 1 && !inv_.json;
    // The flag is checked both before and after the sleep, so a Ctrl-C during the sleep does not
    // cause another poll.
    while (!interrupted()) {
        qz::clock().sleepFor(PollInterval);
        if (interrupted())
            break;
        if (int e = pollRound(1))
            return e;
        const QString next = render(reading());
        // Nothing is printed while the reading stays the same.
        if (next == shown)
            continue;
        // ESC[nA moves the cursor up n lines and ESC[J clears to the end of the screen, where n is
        // the newline count of the previous output. For example, six lines shown means moving up
        // six and redrawing.
        if (terminal)
            out(QStringLiteral("\x1b[%1A\x1b[J").arg(shown.count(QLatin1Char('\n'))) + next);
        else
            out(inv_.json ? next : QStringLiteral("\n") + next);
        shown = next;
    }
    // Ctrl-C is how a watch ends.
    return ExitOk;
}

// ---- moves ----

int Ctl::focuser()
{
    // Any action other than goto and halt starts homing.
    if (inv_.action == QLatin1String("goto"))
        return gotoFocuser();
    if (inv_.action == QLatin1String("halt"))
        return halt(Axis::Focuser);
    return home(Axis::Focuser);
}

int Ctl::rotator()
{
    // Any action other than goto, halt and park starts homing.
    if (inv_.action == QLatin1String("goto"))
        return gotoRotator();
    if (inv_.action == QLatin1String("halt"))
        return halt(Axis::Rotator);
    if (inv_.action == QLatin1String("park"))
        return park();
    return home(Axis::Rotator);
}

// A move the device layer did not start, in the panel's words.
int Ctl::moveFailure(const MoveResult& r, Axis axis)
{
    // Outcomes with their own wording are handled first. All others are described by the stage at
    // which the move stopped, and commandFailure then picks the exit code.
    switch (r.outcome) {
    case Outcome::Ok: return ExitOk;
    case Outcome::NotConnected: return lost(TranslateText(QStringLiteral("Device not connected!")));
    case Outcome::Busy:
        return fail(ExitRefused, QStringLiteral("the %1 is moving; the target was not sent").arg(axisName(axis)));
    case Outcome::OutOfRange:
        // Focuser limits are shown in the user's length unit. The rotator's are shown as the angle
        // window.
        if (axis == Axis::Focuser) {
            return fail(ExitRefused, QStringLiteral("focuser target outside the limits [%1; %2] %3")
                                         .arg(fixed(qz::settings::ToDisplayUnit(r.travel.minMicrometres, inches_), 1),
                                              fixed(qz::settings::ToDisplayUnit(r.travel.maxMicrometres, inches_), 1),
                                              qz::settings::UnitText(inches_)));
        }
        return fail(ExitRefused, TranslateText(QStringLiteral("Angolo di rotazione non consentito")) +
                                     QStringLiteral(" (%1 ; %2)").arg(fixed(r.window.min, 1), fixed(r.window.max, 1)));
    default: break;
    }
    // The stage tells where the move stopped. A failed target write carries its own error text.
    QString m;
    switch (r.stage) {
    case MoveStage::Wake: m = TranslateText(QStringLiteral("Communication error: unable exit from sleep")); break;
    case MoveStage::ReadPosition:
        m = TranslateText(QStringLiteral("Communication error: unable setting target position"));
        break;
    case MoveStage::WriteTarget: m = r.error; break;
    case MoveStage::WaitStart:
    case MoveStage::None: m = TranslateText(QStringLiteral("Communication error")); break;
    }
    return commandFailure(r.command, m);
}

// The target is either steps (truncated to an integer) or a length in the display unit. The other
// form is computed with the unit's focuser step size, and both appear in the output line.
int Ctl::gotoFocuser()
{
    if (int e = connectAndRead(1))
        return e;

    const MotionValues v = motion_->values();
    std::int32_t steps = 0;
    double micrometres = 0;
    if (inv_.steps) {
        steps = static_cast<std::int32_t>(inv_.target);
        micrometres = StepsToUnits(steps, Axis::Focuser, v.focuserFeed);
    } else {
        micrometres = qz::settings::FromDisplayUnit(inv_.target, inches_);
        steps = FocuserUnitsToSteps(micrometres, v.focuserFeed);
    }
    // Reached after all reads are done and before the move is sent, so an interrupt up to here
    // sends nothing.
    if (int e = stopIfInterrupted())
        return e;
    // The device layer refuses a target outside the travel before sending it.
    const MoveResult r = inv_.steps ? motion_->MoveFocuserTo(steps) : motion_->MoveFocuserToMicrometres(micrometres);
    if (!r.ok())
        return moveFailure(r, Axis::Focuser);
    out(QStringLiteral("focuser goto %1 %2 (%3 steps)\n")
            .arg(fixed(qz::settings::ToDisplayUnit(micrometres, inches_), 1), qz::settings::UnitText(inches_))
            .arg(steps));
    // A move can be recorded as focused without --wait. The position recorded is the target that
    // was sent, not a measured position.
    if (inv_.wait)
        if (int e = waitForEnd(Axis::Focuser, false))
            return e;
    return inv_.focused ? recordFocused(static_cast<float>(micrometres)) : ExitOk;
}

// The target is in degrees. The step count printed is the one the device layer computed.
int Ctl::gotoRotator()
{
    if (int e = connectAndRead(1))
        return e;
    if (int e = stopIfInterrupted())
        return e;
    const MoveResult r = motion_->MoveRotatorTo(inv_.target);
    if (!r.ok())
        return moveFailure(r, Axis::Rotator);
    out(QStringLiteral("rotator goto %1 deg (%2 steps)\n").arg(fixed(static_cast<float>(inv_.target), 3)).arg(r.steps));
    return inv_.wait ? waitForEnd(Axis::Rotator, false) : ExitOk;
}

// Unlike goto, park waits for the axis to report moving before waiting for the end. Otherwise the
// first poll could still see the axis at rest and report the move as finished.
int Ctl::park()
{
    if (int e = connectAndRead(1))
        return e;
    if (int e = stopIfInterrupted())
        return e;
    // The mechanical zero, whatever the camera offset.
    const MoveResult r = motion_->Park();
    if (!r.ok())
        return moveFailure(r, Axis::Rotator);
    out(QStringLiteral("rotator park\n"));
    if (!inv_.wait)
        return ExitOk;
    if (int e = waitForStart(Axis::Rotator))
        return e;
    return waitForEnd(Axis::Rotator, false);
}

// Only connects: the axis configuration is not read and the interrupt flag is not checked, so the
// halt is sent as soon as the port opens.
int Ctl::halt(Axis axis)
{
    if (int e = connect())
        return e;
    const CommandResult r = motion_->HaltAxis(axis);
    if (!r.ok())
        return commandFailure(r, TranslateText(QStringLiteral("Communication error")));
    out(axisName(axis) + QStringLiteral(" halted\n"));
    return ExitOk;
}

// The axis configuration is read only with --wait, because only the wait converts positions for
// display.
int Ctl::home(Axis axis)
{
    if (int e = connect())
        return e;
    if (inv_.wait) {
        if (int e = readAxisConfiguration())
            return e;
    }
    if (int e = stopIfInterrupted())
        return e;
    // homing=true makes the end wait require the origin flag once the axis stops.
    const CommandResult r = session_->Home(axis);
    if (!r.ok())
        return commandFailure(r, TranslateText(axis == Axis::Focuser ? QStringLiteral("Errore start focuser homing!")
                                                                     : QStringLiteral("Errore start rotator homing!")));
    out(axisName(axis) + QStringLiteral(" homing started\n"));
    if (!inv_.wait)
        return ExitOk;
    if (int e = waitForStart(axis))
        return e;
    return waitForEnd(axis, true);
}

// As the panel does after a target: up to ten status reads until the unit
// reports the axis moving. A failed read is a lost unit.
int Ctl::waitForStart(Axis axis)
{
    // Reads status_register directly, up to ten times with no pause between reads. The loop ends
    // early as soon as the axis's moving bit is set. Returning ExitOk after ten reads without that
    // bit lets waitForEnd decide what happened.
    const std::uint32_t bit = axis == Axis::Focuser ? status::FocMoving : status::RotMoving;
    for (int i = 0; i < 10; ++i) {
        std::int32_t reg = 0;
        // ReadProperty returns an error text, and an empty text means success.
        if (!conf_.ReadProperty(DeviceName, StatusName, 0, 0, reg).isEmpty()) {
            // The rotator's start wait ends quietly on a failed read, as the panel's does.
            if (axis == Axis::Rotator && !inv_.wait)
                return ExitOk;
            return linkFailure(StatusName);
        }
        if (static_cast<std::uint32_t>(reg) & bit)
            break;
    }
    return ExitOk;
}

// After a stop the axis decelerates: the position worth reporting is the
// one it comes to rest at. False when it is still moving after RestRounds polls.
bool Ctl::waitForRest(Axis axis)
{
    // Waits at most RestRounds polls with PollInterval between them. A failed poll ends the wait
    // as not at rest.
    for (int i = 0; i < RestRounds; ++i) {
        if (session_->Poll().outcome != Outcome::Ok)
            return false;
        if (!session_->snapshot().moving(axis))
            return true;
        qz::clock().sleepFor(PollInterval);
    }
    return false;
}

int Ctl::waitForEnd(Axis axis, bool homing)
{
    // A duration<double> allows a fractional timeout: for example, 2.5 s becomes 2500 ms on the
    // clock's own scale.
    const auto deadline = qz::clock().now() + std::chrono::duration_cast<qz::Clock::duration>(
                                                  std::chrono::duration<double>(inv_.timeoutSeconds));
    // Reports only whether the stop command was accepted. waitForRest then checks whether the axis
    // actually stopped.
    const auto stopAxis = [&] {
        const CommandResult r = session_->Stop(axis);
        return r.ok();
    };
    for (;;) {
        if (int e = pollRound(1))
            return e;
        // s comes from the poll that saw the axis at rest. The diagnosis and origin checks below
        // use it, while the positions printed come from the extra poll.
        const StatusSnapshot s = session_->snapshot();
        const int a = static_cast<int>(axis);
        progress(axisName(axis) + QLatin1Char(' ') + positionText(axis) +
                 (s.moving(axis) ? QStringLiteral(" moving") : QString()));
        if (!s.moving(axis)) {
            // The cycle read the position before the status that shows the
            // axis at rest, so it may be from just before the end: one more
            // cycle reads where the axis came to rest.
            if (int e = pollRound(1))
                return e;
            endProgress();
            // A diagnosis flag at rest counts as a refusal, and the axis error code is shown.
            if (s.axis[a].diagnosis)
                return fail(ExitRefused, QStringLiteral("%1 diagnosis, error code %2 at %3")
                                             .arg(axisName(axis))
                                             .arg(s.errorCode[a])
                                             .arg(positionText(axis)));
            if (homing && !s.axis[a].origin)
                return fail(ExitFailed, axisName(axis) + QStringLiteral(" homing ended without the origin"));
            out(axisName(axis) + QStringLiteral(" at ") + positionText(axis) + QLatin1Char('\n'));
            return ExitOk;
        }
        // When interrupted, the axis is stopped and allowed to come to rest before the position is
        // reported. If either step fails, the message says NOT stopped.
        if (interrupted()) {
            const bool stopped = stopAxis() && waitForRest(axis);
            return fail(ExitInterrupted,
                        QStringLiteral("interrupted: %1 %2 at %3")
                            .arg(axisName(axis), stopped ? QStringLiteral("stopped") : QStringLiteral("NOT stopped"),
                                 positionText(axis)));
        }
        // The deadline is checked only while the axis is still moving, so a move that ends late is
        // still reported normally.
        if (qz::clock().now() >= deadline) {
            const bool stopped = stopAxis() && waitForRest(axis);
            return fail(ExitTimeOut,
                        QStringLiteral("time-out after %1 s: %2 %3 at %4")
                            .arg(inv_.timeoutSeconds)
                            .arg(axisName(axis), stopped ? QStringLiteral("stopped") : QStringLiteral("NOT stopped"),
                                 positionText(axis)));
        }
        qz::clock().sleepFor(PollInterval);
    }
}

// ---- configuration files ----

int Ctl::config()
{
    // The first operand is the file. Any action not listed below writes a plain configuration file
    // to the unit.
    const QString file = inv_.operands.value(0);
    if (inv_.action == QLatin1String("pull"))
        return pull(file, false);
    if (inv_.action == QLatin1String("save-archive"))
        return pull(file, true);
    if (inv_.action == QLatin1String("load-archive"))
        return push(file, true);
    if (inv_.action == QLatin1String("undo")) {
        // undo restores the newest backup, which is an archive, through the same path as
        // load-archive.
        const QString newest = qz::device::newestBackup(QString::fromStdString(qz::configFolder()));
        if (newest.isEmpty())
            return fail(ExitFile, QStringLiteral("no backup to restore in ") +
                                      qz::device::backupFolder(QString::fromStdString(qz::configFolder())));
        out(QStringLiteral("restoring %1\n").arg(newest));
        return push(newest, true);
    }
    return push(file, false);
}

// The question before a whole-set write: on the terminal, or answered by
// --yes / --dry-run. Without a terminal and without --yes nothing is asked
// and nothing written (checked before the port is opened).
bool Ctl::askToWrite(const qz::device::SetDifference& d)
{
    // The difference table always goes to stdout. --dry-run shows it and declines, and --yes
    // accepts without asking. Otherwise only an answer starting with y or Y accepts, and end of
    // input declines.
    endProgress();
    out(d.table());
    if (inv_.dryRun)
        return false;
    if (inv_.yes)
        return true;
    write(stderr, QStringLiteral("Write these values into the unit and store them? [y/N] "));
    char line[16] = {};
    if (!std::fgets(line, sizeof line, stdin))
        return false;
    return line[0] == 'y' || line[0] == 'Y';
}

// Copies inches_ into the function object. Each length is formatted to one decimal followed by the
// unit name.
qz::device::LengthText Ctl::lengthText() const
{
    const bool inches = inches_;
    return [inches](double micrometres) {
        return fixed(qz::settings::ToDisplayUnit(micrometres, inches), 1) + QLatin1Char(' ') +
               qz::settings::UnitText(inches);
    };
}

// When the link itself was refused the result is ExitRefused. A link that reports no error means
// the transfer failed for another reason (ExitFailed), and any other link error means no unit.
int Ctl::transferFailure(const TransferResult& t, const QString& prefix)
{
    if (t.outcome == Outcome::NotConnected)
        return fail(ExitNoUnit, port_ + QStringLiteral(": ") + TranslateText(QStringLiteral("Connection error")));
    const int last = comm_.GetLastError();
    const int code = last == qz::kLinkRefused ? ExitRefused : last == qz::kLinkOk ? ExitFailed : ExitNoUnit;
    return fail(code, prefix + t.error);
}

// The whole set from the unit into the default document's layout, saved as
// a configuration file or packed as a configuration archive. The target is
// replaced only once everything has been read and written.
int Ctl::pull(const QString& file, bool archive)
{
    using namespace qz::firmware;
    // The target folder is checked before the port is opened, so an unusable path costs no upload.
    const QFileInfo info(file);
    if (info.isDir() || !info.absoluteDir().exists())
        return fail(ExitFile, file + QStringLiteral(": cannot be written (no such folder, or a folder)"));
    // A device node or a FIFO is never replaced by a file, not even by root.
    if (info.exists() && !info.isFile())
        return fail(ExitFile, file + QStringLiteral(": cannot be written (it exists and is not a regular file)"));
    // The default document gives the layout that the upload fills in, and that SaveConfiguration
    // writes.
    if (int e = loadDefaultConfiguration())
        return e;
    if (int e = connect())
        return e;
    // Progress and cancellation come from the transferProgress connection made in the constructor.
    const TransferResult t = session_->UploadConfiguration();
    endProgress();
    // Checked before the result, so an upload cut short by Ctrl-C never leaves a file, even a
    // partial one.
    if (cancelled_ || interrupted())
        return fail(ExitInterrupted, QStringLiteral("interrupted: ") + file + QStringLiteral(" not written"));
    if (!t.ok())
        return transferFailure(t, QString());
    if (!archive) {
        const QString e = conf_.SaveConfiguration(info.absoluteFilePath());
        if (!e.isEmpty())
            return fail(ExitFile, e);
        out(QStringLiteral("configuration saved to %1\n").arg(file));
        return ExitOk;
    }
    // The document is written into a private folder, never under a
    // guessable name in the shared one.
    const QString folder = MakePrivateFolder();
    if (folder.isEmpty())
        return fail(ExitFile, TranslateText(QStringLiteral("Unexpected ERROR!")));
    // The configuration is first saved as XML, then packed into the archive at the target path.
    const QString temp = folder + QStringLiteral("/tmpconfig.xml");
    QString e = conf_.SaveConfiguration(temp);
    QString why;
    // Packing is attempted only if the save succeeded, and the packer's reason is appended to the
    // message.
    if (e.isEmpty() && !Pack(temp, info.absoluteFilePath(), ArchiveKind::Configuration, &why))
        e = TranslateText(QStringLiteral("Unexpected ERROR!")) + QStringLiteral(" (") + why + QLatin1Char(')');
    // Removed whether or not packing worked.
    DeleteIfExists(temp);
    if (!e.isEmpty())
        return fail(ExitFile, file + QStringLiteral(": ") + e);
    out(QStringLiteral("configuration archive saved to %1\n").arg(file));
    return ExitOk;
}

// Checked whole before the port is opened: nothing goes to the unit from a
// file that is not a configuration of this unit.
int Ctl::push(const QString& file, bool archive)
{
    using namespace qz::firmware;
    // Only a regular file is accepted.
    if (!QFileInfo(file).isFile())
        return fail(ExitFile, file + QStringLiteral(": no such file"));
    const QString path = QFileInfo(file).absoluteFilePath();
    if (!archive)
        return download(path);
    QString why;
    // An empty result means the file is not a configuration archive, and why says what was wrong.
    const QString extracted = Extract(path, ArchiveKind::Configuration, &why);
    if (extracted.isEmpty())
        return fail(ExitFile, file + QStringLiteral(": ") + TranslateText(QStringLiteral("Unexpected ERROR!")) +
                                  QStringLiteral(" (not a configuration archive: ") + why + QLatin1Char(')'));
    // The unpacked file goes before anything else can fail or be interrupted.
    const QString e = conf_.LoadConfiguration(extracted);
    // The comparison keeps the user's own file from being deleted when Extract returns the input
    // path itself.
    if (extracted != path)
        DeleteIfExists(extracted);
    if (!e.isEmpty())
        return fail(ExitFile, file + QStringLiteral(": ") + e);
    // An empty file name tells download that conf_ already holds the configuration.
    return download(QString());
}

// file: loaded here when given; otherwise the document holds it already.
int Ctl::download(const QString& file)
{
    if (!file.isEmpty()) {
        const QString e = conf_.LoadConfiguration(file);
        if (!e.isEmpty())
            return fail(ExitFile, file + QStringLiteral(": ") + e);
    }
    // A document without any persistent device parameters is not sent.
    if (conf_.ListProperties(DeviceName, 1).isEmpty())
        return fail(ExitFile, QStringLiteral("not a configuration of the QZ (no persistent parameters)"));
    // The same check the download makes, before the port is opened; the
    // refused values are shown marked, with the rest of the set.
    const qz::device::SetDifference unchecked = qz::device::compareSets(nullptr, conf_, lengthText());
    // Compared without a unit (nullptr), so the refusals come from the file alone. CheckTransfer
    // applies the download check only when the comparison found nothing to refuse.
    QString refused = unchecked.refusalText();
    if (refused.isEmpty())
        refused = conf_.CheckTransfer(DeviceName, qz::TransferDirection::Download);
    if (!refused.isEmpty()) {
        out(unchecked.table());
        // Several refusals, one per line, are joined with "; " to fit fail's one-line message.
        return fail(ExitRefused, TranslateText(QStringLiteral("Download error: ")) +
                                     refused.split(QLatin1Char('\n')).join(QStringLiteral("; ")));
    }
    // Without a terminal, the question could not be answered. This is checked before connecting,
    // so the port is never opened in that case.
    if (!inv_.dryRun && !inv_.yes && ::isatty(STDIN_FILENO) != 1)
        return fail(ExitUsage, QStringLiteral("standard input is not a terminal: give --yes to write without asking, "
                                              "or --dry-run to see the changes; nothing was sent"));
    if (int e = connect())
        return e;
    if (int e = stopIfInterrupted())
        return e;
    // WriteWholeSet calls ask with the difference against the unit's present values. The backups
    // are written under the configuration folder.
    qz::device::SetWriteOptions o;
    o.configFolder = QString::fromStdString(qz::configFolder());
    o.length = lengthText();
    o.ask = [this](const qz::device::SetDifference& d) { return askToWrite(d); };
    const qz::device::SetWriteResult w = qz::device::WriteWholeSet(*session_, o);
    endProgress();
    // Interrupted before the Written stage means that nothing reached the unit.
    if (cancelled_ && w.stage != qz::device::SetWriteStage::Written)
        return fail(ExitInterrupted, QStringLiteral("interrupted: nothing was written to the unit"));
    // Each stage before Written ends here. Declined (including --dry-run) is not an error.
    switch (w.stage) {
    case qz::device::SetWriteStage::Refused:
        return fail(ExitRefused, TranslateText(QStringLiteral("Download error: ")) + w.transfer.error);
    case qz::device::SetWriteStage::ReadFailed:
        return transferFailure(w.transfer, QStringLiteral("the unit's present values could not be read, nothing was "
                                                          "written: "));
    case qz::device::SetWriteStage::Declined:
        if (!inv_.dryRun)
            write(stderr, QStringLiteral("nothing was written\n"));
        return ExitOk;
    case qz::device::SetWriteStage::BackupFailed:
        return fail(ExitFile, w.backupError + QStringLiteral("; nothing was written"));
    case qz::device::SetWriteStage::Written: break;
    }
    // Printed before the transfer outcome is examined, so the backup is reported even when the
    // download then fails.
    out(QStringLiteral("backup of the previous values: %1\n").arg(w.backupFile));
    const TransferResult& t = w.transfer;
    if (cancelled_)
        return fail(ExitInterrupted, QStringLiteral("interrupted: the download stopped part-way and was not stored on "
                                                    "the unit, which keeps its stored values"));
    // A link error during the download is reported as an error saving parameters. Its code depends
    // on whether the link was refused.
    if (t.outcome == Outcome::LinkError)
        return fail(comm_.GetLastError() == qz::kLinkRefused ? ExitRefused : ExitNoUnit,
                    TranslateText(QStringLiteral("Error saving parameters")));
    // The unit came back from a restart: it answers, and nothing was stored.
    if (t.outcome == Outcome::Restarted)
        return fail(ExitFailed, TranslateText(QStringLiteral("Download error: ")) + t.error);
    if (!t.ok())
        return transferFailure(t, TranslateText(QStringLiteral("Download error: ")));
    out(TranslateText(QStringLiteral("Configuration downloaded!")) + QLatin1Char('\n'));
    return ExitOk;
}

} // namespace qzctl

namespace qzctl {

// What a bug report needs, in one archive; the unit's part only when it answers.
int Ctl::supportBundle()
{
    using namespace qz::firmware;
    // The same target checks as pull, made before anything is collected.
    const QFileInfo info(inv_.operands.value(0));
    if (info.isDir() || !info.absoluteDir().exists())
        return fail(ExitFile, info.filePath() + QStringLiteral(": cannot be written (no such folder, or a folder)"));
    if (info.exists() && !info.isFile())
        return fail(ExitFile,
                    info.filePath() + QStringLiteral(": cannot be written (it exists and is not a regular file)"));
    const QString folder = QString::fromStdString(qz::configFolder());
    // The version text grows line by line: qzctl, then the driver and display, or a note on why
    // the unit's part is missing.
    QString versions = QStringLiteral("qzctl %1\n").arg(qz::TInfoAbout::programVersion());
    QByteArray parameters;
    QString unitNote;
    // loadDefaultConfiguration returns 0 on success. If the load fails, its message is printed and
    // the bundle is still written, without the unit's part.
    if (!loadDefaultConfiguration() && session_->Connect(port_.toStdString(), false).ok()) {
        const TransferResult t = session_->UploadConfiguration();
        endProgress();
        versions += QStringLiteral("driver %1\n").arg(QString::fromStdString(comm_.IdentityText()));
        // The status register is taken from the uploaded document. The display identity is asked
        // for only when the upload worked and the register shows a display connected.
        const QVariant reg = conf_.GetDeviceValue(DeviceName, StatusName, 0, 0);
        if (t.ok() && (reg.toLongLong() & qz::device::status::DisplayConnected) &&
            unit_->display().ReadDisplayIdentity())
            versions += QStringLiteral("display %1\n").arg(QString::fromStdString(unit_->display().IdentityText()));
        else
            versions += QStringLiteral("display not connected or not answering\n");
        if (t.ok()) {
            const QString temp = MakePrivateFolder();
            const QString xml = temp + QStringLiteral("/parameters.xml");
            // The parameters are saved to a private temporary XML file and read back into the
            // bundle, then the file is removed.
            if (!temp.isEmpty() && conf_.SaveConfiguration(xml).isEmpty())
                parameters = fileOrNote(xml);
            DeleteIfExists(xml);
        } else {
            unitNote = QStringLiteral("the parameter set could not be read: ") + t.error;
        }
    } else {
        // With no unit, the note replaces the parameter set in the bundle and is added to the
        // version text.
        unitNote = port_ + QStringLiteral(": no unit answered");
    }
    if (!unitNote.isEmpty())
        versions += unitNote + QLatin1Char('\n');
    // These logs exist only in the running panel, so the bundle holds this note in their place.
    const QByteArray panelOnly = "(kept by the running panel only: save the bundle from its Service menu)\n";
    // The settings and os-release entries hold the file's content, or a note from fileOrNote when
    // the file is missing.
    QList<BundleMember> members = {
        {BundleVersions, versions.toUtf8()},
        {BundleParameters, parameters.isEmpty() ? (unitNote + QLatin1Char('\n')).toUtf8() : parameters},
        {BundleSettings, fileOrNote(folder + QStringLiteral("/cfg.ini"))},
        {BundleSerialLog, panelOnly},
        {BundleAscomLog, panelOnly},
        {BundlePanelLog, panelOnly},
        {BundleOsRelease, fileOrNote(QStringLiteral("/etc/os-release"))},
    };
    // Written only at the end, once every member has been assembled.
    const QString e = WriteSupportBundle(info.absoluteFilePath(), members);
    if (!e.isEmpty())
        return fail(ExitFile, info.filePath() + QStringLiteral(": ") + e);
    out(QStringLiteral("support bundle saved to %1\n").arg(info.filePath()));
    return ExitOk;
}

} // namespace qzctl
