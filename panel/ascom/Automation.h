#pragma once
// The automation conventions at the driver boundary: result codes, the 16-bit
// boolean, and the per-thread error information a failing member leaves for
// its caller (description, source ProgID, interface IID, help file).
//
// A member that fails sets the error information of the calling thread and
// returns a failure code; the caller reads it with TakeErrorInfo() on the same
// thread right after the call. Success leaves the error information alone.

#include <QString>

#include <cstdint>
#include <optional>

namespace qz::ascom {

using HRESULT = std::int32_t;
using WordBool = std::int16_t;

inline constexpr WordBool VariantTrue = -1;
inline constexpr WordBool VariantFalse = 0;

inline constexpr HRESULT S_Ok = 0;
// Any failure caught inside a member; the description carries its message.
inline constexpr HRESULT E_ExceptionOccurred = static_cast<HRESULT>(0x80020009u);
// Members the drivers do not support.
inline constexpr HRESULT E_NotImplemented = static_cast<HRESULT>(0x80040400u);
// A target outside what the device accepts (Alpaca 0x401).
inline constexpr HRESULT E_InvalidValue = static_cast<HRESULT>(0x80040405u);
// The unit is not connected (Alpaca 0x407).
inline constexpr HRESULT E_NotConnected = static_cast<HRESULT>(0x80040407u);
// Not possible in the present state, such as a target while the axis moves (Alpaca 0x40B).
inline constexpr HRESULT E_InvalidOperation = static_cast<HRESULT>(0x8004040Bu);

inline bool Failed(HRESULT hr)
{
    return hr < 0;
}

struct ErrorInfo {
    QString description;
    QString source;      // ProgID of the object
    QString interfaceId; // IID of the member's interface
    QString helpFile;    // always empty
};

void SetErrorInfo(ErrorInfo info);
// The calling thread's error information, cleared by the read.
std::optional<ErrorInfo> TakeErrorInfo();

} // namespace qz::ascom
