#pragma once
// One panel at a time per configuration folder. A second panel would read the
// same cfg.ini and history.ini, overwrite what the first one saves and fight
// it for the serial port, so it stops before it makes its window.
//
// The lock is the file "QZControlPanel.lock" in the configuration folder,
// holding the owner's process id. A panel that crashed leaves the file
// behind; the next start sees that its process is gone and takes it over.
// When the file cannot be made at all (folder missing or read-only) the
// panel runs without the check: the start-up reports an unusable folder on
// its own. Main thread only.

#include <QString>

#include <memory>

class QLockFile;
class QWidget;

namespace qz::core {

class SingleInstance {
public:
    // folder: the configuration folder, with or without a trailing '/'.
    explicit SingleInstance(const QString& folder);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when this process may run: it holds the lock now, or no lock could
    // be made. False when another running panel holds it; message() then says so.
    bool claim();

    // The text for the operator after a refused claim (translated), "" otherwise.
    QString message() const { return message_; }

    // The lock file's path.
    QString lockFilePath() const { return path_; }

private:
    QString path_;
    std::unique_ptr<QLockFile> lock_;
    QString message_;
};

// For the program entry: claims the lock in the panel's configuration folder.
// On refusal shows the message in an error box and returns nullptr; the
// caller then ends the program. Keep the returned object for the whole run.
std::unique_ptr<SingleInstance> claimSingleInstance(QWidget* parent = nullptr);

} // namespace qz::core
