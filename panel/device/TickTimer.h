#pragma once
// The polling cadence behind a seam: the owner asks only start/stop/active
// and receives ticks through the callback.
//  - ThreadTickTimer: the real one; ticks on a thread of its own, so a
//    polling transaction never runs on a client's event loop.
//  - QtTickTimer: ticks on the thread that made it (a Qt event loop).
//  - ManualTickTimer: never fires; tests call onTick themselves, so no test
//    waits for wall-clock time.
// start/stop/isActive may be called from any thread for ThreadTickTimer;
// the other two belong to their thread.

#include <QTimer>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace qz::device {

// Marks a QObject whose timer events act on the unit.
inline constexpr char TakesLineProperty[] = "qzTakesLine";

class TickTimer {
public:
    virtual ~TickTimer() = default;
    // Interval in milliseconds; restarts a running timer.
    virtual void start(int intervalMs) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    // Stops for good: a tick under way has ended when this returns, and no
    // other follows. The owner calls it while the tick may still use it.
    virtual void finish() { stop(); }
    // Called at each expiry (on the timer's thread; see above).
    std::function<void()> onTick;
};

class QtTickTimer : public TickTimer {
public:
    QtTickTimer()
    {
        // Its ticks act on the unit: a program that shares the line among
        // threads holds it for their delivery (see the window's application).
        timer_.setProperty(TakesLineProperty, true);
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

// Ticks on its own thread. The interval runs from the end of one tick to the
// start of the next, so a slow line never piles ticks up. stop() from inside
// a tick is allowed; finish() and the destructor wait for a running tick to end.
class ThreadTickTimer : public TickTimer {
public:
    ThreadTickTimer() : thread_([this] { run(); }) {}
    ~ThreadTickTimer() override { ThreadTickTimer::finish(); }
    void finish() override
    {
        {
            std::lock_guard lk(m_);
            quit_ = true;
            active_ = false;
        }
        cv_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }
    void start(int intervalMs) override
    {
        {
            std::lock_guard lk(m_);
            interval_ = std::chrono::milliseconds(intervalMs);
            active_ = true;
            ++generation_;
        }
        cv_.notify_all();
    }
    void stop() override
    {
        {
            std::lock_guard lk(m_);
            active_ = false;
            ++generation_;
        }
        cv_.notify_all();
    }
    bool isActive() const override
    {
        std::lock_guard lk(m_);
        return active_;
    }

private:
    void run()
    {
        std::unique_lock lk(m_);
        while (!quit_) {
            if (!active_) {
                cv_.wait(lk, [&] { return quit_ || active_; });
                continue;
            }
            const auto generation = generation_;
            if (cv_.wait_for(lk, interval_, [&] { return quit_ || generation_ != generation; }))
                continue;
            lk.unlock();
            if (onTick)
                onTick();
            lk.lock();
        }
    }

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::chrono::milliseconds interval_{100};
    bool active_ = false;
    bool quit_ = false;
    unsigned generation_ = 0;
    std::thread thread_;
};

} // namespace qz::device
