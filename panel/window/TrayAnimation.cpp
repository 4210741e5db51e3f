/*
 * Draws three round icons at start-up and swaps them on the tray icon: while animated, a 500 ms
 * timer alternates the two green frames, and the dark red one shows otherwise.
 */
#include "TrayAnimation.h"

#include <QPainter>
#include <QPixmap>

namespace qz::core {

namespace {

QIcon dot(const QColor& fill)
{
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 2));
    p.setBrush(fill);
    p.drawEllipse(3, 3, 26, 26);
    return QIcon(pm);
}

} // namespace

TrayAnimation::TrayAnimation(QObject* parent)
    : QObject(parent), still_(dot(QColor(150, 0, 0))), lit_(dot(QColor(173, 255, 47))), dim_(dot(QColor(90, 140, 20)))
{
    icon_.setIcon(still_);
    icon_.setToolTip(QStringLiteral("My Dromi Focuser"));
    frames_.setInterval(500);
    connect(&frames_, &QTimer::timeout, this, [this] {
        showingLit_ = !showingLit_;
        icon_.setIcon(showingLit_ ? lit_ : dim_);
    });
    connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        // Only a plain click (Trigger) runs onClick, and only when one is set.
        if (r == QSystemTrayIcon::Trigger && onClick)
            onClick();
    });
    if (QSystemTrayIcon::isSystemTrayAvailable())
        icon_.show();
}

void TrayAnimation::setAnimated(bool on)
{
    if (on == isAnimated())
        return;
    if (on) {
        frames_.start();
    } else {
        frames_.stop();
        // Clearing showingLit_ makes the first tick after the next start show the lit frame.
        showingLit_ = false;
        icon_.setIcon(still_);
    }
}

} // namespace qz::core
