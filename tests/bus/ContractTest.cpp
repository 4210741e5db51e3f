// The calling contract: exports, slot positions, defaults and setter ranges.

#include "BusHarness.h"

#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>

using namespace qzbustest;

namespace {

// With the Itanium C++ ABI a pointer to a virtual member holds 1 + the byte
// offset of its vtable entry: this reads the slot the header really gives.
template <typename M> std::ptrdiff_t slotOf(M m)
{
    // Itanium layout of a member function pointer: the pointer word, then the this-adjustment,
    // each the size of a ptrdiff_t.
    struct Rep {
        std::ptrdiff_t ptr;
        std::ptrdiff_t adj;
    };
    // Rejects any member pointer whose size does not match the two-word layout before memcpy reads
    // it.
    static_assert(sizeof(M) == sizeof(Rep));
    Rep r{};
    std::memcpy(&r, &m, sizeof r);
    // Worked example with 8-byte pointers: an entry at byte offset 16 gives ptr 17, and (17 - 1) /
    // 8 = slot 2.
    return (r.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// Each entry pairs the stringised name, used in the failure message, with the slot read from the
// class declaration and the number from the harness enum of the same name, which the bare name
// resolves to inside qzbustest.
#define SLOT(name)                                                                                                     \
    std::pair<const char*, std::pair<std::ptrdiff_t, int>>                                                             \
    {                                                                                                                  \
#name,                                                                                                         \
        {                                                                                                              \
            slotOf(&TVyxMSBus::name), name                                                                             \
        }                                                                                                              \
    }

// One row per operation in the enum. The size check against kBusSlotCount catches an operation the
// header adds but the list lacks. Each EXPECT compares the header's real slot with the
// independently written number.
TEST(BusContract, EveryOperationSitsAtItsSlot)
{
    const std::pair<const char*, std::pair<std::ptrdiff_t, int>> table[] = {SLOT(IsOpen),
                                                                            SLOT(BusConnect),
                                                                            SLOT(BusDisconnect),
                                                                            SLOT(Command),
                                                                            SLOT(CheckSlave),
                                                                            SLOT(IdentifySlave),
                                                                            SLOT(SetPortNumber),
                                                                            SLOT(GetPortNumber),
                                                                            SLOT(SetPortName),
                                                                            SLOT(GetPortName),
                                                                            SLOT(SetMaxPortNumber),
                                                                            SLOT(GetMaxPortNumber),
                                                                            SLOT(SetBaudRate),
                                                                            SLOT(GetBaudRate),
                                                                            SLOT(SetProgBaudRate),
                                                                            SLOT(GetProgBaudRate),
                                                                            SLOT(SetReadTimeout),
                                                                            SLOT(GetReadTimeout),
                                                                            SLOT(SetIntervalTimeout),
                                                                            SLOT(GetIntervalTimeout),
                                                                            SLOT(SetProgMode),
                                                                            SLOT(GetProgMode),
                                                                            SLOT(SetEcho),
                                                                            SLOT(GetEcho),
                                                                            SLOT(SetRetries),
                                                                            SLOT(GetRetries),
                                                                            SLOT(SetUserFlag),
                                                                            SLOT(GetUserFlag),
                                                                            SLOT(SetListenTime),
                                                                            SLOT(GetListenTime),
                                                                            SLOT(SetAnswerDelay),
                                                                            SLOT(GetAnswerDelay),
                                                                            SLOT(SetLastAddress),
                                                                            SLOT(GetLastAddress),
                                                                            SLOT(SetOwnIdentity),
                                                                            SLOT(GetOwnIdentity),
                                                                            SLOT(SelectSlaveIndex),
                                                                            SLOT(GetSlaveIndex),
                                                                            SLOT(SelectSlaveAddress),
                                                                            SLOT(GetSlave),
                                                                            SLOT(GetSlaveCount),
                                                                            SLOT(ReadMem),
                                                                            SLOT(WriteMem),
                                                                            SLOT(ReadMemSel),
                                                                            SLOT(WriteMemSel),
                                                                            SLOT(ReadMemExt),
                                                                            SLOT(WriteMemExt),
                                                                            SLOT(ReadMemPair),
                                                                            SLOT(WriteMemPair),
                                                                            SLOT(ReadMemAlt),
                                                                            SLOT(WriteMemAlt),
                                                                            SLOT(ReadBlock),
                                                                            SLOT(ReadMemLong),
                                                                            SLOT(WriteMemLong),
                                                                            SLOT(ProgramFile),
                                                                            SLOT(SetProgressCallback),
                                                                            SLOT(GetLastError),
                                                                            SLOT(ClearError),
                                                                            SLOT(SendBreak),
                                                                            SLOT(OpenPort),
                                                                            SLOT(ClosePort),
                                                                            SLOT(SelectSlave),
                                                                            SLOT(GetHandoverMaster),
                                                                            SLOT(SetRestartDelay),
                                                                            SLOT(GetRestartDelay),
                                                                            SLOT(SetBusBaudRate),
                                                                            SLOT(IsBusConnected),
                                                                            SLOT(Rejoin),
                                                                            SLOT(PollMaster),
                                                                            SLOT(SetBroadcast),
                                                                            SLOT(GetBroadcast),
                                                                            SLOT(SetFirstAddress),
                                                                            SLOT(GetFirstAddress),
                                                                            SLOT(FindPort),
                                                                            SLOT(FindPortAndConnect),
                                                                            SLOT(RescanSlave),
                                                                            SLOT(AddSlave),
                                                                            SLOT(RemoveSlave),
                                                                            SLOT(SetProgEcho),
                                                                            SLOT(GetProgEcho),
                                                                            SLOT(SetBusEcho),
                                                                            SLOT(ProgramStream),
                                                                            SLOT(SetScanTimeout),
                                                                            SLOT(GetScanTimeout),
                                                                            SLOT(SetEchoOnRetry),
                                                                            SLOT(GetEchoOnRetry)};
    ASSERT_EQ(std::size(table), static_cast<std::size_t>(kBusSlotCount));
    for (const auto& [name, slots] : table)
        EXPECT_EQ(slots.first, slots.second) << name;
    // TVyxMSBus must not be destructible from outside, so an object can end only through the
    // destroy export.
    static_assert(!std::is_destructible_v<TVyxMSBus>, "destruction only through the export");
}

// The three exports resolve through dlsym, while the factory function's plain name, a constructor
// symbol and the vtable symbol do not.
TEST(BusContract, OnlyTheThreeFactoryFunctionsAreExported)
{
    Library& lib = Library::get();
    ASSERT_NE(lib.create, nullptr);
    ASSERT_NE(lib.destroy, nullptr);
    ASSERT_NE(lib.version, nullptr);
    for (const char* hidden : {"CreateClassInstance", "_ZN5qzbus17TVyxMSBusProtocolC1Ev", "_ZTV9TVyxMSBus"})
        EXPECT_EQ(::dlsym(lib.handle, hidden), nullptr) << hidden;

    // destroy(nullptr) must return without effect, and version(nullptr) reports false. The struct
    // is pre-filled with 9s, so a field the call leaves unset shows up as a mismatch with the
    // build's version numbers.
    lib.destroy(nullptr); // ignored
    EXPECT_FALSE(lib.version(nullptr));
    DLLVersion v{9, 9, 9, 9};
    ASSERT_TRUE(lib.version(&v));
    EXPECT_EQ(v.major, static_cast<std::uint32_t>(QZ_VERSION_MAJOR));
    EXPECT_EQ(v.minor, static_cast<std::uint32_t>(QZ_VERSION_MINOR));
    EXPECT_EQ(v.release, static_cast<std::uint32_t>(QZ_VERSION_RELEASE));
    EXPECT_EQ(v.build, static_cast<std::uint32_t>(QZ_VERSION_BUILD));
}

// A new object starts closed on port 1 of at most 10, at 9600 for both baud rates, with scan range
// [0, 20], the user flag set, no error, no slave selected (index -1) and not connected.
TEST(BusContract, FreshObjectHasTheDocumentedDefaults)
{
    Bus bus;
    EXPECT_FALSE(bus.call<bool>(IsOpen));
    EXPECT_EQ(bus.call<std::uint32_t>(GetPortNumber), 1u);
    // The buffer starts non-empty, so the empty result shows the call wrote the name rather than
    // leaving the buffer alone.
    char name[8] = "x";
    EXPECT_TRUE(bus.call<bool>(GetPortName, name, 8));
    EXPECT_STREQ(name, "");
    EXPECT_EQ(bus.call<std::uint32_t>(GetMaxPortNumber), 10u);
    EXPECT_EQ(bus.call<std::uint32_t>(GetBaudRate), 9600u);
    EXPECT_EQ(bus.call<std::uint32_t>(GetProgBaudRate), 9600u);
    EXPECT_EQ(bus.call<std::int32_t>(GetReadTimeout), 500);
    EXPECT_EQ(bus.call<std::int32_t>(GetScanTimeout), 50);
    EXPECT_EQ(bus.call<std::uint32_t>(GetIntervalTimeout), 100u);
    EXPECT_FALSE(bus.call<bool>(GetProgMode));
    EXPECT_FALSE(bus.call<bool>(GetEcho));
    EXPECT_FALSE(bus.call<bool>(GetProgEcho));
    EXPECT_EQ(bus.call<std::uint32_t>(GetRetries), 3u);
    EXPECT_EQ(bus.call<std::uint32_t>(GetListenTime), 5000u);
    EXPECT_EQ(bus.call<std::uint32_t>(GetAnswerDelay), 0u);
    EXPECT_EQ(bus.call<std::uint32_t>(GetFirstAddress), 0u);
    EXPECT_EQ(bus.call<std::uint32_t>(GetLastAddress), 20u);
    EXPECT_EQ(bus.call<std::uint32_t>(GetRestartDelay), 500u);
    EXPECT_TRUE(bus.call<bool>(GetUserFlag));
    EXPECT_FALSE(bus.call<bool>(GetBroadcast));
    EXPECT_FALSE(bus.call<bool>(GetEchoOnRetry));
    // The identity is pre-filled with non-zero values, so a sum of 0 shows the call replaced them.
    BusIdentity id{1, 2, 3, 4, 5};
    bus.call<void>(GetOwnIdentity, &id);
    EXPECT_EQ(id.kind + id.version + id.b4 + id.b5 + id.b6, 0);
    EXPECT_EQ(bus.error(), 0);
    EXPECT_EQ(bus.call<std::int32_t>(GetSlaveCount), 0);
    EXPECT_EQ(bus.slave(), nullptr);
    EXPECT_EQ(bus.call<std::int32_t>(GetSlaveIndex), -1);
    EXPECT_EQ(bus.call<BusSlave*>(GetHandoverMaster), nullptr);
    EXPECT_FALSE(bus.call<bool>(IsBusConnected));
}

// Setters whose out-of-range values are ignored without an error.
TEST(BusContract, IgnoredSettersKeepTheirValue)
{
    // Each row gives a value just outside the range and one at its edge: retries 0 and 100 refused
    // while 99 and 1 pass, listen time 600000, answer delay 60000, restart delay 20000 and last
    // address 239 refused. A refusal keeps the old value and leaves the error at 0.
    struct Case {
        int set;
        int get;
        std::uint32_t rejected;
        std::uint32_t accepted;
    };
    const Case cases[] = {
        {SetRetries, GetRetries, 0, 99},
        {SetRetries, GetRetries, 100, 1},
        {SetListenTime, GetListenTime, 600000, 599999},
        {SetAnswerDelay, GetAnswerDelay, 60000, 59999},
        {SetRestartDelay, GetRestartDelay, 20000, 19999},
        {SetLastAddress, GetLastAddress, 239, 238},
    };
    // A new Bus for each row, so an earlier row's accepted value never becomes the next row's
    // "before".
    for (const Case& c : cases) {
        Bus bus;
        const auto before = bus.call<std::uint32_t>(c.get);
        bus.call<void>(c.set, c.rejected);
        EXPECT_EQ(bus.call<std::uint32_t>(c.get), before) << c.set;
        EXPECT_EQ(bus.error(), 0);
        bus.call<void>(c.set, c.accepted);
        EXPECT_EQ(bus.call<std::uint32_t>(c.get), c.accepted) << c.set;
    }
}

// Trace: the default range is [0, 20]. First 21 is refused because it is above last 20. Last 0 is
// accepted because first is 0. First 5 is then refused, being above the new last 0.
TEST(BusContract, AddressRangeKeepsFirstNotAboveLast)
{
    Bus bus;
    bus.call<void>(SetFirstAddress, 21u); // above last (20)
    EXPECT_EQ(bus.call<std::uint32_t>(GetFirstAddress), 0u);
    bus.call<void>(SetLastAddress, 0u);
    EXPECT_EQ(bus.call<std::uint32_t>(GetLastAddress), 0u);
    bus.call<void>(SetFirstAddress, 5u);
    EXPECT_EQ(bus.call<std::uint32_t>(GetFirstAddress), 0u);
}

// Setters that refuse with error 5, and the first-error rule.
TEST(BusContract, RangeRefusalsSetErrorFiveAndKeepTheFirstError)
{
    // On a fresh object each listed value makes the setter return false and set error 5: 109 and
    // 131001 for both baud rates, 0 and 11 for the port number (max 10 by default), 0 and 256 for
    // the max port, and 109 for the bus baud rate.
    struct Case {
        int set;
        std::uint32_t value;
    };
    const Case cases[] = {{SetBaudRate, 109},        {SetBaudRate, 131001},   {SetProgBaudRate, 109},
                          {SetProgBaudRate, 131001}, {SetPortNumber, 0},      {SetPortNumber, 11},
                          {SetMaxPortNumber, 0},     {SetMaxPortNumber, 256}, {SetBusBaudRate, 109}};
    for (const Case& c : cases) {
        Bus bus;
        EXPECT_FALSE(bus.call<bool>(c.set, c.value)) << c.set << " " << c.value;
        EXPECT_EQ(bus.error(), 5) << c.set;
    }
    // First-error rule: SetBaudRate(1) records 5, and the two later failing GetPortName calls do
    // not replace it. ClearError resets it to 0, after which 19200 is accepted.
    Bus bus;
    EXPECT_FALSE(bus.call<bool>(SetBaudRate, 1u));
    char small[2];
    EXPECT_FALSE(bus.call<bool>(GetPortName, static_cast<char*>(nullptr), 4)); // would be 5 again
    bus.call<bool>(SetPortName, "COM3");
    // "COM3" needs 5 bytes with its terminator, so a 2-byte buffer is refused.
    EXPECT_FALSE(bus.call<bool>(GetPortName, small, 2)); // would be 21
    EXPECT_EQ(bus.error(), 5);
    bus.call<void>(ClearError);
    EXPECT_EQ(bus.error(), 0);
    EXPECT_TRUE(bus.call<bool>(SetBaudRate, 19200u));
    EXPECT_EQ(bus.call<std::uint32_t>(GetBaudRate), 19200u);
}

// Null arguments make a call fail or do nothing instead of being dereferenced. ProgramStream
// returns 2 for a null stream, while ProgramFile returns 1 because the missing slave is reported
// before the null name is looked at. Command fails and sets the length to 0.
TEST(BusContract, NullPointersAreRefusedNotFollowed)
{
    Bus bus;
    EXPECT_FALSE(bus.call<bool>(SetPortName, static_cast<const char*>(nullptr)));
    bus.call<void>(SetOwnIdentity, static_cast<const BusIdentity*>(nullptr));
    bus.call<void>(GetOwnIdentity, static_cast<BusIdentity*>(nullptr));
    EXPECT_FALSE(bus.call<bool>(SelectSlave, static_cast<BusSlave*>(nullptr)));
    EXPECT_EQ(bus.call<std::int32_t>(ProgramStream, static_cast<BusReadStream*>(nullptr), false,
                                     static_cast<ProgressCallback>(nullptr), static_cast<void*>(nullptr)),
              2);
    EXPECT_EQ(bus.call<std::int32_t>(ProgramFile, static_cast<const char*>(nullptr), false,
                                     static_cast<ProgressCallback>(nullptr), static_cast<void*>(nullptr)),
              1); // no slave is checked first
    std::int32_t len = 3;
    EXPECT_FALSE(bus.call<bool>(Command, std::uint8_t{1}, static_cast<std::uint8_t*>(nullptr), &len, 0));
    EXPECT_EQ(len, 0);
}

// The flag set to false before connecting is kept. Once connect over [0, 0] succeeds, setting it
// to true has no effect.
TEST(BusContract, UserFlagIsStoredOnlyWhileNotConnected)
{
    Rig rig;
    rig.addSlave({});
    rig.bus.call<void>(SetUserFlag, false);
    EXPECT_FALSE(rig.bus.call<bool>(GetUserFlag));
    ASSERT_TRUE(rig.connect(0, 0));
    rig.bus.call<void>(SetUserFlag, true);
    EXPECT_FALSE(rig.bus.call<bool>(GetUserFlag));
}

} // namespace
