/*
 * Checks that only one panel at a time holds the lock file in a folder. A second claimant is
 * refused with a message naming the holder's process id. A lock left by a process that no longer
 * exists is taken over. A folder that cannot be used does not block the start. The program entry
 * point claims in the configuration folder and reports a refusal in a message box.
 */
#include "PanelFixture.h"
#include "SingleInstance.h"
#include "TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

using namespace qz;
using namespace qz::core;
using namespace qz::test;

namespace {

TEST(SingleInstance, SecondPanelIsToldAndTheFirstKeepsRunning)
{
    TempDir folder;
    const QString dir = QString::fromStdString(folder.str());
    auto first = std::make_unique<SingleInstance>(dir);
    ASSERT_TRUE(first->claim());
    EXPECT_TRUE(first->message().isEmpty());
    EXPECT_TRUE(first->claim()); // claiming again changes nothing

    // The trailing slash names the same folder, so this instance competes for the same lock file
    // as the first.
    SingleInstance second(dir + "/");
    EXPECT_FALSE(second.claim());
    EXPECT_TRUE(second.message().startsWith(
        QString("The control panel is already running (process %1): use its window.").arg(getpid())))
        << second.message().toStdString();
    EXPECT_TRUE(QFile::exists(first->lockFilePath())); // the refusal leaves the owner's lock alone

    // Destroying the owner removes its lock file, and that is what lets the second instance claim
    // afterwards.
    first.reset();
    EXPECT_FALSE(QFile::exists(second.lockFilePath()));
    EXPECT_TRUE(second.claim());
    EXPECT_TRUE(second.message().isEmpty());
}

TEST(SingleInstance, LockOfACrashedPanelIsTakenOverAndAnUnusableFolderDoesNotStopTheStart)
{
    TempDir folder;
    const QString dir = QString::fromStdString(folder.str());
    // A child that exits at once and is then reaped leaves an id that names no process. Writing
    // that id into the lock imitates a panel that stopped without removing its lock.
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child); // its id now names no process
    {
        QFile lock(dir + "/QZControlPanel.lock");
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        // The lock as written here holds the process id, the program name and the host name, one
        // per line.
        lock.write(QByteArray::number(child) + "\nQZControlPanel\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    }
    SingleInstance next(dir);
    EXPECT_TRUE(next.claim());

    // The folder does not exist, yet the claim succeeds, so the panel still starts.
    SingleInstance nowhere(dir + "/missing/folder");
    EXPECT_TRUE(nowhere.claim());
}

TEST(SingleInstance, ProgramEntryClaimsInTheConfigurationFolder)
{
    PanelFixture f; // sets the configuration folder
    const auto first = claimSingleInstance();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->lockFilePath().startsWith(f.configDir));
    // The second claim is refused, and the refusal reaches the operator as the single box checked
    // below.
    EXPECT_FALSE(claimSingleInstance());
    ASSERT_EQ(f.dialogs.boxes.size(), 1u);
    EXPECT_TRUE(f.dialogs.boxes[0].text.contains("already running"));
}

} // namespace
