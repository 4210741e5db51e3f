/*
 * Answers the HTTP requests of an Alpaca driver server for one focuser and one rotator, each
 * number 0, plus the management API, the setup pages and the ControlPage paths. Each client, told
 * apart by ClientID, has its own driver object in focusers_ or rotators_, and objectFor finds,
 * creates or stands in for it. A device request is checked in order: type, number, verb and client
 * ids, then the members both devices share, then the link members, then the device's own table. A
 * member that needs the link passes only through holdsLink. Work on the driver is returned as a
 * Reply job holding a shared_ptr to the object, so erasing the map entry while the job is pending
 * does not free it.
 */
#include "AlpacaHandler.h"

#include "ControlPage.h"

#include "DriverMath.h"
#include "MyFocuser.h"
#include "MyRotator.h"
#include "Qzcontrolpanel_tlb.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QSysInfo>

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <span>

namespace qz::ascom::alpaca {

namespace {

// The most entries a client map may hold. When it is full, objectFor drops the entries without the
// link, and if it is still full the new client gets a 0x500 answer.
constexpr std::size_t MaxClientObjects = 256;
// Reported by interfaceversion, one value for each device kind.
constexpr int FocuserInterfaceVersion = 4;
constexpr int RotatorInterfaceVersion = 4;

// A member's value as the answer carries it.
QJsonValue json(WordBool v)
{
    // Any value other than VariantFalse is reported as true.
    return v != VariantFalse;
}
QJsonValue json(std::int32_t v)
{
    return v;
}
QJsonValue json(double v)
{
    return v;
}
QJsonValue json(float v)
{
    return jsonFloat(v);
}

bool oneOf(const QString& method, std::initializer_list<const char*> names)
{
    // An exact, case-sensitive match against each name. An empty list gives false.
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return method == QLatin1String(n); });
}

// One DeviceState entry.
QJsonObject stateItem(const char* name, const QJsonValue& v)
{
    return QJsonObject{{QStringLiteral("Name"), QLatin1String(name)}, {QStringLiteral("Value"), v}};
}

QJsonObject timeStamp()
{
    // UTC in ISO 8601 form with milliseconds. It is appended as the last entry of every
    // devicestate answer.
    return stateItem("TimeStamp", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
}

// The answer to a member of a client that does not hold the link; a GET
// carries a placeholder of the member's type.
Response notConnected(const Call& c, const QString& device, const QString& method)
{
    // Stays empty for a PUT, so a refused PUT carries no Value.
    std::optional<QJsonValue> v;
    if (c.get) {
        // Boolean members get false, devicestate gets an empty array, and every other member gets
        // 0, floating-point ones included.
        if (oneOf(method, {"absolute", "ismoving", "tempcomp", "tempcompavailable", "canreverse", "reverse"}))
            v = false;
        else if (method == QLatin1String("devicestate"))
            v = QJsonArray();
        else
            v = 0;
    }
    return envelope(c,
                    {0x407, QStringLiteral("Not connected: client %1 has not connected the %2 (%3)")
                                .arg(c.clientId)
                                .arg(device, method)},
                    v);
}

// A member a device answers to a GET, and how.
struct GetMember {
    const char* name;
    std::function<Response()> run;
};

// A linear search by exact name. The result points into gets, so it is valid only while the
// caller's table exists.
const GetMember* findGet(std::span<const GetMember> gets, const QString& method)
{
    for (const GetMember& g : gets)
        if (method == QLatin1String(g.name))
            return &g;
    return nullptr;
}

// The refusal of a member asked with the other verb.
Response wrongVerb(const QString& device, const QString& method, bool wantPut)
{
    // wantPut names the verb the member needs. A GET of a member that takes PUT is told it takes
    // PUT.
    return text(Status::BadRequest, QStringLiteral("%1 of %2 takes %3")
                                        .arg(method, device, wantPut ? QStringLiteral("PUT") : QStringLiteral("GET")));
}

Response missing(const QString& name)
{
    return text(Status::BadRequest, QStringLiteral("Missing parameter %1").arg(name));
}

// Reads the boolean parameter name into out; otherwise the refusal to send.
std::optional<Response> boolParam(const Params& params, const QString& name, bool& out)
{
    // A missing value and an unparsable value get separate refusals. out is written only when the
    // value parses.
    const auto raw = params.value(name);
    if (!raw)
        return missing(name);
    const auto v = parseBool(*raw);
    if (!v)
        return text(Status::BadRequest, QStringLiteral("%1 must be true or false, not '%2'").arg(name, *raw));
    out = *v;
    return std::nullopt;
}

// A command that runs on the main thread; run's result is what the answer reports.
template <class T, class Run>
Reply command(std::shared_ptr<T> object, const Call& c, Run run)
{
    // The job keeps its own shared_ptr to the object, so the object outlives an erase of the
    // client's map entry. TakeErrorInfo is called straight after run.
    return Reply{std::nullopt,
                 [object = std::move(object), c, run] {
                     const HRESULT hr = run(*object);
                     return envelope(c, mapResult(hr, TakeErrorInfo()), std::nullopt);
                 },
                 false};
}

} // namespace

