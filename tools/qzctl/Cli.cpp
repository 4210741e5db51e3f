/*
 * Turns qzctl's argument list (without the program name) into an Invocation, a help text or a
 * one-line error, all driven by one table of subcommand rows. Tokens are first split into words
 * and options, and the values of --port and --timeout are taken along the way. The first word
 * picks the command and, when the command has actions, the second word picks the action, which
 * selects one table row. That row's option bits decide which recorded options are allowed, and its
 * operand count must match the remaining words exactly. Every help text is built from the same
 * rows, so the usage lines shown and the parsing stay in step.
 */
#include "Cli.h"

#include <cmath>
#include <limits>
#include <vector>

namespace qzctl {

namespace {

// Bits ORed into Subcommand::options. One bit can stand for two flags, so those flags are always
// allowed or refused together, and helpOf adds the matching text block for them.
enum Option : unsigned {
    OptJson = 1,
    OptWatch = 2,
    OptWait = 4, // --wait and --timeout
    OptSteps = 8,
    OptFocused = 16,
    OptWrite = 32, // --dry-run and --yes
};

// One row per command and action pair, which find matches exactly. An empty action means the
// command takes no action word. operands is compared with the words left after the command and
// action, and an unequal count is an error.
struct Subcommand {
    const char* command;
    const char* action; // "" for status
    int operands;       // exact count
    unsigned options;   // besides --port and --help, always accepted
    const char* usage;
    const char* text;
};

// The numbers here are written by hand, so they must be kept in step with the Exit enum in Cli.h.
const char* const ExitText = "Exit status: 0 done; 1 failed; 2 bad command line (nothing sent); 3 no unit on the\n"
                             "port, or the unit went away; 4 refused by the unit or by the panel's rules; 5 --wait\n"
                             "timed out (the axis was stopped); 6 a file is not a configuration or cannot be\n"
                             "written; 130 interrupted by Ctrl-C.\n";

// Goes into every row's help and into the overview, because parse accepts --port for every row
// whatever its option bits.
const char* const PortText = "  --port PORT   COM<n> (from the ports folder) or a device path; default: the\n"
                             "                port the panel saved in cfg.ini (comPort), else COM1\n";

// Added only to the help of rows that carry OptWait.
const char* const WaitText = "  --wait        return when the move has ended, with a progress line on standard\n"
                             "                error; Ctrl-C or the time-out stops the axis\n"
                             "  --timeout S   seconds --wait waits at most (default 600, at most 86400)\n";

// Added to the help of OptWrite rows, between the row's own text and the option list.
const char* const WriteAbout = "Before anything is written the unit's present values are read and shown beside\n"
                               "the new ones (changed values first, marked '*'; values the unit cannot take,\n"
                               "marked '!', refuse the write and nothing is sent), and the present set is saved\n"
                               "as a backup archive in the configuration folder's backups/ (the newest 50 are\n"
                               "kept; 'qzctl config undo' writes the newest back). A backup that cannot be made\n"
                               "stops the write.\n";

const char* const WriteText = "  --dry-run     show the changes and end (exit 0); nothing is written\n"
                              "  --yes         write without asking; without it qzctl asks on the terminal, and\n"
                              "                refuses (exit 2) when standard input is not a terminal\n";

// A function-local static, built once on first call. The returned reference and any pointer find
// hands out stay valid for the rest of the program. The order of the rows sets the order of the
// overview, of helpOfCommand and of actionsOf.
const std::vector<Subcommand>& subcommands()
{
    static const std::vector<Subcommand> list = {
        {"status", "", 0, OptJson | OptWatch, "qzctl status [--watch] [--json] [--port PORT]",
         "One reading of the unit: positions in the panel's units and in steps, moving,\n"
         "origin and diagnosis per axis, temperature, versions. Nothing is moved and the\n"
         "motors are not switched on.\n"
         "  --watch       read again every 100 ms until Ctrl-C; on a terminal the reading\n"
         "                is refreshed in place, otherwise a new reading is printed when it\n"
         "                changes\n"
         "  --json        one JSON object per reading, on one line (see README)\n"},
        {"focuser", "goto", 1, OptWait | OptSteps | OptFocused,
         "qzctl focuser goto POSITION [--steps] [--focused] [--wait] [--timeout S] [--port PORT]",
         "Moves the focuser to POSITION, in the panel's length unit (micrometres, or\n"
         "micro-inches when the panel is set to inches), or in motor steps with --steps.\n"
         "A target outside the focuser's travel limits or while the focuser moves is\n"
         "refused and nothing is sent.\n"
         "  --steps       POSITION is a whole number of motor steps\n"
         "  --focused     POSITION is where the image is in focus: it is kept among the\n"
         "                panel's saved positions (history.ini) with the temperature, the\n"
         "                mean of the readings qzctl took, for learning the temperature\n"
         "                coefficient; with --wait only once the focuser has arrived\n"},
        {"focuser", "halt", 0, 0, "qzctl focuser halt [--port PORT]", "Stops the focuser.\n"},
        {"focuser", "home", 0, OptWait, "qzctl focuser home [--wait] [--timeout S] [--port PORT]",
         "Starts the focuser's homing; with --wait returns once the origin is acquired.\n"},
        {"rotator", "goto", 1, OptWait, "qzctl rotator goto ANGLE [--wait] [--timeout S] [--port PORT]",
         "Turns the camera to ANGLE, in degrees (camera angle: the rotator's angle plus\n"
         "the camera offset). Angles outside the rotator's limits, or while the rotator\n"
         "moves, are refused and nothing is sent.\n"},
        {"rotator", "halt", 0, 0, "qzctl rotator halt [--port PORT]", "Stops the rotator.\n"},
        {"rotator", "home", 0, OptWait, "qzctl rotator home [--wait] [--timeout S] [--port PORT]",
         "Starts the rotator's homing; with --wait returns once the origin is acquired.\n"},
        {"rotator", "park", 0, OptWait, "qzctl rotator park [--wait] [--timeout S] [--port PORT]",
         "Turns the rotator to its mechanical zero, whatever the camera offset.\n"},
        {"config", "pull", 1, 0, "qzctl config pull FILE [--port PORT]",
         "Reads the unit's whole parameter set and saves it as the configuration file\n"
         "FILE (XML). FILE is replaced only once the whole set has been read and written;\n"
         "Ctrl-C ends the transfer between two parameters and writes nothing.\n"},
        {"config", "push", 1, OptWrite, "qzctl config push FILE [--dry-run | --yes] [--port PORT]",
         "Writes the persistent parameters of the configuration file FILE to the unit and\n"
         "makes the unit store them. A file that is not a configuration is refused before\n"
         "anything is sent; a download that stops half-way (a lost unit, Ctrl-C between\n"
         "two parameters) is not stored by the unit, which keeps its stored values.\n"},
        {"config", "save-archive", 1, 0, "qzctl config save-archive FILE [--port PORT]",
         "Reads the unit's whole parameter set and saves it as the password-protected\n"
         "configuration archive FILE (.xmlc), the panel's \"Save configuration to file\".\n"
         "An existing FILE is replaced only by a complete new archive.\n"},
        {"config", "load-archive", 1, OptWrite, "qzctl config load-archive FILE [--dry-run | --yes] [--port PORT]",
         "Unpacks the configuration archive FILE (.xmlc) and writes it to the unit as\n"
         "'config push' does. An archive that does not open, or whose content is not a\n"
         "configuration, is refused before anything is sent.\n"},
        {"config", "undo", 0, OptWrite, "qzctl config undo [--dry-run | --yes] [--port PORT]",
         "Writes the newest backup (the unit's set before the last whole-set write or\n"
         "factory reset) back to the unit as 'config load-archive' does.\n"},
        {"tempcomp", "show", 0, 0, "qzctl tempcomp show",
         "Shows the temperature compensation settings kept in cfg.ini ([TEMPCOMP]).\n"
         "Compensation runs in the program that holds the unit (the panel, qzserver or\n"
         "the INDI driver); qzctl's own commands never compensate. A change here takes\n"
         "effect when that program next starts; its clients switch a running one.\n"},
        {"tempcomp", "on", 0, 0, "qzctl tempcomp on", "Switches temperature compensation on in cfg.ini.\n"},
        {"tempcomp", "off", 0, 0, "qzctl tempcomp off", "Switches temperature compensation off in cfg.ini.\n"},
        {"tempcomp", "set", 1, 0, "qzctl tempcomp set COEF",
         "Sets the coefficient in focuser steps per degree C (negative: the focuser goes\n"
         "in as it warms). A coefficient that would move more than the largest\n"
         "compensation move per degree is refused and nothing is written.\n"},
        {"tempcomp", "hold", 0, 0, "qzctl tempcomp hold",
         "Holds temperature compensation in the running program that holds the unit (the\n"
         "panel or qzserver), for an exposure: no compensation move until 'qzctl tempcomp\n"
         "release' or until the hold limit has passed. qzctl itself ends at once, so the\n"
         "hold is asked of that program through its driver server (the remote control\n"
         "action, at the address of cfg.ini [ALPACA], default 127.0.0.1 port 11111).\n"
         "Refused when no such program runs or it holds no unit.\n"},
        {"tempcomp", "release", 0, 0, "qzctl tempcomp release",
         "Releases a hold of temperature compensation in the running program (see hold).\n"},
        {"tempcomp", "learn", 0, 0, "qzctl tempcomp learn [--port PORT]",
         "Fits a line through the saved positions that carry a temperature (history.ini)\n"
         "and prints the count, the temperature spread and the slope with its standard\n"
         "error, in micrometres and in steps per degree C (the step size is read from the\n"
         "unit). Fewer than 5 points or a spread under 2 degrees C is refused. Nothing\n"
         "is written: accept the slope with 'qzctl tempcomp set COEF'.\n"},
        {"support-bundle", "", 1, 0, "qzctl support-bundle FILE [--port PORT]",
         "Writes one zip archive (no password) for a bug report: the versions (qzctl,\n"
         "driver, display), the unit's present parameter set, cfg.ini and the machine's\n"
         "/etc/os-release. The serial log, the ASCOM call log and the panel's own log live\n"
         "in the running panel only: its Service menu, \"Save support bundle...\", adds\n"
         "them. Nothing else from the configuration folder or the machine goes in.\n"
         "Without a unit on the port the bundle is written without the unit's part, and\n"
         "says why in versions.txt.\n"},
        {"firmware", "driver", 1, 0, "qzctl firmware driver ARCHIVE [--port PORT]",
         "Programs the motor driver with the firmware archive ARCHIVE (.drvc), the panel's\n"
         "\"Update Firmware Driver\": the driver is put into its boot loader, programmed\n"
         "over the bus library, reconnected, and its rotator semicircle kept. A driver\n"
         "already waiting in its boot loader is programmed too. A progress bar is drawn\n"
         "on standard error when it is a terminal. Ctrl-C waits for the programming to\n"
         "end; a second Ctrl-C ends qzctl at once (run the update again then).\n"},
        {"firmware", "display", 1, 0, "qzctl firmware display ARCHIVE [--port PORT]",
         "Programs the hand display with the firmware archive ARCHIVE (.dsplc) through\n"
         "the driver's transparent mode, the panel's \"Update Firmware Display\".\n"},
    };
    return list;
}

// Linear scan that returns the first exact match or nullptr. For example, ("focuser", "park") has
// no row, and status matches only with an empty action.
const Subcommand* find(const QString& command, const QString& action)
{
    for (const Subcommand& s : subcommands())
        if (command == QLatin1String(s.command) && action == QLatin1String(s.action))
            return &s;
    return nullptr;
}

// status and support-bundle take no action word.
bool takesAction(const QString& command)
{
    // A single row with a non-empty action is enough. Once this returns true, parse always takes a
    // second word as the action, so a row with an empty action for the same command could never be
    // reached.
    for (const Subcommand& s : subcommands())
        if (command == QLatin1String(s.command) && *s.action)
            return true;
    return false;
}

// Also used while parsing options, to catch a subcommand name given where a port was expected.
bool knownCommand(const QString& command)
{
    for (const Subcommand& s : subcommands())
        if (command == QLatin1String(s.command))
            return true;
    return false;
}

// Rows in table order. For "focuser" this gives goto, halt, home, which error messages join with
// commas.
QStringList actionsOf(const QString& command)
{
    QStringList a;
    for (const Subcommand& s : subcommands())
        if (command == QLatin1String(s.command))
            a << QLatin1String(s.action);
    return a;
}

QString helpOf(const Subcommand& s)
{
    // Assembled as the usage line, a blank line, the row text, WriteAbout for write rows, then the
    // option list. The option list has --port always, then the wait and write blocks as the bits
    // allow, then --help, and finally the exit codes.
    QString h = QStringLiteral("Usage: ") + QLatin1String(s.usage) + QStringLiteral("\n\n") + QLatin1String(s.text);
    if (s.options & OptWrite)
        h += QStringLiteral("\n") + QLatin1String(WriteAbout);
    h += QStringLiteral("\nOptions:\n") + QLatin1String(PortText);
    if (s.options & OptWait)
        h += QLatin1String(WaitText);
    if (s.options & OptWrite)
        h += QLatin1String(WriteText);
    h += QStringLiteral("  --help        this text\n\n") + QLatin1String(ExitText);
    return h;
}

// Shown for a command that needs an action when only --help follows it, e.g. "qzctl focuser
// --help".
QString helpOfCommand(const QString& command)
{
    QString h = QStringLiteral("Usage:\n");
    for (const Subcommand& s : subcommands())
        if (command == QLatin1String(s.command))
            h += QStringLiteral("  ") + QLatin1String(s.usage) + QLatin1Char('\n');
    h += QStringLiteral("\n'qzctl ") + command + QStringLiteral(" ACTION --help' tells more.\n");
    return h;
}

// A token that reads as a number is an operand even with a leading '-'.
bool isNumber(const QString& t)
{
    bool ok = false;
    // Only whether the parse succeeds matters; the value is thrown away. So "-50" and "-1e3" count
    // as numbers and stay operands, which lets "focuser goto -50" reach the operand list.
    t.toDouble(&ok);
    return ok;
}

bool isOption(const QString& t)
{
    // A lone "-" is a word, not an option. "-h" is an option, and "-5" is a word.
    return t.startsWith(QLatin1Char('-')) && t.size() > 1 && !isNumber(t);
}

std::optional<double> finiteNumber(const QString& t)
{
    bool ok = false;
    const double v = t.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v) || t.trimmed() != t)
        return std::nullopt;
    return v;
}

} // namespace

