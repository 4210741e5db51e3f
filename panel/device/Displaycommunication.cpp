/*
 * Implements the PC side of the display mailbox, where each request is a single-byte write to
 * element 0 through the configuration document and each answer is polled back from it.
 * EnterDisplayProgramming and ReadDisplayIdentity first write kClear, then the request, then wait
 * in WaitAnswer until element 0 holds the request's complement. NotifyDisplay writes its request
 * without waiting. ReadDisplayIdentity alone fills the public identity fields that IdentityText
 * formats.
 */
#include "Displaycommunication.h"

#include "Clock.h"
#include "Communicationobjects.h"
#include "Configmodule.h"

#include <chrono>

namespace qz {

PCD_Communication::PCD_Communication(TConf* conf, const QString& deviceName, const QString& mailboxName, int timeoutMs)
    : conf_(conf), deviceName_(deviceName), mailboxName_(mailboxName), timeoutMs_(timeoutMs)
{
}

bool PCD_Communication::WriteMailbox(std::uint8_t value)
{
    return conf_ && conf_->WriteProperty(deviceName_, mailboxName_, 0, 0, value).isEmpty();
}

bool PCD_Communication::ReadMailbox(int element, std::uint8_t& value)
{
    std::int32_t v = 0;
    if (!conf_ || !conf_->ReadProperty(deviceName_, mailboxName_, 0, element, v).isEmpty())
        return false;
    value = static_cast<std::uint8_t>(v);
    return true;
}

bool PCD_Communication::WaitAnswer(std::uint8_t code)
{
    // The display acknowledges with the complement, so request 3 (kReadIdentity) expects 252 and
    // request 2 expects 253.
    const auto expected = static_cast<std::uint8_t>(~code);
    const auto start = clock().now();
    const auto timeout = std::chrono::milliseconds(timeoutMs_);
    for (;;) {
        std::uint8_t answer = 0;
        if (!ReadMailbox(0, answer) || answer == kRefused)
            return false;
        if (answer == expected)
            return true;
        if (clock().now() - start >= timeout)
            return false;
    }
}

bool PCD_Communication::NotifyDisplay()
{
    return WriteMailbox(kNotify);
}

bool PCD_Communication::EnterDisplayProgramming()
{
    return WriteMailbox(kClear) && WriteMailbox(kEnterProgramming) && WaitAnswer(kEnterProgramming);
}

bool PCD_Communication::ReadDisplayIdentity()
{
    // e[0] stays unused because element 0 carries the answer byte, which leaves the indices
    // matching the element numbers 1 to 6.
    std::uint8_t e[7] = {};
    bool ok = WriteMailbox(kClear) && WriteMailbox(kReadIdentity) && WaitAnswer(kReadIdentity);
    for (int i = 1; ok && i <= 6; ++i)
        ok = ReadMailbox(i, e[i]);
    if (!ok) {
        ident_m = 0;
        ident_c = version_major = version_minor = ident_ms = 0;
        return false;
    }
    // Element 1 is the low byte and element 2 the high byte, so e[1]=0x34 and e[2]=0x12 give
    // 0x1234.
    ident_m = static_cast<std::uint16_t>(e[1] + 256 * e[2]);
    ident_c = e[3];
    version_major = e[4];
    version_minor = e[5];
    ident_ms = e[6];
    return true;
}

std::string PCD_Communication::IdentityText() const
{
    return FormatIdentity(version_major, version_minor, ident_m, ident_c, ident_ms);
}

} // namespace qz
