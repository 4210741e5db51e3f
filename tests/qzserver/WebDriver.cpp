/*
 * Drives a chromedriver process over its JSON-over-HTTP protocol so tests can steer a headless
 * chromium. start() launches chromedriver on a free loopback port, waits for its start message,
 * opens a session with the requested window size and sets the script timeout. Every later method
 * is one call() against a path under that session, so start() must succeed first. call() blocks on
 * a local event loop and returns the answer's "value", or Undefined with error_ filled in. The
 * destructor deletes the session while the driver still runs, then stops the driver.
 */
#include "WebDriver.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTimer>

namespace qz::test {

namespace {

// The key a W3C driver names an element reference by.
const QString ElementKey = QStringLiteral("element-6066-11e4-a52e-4f735466cecf");
// Twice the script timeout, so an async script that times out in the browser still comes back as a
// driver error before the HTTP transfer itself is abandoned.
constexpr int CallTimeoutMs = 120000;
constexpr int ScriptTimeoutMs = 60000;

} // namespace

QString WebDriver::driverPath()
{
    return QStandardPaths::findExecutable(QStringLiteral("chromedriver"));
}

QString WebDriver::browserPath()
{
    return QStandardPaths::findExecutable(QStringLiteral("chromium"));
}

WebDriver::WebDriver() = default;

// The session is deleted first because that request needs the driver alive. Terminate asks
// politely; after 10 s without exit the driver is killed and then reaped.
WebDriver::~WebDriver()
{
    if (!session_.isEmpty())
        call("DELETE", QStringLiteral("/session/") + session_);
    if (driver_.state() != QProcess::NotRunning) {
        driver_.terminate();
        if (!driver_.waitForFinished(10000))
            driver_.kill();
        driver_.waitForFinished();
    }
}

// Returns false with error_ set at the first failing step: no probe port, no start message, no
// session, or the timeouts call refused.
bool WebDriver::start(int width, int height)
{
    {
        // The probe only picks a number and closes at the end of this block, so chromedriver can
        // bind the same port.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            error_ = QStringLiteral("no free port for the driver");
            return false;
        }
        port_ = probe.serverPort();
    }
    // Merged channels let the readiness text be found on either stream. The loop gives up after 30
    // s without new output or once the process ends.
    driver_.setProcessChannelMode(QProcess::MergedChannels);
    driver_.start(driverPath(), {QStringLiteral("--port=%1").arg(port_)});
    QByteArray said;
    while (!said.contains("started successfully") && driver_.waitForReadyRead(30000))
        said += driver_.readAll();
    if (!said.contains("started successfully")) {
        error_ = QStringLiteral("chromedriver did not start: ") + QString::fromUtf8(said);
        return false;
    }
    const QJsonObject chrome{
        {QStringLiteral("binary"), browserPath()},
        {QStringLiteral("args"),
         QJsonArray{QStringLiteral("--headless=new"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                    // A container's /dev/shm is often too small for the browser.
                    QStringLiteral("--disable-dev-shm-usage"),
                    QStringLiteral("--window-size=%1,%2").arg(width).arg(height)}}};
    const QJsonObject caps{
        {QStringLiteral("capabilities"),
         QJsonObject{{QStringLiteral("alwaysMatch"),
                      QJsonObject{{QStringLiteral("browserName"), QStringLiteral("chrome")},
                                  {QStringLiteral("goog:chromeOptions"), chrome}}}}}};
    // An empty id means call() failed and already wrote error_, so nothing is added here.
    session_ = call("POST", QStringLiteral("/session"), caps).toObject()[QStringLiteral("sessionId")].toString();
    if (session_.isEmpty())
        return false;
    return !call("POST", QStringLiteral("/session/%1/timeouts").arg(session_),
                 QJsonObject{{QStringLiteral("script"), ScriptTimeoutMs}})
                .isUndefined();
}

// Errors from the driver arrive as a non-2xx status, which Qt reports as a reply error; their
// "value" object carries "error" and "message", the latter cut to 600 characters. A transport
// failure has no such object, so Qt's errorString is appended instead. Example: find() on an
// absent selector gets Undefined here and turns it into an empty string.
QJsonValue WebDriver::call(const QByteArray& verb, const QString& path, const QJsonObject& body)
{
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(CallTimeoutMs);
    // GET and DELETE go without a body; every other verb sends the JSON object, even an empty one.
    const QByteArray payload = verb == "GET" || verb == "DELETE" ? QByteArray() : QJsonDocument(body).toJson();
    std::unique_ptr<QNetworkReply> reply(net_.sendCustomRequest(request, verb, payload));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The reply may already be finished, in which case its signal has passed and exec() would
    // never return.
    if (!reply->isFinished())
        loop.exec();
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    const QJsonValue value = answer[QStringLiteral("value")];
    if (reply->error() != QNetworkReply::NoError || answer.isEmpty()) {
        const QJsonObject e = value.toObject();
        error_ = QStringLiteral("%1 %2: %3 %4").arg(QString::fromLatin1(verb), path, e[QStringLiteral("error")].toString(),
                                                   e[QStringLiteral("message")].toString().left(600));
        if (e.isEmpty())
            error_ += reply->errorString();
        return QJsonValue(QJsonValue::Undefined);
    }
    return value;
}

bool WebDriver::open(const QString& url)
{
    return !call("POST", QStringLiteral("/session/%1/url").arg(session_), QJsonObject{{QStringLiteral("url"), url}})
                .isUndefined();
}

// Returns the first match's reference, or an empty string when nothing matches or the call fails.
QString WebDriver::find(const QString& css)
{
    return call("POST", QStringLiteral("/session/%1/element").arg(session_),
                QJsonObject{{QStringLiteral("using"), QStringLiteral("css selector")}, {QStringLiteral("value"), css}})
        .toObject()[ElementKey]
        .toString();
}

bool WebDriver::click(const QString& element)
{
    return !call("POST", QStringLiteral("/session/%1/element/%2/click").arg(session_, element)).isUndefined();
}

bool WebDriver::type(const QString& element, const QString& text)
{
    return !call("POST", QStringLiteral("/session/%1/element/%2/value").arg(session_, element),
                 QJsonObject{{QStringLiteral("text"), text}})
                .isUndefined();
}

bool WebDriver::clear(const QString& element)
{
    return !call("POST", QStringLiteral("/session/%1/element/%2/clear").arg(session_, element)).isUndefined();
}

QString WebDriver::text(const QString& element)
{
    return call("GET", QStringLiteral("/session/%1/element/%2/text").arg(session_, element)).toString();
}

// The body runs as a function body, so it must "return" its result; args arrive as its arguments.
QJsonValue WebDriver::script(const QString& body, const QJsonArray& args)
{
    return call("POST", QStringLiteral("/session/%1/execute/sync").arg(session_),
                QJsonObject{{QStringLiteral("script"), body}, {QStringLiteral("args"), args}});
}

// The condition is a function body that must return a truthy value. The driver appends its
// completion callback as the last argument. Exceptions count as not yet. The first truthy value
// comes back. If none appears within ScriptTimeoutMs, the driver reports a timeout and this
// returns Undefined.
QJsonValue WebDriver::waitFor(const QString& condition)
{
    // The page re-checks the condition itself; the test waits for it, not for a time.
    const QString waiter = QStringLiteral(
        "const done = arguments[arguments.length - 1];"
        "const test = new Function(arguments[0]);"
        "(function check() {"
        "  let v = null; try { v = test(); } catch (e) {}"
        "  if (v) done(v); else setTimeout(check, 20);"
        "})();");
    return call("POST", QStringLiteral("/session/%1/execute/async").arg(session_),
                QJsonObject{{QStringLiteral("script"), waiter}, {QStringLiteral("args"), QJsonArray{condition}}});
}

// The driver answers with base64 PNG text. A failed call yields an empty array.
QByteArray WebDriver::screenshot()
{
    return QByteArray::fromBase64(
        call("GET", QStringLiteral("/session/%1/screenshot").arg(session_)).toString().toLatin1());
}

} // namespace qz::test
