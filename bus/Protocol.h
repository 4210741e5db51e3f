#pragma once
// Protocol layer of the bus object: frames, the transaction with its attempts
// and recovery, the master-side operations, the slave role used while
// listening for another master, and firmware programming.
//
// Request on the wire: 0xF0, address, then N, body and checksum, escaped
// (0xEF -> EF 00, 0xF0 -> EF 01) and, for addresses below 240, XOR-scrambled
// with the slave's key. Answers carry no start byte and no address.

#include "Physical.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace qzbus {

class LineSource;

// Frame bytes shared by the master's requests and the slave role's answers.
inline constexpr std::uint8_t kFrameStart = 0xF0;
inline constexpr std::uint8_t kFrameEscape = 0xEF;

// Answer codes, the byte after N in every answer.
inline constexpr std::uint8_t kAnswerAck = 100;      // done; answer data, if any, follow
inline constexpr std::uint8_t kAnswerRejected = 34;  // the slave refuses the request (error 15)
inline constexpr std::uint8_t kAnswerRefused147 = 147; // a further refusal of the slave's own (error 16)
inline constexpr std::uint8_t kAnswerRefused215 = 215; // another refusal of the slave's own (error 17)
inline constexpr std::uint8_t kAnswerBusy = 181;     // try again after the busy pause (error 14)

// Pseudo-addresses (high nibble F: never scrambled) and the top slave address.
inline constexpr std::uint8_t kLastSlaveAddress = 238;
inline constexpr std::uint8_t kLoginAddress = 250;     // login: target address and the key seed k
inline constexpr std::uint8_t kScanAddress = 251;      // scan, presence check and address assignment
inline constexpr std::uint8_t kIgnoredAddress = 252;   // taken by a listening node and dropped
inline constexpr std::uint8_t kAddressAssignment = 251; // first body byte of an assignment to 251
inline constexpr std::uint8_t kReservedAddress = 253;  // never used on the bus; a listening node drops it
inline constexpr std::uint8_t kBroadcastAddress = 254; // every node, nobody answers

// Commands (body 0x00, command, data) that the library itself sends.
inline constexpr std::uint8_t kCmdIdentify = 1;       // answer: the six identity bytes
inline constexpr std::uint8_t kCmdToBootLoader = 2;   // data 0x62: restart into the boot loader
inline constexpr std::uint8_t kBootLoaderKey = 0x62;  // the one data byte of kCmdToBootLoader
inline constexpr std::uint8_t kCmdBaudRate = 10;      // data: half the new rate, 16 bits low first
inline constexpr std::uint8_t kCmdEcho = 11;          // data: 1 echo off, 0 echo on
inline constexpr std::uint8_t kCmdHandOver = 12;      // data: sender's address, serial low, high: take the bus
inline constexpr std::uint8_t kCmdSlaveTable = 14;    // data: own address, serial, first index: page of the table
inline constexpr std::uint8_t kCmdPollMaster = 15;    // data kPollMasterAsk; answer bit 1: wants the bus back
inline constexpr std::uint8_t kPollMasterAsk = 0xAC;  // the request byte of kCmdPollMaster
inline constexpr std::uint8_t kCmdProgramBegin = 31;  // boot loader: a programming pass starts
inline constexpr std::uint8_t kCmdProgramHigh = 32;   // a '>' firmware line
inline constexpr std::uint8_t kCmdProgramExtra = 33;  // an '@' firmware line
inline constexpr std::uint8_t kCmdProgramData = 34;   // a ':' firmware line
inline constexpr std::uint8_t kCmdProgramEnd = 35;    // boot loader: the pass is complete, start it

// Memory operation codes, the first body byte of slots 41 to 53.
inline constexpr std::uint8_t kMemReadBlock = 0x02;  // read block number n
inline constexpr std::uint8_t kMemRead = 0x10;       // read at an 8- or 16-bit address
inline constexpr std::uint8_t kMemReadSel = 0x12;    // read in another memory space (selector or extra)
inline constexpr std::uint8_t kMemReadLong = 0x14;   // read at a 32-bit address
inline constexpr std::uint8_t kMemWrite = 0x18;      // write at an 8- or 16-bit address
inline constexpr std::uint8_t kMemWriteSel = 0x1A;   // write in another memory space
inline constexpr std::uint8_t kMemWriteLong = 0x1C;  // write at a 32-bit address

