/*
 * Checks the serial traffic log. It covers how sent and received bytes group into lines, how
 * communication errors appear, how the two static port monitor callbacks feed the same log, and
 * the cap on kept lines.
 */
#include "SerialLog.h"

#include <gtest/gtest.h>

#include <vector>

using qz::settings::SerialLog;

TEST(SerialLog, RequestAndReplyShareALine)
{
    SerialLog log;
    int changes = 0;
    log.onChanged = [&] { ++changes; };
    // Sent bytes print bare and received bytes in brackets. A transmission starting with 0xF0
    // (240) opens a timed header and a new line; other traffic appends to the current line.
    const std::vector<std::uint8_t> request{0xF0, 1, 129}, more{7}, reply{0xF0, 2, 255};

    log.transmitted(request, QTime(21, 5, 9));
    log.transmitted(more, QTime(21, 5, 10)); // no frame start: same line
    log.received(reply);
    log.communicationError(QDateTime(QDate(2026, 3, 1), QTime(21, 5, 11)), "COM ERROR", 5);
    log.transmitted(request, QTime(21, 5, 12));

    EXPECT_EQ(log.lines(),
              QStringList({"-- comunicazione: 21:05:09", " 240 1 129 7 [240] [2] [255]",
                           "2026-03-01 21:05:11 - COM ERROR - 5", "-- comunicazione: 21:05:12", " 240 1 129"}));
    // onChanged fires once per logged call, the error included, so five calls give five.
    EXPECT_EQ(changes, 5);

    // The port monitors feed the same log.
    const std::uint8_t tail[] = {9, 10};
    SerialLog::ReceiveMonitor(&log, tail, 2);
    EXPECT_EQ(log.lines().back(), " 240 1 129 [9] [10]");
    // An empty transmission adds nothing, so the count stays at five.
    SerialLog::TransmitMonitor(&log, nullptr, 0);
    EXPECT_EQ(log.lines().size(), 5);
}

TEST(SerialLog, KeepsTheLastThousandLines)
{
    SerialLog log;
    const std::vector<std::uint8_t> received{1};
    log.received(received); // a reply without a request starts the first line
    EXPECT_EQ(log.lines(), QStringList({" [1]"}));
    for (int i = 0; i < 1000; ++i)
        log.communicationError(QDateTime(QDate(2026, 1, 1), QTime(0, 0)), "COM ERROR", i);
    // The received line plus 1000 errors is one line too many, so the first line drops and error 0
    // becomes the front.
    ASSERT_EQ(log.lines().size(), SerialLog::MaxLines);
    EXPECT_EQ(log.lines().front(), "2026-01-01 00:00:00 - COM ERROR - 0");
    EXPECT_EQ(log.lines().back(), "2026-01-01 00:00:00 - COM ERROR - 999");

    // A request adds two lines at once; both old ones go.
    const std::vector<std::uint8_t> request{0xF0};
    // The header and its data line arrive together, so errors 0 and 1 are both trimmed to keep the
    // cap.
    log.transmitted(request, QTime(1, 2, 3));
    EXPECT_EQ(log.lines().size(), SerialLog::MaxLines);
    EXPECT_EQ(log.lines().front(), "2026-01-01 00:00:00 - COM ERROR - 2");
    EXPECT_EQ(log.lines().back(), " 240");
}
