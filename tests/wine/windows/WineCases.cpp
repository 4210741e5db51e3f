// The bus library's cases as a Windows program sees them: QZBUS.dll loaded
// with LoadLibrary from this program's folder, the three exports looked up by
// name, every operation called by its slot number. Run under Wine by
// tests/wine/BusWineTest.cpp, which serves the simulated bus nodes on the
// COM ports named on the command line.
//
// Usage: qzbus_wine_cases <case> [arguments]. Prints "key=value" lines for
// the native side to compare, "FAIL file:line what" for a broken
// expectation, and "?tag" when it waits (one line on standard input) for the
// native side to arrange the simulator. Exit status 0 passed, 1 failed,
// 2 bad command line or library not loaded.

#include "Paths.h"
#include "bus/QzBus.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>
#include <windows.h>

namespace {

// Slot numbers written out independently of the header, as a caller that
// only has the documentation would.
enum Slot : int {
    // Only the slots this program calls are named, so the numbers have gaps. Each value is an
    // index into the object's function table, read by Bus::call.
    IsOpen = 0,
    BusConnect = 1,
    Command = 3,
    IdentifySlave = 5,
    SetPortNumber = 6,
    GetPortNumber = 7,
    SetPortName = 8,
    GetPortName = 9,
    SetMaxPortNumber = 10,
    GetMaxPortNumber = 11,
    SetBaudRate = 12,
    GetBaudRate = 13,
    SetProgBaudRate = 14,
    GetProgBaudRate = 15,
    SetReadTimeout = 16,
    GetReadTimeout = 17,
    SetIntervalTimeout = 18,
    GetIntervalTimeout = 19,
    GetProgMode = 21,
    GetEcho = 23,
    SetRetries = 24,
    GetRetries = 25,
    GetUserFlag = 27,
    SetListenTime = 28,
    GetListenTime = 29,
    SetAnswerDelay = 30,
    GetAnswerDelay = 31,
    SetLastAddress = 32,
    GetLastAddress = 33,
    GetOwnIdentity = 35,
    GetSlaveIndex = 37,
    GetSlave = 39,
    GetSlaveCount = 40,
    ReadMem = 41,
    WriteMem = 42,
    ReadMemSel = 43,
    WriteMemSel = 44,
    ReadMemExt = 45,
    WriteMemExt = 46,
    ReadMemPair = 47,
    WriteMemPair = 48,
    ReadMemAlt = 49,
    WriteMemAlt = 50,
    ReadBlock = 51,
    ReadMemLong = 52,
    WriteMemLong = 53,
    ProgramFile = 54,
    SetProgressCallback = 55,
    GetLastError = 56,
    ClearError = 57,
    SendBreak = 58,
    OpenPort = 59,
    ClosePort = 60,
    SelectSlave = 61,
    GetHandoverMaster = 62,
    SetRestartDelay = 63,
    GetRestartDelay = 64,
    SetBusBaudRate = 65,
    IsBusConnected = 66,
    GetBroadcast = 70,
    SetFirstAddress = 71,
    GetFirstAddress = 72,
    FindPort = 73,
    RescanSlave = 75,
    SetProgEcho = 78,
    GetProgEcho = 79,
    ProgramStream = 81,
    SetScanTimeout = 82,
    GetScanTimeout = 83,
    GetEchoOnRetry = 85,
};

// Counts every FAIL line printed. main reports it in the "=end" line and turns it into the exit
// status.
int failures = 0;

// Flushes at once, so the native reader sees the line even if the program then blocks in sync or
// dies.
void fail(const char* file, int line, const std::string& what)
{
    ++failures;
    std::printf("FAIL %s:%d %s\n", file, line, what.c_str());
    std::fflush(stdout);
}

// Unary plus promotes arithmetic values to at least int, so a one-byte value such as uint8_t 65
// streams as "65" rather than "A". Other types pass through unchanged.
template <typename T> auto shown(const T& v)
{
    if constexpr (std::is_arithmetic_v<T>)
        return +v;
    else
        return v;
}

// The do/while(0) wrapper makes the macro a single statement, so it is safe after an unbraced if
// or else.
#define CHECK(cond)                                                                                                    \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            fail(__FILE__, __LINE__, #cond);                                                                           \
    } while (0)

// Each operand is evaluated exactly once into a local, so a bus call inside the macro runs only
// once. The message gives both source texts and both values.
#define CHECK_EQ(a, b)                                                                                                 \
    do {                                                                                                               \
        const auto va_ = (a);                                                                                          \
        const auto vb_ = (b);                                                                                          \
        if (!(va_ == vb_)) {                                                                                           \
            std::ostringstream os_;                                                                                    \
            os_ << #a << " == " << #b << " (" << shown(va_) << " vs " << shown(vb_) << ")";                                        \
            fail(__FILE__, __LINE__, os_.str());                                                                       \
        }                                                                                                              \
    } while (0)

