#pragma once
// A panel on the offscreen platform wired to a simulated unit on a pty:
// own configuration and ports folders, scripted dialogs and a polling timer
// that only ticks when the test says so.

#include "Maindromifoc.h"
#include "ScriptedDialogs.h"
#include "Simulator.h"
#include "TempDir.h"

#include <QString>

#include <functional>
#include <memory>

namespace qz::test {

class PanelFixture {
public:
    PanelFixture();
    ~PanelFixture();

    // Starts the unit and links it as COM3 in the ports folder.
    void startUnit(qzsim::Options options = {});
    // Builds the panel (after startUnit, so the port scan finds COM3).
    void makePanel(QStringList arguments = {"QZControlPanel"});
    // Selects COM3 and connects with the configuration upload.
    QString connect();
    // The three steps above in one; returns the connection's error text.
    QString startConnected(qzsim::Options options = {});
    // Polling ticks as the timer would deliver them.
    void tick(int n = 1);

    QString cfgIni() const; // text of cfg.ini, "" when missing
    void writeCfgIni(const QString& text);
    core::ManualTickTimer& timer() { return *timer_; }

    TempDir folder;
    QString configDir;
    QString portsDir;
    ScriptedDialogs dialogs;
    std::unique_ptr<qzsim::Unit> unit;
    std::unique_ptr<core::TDromiFoc> panel;

private:
    ScopedDialogs scoped_{dialogs};
    core::ManualTickTimer* timer_ = nullptr;
};

// Processes events until done() or the deadline; true when done() held.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000);

} // namespace qz::test

#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
