#pragma once
// Line time for the simulated line (qzsim::LineClock) that moves only when a
// test says so. A wait ends when the time is reached or the owner's wake-up
// descriptor fires, as with the real clock.

#include "LineClock.h"

#include <condition_variable>
#include <mutex>
#include <poll.h>

namespace qz::test {

class ManualLineClock : public qzsim::LineClock {
public:
    time_point now() override
    {
        std::lock_guard lock(mutex_);
        return now_;
    }
    bool waitUntil(time_point until, int wakeFd) override
    {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                // Short slices, so that the descriptor is watched too.
                if (advanced_.wait_for(lock, std::chrono::milliseconds(2), [&] { return now_ >= until; }))
                    return true;
            }
            pollfd p{wakeFd, POLLIN, 0};
            if (wakeFd >= 0 && ::poll(&p, 1, 0) > 0)
                return false;
        }
    }
    void advance(std::chrono::nanoseconds d)
    {
        std::lock_guard lock(mutex_);
        now_ += d;
        advanced_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable advanced_;
    time_point now_{std::chrono::seconds(1000)};
};

} // namespace qz::test
