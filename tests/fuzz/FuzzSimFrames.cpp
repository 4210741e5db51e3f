// The simulated unit's frame receiver against any bytes from the PC: it never
// keeps more than its body limit, echoes only bytes of a frame, and a frame it
// accepts comes out the same when it is encoded again and fed to a fresh
// receiver.
#include "Framing.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

std::vector<std::uint8_t> encode(const qzsim::Request& r)
{
    std::vector<std::uint8_t> body{r.command};
    body.insert(body.end(), r.payload.begin(), r.payload.end());
    std::vector<std::uint8_t> wire{qzsim::StartByte, r.address, static_cast<std::uint8_t>(body.size())};
    auto sum = static_cast<std::uint8_t>(r.address + body.size());
    auto put = [&](std::uint8_t b) {
        if (b == qzsim::EscapeByte || b == qzsim::StartByte) {
            wire.push_back(qzsim::EscapeByte);
            wire.push_back(b == qzsim::EscapeByte ? 0x00 : 0x01);
        } else {
            wire.push_back(b);
        }
    };
    for (std::uint8_t b : body) {
        put(b);
        sum = static_cast<std::uint8_t>(sum + b);
    }
    put(sum);
    return wire;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qzsim::FrameReceiver receiver;
    for (std::size_t i = 0; i < size; ++i) {
        const auto step = receiver.feed(data[i]);
        require(!step.echo || receiver.inFrame() || step.result);
        require(data[i] != qzsim::StartByte || !step.echo);
        if (!step.result)
            continue;
        const qzsim::FrameResult& r = *step.result;
        require(r.request.payload.size() + 1 <= qzsim::MaxBody);
        if (r.kind != qzsim::FrameResult::Kind::Ok)
            continue;
        qzsim::FrameReceiver again;
        std::optional<qzsim::FrameResult> back;
        for (std::uint8_t b : encode(r.request)) {
            auto s = again.feed(b);
            if (s.result)
                back = s.result;
        }
        require(back && back->kind == qzsim::FrameResult::Kind::Ok);
        require(back->request.address == r.request.address && back->request.command == r.request.command &&
                back->request.payload == r.request.payload);
    }
    return 0;
}