// Appends b to a wire buffer, escaping the two reserved bytes.
inline void appendEscaped(std::vector<std::uint8_t>& wire, std::uint8_t b)
{
    if (b == kFrameEscape || b == kFrameStart) {
        wire.push_back(kFrameEscape);
        wire.push_back(b == kFrameEscape ? 0x00 : 0x01);
    } else {
        wire.push_back(b);
    }
}

// The byte that makes a frame's bytes sum to zero.
template <typename It> std::uint8_t zeroSumComplement(It first, It last)
{
    std::uint8_t sum = 0;
    for (; first != last; ++first)
        sum = static_cast<std::uint8_t>(sum + *first);
    return static_cast<std::uint8_t>(-sum);
}

class TVyxMSBusProtocol final : public TVyxMSBusPhysical {
public:
    TVyxMSBusProtocol();
    ~TVyxMSBusProtocol();
    TVyxMSBusProtocol(const TVyxMSBusProtocol&) = delete;
    TVyxMSBusProtocol& operator=(const TVyxMSBusProtocol&) = delete;

    bool BusConnect() override;
    void BusDisconnect() override;
    bool Command(std::uint8_t command, std::uint8_t* data, std::int32_t* length, std::int32_t capacity) override;
    bool CheckSlave() override;
    bool IdentifySlave() override;
    bool SetProgMode(bool on) override;
    bool GetProgMode() override { return progModeOn(); }
    void SetRetries(std::uint32_t count) override;
    std::uint32_t GetRetries() override { return retries_; }
    void SetUserFlag(bool value) override;
    bool GetUserFlag() override { return userFlag_; }
    void SetListenTime(std::uint32_t milliseconds) override;
    std::uint32_t GetListenTime() override { return listenTime_; }
    void SetAnswerDelay(std::uint32_t milliseconds) override;
    std::uint32_t GetAnswerDelay() override { return answerDelay_; }
    void SetLastAddress(std::uint32_t address) override;
    std::uint32_t GetLastAddress() override { return lastAddress_; }
    void SetOwnIdentity(const BusIdentity* identity) override;
    void GetOwnIdentity(BusIdentity* identity) override;
    bool SelectSlaveIndex(std::int32_t index) override;
    std::int32_t GetSlaveIndex() override;
    bool SelectSlaveAddress(std::int32_t address) override;
    BusSlave* GetSlave() override;
    std::int32_t GetSlaveCount() override;
    std::int32_t ReadMem(std::uint32_t address, std::uint8_t* buffer, std::int32_t capacity,
                         std::int32_t extra) override;
    std::int32_t WriteMem(std::uint32_t address, const std::uint8_t* data, std::int32_t count,
                          std::int32_t extra) override;
    std::int32_t ReadMemSel(std::uint32_t address, std::uint8_t* buffer, std::int32_t capacity, std::int32_t value16,
                            std::int32_t selector) override;
    std::int32_t WriteMemSel(std::uint32_t address, const std::uint8_t* data, std::int32_t count, std::int32_t value16,
                             std::int32_t selector) override;
    std::int32_t ReadMemExt(std::uint32_t address, std::uint8_t* buffer, std::int32_t capacity, std::int32_t value16,
                            std::int32_t extra) override;
    std::int32_t WriteMemExt(std::uint32_t address, const std::uint8_t* data, std::int32_t count, std::int32_t value16,
                             std::int32_t extra) override;
    std::int32_t ReadMemPair(std::uint32_t address, std::uint8_t* buffer, std::int32_t capacity, std::int32_t first,
                             std::int32_t second, std::int32_t extra) override;
    std::int32_t WriteMemPair(std::uint32_t address, const std::uint8_t* data, std::int32_t count, std::int32_t first,
                              std::int32_t second, std::int32_t extra) override;
    std::int32_t ReadMemAlt(std::uint32_t address, std::uint8_t* buffer, std::int32_t capacity,
                            std::int32_t extra) override;
    std::int32_t WriteMemAlt(std::uint32_t address, const std::uint8_t* data, std::int32_t count,
                             std::int32_t extra) override;
    std::int32_t ReadBlock(std::int32_t number, std::uint8_t* buffer, std::int32_t capacity) override;
    std::int32_t ReadMemLong(std::uint32_t address, std::uint8_t* buffer, std::int32_t capacity,
                             std::int32_t extra) override;
    std::int32_t WriteMemLong(std::uint32_t address, const std::uint8_t* data, std::int32_t count,
                              std::int32_t extra) override;
    std::int32_t ProgramFile(const char* source, bool restart, ProgressCallback callback, void* context) override;
    void SetProgressCallback(ProgressCallback callback, void* context) override;
    bool SelectSlave(BusSlave* slave) override;
    BusSlave* GetHandoverMaster() override { return formerMaster_; }
    void SetRestartDelay(std::uint32_t milliseconds) override;
    std::uint32_t GetRestartDelay() override { return restartDelay_; }
    bool SetBusBaudRate(std::uint32_t rate) override;
    bool IsBusConnected() override { return IsOpen() && connected_; }
    bool Rejoin() override;
    bool PollMaster() override;
    void SetBroadcast(bool on) override;
    bool GetBroadcast() override { return broadcast_; }
    void SetFirstAddress(std::uint32_t address) override;
    std::uint32_t GetFirstAddress() override { return firstAddress_; }
    bool FindPortAndConnect() override;
    bool RescanSlave() override;
    bool AddSlave(std::int32_t address) override;
    bool RemoveSlave() override;
    bool SetBusEcho(bool on) override;
    std::int32_t ProgramStream(BusReadStream* stream, bool restart, ProgressCallback callback, void* context) override;
    void SetEchoOnRetry(bool on) override { echoOnRetry_ = on; }
    bool GetEchoOnRetry() override { return echoOnRetry_; }

private:
    enum class Role { Idle, Addressed, LoggedIn, Master };

