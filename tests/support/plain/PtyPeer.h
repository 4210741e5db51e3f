#pragma once
// The far end of a serial line, for tests: a pseudo-terminal whose slave node
// the code under test opens like a port, while a thread on the master side
// records every byte and answers with scripted bytes.
//
// Two ways to answer: a per-byte handler (anything), or a frame script for the
// unit's request-reply protocol (echo every byte after the start byte, then
// send the next scripted reply once a whole request has arrived).
//
// Thread: the peer runs one thread; all public functions may be called from
// the test thread. Handlers run on the peer thread under the peer's lock and
// must not call back into the peer.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qz::test {

using Bytes = std::vector<std::uint8_t>;

class PtyPeer {
public:
    // Bytes to send back for one received byte.
    using Handler = std::function<Bytes(std::uint8_t)>;

    enum class Echo {
        All,   // echo every byte after the start byte
        None,  // echo nothing: the request never gets past its address byte
        Wrong, // echo every byte with its low bit flipped
    };
    struct Answer {
        Echo echo = Echo::All;
        Bytes reply; // sent whole once the request is complete; empty = silence
    };

    PtyPeer();
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    // False when the pseudo-terminal could not be made.
    bool ok() const { return master_ >= 0; }
    // The node to open, e.g. /dev/pts/7.
    const std::string& path() const { return path_; }

    void setHandler(Handler h);
    // Answers requests in order; after the last one, `after` answers every
    // further request (by default: echo, then silence).
    void scriptFrames(std::vector<Answer> answers, Answer after);
    void scriptFrames(std::vector<Answer> answers) { scriptFrames(std::move(answers), Answer{Echo::All, {}}); }
    // Whole requests seen by the frame script.
    int requestCount() const;

    // Writes bytes to the line now, unasked.
    void send(const Bytes& bytes);
    Bytes received() const;
    void clearReceived();
    // Waits until at least n bytes have arrived and been answered, or the
    // time-out passes.
    bool waitForReceived(std::size_t n, std::chrono::milliseconds timeout) const;

    // The line vanishes: the master side closes and the node disappears.
    void hangUp();

private:
    void run();
    Bytes onByte(std::uint8_t b);
    Bytes frameByte(std::uint8_t b);
    void stopThread();

    int master_ = -1;
    int slaveKeep_ = -1; // keeps the master from seeing a hang-up between opens
    int wake_[2] = {-1, -1};
    std::string path_;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    Bytes received_;
    Handler handler_;

    bool scripted_ = false;
    std::deque<Answer> answers_;
    Answer after_;
    int requests_ = 0;
    int frameState_ = 0; // 0 idle, 1 address, 2 length, 3 body, 4 checksum
    int bodyLeft_ = 0;
    bool escaped_ = false;
};

} // namespace qz::test
