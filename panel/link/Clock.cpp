/*
 * Supplies the clock in force: an atomic pointer overrides a static steady-clock instance whenever
 * it is non-null.
 */
#include "Clock.h"

#include <atomic>
#include <thread>

namespace qz {

namespace {

class SystemClock final : public Clock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void sleepFor(std::chrono::microseconds d) override
    {
        if (d.count() > 0)
            std::this_thread::sleep_for(d);
    }
};

std::atomic<Clock*> g_clock{nullptr};

} // namespace

Clock& systemClock()
{
    static SystemClock c;
    return c;
}

Clock& clock()
{
    Clock* c = g_clock.load(std::memory_order_acquire);
    return c ? *c : systemClock();
}

Clock* setClock(Clock* c)
{
    Clock* previous = g_clock.exchange(c, std::memory_order_acq_rel);
    // Never returns null, so ScopedClock can hand the result straight back to setClock.
    return previous ? previous : &systemClock();
}

} // namespace qz
