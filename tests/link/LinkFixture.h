#pragma once
// Shared pieces of the link tests: a clock that records each pause without
// waiting, and a scripted unit on a pty with a port already open on it.

#include "Clock.h"
#include "Communicationobjects.h"
#include "Mycom.h"
#include "PtyPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace qz::test {

// Real time for I/O deadlines, instant pauses, each pause remembered.
class PauseRecorder : public Clock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void sleepFor(std::chrono::microseconds d) override { pauses.push_back(d); }
    std::chrono::microseconds total() const
    {
        std::chrono::microseconds sum{0};
        for (auto d : pauses)
            sum += d;
        return sum;
    }
    std::vector<std::chrono::microseconds> pauses;
};

// A command object on a port open on a scripted pty peer. The read time-out
// is short so silent-unit cases stay quick, yet long enough for a peer thread
// on a loaded machine to answer.
class LinkTest : public ::testing::Test {
protected:
    static constexpr int kReadTimeoutMs = 100;

    void SetUp() override
    {
        ASSERT_TRUE(peer.ok());
        port = new MyCOM(peer.path());
        port->SetReadTimeout(kReadTimeoutMs);
        link.SetPort(port);
        port->SetOpen(true);
        ASSERT_TRUE(port->IsOpen());
        link.SetErrorCallback(
            [](void* ctx, const char* text, int code) {
                auto* self = static_cast<LinkTest*>(ctx);
                self->callbacks.push_back(code);
                self->callbackTexts.push_back(text);
                self->opensAtCallback.push_back(self->port->IsOpen());
            },
            this);
    }

    PtyPeer peer;
    PauseRecorder pauses;
    ScopedClock scopedClock{pauses};
    CommObjClass link;
    MyCOM* port = nullptr; // owned by link
    std::vector<int> callbacks;
    std::vector<std::string> callbackTexts;
    std::vector<bool> opensAtCallback;
};

} // namespace qz::test
