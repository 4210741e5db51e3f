#pragma once
// Motion: every move and every axis setting of the focuser (axis 0) and the
// rotator (axis 1), over one Session, without any window. The window, the
// driver server, the INDI driver and qzctl all move the unit through these
// operations, so they send the same bytes and refuse the same targets; each
// client turns a result into its own words (message box, Alpaca error, INDI
// alert, exit status) in one place.
//
// Units: focuser positions and targets in motor steps, focuser lengths in
// micrometres, focuser limits on the unit in tenths of a micrometre; rotator
// angles in degrees, rotator limits on the unit in ten-thousandths of a
// degree, the camera angle offset in rotator steps. The conversions are the
// pure functions of AxisRules.h and StepUnits.h.
//
// "Cached" below means the value the last polling cycle (or upload) left in
// the configuration document; the moves read the moving bits from there, as
// the unit reported them last.
//
// Threads: the owning thread of the session only; each operation blocks for
// its transactions (one parameter access or command is at most two attempts
// of the port's 500 ms read time-out). values() reads the document and the
// snapshot, no traffic.

#include "AxisRules.h"
#include "Commands.h"
#include "Status.h"

#include <QMetaObject>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace qz::device {

class Session;

// Which step of a move failed.
enum class MoveStage {
    None,
    Wake,         // waking the driver (torque on) failed
    ReadPosition, // the position read before the target failed (focuser)
    WriteTarget,  // writing PC_target failed: nothing started
    WaitStart,    // a status read while waiting for the start failed
};

struct MoveResult {
    // Ok: the target was written (see started). NotConnected: nothing sent.
    // Busy: the axis was moving; nothing sent. OutOfRange: the target lies
    // outside the focuser's travel or the rotator's window, which the result
    // carries so the client can name them; nothing sent.
    // LinkError/Refused/Failed: at stage.
    Outcome outcome = Outcome::Ok;
    MoveStage stage = MoveStage::None;
    CommandResult command;  // the failed transaction's details
    QString error;          // the document's text when a parameter access failed
    std::int32_t steps = 0; // the target in steps (written, or that would have been)
    AngleWindow window;     // rotator: the accepted camera angles (bounds included)
    FocuserTravel travel;   // focuser: the accepted targets (bounds included)
    bool started = false;   // the moving bit was seen while waiting for the start
    bool ok() const { return outcome == Outcome::Ok; }
};

// Which step of an axis setting failed.
enum class SettingStage {
    None,
    Invalid, // the values were refused before anything was sent (outcome OutOfRange)
    Write,   // a parameter write failed (error holds the texts joined by a blank), or the
             // driver could not be woken before it (see Session::BeginStoredWrites)
    Save,    // the writes went through but were not stored: command 11 or a status read
             // around it failed, or the unit restarted (outcome Restarted, error says so)
};

struct SettingResult {
    Outcome outcome = Outcome::Ok;
    SettingStage stage = SettingStage::None;
    QString error; // the writes' texts, joined by a blank, as the document gave them
    CommandResult command;
    bool ok() const { return outcome == Outcome::Ok; }
};

// What clients show and serve, from the snapshot and the cached configuration.
struct MotionValues {
    float focuserFeed = 0;            // FeedPerStep(0): tenths of a micrometre per step
    float rotatorFeed = 0;            // FeedPerStep(1): ten-thousandths of a degree per step
    double focuserStepSize = 0;       // micrometres per step
    double rotatorStepSize = 0;       // degrees per step
    std::int32_t focuserPosition = 0; // steps
    float focuserMicrometres = 0;
    std::int32_t rotatorPosition = 0; // steps
    float mechanicalAngle = 0;        // degrees, from the rotator's steps
    float cameraAngle = 0;            // degrees, steps plus the camera offset
    float offsetAngle = 0;            // degrees
    std::int32_t offsetSteps = 0;
    std::int32_t focuserMaxStep = 0; // the maximum limit in steps; 0 when unknown
    double focuserLimitMinTenths = 0, focuserLimitMaxTenths = 0;
    double rotatorLimitMin = 0, rotatorLimitMax = 0; // ten-thousandths of a degree
    std::int32_t backlashSteps = 0;
    bool focuserMoving = false; // cached status bits
    bool rotatorMoving = false;
};

class Motion {
public:
    // The session is not owned and must outlive this object.
    explicit Motion(Session& session);
    ~Motion();
    Motion(const Motion&) = delete;
    Motion& operator=(const Motion&) = delete;

    static constexpr int StartReads = 10; // status reads while waiting for a move to start

    MotionValues values() const;
    // The cached moving bit of an axis.
    bool movingCached(Axis axis) const;

    // ---- Moves ----

