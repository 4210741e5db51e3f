#pragma once
// A simulated bus slave: a boot loader (identity kind 250, version 0) or an
// application that leaves for its boot loader on command 2. Answers scan,
// check, login, identify, line settings, poll, memory reads and the
// programming commands, and records every programmed line.

#include "SimBusNode.h"
#include "bus/QzBus.h"

#include <deque>

namespace qzsim::bus {

struct SlaveConfig {
    std::uint8_t address = 0;
    std::uint16_t serial = 0x1234;
    BusIdentity identity{250, 0, 1, 2, 3};
    bool lineEchoes = false;  // each byte of a request to this slave comes back
    bool announceEcho = true; // scan and check answers carry the echo byte
    bool wide = false;
    bool finishOnEnd = false; // restart into the application after command 35
};

enum class Fault {
    Silent,
    Busy,
    Reject,
    Refuse147,
    Refuse215,
    UnknownCode,
    BadChecksum,
    Truncated, // half an answer, then silence
    Garbage,   // bytes that are no answer at all
};

struct ProgrammedLine {
    std::uint8_t command;
    Bytes data;
};

class SimBusSlave : public BusNode {
public:
    explicit SimBusSlave(SlaveConfig config = {});
    void hear(std::uint8_t b, Bytes& out) override;

    // Back to power-on: logged out, boot-loader state as configured.
    void reset();

    // The next `count` requests to this slave (scrambled ones) meet the fault.
    void injectFaults(Fault fault, int count);
    // Data line `index` (0 = first after the begin command) meets the fault
    // the first `times` times it arrives.
    void failDataLine(int index, int times, Fault fault = Fault::Silent);
    // Command `command` meets the fault the next `times` times it arrives.
    void failCommand(std::uint8_t command, int times, Fault fault = Fault::Silent);
    // The next `count` scans and checks go unanswered (a node still restarting).
    void ignoreScans(int count) { ignoreScans_ = count; }
    void setPollAnswer(Bytes answer) { pollAnswer_ = std::move(answer); }
    void setReadAnswer(Bytes answer) { readAnswer_ = std::move(answer); }

    // Records.
    const std::vector<ProgrammedLine>& programmed() const { return programmed_; }
    const std::vector<ProgrammedLine>& currentPass() const { return pass_; }
    int begins() const { return begins_; }
    int ends() const { return ends_; }
    int logins() const { return logins_; }
    int scans() const { return scans_; }
    bool leftForBootLoader() const { return leftForBoot_; }
    bool finished() const { return finished_; }
    bool echoing() const { return config_.lineEchoes; }
    std::uint32_t busRate() const { return busRate_; }
    // Plain bodies of every request addressed to this slave, in order.
    const std::vector<Bytes>& requests() const { return requests_; }
    const BusIdentity& identity() const { return identity_; }
    std::uint8_t key() const { return key_; }

private:
    int keyFor(std::uint8_t address) const;
    void handle(const Bytes& body, bool scrambled, std::uint8_t address, Bytes& out);
    void handleCommand(std::uint8_t command, const Bytes& data, Bytes& out);
    void answer(std::uint8_t code, const Bytes& data, bool scrambled, Bytes& out, bool badSum = false);
    Bytes scanFlags() const;

    SlaveConfig config_;
    BusIdentity identity_;
    RequestReader reader_;
    bool loggedIn_ = false;
    std::uint8_t key_ = 0;
    bool echoThisFrame_ = false;

    std::deque<Fault> faults_;
    int failIndex_ = -1;
    int failTimes_ = 0;
    Fault failFault_ = Fault::Silent;
    int failCommand_ = -1;
    int failCommandTimes_ = 0;
    Fault failCommandFault_ = Fault::Silent;
    int ignoreScans_ = 0;
    Bytes pollAnswer_;
    Bytes readAnswer_{1, 2, 3, 4};

    std::vector<ProgrammedLine> programmed_;
    std::vector<ProgrammedLine> pass_;
    std::vector<Bytes> requests_;
    int begins_ = 0;
    int ends_ = 0;
    int logins_ = 0;
    int scans_ = 0;
    bool leftForBoot_ = false;
    bool finished_ = false;
    std::uint32_t busRate_ = 0;
};

} // namespace qzsim::bus
