#pragma once
// Reads of the values the last polling cycle (or upload) left in the
// configuration document. No link traffic. Device name "QZ" throughout.

#include "Conversions.h"

#include <QString>

#include <cstdint>

namespace qz {
class TConf;
}

namespace qz::core {

inline const QString DeviceName = QStringLiteral("QZ");

// The cached cell as a number; 0 when the parameter, row or cell is missing
// or the cell holds no number.
double cachedNumber(const TConf& conf, const QString& mname, int column = 0);
std::int32_t cachedInt(const TConf& conf, const QString& mname, int column = 0);
std::uint32_t cachedStatus(const TConf& conf);

// FeedPerStep of an axis from its six cached mechanical constants.
float cachedFeedPerStep(const TConf& conf, Axis axis);

// StepsToUnits with the cached feed of the axis.
float StepsToUnits(const TConf& conf, double steps, Axis axis);

} // namespace qz::core
