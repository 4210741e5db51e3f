#pragma once
// Reads of the values held in the configuration document's deviceData (what
// the last polling cycle or upload left there). No link traffic.

#include "Status.h"

#include <QString>

#include <cstdint>

namespace qz {
class TConf;
}

namespace qz::device {

// The device name of every parameter access.
inline const QString DeviceName = QStringLiteral("QZ");

// Parameters that more than one part of the device layer reads or writes.
inline const QString PositionName = QStringLiteral("position_actual_value");
inline const QString StatusName = QStringLiteral("status_register");
inline const QString TargetName = QStringLiteral("PC_target");
inline const QString OffsetName = QStringLiteral("offset_rotatore");

// The cached cell as a number; 0 when the parameter, row or cell is missing
// or the cell holds no number.
double cachedNumber(const TConf& conf, const QString& mname, int column = 0);
std::int32_t cachedInt(const TConf& conf, const QString& mname, int column = 0);
std::uint32_t cachedStatus(const TConf& conf);

// FeedPerStep (StepUnits.h) of an axis from its six cached mechanical constants.
float cachedFeedPerStep(const TConf& conf, Axis axis);

} // namespace qz::device
