#pragma once
// The Alpaca wire rules the server applies to every request: parameter
// lookup (query keys in any casing, form keys exactly as documented), the
// value parsers (a value that does not parse is a 400, never a guess), the
// JSON envelope and the map from driver results to Alpaca error numbers:
//
//   0                       -> 0
//   0x80040400 not impl.    -> 0x400
//   0x80040405 bad angle    -> 0x401 invalid value
//   0x80020009 exception    -> 0x500 with the member's description
//   other 0x80040400..0FFF  -> the low 12 bits
//   anything else           -> 0x4FF unspecified
//
// Any thread; no state.

#include "Automation.h"

#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrlQuery>

#include <cstdint>
#include <optional>
#include <utility>

namespace qz::ascom::alpaca {

using Response = QHttpServerResponse;
using Status = QHttpServerResponder::StatusCode;

Response text(Status status, const QString& message);
Response html(Status status, const QString& body);

// Decimal digits only, 0 .. 4294967295.
std::optional<quint32> parseUInt32(const QString& s);
// "true" / "false" in any casing.
std::optional<bool> parseBool(const QString& s);
// Optional sign and decimal digits within 32 bits.
std::optional<std::int32_t> parseInt32(const QString& s);
// A finite number with '.' that fits a float.
std::optional<float> parseFloat(const QString& s);
// The float's shortest decimal as a double (12.3f gives 12.3).
double jsonFloat(float f);

struct AlpacaError {
    int number = 0;
    QString message;
};
AlpacaError mapResult(HRESULT hr, const std::optional<ErrorInfo>& info);

// Parameters of one request: query keys for GET (any casing), form keys for
// PUT (exact casing; '+' in the body is a blank). The first of repeated keys wins.
class Params {
public:
    Params(const QUrlQuery& query, QByteArray body, bool put) : caseSensitive_(put)
    {
        if (put) {
            body.replace('+', ' ');
            items_ = QUrlQuery(QString::fromUtf8(body)).queryItems(QUrl::FullyDecoded);
        } else {
            items_ = query.queryItems(QUrl::FullyDecoded);
        }
    }
    std::optional<QString> value(const QString& key) const
    {
        for (const auto& [k, v] : items_)
            if (k.compare(key, caseSensitive_ ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0)
                return v;
        return std::nullopt;
    }

private:
    QList<std::pair<QString, QString>> items_;
    bool caseSensitive_;
};

// A client request reduced to what a member needs.
struct Call {
    quint32 clientId = 0;
    quint32 clientTx = 0;
    quint32 serverTx = 0;
    bool get = true;
};

// The JSON envelope; Value only for GET members.
Response envelope(const Call& c, const AlpacaError& e, const std::optional<QJsonValue>& value);

} // namespace qz::ascom::alpaca
