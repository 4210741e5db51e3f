#pragma once
// Session: one unit on one serial line, without any window. It connects
// (open, identify, socket check, parameter upload, driver wake-up), runs the
// status cycle when its host calls Poll(), repairs a lost link once per
// cycle, keeps the status snapshot and sends the unit's commands.
//
// Who drives it: the panel window calls Poll() from its 100 ms timer, a
// headless driver from its own timer, a test directly. The session owns no
// timer and starts nothing by itself.
//
// Threads: every operation except snapshot() runs on the thread that owns
// the session (the thread of the link and the document) and blocks it for
// its transactions: one parameter read or command is at most two attempts
// of the port's 500 ms read time-out. snapshot() may be called from any
// thread; it copies under a mutex and never waits for the serial line.
//
// Errors: connection and command outcomes are typed (ConnectOutcome,
// CommandResult); texts that come from the configuration document (a
// transfer's error) are passed on unchanged. Making messages is the
// client's job.

#include "Commands.h"
#include "DocumentValues.h"
#include "Status.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace qz {
class CommObjClass;
class TConf;
} // namespace qz

namespace qz::device {

enum class ConnectOutcome {
    Ok,
    PortNotOpen,  // the port could not be opened
    NoAnswer,     // no (or no usable) identification reply
    WrongSocket,  // the unit answered from its display socket
    UploadFailed, // the parameter upload failed; see upload
};

// A whole-set transfer. Failed carries the document's text in error;
// NotConnected: the unit did not identify before the transfer (no text);
// LinkError: the download went through but the unit did not store it, or
// did not answer the status read around the store; Refused: the unit
// refused the store or the torque-on before the writes; Restarted: the unit
// restarted part-way (error says what happened and what to do). Only Ok
// means that the unit stored the whole set.
struct TransferResult {
    Outcome outcome = Outcome::Ok;
    QString error;
    bool ok() const { return outcome == Outcome::Ok; }
};

struct ConnectResult {
    ConnectOutcome outcome = ConnectOutcome::Ok;
    TransferResult upload; // the upload's result when it ran
    bool ok() const { return outcome == ConnectOutcome::Ok; }
};

struct PollResult {
    // Ok: the cycle's values are in the snapshot. NotConnected: the session
    // was not linked and nothing was sent. LinkError: the cycle failed and
    // the one repair did not bring the unit back; the session is now unlinked.
    Outcome outcome = Outcome::Ok;
    int phase = 0;         // the phase this call ran (0..7)
    bool repaired = false; // the link was reopened during the cycle
    // The unit that answered after the repair is not the one of the
    // connection (driver identity or display presence); error names what
    // changed, and the session is unlinked with its port closed.
    bool unitChanged = false;
    QString error; // the last read's text when the cycle failed, or what changed
};

// What the session is busy with, for a host that shows a wait window.
enum class Activity { Idle, Uploading, WakingDriver };

// What the shared link asks of the host for one client request.
enum class ClientStep { Nothing, Connect, Disconnect };

class Session : public QObject {
    Q_OBJECT
public:
    // Neither object is owned; both must outlive the session. The session
    // becomes the document's progress receiver (see transferProgress).
    Session(CommObjClass& comm, TConf& conf, QObject* parent = nullptr);
    ~Session() override;

    static constexpr int BaudRate = 9600;
    static constexpr int ReadTimeoutMs = 500;
    static constexpr int Phases = 8;
    // Pauses (through qz::clock()): after opening the port, after waking the
    // driver, between the two halves of a repair, between the two diagnosis resets.
    static constexpr std::chrono::milliseconds OpenSettle{100};
    static constexpr std::chrono::milliseconds WakeSettle{500};
    static constexpr std::chrono::milliseconds RepairPause{200};
    static constexpr std::chrono::milliseconds ResetDiagnosisPause{100};

    // ---- Connection ----

    // Closes the port (nothing is sent), then opens portName ("COM<n>" or a
    // path) at 9600 baud, waits OpenSettle and identifies. With
    // loadConfiguration the whole parameter set is read into the document
    // and the driver is woken (its result is not used). Linked on Ok.
    ConnectResult Connect(const std::string& portName, bool loadConfiguration);
    // Closes the port; sends nothing. Unlinked; the snapshot turns stale.
    void Disconnect();
    // Tells the unit the session ends (command 3), then Disconnect().
    void DisconnectUnit();
    // An identified unit on an open port (clears the identified flag when the port is closed).
    bool IsIdentified() const;
    // Connected by Connect() and not lost or disconnected since.
    bool IsLinked() const;
    // The port name of the last Connect.
    const std::string& portName() const { return portName_; }

    // Shared link of several clients. clientStep says what a connect or
    // give-back needs; after the host did it without error it calls
    // clientDone. The count never goes below zero: a give-back without a
    // take needs nothing and changes nothing.
    ClientStep clientStep(bool connect) const;
    void clientDone(bool connect);
    int clientCount() const { return clients_.load(); } // any thread
    // The same for a host without painting: Connect(portName(), true) or Disconnect() as needed.
    ConnectResult SetClientConnected(bool connect);

    // ---- Status ----

