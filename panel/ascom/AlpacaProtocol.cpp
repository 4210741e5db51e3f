/*
 * Provides the Alpaca wire helpers: plain-text and HTML responses, strict parsers that return
 * nullopt rather than a guess, the float-to-JSON conversion, the map from HRESULT to Alpaca error
 * number, and the JSON envelope. Every function depends only on its arguments and keeps no state.
 */
#include "AlpacaProtocol.h"

#include <QJsonObject>
#include <QLocale>
#include <QUrlQuery>

#include <charconv>
#include <cmath>
#include <limits>

namespace qz::ascom::alpaca {

Response text(Status status, const QString& message)
{
    return Response(QByteArrayLiteral("text/plain; charset=utf-8"), message.toUtf8(), status);
}

Response html(Status status, const QString& body)
{
    // Every HTML answer shares this fixed document frame and title, with body inserted between
    // them.
    const QString page = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>QZ Control Panel"
                                        "</title></head><body>") +
                         body + QStringLiteral("</body></html>");
    return Response(QByteArrayLiteral("text/html; charset=utf-8"), page.toUtf8(), status);
}

std::optional<quint32> parseUInt32(const QString& s)
{
    // Ten digits can still exceed 32 bits, so the value is built in 64 bits and checked
    // afterwards. "4294967296" passes the length test but is refused below, and signs or blanks
    // are refused in the loop.
    if (s.isEmpty() || s.size() > 10)
        return std::nullopt;
    quint64 v = 0;
    for (QChar c : s) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        v = v * 10 + static_cast<quint64>(c.unicode() - '0');
    }
    if (v > std::numeric_limits<quint32>::max())
        return std::nullopt;
    return static_cast<quint32>(v);
}

std::optional<bool> parseBool(const QString& s)
{
    if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    return std::nullopt;
}

std::optional<std::int32_t> parseInt32(const QString& s)
{
    const QByteArray b = s.toLatin1();
    if (b.isEmpty() || b.size() > 12)
        return std::nullopt;
    const char* first = b.constData();
    // from_chars takes '-' but not '+', so a leading plus is stepped over here. Out-of-range
    // values and trailing characters such as "12a" are then refused.
    if (*first == '+')
        ++first;
    std::int32_t v = 0;
    const auto [end, ec] = std::from_chars(first, b.constData() + b.size(), v);
    if (ec != std::errc() || end != b.constData() + b.size())
        return std::nullopt;
    return v;
}

std::optional<float> parseFloat(const QString& s)
{
    bool ok = false;
    // The C locale fixes '.' as the decimal mark whatever the system locale. Unlike the other
    // parsers, blanks around the number are trimmed. "1e39" parses as a double but exceeds float
    // range and is refused.
    const double v = QLocale::c().toDouble(s.trimmed(), &ok);
    if (!ok || !std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max())
        return std::nullopt;
    return static_cast<float>(v);
}

// The float's shortest decimal, so 12.3f reads 12.3 and not 12.300000190734863.
double jsonFloat(float f)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, f);
    // d starts as the float's own value, so it is still set if the text does not parse back.
    double d = f;
    std::from_chars(buf, r.ptr, d);
    return d;
}

AlpacaError mapResult(HRESULT hr, const std::optional<ErrorInfo>& info)
{
    if (!Failed(hr))
        return {};
    const QString description = info ? info->description : QString();
    const auto u = static_cast<quint32>(hr);
    // The named codes are tested before the range, so each gets its own number even when it lies
    // inside that range. Other range codes keep their low 12 bits, e.g. 0x80040407 gives 0x407. A
    // description from info replaces the default message.
    if (hr == E_NotImplemented)
        return {0x400, description.isEmpty() ? QStringLiteral("Not implemented") : description};
    if (hr == E_InvalidValue)
        return {0x401, description.isEmpty() ? QStringLiteral("Invalid value") : description};
    if (hr == E_ExceptionOccurred)
        return {0x500, description.isEmpty() ? QStringLiteral("Driver error") : description};
    if (u >= 0x80040400u && u <= 0x80040FFFu)
        return {static_cast<int>(u & 0xFFFu), description.isEmpty() ? QStringLiteral("Driver error") : description};
    return {0x4FF, description.isEmpty() ? QStringLiteral("Unspecified error") : description};
}

Response envelope(const Call& c, const AlpacaError& e, const std::optional<QJsonValue>& value)
{
    QJsonObject o;
    if (value)
        o.insert(QStringLiteral("Value"), *value);
    // The IDs go in as qint64, so a quint32 above 2147483647 stays positive in the JSON.
    o.insert(QStringLiteral("ClientTransactionID"), static_cast<qint64>(c.clientTx));
    o.insert(QStringLiteral("ServerTransactionID"), static_cast<qint64>(c.serverTx));
    o.insert(QStringLiteral("ErrorNumber"), e.number);
    o.insert(QStringLiteral("ErrorMessage"), e.message);
    return Response(o);
}

} // namespace qz::ascom::alpaca
