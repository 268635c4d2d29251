// Kernel folder watches: the kinds of change, rename pairs, shared references, a folder that
// goes away and a full kernel queue. Real folders, real inotify.

#include "FolderWatch.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using Platform::FolderChange;
using Platform::FolderWatches;

namespace {

// Keeps what the callbacks report, with changes in order of arrival, so that tests can compare
// whole sequences.
struct Seen
{
    std::vector<std::pair<FolderChange, QString>> changes;
    QStringList lost;
    int overflows = 0;
    // True if this change was reported for this path at least once, at any position.
    bool Has(FolderChange c, const QString& p) const
    {
        return std::find(changes.begin(), changes.end(), std::make_pair(c, p)) != changes.end();
    }
};

// The callbacks hold a reference to `s`, so it must be alive whenever they run.
void Hook(FolderWatches& w, Seen& s)
{
    w.OnChange = [&s](FolderChange c, const QString& p) { s.changes.emplace_back(c, p); };
    w.OnWatchLost = [&s](const QString& f) { s.lost << f; };
    w.OnOverflow = [&s] { ++s.overflows; };
}

// Returns the path with its trailing "/", the form in which watches report folders. File paths are
// then made by appending a name.
QString Dir(const QTemporaryDir& t, const QString& sub)
{
    const QString d = t.path() + "/" + sub + "/";
    QDir().mkpath(d);
    return d;
}

} // namespace

TEST(FolderWatch, ChangesRenamesAndMovesAreToldAsTheyHappen)
{
    QTemporaryDir tmp;
    const QString a = Dir(tmp, "a"), b = Dir(tmp, "b"), out = Dir(tmp, "out");
    // Made before any watch and in a folder that never gets one, so it causes no event until it is
    // moved into b.
    ASSERT_TRUE(TestSupport::WriteFile(out + "in.jpg", "x"));
    FolderWatches w;
    Seen s;
    Hook(w, s);
    ASSERT_TRUE(w.Acquire(a));
    ASSERT_TRUE(w.Acquire(b));

    ASSERT_TRUE(TestSupport::WriteFile(a + "new.jpg", "x")); // added, then modified
    ASSERT_TRUE(QFile::rename(a + "new.jpg", a + "renamed.jpg")); // a pair in one folder
    ASSERT_TRUE(QFile::rename(a + "renamed.jpg", b + "moved.jpg")); // across two folders
    ASSERT_TRUE(QFile::rename(b + "moved.jpg", out + "gone.jpg")); // out of the watches
    ASSERT_TRUE(QFile::rename(out + "in.jpg", b + "in.jpg")); // into them
    ASSERT_TRUE(QFile::remove(b + "in.jpg"));
    // Waits for the last change made. Its path and kind occur once, and the kernel keeps the order
    // of events, so the earlier ones have been reported by then.
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return s.Has(FolderChange::Removed, b + "in.jpg"); }));

    // A rename is told as an old and new pair just when both names lie in one folder. Between
    // folders it becomes Removed and Added, and a move over the edge of the watches gives the one
    // half that can be seen. A file moved in is Added without Modified, since nothing was written
    // to it.
    const std::vector<std::pair<FolderChange, QString>> expected {
        { FolderChange::Added, a + "new.jpg" },
        { FolderChange::Modified, a + "new.jpg" },
        { FolderChange::RenamedOld, a + "new.jpg" },
        { FolderChange::RenamedNew, a + "renamed.jpg" },
        { FolderChange::Removed, a + "renamed.jpg" },
        { FolderChange::Added, b + "moved.jpg" },
        { FolderChange::Removed, b + "moved.jpg" },
        { FolderChange::Added, b + "in.jpg" },
        { FolderChange::Removed, b + "in.jpg" },
    };
    EXPECT_EQ(s.changes, expected);
    EXPECT_TRUE(s.lost.isEmpty());
}

