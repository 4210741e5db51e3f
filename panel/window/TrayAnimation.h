#pragma once
// The tray icon: still while disconnected, alternating two frames while
// connected, so a glance at the task bar tells whether the unit is linked.
// Where the platform has no tray (offscreen, no panel) the icon is never
// shown but the state is still kept.

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>

namespace qz::core {

class TrayAnimation : public QObject {
    Q_OBJECT
public:
    explicit TrayAnimation(QObject* parent = nullptr);

    void setAnimated(bool on);
    bool isAnimated() const { return frames_.isActive(); }

    // Runs on a click of the icon.
    std::function<void()> onClick;

private:
    QSystemTrayIcon icon_;
    QTimer frames_;
    QIcon still_;
    QIcon lit_;
    QIcon dim_;
    bool showingLit_ = false;
};

} // namespace qz::core
