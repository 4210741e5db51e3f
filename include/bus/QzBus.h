#pragma once
// Calling contract of the bus library QZBUS.
//
// The caller loads the library by file name, looks up the exports named below
// and calls the object only through the position of its operations in the
// table of TVyxMSBus. The declaration order of the operations IS that table:
// never reorder, insert, overload or add a virtual destructor here.
//
// Failures are values: bool/count/pointer results plus the object's last error
// number (BusError), of which the first one of an operation is kept. No
// operation throws across the library boundary and none shows a message.
// Threads: the library creates none; one object is used by one thread at a time.

#include <cstdint>

// One node's identity as the node reports it. On the wire it is six bytes:
// kind, version low, version high, b4, b6, b5 (b6 before b5).
struct BusIdentity {
    std::uint8_t kind;     // 250 is what a boot loader reports
    std::uint16_t version; // 0: the node runs its boot loader, else its application
    std::uint8_t b4;
    std::uint8_t b5;
    std::uint8_t b6;
};

// One known slave. Created and owned by the library; callers only read it.
// A pointer stays valid until the slave is removed, the list is rebuilt or
// cleared, or the object is destroyed.
struct BusSlave {
    BusIdentity identity;
    std::uint8_t address; // 0 to 238
    std::uint8_t key;     // scrambling key, valid while loggedIn
    std::uint16_t serial;
    bool loggedIn;
    bool flag1;        // scan flags bit 1, kept for the caller
    bool wide;         // accepts 16-bit memory addresses
    std::int32_t echo; // 0 unknown, 1 the line echoes each byte, 2 no echo
};

struct DLLVersion {
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t release;
    std::uint32_t build;
};

// Progress of ProgramFile/ProgramStream, called on the caller's thread.
// phase 0, amount 0: an attempt starts, reset progress.
// phase 1, amount n: one more file line of n characters was processed.
// Returning false cancels programming (result 9).
using ProgressCallback = bool (*)(void* context, std::int32_t phase, std::int32_t amount);

enum BusError : std::int32_t {
    BusErrNone = 0,
    BusErrOpen = 1,         // port could not be opened
    BusErrNotOpen = 2,      // read or write with the port closed
    BusErrPortSetup = 3,    // port state or time-outs could not be read or set
    BusErrBaudTooHigh = 4,  // rate above the port's reported maximum
    BusErrRange = 5,        // parameter out of range
    BusErrBusy = 6,         // not allowed while the port is open or the bus connected
    BusErrWrite = 7,        // a write did not send all bytes
    BusErrShortRead = 8,    // fewer bytes than asked; also: every attempt failed
    BusErrNoAnswer = 9,     // a read returned nothing
    BusErrEcho = 10,        // echoed byte differs from the byte sent
    BusErrChecksum = 11,    // answer with a bad checksum
    BusErrNotMaster = 12,   // bus not connected, or not in the master state
    BusErrShortFrame = 13,  // request shorter than 3 bytes
    BusErrSlaveBusy = 14,   // answer code 181
    BusErrRejected = 15,    // answer code 34
    BusErrRefused147 = 16,  // answer code 147
    BusErrRefused215 = 17,  // answer code 215
    BusErrUnknownCode = 18, // any other answer code
    BusErrLogin = 19,       // login to the current slave failed
    BusErrNoSlave = 20,     // no current slave
    BusErrNoRoom = 21,      // answer or name does not fit the caller's buffer
    BusErrNotWide = 22,     // 16-bit address for a slave that does not take one
};

// Readable byte stream handed to ProgramStream. The library rewinds it and
// reads its whole content; the caller keeps ownership.
class BusReadStream {
public:
    // Positions the stream at its first byte; false if it cannot.
    virtual bool rewindToStart() = 0;
    // Reads up to count bytes into buffer; returns the number read, 0 at the
    // end of the stream, negative on a read failure.
    virtual std::int32_t readSome(std::uint8_t* buffer, std::int32_t count) = 0;

protected:
    ~BusReadStream() = default;
};

