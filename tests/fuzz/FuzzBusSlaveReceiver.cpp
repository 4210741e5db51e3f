// The bus library's slave-side receiver against anything another master may
// put on the line while the library listens in BusConnect. Whatever arrives,
// listening ends, the result is one of the two outcomes (master with a
// non-empty list, or not connected with the port closed), and a hand-back
// leaves the object idle again.
#include "Protocol.h"
#include "SimBusLine.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

using qzsim::bus::Bytes;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// Sends its bytes once, unasked, when armed; hears nothing.
class Talker : public qzsim::bus::BusNode {
public:
    void hear(std::uint8_t, Bytes&) override {}
    void idle(std::chrono::steady_clock::time_point, Bytes& out) override
    {
        out.insert(out.end(), pending_.begin(), pending_.end());
        pending_.clear();
    }
    void say(Bytes bytes) { pending_ = std::move(bytes); }

private:
    Bytes pending_;
};

struct Rig {
    qzsim::bus::SimBusLine line;
    std::shared_ptr<Talker> talker = std::make_shared<Talker>();
    Rig() { line.addNode(talker); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Rig rig;
    qzbus::TVyxMSBusProtocol bus;
    bus.SetPortName(rig.line.path().c_str());
    bus.SetReadTimeout(5);
    bus.SetIntervalTimeout(2);
    bus.SetScanTimeout(5);
    bus.SetListenTime(15);
    bus.SetLastAddress(0);
    bus.SetRetries(1);
    const BusIdentity own{7, 0x0102, 3, 4, 5};
    bus.SetOwnIdentity(&own);
    rig.line.withLock([&] { rig.talker->say(Bytes(data, data + size)); });

    const bool connected = bus.BusConnect();
    if (connected) {
        require(bus.IsBusConnected());
        require(bus.GetSlaveCount() > 0);
    } else {
        require(!bus.IsOpen());
        require(bus.GetSlaveCount() == 0 && bus.GetSlave() == nullptr);
    }
    bus.BusDisconnect();
    require(!bus.IsBusConnected() && !bus.IsOpen());
    rig.line.withLock([&] { rig.talker->say({}); });
    return 0;
}