// control_ gets the same host and options, and it answers the paths that ControlPage::owns
// accepts.
RequestHandler::RequestHandler(DriverHost& host, ComServer& com, QObject& mainContext, const AlpacaOptions& options)
    : host_(host), com_(com), mainContext_(mainContext), options_(options),
      control_(std::make_unique<ControlPage>(host, options))
{
}

RequestHandler::~RequestHandler() = default;

// Drops the handler's references to every client's object. A pending job that holds one keeps that
// object alive until the job ends.
void RequestHandler::releaseObjects()
{
    focusers_.clear();
    rotators_.clear();
}

Reply RequestHandler::handle(const Request& req)
{
    // Device requests: /api/v1/{type}/{number}/{method}, each part non-empty.
    static const QRegularExpression devicePath(QStringLiteral("^/api/v1/([^/]+)/([^/]+)/([^/]+)$"));
    // Matches exactly three non-empty, slash-free parts after /api/v1/. A trailing slash or an
    // extra part makes the match fail, and the request is handled further down.
    const QRegularExpressionMatch m = devicePath.match(req.path);
    if (m.hasMatch())
        return device(m.captured(1), m.captured(2), m.captured(3), req);
    if (ControlPage::owns(req.path))
        return control_->handle(req);
    return ready(other(req));
}

template <class T>
std::shared_ptr<T> RequestHandler::objectFor(std::map<quint32, std::shared_ptr<T>>& objects, quint32 client, bool create)
{
    // An existing entry is returned whether or not it holds the link.
    if (auto it = objects.find(client); it != objects.end())
        return it->second;
    // Only the create path can return nullptr. Callers that pass false dereference the result
    // unchecked.
    if (!create)
        return std::make_shared<T>(host_); // uncounted: its link flag is false
    // Example: with 256 entries of which 10 lack the link, those 10 are erased and the new client
    // becomes entry 247. If all 256 hold the link, nothing is erased and nullptr is returned.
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
    bool v = false;
    if (auto refusal = boolParam(params, QStringLiteral("Connected"), v))
        return refusal;
    std::shared_ptr<T> object = objectFor(objects, c.clientId, v);
    if (!object)
        return envelope(c, {0x500, QStringLiteral("Too many clients hold driver objects")}, std::nullopt);
    // The entry is erased before the job runs, so the client's next requests already find no
    // object and fail holdsLink.
    if (!v)
        objects.erase(c.clientId); // released when the job is done with it
    // The object is reset inside the job, right after the setter and TakeErrorInfo, so its
    // reference is dropped there rather than when the job callable is destroyed.
    out = onMain([object, c, v, set]() mutable {
        const HRESULT hr = ((*object).*set)(v ? VariantTrue : VariantFalse);
        const auto info = TakeErrorInfo();
        object.reset();
        return envelope(c, mapResult(hr, info), std::nullopt);
    });
    return std::nullopt;
}

