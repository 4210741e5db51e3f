#pragma once
// Unit: the one owner of a QZ on one serial line. It builds and owns the
// whole stack (port, link, configuration document, session, motion, display
// mailbox), runs the polling cadence, counts the clients that share the link
// and holds every rule that accepts or refuses a client's target. The
// window, the driver server, the INDI driver and qzctl attach to a Unit;
// none of them builds the stack.
//
// Threads. The line is used by one thread at a time: whoever holds lease().
// Every operation below takes the lease itself; a client that runs several
// operations as one (an operator's action, a transfer) may hold it across
// them. The cadence's ticks run pollOnce() on the timer's thread: with the
// default ThreadTickTimer that is a thread of its own, so no client's event
// loop waits for a polling transaction. snapshot() may be called from any
// thread and never waits for the line. Signals are emitted on the thread
// that did the work; receivers on other threads get them queued.
//
// Halt takes the line ahead of every ordinary waiter (LineLock's urgent
// request): it waits at most for the one transaction in progress.

#include "AxisRules.h"
#include "Commands.h"
#include "LineLock.h"
#include "Motion.h"
#include "Session.h"
#include "Status.h"
#include "TempComp.h"
#include "TickTimer.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace qz {
class CommObjClass;
class TConf;
class PCD_Communication;
} // namespace qz

namespace qz::device {

// The link as clients see it. Typed, never an empty error string.
enum class LinkState {
    Closed,     // no port open, or no unit identified on it
    Identified, // a unit answered on the open port; the cadence is not running
    Linked,     // identified and polled
};

// A client's move: the motion result, which carries the bounds of a refusal.
struct ClientMove {
    MoveResult move;
    bool ok() const { return move.ok(); }
};

class Unit : public QObject {
    Q_OBJECT
public:
    struct Options {
        // The cadence; null: a ThreadTickTimer (polls on a thread of its own).
        std::unique_ptr<TickTimer> pollTimer;
        int readTimeoutMs = Session::ReadTimeoutMs;
        // The clock temperature compensation runs on; null: steady_clock.
        std::function<std::chrono::steady_clock::time_point()> clock;
    };

    explicit Unit(Options options, QObject* parent = nullptr);
    Unit();
    ~Unit() override;
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;

    static constexpr int PollIntervalMs = 100;

    // ---- The stack (use it while holding lease()) ----
    CommObjClass& comm() { return *comm_; }
    TConf& conf() { return *conf_; }
    const TConf& conf() const { return *conf_; }
    Session& session() { return *session_; }
    const Session& session() const { return *session_; }
    Motion& motion() { return *motion_; }
    PCD_Communication& display() { return *display_; }
    LineLock& line() { return line_; }
    [[nodiscard]] LineLease lease(bool urgent = false) { return LineLease(line_, urgent); }

    // Why the port did not open, in the serial layer's words; "" when it did.
    std::string lastOpenError();
    // The program that holds a port ("COM<n>" or a path), so that a second
    // program can say who has the unit before it tries; "" when the port is free.
    static std::string portHolder(const std::string& portName);

    // Reads the unit's default parameter set (config/default/config.xml in the
    // program folder) into the document; the document's error text, "" on success.
    QString LoadDefaultConfiguration();

    // ---- Cadence ----
    TickTimer& pollTimer() { return *timer_; }
    void startPolling() { timer_->start(PollIntervalMs); }
    void stopPolling() { timer_->stop(); }
    bool isPolling() const { return timer_->isActive(); }
    // One polling cycle under the lease; the cadence calls it, tests may too.
    // A cycle that leaves the unit unreachable stops the cadence and sets
    // the document's cached status register to 0. Emits polled().
    PollResult pollOnce();

    // ---- Connection ----
    LinkState linkState() const;
    bool IsLinked() const { return linkState() == LinkState::Linked; }
    // Stops the cadence, (re)connects on portName and, on success, starts it.
    ConnectResult Connect(const std::string& portName, bool loadConfiguration);
    // Stops the cadence and closes the port; with tellUnit the unit is told first (command 3).
    void Disconnect(bool tellUnit = false);
    // The port a client's connect uses (the window keeps it at the operator's choice).
    void setPortName(const std::string& name);
    std::string portName() const;

