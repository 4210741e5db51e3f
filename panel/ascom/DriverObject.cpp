/*
 * Shared client-link bookkeeping for the driver objects. fail() leaves per-thread error
 * information for the caller to take. writeLink counts this object's take of the unit's link once,
 * through held_. readLink keeps FLinked in step with the host snapshot. beginConnecting and
 * endConnecting bracket an asynchronous connect, and its failure is kept under failureMutex_ until
 * the client reads it.
 */
#include "DriverObject.h"

#include "DriverMath.h"

#include <exception>
#include <utility>

namespace qz::ascom {

namespace {
// There is one slot per thread, so error information set while answering a call is taken by that
// same thread and never by another client's call.
thread_local std::optional<ErrorInfo> threadErrorInfo;
}

void SetErrorInfo(ErrorInfo info)
{
    threadErrorInfo = std::move(info);
}

std::optional<ErrorInfo> TakeErrorInfo()
{
    std::optional<ErrorInfo> info = std::move(threadErrorInfo);
    // A moved-from optional stays engaged, so reset is what empties the slot; a second take then
    // returns nullopt.
    threadErrorInfo.reset();
    return info;
}

HRESULT DriverObject::fail(HRESULT code, const QString& description) const
{
    SetErrorInfo({description, class_.progId, class_.iid, QString()});
    return code;
}

void DriverObject::logOut(const QString& message) const
{
    host_.AscomLog(LogDirection::Out, class_.logTag, message);
}

void DriverObject::logIn(const QString& message) const
{
    host_.AscomLog(LogDirection::In, class_.logTag, message);
}

QString DriverObject::call(const char* name, long long value)
{
    return QLatin1String(name) + QLatin1Char('(') + QString::number(value) + QLatin1Char(')');
}

QString DriverObject::call(const char* name, double value)
{
    return QLatin1String(name) + QLatin1Char('(') + LogNumber(value) + QLatin1Char(')');
}

void DriverObject::beginConnecting()
{
    {
        std::lock_guard lock(failureMutex_);
        unreported_.reset();
        lastFailure_.clear();
    }
    // The flag is raised only after the old failure is cleared, so a reader that sees a connect in
    // progress never sees the failure of an earlier one.
    connecting_.store(true);
}

void DriverObject::endConnecting(HRESULT hr, std::optional<ErrorInfo> info)
{
    if (Failed(hr)) {
        std::lock_guard lock(failureMutex_);
        lastFailure_ = info ? info->description : QStringLiteral("connect failed");
        unreported_ = ConnectFailure{hr, std::move(info)};
    }
    connecting_.store(false);
}

std::optional<DriverObject::ConnectFailure> DriverObject::takeConnectFailure()
{
    std::lock_guard lock(failureMutex_);
    return std::exchange(unreported_, std::nullopt);
}

QString DriverObject::lastConnectFailure() const
{
    std::lock_guard lock(failureMutex_);
    return lastFailure_;
}

HRESULT DriverObject::readLink(const char* name, WordBool* value)
{
    try {
        const bool linked = host_.snapshot().linked;
        WordBool v = VariantFalse;
        // Both the unit and this client's flag must say linked. Otherwise FLinked is cleared, so
        // the flag matches the false just reported.
        if (linked && FLinked.load() == VariantTrue)
            v = VariantTrue;
        else
            FLinked.store(VariantFalse);
        *value = v;
        logOut(call(name, static_cast<long long>(v)));
        return S_Ok;
    } catch (const std::exception& e) {
        return fail(E_ExceptionOccurred, QString::fromLocal8Bit(e.what()));
    }
}

HRESULT DriverObject::writeLink(const char* name, WordBool value)
{
    try {
        logIn(call(name, static_cast<long long>(value)));
        {
            // Whatever this call brings, the client hears it from this call.
            std::lock_guard lock(failureMutex_);
            unreported_.reset();
            lastFailure_.clear();
        }
        // The client's take is counted once: a repeated true takes nothing
        // more, and a false from a client without a take gives nothing back.
        if (value != VariantTrue) {
            FLinked.store(VariantFalse);
            // exchange gives the take back only once, however often false is written.
            if (held_.exchange(false))
                host_.SetClientConnected(false);
            return S_Ok;
        }
        // A repeated true while the take is held and the unit is linked only sets the flag;
        // SetClientConnected is not called again.
        if (held_.load() && host_.snapshot().linked) {
            FLinked.store(VariantTrue);
            return S_Ok;
        }
        // The link went down under a take (the operator disconnected): give
        // that take back and take the link anew.
        if (held_.exchange(false))
            host_.SetClientConnected(false);
        FLinked.store(VariantTrue);
        const QString error = host_.SetClientConnected(true);
        if (error.isEmpty()) {
            held_.store(true);
            return S_Ok;
        }
        FLinked.store(VariantFalse);
        // The host's error text is closed with ')' after connectionErrorPrefix_, and the client
        // gets E_ExceptionOccurred with FLinked false.
        return fail(E_ExceptionOccurred, connectionErrorPrefix_ + error + QLatin1Char(')'));
    } catch (const std::exception& e) {
        // Any exception leaves the client's flag false; held_ is left as the code before the throw
        // set it.
        FLinked.store(VariantFalse);
        return fail(E_ExceptionOccurred, QString::fromLocal8Bit(e.what()));
    }
}

} // namespace qz::ascom