    struct ScanReply {
        std::uint8_t flags = 0;
        std::int32_t echo = 0;
        std::uint16_t serial = 0;
    };

    static constexpr std::size_t kBufferSize = 256;
    static constexpr auto kRetryPause = std::chrono::milliseconds(100);
    static constexpr auto kBusyPause = std::chrono::milliseconds(500);

    // Request building: start, body bytes, then send() appends the checksum,
    // fixes N and runs the transaction. False when the body would not fit.
    void beginRequest(std::uint8_t address);
    bool append(std::uint8_t b);
    bool send();
    bool transaction();
    bool recover();
    bool readAnswer(bool scrambled, bool& goodButRefused, bool& done);
    std::vector<std::uint8_t> encodeRequest(const std::vector<std::uint8_t>& plain) const;
    const std::uint8_t* answerData() const { return answer_.data() + 2; }
    int answerDataCount() const { return answer_.size() >= 3 ? static_cast<int>(answer_.size()) - 3 : 0; }

    bool ready(bool needLogin);
    bool login();
    bool scanAddress(std::uint8_t address, ScanReply& reply);
    static void takeScanReply(BusSlave& slave, const ScanReply& reply);
    std::int32_t memoryOp(std::uint8_t code, std::uint32_t address, bool checkWide,
                          const std::vector<std::uint8_t>& fields, const std::uint8_t* data, std::int32_t count,
                          std::uint8_t* buffer, std::int32_t capacity);

    // Slave role while listening.
    bool listen();
    void receiveAsSlave(std::uint8_t b);
    void handleSlaveFrame();
    void answerAsSlave(std::uint8_t code, const std::vector<std::uint8_t>& data, bool scrambled);
    void resetReceiver();
    bool takeBusWhenSilent();
    bool buildSlaveList();
    void releaseSlaves();
    bool inList(const BusSlave* s) const;

    std::int32_t program(LineSource& source, bool restart, ProgressCallback callback, void* context);
    std::uint8_t tickLow() const;
    static void pause(std::chrono::milliseconds d);

    std::vector<std::uint8_t> tx_;
    std::vector<std::uint8_t> answer_;
    std::vector<std::uint8_t> rx_;
    std::uint8_t rxSum_ = 0;
    bool rxActive_ = false;
    bool rxEscape_ = false;
    bool rxScrambled_ = false;

    bool singleAttempt_ = false;
    bool programming_ = false;
    bool broadcast_ = false;
    std::uint32_t retries_ = 3;
    bool userFlag_ = true;
    std::uint32_t listenTime_ = 5000;
    std::uint32_t answerDelay_ = 0;
    std::uint32_t firstAddress_ = 0;
    std::uint32_t lastAddress_ = 20;
    std::uint32_t restartDelay_ = 500;
    bool echoOnRetry_ = false;
    ProgressCallback callback_ = nullptr;
    void* callbackContext_ = nullptr;

    Role role_ = Role::Idle;
    bool connected_ = false;
    bool rejoin_ = false;
    std::vector<std::unique_ptr<BusSlave>> slaves_;
    BusSlave* current_ = nullptr;
    BusSlave* formerMaster_ = nullptr; // owned by slaves_ while set
    BusSlave own_{};
    BusIdentity ownIdentity_{};
};

} // namespace qzbus
