#pragma once
// Text forms of cell values.

#include <QString>
#include <QVariant>

#include <optional>

namespace qz::config {

// A hexadecimal cell's number: "x" (or "0x", "$") followed by hexadecimal
// digits, or a plain decimal integer, surrounding blanks ignored. Sixteen
// hexadecimal digits wrap to the signed 64-bit value (xFFFFFFFFFFFFFFFE is -2).
// nullopt when the text is no such number.
std::optional<qint64> parseCellNumber(const QString& text);

// The text a hexadecimal cell gets for value: "x" + at least eight upper-case
// digits, a negative value as the sixteen digits of its two's complement.
// A value that is not an integer is written as its own text.
QString hexCellText(const QVariant& value);

// A configData/deviceData value as a 32-bit integer for the wire: hexadecimal
// cells through parseCellNumber, other cells as decimal text (truncated to
// 32 bits as the unit's formats are at most 32 bits wide). nullopt when the
// text holds no number.
std::optional<qint32> cellToInt32(const QString& text, bool hex);

} // namespace qz::config
