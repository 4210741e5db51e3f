#pragma once
// The requests a simulated unit heard, as hex text ("81 03 00 ..."), taken
// from its trace on the unit's thread and read by the test on its own.

#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <string>

namespace qz::test {

class RequestLog {
public:
    // For qzsim::Options::trace; the log must outlive the unit.
    std::function<void(const std::string&)> tracer()
    {
        return [this](const std::string& line) {
            if (line.rfind("request ", 0) != 0)
                return;
            const auto end = line.find(" ->");
            std::lock_guard<std::mutex> lock(mutex_);
            requests_ << QString::fromStdString(line.substr(8, end - 8));
        };
    }
    QStringList requests() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.clear();
    }

private:
    mutable std::mutex mutex_;
    QStringList requests_;
};

} // namespace qz::test
