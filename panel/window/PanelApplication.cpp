#include "PanelApplication.h"

#include "LineLock.h"
#include "TickTimer.h"

#include <QEvent>
#include <QVariant>

namespace qz::core {

bool PanelApplication::takesLine(const QObject* receiver, const QEvent* e)
{
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::FocusOut:
    case QEvent::Close:
    case QEvent::MetaCall: return true;
    // Only the timers whose ticks act on the unit (the jog's); the others
    // (log refresh, animations, the widgets' own) never wait for the line.
    case QEvent::Timer: return receiver && receiver->property(device::TakesLineProperty).toBool();
    default: return false;
    }
}

bool PanelApplication::notify(QObject* receiver, QEvent* e)
{
    if (!line_ || !takesLine(receiver, e))
        return QApplication::notify(receiver, e);
    line_->lock();
    struct Release {
        device::LineLock* line;
        ~Release() { line->unlock(); }
    } release{line_};
    return QApplication::notify(receiver, e);
}

} // namespace qz::core
