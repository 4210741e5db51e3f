#pragma once
// The service side of the main window: the debug-mode switch that shows the
// service pages, the serial traffic log and the write-pacing switch.
// The log lives in a SerialLog (at most 1000 lines) mirrored into the page's
// text view; the port's monitors feed it synchronously inside each read and
// write, so it costs nothing while switched off.

#include "SerialLog.h"

#include <QString>
#include <QTimer>

namespace qz::core {

struct PanelContext;

class DebugTools {
public:
    explicit DebugTools(PanelContext& panel);
    ~DebugTools();
    DebugTools(const DebugTools&) = delete;
    DebugTools& operator=(const DebugTools&) = delete;

    // Asks for the access code; the exact code toggles the service pages and
    // returns to the operator page. Anything else changes nothing.
    void DebugModeExecute();
    bool serviceShown() const { return shown_; }
    // Hides or shows every page tab; the operator page becomes current.
    void setServicePages(bool shown);

    // Sets or clears both port monitors.
    void AbilitazionelogSerialeExecute();
    bool logging() const { return logging_; }

    // Toggles the port's write pacing and shows the new state on the button.
    void PacingExecute();

    // The command object's error callback (context: this DebugTools).
    static void CommunicationError(void* context, const char* text, int code);

    settings::SerialLog& log() { return log_; }
    // Copies the log into the page now (normally batched).
    void showLog();

private:
    PanelContext& p_;
    settings::SerialLog log_;
    QTimer refresh_;
    bool shown_ = false;
    bool logging_ = false;
};

} // namespace qz::core
