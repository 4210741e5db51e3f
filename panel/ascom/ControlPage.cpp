/*
 * Serves a remote-control web page under /control: the HTML page, a JSON state read that the page
 * polls, and an action endpoint that checks an optional token, validates the form and turns it
 * into a DriverHost call. handle dispatches by path and verb. state combines the host's snapshot
 * with the last error read under the mutex. action returns either an immediate Response, for
 * refusals, or a Reply holding only a job whose verdict becomes the answer. Every job stores its
 * message as the last error, and state then shows it on every open page.
 */
#include "ControlPage.h"

#include "DriverMath.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <functional>

namespace qz::ascom::alpaca {

namespace {

// Origin acquired, in the status word.
constexpr std::uint32_t FocuserOrigin = 0x0004;
constexpr std::uint32_t RotatorOrigin = 0x0400;

Response json(Status status, const QJsonObject& o)
{
    Response r(QByteArrayLiteral("application/json"), QJsonDocument(o).toJson(QJsonDocument::Compact), status);
    return r;
}

// ok is true exactly when error is empty. error is always sent, as "" on success, so the page's
// message line gets cleared.
Response verdict(const QString& error)
{
    return json(Status::Ok, QJsonObject{{QStringLiteral("ok"), error.isEmpty()}, {QStringLiteral("error"), error}});
}

// Compares without telling by its timing how much of the token was right.
bool sameToken(const QString& given, const QString& expected)
{
    // Hashing both sides first gives equal-length inputs, so the loop always makes the same 32
    // byte comparisons whatever the token's length, and it ORs every difference together instead
    // of stopping at the first one.
    const QByteArray a = QCryptographicHash::hash(given.toUtf8(), QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(expected.toUtf8(), QCryptographicHash::Sha256);
    unsigned char diff = 0;
    for (int i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

// A token is demanded whenever the listen address is not loopback, which includes listening on any
// address.
ControlPage::ControlPage(DriverHost& host, const AlpacaOptions& options)
    : host_(host),
      needsToken_(!options.listen.isLoopback()),
      token_(options.controlToken)
{
}

bool ControlPage::owns(const QString& path)
{
    // /control and every path below it belong to this page; "/controls" does not.
    return path == QLatin1String("/control") || path.startsWith(QLatin1String("/control/"));
}

Reply ControlPage::handle(const Request& req)
{
    const bool get = req.method == QHttpServerRequest::Method::Get;
    // The page is served with or without a trailing slash, for GET only; any other verb on those
    // paths falls through to the 404 below.
    if ((req.path == QLatin1String("/control") || req.path == QLatin1String("/control/")) && get)
        return Reply{Response(QByteArrayLiteral("text/html; charset=utf-8"), ControlPageHtml(), Status::Ok), {}};
    if (req.path == QLatin1String("/control/state") && get)
        return Reply{state(), {}};
    if (req.path == QLatin1String("/control/action")) {
        // POST and PUT reach action; any other verb gets 400.
        if (req.method != QHttpServerRequest::Method::Post && req.method != QHttpServerRequest::Method::Put)
            return Reply{text(Status::BadRequest, QStringLiteral("Actions take POST")), {}};
        return action(req);
    }
    return Reply{text(Status::NotFound, QStringLiteral("No such page: %1").arg(req.path)), {}};
}

void ControlPage::setLastError(const QString& e)
{
    // The mutex pairs this write with the read in state(), which runs apart from the jobs.
    std::lock_guard lock(mutex_);
    lastError_ = e;
}

Response ControlPage::state() const
{
    const DriverSnapshot s = host_.snapshot();
    QString lastError;
    {
        std::lock_guard lock(mutex_);
        lastError = lastError_;
    }
    // Each axis reports its position and two flags taken from the one status word; the bit masks
    // differ by axis.
    const auto axis = [&](std::int32_t position, std::uint32_t moving, std::uint32_t origin) {
        return QJsonObject{{QStringLiteral("position"), position},
                           {QStringLiteral("moving"), (s.status & moving) != 0},
                           {QStringLiteral("origin"), (s.status & origin) != 0}};
    };
    QJsonObject rotator = axis(s.rotatorPosition, status::RotatorMoving, RotatorOrigin);
    const double angle = FoldAngle(CameraAngle(s));
    // Rounded to hundredths, so 123.456 gives 123.46. A non-finite camera angle becomes null,
    // which the page shows as "-".
    rotator.insert(QStringLiteral("angle"), std::isfinite(angle) ? QJsonValue(std::round(angle * 100) / 100) : QJsonValue());
    // The status word goes out as eight zero-padded hex digits (0x1f gives "0000001f").
    // Temperature is rounded to a tenth, and is null until a valid reading exists.
    return json(Status::Ok,
                QJsonObject{{QStringLiteral("linked"), s.linked},
                            {QStringLiteral("focuser"), axis(s.focuserPosition, status::FocuserMoving, FocuserOrigin)},
                            {QStringLiteral("rotator"), rotator},
                            {QStringLiteral("status"), QStringLiteral("%1").arg(s.status, 8, 16, QLatin1Char('0'))},
                            {QStringLiteral("temperature"),
                             s.temperatureValid ? QJsonValue(std::round(s.temperature * 10) / 10) : QJsonValue()},
                            {QStringLiteral("lastError"), lastError},
                            {QStringLiteral("tokenRequired"), needsToken_}});
}

Reply ControlPage::action(const Request& req)
{
    // A field in the body wins over the same key in the URL query, so both a form POST and a bare
    // query string work.
    const QUrlQuery form(QString::fromUtf8(req.body));
    auto field = [&](const char* key) {
        const QString k = QString::fromLatin1(key);
        return form.hasQueryItem(k) ? form.queryItemValue(k, QUrl::FullyDecoded) : req.query.queryItemValue(k, QUrl::FullyDecoded);
    };
    if (needsToken_) {
        // With no token configured, network actions are refused outright instead of being compared
        // against an empty token.
        if (token_.isEmpty())
            return Reply{text(Status::Forbidden, QStringLiteral("Actions from the network need a token: set [CONTROL] "
                                                                "token in cfg.ini")),
                         {}};
        if (!sameToken(field("token"), token_))
            return Reply{text(Status::Forbidden, QStringLiteral("Wrong or missing token")), {}};
    }
    const QString what = field("action");
    DriverHost* host = &host_;
    // The hold needs no axis, so it is handled before the axis check. value is trimmed and
    // lowercased, so " ON " means on.
    if (what == QLatin1String("tempcomphold")) {
        const QString v = field("value").trimmed().toLower();
        if (v != QLatin1String("on") && v != QLatin1String("off"))
            return Reply{text(Status::BadRequest, QStringLiteral("value must be on or off, not '%1'").arg(v)), {}};
        // The Reply carries no response, only a job. It captures host as a pointer and on by
        // value, because it runs after action has returned.
        return Reply{std::nullopt, [this, host, on = v == QLatin1String("on")] {
                         const HostResult r = host->TempCompHold(on);
                         setLastError(r.message);
                         return verdict(r.ok() ? QString() : r.message);
                     }};
    }
    const QString axisName = field("axis");
    if (axisName != QLatin1String("focuser") && axisName != QLatin1String("rotator"))
        return Reply{text(Status::BadRequest, QStringLiteral("axis must be focuser or rotator")), {}};
    const bool focuser = axisName == QLatin1String("focuser");

    if (what == QLatin1String("halt")) {
        Reply r{std::nullopt, [this, host, focuser] {
                    // Axis 0 is the focuser and 1 the rotator. HaltAxis's text, empty on success,
                    // is both stored as the last error and sent as the verdict.
                    const QString e = host->HaltAxis(focuser ? 0 : 1);
                    setLastError(e);
                    return verdict(e);
                }};
        // urgent lets the server run the halt apart from the queue of other jobs, as the halt rule
        // in AlpacaServer.h describes.
        r.urgent = true;
        return r;
    }
    // A job's answer; the refusal or failure also stays on the page.
    const auto job = [this](std::function<HostResult()> run) {
        return Reply{std::nullopt, [this, run = std::move(run)] {
                         const HostResult r = run();
                         setLastError(r.message);
                         return verdict(r.ok() ? QString() : r.message);
                     }};
    };
    if (what == QLatin1String("home"))
        return job([host, focuser] { return host->HomeAxis(focuser ? 0 : 1); });
    const bool sync = what == QLatin1String("sync");
    // park and sync exist only for the rotator. The check comes before value parsing, so a focuser
    // park gets this message rather than a number error.
    if ((what == QLatin1String("park") || sync) && focuser)
        return Reply{text(Status::BadRequest, QStringLiteral("Only the rotator can %1").arg(what)), {}};
    if (what == QLatin1String("park"))
        return job([host] { return host->ParkRotator(); });
    // Only goto, jog and sync remain, and each needs a numeric value.
    if (what != QLatin1String("goto") && what != QLatin1String("jog") && !sync)
        return Reply{text(Status::BadRequest, QStringLiteral("Unknown action '%1'").arg(what)), {}};
    const bool jog = what == QLatin1String("jog");
    const QString raw = field("value");
    bool isNumber = false;
    const double value = raw.trimmed().toDouble(&isNumber);
    if (!isNumber || !std::isfinite(value))
        return Reply{text(Status::BadRequest, QStringLiteral("value must be a number, not '%1'").arg(raw)), {}};
    // The rotator's current camera angle is given as is; no range check is made here.
    if (sync)
        return job([host, value] { return host->AscomRotatorSync(value); });
    // Focuser values must be whole and within 32 bits in magnitude, so 100.5 and 3e9 are refused.
    // A jog step passes the same test.
    if (focuser && (std::fabs(value) > 2147483647.0 || value != std::trunc(value)))
        return Reply{text(Status::BadRequest, QStringLiteral("The focuser takes whole steps, not '%1'").arg(raw)), {}};
    // Jog targets are computed inside the job from the snapshot read when it runs, not when the
    // request arrived. Rotator jogs add the step to the camera angle and fold the sum with
    // FoldAngle.
    return job([host, focuser, jog, value] {
        const DriverSnapshot s = host->snapshot();
        if (!focuser)
            return host->AscomRotatorMove(jog ? FoldAngle(CameraAngle(s) + value) : value);
        // Position 5000 and a jog of -1000 give 4000. A goto of 4000 gives 4000 whatever the
        // position.
        const double target = jog ? s.focuserPosition + value : value;
        // Past the 32-bit range the owner's travel rule refuses it as it is.
        return host->AscomFocuserMove(static_cast<std::int32_t>(std::clamp(target, -2147483648.0, 2147483647.0)));
    });
}

// The script polls /control/state 500 ms after each answer or failure. Each button posts axis,
// action, value and token as a form. Go to and Sync take the value from the input named after
// their action in the same section; jog buttons take their data-step. The response's Content-Type
// decides whether the JSON verdict or the plain-text refusal is shown. The server's lastError
// replaces the message line only when it differs from the one last shown, so a local message stays
// until the server's changes.
QByteArray ControlPageHtml()
{
    // Red on black only, dim reds for the frame: nothing on the page may
    // spoil dark-adapted eyes. Large targets for a gloved thumb.
    return QByteArrayLiteral(R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>QZ remote control</title>
<style>
html,body{background:#000;color:#c00;margin:0;font-family:sans-serif}
body{padding:0.6em;max-width:40em}
h1{font-size:1.2em;margin:0.2em 0}
section{border:1px solid #400;border-radius:6px;padding:0.5em;margin:0.5em 0}
.value{font-size:2em;font-variant-numeric:tabular-nums}
.lamp{display:inline-block;padding:0.15em 0.5em;margin:0.1em;border:1px solid #400;border-radius:1em;color:#400}
.lamp.on{background:#300;color:#f00;border-color:#f00}
button,input{background:#100;color:#d00;border:1px solid #600;border-radius:4px;font-size:1.1em;padding:0.5em 0.7em;margin:0.15em}
input{width:7em}
:focus,:focus-visible{outline:2px solid #a00;outline-offset:1px}
::placeholder{color:#600}
button.halt{border-color:#f00;color:#f00;font-weight:bold}
#error{min-height:1.3em}
</style></head><body>
<h1>QZ remote control</h1>
<div><span id="link" class="lamp">link</span> <span id="temperature"></span></div>
<section id="focuser"><div>Focuser <span class="lamp" data-lamp="moving">moving</span><span class="lamp" data-lamp="origin">origin</span></div>
<div class="value"><span data-value="position">-</span> steps</div>
<div><input data-input="goto" inputmode="numeric" aria-label="focuser target"><button data-action="goto">Go to</button>
<button class="halt" data-action="halt">Halt</button></div>
<div><button data-action="jog" data-step="-1000">-1000</button><button data-action="jog" data-step="-100">-100</button>
<button data-action="jog" data-step="100">+100</button><button data-action="jog" data-step="1000">+1000</button></div>
<div><button data-action="home">Home</button></div></section>
<section id="rotator"><div>Rotator <span class="lamp" data-lamp="moving">moving</span><span class="lamp" data-lamp="origin">origin</span></div>
<div class="value"><span data-value="angle">-</span>&deg;</div>
<div><input data-input="goto" inputmode="decimal" aria-label="rotator camera angle"><button data-action="goto">Go to</button>
<button class="halt" data-action="halt">Halt</button></div>
<div><button data-action="jog" data-step="-10">-10&deg;</button><button data-action="jog" data-step="-1">-1&deg;</button>
<button data-action="jog" data-step="1">+1&deg;</button><button data-action="jog" data-step="10">+10&deg;</button></div>
<div><input data-input="sync" inputmode="decimal" aria-label="rotator camera angle now"><button data-action="sync">Sync</button>
<button data-action="park">Park</button><button data-action="home">Home</button></div></section>
<div id="tokenrow" hidden><input id="token" type="password" aria-label="token" placeholder="token"></div>
<div>Status word <span id="status">-</span></div>
<div id="error"></div>
<script>
"use strict";
const $ = (q, e) => (e || document).querySelector(q);
function show(s) {
  $("#link").classList.toggle("on", s.linked);
  $("#link").textContent = s.linked ? "linked" : "not linked";
  $("#temperature").textContent = s.temperature === null ? "" : s.temperature + " \u00b0C";
  for (const name of ["focuser", "rotator"]) {
    const box = $("#" + name), a = s[name];
    for (const l of box.querySelectorAll("[data-lamp]")) l.classList.toggle("on", !!a[l.dataset.lamp]);
    for (const v of box.querySelectorAll("[data-value]")) v.textContent = a[v.dataset.value] === null ? "-" : a[v.dataset.value];
  }
  $("#status").textContent = s.status;
  $("#tokenrow").hidden = !s.tokenRequired;
  // Another page's refusal shows here too; an old one does not come back.
  if (s.lastError !== shownError) $("#error").textContent = shownError = s.lastError;
}
let shownError = null;
async function poll() {
  try { const r = await fetch("/control/state", {cache: "no-store"}); if (r.ok) show(await r.json()); } catch (e) {}
  setTimeout(poll, 500);
}
async function act(axis, action, value) {
  const form = new URLSearchParams({axis, action, value: value === undefined ? "" : value, token: $("#token").value});
  let text;
  try {
    const r = await fetch("/control/action", {method: "POST", body: form});
    if (r.headers.get("Content-Type").startsWith("application/json")) { const j = await r.json(); text = j.ok ? "" : j.error; }
    else text = await r.text();
  } catch (e) { text = "No answer from the server"; }
  $("#error").textContent = text;
}
for (const name of ["focuser", "rotator"]) {
  const box = $("#" + name);
  for (const b of box.querySelectorAll("[data-action]"))
    b.addEventListener("click", () => {
      const input = $("[data-input=" + b.dataset.action + "]", box);
      act(name, b.dataset.action, input ? input.value : b.dataset.step);
    });
}
poll();
</script></body></html>
)");
}

} // namespace qz::ascom::alpaca
