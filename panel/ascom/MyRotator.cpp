/*
 * Implements the rotator driver object. Readings take the camera angle from the snapshot through
 * CameraAngle and fold it with FoldAngle. Relative and absolute moves both end in driveTo, which
 * asks ChooseTurn for the turn using the rotator limits and the offset angle before calling the
 * host. Mechanical moves and syncs go to the host directly. Every angle command first checks that
 * its argument lies in [0, 360), and exceptions become E_ExceptionOccurred with their text.
 */
#include "MyRotator.h"

#include "DriverMath.h"

#include <exception>

namespace qz::ascom {

namespace {
const QString SetReverseNotImplemented = QStringLiteral("set_Reverse is not implemented in this driver");
const QString NotValidAngle = QStringLiteral("Not valid angle");
} // namespace

TMyRotatorImpl::TMyRotatorImpl(DriverHost& host)
    : DriverObject(host, tlb::MyRotator, QStringLiteral("Rotator connection error ("))
{
}

// A constant false, consistent with set_Reverse accepting only false.
HRESULT TMyRotatorImpl::get_CanReverse(WordBool* value)
{
    *value = VariantFalse;
    logOut(call("get_CanReverse", 0LL));
    return S_Ok;
}

HRESULT TMyRotatorImpl::get_Connected(WordBool* value)
{
    return readLink("get_Connected", value);
}

HRESULT TMyRotatorImpl::set_Connected(WordBool value)
{
    return writeLink("set_Connected", value);
}

HRESULT TMyRotatorImpl::get_IsMoving(WordBool* value)
{
    try {
        *value = (host_.snapshot().status & status::RotatorMoving) ? VariantTrue : VariantFalse;
        logOut(call("get_IsMoving", static_cast<long long>(*value)));
        return S_Ok;
    } catch (const std::exception& e) {
        return fail(E_ExceptionOccurred, QString::fromLocal8Bit(e.what()));
    }
}

// Logged as a double, so the call log shows the folded float value, not an integer.
HRESULT TMyRotatorImpl::get_Position(float* value)
{
    try {
        *value = static_cast<float>(FoldAngle(CameraAngle(host_.snapshot())));
        logOut(call("get_Position", static_cast<double>(*value)));
        return S_Ok;
    } catch (const std::exception& e) {
        return fail(E_ExceptionOccurred, QString::fromLocal8Bit(e.what()));
    }
}

// Always false and always S_Ok; the host is not asked.
HRESULT TMyRotatorImpl::get_Reverse(WordBool* value)
{
    *value = VariantFalse;
    logOut(call("get_Reverse", 0LL));
    return S_Ok;
}

HRESULT TMyRotatorImpl::set_Reverse(WordBool value)
{
    logIn(call("set_Reverse", static_cast<long long>(value)));
    // The unit turns one way only: false is what it already does.
    if (value == VariantFalse)
        return S_Ok;
    // Any non-false WordBool value lands here, not only VariantTrue.
    return fail(E_NotImplemented, SetReverseNotImplemented);
}

// For example, a feed of 36 gives 0.0036.
HRESULT TMyRotatorImpl::get_StepSize(float* value)
{
    try {
        // Scaled in double and rounded once to single precision.
        *value = static_cast<float>(static_cast<double>(host_.snapshot().rotatorFeed) * 0.0001);
        logOut(call("get_StepSize", static_cast<double>(*value)));
        return S_Ok;
    } catch (const std::exception& e) {
        return fail(E_ExceptionOccurred, QString::fromLocal8Bit(e.what()));
    }
}

// In UnitHost the target is the camera angle of the last accepted move, park or mechanical move,
// folded here.
HRESULT TMyRotatorImpl::get_TargetPosition(float* value)
{
    try {
        *value = static_cast<float>(FoldAngle(host_.snapshot().rotatorTarget));
        logOut(call("get_TargetPosition", static_cast<double>(*value)));
        return S_Ok;
    } catch (const std::exception& e) {
        return fail(E_ExceptionOccurred, QString::fromLocal8Bit(e.what()));
    }
}

HRESULT TMyRotatorImpl::Halt()
{
    try {
        // Axis 1 is the rotator. Any non-empty error text is reported as E_NotConnected, and the
        // log line follows the halt.
        const QString error = host_.HaltAxis(1);
        logIn(QStringLiteral("Halt()"));
        return error.isEmpty() ? S_Ok : fail(E_NotConnected, error);
    } catch (const std::exception& e) {
        return fail(E_ExceptionOccurred, QString::fromLocal8Bit(e.what()));
    }
}

// Move passes the same snapshot it computed the target from, so the target and the current angle r
// come from one reading. ChooseTurn's result goes to the host unchanged.
HRESULT TMyRotatorImpl::driveTo(double a, const DriverSnapshot& s)
{
    const double r = CameraAngle(s);
    const double chosen = ChooseTurn(a, r, s.rotatorLimitMin, s.rotatorLimitMax, OffsetAngle(s));
    const HostResult result = host_.AscomRotatorMove(chosen);
    return result.ok() ? S_Ok : fail(result.code, result.message);
}

HRESULT TMyRotatorImpl::Move(float offset)
{
    logIn(call("Move", static_cast<double>(offset)));
    try {
        const DriverSnapshot s = host_.snapshot();
        // The current angle is folded, the offset is added and the sum is folded again. For
        // example, 350 plus 20 gives 370, which folds to 10, and 5 minus 10 gives -5, which folds
        // to 355.
        const double target = FoldAngle(FoldAngle(CameraAngle(s)) + static_cast<double>(offset));
        return driveTo(target, s);
    } catch (const std::exception& e) {
        return fail(E_ExceptionOccurred, QString::fromLocal8Bit(e.what()));
    }
}

HRESULT TMyRotatorImpl::MoveAbsolute(float angle)
{
    logIn(call("MoveAbsolute", static_cast<double>(angle)));
    // Written so that a NaN is refused too.
    if (!(angle >= 0.0f && angle < 360.0f))
        return fail(E_InvalidValue, NotValidAngle);
    // The snapshot is taken only after the angle has passed the range check; the float widens to
    // double for driveTo.
    try {
        return driveTo(angle, host_.snapshot());
    } catch (const std::exception& e) {
        return fail(E_ExceptionOccurred, QString::fromLocal8Bit(e.what()));
    }
}

// Uses MechanicalAngle rather than CameraAngle, then folds the result the same way as
// get_Position.
HRESULT TMyRotatorImpl::get_MechanicalPosition(float* value)
{
    try {
        *value = static_cast<float>(FoldAngle(MechanicalAngle(host_.snapshot())));
        logOut(call("get_MechanicalPosition", static_cast<double>(*value)));
        return S_Ok;
    } catch (const std::exception& e) {
        return fail(E_ExceptionOccurred, QString::fromLocal8Bit(e.what()));
    }
}

HRESULT TMyRotatorImpl::MoveMechanical(float angle)
{
    logIn(call("MoveMechanical", static_cast<double>(angle)));
    // Uses the same NaN-refusing range test as MoveAbsolute.
    if (!(angle >= 0.0f && angle < 360.0f))
        return fail(E_InvalidValue, NotValidAngle);
    try {
        // Bypasses driveTo and ChooseTurn; the host decides the turn and records the target.
        const HostResult result = host_.AscomRotatorMoveMechanical(angle);
        return result.ok() ? S_Ok : fail(result.code, result.message);
    } catch (const std::exception& e) {
        return fail(E_ExceptionOccurred, QString::fromLocal8Bit(e.what()));
    }
}

HRESULT TMyRotatorImpl::Sync(float angle)
{
    logIn(call("Sync", static_cast<double>(angle)));
    // Uses the same range test as MoveAbsolute; only an angle that passes reaches the host.
    if (!(angle >= 0.0f && angle < 360.0f))
        return fail(E_InvalidValue, NotValidAngle);
    try {
        const HostResult result = host_.AscomRotatorSync(angle);
        return result.ok() ? S_Ok : fail(result.code, result.message);
    } catch (const std::exception& e) {
        return fail(E_ExceptionOccurred, QString::fromLocal8Bit(e.what()));
    }
}

HRESULT TMyRotatorImpl::SetupDialog()
{
    // Shows the settings with the coclass's setupViewMode (RotatorOnly) and writes no log line.
    host_.ShowConnectionSettings(true, class_.setupViewMode);
    return S_Ok;
}

} // namespace qz::ascom
