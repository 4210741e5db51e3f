// The frame layer's reply reader against anything the line may carry: the
// input is what the unit answers to an identification, split between the two
// attempts of the transaction. Whatever arrives, Transact ends, never stores
// past its reply buffer, and reports success only with error 0.
#include "Clock.h"
#include "Communicationobjects.h"
#include "LoopbackUnit.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Pauses between attempts cost nothing.
    static qz::ManualClock clock;
    static qz::ScopedClock scoped(clock);
    if (size < 1)
        return 0;
    const std::size_t first = std::min<std::size_t>(data[0], size - 1);
    const qz::fuzz::Bytes answers[2] = {qz::fuzz::Bytes(data + 1, data + 1 + first),
                                        qz::fuzz::Bytes(data + 1 + first, data + size)};
    int requests = 0;
    auto* unit = new qz::fuzz::LoopbackUnit([&](std::uint8_t, const qz::fuzz::Bytes&) {
        const int i = requests++;
        return i < 2 ? answers[i] : qz::fuzz::Bytes{};
    });
    qz::CommObjClass link;
    link.SetPort(unit);

    const bool ok = link.Identify();
    require(requests <= 2);
    require(link.GetReplyLength() >= 0 && link.GetReplyLength() <= qz::CommunicationMACLayer::kReplyCapacity);
    if (ok) {
        require(link.GetLastError() == qz::kLinkOk);
        const int n = link.GetReplyLength();
        require(link.IsIdentified() == (n == 3 || n == 6 || n == 7));
    } else {
        const int e = link.GetLastError();
        require(e == qz::kLinkNoEcho || e == qz::kLinkEchoMismatch || (e >= qz::kLinkNoReply && e <= qz::kLinkBadChecksum));
        require(!link.IsIdentified());
    }
    return 0;
}
