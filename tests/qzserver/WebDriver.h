#pragma once
// A small client of the W3C WebDriver protocol (chromedriver): starts the
// driver, opens a headless browser session and drives the page as a user
// would. Every call blocks until the driver answers (at most two minutes,
// which only a hung browser reaches); a failed call leaves its text in
// error() and returns a null value.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QString>

#include <memory>

namespace qz::test {

class WebDriver {
public:
    // The driver and browser the test needs; "" when not installed.
    static QString driverPath();
    static QString browserPath();

    WebDriver();
    ~WebDriver();
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    // Starts chromedriver and a headless browser with a window of width x height.
    bool start(int width, int height);
    const QString& error() const { return error_; }

    bool open(const QString& url);
    // An element's reference for the calls below; "" when none matches.
    QString find(const QString& css);
    bool click(const QString& element);
    bool type(const QString& element, const QString& text);
    bool clear(const QString& element);
    QString text(const QString& element);
    // The script's return value (script is a function body; arguments[0..]).
    QJsonValue script(const QString& body, const QJsonArray& args = {});
    // Runs the function body in the page until it returns a true value, which
    // comes back; undefined when it never did within the script time-out (a minute).
    QJsonValue waitFor(const QString& condition);
    // The page as PNG.
    QByteArray screenshot();

private:
    QJsonValue call(const QByteArray& verb, const QString& path, const QJsonObject& body = {});

    QProcess driver_;
    quint16 port_ = 0;
    QNetworkAccessManager net_;
    QString session_;
    QString error_;
};

} // namespace qz::test
