/*
 * Implements the focuser driver object. Each getter reads one value from the host's snapshot or
 * flags, writes it to the out-parameter and logs it outbound with logOut. Each command logs
 * inbound, forwards the request to the host and turns a failed HostResult into fail(code,
 * message). An exception thrown while reading the snapshot or calling the host becomes
 * E_ExceptionOccurred carrying the exception's text. The link flag goes through DriverObject's
 * readLink and writeLink, and the step limit comes from FocuserMaxStep over the snapshot's limit
 * and feed.
 */
#include "MyFocuser.h"

#include "DriverMath.h"

#include <cmath>
#include <exception>
#include <limits>

namespace qz::ascom {

namespace {
const QString PositionConversionError = QStringLiteral("Conversion error in GET FOCUSER CURRENT POSITION");
const QString TempCompNotImplemented = QStringLiteral("set_TempComp is not implemented in this driver");
// What a float-to-integer conversion of a value that is no number reports.
const QString InvalidFloatOperation = QStringLiteral("Invalid floating point operation");

// True only for a finite v whose magnitude is below 9.2e18, which is inside the 64-bit signed
// range (about 9.22e18), so std::trunc followed by a cast to long long is defined. NaN and the
// infinities fail std::isfinite.
bool truncatable(double v)
{
    return std::isfinite(v) && std::fabs(v) < 9.2e18;
}
} // namespace

// Passes the focuser coclass and a text beginning "Focuser connection error (" to DriverObject.
TMyFocuserImpl::TMyFocuserImpl(DriverHost& host)
    : DriverObject(host, tlb::MyFocuser, QStringLiteral("Focuser connection error ("))
{
}

// A constant true with no host access, so this getter cannot fail.
HRESULT TMyFocuserImpl::get_Absolute(WordBool* value)
{
    *value = VariantTrue;
    logOut(call("get_Absolute", static_cast<long long>(*value)));
    return S_Ok;
}

// Reads the FocuserMoving bit of the snapshot's status register. UnitHost also sets this bit after
// an accepted move and keeps it until the next poll.
HRESULT TMyFocuserImpl::get_IsMoving(WordBool* value)
{
    try {
        *value = (host_.snapshot().status & status::FocuserMoving) ? VariantTrue : VariantFalse;
        logOut(call("get_IsMoving", static_cast<long long>(*value)));
        return S_Ok;
    } catch (const std::exception& e) {
        return fail(E_ExceptionOccurred, QString::fromLocal8Bit(e.what()));
    }
}

HRESULT TMyFocuserImpl::get_Link(WordBool* value)
{
    return readLink("get_Link", value);
}

HRESULT TMyFocuserImpl::set_Link(WordBool value)
{
    return writeLink("set_Link", value);
}

// Shared by get_MaxIncrement and get_MaxStep, so both report the same value; name only labels the
// log line.
HRESULT TMyFocuserImpl::maxStep(const char* name, std::int32_t* value)
{
    try {
        const DriverSnapshot s = host_.snapshot();
        *value = FocuserMaxStep(s.focuserLimitMax, s.focuserLimitValid, s.focuserFeed);
        logOut(call(name, static_cast<long long>(*value)));
        return S_Ok;
    } catch (const std::exception& e) {
        return fail(E_ExceptionOccurred, QString::fromLocal8Bit(e.what()));
    }
}

HRESULT TMyFocuserImpl::get_MaxIncrement(std::int32_t* value)
{
    return maxStep("get_MaxIncrement", value);
}

HRESULT TMyFocuserImpl::get_MaxStep(std::int32_t* value)
{
    return maxStep("get_MaxStep", value);
}

// The value is written out and logged before the check, so on the 2147483647 mark the client
// receives that number together with the failure.
HRESULT TMyFocuserImpl::get_Position(std::int32_t* value)
{
    try {
        *value = host_.snapshot().focuserPosition;
        logOut(call("get_Position", static_cast<long long>(*value)));
        if (*value == std::numeric_limits<std::int32_t>::max())
            return fail(E_ExceptionOccurred, PositionConversionError);
        return S_Ok;
    } catch (const std::exception& e) {
        return fail(E_ExceptionOccurred, QString::fromLocal8Bit(e.what()));
    }
}

HRESULT TMyFocuserImpl::get_StepSize(double* value)
{
    try {
        // For example, a feed of 25 gives 2.5. The log line shows only the truncated integer part,
        // 2 in this case.
        const double size = static_cast<double>(host_.snapshot().focuserFeed) * 0.1;
        // A non-finite or out-of-range size fails here before anything is written to *value.
        if (!truncatable(size))
            return fail(E_ExceptionOccurred, InvalidFloatOperation);
        *value = size;
        logOut(call("get_StepSize", static_cast<long long>(std::trunc(size))));
        return S_Ok;
    } catch (const std::exception& e) {
        return fail(E_ExceptionOccurred, QString::fromLocal8Bit(e.what()));
    }
}

// Reads the host's compensation flag directly rather than the snapshot, so there is no try block.
HRESULT TMyFocuserImpl::get_TempComp(WordBool* value)
{
    *value = host_.TempCompOn() ? VariantTrue : VariantFalse;
    logOut(call("get_TempComp", *value ? 1LL : 0LL));
    return S_Ok;
}

HRESULT TMyFocuserImpl::set_TempComp(WordBool value)
{
    // Logged first, so a refused request still appears in the call log.
    logIn(call("set_TempComp", static_cast<long long>(value)));
    if (!host_.TempCompAvailable())
        return fail(E_NotImplemented, TempCompNotImplemented);
    // Any WordBool other than VariantFalse counts as on.
    const HostResult r = host_.SetTempComp(value != VariantFalse);
    return r.ok() ? S_Ok : fail(r.code, r.message);
}

HRESULT TMyFocuserImpl::TempCompHold(bool on)
{
    // Produces the log text "Action(TempCompHold, on)" or "Action(TempCompHold, off)".
    logIn(QStringLiteral("Action(TempCompHold, %1)").arg(on ? "on" : "off"));
    const HostResult r = host_.TempCompHold(on);
    return r.ok() ? S_Ok : fail(r.code, r.message);
}

HRESULT TMyFocuserImpl::FocusedMove(std::int32_t position)
{
    // The host performs the move and the recording; its failure code and text pass through
    // unchanged.
    logIn(QStringLiteral("Action(FocusedMove, %1)").arg(position));
    const HostResult r = host_.AscomFocusedMove(position);
    return r.ok() ? S_Ok : fail(r.code, r.message);
}

HRESULT TMyFocuserImpl::get_TempCompAvailable(WordBool* value)
{
    *value = host_.TempCompAvailable() ? VariantTrue : VariantFalse;
    logOut(call("get_TempCompAvailable", *value ? 1LL : 0LL));
    return S_Ok;
}

// Falls back to 0 both when the snapshot marks the temperature invalid and when the value is not
// finite or too large. For example, 21.7 is written out as is and logged as 21, and -3.6 is logged
// as -3.
HRESULT TMyFocuserImpl::get_Temperature(double* value)
{
    try {
        const DriverSnapshot s = host_.snapshot();
        double t = s.temperatureValid ? s.temperature : 0;
        if (!truncatable(t))
            t = 0;
        *value = t;
        logOut(call("get_Temperature", static_cast<long long>(std::trunc(t))));
        return S_Ok;
    } catch (const std::exception& e) {
        return fail(E_ExceptionOccurred, QString::fromLocal8Bit(e.what()));
    }
}

HRESULT TMyFocuserImpl::Halt()
{
    try {
        // Axis 0 is the focuser. Any non-empty error text is reported as E_NotConnected. The log
        // line is written after the halt, so an exception from HaltAxis leaves no log line.
        const QString error = host_.HaltAxis(0);
        logIn(QStringLiteral("Halt()"));
        return error.isEmpty() ? S_Ok : fail(E_NotConnected, error);
    } catch (const std::exception& e) {
        return fail(E_ExceptionOccurred, QString::fromLocal8Bit(e.what()));
    }
}

HRESULT TMyFocuserImpl::SetupDialog()
{
    // Shows the settings with the coclass's setupViewMode (FocuserOnly). Nothing is logged and no
    // try block surrounds the call.
    host_.ShowConnectionSettings(true, class_.setupViewMode);
    return S_Ok;
}

HRESULT TMyFocuserImpl::Move(std::int32_t position)
{
    // Logged before the try block, so a move that throws still leaves its inbound line.
    logIn(call("Move", static_cast<long long>(position)));
    try {
        const HostResult result = host_.AscomFocuserMove(position);
        return result.ok() ? S_Ok : fail(result.code, result.message);
    } catch (const std::exception& e) {
        return fail(E_ExceptionOccurred, QString::fromLocal8Bit(e.what()));
    }
}

} // namespace qz::ascom
