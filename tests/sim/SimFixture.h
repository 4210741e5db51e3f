#pragma once
// A started simulator with a test clock and a PC-side client on its terminal.

#include "Simulator.h"
#include "WireClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace qzsim::test {

// The unit's model time; moves only when a test says so.
struct TestClock {
    std::atomic<std::int64_t> ns{0};
    Clock::time_point base = Clock::now();
    Clock::time_point now() const { return base + std::chrono::nanoseconds(ns.load()); }
    void advance(std::chrono::nanoseconds d) { ns += d.count(); }
};

class SimTest : public ::testing::Test {
protected:
    Options options()
    {
        Options o;
        o.configFile = QZ_SOURCE_DIR "/data/config/default/config.xml";
        o.now = [this] { return clock.now(); };
        return o;
    }

    void startWith(Options o)
    {
        unit = std::make_unique<Unit>(std::move(o));
        ASSERT_TRUE(unit->start()) << unit->lastError();
        pc = std::make_unique<WireClient>(unit->portPath());
        ASSERT_TRUE(pc->isOpen());
    }
    void SetUp() override {}

    // A request that must be acknowledged; returns the reply data.
    Bytes ok(std::uint8_t command, const Bytes& payload = {})
    {
        auto r = pc->transact(command, payload);
        EXPECT_TRUE(pc->lastEchoOk());
        EXPECT_TRUE(r && r->acknowledged && r->checksumOk) << "command " << int(command);
        return r ? r->data : Bytes{};
    }
    // Reads a parameter cell over the line (command 133), big-endian; four
    // bytes read as signed, shorter values as unsigned.
    std::int64_t read(std::uint8_t code, std::uint8_t column = 0, std::uint8_t row = 0)
    {
        Bytes d = ok(133, {code, row, column});
        std::uint32_t v = 0;
        for (auto b : d)
            v = (v << 8) | b;
        return d.size() == 4 ? std::int64_t(std::int32_t(v)) : std::int64_t(v);
    }
    void write(std::uint8_t code, std::uint8_t column, const Bytes& value)
    {
        Bytes p(2 + value.size());
        p[0] = code;
        p[1] = column;
        std::copy(value.begin(), value.end(), p.begin() + 2);
        ok(129, p);
    }
    std::uint16_t status() { return static_cast<std::uint16_t>(read(code::status)); }

    TestClock clock;
    std::unique_ptr<Unit> unit;
    std::unique_ptr<WireClient> pc;
};

inline Bytes be32(std::int32_t v)
{
    auto u = static_cast<std::uint32_t>(v);
    return {std::uint8_t(u >> 24), std::uint8_t(u >> 16), std::uint8_t(u >> 8), std::uint8_t(u)};
}

} // namespace qzsim::test