    // ---- Clients sharing the link ----
    // The first client's take connects on portName(); the last give-back
    // disconnects; a give-back without a take changes nothing.
    ConnectResult AttachClient();
    void DetachClient();
    int clientCount() const;

    // ---- Client moves: every rule that accepts a target ----
    // Not identified: NotConnected. Outside 0..MaxStep (when MaxStep is
    // known): OutOfRange with travel set. Moving: Busy. Nothing is sent on a refusal.
    ClientMove MoveFocuser(std::int32_t steps);
    // A camera angle in degrees; the window and the moving rule of Motion::MoveRotatorTo.
    ClientMove MoveRotator(double cameraDegrees);
    // A mechanical angle in degrees, whatever the camera angle offset: the
    // camera angle target is the angle plus the offset, driven by whichever
    // turn (a or a - 360) keeps the rotator within its limits from where it
    // stands; then MoveRotator's rules. Not finite: OutOfRange.
    ClientMove MoveRotatorMechanical(double mechanicalDegrees);
    ClientMove Park();
    // The origin search the operator starts (command 6 for the axis). Not
    // identified: NotConnected. The axis moving: Busy. Nothing is sent on a refusal.
    ClientMove Home(Axis axis);
    // A sync: sets the camera angle offset so the present camera angle reads
    // cameraDegrees (the nearest offset modulo 360). An offset outside
    // +/-MaxSyncOffsetDegrees is refused with OutOfRange and nothing is
    // written; offsetDegrees carries the offset it would have needed.
    struct SyncResult {
        SettingResult setting;
        double offsetDegrees = 0;
        bool ok() const { return setting.ok(); }
    };
    static constexpr double MaxSyncOffsetDegrees = 20; // the operator's offset entry keeps -20..20
    SyncResult SyncRotator(double cameraDegrees);
    // Stops an axis ahead of every queued job. Not identified: NotConnected.
    CommandResult Halt(Axis axis);

    // Any thread; never waits for the line.
    StatusSnapshot snapshot() const { return session_->snapshot(); }

    // ---- Temperature compensation (any thread) ----
    // Runs after every successful polling cycle; off until a long-lived
    // client switches it on (one-shot commands never do). A client's own
    // focuser move resets its reference.
    struct TempCompStatus {
        TempCompSettings settings;
        TempCompState state = TempCompState::Off;
        std::string reason;
        std::optional<double> average; // degrees C, once the window has filled
        bool held = false;
        std::string text; // TempComp::describe()
    };
    // "" on success, else why the settings were refused (nothing changed).
    // With a settings file in use, the settings are also saved there; a
    // failed save is reported on tempCompLog (the settings still apply).
    std::string setTempComp(const TempCompSettings& settings);
    // Reads [TEMPCOMP] of a cfg.ini and keeps later changes there. The
    // file's error ("" when read as it is).
    QString useTempCompFile(const QString& iniPath);
    TempCompStatus tempCompStatus() const;
    // A client's exposure: no compensation move until released or until the
    // settings' hold limit has passed.
    void holdTempComp(bool on);
    // The averaged temperature, for recording beside a focused position.
    std::optional<double> averagedTemperature() const;

signals:
    // After each cycle, on the thread that ran it.
    void polled(const qz::device::PollResult& result);
    // A compensation move or a change of its state, as a line for the log.
    void tempCompLog(const QString& line);

private:
    void compensate(const PollResult& result);
    ClientMove moveFocuserTo(std::int32_t steps);

    LineLock line_;
    std::unique_ptr<CommObjClass> comm_;
    std::unique_ptr<TConf> conf_;
    std::unique_ptr<Session> session_;
    std::unique_ptr<Motion> motion_;
    std::unique_ptr<PCD_Communication> display_;
    std::unique_ptr<TickTimer> timer_;
    mutable std::mutex portMutex_;
    std::string portName_;
    std::function<std::chrono::steady_clock::time_point()> clock_;
    mutable std::mutex tempMutex_;
    TempComp tempComp_;
    QString tempCompFile_;
    TempCompState lastTempState_ = TempCompState::Off;
    std::string lastTempReason_;
};

} // namespace qz::device

Q_DECLARE_METATYPE(qz::device::PollResult)
