#include "AlpacaServer.h"

#include <QThreadPool>

#include "AlpacaHandler.h"
#include "AlpacaProtocol.h"

#include <QCoreApplication>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QUrlQuery>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qz::ascom {

using namespace alpaca;

namespace {

constexpr int MaxConnections = 64;
constexpr qint64 MaxRequestBytes = 64 * 1024;
const QByteArray DiscoveryRequest = QByteArrayLiteral("alpacadiscovery1");

bool isLocalAddress(const QHostAddress& a)
{
    if (a.isLoopback())
        return true;
    const QHostAddress v4(a.toIPv4Address());
    for (const QHostAddress& own : QNetworkInterface::allAddresses())
        if (own.isEqual(a, QHostAddress::TolerantConversion) ||
            (a.protocol() == QAbstractSocket::IPv6Protocol && own == v4))
            return true;
    return false;
}

} // namespace

// ---- The command FIFO, drained on the server's job thread ----

class MainQueue : public QObject {
public:
    void post(std::function<void()> job, bool urgent = false)
    {
        if (urgent) {
            // A stop does not wait behind the queue, nor behind the job that
            // runs now: it goes at once and takes the line ahead of the rest.
            urgent_.start(std::move(job));
            return;
        }
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        QMetaObject::invokeMethod(
            this, [this] { drain(); }, Qt::QueuedConnection);
    }
    // Drops the jobs not yet run (the server is stopping) and waits for the
    // stops in flight. Any thread.
    void clear()
    {
        {
            std::lock_guard lock(mutex_);
            jobs_.clear();
        }
        urgent_.waitForDone();
    }

private:
    void drain()
    {
        if (running_)
            return; // the outer drain picks the job up when its job returns
        running_ = true;
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(mutex_);
                if (jobs_.empty())
                    break;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
        running_ = false;
    }

    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    bool running_ = false;
    QThreadPool urgent_;
};

// ---- Connection guard ----

namespace {

struct SocketGuard {
    qint64 pending = 0;
    bool rejected = false;
};

void answerAndClose(QTcpSocket* s, const QByteArray& status, const QByteArray& message)
{
    s->write("HTTP/1.1 " + status + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
             QByteArray::number(message.size()) + "\r\nConnection: close\r\n\r\n" + message);
    s->disconnectFromHost();
}

class GuardedTcpServer : public QTcpServer {
public:
    using QTcpServer::QTcpServer;
    QPointer<QTcpSocket>* current = nullptr;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* s = new QTcpSocket(this);
        if (!s->setSocketDescriptor(descriptor)) {
            delete s;
            return;
        }
        if (open_->load() >= MaxConnections) {
            connect(s, &QAbstractSocket::disconnected, s, &QObject::deleteLater);
            answerAndClose(s, "503 Service Unavailable", "Too many connections; try again later");
            return;
        }
        ++*open_;
        connect(s, &QObject::destroyed, [open = open_] { --*open; });
        auto guard = std::make_shared<SocketGuard>();
        // Connected before the HTTP server's own handler, so a request that
        // grows past the limit is discarded before it is buffered further.
        connect(s, &QIODevice::readyRead, s, [this, s, guard] {
            if (current)
                *current = s;
            if (guard->rejected) {
                s->readAll();
                return;
            }
            guard->pending += s->bytesAvailable();
            if (guard->pending > MaxRequestBytes) {
                guard->rejected = true;
                s->readAll();
                answerAndClose(s, "400 Bad Request", "Request too large (the limit is 64 KiB)");
            }
        });
        connect(s, &QIODevice::bytesWritten, s, [guard] { guard->pending = 0; });
        addPendingConnection(s);
    }

private:
    std::shared_ptr<std::atomic<int>> open_ = std::make_shared<std::atomic<int>>(0);
};

} // namespace

// ---- The worker on the server thread ----

class AlpacaWorker : public QObject {
public:
    AlpacaWorker(DriverHost& host, ComServer& com, MainQueue& queue, QObject& mainContext,
                 const AlpacaOptions& options)
        : queue_(queue), options_(options), handler_(host, com, mainContext, options)
    {
    }

    // On the server thread. Returns "" or the error; fills the ports.
    QString start(quint16& port, quint16& discoveryPort, QString& discoveryError);
    void stop();

private:
    void discoveryReady();
    // Sends a reply: at once, or after its job has run on the main thread.
    void answer(Reply reply, QHttpServerResponder&& responder);

    MainQueue& queue_;
    AlpacaOptions options_;
    RequestHandler handler_;
    QHttpServer* http_ = nullptr;
    GuardedTcpServer* tcp_ = nullptr;
    QUdpSocket* udp_ = nullptr;
    quint16 port_ = 0;
    // The connection whose bytes the HTTP server is parsing right now (set by
    // the connection guard before the server's own handler runs).
    QPointer<QTcpSocket> currentSocket_;
};

void AlpacaWorker::answer(Reply reply, QHttpServerResponder&& responder)
{
    if (reply.now) {
        reply.now->write(std::move(responder));
        return;
    }
    auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
    QPointer<QTcpSocket> socket = currentSocket_;
    const bool urgent = reply.urgent;
    queue_.post([this, held, socket, job = std::move(reply.job)] {
        auto response = std::make_shared<Response>(job());
        QMetaObject::invokeMethod(
            this,
            [held, socket, response] {
                // The client may have gone while the job ran.
                if (socket && socket->state() == QAbstractSocket::ConnectedState)
                    response->write(std::move(*held));
            },
            Qt::QueuedConnection);
    }, urgent);
}

