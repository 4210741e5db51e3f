/*
 * Adapts the panel controller TDromiFoc to DriverHost. A 50 ms timer and every command call
 * refresh(), which copies the link state, the cached document values and two panel field texts
 * into a mutex-guarded snapshot. snapshot() takes that copy and overlays the session's live
 * status, positions and offset. Log lines reach the panel's log memo either directly or through
 * one queued flushLog per batch.
 */
#include "PanelHost.h"

#include "Ascomstandardscommon.h"
#include "AxisControls.h"
#include "CachedValues.h"
#include "Communicationobjects.h"
#include "Configmodule.h"
#include "LengthUnit.h"
#include "Maindromifoc.h"
#include "Session.h"
#include "ui_Maindromifoc.h"

#include <QDateTime>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QThread>

#include <cmath>
#include <limits>

namespace qz::ascom {

namespace {
constexpr int RefreshMs = 50;
}

PanelHost::PanelHost(core::TDromiFoc& panel) : panel_(panel)
{
    // Filled once before the timer starts, so a snapshot exists before the first tick.
    refresh();
    timer_.setInterval(RefreshMs);
    connect(&timer_, &QTimer::timeout, this, [this] { refresh(); });
    timer_.start();
}

// Reads the widgets and the document outside the lock; mutex_ is held only for the final move into
// snapshot_.
void PanelHost::refresh()
{
    using core::Axis;
    const TConf& conf = panel_.conf();
    DriverSnapshot s;
    s.linked = panel_.IsLinked();
    s.status = core::cachedStatus(conf);
    // The same key is read with index 0 for the focuser and index 1 for the rotator.
    s.focuserPosition = core::cachedInt(conf, QStringLiteral("position_actual_value"), 0);
    s.rotatorPosition = core::cachedInt(conf, QStringLiteral("position_actual_value"), 1);
    s.rotatorOffset = core::cachedInt(conf, QStringLiteral("offset_rotatore"), 0);
    s.focuserLimitMax = core::cachedNumber(conf, QStringLiteral("position_range_limit_max"), 0);
    s.focuserLimitValid = true;
    s.rotatorLimitMin = core::cachedNumber(conf, QStringLiteral("position_range_limit_min"), 1);
    s.rotatorLimitMax = core::cachedNumber(conf, QStringLiteral("position_range_limit_max"), 1);
    s.focuserFeed = core::cachedFeedPerStep(conf, Axis::Focuser);
    s.rotatorFeed = core::cachedFeedPerStep(conf, Axis::Rotator);
    s.temperatureText = panel_.form().Temperature->text();
    // Found by object name; if the field is absent, rotatorTargetText keeps its default.
    if (auto* target = panel_.findChild<QLineEdit*>(QStringLiteral("ROTTargetPosition")))
        s.rotatorTargetText = target->text();
    std::lock_guard lock(mutex_);
    snapshot_ = std::move(s);
}

DriverSnapshot PanelHost::snapshot() const
{
    DriverSnapshot s;
    {
        std::lock_guard lock(mutex_);
        s = snapshot_;
    }
    // Status, positions and offset are always replaced by the live values, so the cached copies of
    // these fields never reach a reader.
    const device::StatusSnapshot live = panel_.session().snapshot();
    s.status = live.statusRegister;
    s.focuserPosition = live.position[0];
    s.rotatorPosition = live.position[1];
    s.rotatorOffset = live.rotatorOffset;
    return s;
}

void PanelHost::append(const QString& line)
{
    {
        std::lock_guard lock(logMutex_);
        // A line is written directly only on this object's thread with nothing queued; otherwise
        // it would overtake lines still waiting for the flush.
        if (QThread::currentThread() == thread() && pendingLines_.empty()) {
            AppendLogLine(*panel_.form().MemoLog, line);
            return;
        }
        pendingLines_.push_back(line);
        // At most one flush event is pending at a time; later lines join the same batch.
        if (flushQueued_)
            return;
        flushQueued_ = true;
    }
    QMetaObject::invokeMethod(
        this, [this] { flushLog(); }, Qt::QueuedConnection);
}

void PanelHost::flushLog()
{
    std::deque<QString> lines;
    {
        std::lock_guard lock(logMutex_);
        lines.swap(pendingLines_);
        flushQueued_ = false;
    }
    // Lines the cap would delete at once are not written at all.
    while (lines.size() > static_cast<std::size_t>(LogLineCap) + 1)
        lines.pop_front();
    for (const QString& l : lines)
        AppendLogLine(*panel_.form().MemoLog, l);
}

void PanelHost::AscomLog(LogDirection direction, const QString& tag, const QString& message)
{
    append(FormatLogLine(QDateTime::currentDateTime(), QLocale(), direction == LogDirection::Out, tag, message));
}

void PanelHost::notice(const QString& text)
{
    const QDateTime now = QDateTime::currentDateTime();
    append(QLocale().toString(now, QLocale::ShortFormat) + QLatin1Char(' ') + text);
}

QString PanelHost::SetClientConnected(bool connect)
{
    // Refreshed right after the call so the next snapshot already shows the new link state.
    const QString error = panel_.SetClientConnected(connect);
    refresh();
    return error;
}

QString PanelHost::HaltAxis(int axis)
{
    const QString error = panel_.HaltAxis(axis);
    refresh();
    return error;
}

void PanelHost::AscomFocuserMove(std::int32_t steps)
{
    panel_.axisControls().ClientMoveFocuser(steps);
    refresh();
}

void PanelHost::AscomRotatorMove(double angle)
{
    panel_.axisControls().ClientMoveRotator(angle);
    refresh();
}

void PanelHost::ShowConnectionSettings(bool hideMain, int mode)
{
    panel_.ShowConnectionSettings(hideMain, mode);
    refresh();
}

} // namespace qz::ascom
