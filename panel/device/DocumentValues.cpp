#include "DocumentValues.h"

#include "Configmodule.h"

#include <QVariant>

namespace qz::device {

double cachedNumber(const TConf& conf, const QString& mname, int column)
{
    const QVariant v = conf.GetDeviceValue(DeviceName, mname, 0, column);
    if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int)
        return static_cast<double>(v.toLongLong());
    bool ok = false;
    const double d = v.toString().toDouble(&ok);
    return ok ? d : 0.0;
}

std::int32_t cachedInt(const TConf& conf, const QString& mname, int column)
{
    // Hexadecimal cells of signed parameters hold the two's complement in
    // up to 64 bits; the low 32 bits are the value.
    const QVariant v = conf.GetDeviceValue(DeviceName, mname, 0, column);
    if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int)
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(v.toLongLong() & 0xFFFFFFFF));
    bool ok = false;
    const double d = v.toString().toDouble(&ok);
    return ok ? static_cast<std::int32_t>(d) : 0;
}

std::uint32_t cachedStatus(const TConf& conf)
{
    return static_cast<std::uint32_t>(cachedInt(conf, QStringLiteral("status_register")));
}

} // namespace qz::device
