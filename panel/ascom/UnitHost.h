#pragma once
// The drivers' host over the unit's owner (device::Unit): the driver server
// stands beside the window, not behind it. Nothing here knows a widget.
//
// Reads: snapshot() joins the unit's status snapshot (any thread, never
// waits for the line) with the axis values from the configuration document
// (feeds, limits), which are copied under the line's lease after every
// polling cycle and connection, on the thread that did them.
//
// Commands run on the server's job thread through the owner's operations
// and rules, and come back typed. What a client did, and why it was
// refused, goes to the view through onNotice (the window's status bar and
// log page; standard error for a program without one); nothing asks the
// operator anything. The owner's temperature compensation lines (its moves,
// its pauses and why) go out as logLine too, so a program without a window
// logs them.

#include "DriverHost.h"

#include <QObject>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

namespace qz::device {
class Unit;
}

namespace qz::ascom {

class UnitHost : public QObject, public DriverHost {
    Q_OBJECT
public:
    // The unit outlives the host.
    explicit UnitHost(device::Unit& unit);
    ~UnitHost() override;

    DriverSnapshot snapshot() const override;
    void AscomLog(LogDirection direction, const QString& tag, const QString& message) override;
    QString SetClientConnected(bool connect) override;
    QString HaltAxis(int axis) override;
    HostResult AscomFocuserMove(std::int32_t steps) override;
    HostResult AscomRotatorMove(double cameraAngle) override;
    HostResult AscomRotatorSync(double cameraAngle) override;
    HostResult AscomRotatorMoveMechanical(double mechanicalAngle) override;
    HostResult ParkRotator() override;
    HostResult HomeAxis(int axis) override;
    void ShowConnectionSettings(bool hideMain, int mode) override;
    bool TempCompAvailable() const override { return true; }
    bool TempCompOn() const override;
    HostResult SetTempComp(bool on) override;
    HostResult TempCompHold(bool on) override;
    HostResult AscomFocusedMove(std::int32_t steps) override;
    // Where focused moves are recorded (history.ini of the configuration
    // folder); empty: they are refused.
    void setHistoryFile(const QString& path);

    // A line of the server's own (start, busy port) on the call log.
    void notice(const QString& text);
    // Copies the document's axis values; the caller holds the line.
    void refreshAxisValues();

signals:
    // Any thread; receivers on other threads get them queued.
    void logLine(const QString& line);               // one call-log line
    void clientNotice(const QString& text);          // what a client did or why it was refused
    void settingsRequested(bool hideMain, int mode); // the /setup page's button
    void axisSettingsChanged();                      // a client's sync wrote the camera angle offset
    void savedPositionsChanged();                    // a client's focused position was added to the history file

private:
    device::Unit& unit_;
    mutable std::mutex mutex_;
    DriverSnapshot axes_; // the document's part of the snapshot
    double rotatorTarget_ = 0;
    // A client's move started since the last poll: the axis reads as moving
    // until a poll that began after the move reports it, so a move that ends
    // between two polls is still seen.
    bool moveStarted_[2] = {false, false};
    // A sync's offset (rotator steps) until a poll carries it.
    std::optional<std::int32_t> syncedOffset_;
    QString historyFile_;
};

} // namespace qz::ascom
