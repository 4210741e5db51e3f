#pragma once
// What the simulated unit received, request by request, as its trace gives
// it: the command byte and payload in upper-case hexadecimal ("06 01"). A
// request is logged before its reply leaves the unit, so once the panel has
// the reply the log has the request. onRequest runs on the unit's thread
// before the reply is sent (used to inject a fault into the next request).

#include "Simulator.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qz::test {

class RequestLog {
public:
    void attach(qzsim::Options& o)
    {
        o.trace = [this](const std::string& line) {
            if (line.rfind("request ", 0) != 0)
                return;
            const std::string body = line.substr(8, line.find(" ->") - 8);
            std::function<void(const std::string&)> hook;
            {
                std::lock_guard lock(mutex_);
                lines_.push_back(body);
                hook = onRequest;
            }
            if (hook)
                hook(body);
        };
    }
    // The requests since the last take, and forget them.
    std::vector<std::string> take()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }
    void setOnRequest(std::function<void(const std::string&)> f)
    {
        std::lock_guard lock(mutex_);
        onRequest = std::move(f);
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::function<void(const std::string&)> onRequest;
};

using Requests = std::vector<std::string>;

} // namespace qz::test
