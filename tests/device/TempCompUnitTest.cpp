// Temperature compensation run by the unit's owner against the simulated unit
// drifting on its model clock: the focuser follows, and a client's hold (an
// exposure) keeps it still.
#include "Unit.h"

#include "Configmodule.h"
#include "Simulator.h"
#include "TempCompSettings.h"
#include "TempFit.h"
#include "IniFile.h"
#include "TempDir.h"

#include <QFile>

#include <QByteArray>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>

using namespace qz;
using namespace qz::device;
using namespace std::chrono_literals;

namespace {

class TempCompUnit : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("QZ_PORTS_DIR", QByteArray::fromStdString((folder / "ports").string()));
        std::filesystem::create_directories(folder / "ports");
        const auto start = qzsim::Clock::now();
        auto clock = [this, start] { return start + std::chrono::milliseconds(elapsedMs.load()); };
        qzsim::Options o;
        o.configFile = QZ_SOURCE_DIR "/data/config/default/config.xml";
        o.sleepAfter = qzsim::Millis(-1);
        o.now = clock;
        o.temperatureDriftPerMinute = -2.0 / 60; // cooling by 2 degrees an hour
        o.temperatureNoise = 0.1;
        sim = std::make_unique<qzsim::Unit>(o);
        ASSERT_TRUE(sim->start()) << sim->lastError();
        std::filesystem::create_symlink(sim->portPath(), folder / "ports" / "COM3");
        Unit::Options u;
        u.pollTimer = std::make_unique<ManualTickTimer>();
        u.clock = clock;
        unit = std::make_unique<Unit>(std::move(u));
        ASSERT_EQ(unit->conf().LoadConfiguration(QZ_SOURCE_DIR "/data/config/default/config.xml"), "");
        ASSERT_TRUE(unit->Connect("COM3", true).ok());
        QObject::connect(unit.get(), &Unit::tempCompLog, [this](const QString& l) { log << l; });
    }
    void TearDown() override
    {
        unit.reset();
        sim.reset();
        qunsetenv("QZ_PORTS_DIR");
    }
    // Model time passes by one cadence step and the unit polls once.
    void cycle()
    {
        elapsedMs += Step.count();
        ASSERT_EQ(unit->pollOnce().outcome, Outcome::Ok);
    }
    std::int32_t position() const { return sim->position(0); }

    static constexpr std::chrono::milliseconds Step{5000};
    test::TempDir folder;
    std::atomic<long long> elapsedMs{0};
    std::unique_ptr<qzsim::Unit> sim;
    std::unique_ptr<Unit> unit;
    QStringList log;
};

} // namespace

TEST_F(TempCompUnit, FocuserFollowsADriftingNightWithinTheDeadBandAndOnlyBetweenExposures)
{
    ASSERT_TRUE(unit->MoveFocuser(10000).ok());
    for (int i = 0; i < 10; ++i)
        cycle();
    ASSERT_EQ(position(), 10000);

    TempCompSettings s;
    s.enabled = true;
    s.coefficient = -40;
    ASSERT_EQ(unit->setTempComp(s), "");
    const int band = s.effectiveDeadBand();
    EXPECT_EQ(band, 4);

    // Averaging until the window is full; the first full average is the reference.
    std::optional<double> reference;
    while (!reference) {
        cycle();
        if (unit->tempCompStatus().state == TempCompState::Tracking)
            reference = unit->averagedTemperature();
    }
    const std::int32_t start = position();

    // Four hours of 5-minute exposures with a minute between them.
    int exposures = 0;
    std::vector<TemperaturePoint> focused; // as an operator would record them between exposures
    while (elapsedMs.load() < 4 * 3600 * 1000) {
        unit->holdTempComp(true);
        const std::int32_t before = position();
        for (int i = 0; i < 60; ++i)
            cycle();
        ASSERT_EQ(position(), before) << "moved during an exposure";
        ASSERT_EQ(unit->tempCompStatus().state, TempCompState::Held);
        unit->holdTempComp(false);
        for (int i = 0; i < 12; ++i)
            cycle();
        ++exposures;
        const double expected = start - 40 * (*unit->averagedTemperature() - *reference);
        ASSERT_LE(std::abs(position() - expected), band)
            << "after exposure " << exposures << ": " << position() << " vs " << expected;
        focused.push_back({*unit->averagedTemperature(), double(position())});
    }
    // The coefficient learned from that record is the drift the focuser followed.
    const TemperatureFit fit = fitTemperatureSlope(focused);
    ASSERT_TRUE(fit.ok()) << fit.error;
    EXPECT_NEAR(fit.slope, -40.0, std::max(3 * fit.slopeError, 1.0)) << "± " << fit.slopeError;
    // About 8 degrees colder: the focuser went out by about 320 steps.
    EXPECT_NEAR(position() - start, 40 * 8.0, 2 * band);
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.last().contains("°C") && log.last().contains("steps")) << log.last().toStdString();

    // An operator's own move is the new reference: no catch-up afterwards.
    ASSERT_TRUE(unit->MoveFocuser(position() - 100).ok());
    const std::int32_t refocused = position() - 100;
    for (int i = 0; i < 6; ++i)
        cycle();
    EXPECT_EQ(position(), refocused);
}

TEST_F(TempCompUnit, SettingsKeepInCfgIniAndBadOnesAreRefused)
{
    const QString ini = QString::fromStdString((folder / "cfg.ini").string());
    {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[SETUP]\ncomPort=COM3\n");
    }
    TempCompSettings s;
    s.enabled = true;
    s.coefficient = -37.5;
    s.deadBand = 6;
    ASSERT_EQ(saveTempCompSettings(ini, s), "");
    const TempCompLoad back = loadTempCompSettings(ini);
    EXPECT_EQ(back.error, "");
    EXPECT_TRUE(back.settings.enabled);
    EXPECT_EQ(back.settings.coefficient, -37.5);
    EXPECT_EQ(back.settings.deadBand, 6);
    EXPECT_EQ(IniFile(ini).readString("SETUP", "comPort", ""), "COM3");

    s.coefficient = 1e6;
    EXPECT_NE(saveTempCompSettings(ini, s), "");
    EXPECT_EQ(loadTempCompSettings(ini).settings.coefficient, -37.5);
    IniFile(ini).writeString("TEMPCOMP", "coefficient", "lots");
    const TempCompLoad bad = loadTempCompSettings(ini);
    EXPECT_NE(bad.error, "");
    EXPECT_EQ(bad.settings.coefficient, 0);
    EXPECT_EQ(unit->setTempComp(s), s.validate());
}
