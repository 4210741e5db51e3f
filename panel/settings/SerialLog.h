#pragma once
// The serial traffic log of the service page: one line per request with its
// reply, and a line for every failed transaction. At most MaxLines lines are
// kept; the oldest go first.
//
// Line forms:
//   "-- comunicazione: <time>"            before a request (first byte 0xF0)
//   " 240 1 5 [240] [1] [6]"              sent bytes in decimal, then the
//                                         received ones in brackets
//   "<date time> - COM ERROR - <code>"    a failed transaction
// Times are "hh:mm:ss", dates and times "yyyy-MM-dd hh:mm:ss", both fixed
// whatever the locale. The port monitors write from whichever thread uses
// the line (the unit is polled on a thread of its own); the lines are kept
// under a lock and onChanged is called on that thread.

#include <QDateTime>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>

namespace qz::settings {

class SerialLog {
public:
    static constexpr int MaxLines = 1000;
    static constexpr std::uint8_t FrameStart = 0xF0;

    // Bytes written to the port; time is the moment of the write.
    void transmitted(std::span<const std::uint8_t> bytes, const QTime& time);
    // Bytes read from the port.
    void received(std::span<const std::uint8_t> bytes);
    // The command object's error report.
    void communicationError(const QDateTime& when, const QString& text, int code);

    QStringList lines() const;
    QString text() const;
    void clear();

    // Called after every change, e.g. to refresh the page showing the log.
    std::function<void()> onChanged;

    // Port monitors (see DeviceMonitor in the link layer); context is the
    // SerialLog. The transmit monitor stamps the current time.
    static void TransmitMonitor(void* context, const std::uint8_t* buffer, int count);
    static void ReceiveMonitor(void* context, const std::uint8_t* buffer, int count);

    static QString timeText(const QTime& time);
    static QString dateTimeText(const QDateTime& when);

private:
    void appendToLast(const QString& s);
    void capAndNotify();
    void notify();

    mutable std::mutex mutex_;
    QStringList lines_;
};

} // namespace qz::settings
