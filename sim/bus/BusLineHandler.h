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

    // The simulated firmware carries its version in a data line whose bytes
    // start with 'Q' 'Z' 'V' followed by the major and the minor version
    // (as text ":515A56" + two hex bytes, e.g. ":515A560205" for 2.5); the
    // last such line of the last completed pass counts. The rest of the
    // firmware is opaque. After the driver's boot loader hands the line back
    // the unit identifies with that version; after transparent mode ends, the
    // display reports it through the mailbox.
    std::optional<std::pair<std::uint8_t, std::uint8_t>> programmedVersion() const override;

private:
    SlaveConfig config_;
    mutable std::mutex mutex_;
    SimBusSlave slave_;
};

// The driver's boot loader at address 0: hands the line back after the end
// of programming (the driver restarts into its application).
std::shared_ptr<BusLineHandler> makeDriverBootLoader();
// The display's boot loader at address 0, reached in transparent mode.
// Transparent mode ends with the panel's break, which cannot cross a
// pseudo-terminal: in-process tests play it with Unit::leaveTransparentMode().
// endTransparentAfterProgramming is the stand-in for a unit without such a
// test around it (the qzsim program): the end of a completed programming pass
// ends transparent mode, as the panel's break right after it would. A failed
// pass leaves the line transparent, as on the real unit.
std::shared_ptr<BusLineHandler> makeDisplayBootLoader(bool endTransparentAfterProgramming = false);

} // namespace qzsim::bus
