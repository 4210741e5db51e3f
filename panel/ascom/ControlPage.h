#pragma once
// The remote control page, /control, served by the Alpaca server (the
// panel's and qzserver's alike): a phone at the telescope sees both axes and
// moves them through the same host operations, rules and refusals as every
// Alpaca client.
//
//   GET  /control         the page: no framework, nothing from the internet,
//                         red on black (night vision)
//   GET  /control/state   JSON: link, positions, moving, origin, status word,
//                         temperature, the last action's refusal or
//                         failure ("" once one succeeds)
//   POST /control/action  form: action=goto|jog|halt|home|park|sync,
//                         axis=focuser|rotator (park and sync: the rotator),
//                         value (goto: steps or camera degrees; jog: a
//                         signed distance in the same unit; sync: the
//                         camera angle the rotator now shows), token;
//                         or action=tempcomphold, value=on|off: temperature
//                         compensation held (an exposure) or released, for a
//                         program that cannot hold a link (qzctl)
//
// When the server listens beyond loopback, every action needs the token from
// cfg.ini ([CONTROL] token); without one configured, actions are refused.
// Reads run on the server thread; actions are jobs (halt an urgent one).

#include "AlpacaHandler.h"

#include <mutex>

namespace qz::ascom::alpaca {

class ControlPage {
public:
    // host outlives the page.
    ControlPage(DriverHost& host, const AlpacaOptions& options);

    static bool owns(const QString& path);
    Reply handle(const Request& req);

private:
    Response state() const;
    Reply action(const Request& req);
    void setLastError(const QString& e);

    DriverHost& host_;
    bool needsToken_;
    QString token_;
    mutable std::mutex mutex_;
    QString lastError_;
};

// The page itself (HTML with its style and script inline).
QByteArray ControlPageHtml();

} // namespace qz::ascom::alpaca
