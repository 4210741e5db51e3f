#include "LineClock.h"

#include <poll.h>
#include <time.h>

namespace qzsim {

namespace {

class RealLineClock final : public LineClock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    bool waitUntil(time_point until, int wakeFd) override
    {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now()).count();
            if (left <= 0)
                return true;
            // Nanoseconds, not poll()'s milliseconds: at 9600 baud a byte
            // lasts 1.04 ms, and rounding every wait up would double it.
            const timespec ts{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
            pollfd p{wakeFd, POLLIN, 0}; // a negative descriptor is ignored: a plain sleep
            if (::ppoll(&p, 1, &ts, nullptr) > 0 && (p.revents & POLLIN))
                return false;
        }
    }
};

} // namespace

LineClock& realLineClock()
{
    static RealLineClock clock;
    return clock;
}

std::chrono::nanoseconds WirePacer::byteTime(int baud)
{
    return std::chrono::nanoseconds(baud > 0 ? 10'000'000'000LL / baud : 0);
}

LineClock::time_point WirePacer::reserve(std::size_t bytes, int baud, LineClock::time_point handedOver)
{
    if (free_ < handedOver)
        free_ = handedOver;
    free_ += byteTime(baud) * static_cast<long>(bytes);
    return free_;
}

} // namespace qzsim
