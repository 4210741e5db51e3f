#pragma once
// Another master already driving the bus: it assigns the library an address,
// logs in to it, asks its identity and hands the bus over (command 12). From
// then on it is a slave at its own address: it answers check, login,
// identify, its slave table (command 14), poll (15) and the hand-back (12).

#include "SimBusNode.h"
#include "bus/QzBus.h"

namespace qzsim::bus {

struct TableEntry {
    std::uint8_t address;
    std::uint16_t serial;
};

struct ForeignMasterConfig {
    std::uint8_t ownAddress = 200;
    std::uint16_t ownSerial = 0xBEEF;
    std::uint8_t assignAddress = 7; // given to the library
    std::uint16_t assignSerial = 0x4321;
    std::vector<TableEntry> table{};
    BusIdentity identity{1, 5, 0, 0, 0};
    bool handOver = true;  // false: keep talking, never hand over
    int probeCommand = -1; // sent once before the hand-over; its answer code is kept
    std::chrono::milliseconds resendAfter{250};
};

class SimForeignMaster : public BusNode {
public:
    explicit SimForeignMaster(ForeignMasterConfig config = {});
    void hear(std::uint8_t b, Bytes& out) override;
    void idle(std::chrono::steady_clock::time_point now, Bytes& out) override;

    bool handedOver() const { return step_ == Step::Slave; }
    bool handedBack() const { return handedBack_; }
    // Address and serial the library sent with the hand-back.
    const Bytes& handBackData() const { return handBackData_; }
    // Identity the library reported while it was a slave.
    const Bytes& libraryIdentity() const { return libraryIdentity_; }
    int tableRequests() const { return tableRequests_; }
    int probeAnswerCode() const { return probeAnswer_; }
    void setPollAnswer(Bytes answer) { pollAnswer_ = std::move(answer); }

private:
    enum class Step { Assign, Login, Identify, Probe, HandOver, Slave };
    void sendStep(std::chrono::steady_clock::time_point now, Bytes& out);
    void handleAsSlave(const Bytes& body, bool scrambled, std::uint8_t address, Bytes& out);
    void answer(std::uint8_t code, const Bytes& data, bool scrambled, Bytes& out);

    ForeignMasterConfig config_;
    Step step_ = Step::Assign;
    bool awaiting_ = false;
    std::chrono::steady_clock::time_point sentAt_{};
    std::uint8_t libKey_ = 0; // key for talking to the library
    std::uint8_t k_ = 0;
    AnswerReader answers_;
    RequestReader requests_;
    bool loggedIn_ = false;
    std::uint8_t ownKey_ = 0;
    bool handedBack_ = false;
    Bytes handBackData_;
    Bytes libraryIdentity_;
    Bytes pollAnswer_;
    int tableRequests_ = 0;
    int probeAnswer_ = -1;
};

} // namespace qzsim::bus
