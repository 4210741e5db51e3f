#pragma once
// The polling timer behind a seam: the controller asks only start/stop/active
// and receives ticks through the callback. QtTickTimer is the real one; tests
// install ManualTickTimer and call the tick handler themselves, so no test
// waits for wall-clock time.

#include <QTimer>

#include <functional>

namespace qz::core {

class TickTimer {
public:
    virtual ~TickTimer() = default;
    // Interval in milliseconds; restarts a running timer.
    virtual void start(int intervalMs) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    // Called on the window thread at each expiry.
    std::function<void()> onTick;
};

class QtTickTimer : public TickTimer {
public:
    QtTickTimer()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (onTick)
                onTick();
        });
    }
    void start(int intervalMs) override { timer_.start(intervalMs); }
    void stop() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

// Never fires by itself.
class ManualTickTimer : public TickTimer {
public:
    void start(int intervalMs) override
    {
        active_ = true;
        interval_ = intervalMs;
    }
    void stop() override { active_ = false; }
    bool isActive() const override { return active_; }
    int interval() const { return interval_; }

private:
    bool active_ = false;
    int interval_ = 0;
};

} // namespace qz::core
