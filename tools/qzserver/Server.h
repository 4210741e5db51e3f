#pragma once
// qzserver's life: options, the unit, the Alpaca server, the stop on a
// signal. Everything it has to say goes to standard error, one line per
// event; under systemd (JOURNAL_STREAM set) each line carries its syslog
// priority so the journal files it right.

#include "Ascomstandardscommon.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QSocketNotifier;

namespace qz::device {
class Unit;
}

namespace qz::ascom {
class AlpacaServer;
class UnitHost;
} // namespace qz::ascom

namespace qz::server {

enum Exit { Ok = 0, Failed = 1, Usage = 2 };

struct Options {
    QString port;         // COMn (or a device path); "" before resolving
    bool connect = false; // connect at start, not on the first client's connect
    bool help = false;
};

// The options that are qzserver's own; the Alpaca ones are read by
// ReadAlpacaOptions. Unknown words are errors.
Options ParseOptions(const QStringList& arguments, QStringList& errors);

class Server : public QObject {
    Q_OBJECT
public:
    Server(QStringList arguments);
    ~Server() override;

    // Sets everything up; an exit code when the program must end now.
    int start();
    // SIGTERM/SIGINT: halts what moves, closes the port, ends the loop with 0.
    void shutdown(int signal);

private:
    void watchSignals();

    QStringList arguments_;
    ascom::ComServer com_{ascom::StartMode::Standalone};
    std::unique_ptr<device::Unit> unit_;
    std::unique_ptr<ascom::UnitHost> host_;
    std::unique_ptr<ascom::AlpacaServer> alpaca_;
    std::unique_ptr<QSocketNotifier> signals_;
};

// One line on standard error; priority is a syslog level (3 error, 5 notice, 6 info).
void Log(int priority, const QString& text);

} // namespace qz::server
