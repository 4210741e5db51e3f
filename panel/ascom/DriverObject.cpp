#include "DriverObject.h"

#include "DriverMath.h"

#include <exception>

namespace qz::ascom {

namespace {
thread_local std::optional<ErrorInfo> threadErrorInfo;
}

void SetErrorInfo(ErrorInfo info)
{
    threadErrorInfo = std::move(info);
}

std::optional<ErrorInfo> TakeErrorInfo()
{
    std::optional<ErrorInfo> info = std::move(threadErrorInfo);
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

HRESULT DriverObject::readLink(const char* name, WordBool* value)
{
    try {
        const bool linked = host_.snapshot().linked;
        WordBool v = VariantFalse;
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
        FLinked.store(value);
        logIn(call(name, static_cast<long long>(value)));
        const QString error = host_.SetClientConnected(value == VariantTrue);
        if (error.isEmpty())
            return S_Ok;
        FLinked.store(VariantFalse);
        return fail(E_ExceptionOccurred, connectionErrorPrefix_ + error + QLatin1Char(')'));
    } catch (const std::exception& e) {
        FLinked.store(VariantFalse);
        return fail(E_ExceptionOccurred, QString::fromLocal8Bit(e.what()));
    }
}

} // namespace qz::ascom
