#pragma once
// LineLock: who may use the serial line right now. Every transaction of any
// client of a Unit runs while its thread holds this lock: the polling
// cadence, an operator's action, a driver-server job, the INDI driver.
//
// Recursive per thread (an operation may call another that locks again).
// An urgent request (a stop) is served before the ordinary waiters, so a
// halt waits at most for the transaction that holds the line now.
// releaseAll()/reacquire() let a thread that must wait for a person (a
// modal dialog) give the line back meanwhile and take it again afterwards.

#include <condition_variable>
#include <mutex>
#include <thread>

namespace qz::device {

class LineLock {
public:
    void lock(bool urgent = false)
    {
        std::unique_lock lk(m_);
        const auto self = std::this_thread::get_id();
        if (depth_ > 0 && owner_ == self) {
            ++depth_;
            return;
        }
        if (urgent)
            ++urgent_;
        cv_.wait(lk, [&] { return depth_ == 0 && (urgent || urgent_ == 0); });
        if (urgent)
            --urgent_;
        owner_ = self;
        depth_ = 1;
    }

    void unlock()
    {
        std::lock_guard lk(m_);
        if (depth_ == 0 || owner_ != std::this_thread::get_id())
            return;
        if (--depth_ == 0) {
            owner_ = std::thread::id();
            cv_.notify_all();
        }
    }

    // Gives the line back entirely; returns how deep this thread held it (0: not at all).
    int releaseAll()
    {
        std::lock_guard lk(m_);
        if (depth_ == 0 || owner_ != std::this_thread::get_id())
            return 0;
        const int held = depth_;
        depth_ = 0;
        owner_ = std::thread::id();
        cv_.notify_all();
        return held;
    }

    void reacquire(int depth)
    {
        if (depth <= 0)
            return;
        lock();
        std::lock_guard lk(m_);
        depth_ = depth;
    }

    bool heldByThisThread() const
    {
        std::lock_guard lk(m_);
        return depth_ > 0 && owner_ == std::this_thread::get_id();
    }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::thread::id owner_;
    int depth_ = 0;
    int urgent_ = 0;
};

// Holds the line for one scope.
class LineLease {
public:
    explicit LineLease(LineLock& lock, bool urgent = false) : lock_(&lock) { lock_->lock(urgent); }
    ~LineLease()
    {
        if (lock_)
            lock_->unlock();
    }
    LineLease(LineLease&& o) noexcept : lock_(o.lock_) { o.lock_ = nullptr; }
    LineLease(const LineLease&) = delete;
    LineLease& operator=(const LineLease&) = delete;
    LineLease& operator=(LineLease&&) = delete;

private:
    LineLock* lock_;
};

} // namespace qz::device