    // Not identified: NotConnected. Moving: Busy. Outside the cached travel
    // limits (converted to steps, ends included): OutOfRange with travel set.
    // Then wake the driver, read position_actual_value[0], write
    // PC_target[0] := steps and read status_register up to StartReads times
    // until bit 0 is set. Does not wait for the end of the move.
    MoveResult MoveFocuserTo(std::int32_t steps);
    // A target in micrometres, converted with the cached feed; refused as
    // above, and also when the micrometres themselves lie past a limit.
    MoveResult MoveFocuserToMicrometres(double micrometres);

    // x is a camera angle in degrees. Outside the move window (offset plus the
    // rounded limits, ends included): OutOfRange with window set. Then wake the
    // driver, write PC_target[1] := steps of (x - offset) and read
    // status_register up to StartReads times until bit 8 is set; a failed
    // read there ends the wait (outcome stays Ok, started false).
    // Not identified: NotConnected. Moving: Busy.
    MoveResult MoveRotatorTo(double cameraDegrees);

    // The rotator to its mechanical zero (PC_target[1] := 0), whatever the
    // camera offset. Not identified: NotConnected.
    MoveResult Park();

    // Command 5 for the axis. Not identified: NotConnected (a client that
    // connects on demand does so around this call).
    CommandResult HaltAxis(Axis axis);

    // ---- Axis settings ----

    // The settings that end with the store (limits, backlash) are written
    // between Session::BeginStoredWrites and Session::StoreWrites: Ok only
    // when the unit stored them and did not restart part-way.

    // Limits in micrometres: checked by CheckFocuserLimits, then max, min
    // written (tenths, truncated) and stored with command 11.
    SettingResult SetFocuserLimits(double maxMicrometres, double minMicrometres);
    // Backlash in micrometres (0..250): backlash_steps[0] := steps, stored
    // with command 11.
    SettingResult SetFocuserBacklash(double micrometres);
    // Whole degrees: checked by RotatorLimitsValid, max then min written as
    // degrees x 10000, stored with command 11.
    SettingResult SetRotatorLimits(int minDegrees, int maxDegrees);
    // The camera angle offset from D/M/S (OffsetSteps; minus: the degrees
    // were typed with a minus sign); not identified: NotConnected.
    SettingResult SetCameraOffset(int degrees, int minutes, int seconds, bool minus = false);
    // Writes an offset of 0 steps.
    SettingResult ResetCameraOffset();

    // ---- Jog ----
    // Press-and-hold as a state machine the client drives: Press on the
    // button's press, Tick when the interval the last call returned (in
    // next) has passed, Release on the button's release. The client owns the
    // timer; nothing here waits.
    enum class JogPhase {
        Idle,     // not jogging
        Starting, // jog command sent; the first status read is due after StartDelay
        Running,  // the unit reported the axis moving; the position is read at each tick
    };
    enum class JogEvent {
        None,    // nothing changed
        Ignored, // press while the axis moves or while a jog of it runs: nothing sent
        NotConnected,
        WakeFailed,
        StartFailed, // the jog command failed (a stop went out in case the unit took it)
        Started,     // the jog command went out
        Running,     // the unit reports the move: keep ticking
        Ended,       // the jog ended without a stop: the axis did not move, or stopped by itself
        Stopped,     // the jog ended with the stop command sent
        StopFailed,  // the stop could not be sent: it is sent again when the link is back
    };
    struct JogStep {
        JogEvent event = JogEvent::None;
        std::chrono::milliseconds next{0}; // when to Tick again; 0: no tick needed
        CommandResult command;             // of the command that failed, if one did
        std::int32_t position = 0;         // the position read at this tick (Running)
    };
    static constexpr std::chrono::milliseconds JogStartDelay{50};
    static constexpr std::chrono::milliseconds JogInterval{10};

    // inward: focuser IN, rotator left.
    JogStep JogPress(Axis axis, bool fast, bool inward);
    JogStep JogTick(Axis axis);
    JogStep JogRelease(Axis axis);
    JogPhase jogPhase(Axis axis) const { return jog_[index(axis)].phase; }
    // A stop that could not be sent and waits for the link.
    bool stopPending(Axis axis) const { return jog_[index(axis)].stopPending; }

private:
    struct JogState {
        JogPhase phase = JogPhase::Idle;
        bool stopPending = false;
    };
    static int index(Axis a) { return static_cast<int>(a); }
    bool identified() const;
    float feed(Axis axis) const;
    FocuserTravel travel() const;
    MoveResult moveFocuser(std::int32_t steps, std::optional<double> micrometres);
    CommandResult readStatus(std::uint32_t& reg);
    bool waitForStart(Axis axis, MoveResult& r);
    // The steps every move shares; each returns false with r saying why it stopped.
    bool mayMove(Axis axis, MoveResult& r) const; // identified and the axis still
    bool wake(MoveResult& r);
    bool writeTarget(Axis axis, std::int32_t steps, MoveResult& r); // PC_target[axis]
    JogStep endJog(Axis axis, bool stop);
    void sendPendingStops();

    Session& session_;
    std::array<JogState, AxisCount> jog_{};
    QMetaObject::Connection linkWatch_;
};

} // namespace qz::device
