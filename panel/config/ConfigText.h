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

// A configData/deviceData value as a number: hexadecimal cells through
// parseCellNumber, other cells as decimal text. nullopt when the text holds
// no number.
std::optional<qint64> cellToNumber(const QString& text, bool hex);

// Whether value can travel in a parameter of size bytes (1, 2 or 4) without
// losing bits: U8 0..255, I8 -128..127, U16 0..65535, I16 -32768..32767.
// Four bytes take any 32-bit pattern, -2^31..2^32-1 whatever the sign: the
// unit's four-byte values come back as their two's-complement reading, so a
// U32 above 2^31 is kept negative in the document. Size 0 fits nothing.
bool fitsFormat(qint64 value, int size, bool isSigned);

// The 32-bit pattern of a value that fitsFormat.
inline qint32 wireValue(qint64 value)
{
    return static_cast<qint32>(static_cast<quint32>(static_cast<quint64>(value)));
}

} // namespace qz::config
