#pragma once
// The driver server over ASCOM Alpaca: HTTP device API for focuser/0 and
// rotator/0, the management API, /setup pages and UDP discovery (IPv4 on
// the discovery port; also the IPv6 group ff12::a1:9aca on the same port
// when the server listens on an IPv6 address or on any address).
//
// Threads. The HTTP server, its sockets and the discovery socket live on a
// thread of their own (AlpacaServer::thread). There:
//  - every GET is answered at once from the drivers' cached reads
//    (DriverHost::snapshot is lock-protected and never waits for the link),
//    so a read never waits behind a serial transaction or a modal dialog;
//  - every PUT (commands, link changes) is queued in arrival order to a job
//    thread of the server's own and run there one at a time, through the
//    unit's owner (never through the window: a dialog open on the panel does
//    not hold a client's command up, and no command opens one). A halt does
//    not queue: it runs at once on a thread of its own and takes the serial
//    line ahead of every other waiter, so it waits at most for the
//    transactions of the one operation that holds the line. The job's answer is posted back and written on
//    the server thread (unless the client has gone), so the server thread keeps
//    serving reads meanwhile. A client that pipelines a further request
//    behind a PUT on the same connection may get the answers out of order;
//    Alpaca clients wait for each answer;
//  - call-log lines are posted to the main thread by the host.
// The /setup page's "connection settings" button opens the dialog by a
// queued call outside the FIFO, so queued commands still run while the
// dialog is open, as client calls do on the platform.
//
// Clients. Each ClientID gets its own driver object (own link flag) from the
// class factory when it sets Connected true or calls connect; the object is
// released when the client sets Connected false or calls disconnect. A
// client's take of the unit's link counts once however often it connects,
// and a disconnect from a client without a take gives nothing back. Members
// that need the unit answer NotConnected (0x407) to a client without a take
// of its own, whoever else holds one; connected, connecting, connect,
// disconnect, interfaceversion, description, driverinfo, driverversion, name,
// supportedactions and the unsupported action/command members answer in any
// state. connect answers at once and takes the link on the job thread;
// connecting is true for that client until the take is done (a failed take
// leaves connected false).
//
// Moves: once move/moveabsolute/movemechanical has returned, ismoving is true
// until a status poll that began after the move reports the axis at rest; a
// sync's offset is read back at once.
//
// Results become Alpaca error numbers in HTTP 200 answers (AlpacaProtocol.h).
// HTTP 400 (plain text): unknown device type or number, unknown method,
// wrong verb, a required parameter missing, wrongly cased (form keys are case
// sensitive, query keys are not) or not parseable, a ClientID or
// ClientTransactionID that is not an unsigned 32-bit number, a request whose
// header grows over 64 KiB. HTTP 404: any path outside /api, /management and
// /setup.
//
// Connection limits (AlpacaOptions): more than 64 open connections: 503 and
// closed. A keep-alive connection with no request under way is closed after
// idleTimeoutMs (30 s). A header announcing a body over 64 KiB is answered
// 413 at once, before any body is read; an announced body that is not
// complete within bodyTimeoutMs (10 s) of its header is answered 408. Both
// close the connection.
//
// Interface versions: focuser 4, rotator 4. The focuser's Link is served as
// "connected". devicestate lists IsMoving, Position, Temperature (when read)
// for the focuser; IsMoving, MechanicalPosition, Position for the rotator;
// then TimeStamp (UTC). The rotator's Position is the camera angle, its
// MechanicalPosition the unit's angle; sync moves the camera angle offset
// within +/-20 degrees; reverse reads false and refuses true (0x400).

#include "Ascomstandardscommon.h"
#include "DriverHost.h"

#include <QHostAddress>
#include <QString>
#include <QThread>

#include <memory>

namespace qz::ascom {

struct AlpacaOptions {
    bool enabled = true;
    QHostAddress listen = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 11111; // 0: any free port (tests)
    bool discovery = true;
    quint16 discoveryPort = 32227; // 0: any free port (tests)
    int idleTimeoutMs = DefaultIdleTimeoutMs; // a keep-alive connection with nothing under way is closed
    int bodyTimeoutMs = DefaultBodyTimeoutMs; // an announced body must be complete within this
    // cfg.ini [CONTROL] token: the /control page's actions need it when the
    // server listens beyond loopback.
    QString controlToken;

    static constexpr quint16 DefaultPort = 11111;
    static constexpr int DefaultIdleTimeoutMs = 30000;
    static constexpr int DefaultBodyTimeoutMs = 10000;
};

// Options from cfg.ini (section "ALPACA": "port", "listen") overridden by the
// command line (--alpaca-port N, 0 turns the server off; --alpaca-listen
// ADDR; --alpaca-save stores the resulting choice in cfg.ini). Bad values
// are reported in errors and the previous value is kept.
AlpacaOptions ReadAlpacaOptions(const QStringList& arguments, const QString& cfgIniPath, QStringList& errors);

class AlpacaWorker;
class MainQueue;

class AlpacaServer {
public:
    // host and com outlive the server. Construct and destroy on the main thread.
    AlpacaServer(DriverHost& host, ComServer& com, AlpacaOptions options);
    ~AlpacaServer();
    AlpacaServer(const AlpacaServer&) = delete;
    AlpacaServer& operator=(const AlpacaServer&) = delete;

    // Binds and starts serving. False, with error() set, when the port or
    // address cannot be bound (the program carries on without the server).
    // A busy discovery port is only reported in error(); HTTP still runs.
    bool start();
    void stop();

    quint16 port() const { return port_; }
    quint16 discoveryPort() const { return discoveryPort_; }
    const QString& error() const { return error_; }

private:
    DriverHost& host_;
    ComServer& com_;
    AlpacaOptions options_;
    QThread thread_;
    QThread jobThread_; // runs the commands, one at a time, beside the window's thread
    QObject mainContext_; // the constructing thread's: the /setup page's request to the view goes there
    std::unique_ptr<MainQueue> mainQueue_;
    AlpacaWorker* worker_ = nullptr; // lives on thread_
    quint16 port_ = 0;
    quint16 discoveryPort_ = 0;
    QString error_;
};

} // namespace qz::ascom
