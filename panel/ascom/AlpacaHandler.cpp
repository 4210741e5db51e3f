#include "AlpacaHandler.h"

#include "DriverMath.h"
#include "MyFocuser.h"
#include "MyRotator.h"
#include "Qzcontrolpanel_tlb.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QSysInfo>

namespace qz::ascom::alpaca {

namespace {

constexpr std::size_t MaxClientObjects = 256;
constexpr int FocuserInterfaceVersion = 3;
constexpr int RotatorInterfaceVersion = 2;

} // namespace

RequestHandler::RequestHandler(DriverHost& host, ComServer& com, QObject& mainContext, const AlpacaOptions& options)
    : host_(host), com_(com), mainContext_(mainContext), options_(options)
{
}

RequestHandler::~RequestHandler() = default;

void RequestHandler::releaseObjects()
{
    focusers_.clear();
    rotators_.clear();
}

Reply RequestHandler::handle(const Request& req)
{
    // Device requests: /api/v1/{type}/{number}/{method}, each part non-empty.
    static const QRegularExpression devicePath(QStringLiteral("^/api/v1/([^/]+)/([^/]+)/([^/]+)$"));
    const QRegularExpressionMatch m = devicePath.match(req.path);
    if (m.hasMatch())
        return device(m.captured(1), m.captured(2), m.captured(3), req);
    return ready(other(req));
}

template <class T>
std::shared_ptr<T> RequestHandler::objectFor(std::map<quint32, std::shared_ptr<T>>& objects, quint32 client, bool create)
{
    if (auto it = objects.find(client); it != objects.end())
        return it->second;
    if (!create)
        return std::make_shared<T>(host_); // uncounted: its link flag is false
    if (objects.size() >= MaxClientObjects) {
        // Objects whose client never got the link hold nothing; drop them first.
        for (auto it = objects.begin(); it != objects.end();)
            it = it->second->linkFlag() == VariantTrue ? std::next(it) : objects.erase(it);
        if (objects.size() >= MaxClientObjects)
            return nullptr;
    }
    auto object = CreateInstance<T>(com_, host_);
    objects.emplace(client, object);
    return object;
}

template <class T>
std::optional<Response> RequestHandler::connectedPut(std::map<quint32, std::shared_ptr<T>>& objects, const Call& c,
                                                   const Params& params, Reply& out, HRESULT (T::*set)(WordBool))
{
    const auto raw = params.value(QStringLiteral("Connected"));
    if (!raw)
        return text(Status::BadRequest, QStringLiteral("Missing parameter Connected"));
    const auto v = parseBool(*raw);
    if (!v)
        return text(Status::BadRequest, QStringLiteral("Connected must be true or false, not '%1'").arg(*raw));
    std::shared_ptr<T> object = objectFor(objects, c.clientId, *v);
    if (!object)
        return envelope(c, {0x500, QStringLiteral("Too many clients hold driver objects")}, std::nullopt);
    if (!*v)
        objects.erase(c.clientId); // released when the job is done with it
    out = onMain([object, c, v = *v, set]() mutable {
        const HRESULT hr = ((*object).*set)(v ? VariantTrue : VariantFalse);
        const auto info = TakeErrorInfo();
        object.reset();
        return envelope(c, mapResult(hr, info), std::nullopt);
    });
    return std::nullopt;
}

std::optional<Response> RequestHandler::common(Device d, const QString& method, const Call& c, bool put)
{
    const bool foc = d == Device::Focuser;
    const tlb::CoClass& cls = foc ? tlb::MyFocuser : tlb::MyRotator;
    auto value = [&](const QJsonValue& v) { return envelope(c, {}, v); };
    auto notImplemented = [&](std::optional<QJsonValue> v) {
        return envelope(c, {0x400, QStringLiteral("%1 is not implemented in this driver").arg(method)}, v);
    };
    auto needs = [&](bool wantPut) -> std::optional<Response> {
        if (put != wantPut)
            return text(Status::BadRequest, QStringLiteral("%1 of %2 takes %3")
                                                .arg(method, cls.deviceType.toLower(),
                                                     wantPut ? QStringLiteral("PUT") : QStringLiteral("GET")));
        return std::nullopt;
    };
    if (method == QLatin1String("description")) {
        if (auto e = needs(false))
            return e;
        return value(cls.description);
    }
    if (method == QLatin1String("driverinfo")) {
        if (auto e = needs(false))
            return e;
        return value(QStringLiteral("%1 driver of the QZ Control Panel (%2)").arg(cls.deviceType, cls.progId));
    }
    if (method == QLatin1String("driverversion")) {
        if (auto e = needs(false))
            return e;
        return value(QStringLiteral("%1.%2").arg(tlb::LibraryVersionMajor).arg(tlb::LibraryVersionMinor));
    }
    if (method == QLatin1String("interfaceversion")) {
        if (auto e = needs(false))
            return e;
        return value(foc ? FocuserInterfaceVersion : RotatorInterfaceVersion);
    }
    if (method == QLatin1String("name")) {
        if (auto e = needs(false))
            return e;
        return value(foc ? QStringLiteral("QZ focuser") : QStringLiteral("QZ rotator"));
    }
    if (method == QLatin1String("supportedactions")) {
        if (auto e = needs(false))
            return e;
        return value(QJsonArray());
    }
    if (method == QLatin1String("action") || method == QLatin1String("commandbool") ||
        method == QLatin1String("commandstring") || method == QLatin1String("commandblind")) {
        if (auto e = needs(true))
            return e;
        return notImplemented(std::nullopt);
    }
    // Members of later interface versions.
    if (method == QLatin1String("connecting") || method == QLatin1String("devicestate")) {
        if (auto e = needs(false))
            return e;
        return notImplemented(method == QLatin1String("connecting") ? QJsonValue(false) : QJsonValue(QJsonArray()));
    }
    if (method == QLatin1String("connect") || method == QLatin1String("disconnect")) {
        if (auto e = needs(true))
            return e;
        return notImplemented(std::nullopt);
    }
    return std::nullopt;
}

Reply RequestHandler::device(const QString& type, const QString& number, const QString& method,
                           const Request& req)
{
    Device d;
    if (type == QLatin1String("focuser"))
        d = Device::Focuser;
    else if (type == QLatin1String("rotator"))
        d = Device::Rotator;
    else
        return ready(text(Status::BadRequest, QStringLiteral("Unknown device type '%1'").arg(type)));
    if (number != QLatin1String("0"))
        return ready(text(Status::BadRequest,
                          QStringLiteral("There is no %1 number '%2'; the only one is 0").arg(type, number)));

    const auto verb = req.method;
    if (verb != QHttpServerRequest::Method::Get && verb != QHttpServerRequest::Method::Put)
        return ready(text(Status::BadRequest, QStringLiteral("Alpaca requests use GET or PUT")));
    const bool put = verb == QHttpServerRequest::Method::Put;
    const Params params(req.query, req.body, put);

    Call c;
    c.get = !put;
    if (const auto id = params.value(QStringLiteral("ClientID"))) {
        const auto v = parseUInt32(id->trimmed().isEmpty() ? QString() : *id);
        if (!v)
            return ready(text(Status::BadRequest, QStringLiteral("ClientID must be an unsigned 32-bit number")));
        c.clientId = *v;
    }
    if (const auto tx = params.value(QStringLiteral("ClientTransactionID"))) {
        const auto v = parseUInt32(*tx);
        if (!v)
            return ready(
                text(Status::BadRequest, QStringLiteral("ClientTransactionID must be an unsigned 32-bit number")));
        c.clientTx = *v;
    }
    c.serverTx = ++serverTx_;

    if (auto r = common(d, method, c, put))
        return ready(std::move(*r));
    return d == Device::Focuser ? focuser(method, c, params) : rotator(method, c, params);
}

Reply RequestHandler::focuser(const QString& method, const Call& c, const Params& params)
{
    using F = TMyFocuserImpl;
    auto boolGet = [&](HRESULT (F::*m)(WordBool*)) {
        std::shared_ptr<F> object = objectFor(focusers_, c.clientId, false);
        WordBool v = VariantFalse;
        const HRESULT hr = ((*object).*m)(&v);
        return envelope(c, mapResult(hr, TakeErrorInfo()), QJsonValue(v != VariantFalse));
    };
    auto intGet = [&](HRESULT (F::*m)(std::int32_t*)) {
        std::shared_ptr<F> object = objectFor(focusers_, c.clientId, false);
        std::int32_t v = 0;
        const HRESULT hr = ((*object).*m)(&v);
        return envelope(c, mapResult(hr, TakeErrorInfo()), QJsonValue(v));
    };
    auto doubleGet = [&](HRESULT (F::*m)(double*)) {
        std::shared_ptr<F> object = objectFor(focusers_, c.clientId, false);
        double v = 0;
        const HRESULT hr = ((*object).*m)(&v);
        return envelope(c, mapResult(hr, TakeErrorInfo()), QJsonValue(v));
    };
    struct GetMember {
        const char* name;
        std::function<Response()> run;
    };
    const GetMember gets[] = {
        {"absolute", [&] { return boolGet(&F::get_Absolute); }},
        {"ismoving", [&] { return boolGet(&F::get_IsMoving); }},
        {"connected", [&] { return boolGet(&F::get_Link); }},
        {"maxincrement", [&] { return intGet(&F::get_MaxIncrement); }},
        {"maxstep", [&] { return intGet(&F::get_MaxStep); }},
        {"position", [&] { return intGet(&F::get_Position); }},
        {"stepsize", [&] { return doubleGet(&F::get_StepSize); }},
        {"tempcomp", [&] { return boolGet(&F::get_TempComp); }},
        {"tempcompavailable", [&] { return boolGet(&F::get_TempCompAvailable); }},
        {"temperature", [&] { return doubleGet(&F::get_Temperature); }},
    };
    const char* puts[] = {"connected", "tempcomp", "halt", "move"};

    bool known = false;
    for (const GetMember& g : gets) {
        if (method == QLatin1String(g.name)) {
            known = true;
            if (c.get)
                return ready(g.run());
        }
    }
    bool putKnown = false;
    for (const char* p : puts)
        putKnown = putKnown || method == QLatin1String(p);
    if (!known && !putKnown)
        return ready(text(Status::BadRequest, QStringLiteral("Unknown focuser method '%1'").arg(method)));
    if (c.get || !putKnown)
        return ready(text(Status::BadRequest, QStringLiteral("%1 of focuser takes %2")
                                                  .arg(method, c.get ? QStringLiteral("PUT") : QStringLiteral("GET"))));

    if (method == QLatin1String("connected")) {
        Reply out;
        if (auto r = connectedPut(focusers_, c, params, out, &F::set_Link))
            return ready(std::move(*r));
        return out;
    }
    std::shared_ptr<F> object = objectFor(focusers_, c.clientId, false);
    if (method == QLatin1String("tempcomp")) {
        const auto raw = params.value(QStringLiteral("TempComp"));
        if (!raw)
            return ready(text(Status::BadRequest, QStringLiteral("Missing parameter TempComp")));
        const auto v = parseBool(*raw);
        if (!v)
            return ready(
                text(Status::BadRequest, QStringLiteral("TempComp must be true or false, not '%1'").arg(*raw)));
        return onMain([object, c, v = *v] {
            const HRESULT hr = object->set_TempComp(v ? VariantTrue : VariantFalse);
            return envelope(c, mapResult(hr, TakeErrorInfo()), std::nullopt);
        });
    }
    if (method == QLatin1String("halt")) {
        return onMain([object, c] {
            const HRESULT hr = object->Halt();
            return envelope(c, mapResult(hr, TakeErrorInfo()), std::nullopt);
        });
    }
    // move
    const auto raw = params.value(QStringLiteral("Position"));
    if (!raw)
        return ready(text(Status::BadRequest, QStringLiteral("Missing parameter Position")));
    const auto v = parseInt32(*raw);
    if (!v)
        return ready(text(Status::BadRequest,
                          QStringLiteral("Position must be a whole number of steps (32-bit), not '%1'").arg(*raw)));
    return onMain([object, c, v = *v] {
        const HRESULT hr = object->Move(v);
        return envelope(c, mapResult(hr, TakeErrorInfo()), std::nullopt);
    });
}

Reply RequestHandler::rotator(const QString& method, const Call& c, const Params& params)
{
    using R = TMyRotatorImpl;
    auto boolGet = [&](HRESULT (R::*m)(WordBool*)) {
        std::shared_ptr<R> object = objectFor(rotators_, c.clientId, false);
        WordBool v = VariantFalse;
        const HRESULT hr = ((*object).*m)(&v);
        return envelope(c, mapResult(hr, TakeErrorInfo()), QJsonValue(v != VariantFalse));
    };
    auto floatGet = [&](HRESULT (R::*m)(float*)) {
        std::shared_ptr<R> object = objectFor(rotators_, c.clientId, false);
        float v = 0;
        const HRESULT hr = ((*object).*m)(&v);
        return envelope(c, mapResult(hr, TakeErrorInfo()), QJsonValue(jsonFloat(v)));
    };
    struct GetMember {
        const char* name;
        std::function<Response()> run;
    };
    const GetMember gets[] = {
        {"canreverse", [&] { return boolGet(&R::get_CanReverse); }},
        {"connected", [&] { return boolGet(&R::get_Connected); }},
        {"ismoving", [&] { return boolGet(&R::get_IsMoving); }},
        {"position", [&] { return floatGet(&R::get_Position); }},
        {"reverse", [&] { return boolGet(&R::get_Reverse); }},
        {"stepsize", [&] { return floatGet(&R::get_StepSize); }},
        {"targetposition", [&] { return floatGet(&R::get_TargetPosition); }},
    };
    const char* puts[] = {"connected", "reverse", "halt", "move", "moveabsolute"};

    bool known = false;
    for (const GetMember& g : gets) {
        if (method == QLatin1String(g.name)) {
            known = true;
            if (c.get)
                return ready(g.run());
        }
    }
    bool putKnown = false;
    for (const char* p : puts)
        putKnown = putKnown || method == QLatin1String(p);
    // Later rotator interfaces: answered, but not implemented here.
    if (method == QLatin1String("mechanicalposition") && c.get)
        return ready(envelope(c, {0x400, QStringLiteral("mechanicalposition is not implemented in this driver")},
                              QJsonValue(0.0)));
    if ((method == QLatin1String("movemechanical") || method == QLatin1String("sync")) && !c.get) {
        if (!params.value(QStringLiteral("Position")))
            return ready(text(Status::BadRequest, QStringLiteral("Missing parameter Position")));
        return ready(
            envelope(c, {0x400, QStringLiteral("%1 is not implemented in this driver").arg(method)}, std::nullopt));
    }
    if (!known && !putKnown && method != QLatin1String("mechanicalposition") &&
        method != QLatin1String("movemechanical") && method != QLatin1String("sync"))
        return ready(text(Status::BadRequest, QStringLiteral("Unknown rotator method '%1'").arg(method)));
    if (c.get || !putKnown)
        return ready(text(Status::BadRequest, QStringLiteral("%1 of rotator takes %2")
                                                  .arg(method, c.get ? QStringLiteral("PUT") : QStringLiteral("GET"))));

    if (method == QLatin1String("connected")) {
        Reply out;
        if (auto r = connectedPut(rotators_, c, params, out, &R::set_Connected))
            return ready(std::move(*r));
        return out;
    }
    std::shared_ptr<R> object = objectFor(rotators_, c.clientId, false);
    if (method == QLatin1String("reverse")) {
        const auto raw = params.value(QStringLiteral("Reverse"));
        if (!raw)
            return ready(text(Status::BadRequest, QStringLiteral("Missing parameter Reverse")));
        const auto v = parseBool(*raw);
        if (!v)
            return ready(text(Status::BadRequest, QStringLiteral("Reverse must be true or false, not '%1'").arg(*raw)));
        return onMain([object, c, v = *v] {
            const HRESULT hr = object->set_Reverse(v ? VariantTrue : VariantFalse);
            return envelope(c, mapResult(hr, TakeErrorInfo()), std::nullopt);
        });
    }
    if (method == QLatin1String("halt")) {
        return onMain([object, c] {
            const HRESULT hr = object->Halt();
            return envelope(c, mapResult(hr, TakeErrorInfo()), std::nullopt);
        });
    }
    const auto raw = params.value(QStringLiteral("Position"));
    if (!raw)
        return ready(text(Status::BadRequest, QStringLiteral("Missing parameter Position")));
    const auto v = parseFloat(*raw);
    if (!v)
        return ready(
            text(Status::BadRequest, QStringLiteral("Position must be a number of degrees, not '%1'").arg(*raw)));
    const bool absolute = method == QLatin1String("moveabsolute");
    return onMain([object, c, v = *v, absolute] {
        const HRESULT hr = absolute ? object->MoveAbsolute(v) : object->Move(v);
        return envelope(c, mapResult(hr, TakeErrorInfo()), std::nullopt);
    });
}

Response RequestHandler::other(const Request& req)
{
    const QString& path = req.path;
    return [&] {
        if (path.startsWith(QLatin1String("/management/")))
            return management(path, req);
        if (path == QLatin1String("/setup") || path.startsWith(QLatin1String("/setup/")))
            return setupPage(path, req);
        if (path.startsWith(QLatin1String("/api/")))
            return text(Status::BadRequest,
                        QStringLiteral("Not an Alpaca device request: use /api/v1/{focuser|rotator}/0/{method}"));
        return text(Status::NotFound, QStringLiteral("No such page: %1").arg(path));
    }();
}

Response RequestHandler::management(const QString& path, const Request& req)
{
    if (req.method != QHttpServerRequest::Method::Get)
        return text(Status::BadRequest, QStringLiteral("The management API takes GET"));
    const Params params(req.query, req.body, false);
    Call c;
    if (const auto tx = params.value(QStringLiteral("ClientTransactionID"))) {
        const auto v = parseUInt32(*tx);
        if (!v)
            return text(Status::BadRequest, QStringLiteral("ClientTransactionID must be an unsigned 32-bit number"));
        c.clientTx = *v;
    }
    c.serverTx = ++serverTx_;
    if (path == QLatin1String("/management/apiversions"))
        return envelope(c, {}, QJsonArray{1});
    if (path == QLatin1String("/management/v1/description"))
        return envelope(c, {},
                        QJsonObject{{QStringLiteral("ServerName"), QStringLiteral("QZ Control Panel driver server")},
                                    {QStringLiteral("Manufacturer"), QStringLiteral("QZ")},
                                    {QStringLiteral("ManufacturerVersion"), QStringLiteral(QZ_PROGRAM_VERSION)},
                                    {QStringLiteral("Location"), QSysInfo::machineHostName()}});
    if (path == QLatin1String("/management/v1/configureddevices")) {
        QJsonArray devices;
        for (const tlb::CoClass* cls : {&tlb::MyFocuser, &tlb::MyRotator})
            devices.append(QJsonObject{{QStringLiteral("DeviceName"), cls->description},
                                       {QStringLiteral("DeviceType"), cls->deviceType},
                                       {QStringLiteral("DeviceNumber"), 0},
                                       {QStringLiteral("UniqueID"), cls->clsid.mid(1, 36).toLower()}});
        return envelope(c, {}, devices);
    }
    return text(Status::BadRequest, QStringLiteral("Unknown management request %1").arg(path));
}

Response RequestHandler::setupPage(const QString& path, const Request& req)
{
    const DriverSnapshot s = host_.snapshot();
    const QString linked = s.linked ? QStringLiteral("connected") : QStringLiteral("not connected");
    if (path == QLatin1String("/setup") || path == QLatin1String("/setup/")) {
        return html(Status::Ok,
                    QStringLiteral("<h1>QZ Control Panel driver server</h1><p>Version %1, listening on %2 port %3. "
                                   "The unit is %4; %5 client(s) hold a driver object.</p>"
                                   "<ul><li><a href=\"/setup/v1/focuser/0/setup\">Focuser 0</a></li>"
                                   "<li><a href=\"/setup/v1/rotator/0/setup\">Rotator 0</a></li></ul>")
                        .arg(QStringLiteral(QZ_PROGRAM_VERSION), options_.listen.toString().toHtmlEscaped())
                        .arg(port_)
                        .arg(linked)
                        .arg(com_.objectCount()));
    }
    const tlb::CoClass* cls = nullptr;
    if (path == QLatin1String("/setup/v1/focuser/0/setup"))
        cls = &tlb::MyFocuser;
    else if (path == QLatin1String("/setup/v1/rotator/0/setup"))
        cls = &tlb::MyRotator;
    if (!cls)
        return html(Status::Forbidden, QStringLiteral("<p>There is no such device.</p>"));

    QString note;
    if (req.method == QHttpServerRequest::Method::Post) {
        const int mode = cls->setupViewMode;
        DriverHost* host = &host_;
        QMetaObject::invokeMethod(
            &mainContext_, [host, mode] { host->ShowConnectionSettings(true, mode); }, Qt::QueuedConnection);
        note = QStringLiteral("<p><b>The connection settings are open on the panel's screen.</b></p>");
    } else if (req.method != QHttpServerRequest::Method::Get) {
        return text(Status::BadRequest, QStringLiteral("The setup page takes GET or POST"));
    }
    QString state;
    if (cls == &tlb::MyFocuser)
        state = QStringLiteral("Position %1 steps, %2.")
                    .arg(s.focuserPosition)
                    .arg(s.status & status::FocuserMoving ? QStringLiteral("moving") : QStringLiteral("standing"));
    else
        state = QStringLiteral("Camera angle %1&deg;, %2.")
                    .arg(LogNumber(FoldAngle(CameraAngle(s)), QLocale::c()))
                    .arg(s.status & status::RotatorMoving ? QStringLiteral("moving") : QStringLiteral("standing"));
    return html(Status::Ok,
                QStringLiteral("<h1>%1</h1><p>%2 (%3). The unit is %4. %5</p>%6"
                               "<form method=\"post\"><button type=\"submit\">Connection settings"
                               "</button></form>")
                    .arg(cls->description.toHtmlEscaped(), cls->deviceType, cls->progId, linked, state, note));
}

} // namespace qz::ascom::alpaca
