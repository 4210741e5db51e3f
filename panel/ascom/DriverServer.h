#pragma once
// The driver server as the program entry sees it.
//
// Before the window: the start mode is read from the command line, the
// focuser's and then the rotator's ASCOM registration run (platform check in
// every mode, profile entries in a register or unregister mode), and in a
// register or unregister mode the registry store is updated; the program
// then ends (finished()) without a window: exit code 0, or 1 after the error
// box when the registry store could not be written.
//
// Beside the window: attach() puts the drivers' host over the unit's owner
// and starts the Alpaca server (ReadAlpacaOptions); watchWindow() asks the
// "COM Server Warning" question when the window closes with live driver
// objects. A port that cannot be bound is written to the call log and
// standard error; the program carries on. Main thread.

#include "AlpacaServer.h"
#include "Ascomstandardscommon.h"

#include <QStringList>

#include <memory>

class QWidget;

namespace qz::device {
class Unit;
}

namespace qz::ascom {

class UnitHost;

class DriverServer {
public:
    explicit DriverServer(const QStringList& arguments);
    DriverServer(const QStringList& arguments, StorePaths paths);
    ~DriverServer();

    bool finished() const { return finished_; }
    int exitCode() const { return exitCode_; }

    // The unit outlives the server (or detach() is called first).
    void attach(device::Unit& unit);
    // Starts serving, once the host's signals are wired to a view.
    void start();
    // The window whose closing asks about live driver objects.
    void watchWindow(QWidget* window);
    UnitHost* host() { return host_.get(); }
    // Stops serving; called when the event loop ends, before the window goes.
    void detach();

    ComServer& com() { return com_; }
    AlpacaServer* alpaca() { return alpaca_.get(); }

private:
    QStringList arguments_;
    StorePaths paths_;
    ComServer com_;
    bool finished_ = false;
    int exitCode_ = 0;
    std::unique_ptr<UnitHost> host_;
    std::unique_ptr<AlpacaServer> alpaca_;
    std::unique_ptr<QObject> closeFilter_;
};

} // namespace qz::ascom
