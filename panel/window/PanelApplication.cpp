#include "PanelApplication.h"

#include "LineLock.h"

#include <QEvent>
#include <QTimer>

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
    // The QTimer timeouts of the window's own work; the widgets' internal
    // timers (cursor blink, animations) do not touch the unit.
    case QEvent::Timer: return qobject_cast<const QTimer*>(receiver) != nullptr;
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
