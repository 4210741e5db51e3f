#pragma once
// The panel's application object. The unit is polled on a thread of its
// own, so the window's own work must hold the serial line while it runs:
// every event that can start an operator's action (input, shortcuts, the
// jog's timer, queued calls, closing) holds the unit's line for its delivery.
// Painting, layout, other timers and the like never wait for the line. A modal dialog gives the
// line back while it is open (qz::ModalScope).

#include <QApplication>

namespace qz::device {
class LineLock;
}

namespace qz::core {

class PanelApplication : public QApplication {
public:
    PanelApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    // The line to hold; nullptr: none (tests drive everything on one thread).
    void setLine(device::LineLock* line) { line_ = line; }
    bool notify(QObject* receiver, QEvent* e) override;

    // Whether delivering an event of this type to receiver may start an action.
    static bool takesLine(const QObject* receiver, const QEvent* e);

private:
    device::LineLock* line_ = nullptr;
};

} // namespace qz::core
