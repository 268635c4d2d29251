/*
 * Checks a lock-file guard that lets one holder at a time own a name within a folder. The lock
 * path joins folder, name and ".lock", so two objects contend when both parts match, even inside
 * one process. TryAcquire answers Acquired, HeldByAnother or Failed, and destroying the holder
 * frees the lock for the next attempt.
 */
#include "SingleInstance.h"
#include "UserFolders.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/time.h>

using Platform::SingleInstance;

namespace {

const QString kName = QStringLiteral("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");

// Moves a file's modification time back by `seconds`.
bool Age(const QString& path, long seconds)
{
    struct timeval now
    {
    };
    ::gettimeofday(&now, nullptr);
    // utimes takes the access time first and the modification time second; both move back, with
    // the microseconds dropped.
    struct timeval times[2] = { { now.tv_sec - seconds, 0 }, { now.tv_sec - seconds, 0 } };
    return ::utimes(QFile::encodeName(path).constData(), times) == 0;
}

} // namespace

TEST(SingleInstance, OneHolderAtATimeAndFreedWithTheObject)
{
    QTemporaryDir dir;
    auto first = std::make_unique<SingleInstance>(kName, dir.path());
    EXPECT_FALSE(first->IsHeld());
    ASSERT_EQ(first->TryAcquire(), SingleInstance::Acquired);
    EXPECT_TRUE(first->IsHeld());
    EXPECT_EQ(first->LockFilePath(), dir.path() + "/" + kName + ".lock");
    EXPECT_TRUE(QFile::exists(first->LockFilePath()));
    EXPECT_EQ(first->TryAcquire(), SingleInstance::Acquired); // asking again changes nothing

    SingleInstance second(kName, dir.path());
    EXPECT_EQ(second.TryAcquire(), SingleInstance::HeldByAnother);
    EXPECT_FALSE(second.IsHeld());
    SingleInstance other(QStringLiteral("{another}"), dir.path());
    EXPECT_EQ(other.TryAcquire(), SingleInstance::Acquired);

    first.reset();
    EXPECT_EQ(second.TryAcquire(), SingleInstance::Acquired);
}

TEST(SingleInstance, ALiveOwnersLockNeverGoesStaleWithAge)
{
    QTemporaryDir dir;
    SingleInstance first(kName, dir.path());
    ASSERT_EQ(first.TryAcquire(), SingleInstance::Acquired);
    // Hours old: a lock that only went by its age would be taken over after 30 seconds.
    ASSERT_TRUE(Age(first.LockFilePath(), 10 * 3600));
    SingleInstance second(kName, dir.path());
    EXPECT_EQ(second.TryAcquire(), SingleInstance::HeldByAnother);
}

TEST(SingleInstance, ALockLeftByADeadProcessIsTakenOver)
{
    QTemporaryDir dir;
    QProcess gone;
    gone.start(QStringLiteral("true"), {});
    ASSERT_TRUE(gone.waitForStarted(10000));
    // The id has to be read before waitForFinished, because QProcess reports 0 once the process
    // has ended.
    const qint64 pid = gone.processId();
    ASSERT_TRUE(gone.waitForFinished(10000));

    SingleInstance probe(kName, dir.path());
    // The first line names the owner by process id, here one that has already exited.
    ASSERT_TRUE(
        TestSupport::WriteFile(probe.LockFilePath(), QByteArray::number(pid) + "\ntrue\n\n"));
    EXPECT_EQ(probe.TryAcquire(), SingleInstance::Acquired);
    // The newline in the prefix makes the whole id match; without it, 123 would also accept 1234.
    EXPECT_TRUE(TestSupport::ReadFile(probe.LockFilePath())
                    .startsWith(QByteArray::number(QCoreApplication::applicationPid()) + "\n"));
}

TEST(SingleInstance, LivesInTheUsersRuntimeFolderByDefault)
{
    SingleInstance instance(kName);
    // The folder text is joined straight to the name, unlike the explicit folder in the first
    // test, where a slash goes between.
    EXPECT_EQ(instance.LockFilePath(), Platform::UserRuntimeFolder() + kName + ".lock");
    EXPECT_EQ(instance.TryAcquire(), SingleInstance::Acquired);
}

TEST(SingleInstance, AnUnusableFolderFailsWithAReason)
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/not-a-folder";
    ASSERT_TRUE(TestSupport::WriteFile(file, "x"));
    // A regular file stands where the folder should be, so no lock file can be created below it.
    SingleInstance instance(kName, file);
    EXPECT_EQ(instance.TryAcquire(), SingleInstance::Failed);
    EXPECT_FALSE(instance.ErrorText().isEmpty());
    EXPECT_FALSE(instance.IsHeld());
}
