/*
 * Converts between cell text and 64-bit integers: parseCellNumber and cellToNumber read text,
 * hexCellText writes the hexadecimal form, and fitsFormat tells whether a number fits a
 * parameter's byte size.
 */
#include "ConfigText.h"

namespace qz::config {

std::optional<qint64> parseCellNumber(const QString& text)
{
    const QString t = text.trimmed();
    QString digits;
    // The one-character prefixes are tested first; "0x1F" takes the next branch and leaves the
    // digits "1F", which read as 31.
    if (t.startsWith(QLatin1Char('x'), Qt::CaseInsensitive) || t.startsWith(QLatin1Char('$')))
        digits = t.mid(1);
    else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = t.mid(2);
    else {
        bool ok = false;
        // Decimal text may carry a sign: " -5 " gives -5.
        const qint64 v = t.toLongLong(&ok, 10);
        return ok ? std::optional<qint64>(v) : std::nullopt;
    }
    // No sign, no blanks inside: toULongLong would otherwise accept them.
    if (digits.isEmpty() || digits.size() > 16)
        return std::nullopt;
    for (QChar c : digits) {
        const char16_t u = c.unicode();
        const bool hexDigit = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'F') || (u >= 'a' && u <= 'f');
        if (!hexDigit)
            return std::nullopt;
    }
    bool ok = false;
    const quint64 v = digits.toULongLong(&ok, 16);
    if (!ok)
        return std::nullopt;
    // The cast wraps: x8000000000000000 becomes the most negative qint64.
    return static_cast<qint64>(v);
}

QString hexCellText(const QVariant& value)
{
    bool ok = false;
    qint64 v = 0;
    // A string such as "x1F" goes through parseCellNumber, which understands its prefix.
    if (value.typeId() == QMetaType::QString) {
        const auto n = parseCellNumber(value.toString());
        ok = n.has_value();
        v = n.value_or(0);
    } else {
        v = value.toLongLong(&ok);
    }
    if (!ok)
        return value.toString();
    const QString digits = QString::number(static_cast<quint64>(v), 16).toUpper();
    // 31 gives "x0000001F"; -2 already has sixteen digits, "xFFFFFFFFFFFFFFFE", so only
    // non-negative values are padded.
    return QLatin1Char('x') + (v < 0 ? digits : digits.rightJustified(8, QLatin1Char('0')));
}

std::optional<qint64> cellToNumber(const QString& text, bool hex)
{
    if (hex)
        return parseCellNumber(text);
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

bool fitsFormat(qint64 value, int size, bool isSigned)
{
    switch (size) {
    case 1: return isSigned ? (value >= -128 && value <= 127) : (value >= 0 && value <= 255);
    case 2: return isSigned ? (value >= -32768 && value <= 32767) : (value >= 0 && value <= 65535);
    // isSigned is not looked at here: -1 and 4294967295 both fit.
    case 4: return value >= -2147483648LL && value <= 4294967295LL;
    default: return false;
    }
}

} // namespace qz::config
