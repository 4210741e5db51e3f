#pragma once
// Drives the bus library the way the panel does: dlopen by file name, the two
// factory exports, and every operation called by its slot number in the
// operation table. Slot numbers here are written out independently of the
// shared header so that a header that drifts is caught.

#include "LentBusTime.h"
#include "SimBusLine.h"
#include "SimBusSlave.h"
#include "TempDir.h"
#include "bus/QzBus.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qzbustest {

enum Slot : int {
    IsOpen = 0,
    BusConnect,
    BusDisconnect,
    Command,
    CheckSlave,
    IdentifySlave,
    SetPortNumber,
    GetPortNumber,
    SetPortName,
    GetPortName,
    SetMaxPortNumber,
    GetMaxPortNumber,
    SetBaudRate,
    GetBaudRate,
    SetProgBaudRate,
    GetProgBaudRate,
    SetReadTimeout,
    GetReadTimeout,
    SetIntervalTimeout,
    GetIntervalTimeout,
    SetProgMode,
    GetProgMode,
    SetEcho,
    GetEcho,
    SetRetries,
    GetRetries,
    SetUserFlag,
    GetUserFlag,
    SetListenTime,
    GetListenTime,
    SetAnswerDelay,
    GetAnswerDelay,
    SetLastAddress,
    GetLastAddress,
    SetOwnIdentity,
    GetOwnIdentity,
    SelectSlaveIndex,
    GetSlaveIndex,
    SelectSlaveAddress,
    GetSlave,
    GetSlaveCount,
    ReadMem,
    WriteMem,
    ReadMemSel,
    WriteMemSel,
    ReadMemExt,
    WriteMemExt,
    ReadMemPair,
    WriteMemPair,
    ReadMemAlt,
    WriteMemAlt,
    ReadBlock,
    ReadMemLong,
    WriteMemLong,
    ProgramFile,
    SetProgressCallback,
    GetLastError,
    ClearError,
    SendBreak,
    OpenPort,
    ClosePort,
    SelectSlave,
    GetHandoverMaster,
    SetRestartDelay,
    GetRestartDelay,
    SetBusBaudRate,
    IsBusConnected,
    Rejoin,
    PollMaster,
    SetBroadcast,
    GetBroadcast,
    SetFirstAddress,
    GetFirstAddress,
    FindPort,
    FindPortAndConnect,
    RescanSlave,
    AddSlave,
    RemoveSlave,
    SetProgEcho,
    GetProgEcho,
    SetBusEcho,
    ProgramStream,
    SetScanTimeout,
    GetScanTimeout,
    SetEchoOnRetry,
    GetEchoOnRetry
};
static_assert(GetEchoOnRetry == 85);

// The loaded library, shared by all tests of the process (loaded once, as
// the panel does; never unloaded).
struct Library {
    void* handle = nullptr;
    BusCreateFn create = nullptr;
    BusDestroyFn destroy = nullptr;
    BusVersionFn version = nullptr;
    static Library& get();
};

// One protocol object, called by slot.
class Bus {
public:
    Bus();
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    void* object() const { return obj_; }
    template <typename R, typename... A> R call(int slot, A... args)
    {
        void** table = *static_cast<void***>(obj_);
        return reinterpret_cast<R (*)(void*, A...)>(table[slot])(obj_, args...);
    }
    std::int32_t error() { return call<std::int32_t>(GetLastError); }
    BusSlave* slave() { return call<BusSlave*>(GetSlave); }

    // Line settings that keep pty tests quick.
    void quick();

private:
    void* obj_ = nullptr;
};

// A temporary ports folder (QZ_PORTS_DIR) with a simulated line linked as COM<n>.
class PortsFolder {
public:
    PortsFolder();
    ~PortsFolder();
    std::string dir() const { return temp_.str(); }
    // Links the line's pty as COM<number> in the folder.
    void link(const qzsim::bus::SimBusLine& line, int number);

private:
    qz::test::TempDir temp_;
};

// One line on COM1 with nodes, and a bus object connected as master.
struct Rig {
    PortsFolder ports;
    qzsim::bus::SimBusLine line;
    // The library's deadlines wait while the nodes are still answering.
    qz::test::LentBusTime busTime{[this] { return line.working(); }};
    Bus bus;
    Rig() { ports.link(line, 1); }
    std::shared_ptr<qzsim::bus::SimBusSlave> addSlave(const qzsim::bus::SlaveConfig& c);
    // Scans [first, last] with listen time 0 and reports the result.
    bool connect(std::uint32_t first = 0, std::uint32_t last = 3);
    template <typename F> auto inspect(F f)
    {
        decltype(f()) r{};
        line.withLock([&] { r = f(); });
        return r;
    }
};

// Firmware text with the given data lines after the header.
std::string firmwareText(const std::vector<std::string>& lines, bool lowerHeader = false);

} // namespace qzbustest
