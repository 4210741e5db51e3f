#pragma once
// A simulated unit on a pseudo-terminal, the real serial port and command
// object on the PC side, and the document loaded from the program folder's
// default configuration: the same file the simulated unit serves.

#include "Clock.h"
#include "Communicationobjects.h"
#include "Configmodule.h"
#include "Mycom.h"
#include "ProgressEvents.h"
#include "Simulator.h"

#include <QObject>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace qz::test {

// Records the progress events the transfers send.
class ProgressRecorder : public QObject {
public:
    std::vector<int> maxima;
    std::vector<int> positions;
    std::function<void(int)> onPosition;

    bool event(QEvent* e) override
    {
        if (e->type() == ProgressEvent::SetMaximum) {
            maxima.push_back(static_cast<ProgressEvent*>(e)->value());
            return true;
        }
        if (e->type() == ProgressEvent::SetPosition) {
            const int v = static_cast<ProgressEvent*>(e)->value();
            positions.push_back(v);
            if (onPosition)
                onPosition(v);
            return true;
        }
        return QObject::event(e);
    }
};

// A clock that moves on by step with every request the link starts, so a
// wait measured on it ends after a known number of requests without real
// waiting, however often the link itself reads the time. Install it with
// watch(port); pauses move it as well.
class RequestClock : public ManualClock {
public:
    explicit RequestClock(std::chrono::microseconds step) : step_(step) {}
    ~RequestClock() override
    {
        if (port_)
            port_->SetPreWriteMonitor(nullptr, nullptr);
    }
    void watch(TMyDevice* port)
    {
        port_ = port;
        port->SetPreWriteMonitor(&RequestClock::onWrite, this);
    }
    duration elapsed() { return now() - time_point{}; }

private:
    static void onWrite(void* context, const std::uint8_t* bytes, int count)
    {
        auto* self = static_cast<RequestClock*>(context);
        if (count == 1 && bytes[0] == CommunicationMACLayer::kStartByte)
            self->advance(self->step_);
    }
    std::chrono::microseconds step_;
    TMyDevice* port_ = nullptr;
};

class LiveUnit : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("QZ_PROGRAM_DIR"))
            qputenv("QZ_PROGRAM_DIR", QZ_PROGRAM_DIR);
        configFile = TConf::ConfigFilePath(-1, -1);
        qzsim::Options options;
        options.configFile = configFile.toStdString();
        options.sleepAfter = qzsim::Millis(-1);
        adjust(options);
        unit = std::make_unique<qzsim::Unit>(options);
        ASSERT_TRUE(unit->start()) << unit->lastError();

        auto* port = new MyCOM(unit->portPath());
        port->SetWriteMonitor(&LiveUnit::recordWrite, this);
        comm.SetPort(port);
        port->SetOpen(true);
        ASSERT_TRUE(port->IsOpen()) << unit->portPath();
        conf.setCommObject(&comm);
        ASSERT_EQ(conf.LoadConfiguration(configFile), QString());
    }

    void TearDown() override
    {
        comm.SetPort(nullptr);
        if (unit)
            unit->stop();
    }

    virtual void adjust(qzsim::Options&) {}

    static void recordWrite(void* context, const std::uint8_t* bytes, int count)
    {
        auto* self = static_cast<LiveUnit*>(context);
        self->sent.insert(self->sent.end(), bytes, bytes + count);
    }

    // deviceData cell text of a property.
    QString cellText(const QString& mname, int column)
    {
        const XmlNode row = TConf::FindRow(conf.FindProperty("QZ", 0, mname).child("deviceData"), 0);
        const auto cell = TConf::FindCell(row, column);
        return cell ? TConf::TextOf(cell->cell) : QStringLiteral("<none>");
    }

    QString configFile;
    std::unique_ptr<qzsim::Unit> unit;
    CommObjClass comm;
    TConf conf;
    std::vector<std::uint8_t> sent;
};

} // namespace qz::test
