#pragma once
// The motor driver's behaviour: commands in, replies out, with the parameter
// table, the two axes and the hand display behind the mailbox. Knows nothing
// of the line: the unit feeds it complete, checked requests.
//
// Time is passed in; every call first brings the model up to that time.
// Not thread-safe: the unit guards it with its lock.

#include "Axis.h"
#include "Framing.h"
#include "ParameterTable.h"
#include "Simulator.h"

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace qzsim {

struct Response {
    enum class Kind { Reply, Refusal } kind = Kind::Reply;
    std::vector<std::uint8_t> data;   // reply data
    std::uint8_t error = 0;           // refusal code
    LineMode next = LineMode::Driver; // line mode once the response is on the line
};

class Driver {
public:
    Driver(ParameterTable table, const Options& options, Clock::time_point now);

    Response handle(const Request& request, Clock::time_point now);
    void advance(Clock::time_point now);

    LineMode mode() const { return mode_; }
    void enterMode(LineMode mode) { mode_ = mode; }
    void powerCycle(Clock::time_point now);

    ParameterTable& table() { return table_; }
    const ParameterTable& table() const { return table_; }
    // A write as the PC would make it, with its side effects; false if no such cell.
    bool write(std::string_view name, int row, int column, std::int32_t value, Clock::time_point now);

    std::uint16_t statusRegister() const;
    const Axis& axis(int a) const { return axes_[static_cast<std::size_t>(a & 1)]; }

    // The version a newly programmed firmware reports (identification / display mailbox).
    void setVersion(std::uint8_t major, std::uint8_t minor)
    {
        options_.identity.versionMajor = major;
        options_.identity.versionMinor = minor;
    }
    void setDisplayVersion(std::uint8_t major, std::uint8_t minor)
    {
        options_.displayIdentity.versionMajor = major;
        options_.displayIdentity.versionMinor = minor;
    }
    void setDisplayPresent(bool present) { displayPresent_ = present; }
    void setDisplayAnswerDelay(Millis delay) { options_.displayAnswerDelay = delay; }
    int displayNotifications() const { return notifications_; }
    void raiseDiagnosis(int axis, std::int32_t code, Clock::time_point now);
    int commandCount(std::uint8_t command) const;
    void countCommand(std::uint8_t command) { ++counts_[command]; }

private:
    Response refuse(DeviceError e) const;
    Response identify() const;
    Response parameterCommand(const Request& r, Clock::time_point now);
    void afterWrite(const Parameter& p, int row, int column, Clock::time_point now);
    void mailboxRequest(std::int32_t code, Clock::time_point now);
    void answerDisplay();
    double speed(const char* name, double configured, int axis) const;
    std::optional<Axis::Limits> limits(int axis) const;
    void refreshSleep();
    void refreshLiveValues(Clock::time_point now);
    void resetModel(Clock::time_point now);

    ParameterTable table_;
    Options options_;
    std::array<Axis, 2> axes_;
    std::array<bool, 2> diagnosis_{};
    LineMode mode_ = LineMode::Driver;
    Clock::time_point resetEnds_{};
    bool displayPresent_ = true;
    std::int32_t pendingRequest_ = 0;
    Clock::time_point answerDue_{};
    int notifications_ = 0;
    std::int32_t temperatureAt(Clock::time_point now) const;
    std::int32_t temperatureBase_ = 200;
    Clock::time_point temperatureSince_{};
    std::map<std::uint8_t, int> counts_;
};

} // namespace qzsim
