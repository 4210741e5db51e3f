#pragma once
// The status displays while connected: the unit's owner runs one cycle
// every 100 ms on its own cadence (Unit::pollOnce) and every status display
// is refreshed from the snapshot when the cycle's result arrives.
//
// Cost per cycle: three parameter transactions (focuser position, status
// register, rotator position) plus one in phases 3 to 7 (temperature, error
// codes, quadrant), so the slow values are spread over eight cycles. A failed
// cycle repairs the link once (disconnect, 200 ms, reconnect without upload);
// if that fails too the panel ends disconnected with the cached status
// register at 0, so no axis is reported as moving.

#include <QString>

#include "Session.h"

#include <chrono>
#include <cstdint>
#include <vector>

class QAction;
class QWidget;

namespace qz::core {

struct PanelContext;
class Connection;

class Polling {
public:
    Polling(PanelContext& panel, Connection& connection);

    // After each polling cycle of the unit (on the window thread): the
    // displays, the connection status and the action states.
    void AfterPoll(const device::PollResult& result);

    // Displays from the snapshot and the document (no link traffic). Before
    // the first reading no values are shown; values that are no longer the
    // unit's (the link failed or was closed) are greyed, with every lamp off.
    void RefreshPositionDisplay();
    void RefreshDiagnostics();
    void RefreshActionStates();

    int phase() const;

    static constexpr std::chrono::milliseconds RepairPause = device::Session::RepairPause;

private:
    PanelContext& p_;
    Connection& c_;
    std::vector<std::vector<QAction*>> groups_; // action groups of RefreshActionStates
    std::vector<QWidget*> dialogLamps_;         // the settings dialog's copies of the lamps
    QString positionCaption_;                   // translated once, on the first refresh
    QString realPositionCaption_;
    QString captionLanguage_;
    std::uint32_t shownTroubles_ = 0; // status bits of the troubles the side panel was last shown for
};

} // namespace qz::core