// Writes one "key=value" line. runCase on the native side splits it at the first '=' and stores it
// in WineRun::values. Flushing keeps the line ahead of any following sync or exit.
template <typename T> void put(const std::string& key, const T& value)
{
    std::ostringstream os;
    os << key << '=' << value << '\n';
    std::fputs(os.str().c_str(), stdout);
    std::fflush(stdout);
}

// Lets the native side arrange the simulator at this point.
void sync(const char* tag)
{
    // The native side answers with a single newline once its onSync has returned. fgets blocks
    // until that line arrives. End of input means there was no answer, and that counts as a
    // failure.
    std::printf("?%s\n", tag);
    std::fflush(stdout);
    char line[64];
    if (!std::fgets(line, sizeof line, stdin))
        fail(__FILE__, __LINE__, std::string("no answer to ?") + tag);
}

// GetProcAddress hands out a generic function pointer; the export's real
// type comes from the interface header.
template <typename F> F resolve(HMODULE module, const char* name)
{
    // GetProcAddress returns a FARPROC. Going through a plain void(*)() makes the cast to the
    // export's real type explicit. A missing export stays a null pointer.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

// Holds the library and its three exports. It is loaded once, on the first get, and never
// unloaded.
struct Library {
    HMODULE module = nullptr;
    BusCreateFn create = nullptr;
    BusDestroyFn destroy = nullptr;
    BusVersionFn version = nullptr;

    static Library& get()
    {
        // A function-local static is initialised once, on first use, and that initialisation is
        // thread-safe under C++11.
        static Library lib = [] {
            Library l;
            char self[MAX_PATH];
            // The DLL is looked up beside the executable. For a module path "C:\t\cases.exe", the
            // cut keeps "C:\t\". With no separator, npos + 1 wraps to 0 and dir becomes empty.
            const DWORD n = ::GetModuleFileNameA(nullptr, self, MAX_PATH);
            std::string dir(self, n);
            dir = dir.substr(0, dir.find_last_of("\\/") + 1);
            l.module = ::LoadLibraryA((dir + "QZBUS.dll").c_str());
            // If the load fails, all three pointers stay null. main checks create and destroy, and
            // contractCase also checks version.
            if (l.module) {
                l.create = resolve<BusCreateFn>(l.module, kBusCreateExport);
                l.destroy = resolve<BusDestroyFn>(l.module, kBusDestroyExport);
                l.version = resolve<BusVersionFn>(l.module, kBusVersionExport);
            }
            return l;
        }();
        return lib;
    }
};

// Owns one library object from create and releases it with destroy. Copying is deleted so the
// object is never destroyed twice.
class Bus {
public:
    Bus() : obj_(Library::get().create()) {}
    ~Bus() { Library::get().destroy(static_cast<TVyxMSBus*>(obj_)); }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Reads the object's first word as its function table, takes entry `slot`, and calls it with
    // the object as the first argument. The argument types are deduced from the call site, so each
    // literal's type, such as 300 against 50u, must match the export's parameter type. R is always
    // given explicitly.
    template <typename R, typename... A> R call(int slot, A... args)
    {
        void** table = *static_cast<void***>(obj_);
        return reinterpret_cast<R (*)(void*, A...)>(table[slot])(obj_, args...);
    }
    // Inside this namespace, GetLastError names the Slot enumerator, which hides the Windows
    // function of the same name.
    std::int32_t error() { return call<std::int32_t>(GetLastError); }
    BusSlave* slave() { return call<BusSlave*>(GetSlave); }

    // Line settings that keep pseudo-terminal runs quick.
    void quick()
    {
        // These settings replace the defaults that contractCase checks, for example listen time
        // 5000 becomes 0 and restart delay 500 becomes 10.
        call<bool>(SetReadTimeout, 300);
        call<bool>(SetIntervalTimeout, 50u);
        call<void>(SetScanTimeout, 100);
        call<void>(SetListenTime, 0u);
        call<void>(SetRestartDelay, 10u);
    }
    // The result is whatever BusConnect returns; the setter results are not checked.
    bool connect(const std::string& port, std::uint32_t first, std::uint32_t last)
    {
        quick();
        // The last address is set both before and after the first one, so the final call sees the
        // new first address already stored.
        call<bool>(SetPortName, port.c_str());
        call<void>(SetLastAddress, last);
        call<void>(SetFirstAddress, first);
        call<void>(SetLastAddress, last);
        return call<bool>(BusConnect);
    }

private:
    void* obj_;
};

std::string portName(Bus& bus)
{
    // The buffer is preset to "?", so a call that writes nothing would give "?" rather than an
    // empty name. The 64 passed must match the array size.
    char name[64] = "?";
    bus.call<bool>(GetPortName, name, 64);
    return name;
}

std::string firmwareText(const std::vector<std::string>& lines, bool lowerHeader = false)
{
    // The header is kept as written; lowerHeader changes only its letter characters.
    std::string header = ">454E435259505445445F4543555F46494C4520562E30322E3030";
    if (lowerHeader) {
        for (char& c : header)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Every line, the header included, ends in CRLF, as a Windows text file would.
    std::string text = header + "\r\n";
    for (const auto& l : lines)
        text += l + "\r\n";
    return text;
}

// The lines start with several different characters (':', '>', '@', a letter), one line is empty,
// and the last ":0A" repeats the start of the first line.
const std::vector<std::string> kLines = {":0A1B", ">0102", "x skipped", "", "@ffEE", ":0A"};

// Records each callback as "phase:amount", separated by commas. For example, calls (0,5) then
// (1,1) give "0:5,1:1". step returns false only when the phase equals stopAtPhase, and the default
// -1 matches only a phase of -1.
struct Progress {
    std::string calls;
    int stopAtPhase = -1;
    const char* syncOnFirstLine = nullptr;
    static bool step(void* ctx, std::int32_t phase, std::int32_t amount)
    {
        auto* p = static_cast<Progress*>(ctx);
        // The sync happens at the first phase-1 call only. The pointer is then cleared, so later
        // lines do not wait.
        if (phase == 1 && p->syncOnFirstLine) {
            sync(p->syncOnFirstLine);
            p->syncOnFirstLine = nullptr;
        }
        if (!p->calls.empty())
            p->calls += ',';
        p->calls += std::to_string(phase);
        p->calls += ':';
        p->calls += std::to_string(amount);
        return phase != p->stopAtPhase;
    }
};

class StringStream : public BusReadStream {
public:
    // Seeking to the end at construction means nothing can be read until rewindToStart is called.
    explicit StringStream(const std::string& s) : in_(s) { in_.seekg(0, std::ios::end); }
    bool rewindToStart() override
    {
        // The flags set by an earlier read to the end, failbit included, must be cleared;
        // otherwise seekg would fail.
        in_.clear();
        in_.seekg(0);
        return bool(in_);
    }
    std::int32_t readSome(std::uint8_t* buffer, std::int32_t count) override
    {
        // At the end of the data, read sets eof and fail, but gcount still reports the bytes
        // actually copied. A final short chunk is therefore passed on, and after it 0 is returned.
        in_.read(reinterpret_cast<char*>(buffer), count);
        return static_cast<std::int32_t>(in_.gcount());
    }

private:
    std::istringstream in_;
};

std::int32_t program(Bus& bus, const std::string& source, bool restart, Progress* p)
{
    // With no Progress, both the callback and its context are null, so step is never called with a
    // null context.
    return bus.call<std::int32_t>(ProgramFile, source.c_str(), restart,
                                  p ? &Progress::step : static_cast<ProgressCallback>(nullptr), static_cast<void*>(p));
}

void printSlave(Bus& bus)
{
    // The slave count is printed even when there is no slave. The other fields follow only for a
    // non-null slave. Unary plus makes the byte fields print as numbers.
    BusSlave* s = bus.slave();
    put("slaves", bus.call<std::int32_t>(GetSlaveCount));
    if (!s)
        return;
    put("address", +s->address);
    put("serial", s->serial);
    put("kind", +s->identity.kind);
    put("version", s->identity.version);
    put("b4", +s->identity.b4);
    put("b5", +s->identity.b5);
    put("b6", +s->identity.b6);
    put("loggedIn", s->loggedIn);
    put("key", +s->key);
    put("echo", s->echo);
}

// Exports, defaults, ignored setters and range refusals: no port needed.
void contractCase()
{
    Library& lib = Library::get();
    CHECK(lib.create && lib.destroy && lib.version);
    // None of these names may be exported.
    for (const char* hidden : {"CreateClassInstance", "GetDLLVersion", "_ZTV9TVyxMSBus"})
        CHECK(::GetProcAddress(lib.module, hidden) == nullptr);
    // destroy must accept null, and version must refuse a null output.
    lib.destroy(nullptr);
    CHECK(!lib.version(nullptr));
    // The fields are prefilled with 9 so that fields the call leaves unwritten stay visible in the
    // printed version.
    DLLVersion v{9, 9, 9, 9};
    CHECK(lib.version(&v));
    put("version", std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.release) + "." +
                       std::to_string(v.build));

    {
        // A fresh object, never opened, must report these defaults.
        Bus bus;
        CHECK(!bus.call<bool>(IsOpen));
        CHECK_EQ(bus.call<std::uint32_t>(GetPortNumber), 1u);
        CHECK_EQ(portName(bus), std::string());
        CHECK_EQ(bus.call<std::uint32_t>(GetMaxPortNumber), 10u);
        CHECK_EQ(bus.call<std::uint32_t>(GetBaudRate), 9600u);
        CHECK_EQ(bus.call<std::uint32_t>(GetProgBaudRate), 9600u);
        CHECK_EQ(bus.call<std::int32_t>(GetReadTimeout), 500);
        CHECK_EQ(bus.call<std::int32_t>(GetScanTimeout), 50);
        CHECK_EQ(bus.call<std::uint32_t>(GetIntervalTimeout), 100u);
        CHECK(!bus.call<bool>(GetProgMode));
        CHECK(!bus.call<bool>(GetEcho));
        CHECK(!bus.call<bool>(GetProgEcho));
        CHECK_EQ(bus.call<std::uint32_t>(GetRetries), 3u);
        CHECK_EQ(bus.call<std::uint32_t>(GetListenTime), 5000u);
        CHECK_EQ(bus.call<std::uint32_t>(GetAnswerDelay), 0u);
        CHECK_EQ(bus.call<std::uint32_t>(GetFirstAddress), 0u);
        CHECK_EQ(bus.call<std::uint32_t>(GetLastAddress), 20u);
        CHECK_EQ(bus.call<std::uint32_t>(GetRestartDelay), 500u);
        CHECK(bus.call<bool>(GetUserFlag));
        CHECK(!bus.call<bool>(GetBroadcast));
        CHECK(!bus.call<bool>(GetEchoOnRetry));
        BusIdentity id{1, 2, 3, 4, 5};
        bus.call<void>(GetOwnIdentity, &id);
        // The prefilled 1 to 5 would sum to 15; the check expects 0 after the call.
        CHECK_EQ(id.kind + id.version + id.b4 + id.b5 + id.b6, 0);
        CHECK_EQ(bus.error(), 0);
        CHECK_EQ(bus.call<std::int32_t>(GetSlaveCount), 0);
        CHECK(bus.slave() == nullptr);
        CHECK_EQ(bus.call<std::int32_t>(GetSlaveIndex), -1);
        CHECK(bus.call<BusSlave*>(GetHandoverMaster) == nullptr);
        CHECK(!bus.call<bool>(IsBusConnected));
    }

    struct Ignored {
        int set;
        int get;
        std::uint32_t rejected;
        std::uint32_t accepted;
    };
    // Each rejected value must leave the getter unchanged with no error set. The accepted value,
    // which lies just inside the range, must then take effect. For example, retries ignore 0 and
    // 100 but take 99 and 1.
    const Ignored ignored[] = {
        {SetRetries, GetRetries, 0, 99},
        {SetRetries, GetRetries, 100, 1},
        {SetListenTime, GetListenTime, 600000, 599999},
        {SetAnswerDelay, GetAnswerDelay, 60000, 59999},
        {SetRestartDelay, GetRestartDelay, 20000, 19999},
        {SetLastAddress, GetLastAddress, 239, 238},
    };
    for (const Ignored& c : ignored) {
        Bus bus;
        const auto before = bus.call<std::uint32_t>(c.get);
        bus.call<void>(c.set, c.rejected);
        CHECK_EQ(bus.call<std::uint32_t>(c.get), before);
        CHECK_EQ(bus.error(), 0);
        bus.call<void>(c.set, c.accepted);
        CHECK_EQ(bus.call<std::uint32_t>(c.get), c.accepted);
    }

    struct Refused {
        int set;
        std::uint32_t value;
    };
    // Each value lies just outside its range. Port number 11 is outside because the default
    // maximum is 10. Every setter must return false with error 5.
    const Refused refused[] = {{SetBaudRate, 109},        {SetBaudRate, 131001},   {SetProgBaudRate, 109},
                               {SetProgBaudRate, 131001}, {SetPortNumber, 0},      {SetPortNumber, 11},
                               {SetMaxPortNumber, 0},     {SetMaxPortNumber, 256}, {SetBusBaudRate, 109}};
    for (const Refused& c : refused) {
        Bus bus;
        CHECK(!bus.call<bool>(c.set, c.value));
        CHECK_EQ(bus.error(), 5);
    }
    Bus bus;
    // This sets error 5, which then survives the later refusals below until ClearError.
    CHECK(!bus.call<bool>(SetBaudRate, 1u));
    char small[2];
    // A null buffer is refused whatever size is given.
    CHECK(!bus.call<bool>(GetPortName, static_cast<char*>(nullptr), 4));
    bus.call<bool>(SetPortName, "COM3");
    CHECK(!bus.call<bool>(GetPortName, small, 2)); // would be 21
    CHECK_EQ(bus.error(), 5);                      // the first error stays
    bus.call<void>(ClearError);
    CHECK_EQ(bus.error(), 0);
    // Null names, a null slave, a null stream and a null command buffer are each refused.
    // ProgramStream reports this case as 2.
    CHECK(!bus.call<bool>(SetPortName, static_cast<const char*>(nullptr)));
    CHECK(!bus.call<bool>(SelectSlave, static_cast<BusSlave*>(nullptr)));
    CHECK_EQ(bus.call<std::int32_t>(ProgramStream, static_cast<BusReadStream*>(nullptr), false,
                                    static_cast<ProgressCallback>(nullptr), static_cast<void*>(nullptr)),
             2);
    std::int32_t len = 3;
    // The length is prefilled with 3, so the check that it becomes 0 shows the call writes it even
    // when it fails.
    CHECK(!bus.call<bool>(Command, std::uint8_t{1}, static_cast<std::uint8_t*>(nullptr), &len, 0));
    CHECK_EQ(len, 0);
}

// The platform rules compiled into the library, in their Windows forms.
void platformCase()
{
    ::_putenv_s("QZ_CONFIG_DIR", "");
    ::_putenv_s("QZ_PORTS_DIR", "");
    // The Windows profile variable must be present for the default configuration folder; both
    // values are printed for the native side.
    const char* appData = std::getenv("APPDATA");
    CHECK(appData && *appData);
    put("appdata", appData ? appData : "");
    put("config", qz::configFolder());
    CHECK_EQ(qz::portsFolder(), qz::configFolder() + "\\ports");
    ::_putenv_s("QZ_CONFIG_DIR", "D:\\qz\\");
    // A trailing backslash is removed, but a drive root such as "C:\" keeps its backslash.
    CHECK_EQ(qz::configFolder(), std::string("D:\\qz"));
    ::_putenv_s("QZ_CONFIG_DIR", "C:\\");
    CHECK_EQ(qz::configFolder(), std::string("C:\\"));
    ::_putenv_s("QZ_CONFIG_DIR", "");

    // Bare COM names, in any letter case, become upper-case device paths. Names already in device
    // form pass through. Number 0, a missing number, other device kinds and the empty name all
    // give "".
    const std::pair<const char*, const char*> ports[] = {
        {"COM3", "\\\\.\\COM3"},           {"com3", "\\\\.\\COM3"},   {"COM12", "\\\\.\\COM12"},
        {"\\\\.\\COM10", "\\\\.\\COM10"}, {"\\\\.\\CNCA0", "\\\\.\\CNCA0"}, {"COM0", ""},
        {"COM", ""},                      {"LPT1", ""},              {"", ""},
    };
    // The function is called a second time only to print the wrong result.
    for (const auto& [name, path] : ports) {
        if (qz::resolvePortPath(name) != path)
            fail(__FILE__, __LINE__, std::string("resolvePortPath(") + name + ") = " + qz::resolvePortPath(name));
    }
    CHECK_EQ(qz::numberedPortPath(7), std::string("\\\\.\\COM7"));
    CHECK_EQ(qz::numberedPortPath(0), std::string());
}

// Port naming, exclusive use and break. argv: the high and the low port
// number, both served; a third number that nothing serves.
void openCase(int high, int low, int absent)
{
    const std::string highName = "COM" + std::to_string(high);
    const std::string lowName = "COM" + std::to_string(low);
    {
        Bus bus;
        // The maximum is raised to 255 so that port numbers above the default 10 are accepted.
        CHECK(bus.call<bool>(SetMaxPortNumber, 255u));
        CHECK(bus.call<bool>(SetPortNumber, static_cast<std::uint32_t>(high)));
        CHECK(bus.call<bool>(OpenPort));
        CHECK_EQ(bus.error(), 0);
        CHECK(bus.call<bool>(OpenPort)); // already open: untouched
        // Changing the port while it is open is refused with error 6. The refusals that follow
        // show that the port name and the maximum are locked as well.
        CHECK(!bus.call<bool>(SetPortNumber, static_cast<std::uint32_t>(low)));
        CHECK_EQ(bus.error(), 6);
        bus.call<void>(ClearError);
        CHECK(!bus.call<bool>(SetPortName, lowName.c_str()));
        CHECK(!bus.call<bool>(SetMaxPortNumber, 30u));
        CHECK_EQ(bus.error(), 6);

        // Exclusive: a second object is refused while the first holds the
        // port, under both spellings, and gets it once it is closed.
        for (const std::string& name : {highName, "\\\\.\\" + highName}) {
            // Each `other` is destroyed at the end of its iteration, so only `bus` holds the port
            // afterwards.
            Bus other;
            CHECK(other.call<bool>(SetPortName, name.c_str()));
            CHECK(!other.call<bool>(OpenPort));
            // Error 1 is the code both for a port held elsewhere and for a port nothing serves.
            CHECK_EQ(other.error(), 1);
        }
        bus.call<void>(ClosePort);
        CHECK(!bus.call<bool>(IsOpen));
        Bus other;
        other.call<bool>(SetPortName, highName.c_str());
        // This `other` closes when the block ends, so the high port is free again for the loop
        // below.
        CHECK(other.call<bool>(OpenPort));
    }
    // Every spelling must open, and GetPortName must return exactly the name that was set, letter
    // case included.
    for (const std::string& name : {lowName, "\\\\.\\" + lowName, "com" + std::to_string(low), "\\\\.\\" + highName}) {
        Bus bus;
        CHECK(bus.call<bool>(SetPortName, name.c_str()));
        if (!bus.call<bool>(OpenPort))
            fail(__FILE__, __LINE__, "open " + name);
        CHECK_EQ(portName(bus), name);
    }
    Bus bus;
    const std::string absentName = "COM" + std::to_string(absent);
    bus.call<bool>(SetPortName, absentName.c_str());
    CHECK(!bus.call<bool>(OpenPort));
    CHECK_EQ(bus.error(), 1);

    // breaker is the last object, after `bus`, so it opens the low port while the absent-port
    // attempt holds nothing.
    Bus breaker;
    breaker.call<bool>(SetPortName, lowName.c_str());
    CHECK(breaker.call<bool>(SendBreak)); // opens the port first
    CHECK(breaker.call<bool>(IsOpen));
}

// Rates: above the port's maximum, pushed to the open port, exact or refused.
void ratesCase(const std::string& port)
{
    Bus bus;
    bus.call<bool>(SetPortName, port.c_str());
    // The rate is only stored while the port is closed. Opening then fails with error 4 because
    // the port cannot take that rate.
    CHECK(bus.call<bool>(SetBaudRate, 131000u));
    CHECK(!bus.call<bool>(OpenPort));
    CHECK_EQ(bus.error(), 4);
    CHECK(!bus.call<bool>(IsOpen));

    // A rate the port does not take fails the opening, nothing is left open.
    bus.call<void>(ClearError);
    CHECK(bus.call<bool>(SetBaudRate, 14400u)); // closed: stored only
    CHECK(!bus.call<bool>(OpenPort));
    // Error 3 here, against 4 above, separates a rate the port does not accept from one above its
    // maximum.
    CHECK_EQ(bus.error(), 3);
    CHECK(!bus.call<bool>(IsOpen));

    bus.call<void>(ClearError);
    CHECK(bus.call<bool>(SetBaudRate, 19200u));
    CHECK(bus.call<bool>(OpenPort));
    // The two syncs let the native side look at the line at 19200 and then at 38400.
    sync("opened");
    CHECK(bus.call<bool>(SetBaudRate, 38400u)); // pushed to the open port
    sync("changed");
    CHECK(bus.call<bool>(SetProgBaudRate, 57600u)); // the other mode's rate: stored only
    CHECK_EQ(bus.call<std::uint32_t>(GetProgBaudRate), 57600u);
    CHECK(!bus.call<bool>(SetBaudRate, 14400u)); // never silently replaced
    CHECK_EQ(bus.error(), 3);
    // The refused 14400 leaves the earlier rate in place.
    CHECK_EQ(bus.call<std::uint32_t>(GetBaudRate), 38400u);
    bus.call<void>(ClosePort);
}

void findPortCase(int quiet, int talking)
{
    Bus bus;
    // A short read timeout keeps each silent port in the scan brief.
    bus.call<bool>(SetReadTimeout, 100);
    // The maximum of talking + 1 brings the talking port into the range the scan covers.
    bus.call<bool>(SetMaxPortNumber, static_cast<std::uint32_t>(talking + 1));
    const std::string quietName = "COM" + std::to_string(quiet);
    bus.call<bool>(SetPortName, quietName.c_str());
    // The scan starts from the quiet name and ends with the talking number. The name is cleared
    // and the port is left closed.
    CHECK(bus.call<bool>(FindPort));
    CHECK_EQ(bus.call<std::uint32_t>(GetPortNumber), static_cast<std::uint32_t>(talking));
    CHECK_EQ(portName(bus), std::string());
    CHECK(!bus.call<bool>(IsOpen));

    CHECK(bus.call<bool>(OpenPort));
    // Scanning while a port is open is refused with error 6.
    CHECK(!bus.call<bool>(FindPort));
    CHECK_EQ(bus.error(), 6);
    bus.call<void>(ClosePort);

    // With the maximum at `quiet`, this scan cannot reach the talking port. It fails and leaves
    // both the name and the number as they were set.
    Bus other;
    other.call<bool>(SetReadTimeout, 50);
    other.call<bool>(SetMaxPortNumber, static_cast<std::uint32_t>(quiet));
    other.call<bool>(SetPortNumber, static_cast<std::uint32_t>(quiet));
    other.call<bool>(SetPortName, "COM77");
    CHECK(!other.call<bool>(FindPort));
    CHECK_EQ(portName(other), std::string("COM77"));
    CHECK_EQ(other.call<std::uint32_t>(GetPortNumber), static_cast<std::uint32_t>(quiet));
}

void connectCase(const std::string& port, std::uint32_t first, std::uint32_t last)
{
    Bus bus;
    const bool ok = bus.connect(port, first, last);
    // The result and the error are printed rather than checked, so the native side decides what is
    // expected.
    put("connected", ok);
    put("error", bus.error());
    printSlave(bus);
}

// Every memory operation once; the native side compares the request bodies.
void memoryCase(const std::string& port)
{
    Bus bus;
    CHECK(bus.connect(port, 1, 1));
    std::uint8_t b[8] = {};
    const std::uint8_t d[1] = {0xAA};
    const std::uint8_t d2[2] = {0xAA, 0xBB};
    // Each operation runs once, in this order, and its return value is printed under its name. All
    // reads share b.
    const std::pair<const char*, std::function<std::int32_t()>> ops[] = {
        {"ReadMem", [&] { return bus.call<std::int32_t>(ReadMem, 0x34u, b, 8, -1); }},
        {"ReadMemWide", [&] { return bus.call<std::int32_t>(ReadMem, 0x1234u, b, 8, 7); }},
        {"WriteMem", [&] { return bus.call<std::int32_t>(WriteMem, 0x1234u, d2, 2, 7); }},
        {"ReadMemSel1", [&] { return bus.call<std::int32_t>(ReadMemSel, 0x34u, b, 8, 0x5678, 1); }},
        {"ReadMemSel3", [&] { return bus.call<std::int32_t>(ReadMemSel, 0x34u, b, 8, 0x5678, 3); }},
        {"WriteMemSel", [&] { return bus.call<std::int32_t>(WriteMemSel, 0x34u, d, 1, 0x5678, 2); }},
        {"ReadMemExt", [&] { return bus.call<std::int32_t>(ReadMemExt, 0x34u, b, 8, 0x5678, 9); }},
        {"WriteMemExt", [&] { return bus.call<std::int32_t>(WriteMemExt, 0x34u, d, 1, 0x5678, -1); }},
        {"ReadMemPair", [&] { return bus.call<std::int32_t>(ReadMemPair, 0x34u, b, 8, 1, 2, -1); }},
        {"WriteMemPair", [&] { return bus.call<std::int32_t>(WriteMemPair, 0x34u, d, 1, 1, 2, 5); }},
        {"ReadMemAlt", [&] { return bus.call<std::int32_t>(ReadMemAlt, 0x34u, b, 8, 6); }},
        {"WriteMemAlt", [&] { return bus.call<std::int32_t>(WriteMemAlt, 0x34u, d, 1, 6); }},
        {"ReadBlock", [&] { return bus.call<std::int32_t>(ReadBlock, 9, b, 8); }},
        {"ReadMemLong", [&] { return bus.call<std::int32_t>(ReadMemLong, 0x01020304u, b, 8, 5); }},
        {"WriteMemLong", [&] { return bus.call<std::int32_t>(WriteMemLong, 0x01020304u, d, 1, 5); }},
    };
    for (const auto& [name, op] : ops)
        put(name, op());
    // b[3] holds whatever the last read that reached it wrote; the writes do not touch b.
    put("lastByte", +b[3]);
}

// One faulty transaction after connecting; the native side injects the fault
// at "?connected".
void faultCase(const std::string& port, std::uint32_t retries)
{
    Bus bus;
    CHECK(bus.connect(port, 1, 1));
    // Retries are set after connecting, so the connection itself uses the default of 3.
    bus.call<void>(SetRetries, retries);
    sync("connected");
    std::uint8_t buf[8] = {};
    put("read", bus.call<std::int32_t>(ReadMem, 0x20u, buf, 8, -1));
    put("error", bus.error());
    put("lastByte", +buf[3]);
    // After ClearError, a second identical read shows whether the bus recovers from the fault.
    bus.call<void>(ClearError);
    put("again", bus.call<std::int32_t>(ReadMem, 0x20u, buf, 8, -1));
}

void rescanFaultCase(const std::string& port)
{
    Bus bus;
    CHECK(bus.connect(port, 1, 1));
    sync("connected");
    put("rescan", bus.call<bool>(RescanSlave));
    put("error", bus.error());
    // A null slave prints false instead of being dereferenced.
    put("loggedIn", bus.slave() && bus.slave()->loggedIn);
}

// Programming the slave at `address`. source: "text" (the standard text in
// memory), "stream", "long" (a line too long), "big" (400 data lines) or a
// file path. The native side arranges faults at "?connected". flags, comma
// separated: restart; sync-line (also "?line" at the first data line);
// cancel0/cancel1 (the callback cancels at that phase); registered (the
// callback is registered, not passed); retries1; progecho (echo on in
// programming mode); reopen (open the port again afterwards).
void programCase(const std::string& port, std::uint32_t address, const std::string& source, const std::string& flags)
{
    // The flags are wrapped in commas so that only whole names match. For example,
    // ",restart,cancel1," contains ",cancel1," but would not contain ",cancel10,". Empty flags
    // match nothing.
    auto has = [&](const char* flag) { return ("," + flags + ",").find("," + std::string(flag) + ",") != std::string::npos; };
    Bus bus;
    CHECK(bus.connect(port, address, address));
    if (has("retries1"))
        bus.call<void>(SetRetries, 1u);
    if (has("progecho"))
        bus.call<void>(SetProgEcho, true);
    sync("connected");
    Progress p;
    if (has("sync-line"))
        p.syncOnFirstLine = "line";
    if (has("cancel0"))
        p.stopAtPhase = 0;
    if (has("cancel1"))
        p.stopAtPhase = 1;
    const bool restart = has("restart");
    // With "registered", no callback is passed per call. The same step and p are registered
    // through the slot instead, so p.calls is filled either way.
    Progress* given = has("registered") ? nullptr : &p;
    if (!given)
        bus.call<void>(SetProgressCallback, &Progress::step, static_cast<void*>(&p));
    std::int32_t result = -1;
    if (source == "text") {
        result = program(bus, firmwareText(kLines, true), restart, given);
    } else if (source == "stream") {
        // The stream is left at its end, so the programming run sees its single data line only
        // after rewinding.
        StringStream atEnd(firmwareText({":C0DE"}));
        result = bus.call<std::int32_t>(ProgramStream, static_cast<BusReadStream*>(&atEnd), restart,
                                        given ? &Progress::step : static_cast<ProgressCallback>(nullptr),
                                        static_cast<void*>(given));
    } else if (source == "long") {
        // The second data line is a ':' followed by 300 characters.
        result = program(bus, firmwareText({":0A", ":" + std::string(300, '0')}), restart, given);
    } else if (source == "big") {
        std::vector<std::string> lines;
        for (int i = 0; i < 400; ++i)
            lines.push_back(":" + std::string(64, 'A'));
        result = program(bus, firmwareText(lines), restart, given);
    } else {
        // Any other source is passed as a file path, as given on the command line.
        result = program(bus, source, restart, given);
    }
    put("result", result);
    put("progress", p.calls);
    put("progMode", bus.call<bool>(GetProgMode));
    printSlave(bus);
    // Closing and reopening after programming shows whether the port is usable again.
    if (has("reopen")) {
        bus.call<void>(ClosePort);
        bus.call<void>(ClearError);
        put("reopened", bus.call<bool>(OpenPort));
        put("reopenError", bus.error());
    }
}

// A second program's view of a port: "hold" keeps it open until the native
// side answers "?holding"; "try" says whether it opens.
void holdCase(const std::string& port)
{
    Bus bus;
    bus.call<bool>(SetPortName, port.c_str());
    CHECK(bus.call<bool>(OpenPort));
    sync("holding");
    // The port is held until the native side answers "?holding".
    bus.call<void>(ClosePort);
}

void tryCase(const std::string& port)
{
    Bus bus;
    bus.call<bool>(SetPortName, port.c_str());
    put("opened", bus.call<bool>(OpenPort));
    put("error", bus.error());
}

// The programming step of bench/wine: the file programmed into the boot
// loader at address 0 once the native side has turned the line's pacing on.
void benchCase(const std::string& port, const std::string& file)
{
    Bus bus;
    bus.call<bool>(SetPortName, port.c_str());
    bus.call<void>(SetListenTime, 0u);
    // Last address 0 limits the scan to the single address 0.
    bus.call<void>(SetLastAddress, 0u);
    CHECK(bus.call<bool>(BusConnect));
    put("error", bus.error());
    sync("connected");
    LARGE_INTEGER frequency;
    LARGE_INTEGER start;
    LARGE_INTEGER end;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&start);
    // No progress callback is passed, so only the programming itself falls between the two counter
    // reads.
    const std::int32_t result = program(bus, file, false, nullptr);
    ::QueryPerformanceCounter(&end);
    put("result", result);
    // Elapsed seconds are the counter ticks divided by ticks per second.
    put("seconds", static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart));
}

