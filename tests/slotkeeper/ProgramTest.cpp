// The companion as a program: started offscreen, one copy per user.
//
// A second copy must end at once also long after the first started (a lock that went stale by
// its age alone would be taken over after 30 seconds). Rather than wait, the tests age the
// first copy's lock file by hours: only a dead owner may lose the lock.

#include "SingleInstance.h"

#include "TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <sys/time.h>

namespace {

const QString kInstanceName = QStringLiteral("{B469A510-3C47-1DF7-B2F5-8ECV440FF62A}");

QString LockPath()
{
    return Platform::SingleInstance(kInstanceName).LockFilePath();
}

void Start(QProcess& process)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.start(TestSupport::BinDir() + "/CV_slotkeeper", {});
    ASSERT_TRUE(process.waitForStarted(10000)) << process.errorString().toStdString();
}

// Waits until `process` holds the lock.
bool HoldsLock(const QProcess& process)
{
    const QByteArray pid = QByteArray::number(process.processId()) + "\n";
    return TestSupport::WaitUntil(
        [&] { return TestSupport::ReadFile(LockPath()).startsWith(pid); });
}

bool Age(const QString& path, long seconds)
{
    struct timeval now
    {
    };
    ::gettimeofday(&now, nullptr);
    struct timeval times[2] = { { now.tv_sec - seconds, 0 }, { now.tv_sec - seconds, 0 } };
    return ::utimes(QFile::encodeName(path).constData(), times) == 0;
}

void ExpectSilentQuickExit()
{
    QProcess second;
    Start(second);
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardOutput().isEmpty());
    EXPECT_TRUE(second.readAllStandardError().isEmpty());
}

} // namespace

TEST(SlotKeeperProgram, ASecondCopyEndsAtOnceAndSIGTERMEndsTheFirst)
{
    QProcess first;
    Start(first);
    ASSERT_TRUE(HoldsLock(first));

    ExpectSilentQuickExit();
    // As if the first copy had run for hours.
    ASSERT_TRUE(Age(LockPath(), 3 * 3600));
    ExpectSilentQuickExit();
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(HoldsLock(first));

    first.terminate(); // SIGTERM
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(LockPath()));
}

TEST(SlotKeeperProgram, TheLockOfAKilledCopyIsTakenOver)
{
    QProcess first;
    Start(first);
    ASSERT_TRUE(HoldsLock(first));
    first.kill();
    ASSERT_TRUE(first.waitForFinished(10000));
    ASSERT_TRUE(QFile::exists(LockPath()));

    QProcess next;
    Start(next);
    EXPECT_TRUE(HoldsLock(next));
    EXPECT_EQ(next.state(), QProcess::Running);
    next.terminate();
    ASSERT_TRUE(next.waitForFinished(10000));
    EXPECT_EQ(next.exitCode(), 0);
}
