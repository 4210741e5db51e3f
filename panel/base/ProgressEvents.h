#pragma once
// The two progress notifications of the wait window. Code that holds only a
// pointer to the window (the configuration transfers) drives its bar with
//
//     qz::ProgressEvent e(qz::ProgressEvent::SetMax, steps);
//     QCoreApplication::sendEvent(waitWindow, &e);
//
// sendEvent is synchronous: the bar is updated and repainted when it returns.
// Main thread only.

#include <QEvent>

namespace qz {

class ProgressEvent : public QEvent {
public:
    // Bar position 0, bar maximum = value (number of steps, >= 0).
    static constexpr QEvent::Type SetMax = QEvent::Type(33768);
    // Bar position = value (clamped by the bar to its range).
    static constexpr QEvent::Type SetPos = QEvent::Type(33769);
    // Longer spellings of the same two types.
    static constexpr QEvent::Type SetMaximum = SetMax;
    static constexpr QEvent::Type SetPosition = SetPos;

    ProgressEvent(QEvent::Type type, int value) : QEvent(type), value_(value) {}

    int value() const { return value_; }

private:
    int value_;
};

} // namespace qz