    // One polling cycle of the current phase: focuser position, status
    // register, rotator position, then phase 3 temperature, 4 and 5 the
    // error codes, 6 and 7 the semicircle; two attempts. A failed cycle is
    // repaired once (close, RepairPause, Connect without upload, read again);
    // the repaired session carries on only when the unit identifies as the
    // one before (driver identity fields, hand display present or not);
    // if that fails the session is unlinked, the document's cached
    // status_register is set to 0, the snapshot turns stale and linkLost is
    // emitted (once per loss). The phase advances whenever the cycle ran.
    PollResult Poll();
    int phase() const { return phase_; }

    // A copy of the last published snapshot; any thread, never blocks on the line.
    StatusSnapshot snapshot() const;

    // ---- Commands (all on the owning thread) ----

    // Torque on for both axes unless the snapshot's register says awake;
    // WakeSettle after a successful command.
    bool WakeDriver();
    // Wakes the driver if needed, then writes PC_target[axis] := steps.
    CommandResult MoveTo(Axis axis, std::int32_t steps);
    CommandResult Stop(Axis axis);
    CommandResult JogStart(Axis axis, bool fast, bool inward);
    CommandResult JogStop(Axis axis) { return Stop(axis); }
    // No connection check: the command goes out on whatever port is open.
    CommandResult Home(Axis axis);
    CommandResult Torque(bool on);
    // Command 9, ResetDiagnosisPause, command 9; Ok when both succeeded.
    CommandResult ResetDiagnosis();
    // Reset, 1000 ms, then up to ten identifications (CommObjClass::FactoryReset).
    CommandResult FactoryReset();
    // Writes set_position[axis] := 1: the present position becomes the origin.
    CommandResult ForceOrigin(Axis axis);
    CommandResult ReadParameter(const QString& name, int column, std::int32_t& value);
    CommandResult WriteParameter(const QString& name, int column, std::int32_t value);

    // Whole-set transfers (device "QZ"), each after an identification.
    TransferResult UploadConfiguration();
    // Also stores the parameters on the unit after a complete download,
    // between BeginStoredWrites and StoreWrites.
    TransferResult DownloadConfiguration();

    // Writes that the store command (11) ends: the whole set, the limits, the
    // backlash. A unit that restarts part-way loses the writes made before
    // the restart, and a store after it would keep a mix of old and new
    // values. A restart clears the driver's awake bits (and the origin
    // bits), which nothing else sets again during the writes, so they mark
    // it: BeginStoredWrites sends torque on (which also restarts the unit's
    // idle timer) and reads status_register; StoreWrites reads it again,
    // stores only when the mark is still there, and reads it once more after
    // the store, so that a restart just before the store is not taken for
    // success either. Costs one command and three reads.
    struct StoreGuard {
        CommandResult result;         // not ok: the mark could not be set; write nothing
        std::uint32_t statusRegister = 0; // status_register once the driver was woken
        QString error;                    // why, when the driver did not wake (result Failed)
    };
    StoreGuard BeginStoredWrites();
    // Ok: stored with no restart seen. Restarted: error (when given) receives
    // the text for the operator; before the store nothing was stored and the
    // unit keeps its previously stored values; around the store it holds
    // either those or the new ones, never a mix. LinkError/Refused: a read or
    // the store failed; the set is not known to be stored.
    CommandResult StoreWrites(const StoreGuard& guard, QString* error = nullptr);
    // A restart happened between two readings of status_register: the awake
    // bits went and no origin bit of the first reading stayed (a unit that
    // only fell asleep keeps its origins).
    static bool restartBetween(std::uint32_t before, std::uint32_t after);
    // What differs between the unit of the connection and the one that
    // answered after a repair, as a message; empty when nothing does. The
    // display is compared only when displayKnown.
    static QString identityChange(const UnitIdentity& driverBefore, const UnitIdentity& driverNow, bool displayKnown,
                                  bool displayBefore, bool displayNow);

    CommObjClass& comm() { return comm_; }
    TConf& conf() { return conf_; }
    const TConf& conf() const { return conf_; }

    // The typed result of a link call (from the link's last error) and of a
    // document access (from its error text, empty meaning success).
    CommandResult fromLink(bool ok) const;
    CommandResult fromDocument(const QString& error) const;

signals:
    // After each cycle (successful or not), after a connection and a disconnection.
    void snapshotUpdated(const qz::device::StatusSnapshot& snapshot);
    void linkChanged(bool linked);
    // A linked session lost the unit and could not repair it.
    void linkLost();
    void activityChanged(qz::device::Activity activity);
    // Progress of a whole-set transfer: position 0 .. maximum.
    void transferProgress(int position, int maximum);
    // After every upload attempt, successful or not: the document's values changed.
    void configurationUploaded();
    // The number of clients sharing the link changed (clientDone).
    void clientsChanged(int count);

protected:
    bool event(QEvent* e) override;

private:
    QString readOnce(int phase, StatusSnapshot& s);
    QString readCycle(int phase, StatusSnapshot& s);
    CommandResult send(const Request& r);
    void seedFromDocument(StatusSnapshot& s) const;
    void publish(const StatusSnapshot& s);
    void setLinked(bool linked);
    TransferResult upload();

    CommObjClass& comm_;
    TConf& conf_;
    std::string portName_;
    std::atomic<int> clients_{0};
    int phase_ = 0;
    int progressMax_ = 0;
    int reopensSeen_ = 0; // the link's reopen count when the unit's identity was last known
    StatusSnapshot working_; // owning thread's copy; its linked is the session's
    mutable std::mutex mutex_;
    StatusSnapshot published_;
};

} // namespace qz::device

Q_DECLARE_METATYPE(qz::device::StatusSnapshot)
