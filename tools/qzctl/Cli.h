#pragma once
// qzctl's command line: the subcommands, their options, their help texts and
// the exit codes. Parsing only; nothing here opens a port or a file, so a
// command line that does not parse never reaches the unit.

#include <QString>
#include <QStringList>

#include <optional>

namespace qzctl {

// The exit status of every subcommand (documented in the help and the README).
enum Exit : int {
    ExitOk = 0,
    ExitFailed = 1,        // the operation failed in another way (e.g. a transfer the document ended)
    ExitUsage = 2,         // the command line is wrong: nothing was opened or sent
    ExitNoUnit = 3,        // no unit: the port does not open, nothing answers, or the unit went away
    ExitRefused = 4,       // refused: by the unit, or by the panel's rules (limits, axis moving)
    ExitTimeOut = 5,       // --wait gave up after --timeout seconds (the axis was stopped)
    ExitFile = 6,          // a file is not a configuration / an archive, or cannot be written
    ExitInterrupted = 130, // Ctrl-C: stopped at a safe point, the port given back
};

// The longest --timeout: a day.
constexpr int MaxTimeoutSeconds = 86400;

struct Invocation {
    QString command;             // status, focuser, rotator, config, firmware, tempcomp, support-bundle
    QString action;              // goto, halt, home, park, pull, push, ... ("" for status)
    QStringList operands;        // files; the target's text for goto
    std::optional<QString> port; // --port; otherwise cfg.ini's comPort
    bool json = false;
    bool watch = false;
    bool wait = false;
    bool steps = false;          // focuser goto: the target is in motor steps
    bool focused = false;        // focuser goto: record the target as a focused position
    bool dryRun = false;         // whole-set writes: show the changes only
    bool yes = false;            // whole-set writes: write without asking
    double timeoutSeconds = 600; // --wait's limit, 0 < s <= MaxTimeoutSeconds
    double target = 0;           // goto: the operand as a number
};

struct Parsed {
    Invocation invocation;
    // Set when the command line asked for help: print it on standard output, exit 0.
    std::optional<QString> help;
    // Set when the command line is wrong: one line for standard error, exit ExitUsage.
    QString error;
};

Parsed parse(const QStringList& arguments); // without the program name

// The overview help (qzctl --help).
QString overviewHelp();

} // namespace qzctl