// The protocol object's operation table, slot 0 first. Parameters that are
// counts or capacities are signed; a negative "extra" field means "not sent".
class TVyxMSBus {
public:
    virtual bool IsOpen() = 0;        // 0
    virtual bool BusConnect() = 0;    // 1
    virtual void BusDisconnect() = 0; // 2
    virtual bool Command(std::uint8_t command, std::uint8_t* data, std::int32_t* length,
                         std::int32_t capacity) = 0;                 // 3
    virtual bool CheckSlave() = 0;                                   // 4
    virtual bool IdentifySlave() = 0;                                // 5
    virtual bool SetPortNumber(std::uint32_t number) = 0;            // 6
    virtual std::uint32_t GetPortNumber() = 0;                       // 7
    virtual bool SetPortName(const char* name) = 0;                  // 8
    virtual bool GetPortName(char* buffer, std::int32_t size) = 0;   // 9
    virtual bool SetMaxPortNumber(std::uint32_t number) = 0;         // 10
    virtual std::uint32_t GetMaxPortNumber() = 0;                    // 11
    virtual bool SetBaudRate(std::uint32_t rate) = 0;                // 12
    virtual std::uint32_t GetBaudRate() = 0;                         // 13
    virtual bool SetProgBaudRate(std::uint32_t rate) = 0;            // 14
    virtual std::uint32_t GetProgBaudRate() = 0;                     // 15
    virtual bool SetReadTimeout(std::int32_t milliseconds) = 0;      // 16
    virtual std::int32_t GetReadTimeout() = 0;                       // 17
    virtual bool SetIntervalTimeout(std::uint32_t milliseconds) = 0; // 18
    virtual std::uint32_t GetIntervalTimeout() = 0;                  // 19
    virtual bool SetProgMode(bool on) = 0;                           // 20
    virtual bool GetProgMode() = 0;                                  // 21
    virtual void SetEcho(bool on) = 0;                               // 22
    virtual bool GetEcho() = 0;                                      // 23
    virtual void SetRetries(std::uint32_t count) = 0;                // 24
    virtual std::uint32_t GetRetries() = 0;                          // 25
    virtual void SetUserFlag(bool value) = 0;                        // 26
    virtual bool GetUserFlag() = 0;                                  // 27
    virtual void SetListenTime(std::uint32_t milliseconds) = 0;      // 28
    virtual std::uint32_t GetListenTime() = 0;                       // 29
    virtual void SetAnswerDelay(std::uint32_t milliseconds) = 0;     // 30
    virtual std::uint32_t GetAnswerDelay() = 0;                      // 31
    virtual void SetLastAddress(std::uint32_t address) = 0;          // 32
    virtual std::uint32_t GetLastAddress() = 0;                      // 33
    virtual void SetOwnIdentity(const BusIdentity* identity) = 0;    // 34
    virtual void GetOwnIdentity(BusIdentity* identity) = 0;          // 35
    virtual bool SelectSlaveIndex(std::int32_t index) = 0;           // 36
    virtual std::int32_t GetSlaveIndex() = 0;                        // 37
    virtual bool SelectSlaveAddress(std::int32_t address) = 0;       // 38
    virtual BusSlave* GetSlave() = 0;                                // 39
    virtual std::int32_t GetSlaveCount() = 0;                        // 40
    // Memory operations (41 to 53): read into buffer (at most capacity bytes;
    // a longer answer is error 21) or write count bytes of data; the result
    // is the byte count, 0 on failure. The request body is an operation code,
    // the address (one byte, two above 255 where the slave is wide, else
    // error 22), the fields below in the order each slot lists them, then
    // the data. The library only places these fields; what they select is
    // the slave's business:
    //  - extra: one byte sent after the address, e.g. a bank or memory-space
    //    number; negative means "not sent" (49/50 always send it, 52/53 send
    //    it first, before count and the 32-bit address).
    //  - value16: a 16-bit value sent low byte first after the address (and
    //    after extra in 45/46), e.g. a length or an offset within the area.
    //  - selector: picks the memory space in 43/44; 1 is the ordinary space
    //    (codes 0x10/0x18, selector not sent), any other value uses codes
    //    0x12/0x1A and is sent as one byte after value16.
    //  - first, second: two single bytes sent after the address and extra
    //    in 47/48, e.g. a row and a column of a table.
    virtual std::int32_t ReadMem(std::uint32_t address, std::uint8_t* buffer, std::int32_t capacity,
                                 std::int32_t extra) = 0; // 41
    virtual std::int32_t WriteMem(std::uint32_t address, const std::uint8_t* data, std::int32_t count,
                                  std::int32_t extra) = 0; // 42
    virtual std::int32_t ReadMemSel(std::uint32_t address, std::uint8_t* buffer, std::int32_t capacity,
                                    std::int32_t value16, std::int32_t selector) = 0; // 43
    virtual std::int32_t WriteMemSel(std::uint32_t address, const std::uint8_t* data, std::int32_t count,
                                     std::int32_t value16, std::int32_t selector) = 0; // 44
    virtual std::int32_t ReadMemExt(std::uint32_t address, std::uint8_t* buffer, std::int32_t capacity,
                                    std::int32_t value16, std::int32_t extra) = 0; // 45
    virtual std::int32_t WriteMemExt(std::uint32_t address, const std::uint8_t* data, std::int32_t count,
                                     std::int32_t value16, std::int32_t extra) = 0; // 46
    virtual std::int32_t ReadMemPair(std::uint32_t address, std::uint8_t* buffer, std::int32_t capacity,
                                     std::int32_t first, std::int32_t second, std::int32_t extra) = 0; // 47
    virtual std::int32_t WriteMemPair(std::uint32_t address, const std::uint8_t* data, std::int32_t count,
                                      std::int32_t first, std::int32_t second, std::int32_t extra) = 0; // 48
    virtual std::int32_t ReadMemAlt(std::uint32_t address, std::uint8_t* buffer, std::int32_t capacity,
                                    std::int32_t extra) = 0; // 49
    virtual std::int32_t WriteMemAlt(std::uint32_t address, const std::uint8_t* data, std::int32_t count,
                                     std::int32_t extra) = 0;                                             // 50
    virtual std::int32_t ReadBlock(std::int32_t number, std::uint8_t* buffer, std::int32_t capacity) = 0; // 51
    virtual std::int32_t ReadMemLong(std::uint32_t address, std::uint8_t* buffer, std::int32_t capacity,
                                     std::int32_t extra) = 0; // 52
    virtual std::int32_t WriteMemLong(std::uint32_t address, const std::uint8_t* data, std::int32_t count,
                                      std::int32_t extra) = 0; // 53
    // source: a file name, or the firmware text itself when it starts with ">454E435".
    // A line ends at LF, CR or CR LF, in a file, in memory and in a stream alike.
    // The whole text is checked before the slave is contacted; a refused text
    // programs nothing.
    // Result 0 programmed; 1 no slave/not master; 2 source not opened; 3 no header;
    // 5 identify failed; 6 command 2 failed; 7 begin failed; 8 end failed; 9 cancelled;
    // 10/11 no answer to the rescan before/after; 12/13 programming mode on/off failed;
    // refused texts: 14 a line longer than the line buffer (254 characters from a
    // file, 255 from memory), 15 a zero byte in the text (a file or a stream),
    // 16 a data line with a character that is not a hexadecimal digit, 17 a data
    // line with an odd number of digits;
    // 100 + k a data line failed after k acknowledged.
    virtual std::int32_t ProgramFile(const char* source, bool restart, ProgressCallback callback,
                                     void* context) = 0;                            // 54
    virtual void SetProgressCallback(ProgressCallback callback, void* context) = 0; // 55
    virtual std::int32_t GetLastError() = 0;                                        // 56
    virtual void ClearError() = 0;                                                  // 57
    virtual bool SendBreak() = 0;                                                   // 58
    virtual bool OpenPort() = 0;                                                    // 59
    virtual void ClosePort() = 0;                                                   // 60
    virtual bool SelectSlave(BusSlave* slave) = 0;                                  // 61
    virtual BusSlave* GetHandoverMaster() = 0;                                      // 62
    virtual void SetRestartDelay(std::uint32_t milliseconds) = 0;                   // 63
    virtual std::uint32_t GetRestartDelay() = 0;                                    // 64
    virtual bool SetBusBaudRate(std::uint32_t rate) = 0;                            // 65
    virtual bool IsBusConnected() = 0;                                              // 66
    virtual bool Rejoin() = 0;                                                      // 67
    virtual bool PollMaster() = 0;                                                  // 68
    virtual void SetBroadcast(bool on) = 0;                                         // 69
    virtual bool GetBroadcast() = 0;                                                // 70
    virtual void SetFirstAddress(std::uint32_t address) = 0;                        // 71
    virtual std::uint32_t GetFirstAddress() = 0;                                    // 72
    virtual bool FindPort() = 0;                                                    // 73
    virtual bool FindPortAndConnect() = 0;                                          // 74
    virtual bool RescanSlave() = 0;                                                 // 75
    virtual bool AddSlave(std::int32_t address) = 0;                                // 76
    virtual bool RemoveSlave() = 0;                                                 // 77
    virtual void SetProgEcho(bool on) = 0;                                          // 78
    virtual bool GetProgEcho() = 0;                                                 // 79
    virtual bool SetBusEcho(bool on) = 0;                                           // 80
    virtual std::int32_t ProgramStream(BusReadStream* stream, bool restart, ProgressCallback callback,
                                       void* context) = 0;      // 81
    virtual void SetScanTimeout(std::int32_t milliseconds) = 0; // 82
    virtual std::int32_t GetScanTimeout() = 0;                  // 83
    virtual void SetEchoOnRetry(bool on) = 0;                   // 84
    virtual bool GetEchoOnRetry() = 0;                          // 85

protected:
    // Destruction only through the export "_DestroyClassInstance".
    ~TVyxMSBus() = default;
};

