#pragma once
// Runs one parsed qzctl command against the unit through the device layer's
// session: the same connection, rules, bytes and messages as the panel.
//
// Output: results on standard output; errors on standard error, one line
// each ("qzctl: " + message), the panel's message where the panel has one;
// progress (moves, transfers) on standard error only when it is a terminal.
//
// Ctrl-C: the handler only sets a flag (interrupted()); it is looked at
// between two transactions (polling cycles, the wait for a move), never
// inside one, so the frame on the wire is always finished and the port is
// closed normally. A move being waited for is stopped. A second Ctrl-C ends
// the program at once (the system closes the port).

#include "Cli.h"
#include "Report.h"

#include "Communicationobjects.h"
#include "Configmodule.h"
#include "Motion.h"
#include "Unit.h"
#include "Session.h"
#include "WholeSet.h"

#include <QString>

#include <memory>
#include <optional>

namespace qzctl {

void installInterruptHandler();
bool interrupted();

class Ctl {
public:
    explicit Ctl(Invocation invocation);
    ~Ctl();
    // The exit status (Exit).
    int run();

private:
    int fail(int code, const QString& message);
    int loadDefaultConfiguration();
    int connect();
    int readAxisConfiguration();
    int pollRound(int cycles);
    int connectAndRead(int cycles);
    int linkFailure(const QString& what);
    int lost(const QString& message);
    int stopIfInterrupted();
    int commandFailure(const qz::device::CommandResult& r, const QString& message);
    int transferFailure(const qz::device::TransferResult& t, const QString& prefix);

    int status();
    int focuser();
    int rotator();
    int config();
    int tempcomp();
    int tempcompHold(bool on);

    int gotoFocuser();
    int gotoRotator();
    int park();
    int halt(qz::device::Axis axis);
    int home(qz::device::Axis axis);
    int waitForStart(qz::device::Axis axis);
    int waitForEnd(qz::device::Axis axis, bool homing);
    static constexpr int RestRounds = 50; // polls a stopped axis gets to come to rest
    bool waitForRest(qz::device::Axis axis);
    int pull(const QString& file, bool archive);
    int push(const QString& file, bool archive);
    int download(const QString& file);
    bool askToWrite(const qz::device::SetDifference& d);
    qz::device::LengthText lengthText() const;
    int supportBundle();

    int moveFailure(const qz::device::MoveResult& r, qz::device::Axis axis);
    Reading reading() const;
    QString positionText(qz::device::Axis axis) const;
    void progress(const QString& line);
    void endProgress();

    // The temperature readings of this run (tenths of a degree C), for a focused position.
    long long temperatureSum_ = 0;
    int temperatureCount_ = 0;
    int recordFocused(float micrometres);

    Invocation inv_;
    QString port_;
    bool inches_ = false;
    bool progressShown_ = false;
    bool cancelled_ = false; // a transfer was ended by Ctrl-C
    // The unit's owner; qzctl runs its own short cadence through it.
    std::unique_ptr<qz::device::Unit> unit_;
    qz::CommObjClass& comm_;
    qz::TConf& conf_;
    qz::device::Session* session_;
    qz::device::Motion* motion_;
};

} // namespace qzctl
