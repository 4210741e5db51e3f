#pragma once
// A scripted DriverHost: a snapshot the test sets, a record of log lines and
// of every main-thread operation, and the shared-link count of the panel.

#include "DriverHost.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <vector>

namespace qz::test {

class FakeHost : public ascom::DriverHost {
public:
    ascom::DriverSnapshot snap;
    QString connectError; // returned by SetClientConnected when set
    int clientCount = 0;
    int connects = 0;
    int disconnects = 0;
    std::vector<int> halts;
    std::vector<std::int32_t> focuserMoves;
    std::vector<double> rotatorMoves;
    std::vector<int> setupModes;
    std::function<void()> onFocuserMove; // runs inside AscomFocuserMove
    ascom::HostResult moveResult;        // what both moves answer
    QString haltError;                   // what HaltAxis answers

    ascom::DriverSnapshot snapshot() const override
    {
        std::lock_guard lock(mutex_);
        return snap;
    }
    void setSnapshot(const ascom::DriverSnapshot& s)
    {
        std::lock_guard lock(mutex_);
        snap = s;
    }
    void AscomLog(ascom::LogDirection d, const QString& tag, const QString& message) override
    {
        std::lock_guard lock(mutex_);
        log << (d == ascom::LogDirection::Out ? QStringLiteral("OUT ") : QStringLiteral("IN ")) + tag +
                   QLatin1Char(' ') + message;
    }
    QStringList logLines() const
    {
        std::lock_guard lock(mutex_);
        return log;
    }
    void clearLog()
    {
        std::lock_guard lock(mutex_);
        log.clear();
    }
    // The panel's shared-link rule: connect when not linked, disconnect on the
    // give-back that finds exactly one client, count after success.
    std::function<void()> onConnect; // runs inside SetClientConnected(true)
    QString SetClientConnected(bool connect) override
    {
        if (connect && onConnect)
            onConnect();
        if (!connectError.isEmpty())
            return connectError;
        std::lock_guard lock(mutex_);
        if (connect && !snap.linked) {
            ++connects;
            snap.linked = true;
        } else if (!connect && clientCount == 1) {
            ++disconnects;
            snap.linked = false;
        }
        clientCount += connect ? 1 : -1;
        return {};
    }
    QString HaltAxis(int axis) override
    {
        halts.push_back(axis);
        return haltError;
    }
    ascom::HostResult AscomFocuserMove(std::int32_t steps) override
    {
        focuserMoves.push_back(steps);
        if (onFocuserMove)
            onFocuserMove();
        return moveResult;
    }
    ascom::HostResult AscomRotatorMove(double angle) override
    {
        rotatorMoves.push_back(angle);
        return moveResult;
    }
    std::vector<double> rotatorMechanicalMoves;
    ascom::HostResult AscomRotatorMoveMechanical(double angle) override
    {
        rotatorMechanicalMoves.push_back(angle);
        return moveResult;
    }
    ascom::HostResult AscomRotatorSync(double angle) override
    {
        rotatorSyncs.push_back(angle);
        return moveResult;
    }
    std::vector<double> rotatorSyncs;
    void ShowConnectionSettings(bool hideMain, int mode) override
    {
        std::lock_guard lock(mutex_);
        setupModes.push_back(hideMain ? mode : -mode);
    }
    std::size_t setupModeCount() const
    {
        std::lock_guard lock(mutex_);
        return setupModes.size();
    }
    std::vector<int> setupModesCopy() const
    {
        std::lock_guard lock(mutex_);
        return setupModes;
    }

private:
    mutable std::mutex mutex_;
    QStringList log;
};

} // namespace qz::test
