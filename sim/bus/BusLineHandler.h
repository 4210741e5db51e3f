#pragma once
// Puts a simulated bus slave behind the simulated unit's line: while the
// driver runs its boot loader (or the line reaches the display in transparent
// mode) the unit hands every byte here.

#include "LineHandler.h"
#include "SimBusSlave.h"

#include <memory>
#include <mutex>

namespace qzsim::bus {

class BusLineHandler : public qzsim::LineHandler {
public:
    explicit BusLineHandler(SlaveConfig config) : config_(config), slave_(config) {}

    void begin() override;
    void onBytes(const std::uint8_t* data, std::size_t size, const Send& send) override;
    bool finished() const override;

    // Lines programmed in the last completed pass.
    std::vector<ProgrammedLine> programmed() const;

private:
    SlaveConfig config_;
    mutable std::mutex mutex_;
    SimBusSlave slave_;
};

// The driver's boot loader at address 0: hands the line back after the end
// of programming (the driver restarts into its application).
std::shared_ptr<BusLineHandler> makeDriverBootLoader();
// The display's boot loader at address 0, reached in transparent mode.
std::shared_ptr<BusLineHandler> makeDisplayBootLoader();

} // namespace qzsim::bus
