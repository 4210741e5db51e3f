#pragma once
// The "Coordinate history" group of the side panel: the saved positions of
// history.ini (PositionHistory) shown in the list HistoryPositions, with add,
// remove, the list click and the go-to actions.
//
// Focuser values are kept in micrometres in the file whatever unit the panel
// shows; they are converted to the display unit only where the operator
// reads or types them (the value fields and the focuser target entry), so a
// file saved in one unit reads the same after the setting changes.
//
// A go-to puts the saved value into the axis' target entry and runs its GoTo
// action, so a saved position moves by exactly the rules of a typed target.
// Window thread only.

#include "PositionHistory.h"

#include <QString>

namespace qz::core {

struct PanelContext;

class HistoryPanel {
public:
    // path: the history file, normally DefaultPath().
    HistoryPanel(PanelContext& panel, QString path);

    // history.ini in the configuration folder; empty when there is no such
    // folder (then nothing loads and every add fails with "Write error").
    static QString DefaultPath();

    // Connects the concern's actions and controls to its handlers (once, at start-up).
    void bind();

    // Rebuilds the list from the file; run at start-up and after each change.
    void LoadHistory();
    // Asks for a comment and saves the last focuser position and camera angle.
    void AddInHistoryExecute();
    // Asks, then erases the selected entry's section.
    void RemoveFromHistoryExecute();
    // Shows the selected entry in the value fields (clears them without one).
    void HistoryPositionsClick();
    void GotoSavedHistoryFOCExecute();
    void GotoSavedHistoryROTExecute();
    // Rotator first, then focuser; each under its own conditions.
    void GotoSavedHistoryQZExecute();

    const PositionHistory& history() const { return history_; }

private:
    // The selected entry, or nullptr.
    const TpyHystoryEl* selected() const;

    PanelContext& p_;
    PositionHistory history_;
};

} // namespace qz::core
