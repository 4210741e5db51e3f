#pragma once
// Connecting to and disconnecting from the unit, and showing the link state.
// The talking is the device session's (Session.h); this class paints around
// it and turns its typed results into the operator's texts.
//
// Every operation runs on the window thread and blocks it for its serial
// transactions: an identification costs up to two attempts of the port's
// 500 ms read time-out, an upload one transaction per parameter element.
// Errors come back as texts (translated where the operator reads them);
// the empty text means success.

#include <QString>

#include "Session.h"
#include "Unit.h"

#include <chrono>

class QLabel;

namespace qz::core {

struct PanelContext;

class Connection {
public:
    explicit Connection(PanelContext& panel) : p_(panel) {}

    // Connects (disconnect false) or disconnects. Stops the polling timer and
    // disables the tool bar for its duration; on success the timer runs again
    // at 100 ms. With loadConfiguration the whole parameter set is read into
    // the document after identification and the driver is woken.
    QString SetConnection(bool disconnect, bool loadConfiguration);

    // Shows the link state (status bar, panels, torque caption, tray) and
    // returns whether the panel counts as connected: error empty and the
    // unit identified on an open port.
    bool UpdateConnectionStatus(const QString& error);

    // The unit is identified and polling runs (the driver's "connected").
    bool IsLinked() const;
    // The link failed while connected, and the operator has not connected or
    // disconnected since.
    bool lost() const { return lost_; }

    // Shared link for driver clients: the first take connects, the give-back
    // that brings the count from 1 to 0 disconnects. The count changes only
    // after an empty error, also when nothing had to be done; it never goes
    // below zero (a give-back without a take does nothing).
    QString SetClientConnected(bool connect);
    int clientCount() const;

    // Makes sure the motors are energised before a move (command 8, then a
    // 500 ms settle). True at once when the last status says awake.
    bool WakeDriver();

    // Fills the main and dialog port lists (see PortScan.h).
    void RefreshPortList();

    // The private "disconnect" window message: tell the unit, close, go idle.
    void DisconnectMessage();

    // Whole-set transfers with the wait window (device "QZ").
    QString UploadConfiguration();
    QString DownloadConfiguration(bool withProgress);

    // Identity text for the status bar; "?" while not identified.
    QString VersionText() const;

    // Shows the wait window for what the session is busy with, its transfer
    // progress, and refreshes the document's views after an upload.
    void bindSession();

    // The operator's text for a connection attempt; empty on success.
    static QString ConnectErrorText(const device::ConnectResult& r);
    static QString UploadErrorText(const device::TransferResult& t);

    // Pauses (through qz::clock()): after opening the port, after waking the
    // driver. Poll interval and the port's read time-out for a connection.
    static constexpr std::chrono::milliseconds OpenSettle = device::Session::OpenSettle;
    static constexpr std::chrono::milliseconds WakeSettle = device::Session::WakeSettle;
    static constexpr int PollIntervalMs = device::Unit::PollIntervalMs;
    static constexpr int ReadTimeoutMs = device::Session::ReadTimeoutMs;

private:
    bool identified() const;

    PanelContext& p_;
    // Shows or hides the window's "connection lost" notice above the positions.
    void showLostNotice(bool lost);
    // The status bar's count of the clients that share the link (hidden at 0).
    void showClients();

    bool lost_ = false; // the link failed while connected; cleared by the next connect or disconnect
    // Made when a client first takes the link; the status bar owns it.
    QLabel* clientsLabel_ = nullptr;
    QString shownClients_;
    QString shownStatus_;
    int shownColour_ = -1; // 0 red, 1 green-yellow
    int shownPanels_ = -1;
    int shownFoc_ = -1;
    int shownRot_ = -1;
};

} // namespace qz::core