QString overviewHelp()
{
    // Lists every row's usage in table order, then the --port text and the exit codes.
    QString h = QStringLiteral("qzctl: the QZ focuser and rotator from the command line.\n\nUsage:\n");
    for (const Subcommand& s : subcommands())
        h += QStringLiteral("  ") + QLatin1String(s.usage) + QLatin1Char('\n');
    h += QStringLiteral("\n'qzctl SUBCOMMAND --help' tells more about each.\n\n") + QLatin1String(PortText) +
         QLatin1Char('\n') + QLatin1String(ExitText);
    return h;
}

Parsed parse(const QStringList& arguments)
{
    // At most one of p.help and p.error is ever set. Every check returns at once, so only the
    // first fault in a command line is reported.
    Parsed p;
    Invocation& inv = p.invocation;
    bool help = false;
    // Non-option tokens are collected wherever they stand among the options. For example, "--wait
    // focuser goto 100" gives the words focuser, goto, 100.
    QStringList words; // command, action, operands in order
    // Options are only recorded in this first pass. Which of them are allowed depends on the row,
    // and the row is known only once all the words are in.
    struct Given {
        QString name;
        std::optional<QString> value;
    };
    std::vector<Given> given;

    for (int i = 0; i < arguments.size(); ++i) {
        const QString& t = arguments[i];
        if (!isOption(t)) {
            words << t;
            continue;
        }
        Given g;
        // Splits at the first '='. "--port=COM3" gives the name --port and the value COM3, while
        // "--port=" gives an empty value that the second pass refuses.
        const int eq = t.indexOf(QLatin1Char('='));
        g.name = eq < 0 ? t : t.left(eq);
        if (eq >= 0)
            g.value = t.mid(eq + 1);
        // Help is recognised anywhere in the line and is not recorded, so a value such as
        // "--help=x" is ignored. The only errors that can still beat it are the missing-value
        // errors of this first pass.
        if (g.name == QLatin1String("--help") || g.name == QLatin1String("-h")) {
            help = true;
            continue;
        }
        // These are the only options that take the next token as their value. That token is taken
        // even when it starts with '-', so "--port --wait" names a port "--wait".
        if ((g.name == QLatin1String("--port") || g.name == QLatin1String("--timeout")) && !g.value) {
            if (i + 1 >= arguments.size()) {
                p.error = g.name + QStringLiteral(" needs a value");
                return p;
            }
            // "--port status" is a forgotten port name, not a port called "status".
            if (g.name == QLatin1String("--port") && knownCommand(arguments[i + 1])) {
                p.error = QStringLiteral("--port needs a port name, not the subcommand '") + arguments[i + 1] +
                          QStringLiteral("' (e.g. --port COM3)");
                return p;
            }
            // The pre-increment skips the value, so it is never seen as a word.
            g.value = arguments[++i];
        }
        given.push_back(g);
    }

    // A bare "qzctl --help" lands here, and so does an empty line.
    if (words.isEmpty()) {
        if (help)
            p.help = overviewHelp();
        else
            p.error = QStringLiteral("no subcommand given (qzctl --help lists them)");
        return p;
    }
    inv.command = words.takeFirst();
    if (!knownCommand(inv.command)) {
        p.error = QStringLiteral("unknown subcommand '") + inv.command + QStringLiteral("' (qzctl --help lists them)");
        return p;
    }
    // For status and support-bundle inv.action stays empty, which is exactly the action of their
    // rows.
    if (takesAction(inv.command)) {
        if (words.isEmpty()) {
            if (help)
                p.help = helpOfCommand(inv.command);
            else
                p.error =
                    inv.command + QStringLiteral(" needs one of: ") + actionsOf(inv.command).join(QStringLiteral(", "));
            return p;
        }
        inv.action = words.takeFirst();
    }
    // After this check sub is non-null for the rest of the function. Rows that take no action word
    // are found through their empty action.
    const Subcommand* sub = find(inv.command, inv.action);
    if (!sub) {
        p.error = QStringLiteral("unknown action '") + inv.action + QStringLiteral("' for ") + inv.command +
                  QStringLiteral(" (one of: ") + actionsOf(inv.command).join(QStringLiteral(", ")) + QLatin1Char(')');
        return p;
    }
    // Returned before options and operands are checked, so "config push --yes --dry-run --help"
    // still prints help.
    if (help) {
        p.help = helpOf(*sub);
        return p;
    }
    // Used in error messages, e.g. "focuser goto" or "status".
    const QString name = inv.action.isEmpty() ? inv.command : inv.command + QLatin1Char(' ') + inv.action;

    for (const Given& g : given) {
        // Returns false when the row lacks the option, so the else-if chain falls through to
        // "unknown option". Returns true with p.error set when a value was given, e.g. "--wait=1",
        // and the check after the chain then returns. Repeating a flag is harmless.
        const auto flag = [&](unsigned option) {
            if (!(sub->options & option))
                return false;
            if (g.value) {
                p.error = g.name + QStringLiteral(" takes no value");
                return true;
            }
            return true;
        };
        if (g.name == QLatin1String("--port")) {
            // The first pass guarantees a value for --port, so the dereference holds; only
            // "--port=" can leave it empty. A later --port replaces an earlier one.
            if (g.value->isEmpty()) {
                p.error = QStringLiteral("--port needs a port name");
                return p;
            }
            inv.port = *g.value;
        } else if (g.name == QLatin1String("--json") && flag(OptJson)) {
            inv.json = true;
        } else if (g.name == QLatin1String("--watch") && flag(OptWatch)) {
            inv.watch = true;
        } else if (g.name == QLatin1String("--wait") && flag(OptWait)) {
            inv.wait = true;
        } else if (g.name == QLatin1String("--steps") && flag(OptSteps)) {
            inv.steps = true;
        } else if (g.name == QLatin1String("--focused") && flag(OptFocused)) {
            inv.focused = true;
        } else if (g.name == QLatin1String("--dry-run") && flag(OptWrite)) {
            inv.dryRun = true;
        } else if (g.name == QLatin1String("--yes") && flag(OptWrite)) {
            inv.yes = true;
        } else if (g.name == QLatin1String("--timeout") && (sub->options & OptWait)) {
            // Beyond a day no move is still under way, and the clock's
            // duration type would overflow long before 1e10 seconds.
            const auto v = finiteNumber(*g.value);
            // For example, "0" and "86400.5" are refused, while "1.5" and "86400" are accepted.
            // --timeout is taken even without --wait as long as the row carries OptWait.
            if (!v || *v <= 0 || *v > MaxTimeoutSeconds) {
                p.error = QStringLiteral("--timeout needs a positive number of seconds up to %1, not '")
                              .arg(MaxTimeoutSeconds) +
                          *g.value + QLatin1Char('\'');
                return p;
            }
            inv.timeoutSeconds = *v;
        } else {
            p.error = QStringLiteral("unknown option ") + g.name + QStringLiteral(" for ") + name;
            return p;
        }
        // Catches the error a flag lambda set for a value it was given.
        if (!p.error.isEmpty())
            return p;
    }

    // Checked after the loop, so the order of the two flags does not matter.
    if (inv.dryRun && inv.yes) {
        p.error = QStringLiteral("--dry-run and --yes exclude each other");
        return p;
    }
    // Counts are exact. "focuser goto" without a position gives "focuser goto takes 1 operand(s)
    // (usage: ...)".
    if (words.size() != sub->operands) {
        p.error = name +
                  (sub->operands == 0 ? QStringLiteral(" takes no operand")
                                      : QStringLiteral(" takes %1 operand(s)").arg(sub->operands)) +
                  QStringLiteral(" (usage: ") + QLatin1String(sub->usage) + QLatin1Char(')');
        return p;
    }
    // The operands keep their original text; numeric ones are also converted below into target.
    inv.operands = words;

    // Only a finite number is required here. COEF's size is not checked by this parser.
    if (inv.command == QLatin1String("tempcomp") && inv.action == QLatin1String("set")) {
        const auto v = finiteNumber(words.front());
        if (!v) {
            p.error = QStringLiteral("not a number: '") + words.front() + QLatin1Char('\'');
            return p;
        }
        inv.target = *v;
    }
    // Matches both focuser goto and rotator goto. An angle only has to be finite to pass this
    // check.
    if (inv.action == QLatin1String("goto")) {
        const QString& t = words.front();
        const auto v = finiteNumber(t);
        if (!v) {
            p.error = QStringLiteral("not a number: '") + t + QLatin1Char('\'');
            return p;
        }
        // With --steps the value must be whole and fit in 32 bits. "1e3" passes as 1000, while
        // "100.5" and "3e9" are refused. Both limits convert exactly to double, so the comparison
        // is exact.
        if (inv.steps && (*v != std::trunc(*v) || *v < std::numeric_limits<std::int32_t>::min() ||
                          *v > std::numeric_limits<std::int32_t>::max())) {
            p.error = QStringLiteral("not a whole number of steps: '") + t + QLatin1Char('\'');
            return p;
        }
        // Stored as a double even with --steps; the check above makes it an exact whole number.
        inv.target = *v;
    }
    return p;
}

} // namespace qzctl
