#pragma once
// The unit's command set on top of the frame layer. Every operation runs one
// Transact (two attempts) unless stated otherwise and returns true on success;
// on failure GetLastError()/GetDeviceError() stay readable.
//
// Parameter values travel big-endian in 1, 2 or 4 bytes; the identity word is
// little-endian.

#include "Comunicazione.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace qz {

// Command bytes.
enum DeviceCommand : std::uint8_t {
    kCmdStartFirmwareUpdate = 0,
    kCmdIdentify = 2,
    kCmdDisconnect = 3,
    kCmdJogStart = 4,    // 1 byte: bit a axis a; bit 2+a fast; bit 4+a direction (focuser in, rotator left)
    kCmdStop = 5,        // 1 byte: 1 << axis
    kCmdHomingStart = 6, // 1 byte: 1 focuser, 2 rotator
    kCmdTorqueOff = 7,   // 1 byte: axis mask, 3 for both
    kCmdTorqueOn = 8,    // 1 byte: axis mask, 3 for both
    kCmdResetDiagnosis = 9,
    kCmdEnterTransparentMode = 10,
    kCmdStoreParameters = 11,
    kCmdFactoryReset = 12,
    kCmdReadVectorElement = 128,
    kCmdWriteVectorElement = 129,
    kCmdWriteSingle = 131,
    kCmdReadSingle = 132,
    kCmdReadMatrixElement = 133,
};

// DecodeValue's mark for a value that is not there.
inline constexpr std::int32_t kMissingValue = 2147483647;

// major "." minor " (M:" m " C:" c " MS:" ms ")", shared by the unit's and the
// display's identity.
std::string FormatIdentity(int major, int minor, int m, int c, int ms);

class CommObjClass : public CommunicationMACLayer {
public:
    CommObjClass() = default;

    // Identity of the last successful identification; 255 where the record
    // did not carry the field. Kept after Disconnect.
    std::uint16_t ident_m = 0;
    std::uint8_t ident_c = 0;
    std::uint8_t version_major = 0;
    std::uint8_t version_minor = 0;
    std::uint8_t ident_ms = 0;
    // 0 or 255 when the PC is plugged into the correct socket.
    std::uint8_t plug_check = 0;

    bool IsIdentified() const { return identified_; }
    // FormatIdentity of the fields above.
    std::string IdentityText() const;

    // Reads the identity record (3, 6 or 7 bytes). Returns Transact's result:
    // a record of another length returns true and leaves the unit unidentified.
    bool Identify();
    // Ends the session; unidentified whatever the result.
    bool Disconnect();
    // Port open and identified; otherwise clears identified.
    bool IsConnected();
    // Identify, then (only if that succeeded) the boot-loader command.
    void StartFirmwareUpdate();
    bool EnterTransparentMode();
    // Optionally opens the port, sends a 10 ms break, pauses pauseMs (clock),
    // then identifies. Blocks for about pauseMs.
    bool LeaveTransparentMode(bool openFirst, int pauseMs);
    bool StoreParameters();
    // Reset command (result ignored), 1000 ms pause, then up to ten times a
    // 100 ms pause and Identify until one succeeds. Returns the last Identify.
    bool FactoryReset();

    // On success the value bytes are in GetReplyData(), GetReplyLength() long.
    bool ReadSingle(std::uint8_t code);
    bool ReadVectorElement(std::uint8_t code, std::uint8_t column);
    bool ReadMatrixElement(std::uint8_t code, std::uint8_t row, std::uint8_t column);
    // value holds n bytes (already packed, e.g. by EncodeValue).
    bool WriteSingle(std::uint8_t code, const std::uint8_t* value, int n);
    bool WriteVectorElement(std::uint8_t code, std::uint8_t column, const std::uint8_t* value, int n);

    // Big-endian bytes of value in size 1, 2 or 4; empty for any other size.
    // The signed flag does not change the bytes.
    static std::vector<std::uint8_t> EncodeValue(std::int32_t value, int size, bool isSigned);
    // The value in the first size bytes (big-endian, sign-extended when
    // isSigned and size < 4). kMissingValue when size > available or size is
    // not 1, 2 or 4.
    static std::int32_t DecodeValue(const std::uint8_t* bytes, int available, int size, bool isSigned);

private:
    // Transact with payload head followed by the n bytes of value.
    bool transactWithValue(std::uint8_t command, std::initializer_list<std::uint8_t> head, const std::uint8_t* value,
                           int n);

    bool identified_ = false;
};

} // namespace qz
