// The driver server's request step against any request a client may send,
// without sockets, over a scripted host. The input is up to 16 requests
// separated by NUL bytes, each "METHOD\nTARGET\nBODY" (TARGET is path and
// query as on the request line). Requests of one input share one handler, so
// a client can connect and then command. Every answer is 200, 400, 403 or
// 404; every JSON answer is the Alpaca envelope with an error number the
// server can give and a server transaction ID that only grows; a job for the
// main thread runs and answers such an envelope; a Value only answers a GET;
// HTML only under /setup.
#include "AlpacaHandler.h"
#include "FakeHost.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cstdint>
#include <cstdlib>

namespace {

using namespace qz::ascom;
using Method = QHttpServerRequest::Method;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

Method methodOf(const QByteArray& name)
{
    static const std::pair<const char*, Method> names[] = {
        {"GET", Method::Get},         {"PUT", Method::Put},         {"POST", Method::Post},
        {"DELETE", Method::Delete},   {"HEAD", Method::Head},       {"OPTIONS", Method::Options},
        {"PATCH", Method::Patch},     {"CONNECT", Method::Connect}, {"TRACE", Method::Trace},
    };
    for (const auto& [n, m] : names)
        if (name == n)
            return m;
    return Method::Unknown;
}

quint32 serverTx(const QJsonObject& o)
{
    return static_cast<quint32>(o.value(QStringLiteral("ServerTransactionID")).toInteger());
}

// Checks an envelope (Value only in answers to GET) and returns its server
// transaction ID.
quint32 checkEnvelope(const alpaca::Response& r, bool get)
{
    require(r.statusCode() == alpaca::Status::Ok);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(r.data(), &error);
    require(error.error == QJsonParseError::NoError && doc.isObject());
    const QJsonObject o = doc.object();
    for (const char* key : {"ClientTransactionID", "ServerTransactionID", "ErrorNumber"}) {
        const QJsonValue v = o.value(QLatin1String(key));
        require(v.isDouble() && v.toInteger(-1) >= 0 && v.toInteger(-1) <= 0xFFFFFFFFll);
    }
    require(o.value(QStringLiteral("ErrorMessage")).isString());
    const qint64 number = o.value(QStringLiteral("ErrorNumber")).toInteger();
    require(number == 0 || (number >= 0x400 && number <= 0xFFF));
    require((number == 0) == o.value(QStringLiteral("ErrorMessage")).toString().isEmpty());
    require(serverTx(o) > 0);
    require(o.contains(QStringLiteral("Value")) == get);
    return serverTx(o);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The setup page posts to the main thread; the driver objects expect an application.
    static QCoreApplication app(*argc, *argv);
    QLocale::setDefault(QLocale::c());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qz::test::FakeHost host;
    host.snap.focuserFeed = 2.5f;
    host.snap.rotatorFeed = 10.0f;
    host.snap.focuserLimitMax = 25000;
    host.snap.focuserLimitValid = true;
    host.snap.rotatorLimitMin = -3600000;
    host.snap.rotatorLimitMax = 3600000;
    host.snap.focuserPosition = 1520;
    ComServer com(StartMode::Standalone);
    QObject mainContext;
    AlpacaOptions options;
    options.port = 0;
    alpaca::RequestHandler handler(host, com, mainContext, options);

    const QList<QByteArray> requests =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).split('\0');
    quint32 lastTx = 0;
    for (qsizetype i = 0; i < requests.size() && i < 16; ++i) {
        const QByteArray& raw = requests[i];
        const qsizetype e1 = raw.indexOf('\n');
        const qsizetype e2 = e1 < 0 ? -1 : raw.indexOf('\n', e1 + 1);
        const QByteArray method = e1 < 0 ? raw : raw.left(e1);
        const QByteArray target = e1 < 0 ? QByteArray() : e2 < 0 ? raw.mid(e1 + 1) : raw.mid(e1 + 1, e2 - e1 - 1);
        const QByteArray body = e2 < 0 ? QByteArray() : raw.mid(e2 + 1);
        // As the HTTP server reads the request line's target.
        const QUrl url = QUrl::fromEncoded(target);
        const alpaca::Request req{methodOf(method), url.path(), QUrlQuery(url), body};

        alpaca::Reply reply = handler.handle(req);
        require(reply.now.has_value() != static_cast<bool>(reply.job));
        if (reply.job) {
            // A command: only known members of a device with valid parameters get here.
            require(req.path.startsWith(QLatin1String("/api/v1/")));
            reply.now.emplace(reply.job());
            const quint32 tx = checkEnvelope(*reply.now, req.method == Method::Get);
            require(tx > lastTx);
            lastTx = tx;
            continue;
        }
        const alpaca::Response& r = *reply.now;
        const auto status = r.statusCode();
        require(status == alpaca::Status::Ok || status == alpaca::Status::BadRequest ||
                status == alpaca::Status::Forbidden || status == alpaca::Status::NotFound);
        if (status == alpaca::Status::Ok && r.mimeType().startsWith("application/json")) {
            const quint32 tx = checkEnvelope(r, req.method == Method::Get);
            require(tx > lastTx);
            lastTx = tx;
        } else if (status == alpaca::Status::Ok || status == alpaca::Status::Forbidden) {
            require(r.mimeType().startsWith("text/html") && req.path.startsWith(QLatin1String("/setup")));
        } else {
            require(r.mimeType().startsWith("text/plain") && !r.data().isEmpty());
        }
    }
    // What the setup page's button posted (ShowConnectionSettings on the host).
    QCoreApplication::sendPostedEvents(&mainContext);
    return 0;
}
