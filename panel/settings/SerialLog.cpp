/*
 * Builds the service page's traffic log from the port monitors' byte callbacks and the command
 * object's error reports. The lines are kept in a mutex-guarded list trimmed to MaxLines. A sent
 * frame that begins with FrameStart opens a time header and a fresh line, and later sent and
 * received bytes are appended to the last line. After each change, onChanged runs once the lock
 * has been released.
 */
#include "SerialLog.h"

namespace qz::settings {

void SerialLog::appendToLast(const QString& s)
{
    // Bytes that arrive before any header still get a line to be appended to.
    if (lines_.isEmpty())
        lines_.push_back(QString());
    lines_.back() += s;
}

void SerialLog::capAndNotify()
{
    // Called with mutex_ held; the oldest lines are dropped first.
    while (lines_.size() > MaxLines)
        lines_.removeFirst();
}

void SerialLog::notify()
{
    if (onChanged)
        onChanged();
}

QStringList SerialLog::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

QString SerialLog::text() const
{
    std::lock_guard lock(mutex_);
    return lines_.join(QLatin1Char('\n'));
}

void SerialLog::transmitted(std::span<const std::uint8_t> bytes, const QTime& time)
{
    if (bytes.empty())
        return;
    {
    std::lock_guard lock(mutex_);
    if (bytes.front() == FrameStart) {
        lines_.push_back(QStringLiteral("-- comunicazione: ") + timeText(time));
        lines_.push_back(QString());
    }
    QString s;
    for (std::uint8_t b : bytes)
        s += QLatin1Char(' ') + QString::number(b);
    appendToLast(s);
    capAndNotify();
    }
    // Runs outside the lock because std::mutex is not recursive: an onChanged that reads lines()
    // or text() would otherwise deadlock.
    notify();
}

void SerialLog::received(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return;
    QString s;
    for (std::uint8_t b : bytes)
        s += QStringLiteral(" [") + QString::number(b) + QLatin1Char(']');
    {
        std::lock_guard lock(mutex_);
        appendToLast(s);
        capAndNotify();
    }
    notify();
}

void SerialLog::communicationError(const QDateTime& when, const QString& text, int code)
{
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(dateTimeText(when) + QStringLiteral(" - ") + text + QStringLiteral(" - ") +
                         QString::number(code));
        capAndNotify();
    }
    notify();
}

void SerialLog::clear()
{
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    notify();
}

void SerialLog::TransmitMonitor(void* context, const std::uint8_t* buffer, int count)
{
    // Guards the C-style callback by ignoring null pointers and any count that is not positive.
    if (context && buffer && count > 0)
        static_cast<SerialLog*>(context)->transmitted({buffer, static_cast<std::size_t>(count)}, QTime::currentTime());
}

void SerialLog::ReceiveMonitor(void* context, const std::uint8_t* buffer, int count)
{
    if (context && buffer && count > 0)
        static_cast<SerialLog*>(context)->received({buffer, static_cast<std::size_t>(count)});
}

QString SerialLog::timeText(const QTime& time)
{
    return time.toString(QStringLiteral("hh:mm:ss"));
}

QString SerialLog::dateTimeText(const QDateTime& when)
{
    return when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

} // namespace qz::settings
