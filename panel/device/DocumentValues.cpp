/*
 * Turns cells cached in the configuration document into numbers without link traffic. A variant
 * typed as an integer passes through as it is, anything else is parsed from its text, and a cell
 * that cannot be parsed yields 0. cachedStatus and cachedFeedPerStep build on these readers.
 * cachedFeedPerStep gathers an axis's six mechanical constants, each from the column equal to the
 * axis index, into FeedFactors for FeedPerStep.
 */
#include "DocumentValues.h"

#include "Configmodule.h"
#include "StepUnits.h"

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
    // The cast truncates text cells toward zero, so "12.9" yields 12.
    return ok ? static_cast<std::int32_t>(d) : 0;
}

std::uint32_t cachedStatus(const TConf& conf)
{
    return static_cast<std::uint32_t>(cachedInt(conf, StatusName));
}

float cachedFeedPerStep(const TConf& conf, Axis axis)
{
    const int a = static_cast<int>(axis);
    FeedFactors f;
    f.feedConstantNum = static_cast<float>(cachedNumber(conf, QStringLiteral("feed_constant_num"), a));
    f.feedConstantDen = static_cast<float>(cachedNumber(conf, QStringLiteral("feed_constant_den"), a));
    f.gearRatioNum = static_cast<float>(cachedNumber(conf, QStringLiteral("gear_ratio_num"), a));
    f.gearRatioDen = static_cast<float>(cachedNumber(conf, QStringLiteral("gear_ratio_den"), a));
    f.fullStepsPerTurn = static_cast<float>(cachedNumber(conf, QStringLiteral("num_full_steps_motor"), a));
    f.microsteps = static_cast<float>(cachedNumber(conf, QStringLiteral("microstep_value"), a));
    return FeedPerStep(f);
}

} // namespace qz::device
