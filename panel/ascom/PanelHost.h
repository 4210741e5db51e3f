#pragma once
// The drivers' host over the panel's controller TDromiFoc.
//
// The snapshot joins the device session's status snapshot (status register,
// positions, offset; thread-safe, read on the caller's thread) with what
// only the main thread may read: the controller's link state, the travel
// limits and feeds from the document and the two panel fields. That part is
// a lock-protected copy refreshed every 50 ms and after every command;
// readers never wait across a serial transaction.
//
// Moves and stops are the controller's client operations (AxisControls):
// they show the target, check the limits and report refusals on the panel.

#include "DriverHost.h"

#include <QObject>
#include <QTimer>

#include <deque>
#include <mutex>

namespace qz::core {
class TDromiFoc;
}

namespace qz::ascom {

class PanelHost : public QObject, public DriverHost {
public:
    explicit PanelHost(core::TDromiFoc& panel);

    DriverSnapshot snapshot() const override;
    void AscomLog(LogDirection direction, const QString& tag, const QString& message) override;
    QString SetClientConnected(bool connect) override;
    QString HaltAxis(int axis) override;
    void AscomFocuserMove(std::int32_t steps) override;
    void AscomRotatorMove(double cameraAngle) override;
    void ShowConnectionSettings(bool hideMain, int mode) override;

    // A line of the server's own (start, busy port) on the call log page.
    void notice(const QString& text);
    // Main thread: copies the cached values into the snapshot.
    void refresh();
    // Ends the periodic refresh (the window is about to go).
    void stop() { timer_.stop(); }

private:
    // Lines from other threads (and main-thread lines behind them) are
    // batched into one queued flush, so a fast client costs the main thread
    // one event per batch rather than one per call.
    void append(const QString& line);
    void flushLog();

    core::TDromiFoc& panel_;
    QTimer timer_;
    mutable std::mutex mutex_;
    DriverSnapshot snapshot_;
    std::mutex logMutex_;
    std::deque<QString> pendingLines_;
    bool flushQueued_ = false;
};

} // namespace qz::ascom