inline constexpr int kBusSlotCount = 86;

// Export names, looked up with the leading underscore.
inline constexpr const char* kBusCreateExport = "_CreateClassInstance";
inline constexpr const char* kBusDestroyExport = "_DestroyClassInstance";
inline constexpr const char* kBusVersionExport = "_GetDLLVersion";

using BusCreateFn = TVyxMSBus* (*)();
using BusDestroyFn = void (*)(TVyxMSBus*);
using BusVersionFn = bool (*)(DLLVersion*);

// A program may lend the library its time: every deadline and pause of the
// library then runs on it. The library looks the function named below up
// among the loading program's own exported symbols, once, when it first
// needs the time; a program that has no such function (every program but a
// test) leaves it on the monotonic system clock. A test lends the time of its
// simulated line, so that no deadline runs out while the simulated node has
// not yet had the processor to answer. POSIX only.
extern "C" {
struct BusHostTime {
    // Monotonic time in nanoseconds.
    std::int64_t (*now)();
    // Waits until descriptor fd has bytes to read or `until` (on now()'s
    // scale) is reached; a negative fd only waits. > 0: bytes to read,
    // 0: the time was reached, < 0: the wait failed.
    int (*waitReadable)(int fd, std::int64_t until);
};
}
inline constexpr const char* kBusHostTimeFunction = "qzbus_host_time";
using BusHostTimeFn = const BusHostTime* (*)();
