// The bus library's answer reader against anything a slave may send back.
// A simulated boot loader on a pseudo-terminal line lets the library connect
// and log in; then the answer to one request is replaced by the input's
// bytes. Whatever they are, the call ends, an answer is copied only within
// the caller's buffer (allocated at exactly its capacity, so that the
// sanitizer sees one byte too many), and success comes with error 0.
//
// Input: byte 0 picks the operation and byte 1 the capacity (0 to 31); the
// rest is what the line carries back.
#include "Protocol.h"
#include "SimBusLine.h"
#include "SimBusSlave.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using qzsim::bus::Bytes;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// A slave whose next answer, once armed, is replaced by given bytes.
class ReplacingSlave : public qzsim::bus::BusNode {
public:
    void hear(std::uint8_t b, Bytes& out) override
    {
        Bytes answer;
        slave_.hear(b, answer);
        if (answer.empty())
            return;
        if (armed_) {
            armed_ = false;
            answer = replacement_;
        }
        out.insert(out.end(), answer.begin(), answer.end());
    }
    void arm(Bytes bytes)
    {
        replacement_ = std::move(bytes);
        armed_ = true;
    }
    void disarm() { armed_ = false; }

private:
    qzsim::bus::SimBusSlave slave_{qzsim::bus::SlaveConfig{.address = 0, .wide = true}};
    Bytes replacement_;
    bool armed_ = false;
};

struct Rig {
    qzsim::bus::SimBusLine line;
    std::shared_ptr<ReplacingSlave> slave = std::make_shared<ReplacingSlave>();
    qzbus::TVyxMSBusProtocol bus;
    Rig()
    {
        line.addNode(slave);
        bus.SetPortName(line.path().c_str());
        // Short waits: each input costs a read time-out or two.
        bus.SetReadTimeout(5);
        bus.SetIntervalTimeout(2);
        bus.SetScanTimeout(20);
        bus.SetListenTime(0);
        bus.SetLastAddress(0);
        bus.SetRetries(1);
        require(bus.BusConnect());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Rig rig;
    if (size < 2)
        return 0;
    const int op = data[0] % 3;
    const std::int32_t capacity = data[1] % 32;
    rig.line.withLock([&] { rig.slave->arm(Bytes(data + 2, data + size)); });

    // Exactly capacity bytes: a copy past the end is a heap overflow.
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[capacity > 0 ? capacity : 1]);
    std::uint8_t* const target = capacity > 0 ? buffer.get() : nullptr;
    if (op == 0) {
        std::int32_t length = 0;
        const bool ok = rig.bus.Command(7, target, &length, capacity);
        require(length >= 0 && length <= 253);
        require(ok ? rig.bus.GetLastError() == 0 : length == 0);
    } else if (op == 1) {
        const std::int32_t n = rig.bus.ReadMem(0x20, target, capacity, -1);
        require(n >= 0 && n <= capacity);
        require(n == 0 || rig.bus.GetLastError() == 0);
    } else {
        const std::int32_t n = rig.bus.ReadMemLong(0x12345678, target, capacity, 1);
        require(n >= 0 && n <= capacity);
    }
    rig.line.withLock([&] { rig.slave->disarm(); });
    require(rig.bus.IsBusConnected());
    return 0;
}
