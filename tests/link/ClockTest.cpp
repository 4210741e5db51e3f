/*
 * Installing a ManualClock through ScopedClock routes qz::clock() to it, sleeps move its time, and
 * leaving the scope restores the system clock.
 */
#include "Clock.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(Clock, ManualClockReplacesTheSystemClockWhileInstalled)
{
    qz::ManualClock manual;
    {
        qz::ScopedClock scoped(manual);
        auto t0 = qz::clock().now();
        qz::clock().sleepFor(200ms);
        EXPECT_EQ(qz::clock().now() - t0, 200ms);
        EXPECT_EQ(manual.slept(), 200ms);
    }
    EXPECT_EQ(&qz::clock(), &qz::systemClock());
}
