/*
 * Holds the unit's parameter table and checks a document property against it before a download.
 * ProgramParameters hands out the built-in table, FindSpec looks an mname up in any table, and
 * AcceptStoredParameter accepts a property only when its entry is a stored setting whose code,
 * shape, format and element count match and whose readable configData values lie in the entry's
 * range. Every refusal is one message built by refused; the empty text accepts.
 */
#include "ParameterTable.h"

#include "ConfigText.h"

#include <limits>

namespace qz::config {

namespace {

using R = ParameterRole;
// Shorthands that keep each table row on one line; U8, U16 and U32 are the largest unsigned values
// of those widths.
constexpr PropShape S = PropShape::Single;
constexpr PropShape V = PropShape::Vector;
constexpr std::int64_t U8 = 0xFF;
constexpr std::int64_t U16 = 0xFFFF;
constexpr std::int64_t U32 = 0xFFFFFFFFLL;
constexpr std::int64_t I16min = std::numeric_limits<std::int16_t>::min();
constexpr std::int64_t I16max = std::numeric_limits<std::int16_t>::max();
constexpr std::int64_t I32min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t I32max = std::numeric_limits<std::int32_t>::max();

// The ranges are the format's own except where the unit or the panel gives
// a narrower one: the feed factors are divisors (a zero makes every position
// read 0 and every target 0 steps), directions are 0 or 1, brightness is a
// percentage, the motor driver takes up to 256 microsteps.
constexpr ParameterSpec kParameters[] = {
    {"status_register", 1, S, "U16", 1, R::Reading, 0, 0},
    {"position_actual_value", 2, V, "I32", 2, R::Reading, 0, 0},
    {"PC_target", 3, V, "I32", 2, R::Target, 0, 0},
    {"temperature", 4, S, "I16", 1, R::Reading, 0, 0},
    {"error_code", 5, V, "U16", 2, R::Reading, 0, 0},
    {"semiCircle_rotator", 6, S, "U8", 1, R::Stored, 0, U8},
    {"offset_rotatore", 7, S, "I32", 1, R::Stored, I32min, I32max},
    {"position_range_limit_min", 8, V, "I32", 2, R::Stored, I32min, I32max},
    {"position_range_limit_max", 9, V, "I32", 2, R::Stored, I32min, I32max},
    {"backlash_steps", 10, V, "U16", 2, R::Stored, 0, U16},
    {"set_position", 11, V, "I32", 2, R::Command, 0, 0},
    {"feed_constant_num", 12, V, "U32", 2, R::Stored, 1, U32, true},
    {"feed_constant_den", 13, V, "U32", 2, R::Stored, 1, U32, true},
    {"gear_ratio_num", 14, V, "U16", 2, R::Stored, 1, U16, true},
    {"gear_ratio_den", 15, V, "U16", 2, R::Stored, 1, U16, true},
    {"num_full_steps_motor", 16, V, "U16", 2, R::Stored, 1, U16, true},
    {"microstep_value", 17, V, "U16", 2, R::Stored, 1, 256, true},
    {"id_pc_display_comm", 18, V, "U8", 7, R::Command, 0, 0},
    {"max_speed", 20, V, "U16", 2, R::Stored, 0, U16},
    {"min_speed", 21, V, "U16", 2, R::Stored, 0, U16},
    {"acceleration", 22, V, "U16", 2, R::Stored, 0, U16},
    {"deceleration", 23, V, "U16", 2, R::Stored, 0, U16},
    {"motor_current", 24, V, "U16", 2, R::Stored, 0, U16},
    {"hold_current", 25, V, "U16", 2, R::Stored, 0, U16},
    {"hold_current_delay", 26, V, "U16", 2, R::Stored, 0, U16},
    {"jog_speed_slow", 27, V, "U16", 2, R::Stored, 0, U16},
    {"jog_speed_fast", 28, V, "U16", 2, R::Stored, 0, U16},
    {"home_speed", 29, V, "U16", 2, R::Stored, 0, U16},
    {"home_offset", 30, V, "I32", 2, R::Stored, I32min, I32max},
    {"home_direction", 31, V, "U8", 2, R::Stored, 0, 1},
    {"motor_direction", 32, V, "U8", 2, R::Stored, 0, 1},
    {"driver_options", 33, S, "U16", 1, R::Stored, 0, U16},
    {"display_brightness", 34, S, "U8", 1, R::Stored, 0, 100},
    {"temperature_compensation", 35, S, "I16", 1, R::Stored, I16min, I16max},
    {"idle_timeout", 36, S, "U16", 1, R::Stored, 0, U16},
    {"serial_number", 37, S, "U32", 1, R::Reading, 0, 0},
};

// Stored falls through to the closing return, which also answers for any value outside the
// enumerators.
const char* roleText(ParameterRole role)
{
    switch (role) {
    case R::Reading: return "a reading of the unit";
    case R::Target: return "a move target";
    case R::Command: return "a command";
    case R::Stored: break;
    }
    return "a stored setting";
}

const char* shapeText(PropShape shape)
{
    // Single and any unknown value read "single".
    return shape == PropShape::Vector ? "vector" : shape == PropShape::Matrix ? "matrix" : "single";
}

// For example "Parameter abc refused: not a parameter of the unit; nothing was sent".
QString refused(const QString& mname, const QString& why)
{
    return QStringLiteral("Parameter %1 refused: %2; nothing was sent").arg(mname, why);
}

} // namespace

ParameterTable ProgramParameters()
{
    // The array converts to a span over the static table, valid for the whole run of the program.
    return kParameters;
}

const ParameterSpec* FindSpec(ParameterTable table, const QString& mname)
{
    // Linear search, first match wins, case ignored: "MAX_SPEED" finds max_speed.
    for (const ParameterSpec& s : table)
        if (mname.compare(QLatin1String(s.mname), Qt::CaseInsensitive) == 0)
            return &s;
    // An empty table finds nothing.
    return nullptr;
}

QString AcceptStoredParameter(XmlNode property, ParameterTable table)
{
    const QString mname = TConf::AttributeOf(property, "mname");
    const ParameterSpec* spec = FindSpec(table, mname);
    if (!spec)
        return refused(mname, QStringLiteral("not a parameter of the unit"));
    // Readings, targets and commands end here, so their ranges are never consulted.
    if (spec->role != ParameterRole::Stored)
        return refused(mname, QStringLiteral("%1, not a stored setting").arg(QLatin1String(roleText(spec->role))));

    const PropertyInfo info = TConf::DescribeProperty(property);
    // Kept only for the message, so it shows the attribute as written even when it is no number.
    const QString codeText = TConf::AttributeOf(property, "code").trimmed();
    if (info.code != spec->code)
        return refused(mname, QStringLiteral("code %1 where the unit's is %2").arg(codeText).arg(spec->code));
    if (info.shape != spec->shape)
        return refused(mname, QStringLiteral("type %1 where the unit's is %2")
                                  .arg(QLatin1String(shapeText(info.shape)), QLatin1String(shapeText(spec->shape))));
    // Compared exactly after trimming: "u16" does not match "U16".
    const QString format = TConf::TextOf(property.child("format")).trimmed();
    if (format != QLatin1String(spec->format))
        return refused(mname,
                       QStringLiteral("format %1 where the unit's is %2").arg(format, QLatin1String(spec->format)));
    // A single parameter counts as one element; a matrix cannot reach this line with
    // ProgramParameters, since none of its entries has that shape.
    const int n = info.shape == PropShape::Vector ? TConf::VectorLength(property) : 1;
    if (n != spec->elements)
        return refused(mname, QStringLiteral("%1 elements where the unit's has %2").arg(n).arg(spec->elements));

    // Only row 0 of configData is checked; without that row every column is skipped and the
    // property passes.
    const XmlNode row = TConf::FindRow(property.child("configData"), 0);
    for (int column = 0; column < n; ++column) {
        const auto cell = !row ? std::nullopt : TConf::FindCell(row, column);
        if (!cell)
            continue;
        const auto number = cellToNumber(TConf::TextOf(cell->cell), cell->hex);
        // Values that are missing, no number or do not fit the format are not refused here.
        if (!number || !fitsFormat(*number, info.size, info.isSigned))
            continue;
        // A four-byte unsigned value may be kept as its two's-complement reading.
        const std::int64_t value = !info.isSigned && *number < 0 ? *number + 0x100000000LL : *number;
        if (value >= spec->min && value <= spec->max)
            continue;
        // A zero in a divisor entry gets its own message, for example gear_ratio_den element 0,
        // which lies below its range minimum of 1.
        if (value == 0 && spec->divisor)
            return refused(mname, QStringLiteral("element %1 is 0, and the step conversions divide by it").arg(column));
        // Example: display_brightness 150 gives "element 0 is 150, outside 0 to 100".
        return refused(
            mname,
            QStringLiteral("element %1 is %2, outside %3 to %4").arg(column).arg(value).arg(spec->min).arg(spec->max));
    }
    // Every checked element lies in range, or none was checked: the empty text accepts the
    // property.
    return {};
}

} // namespace qz::config