int usage()
{
    // The text goes to standard error, so runCase captures it in its output along with everything
    // else.
    std::fputs("usage: qzbus_wine_cases contract|platform|open|rates|findport|connect|memory|fault|rescan|program|hold|try|bench ...\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // The arguments without the program name; a[0] is the case.
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.empty())
        return usage();
    // Only the platform case runs without the DLL.
    if (a[0] != "platform") {
        Library& lib = Library::get();
        if (!lib.module || !lib.create || !lib.destroy) {
            std::fputs("QZBUS.dll not loaded beside the program\n", stderr);
            return 2;
        }
    }
    // A missing index gives 0 from num and an empty string from arg.
    auto num = [&](std::size_t i) { return i < a.size() ? static_cast<std::uint32_t>(std::stoul(a[i])) : 0u; };
    auto arg = [&](std::size_t i) { return i < a.size() ? a[i] : std::string(); };
    // Each case needs its exact argument count. program accepts four or more, and a missing flags
    // argument becomes "".
    const std::string& c = a[0];
    if (c == "contract")
        contractCase();
    else if (c == "platform")
        platformCase();
    else if (c == "open" && a.size() == 4)
        openCase(static_cast<int>(num(1)), static_cast<int>(num(2)), static_cast<int>(num(3)));
    else if (c == "rates" && a.size() == 2)
        ratesCase(a[1]);
    else if (c == "findport" && a.size() == 3)
        findPortCase(static_cast<int>(num(1)), static_cast<int>(num(2)));
    else if (c == "connect" && a.size() == 4)
        connectCase(a[1], num(2), num(3));
    else if (c == "memory" && a.size() == 2)
        memoryCase(a[1]);
    else if (c == "fault" && a.size() == 3)
        faultCase(a[1], num(2));
    else if (c == "rescan" && a.size() == 2)
        rescanFaultCase(a[1]);
    else if (c == "hold" && a.size() == 2)
        holdCase(a[1]);
    else if (c == "try" && a.size() == 2)
        tryCase(a[1]);
    else if (c == "bench" && a.size() == 3)
        benchCase(a[1], a[2]);
    else if (c == "program" && a.size() >= 4)
        programCase(a[1], num(2), a[3], arg(4));
    else
        return usage();
    // This is the end line that runCase looks for; without it, a run does not count as passed. The
    // exit status is 1 when any FAIL line was printed.
    std::printf("=end %d\n", failures);
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}
