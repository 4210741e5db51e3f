/*
 * Keeps the latest Qt messages in a bounded in-memory queue by putting a handler in front of Qt's
 * message handling, and passes each message on to the handler that was there before. Lines are
 * kept only after installMessageLog has run; messageLogLines copies the queue under the same mutex
 * the handler uses.
 */
#include "MessageLog.h"

#include <QDateTime>

#include <deque>
#include <mutex>

namespace qz {

namespace {

std::mutex mutex;
std::deque<QString> lines;
QtMessageHandler previous = nullptr;
bool installed = false;

const char* kindText(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "critical";
    case QtFatalMsg: return "fatal";
    }
    return "message";
}

void keep(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    {
        const std::lock_guard lock(mutex);
        lines.push_back(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz ")) +
                        QLatin1String(kindText(type)) + QStringLiteral(": ") + text);
        // The queue is capped at MessageLogLines entries, and the oldest lines are dropped first.
        while (lines.size() > static_cast<std::size_t>(MessageLogLines))
            lines.pop_front();
    }
    // The earlier handler is called after the lock is released, so it never runs while the mutex
    // is held, even if it logs again itself.
    if (previous)
        previous(type, context, text);
}

} // namespace

void installMessageLog()
{
    const std::lock_guard lock(mutex);
    // A second install would get keep back as the earlier handler, so keep would call itself
    // without end.
    if (installed)
        return;
    installed = true;
    previous = qInstallMessageHandler(keep);
}

QStringList messageLogLines()
{
    const std::lock_guard lock(mutex);
    return QStringList(lines.begin(), lines.end());
}

} // namespace qz
