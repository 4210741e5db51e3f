#include "LentBusTime.h"

#include "bus/QzBus.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <time.h>

namespace qz::test {

namespace {

std::atomic<LentBusTime*> g_lender{nullptr};
std::atomic<std::int64_t> g_stood{0}; // nanoseconds the lent time stood still

std::int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t lentNow()
{
    return steadyNs() - g_stood.load();
}

int lentWaitReadable(int fd, std::int64_t until)
{
    // Short slices: after each one the peer is asked whether it was still busy.
    constexpr std::int64_t kSlice = 2'000'000;
    for (;;) {
        const std::int64_t left = until - lentNow();
        if (left <= 0)
            return 0;
        const std::int64_t slice = left < kSlice ? left : kSlice;
        const timespec ts{static_cast<time_t>(slice / 1'000'000'000), static_cast<long>(slice % 1'000'000'000)};
        const std::int64_t before = steadyNs();
        pollfd p{fd, POLLIN, 0}; // a negative descriptor is ignored: a plain wait
        const int r = ::ppoll(&p, 1, &ts, nullptr);
        if (r < 0 && errno != EINTR)
            return -1;
        if (r > 0 && (p.revents & POLLIN))
            return 1;
        if (r > 0) // hang-up with nothing to read: wait the slice out instead of spinning
            ::nanosleep(&ts, nullptr);
        const LentBusTime* lender = g_lender.load();
        if (lender && lender->peerWorking())
            g_stood += steadyNs() - before;
    }
}

const BusHostTime kLentTime{&lentNow, &lentWaitReadable};

} // namespace

LentBusTime::LentBusTime(std::function<bool()> peerWorking) : peerWorking_(std::move(peerWorking))
{
    g_lender = this;
}

LentBusTime::~LentBusTime()
{
    g_lender = nullptr;
}

} // namespace qz::test

extern "C" __attribute__((visibility("default"))) const BusHostTime* qzbus_host_time()
{
    return &qz::test::kLentTime;
}
