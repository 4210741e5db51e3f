// The owner going away while its cadence is polling: the panel, qzserver and
// the driver server all end this way, and a tick may be under way then.
#include "Unit.h"

#include "Configmodule.h"
#include "Simulator.h"
#include "TempDir.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

using namespace qz;
using namespace qz::device;

namespace {

// The real thread cadence with its first tick held at the door until the
// cadence is finished or destroyed: a tick that is still under way when its
// owner goes, whatever the machine's load.
class HeldTick : public ThreadTickTimer {
public:
    ~HeldTick() override { open(); } // before the base waits for the tick
    void finish() override
    {
        open();
        ThreadTickTimer::finish();
    }
    // After the owner has set onTick and before the cadence starts; ended
    // counts the ticks that came to their end and outlives the timer.
    void hold(std::atomic<int>& ended)
    {
        auto inner = onTick;
        onTick = [this, inner, &ended] {
            if (!announced_) {
                announced_ = true;
                entered_.set_value();
                std::unique_lock lk(m_);
                cv_.wait(lk, [this] { return open_; });
            }
            inner();
            ++ended;
        };
    }
    void waitUntilUnderWay() { entered_.get_future().wait(); }

private:
    void open()
    {
        {
            std::lock_guard lk(m_);
            open_ = true;
        }
        cv_.notify_all();
    }
    std::promise<void> entered_;
    bool announced_ = false; // the tick thread's own
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

TEST(UnitLifetime, ATickUnderWayWhenTheOwnerGoesEndsWhileItsCadenceIsThere)
{
    qz::test::TempDir folder;
    qputenv("QZ_PORTS_DIR", QByteArray::fromStdString((folder.path() / "ports").string()));
    std::filesystem::create_directories(folder.path() / "ports");
    qzsim::Options o;
    o.configFile = QZ_SOURCE_DIR "/data/config/default/config.xml";
    o.sleepAfter = qzsim::Millis(-1);
    qzsim::Unit sim(o);
    ASSERT_TRUE(sim.start()) << sim.lastError();
    std::filesystem::create_symlink(sim.portPath(), folder.path() / "ports" / "COM3");

    std::atomic<int> ended{0};
    auto timer = std::make_unique<HeldTick>();
    HeldTick& ticks = *timer; // the unit's until it goes
    Unit::Options options;
    options.pollTimer = std::move(timer);
    auto unit = std::make_unique<Unit>(std::move(options));
    ticks.hold(ended);
    ASSERT_EQ(unit->conf().LoadConfiguration(QZ_SOURCE_DIR "/data/config/default/config.xml"), "");
    ASSERT_TRUE(unit->Connect("COM3", true).ok()); // starts the cadence
    ticks.waitUntilUnderWay();

    // The owner goes with the tick under way: the tick ends first, and it
    // still finds the cadence it asks whether polling goes on.
    unit.reset();
    EXPECT_EQ(ended.load(), 1);
    qunsetenv("QZ_PORTS_DIR");
}

} // namespace