TEST(FolderWatch, AWatchIsSharedByReferenceAndGoesWithTheLast)
{
    QTemporaryDir tmp;
    const QString a = Dir(tmp, "a");
    FolderWatches w;
    Seen s;
    Hook(w, s);
    ASSERT_TRUE(w.Acquire(a));
    ASSERT_TRUE(w.Acquire(tmp.path() + "/a")); // the same folder without its trailing "/"
    // Both spellings count as one folder, so there is one watch with two references.
    EXPECT_EQ(w.WatchCount(), 1);
    w.Release(a);
    // One reference is left, and the next lines show that events still arrive through it.
    EXPECT_TRUE(w.Watched(a));
    ASSERT_TRUE(TestSupport::WriteFile(a + "one.jpg", "x"));
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return s.Has(FolderChange::Added, a + "one.jpg"); }));
    w.Release(a);
    EXPECT_FALSE(w.Watched(a));
    EXPECT_EQ(w.WatchCount(), 0);
    // Counts watches ever made, not those now held: the second Acquire reused the first watch.
    EXPECT_EQ(w.WatchesMade(), 1);

    QString why;
    EXPECT_FALSE(w.Acquire(tmp.path() + "/missing/", &why));
    EXPECT_FALSE(why.isEmpty());
    // The returned errno takes the place of the kernel's answer. The folder was fully released
    // above, so Acquire has to make a new watch and meets this error.
    w.AddWatchFault = [](const QString&) { return ENOSPC; }; // the user's watch limit
    EXPECT_FALSE(w.Acquire(a));
    // A failed Acquire leaves no reference behind, so there is nothing to release.
    EXPECT_FALSE(w.Watched(a));
}

TEST(FolderWatch, AFolderThatGoesLosesItsWatchAtOnce)
{
    QTemporaryDir tmp;
    const QString a = Dir(tmp, "a"), b = Dir(tmp, "b");
    FolderWatches w;
    Seen s;
    Hook(w, s);
    ASSERT_TRUE(w.Acquire(a));
    ASSERT_TRUE(w.Acquire(b));
    ASSERT_TRUE(TestSupport::WriteFile(a + "one.jpg", "x"));
    ASSERT_TRUE(QDir(a).removeRecursively());
    ASSERT_TRUE(QDir().rename(b, tmp.path() + "/b2"));
    // Each folder is lost in its own way, a by deletion and b by a new name, and each must be told
    // once.
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return s.lost.size() == 2; }));
    EXPECT_TRUE(s.Has(FolderChange::Removed, a + "one.jpg")); // its files went first
    EXPECT_EQ(s.lost, (QStringList { a, b }));
    EXPECT_FALSE(w.Watched(a));
    EXPECT_FALSE(w.Watched(b)); // a moved folder would report under a name it no longer has
    // Lost watches are dropped without a Release from the holder.
    EXPECT_EQ(w.WatchCount(), 0);
    // Made again, the folder gets a new watch.
    QDir().mkpath(a);
    ASSERT_TRUE(w.Acquire(a));
    EXPECT_TRUE(w.Watched(a));
}

TEST(FolderWatch, AFullKernelQueueIsTold)
{
    QFile limitFile("/proc/sys/fs/inotify/max_queued_events");
    ASSERT_TRUE(limitFile.open(QIODevice::ReadOnly));
    const int limit = limitFile.readAll().trimmed().toInt();
    // An unreadable number gives 0 and skips the test; a very large queue would need too many
    // files to fill.
    if (limit <= 0 || limit > 200000)
        GTEST_SKIP() << "kernel queue of " << limit << " events";
    QTemporaryDir tmp;
    const QString a = Dir(tmp, "a");
    FolderWatches w;
    Seen s;
    Hook(w, s);
    ASSERT_TRUE(w.Acquire(a));
    // Each new empty file queues two events (made, closed); nothing is read meanwhile.
    for (int i = 0; i <= limit / 2; ++i) {
        // Leaving the loop body destroys the QFile, which closes it and so queues the second
        // event.
        QFile f(a + QString::number(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Called directly, without the event loop, so that the queue is first read when it is already
    // full.
    w.ReadPending();
    // The kernel puts a single overflow mark in a full queue, however many events were dropped.
    EXPECT_EQ(s.overflows, 1);
}