QString AlpacaWorker::start(quint16& port, quint16& discoveryPort, QString& discoveryError)
{
    http_ = new QHttpServer(this);
    // No routes: every request goes to the handler, which routes itself.
    http_->setMissingHandler([this](const QHttpServerRequest& req, QHttpServerResponder&& responder) {
        answer(handler_.handle(Request{req.method(), req.url().path(), req.query(), req.body()}),
               std::move(responder));
    });

    tcp_ = new GuardedTcpServer(this);
    tcp_->current = &currentSocket_;
    if (!tcp_->listen(options_.listen, options_.port)) {
        const QString error = QStringLiteral("Alpaca server: cannot listen on %1 port %2 (%3); the panel runs "
                                             "without it")
                                  .arg(options_.listen.toString())
                                  .arg(options_.port)
                                  .arg(tcp_->errorString());
        delete tcp_;
        tcp_ = nullptr;
        return error;
    }
    http_->bind(tcp_);
    port = port_ = tcp_->serverPort();
    handler_.setPort(port_);

    if (options_.discovery) {
        // SO_REUSEADDR and SO_REUSEPORT on the socket before bind, so every
        // Alpaca server on the host can take the discovery port.
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(options_.discoveryPort);
        if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            discoveryError = QStringLiteral("Alpaca discovery: cannot bind UDP port %1 (%2)")
                                 .arg(options_.discoveryPort)
                                 .arg(QString::fromLocal8Bit(strerror(errno)));
            if (fd >= 0)
                ::close(fd);
        } else {
            udp_ = new QUdpSocket(this);
            if (!udp_->setSocketDescriptor(fd, QAbstractSocket::BoundState)) {
                discoveryError = QStringLiteral("Alpaca discovery: %1").arg(udp_->errorString());
                ::close(fd);
                delete udp_;
                udp_ = nullptr;
            } else {
                discoveryPort = udp_->localPort();
                connect(udp_, &QUdpSocket::readyRead, this, [this] { discoveryReady(); });
            }
        }
    }
    return {};
}

void AlpacaWorker::stop()
{
    // Answers still owed are dropped (a responder never touches its socket
    // when it is destroyed), then the server goes with its sockets.
    QCoreApplication::removePostedEvents(this);
    delete http_; // owns the bound TCP server and its sockets
    http_ = nullptr;
    tcp_ = nullptr;
    delete udp_;
    udp_ = nullptr;
    handler_.releaseObjects();
}

void AlpacaWorker::discoveryReady()
{
    while (udp_ && udp_->hasPendingDatagrams()) {
        const qint64 size = udp_->pendingDatagramSize();
        QByteArray data(static_cast<int>(std::clamp<qint64>(size, 0, 65536)), '\0');
        QHostAddress from;
        quint16 fromPort = 0;
        const qint64 n = udp_->readDatagram(data.data(), data.size(), &from, &fromPort);
        if (n <= 0 || !data.left(static_cast<int>(n)).contains(DiscoveryRequest))
            continue;
        // A server on loopback answers only this host's own clients: others
        // could not reach the port it would name.
        if (options_.listen.isLoopback() && !isLocalAddress(from))
            continue;
        const QByteArray answer = "{\"AlpacaPort\":" + QByteArray::number(port_) + "}";
        udp_->writeDatagram(answer, from, fromPort);
    }
}

// ---- AlpacaServer ----

AlpacaServer::AlpacaServer(DriverHost& host, ComServer& com, AlpacaOptions options)
    : host_(host), com_(com), options_(std::move(options)), mainQueue_(std::make_unique<MainQueue>())
{
    thread_.setObjectName(QStringLiteral("alpaca"));
    jobThread_.setObjectName(QStringLiteral("alpaca-jobs"));
}

AlpacaServer::~AlpacaServer()
{
    stop();
}

bool AlpacaServer::start()
{
    if (worker_)
        return true;
    if (!options_.enabled) {
        error_ = QStringLiteral("Alpaca server is turned off");
        return false;
    }
    // A fresh queue each start: the last one belongs to the finished job thread.
    mainQueue_ = std::make_unique<MainQueue>();
    worker_ = new AlpacaWorker(host_, com_, *mainQueue_, mainContext_, options_);
    worker_->moveToThread(&thread_);
    thread_.start();
    mainQueue_->moveToThread(&jobThread_);
    jobThread_.start();
    QString error;
    QString discoveryError;
    quint16 port = 0;
    quint16 discoveryPort = 0;
    QMetaObject::invokeMethod(
        worker_, [&] { error = worker_->start(port, discoveryPort, discoveryError); }, Qt::BlockingQueuedConnection);
    if (!error.isEmpty()) {
        error_ = error;
        stop();
        return false;
    }
    port_ = port;
    discoveryPort_ = discoveryPort;
    error_ = discoveryError;
    return true;
}

void AlpacaServer::stop()
{
    if (!worker_)
        return;
    AlpacaWorker* w = worker_;
    worker_ = nullptr;
    mainQueue_->clear();
    QMetaObject::invokeMethod(
        w,
        [w] {
            w->stop();
            delete w;
        },
        Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
    jobThread_.quit();
    jobThread_.wait();
    port_ = 0;
    discoveryPort_ = 0;
}

} // namespace qz::ascom
