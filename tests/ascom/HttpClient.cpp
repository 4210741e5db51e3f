/*
 * A blocking HTTP/1.1 client over a loopback TCP socket, plus helpers that send one UDP datagram
 * and wait for one answer. request builds the text, sendRaw writes all of it, and readReply
 * collects bytes in buffer_ until the headers and a Content-Length body are in. The connection
 * stays open across requests. A failed connect leaves fd_ at -1, so every request returns an empty
 * reply. With pump set, Qt events are processed between short polls, so a server on the same
 * thread can answer.
 */
#include "HttpClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qz::test {

QJsonObject HttpReply::json() const
{
    // A body that is not a JSON object gives an empty object, so lookups in it give undefined
    // values.
    return QJsonDocument::fromJson(body).object();
}

HttpClient::HttpClient(quint16 port, bool pump) : pump_(pump)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On a failed connect the socket is closed and fd_ becomes -1, which later calls check.
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

HttpClient::~HttpClient()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool HttpClient::sendRaw(const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. The loop
        // resumes after partial sends.
        const ssize_t n = ::send(fd_, bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return fd_ >= 0;
}

HttpReply HttpClient::request(const QByteArray& verb, const QByteArray& target, const QByteArray& body)
{
    QByteArray r = verb + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // PUT and POST always carry a Content-Length, 0 for an empty body.
    if (!body.isNull() || verb == "PUT" || verb == "POST")
        r += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + QByteArray::number(body.size()) +
             "\r\n";
    r += "\r\n" + body;
    if (!sendRaw(r))
        return {};
    return readReply();
}

HttpReply HttpClient::readReply()
{
    HttpReply reply;
    QElapsedTimer clock;
    clock.start();
    // The whole read is limited to 10 s; on timeout, the reply is returned as far as it was
    // filled.
    while (fd_ >= 0 && clock.elapsed() < 10000) {
        const int end = buffer_.indexOf("\r\n\r\n");
        if (end >= 0) {
            const QList<QByteArray> lines = buffer_.left(end).split('\n');
            qsizetype length = 0;
            for (const QByteArray& raw : lines) {
                const QByteArray line = raw.trimmed();
                const int colon = line.indexOf(':');
                if (colon < 0)
                    continue;
                const QByteArray name = line.left(colon).trimmed().toLower();
                if (name == "content-length")
                    length = line.mid(colon + 1).trimmed().toLongLong();
                else if (name == "content-type")
                    reply.contentType = line.mid(colon + 1).trimmed();
            }
            // Example: with the header end at 100 and a Content-Length of 20, the reply is
            // complete at 124 buffered bytes. Only those are removed, and any bytes after them
            // stay for the next reply.
            if (buffer_.size() >= end + 4 + length) {
                const QList<QByteArray> status = lines.value(0).split(' ');
                // "HTTP/1.1 200 OK" splits on spaces, and the second word gives 200.
                reply.status = status.value(1).toInt();
                reply.body = buffer_.mid(end + 4, length);
                buffer_.remove(0, end + 4 + length);
                return reply;
            }
        }
        pollfd p{fd_, POLLIN, 0};
        // With pump set, a 5 ms poll alternates with processEvents; without it, each wait is 200
        // ms.
        const int ready = ::poll(&p, 1, pump_ ? 5 : 200);
        if (ready > 0) {
            char chunk[65536];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            // recv returning 0 or less means the peer closed or failed. The reply is marked closed
            // and the socket dropped, so later requests fail at once.
            if (n <= 0) {
                reply.closed = true;
                ::close(fd_);
                fd_ = -1;
                break;
            }
            buffer_.append(chunk, n);
        }
        if (pump_)
            QCoreApplication::processEvents();
    }
    return reply;
}

namespace {
// Waits up to 5 s for one datagram of at most 512 bytes, then closes the socket. The result is
// empty on timeout.
QByteArray answerOn(int fd)
{
    pollfd p{fd, POLLIN, 0};
    QByteArray answer;
    if (::poll(&p, 1, 5000) > 0) {
        char buf[512];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0)
            answer = QByteArray(buf, n);
    }
    ::close(fd);
    return answer;
}
} // namespace

QByteArray udpExchange(quint16 port, const QByteArray& datagram)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, datagram.constData(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return answerOn(fd);
}

QByteArray udpExchange6(const char* address, quint16 port, const QByteArray& datagram)
{
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    // An address inet_pton cannot parse, or a socket that failed, gives an empty answer without
    // sending.
    if (fd < 0 || ::inet_pton(AF_INET6, address, &a.sin6_addr) != 1) {
        if (fd >= 0)
            ::close(fd);
        return {};
    }
    if (::sendto(fd, datagram.constData(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
        ::close(fd);
        return {};
    }
    return answerOn(fd);
}

} // namespace qz::test