// Answers the members that both devices share and that need no link. Returning nullopt hands the
// method on to the device's own table.
std::optional<Response> RequestHandler::common(Device d, const QString& method, const Call& c, bool put)
{
    const bool foc = d == Device::Focuser;
    const tlb::CoClass& cls = foc ? tlb::MyFocuser : tlb::MyRotator;
    auto value = [&](const QJsonValue& v) { return envelope(c, {}, v); };
    auto notImplemented = [&](std::optional<QJsonValue> v) {
        return envelope(c, {0x400, QStringLiteral("%1 is not implemented in this driver").arg(method)}, v);
    };
    // A member asked with the wrong verb gets a 400 that names the verb it takes.
    auto needs = [&](bool wantPut) -> std::optional<Response> {
        if (put != wantPut)
            return wrongVerb(cls.deviceType.toLower(), method, wantPut);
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
        // Built from the type library's version numbers: for example, major 1 and minor 2 give
        // "1.2".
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
    // These members take PUT. After the verb check they always answer "not implemented".
    if (method == QLatin1String("action") || method == QLatin1String("commandbool") ||
        method == QLatin1String("commandstring") || method == QLatin1String("commandblind")) {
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
    // Only focuser and rotator exist, each with the single number 0. Anything else is a 400 before
    // the verb or the parameters are looked at.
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
    // A ClientID made only of blanks is parsed as an empty string rather than as its blanks. An
    // absent ClientID leaves the Call's default.
    if (const auto id = params.value(QStringLiteral("ClientID"))) {
        const auto v = parseUInt32(id->trimmed().isEmpty() ? QString() : *id);
        if (!v)
            return ready(text(Status::BadRequest, QStringLiteral("ClientID must be an unsigned 32-bit number")));
        c.clientId = *v;
    }
    // ClientTransactionID is parsed untrimmed, unlike ClientID.
    if (const auto tx = params.value(QStringLiteral("ClientTransactionID"))) {
        const auto v = parseUInt32(*tx);
        if (!v)
            return ready(
                text(Status::BadRequest, QStringLiteral("ClientTransactionID must be an unsigned 32-bit number")));
        c.clientTx = *v;
    }
    // The number is taken only after these checks, so a request refused above uses no server
    // transaction number.
    c.serverTx = ++serverTx_;

    // The focuser's actions go to focuserAction before common, so common's supportedactions and
    // action branches only answer the rotator.
    if (d == Device::Focuser && (method == QLatin1String("supportedactions") || method == QLatin1String("action")))
        return focuserAction(method, c, put, params);
    if (auto r = common(d, method, c, put))
        return ready(std::move(*r));
    return d == Device::Focuser ? focuser(method, c, params) : rotator(method, c, params);
}

// The focuser's actions: TempCompHold with Parameters "on" or "off", and
// FocusedMove with Parameters the target in steps.
Reply RequestHandler::focuserAction(const QString& method, const Call& c, bool put, const Params& params)
{
    const QString name = QStringLiteral("TempCompHold");
    const QString focused = QStringLiteral("FocusedMove");
    if (method == QLatin1String("supportedactions")) {
        if (put)
            return ready(wrongVerb(QStringLiteral("focuser"), method, false));
        // Both actions are listed only while the host reports temperature compensation available.
        // Otherwise the list is empty.
        return ready(envelope(c, {}, host_.TempCompAvailable() ? QJsonArray{name, focused} : QJsonArray()));
    }
    if (!put)
        return ready(wrongVerb(QStringLiteral("focuser"), method, true));
    const auto action = params.value(QStringLiteral("Action"));
    if (!action)
        return ready(missing(QStringLiteral("Action")));
    // Action names match in any case. Parameters are trimmed and lowercased below, so "ON" and "
    // on " are both accepted.
    const bool isHold = action->compare(name, Qt::CaseInsensitive) == 0;
    const bool isFocused = action->compare(focused, Qt::CaseInsensitive) == 0;
    // Without temperature compensation both actions are refused, FocusedMove included.
    if (!host_.TempCompAvailable() || (!isHold && !isFocused))
        return ready(envelope(c, {0x40C, QStringLiteral("Action '%1' is not implemented by this driver").arg(*action)},
                              std::nullopt));
    const QString arg = params.value(QStringLiteral("Parameters")).value_or(QString()).trimmed().toLower();
    std::optional<std::int32_t> steps;
    if (isFocused) {
        bool ok = false;
        const qlonglong v = arg.toLongLong(&ok);
        // Example: "1500" gives 1500 steps. "-5", "2.5" and "3000000000" (above 2147483647) are
        // refused.
        if (!ok || v < 0 || v > std::numeric_limits<std::int32_t>::max())
            return ready(envelope(
                c, {0x401, QStringLiteral("%1 takes Parameters a whole number of steps, not '%2'").arg(focused, arg)},
                std::nullopt));
        steps = static_cast<std::int32_t>(v);
    } else if (arg != QLatin1String("on") && arg != QLatin1String("off")) {
        return ready(envelope(c, {0x401, QStringLiteral("%1 takes Parameters on or off, not '%2'").arg(name, arg)},
                              std::nullopt));
    }
    std::shared_ptr<TMyFocuserImpl> object = objectFor(focusers_, c.clientId, false);
    if (object->linkFlag() != VariantTrue)
        return ready(envelope(c, {0x407, QStringLiteral("The focuser is not connected")}, std::nullopt));
    // Both actions report an empty string as Value once their job has run.
    if (steps)
        return Reply{std::nullopt,
                     [object, c, target = *steps] {
                         const HRESULT hr = object->FocusedMove(target);
                         return envelope(c, mapResult(hr, TakeErrorInfo()), QJsonValue(QString()));
                     },
                     false};
    const bool on = arg == QLatin1String("on");
    return Reply{std::nullopt,
                 [object, c, on] {
                     const HRESULT hr = object->TempCompHold(on);
                     return envelope(c, mapResult(hr, TakeErrorInfo()), QJsonValue(QString()));
                 },
                 false};
}

template <class T, class V>
Response RequestHandler::read(std::map<quint32, std::shared_ptr<T>>& objects, const Call& c, HRESULT (T::*member)(V*))
{
    std::shared_ptr<T> object = objectFor(objects, c.clientId, false);
    // V starts value-initialised, so a failed getter still sends a zero of the member's type next
    // to the mapped error.
    V v{};
    const HRESULT hr = ((*object).*member)(&v);
    return envelope(c, mapResult(hr, TakeErrorInfo()), json(v));
}

template <class T>
bool RequestHandler::holdsLink(const std::map<quint32, std::shared_ptr<T>>& objects, quint32 client) const
{
    const auto it = objects.find(client);
    // Needs both the client's own link flag and the host's link to the unit. A client that has
    // connected still fails the gate while the unit link is down.
    return it != objects.end() && it->second->linkFlag() == VariantTrue && host_.snapshot().linked;
}

template <class T>
std::optional<Reply> RequestHandler::linkMembers(std::map<quint32, std::shared_ptr<T>>& objects, const QString& device,
                                                 const QString& method, const Call& c, HRESULT (T::*set)(WordBool))
{
    // connecting is GET-only. It is true only from a Connect until the end of that Connect's job.
    if (method == QLatin1String("connecting")) {
        if (!c.get)
            return ready(wrongVerb(device, method, false));
        const auto it = objects.find(c.clientId);
        return ready(envelope(c, {}, QJsonValue(it != objects.end() && it->second->connecting())));
    }
    if (method != QLatin1String("connect") && method != QLatin1String("disconnect"))
        return std::nullopt;
    if (c.get)
        return ready(wrongVerb(device, method, true));
    const bool take = method == QLatin1String("connect");
    std::shared_ptr<T> object = objectFor(objects, c.clientId, take);
    if (!object)
        return ready(envelope(c, {0x500, QStringLiteral("Too many clients hold driver objects")}, std::nullopt));
    if (take)
        object->setConnecting(true); // until the job has taken the link (or failed to)
    else
        objects.erase(c.clientId);
    // Answered at once; the link changes on the job thread. A connect that
    // fails leaves Connected false when Connecting turns false.
    Reply r;
    r.now = envelope(c, {}, std::nullopt);
    // The HRESULT is not reported, because the client already has its answer in now. Connecting
    // turns false whether or not the setter succeeded.
    r.job = [object, take, set] {
        ((*object).*set)(take ? VariantTrue : VariantFalse);
        TakeErrorInfo();
        object->setConnecting(false);
        return text(Status::Ok, QString());
    };
    return r;
}

// Handles the focuser's own members. Link members are tried first; then the member is looked up,
// its verb is checked, and it is gated on the link, except for connected.
Reply RequestHandler::focuser(const QString& method, const Call& c, const Params& params)
{
    using F = TMyFocuserImpl;
    const QString device = QStringLiteral("focuser");
    if (auto r = linkMembers(focusers_, device, method, c, &F::set_Link))
        return std::move(*r);
    // The lambdas capture by reference and run only within this call, while c and focusers_ are
    // still in scope.
    const GetMember gets[] = {
        {"absolute", [&] { return read(focusers_, c, &F::get_Absolute); }},
        {"ismoving", [&] { return read(focusers_, c, &F::get_IsMoving); }},
        {"connected", [&] { return read(focusers_, c, &F::get_Link); }},
        {"maxincrement", [&] { return read(focusers_, c, &F::get_MaxIncrement); }},
        {"maxstep", [&] { return read(focusers_, c, &F::get_MaxStep); }},
        {"position", [&] { return read(focusers_, c, &F::get_Position); }},
        {"stepsize", [&] { return read(focusers_, c, &F::get_StepSize); }},
        {"tempcomp", [&] { return read(focusers_, c, &F::get_TempComp); }},
        {"tempcompavailable", [&] { return read(focusers_, c, &F::get_TempCompAvailable); }},
        {"temperature", [&] { return read(focusers_, c, &F::get_Temperature); }},
        {"devicestate",
         [&] {
             // Adds only the items whose getter succeeded. TakeErrorInfo below discards what the
             // failed getters left.
             std::shared_ptr<F> o = objectFor(focusers_, c.clientId, false);
             QJsonArray a;
             WordBool moving = VariantFalse;
             std::int32_t position = 0;
             double temperature = 0;
             if (o->get_IsMoving(&moving) == S_Ok)
                 a.append(stateItem("IsMoving", moving != VariantFalse));
             if (o->get_Position(&position) == S_Ok)
                 a.append(stateItem("Position", position));
             // Temperature is left out, without asking the driver, while the host's snapshot marks
             // it invalid.
             if (host_.snapshot().temperatureValid && o->get_Temperature(&temperature) == S_Ok)
                 a.append(stateItem("Temperature", temperature));
             a.append(timeStamp());
             TakeErrorInfo();
             return envelope(c, {}, a);
         }},
    };
    const GetMember* g = findGet(gets, method);
    // The members taking PUT. connected and tempcomp also appear in the GET table, so they accept
    // either verb.
    const bool putKnown = oneOf(method, {"connected", "tempcomp", "halt", "move"});
    if (!g && !putKnown)
        return ready(text(Status::BadRequest, QStringLiteral("Unknown focuser method '%1'").arg(method)));
    // A known member asked with the wrong verb. wantPut is c.get, so, for example, a GET of halt
    // is told it takes PUT.
    if ((c.get && !g) || (!c.get && !putKnown))
        return ready(wrongVerb(device, method, c.get));
    // Checked after the request itself: a request not understood is a 400 in any state.
    const bool holds = method == QLatin1String("connected") || holdsLink(focusers_, c.clientId);
    auto gated = [&](Reply r) { return holds ? std::move(r) : ready(notConnected(c, device, method)); };
    if (c.get)
        return gated(ready(g->run()));

    if (method == QLatin1String("connected")) {
        Reply out;
        if (auto r = connectedPut(focusers_, c, params, out, &F::set_Link))
            return ready(std::move(*r));
        return out;
    }
    std::shared_ptr<F> object = objectFor(focusers_, c.clientId, false);
    if (method == QLatin1String("tempcomp")) {
        bool on = false;
        if (auto refusal = boolParam(params, QStringLiteral("TempComp"), on))
            return ready(std::move(*refusal));
        return gated(command(object, c, [on](F& f) { return f.set_TempComp(on ? VariantTrue : VariantFalse); }));
    }
    if (method == QLatin1String("halt")) {
        Reply r = command(object, c, [](F& f) { return f.Halt(); });
        r.urgent = true;
        return gated(std::move(r));
    }
    // move
    const auto raw = params.value(QStringLiteral("Position"));
    // Position is checked before the gate, so a missing or malformed value is a 400 even without
    // the link.
    if (!raw)
        return ready(missing(QStringLiteral("Position")));
    const auto v = parseInt32(*raw);
    if (!v)
        return ready(text(Status::BadRequest,
                          QStringLiteral("Position must be a whole number of steps (32-bit), not '%1'").arg(*raw)));
    return gated(command(object, c, [v = *v](F& f) { return f.Move(v); }));
}

// Built like focuser, with set_Connected as the link setter. Positions are degrees, parsed as
// float.
Reply RequestHandler::rotator(const QString& method, const Call& c, const Params& params)
{
    using R = TMyRotatorImpl;
    const QString device = QStringLiteral("rotator");
    if (auto r = linkMembers(rotators_, device, method, c, &R::set_Connected))
        return std::move(*r);
    const GetMember gets[] = {
        {"canreverse", [&] { return read(rotators_, c, &R::get_CanReverse); }},
        {"connected", [&] { return read(rotators_, c, &R::get_Connected); }},
        {"ismoving", [&] { return read(rotators_, c, &R::get_IsMoving); }},
        {"mechanicalposition", [&] { return read(rotators_, c, &R::get_MechanicalPosition); }},
        {"position", [&] { return read(rotators_, c, &R::get_Position); }},
        {"reverse", [&] { return read(rotators_, c, &R::get_Reverse); }},
        {"stepsize", [&] { return read(rotators_, c, &R::get_StepSize); }},
        {"targetposition", [&] { return read(rotators_, c, &R::get_TargetPosition); }},
        {"devicestate",
         [&] {
             std::shared_ptr<R> o = objectFor(rotators_, c.clientId, false);
             QJsonArray a;
             WordBool moving = VariantFalse;
             float mechanical = 0;
             float position = 0;
             if (o->get_IsMoving(&moving) == S_Ok)
                 a.append(stateItem("IsMoving", moving != VariantFalse));
             if (o->get_MechanicalPosition(&mechanical) == S_Ok)
                 a.append(stateItem("MechanicalPosition", jsonFloat(mechanical)));
             if (o->get_Position(&position) == S_Ok)
                 a.append(stateItem("Position", jsonFloat(position)));
             a.append(timeStamp());
             TakeErrorInfo();
             return envelope(c, {}, a);
         }},
    };
    const GetMember* g = findGet(gets, method);
    const bool putKnown =
        oneOf(method, {"connected", "reverse", "halt", "move", "moveabsolute", "movemechanical", "sync"});
    if (!g && !putKnown)
        return ready(text(Status::BadRequest, QStringLiteral("Unknown rotator method '%1'").arg(method)));
    if ((c.get && !g) || (!c.get && !putKnown))
        return ready(wrongVerb(device, method, c.get));
    // Checked after the request itself: a request not understood is a 400 in any state.
    const bool holds = method == QLatin1String("connected") || holdsLink(rotators_, c.clientId);
    auto gated = [&](Reply r) { return holds ? std::move(r) : ready(notConnected(c, device, method)); };
    if (c.get)
        return gated(ready(g->run()));

    if (method == QLatin1String("connected")) {
        Reply out;
        if (auto r = connectedPut(rotators_, c, params, out, &R::set_Connected))
            return ready(std::move(*r));
        return out;
    }
    std::shared_ptr<R> object = objectFor(rotators_, c.clientId, false);
    if (method == QLatin1String("reverse")) {
        bool on = false;
        if (auto refusal = boolParam(params, QStringLiteral("Reverse"), on))
            return ready(std::move(*refusal));
        return gated(command(object, c, [on](R& r) { return r.set_Reverse(on ? VariantTrue : VariantFalse); }));
    }
    if (method == QLatin1String("halt")) {
        Reply reply = command(object, c, [](R& r) { return r.Halt(); });
        reply.urgent = true;
        return gated(std::move(reply));
    }
    const auto raw = params.value(QStringLiteral("Position"));
    if (!raw)
        return ready(missing(QStringLiteral("Position")));
    const auto v = parseFloat(*raw);
    if (!v)
        return ready(
            text(Status::BadRequest, QStringLiteral("Position must be a number of degrees, not '%1'").arg(*raw)));
    // sync, movemechanical, moveabsolute and move all use the one parsed Position. Only the
    // remaining method, move, calls Move.
    if (method == QLatin1String("sync"))
        return gated(command(object, c, [v = *v](R& r) { return r.Sync(v); }));
    if (method == QLatin1String("movemechanical"))
        return gated(command(object, c, [v = *v](R& r) { return r.MoveMechanical(v); }));
    const bool absolute = method == QLatin1String("moveabsolute");
    return gated(
        command(object, c, [v = *v, absolute](R& r) { return absolute ? r.MoveAbsolute(v) : r.Move(v); }));
}

Response RequestHandler::other(const Request& req)
{
    const QString& path = req.path;
    // Tried in order: management, setup, any other /api/ path (including a device path that
    // handle's pattern rejected), and finally a 404.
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
    // Only GET is accepted. ClientID is not read here, so the Call keeps its default client.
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
    // Each request that reaches this line gets a server transaction number, including an unknown
    // path that then ends in a 400.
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
    // One snapshot serves the whole page, so the link state and the position shown come from the
    // same moment.
    const DriverSnapshot s = host_.snapshot();
    const QString linked = s.linked ? QStringLiteral("connected") : QStringLiteral("not connected");
    if (path == QLatin1String("/setup") || path == QLatin1String("/setup/")) {
        return html(Status::Ok,
                    QStringLiteral("<h1>QZ Control Panel driver server</h1><p>Version %1, listening on %2 port %3. "
                                   "The unit is %4; %5 client(s) hold a driver object.</p>"
                                   "<ul><li><a href=\"/setup/v1/focuser/0/setup\">Focuser 0</a></li>"
                                   "<li><a href=\"/setup/v1/rotator/0/setup\">Rotator 0</a></li></ul>"
                                   "<p><a href=\"/control\">Remote control</a> of both axes.</p>")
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
    // Any other /setup path gets a 403.
    if (!cls)
        return html(Status::Forbidden, QStringLiteral("<p>There is no such device.</p>"));

    QString note;
    // A POST opens the connection settings through a queued call on mainContext_'s thread and
    // answers at once, without waiting for them.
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
                               "</button></form><p><a href=\"/control\">Remote control</a></p>")
                    .arg(cls->description.toHtmlEscaped(), cls->deviceType, cls->progId, linked, state, note));
}

} // namespace qz::ascom::alpaca
