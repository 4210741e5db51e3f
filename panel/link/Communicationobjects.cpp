/*
 * Implements the unit's commands as single Transact calls on the inherited frame layer, building
 * each payload from the command's code, row and column bytes followed by any packed value.
 * Identify parses the identity record and sets the identified flag, which IsConnected and
 * Disconnect clear. FactoryReset and LeaveTransparentMode restore that flag by identifying again
 * after pauses taken through the clock. EncodeValue and DecodeValue convert parameter values to
 * and from big-endian bytes.
 */
#include "Communicationobjects.h"

#include "Clock.h"

#include <chrono>

namespace qz {

namespace {

// FactoryReset therefore waits at most 1000 + 10 × 100 = 2000 ms of clock time, plus the time each
// Identify takes.
constexpr std::chrono::milliseconds kFactoryResetSettle{1000};
constexpr std::chrono::milliseconds kFactoryResetPoll{100};
constexpr int kFactoryResetTries = 10;

} // namespace

std::string FormatIdentity(int major, int minor, int m, int c, int ms)
{
    return std::to_string(major) + "." + std::to_string(minor) + " (M:" + std::to_string(m) +
           " C:" + std::to_string(c) + " MS:" + std::to_string(ms) + ")";
}

std::string CommObjClass::IdentityText() const
{
    return FormatIdentity(version_major, version_minor, ident_m, ident_c, ident_ms);
}

bool CommObjClass::Identify()
{
    // Cleared first so that a failed or malformed reply leaves the unit unidentified.
    identified_ = false;
    if (!Transact(kCmdIdentify))
        return false;
    // Every field reads 255 until the record fills it, the identity word too.
    ident_m = 0xFF;
    ident_c = version_major = version_minor = ident_ms = plug_check = 0xFF;
    const std::uint8_t* d = GetReplyData();
    const int n = GetReplyLength();
    // Any other length keeps the 255 marks and still returns true, because the transaction itself
    // succeeded.
    if (n != 3 && n != 6 && n != 7)
        return true;
    // Little-endian word: bytes 0x34, 0x12 give 0x1234.
    ident_m = static_cast<std::uint16_t>(d[0] | (d[1] << 8));
    ident_c = d[2];
    if (n >= 6) {
        version_major = d[3];
        version_minor = d[4];
        ident_ms = d[5];
    }
    if (n == 7)
        plug_check = d[6];
    identified_ = true;
    return true;
}

bool CommObjClass::Disconnect()
{
    const bool ok = Transact(kCmdDisconnect);
    // Cleared even when the command fails, so IsConnected reports false until Identify succeeds
    // again.
    identified_ = false;
    return ok;
}

bool CommObjClass::IsConnected()
{
    if (GetPort() && GetPort()->IsOpen() && identified_)
        return true;
    identified_ = false;
    return false;
}

void CommObjClass::StartFirmwareUpdate()
{
    if (Identify())
        Transact(kCmdStartFirmwareUpdate);
}

bool CommObjClass::EnterTransparentMode()
{
    return Transact(kCmdEnterTransparentMode);
}

bool CommObjClass::LeaveTransparentMode(bool openFirst, int pauseMs)
{
    if (openFirst && GetPort())
        GetPort()->SetOpen(true);
    SendBreak();
    if (pauseMs > 0)
        clock().sleepFor(std::chrono::milliseconds(pauseMs));
    return Identify();
}

bool CommObjClass::StoreParameters()
{
    return Transact(kCmdStoreParameters);
}

bool CommObjClass::FactoryReset()
{
    // The reset reply is ignored; success is judged only by a later Identify answering.
    Transact(kCmdFactoryReset);
    clock().sleepFor(kFactoryResetSettle);
    bool ok = false;
    for (int i = 0; i < kFactoryResetTries && !ok; ++i) {
        clock().sleepFor(kFactoryResetPoll);
        ok = Identify();
    }
    return ok;
}

bool CommObjClass::ReadSingle(std::uint8_t code)
{
    const std::uint8_t payload[] = {code};
    return Transact(kCmdReadSingle, payload, 1);
}

bool CommObjClass::ReadVectorElement(std::uint8_t code, std::uint8_t column)
{
    const std::uint8_t payload[] = {code, column};
    return Transact(kCmdReadVectorElement, payload, 2);
}

bool CommObjClass::ReadMatrixElement(std::uint8_t code, std::uint8_t row, std::uint8_t column)
{
    const std::uint8_t payload[] = {code, row, column};
    return Transact(kCmdReadMatrixElement, payload, 3);
}

bool CommObjClass::WriteSingle(std::uint8_t code, const std::uint8_t* value, int n)
{
    return transactWithValue(kCmdWriteSingle, {code}, value, n);
}

bool CommObjClass::WriteVectorElement(std::uint8_t code, std::uint8_t column, const std::uint8_t* value, int n)
{
    return transactWithValue(kCmdWriteVectorElement, {code, column}, value, n);
}

bool CommObjClass::transactWithValue(std::uint8_t command, std::initializer_list<std::uint8_t> head,
                                     const std::uint8_t* value, int n)
{
    // A negative length, or a missing buffer with bytes to copy, is refused before the payload is
    // built and is reported with the request-too-long code.
    if (n < 0 || (n > 0 && !value)) {
        setLastError(kLinkRequestTooLong);
        return false;
    }
    std::vector<std::uint8_t> payload(head);
    payload.insert(payload.end(), value, value + n);
    return Transact(command, payload.data(), static_cast<int>(payload.size()));
}

std::vector<std::uint8_t> CommObjClass::EncodeValue(std::int32_t value, int size, bool)
{
    if (size != 1 && size != 2 && size != 4)
        return {};
    const auto u = static_cast<std::uint32_t>(value);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(u >> (8 * (size - 1 - i)));
    return out;
}

std::int32_t CommObjClass::DecodeValue(const std::uint8_t* bytes, int available, int size, bool isSigned)
{
    if (size > available || !bytes)
        return kMissingValue;
    switch (size) {
    case 1: return isSigned ? static_cast<std::int8_t>(bytes[0]) : bytes[0];
    case 2: {
        const auto v = static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
        // Bytes 0xFF 0xFE give -2 when signed and 65534 when unsigned.
        return isSigned ? static_cast<std::int16_t>(v) : v;
    }
    case 4: {
        const std::uint32_t v = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                (std::uint32_t{bytes[2]} << 8) | bytes[3];
        // Four bytes fill the whole result, so the signed flag has no effect here.
        return static_cast<std::int32_t>(v);
    }
    default: return kMissingValue;
    }
}

} // namespace qz
