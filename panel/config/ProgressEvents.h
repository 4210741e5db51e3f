#pragma once
// Progress notifications that long transfers deliver synchronously (with
// QCoreApplication::sendEvent) to the progress window: SetMaximum carries the
// number of steps before the work starts, SetPosition the 0-based index of
// the step just finished.

#include <QEvent>

namespace qz {

class ProgressEvent : public QEvent {
public:
    static constexpr QEvent::Type SetMaximum = static_cast<QEvent::Type>(33768);
    static constexpr QEvent::Type SetPosition = static_cast<QEvent::Type>(33769);

    ProgressEvent(QEvent::Type type, int value) : QEvent(type), value_(value) {}
    int value() const { return value_; }

private:
    int value_;
};

} // namespace qz
