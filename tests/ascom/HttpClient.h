#pragma once
// A small blocking HTTP/1.1 client over a POSIX socket for the server tests.
// While it waits it lets the calling thread's Qt events run (pump), so a test
// on the main thread can wait for a request whose work is queued to the main
// thread. Gives up after 10 s, which only a hung server reaches.

#include <QByteArray>
#include <QJsonObject>

namespace qz::test {

struct HttpReply {
    int status = 0; // 0: no answer
    QByteArray contentType;
    QByteArray body;
    bool closed = false; // the server closed the connection
    QJsonObject json() const;
};

class HttpClient {
public:
    explicit HttpClient(quint16 port, bool pump = true);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    HttpReply request(const QByteArray& verb, const QByteArray& target, const QByteArray& body = {});
    HttpReply get(const QByteArray& target) { return request("GET", target); }
    HttpReply put(const QByteArray& target, const QByteArray& form) { return request("PUT", target, form); }
    bool sendRaw(const QByteArray& bytes);
    HttpReply readReply();

private:
    int fd_ = -1;
    bool pump_;
    QByteArray buffer_;
};

// One UDP datagram to 127.0.0.1:port and the answer (empty after 5 s).
QByteArray udpExchange(quint16 port, const QByteArray& datagram);
// The same over IPv6 to address (a unicast address or a multicast group).
QByteArray udpExchange6(const char* address, quint16 port, const QByteArray& datagram);

} // namespace qz::test
