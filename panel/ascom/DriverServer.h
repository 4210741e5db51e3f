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
// After the window: attach() puts the drivers' host over the controller, asks
// the "COM Server Warning" question when the window closes with live driver
// objects, ends an automation start with the last object, and starts the
// Alpaca server (ReadAlpacaOptions). A port that cannot be bound is written to
// the call log page and standard error; the panel carries on. Main thread.

#include "AlpacaServer.h"
#include "Ascomstandardscommon.h"

#include <QStringList>

#include <memory>

namespace qz::core {
class TDromiFoc;
}

namespace qz::ascom {

class PanelHost;

class DriverServer {
public:
    explicit DriverServer(const QStringList& arguments);
    DriverServer(const QStringList& arguments, StorePaths paths);
    ~DriverServer();

    bool finished() const { return finished_; }
    int exitCode() const { return exitCode_; }

    void attach(core::TDromiFoc& window);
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
    std::unique_ptr<PanelHost> host_;
    std::unique_ptr<AlpacaServer> alpaca_;
    std::unique_ptr<QObject> closeFilter_;
};

} // namespace qz::ascom
