#pragma once
// The drivers' host over the panel's controller TDromiFoc.
//
// The snapshot is a lock-protected copy of the cached values, refreshed on the
// main thread every 50 ms and after every command; readers on the server
// thread take the lock only for the copy, never across a serial transaction.
// A refresh that falls while the main thread is blocked simply comes later:
// the values were not re-polled in the meantime either.
//
// Until the controller's own focuser and rotator operations exist, the moves
// here write the target into the panel's field and PC_target on the unit
// (rotator: the camera angle less the offset, converted to steps); the stop
// connects for its duration when needed, as the panel's stop does.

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

// The rotator's UnitsToSteps: x arcseconds, feed sR in ten-thousandths of a
// degree per step; both signs as the unit's firmware computes them.
std::int32_t RotatorUnitsToSteps(double arcseconds, float feed);

} // namespace qz::ascom
