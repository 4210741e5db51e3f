#pragma once
// What the controller's concerns share: the objects TDromiFoc owns (not owned
// here) and the little state several concerns read and write. Everything is
// touched on the window thread only.

#include "TickTimer.h"

#include <QString>

#include <functional>

class QComboBox;
class QLabel;
class QMainWindow;

namespace Ui {
class TDromiFoc;
}

namespace qz {
class CommObjClass;
class TConf;
class TFormWait;
} // namespace qz

namespace qz::device {
class Session;
class Unit;
} // namespace qz::device

namespace qz::core {

// The window runs on the device layer's cadence seam.
using device::ManualTickTimer;
using device::QtTickTimer;
using device::TickTimer;
class TrayAnimation;
class TDromiFocConfig;

struct PanelContext {
    QMainWindow* window = nullptr;
    Ui::TDromiFoc* ui = nullptr;
    QLabel* statusPanel0 = nullptr;
    QComboBox* comPort = nullptr; // main port list, in the tool bar
    CommObjClass* comm = nullptr;
    TConf* conf = nullptr;
    device::Unit* unit = nullptr;       // the unit's owner; comm, conf and session are its parts
    device::Session* session = nullptr; // the unit's session over comm and conf
    TFormWait* wait = nullptr;
    TickTimer* pollTimer = nullptr; // the unit's cadence
    TrayAnimation* tray = nullptr;
    TDromiFocConfig* settingsDialog = nullptr;

    // Settings, fixed at start-up.
    bool useInches = false;

    // Written by each display refresh, read by the saved positions.
    float lastFocuserPosition = 0; // micrometres
    float lastCameraAngle = 0;     // degrees
    bool focuserJog = false;
    bool rotatorJog = false;

    // Hooks filled by the owner: store "comPort" from the main port list;
    // refresh the limit, backlash and camera offset fields from the document.
    std::function<void()> savePort;
    std::function<void()> refreshLimitFields;
    // Repaint the positions, lamps and temperature from the snapshot (Polling).
    std::function<void()> refreshStatusDisplay;
};

} // namespace qz::core
