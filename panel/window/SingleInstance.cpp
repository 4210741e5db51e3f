/*
 * Holds a QLockFile in the configuration folder for as long as the object lives. claim() tries it
 * once without waiting and, when another process holds it, builds the refusal text from that
 * owner's process id; claimSingleInstance wraps this for start-up and shows the text.
 */
#include "SingleInstance.h"

#include "PanelSettings.h"
#include "Translator.h"

#include <QDir>
#include <QLockFile>

namespace qz::core {

SingleInstance::SingleInstance(const QString& folder)
    : path_(QDir(folder).filePath(QStringLiteral("QZControlPanel.lock")))
{
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::claim()
{
    message_.clear();
    // A repeated claim while the lock is held returns true without making a new lock file.
    if (lock_ && lock_->isLocked())
        return true;
    lock_ = std::make_unique<QLockFile>(path_);
    // Held for the whole run: age says nothing, only a dead owner makes it stale.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0))
        return true;
    // Any error other than a lock held elsewhere, such as a file that cannot be made, lets the
    // panel run.
    if (lock_->error() != QLockFile::LockFailedError)
        return true;
    qint64 pid = 0;
    QString host, app;
    lock_->getLockInfo(&pid, &host, &app);
    // The owner's id replaces %1, e.g. pid 4242 gives "process 4242".
    message_ = TranslateText(QStringLiteral("The control panel is already running (process %1): use its window. "
                                            "Only one panel at a time can use the settings and the serial port."))
                   .replace(QStringLiteral("%1"), QString::number(pid));
    return false;
}

std::unique_ptr<SingleInstance> claimSingleInstance(QWidget* parent)
{
    const QString folder = settings::ConfigurationFolder();
    auto instance = std::make_unique<SingleInstance>(folder);
    // With no configuration folder the claim is skipped and an unlocked object is returned.
    if (folder.isEmpty() || instance->claim())
        return instance;
    ShowErrorBox(instance->message(), parent);
    return nullptr;
}

} // namespace qz::core
