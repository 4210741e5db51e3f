#pragma once
// The request step of the Alpaca server, without sockets: a parsed request in,
// an answer out. Routing, parameter checks, the per-client driver objects
// and the answers of AlpacaServer.h all live here; the server only turns
// HTTP into a Request and writes the Reply.
//
// Threads. handle() runs on the server thread (one thread at a time). A
// Reply either carries its answer (reads, refusals) or a job that must run
// on the main thread (commands, link changes) and returns the answer; the
// caller decides where and when the job runs. The /setup page's button posts
// ShowConnectionSettings to mainContext by a queued call.

#include "AlpacaProtocol.h"
#include "AlpacaServer.h"

#include <QByteArray>
#include <QHttpServerRequest>
#include <QObject>
#include <QString>
#include <QUrlQuery>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace qz::ascom {

class TMyFocuserImpl;
namespace alpaca {
class ControlPage;
}
class TMyRotatorImpl;

namespace alpaca {

// path is decoded (QUrl::path()); query as sent; body is the raw form.
struct Request {
    QHttpServerRequest::Method method = QHttpServerRequest::Method::Get;
    QString path;
    QUrlQuery query;
    QByteArray body;
};

// An answer now, or a job whose answer comes from the main thread. With
// both, the answer goes at once and the job still runs (its answer unused):
// an asynchronous start such as connect.
struct Reply {
    std::optional<Response> now;
    std::function<Response()> job;
    bool urgent = false; // a stop: runs ahead of every queued job
};

class RequestHandler {
public:
    // host, com and mainContext outlive the handler.
    RequestHandler(DriverHost& host, ComServer& com, QObject& mainContext, const AlpacaOptions& options);
    ~RequestHandler();
    RequestHandler(const RequestHandler&) = delete;
    RequestHandler& operator=(const RequestHandler&) = delete;

    Reply handle(const Request& req);
    // The port the setup page names.
    void setPort(quint16 port) { port_ = port; }
    // Releases every client's driver object (the server is stopping).
    void releaseObjects();

private:
    enum class Device { Focuser, Rotator };

    Reply device(const QString& type, const QString& number, const QString& method, const Request& req);
    Response other(const Request& req);
    Response management(const QString& path, const Request& req);
    Response setupPage(const QString& path, const Request& req);

    static Reply ready(Response r) { return Reply{std::move(r), {}}; }
    static Reply onMain(std::function<Response()> job) { return Reply{std::nullopt, std::move(job), false}; }

    std::optional<Response> common(Device d, const QString& method, const Call& c, bool put);
    Reply focuserAction(const QString& method, const Call& c, bool put, const Params& params);
    Reply focuser(const QString& method, const Call& c, const Params& params);
    Reply rotator(const QString& method, const Call& c, const Params& params);

    template <class T>
    std::shared_ptr<T> objectFor(std::map<quint32, std::shared_ptr<T>>& objects, quint32 client, bool create);
    // A GET member's answer: the value member reads from the client's object.
    template <class T, class V>
    Response read(std::map<quint32, std::shared_ptr<T>>& objects, const Call& c, HRESULT (T::*member)(V*));
    template <class T>
    std::optional<Response> connectedPut(std::map<quint32, std::shared_ptr<T>>& objects, const Call& c,
                                         const Params& params, Reply& out, HRESULT (T::*set)(WordBool));

    // connecting, connect and disconnect; nullopt for any other member.
    template <class T>
    std::optional<Reply> linkMembers(std::map<quint32, std::shared_ptr<T>>& objects, const QString& device,
                                     const QString& method, const Call& c, HRESULT (T::*set)(WordBool));
    // The connected GET: the link flag, or the failure of the client's
    // last asynchronous connect the first time it reads after it.
    template <class T>
    Response connectedRead(std::map<quint32, std::shared_ptr<T>>& objects, const Call& c,
                           HRESULT (T::*member)(WordBool*));
    // Why the client's last asynchronous connect failed; "" when it did not.
    template <class T>
    QString failureOf(const std::map<quint32, std::shared_ptr<T>>& objects, quint32 client) const;
    // The client holds the link and the unit is linked.
    template <class T>
    bool holdsLink(const std::map<quint32, std::shared_ptr<T>>& objects, quint32 client) const;

    DriverHost& host_;
    ComServer& com_;
    QObject& mainContext_;
    AlpacaOptions options_;
    std::unique_ptr<ControlPage> control_;
    quint16 port_ = 0;
    std::atomic<quint32> serverTx_{0};
    std::map<quint32, std::shared_ptr<TMyFocuserImpl>> focusers_;
    std::map<quint32, std::shared_ptr<TMyRotatorImpl>> rotators_;
};

} // namespace alpaca
} // namespace qz::ascom
