// The process-wide folder monitor: how watchers are widened and shared, who is told of a change,
// and that leaving one folder never deafens another. Real folders, real inotify.

#include "KVRComps_ThumbsBrowser_FolderMonitor.h"

#include "FolderWatch.h"
#include "TestSupport.h"

#include <QDir>
#include <QObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Listeners registered through Listen add one line per report to this list. Change empties it,
// writes one file, then waits for the report of a marker file written afterwards, so the lines it
// returns are complete and an empty result really means that nobody was told. Watchers gives the
// other side, the monitor's layout after folders are joined or left.
struct Heard
{
    QStringList lines; // "<listener> <action> <path relative to the root>"
};

// The monitor is a member and not the process-wide one, so each test starts with no listeners, no
// watchers and no kernel watches.
class MonitorFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Canonical, because reported paths are cut by the length of root and compared with it; a
        // symbolic link in the temporary path would break both. The closing slash leaves relative
        // paths without a leading one.
        root = QDir(tmp.path()).canonicalPath() + "/";
        for (const char* d : { "Photos/2016/Day1", "A/X", "A/Y", "B/Y", "F", "S" })
            ASSERT_TRUE(QDir().mkpath(root + d));
    }

    // Registers a listener without giving it a folder: it hears nothing until StartWatching is
    // called for the same object.
    void Listen(QObject* who, const QString& name, TWatchActions actions = TB_AllWatchActions)
    {
        m.AddListener(
            who,
            [this, name](TThumbsBrowser_FolderMonitor_Listener*, TWatchAction a, const QString& f) {
                heard.lines << name + " " + QString::number(int(a)) + " " + f.mid(root.size());
            },
            {}, actions);
    }

    // Writes the file, then a sentinel file into a watched folder, and waits for the sentinel:
    // every change before it has been handed out by then.
    QStringList Change(const QString& rel, const QString& sentinelFolder = "S")
    {
        heard.lines.clear();
        // A new number each time, so a late report about an earlier marker cannot end this wait.
        const QString mark = "sentinel" + QString::number(++sentinels);
        EXPECT_TRUE(TestSupport::WriteFile(root + rel, "x"));
        EXPECT_TRUE(TestSupport::WriteFile(root + sentinelFolder + "/" + mark, "x"));
        // The marker's folder must be watched by a listener that takes additions, or this wait can
        // only time out.
        EXPECT_TRUE(TestSupport::WaitUntil([&] {
            return std::any_of(heard.lines.begin(), heard.lines.end(), [&](const QString& l) {
                // Only the marker's addition counts. Its modification may come later and is either
                // filtered out below or cleared by the next call.
                return l.contains(" 0 ") && l.endsWith("/" + mark);
            });
        }));
        QStringList out;
        for (const QString& l : std::as_const(heard.lines)) {
            // The slash matters: it drops reports about marker files but would keep a line that
            // merely begins with the listener name "sentinel".
            if (!l.contains("/sentinel"))
                out << l;
        }
        return out;
    }

    QStringList Watchers() const
    {
        QStringList out;
        for (int i = 0; i < m.WatcherCount(); ++i) {
            const auto* w = m.Watcher(i);
            if (w->Path.startsWith(root))
                out << w->Path.mid(root.size()) + (w->WatchSubTree ? "**" : "");
        }
        return out;
    }

    QTemporaryDir tmp;
    QString root;
    TThumbsBrowser_FolderMonitor m;
    Heard heard;
    int sentinels = 0;
    QObject one, two, sentinel;
};

} // namespace

TEST_F(MonitorFixture, LayoutCases)
{
    const TWatchActions noModify { waAdded, waRemoved, waRenamedOld, waRenamedNew };
    Listen(&two, "two", noModify);
    Listen(&one, "one");
    struct Case
    {
        const char* what;
        std::vector<std::pair<QObject*, const char*>> watch; // the first also gets the sentinel
        QStringList watchers;
        const char* change;
        QStringList told;
    };
    // Action 0 is an addition, 2 a modification.
    const std::vector<Case> cases {
        { "a sub-folder widens its parent's watcher to the sub-tree",
          { { &one, "Photos" }, { &one, "Photos/2016" } },
          { "Photos/**" },
          "Photos/2016/new.jpg",
          { "one 0 Photos/2016/new.jpg", "one 2 Photos/2016/new.jpg" } },
        { "a change in a sub-folder nobody watches reaches no one",
          { { &one, "Photos" }, { &one, "Photos/2016" } },
          { "Photos/**" },
          "Photos/2016/Day1/new.jpg",
          {} },
        { "two siblings share one watcher on their common parent",
          { { &one, "A/X" }, { &one, "A/Y" } },
          { "A/**" },
          "A/Y/new.jpg",
          { "one 0 A/Y/new.jpg", "one 2 A/Y/new.jpg" } },
        { "a listener without modifications is not told of them",
          { { &two, "F" } },
          { "F/" },
          "F/new.jpg",
          { "two 0 F/new.jpg" } },
        { "the same folder twice is recorded once and told once",
          { { &one, "F" }, { &one, "F/" } },
          { "F/" },
          "F/again.jpg",
          { "one 0 F/again.jpg", "one 2 F/again.jpg" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // WatchesMade keeps counting over all the cases, so each case compares the difference with
        // its own starting value.
        const int made = m.KernelWatches().WatchesMade();
        QStringList folders;
        for (const auto& [who, rel] : c.watch) {
            m.StartWatching(who, root + rel);
            // Cleaning drops the closing slash, so "F" and "F/" become one entry and the case
            // expects one path and one kernel watch.
            folders << QDir::cleanPath(root + rel);
        }
        folders.removeDuplicates();
        EXPECT_EQ(Watchers(), c.watchers);
        // One kernel watch per folder, made once: widening never re-made one.
        EXPECT_EQ(m.KernelWatches().WatchesMade() - made, folders.size());
        EXPECT_EQ(m.PathCount(), folders.size());
        // Nobody watches S here, so the marker goes into the first watched folder of the case.
        EXPECT_EQ(Change(c.change, c.watch.front().second), c.told);
        // Stopping without a folder gives up everything the listener watches but keeps it
        // registered, which lets the next case start again.
        m.StopWatching(&one);
        m.StopWatching(&two);
        EXPECT_EQ(m.WatcherCount(), 0);
        EXPECT_EQ(m.KernelWatches().WatchCount(), 0);
    }
}

TEST_F(MonitorFixture, LeavingOneFolderNeverDeafensAnother)
{
    Listen(&sentinel, "sentinel");
    Listen(&one, "one");
    Listen(&two, "two");
    m.StartWatching(&sentinel, root + "S");
    m.StartWatching(&one, root + "A/X");
    m.StartWatching(&one, root + "A/Y");
    m.StartWatching(&two, root + "B/Y");
    // S, A/X, A/Y and B/Y have only the root in common, so the shared watcher has to sit there.
    ASSERT_EQ(m.WatcherCount(), 1); // one watcher for the whole temporary tree

    m.StopWatching(&one, root + "A/X");
    EXPECT_EQ(Change("A/Y/a.jpg"), (QStringList { "one 0 A/Y/a.jpg", "one 2 A/Y/a.jpg" }));
    // The shared watcher still spans A/X; silence comes from the folder having been given up, and
    // the marker in S proves that reports still flow.
    EXPECT_EQ(Change("A/X/b.jpg"), QStringList {});
    EXPECT_FALSE(m.KernelWatches().Watched(root + "A/X/"));

    m.StopWatching(&one, root + "A/Y");
    EXPECT_EQ(Change("B/Y/c.jpg"), (QStringList { "two 0 B/Y/c.jpg", "two 2 B/Y/c.jpg" }));

    // A listener that goes takes the watches no one else holds with it.
    m.RemoveListener(&two);
    EXPECT_FALSE(m.HasListener(&two));
    EXPECT_FALSE(m.KernelWatches().Watched(root + "B/Y/"));
    m.RemoveListener(&sentinel);
    EXPECT_EQ(m.WatcherCount(), 0);
    EXPECT_EQ(m.KernelWatches().WatchCount(), 0);
}

TEST_F(MonitorFixture, AFolderThatCannotBeWatchedIsNotWatchedAndItsListenerIsTold)
{
    QStringList lost;
    // No change callback is given, only the one for lost folders, so the list holds nothing but
    // losses.
    m.AddListener(&one, {}, {}, TB_AllWatchActions,
                  [&](TThumbsBrowser_FolderMonitor_Listener*, const QString& f) { lost << f; });
    // ENOSPC is what inotify answers when the user's limit of watches is reached.
    m.KernelWatches().AddWatchFault = [](const QString&) { return ENOSPC; };
    m.StartWatching(&one, root + "F");
    EXPECT_FALSE(m.PathWatched(root + "F", &one));
    EXPECT_EQ(m.WatcherCount(), 0);
    // Checked without waiting: the refusal is reported before StartWatching returns, with the
    // folder's closing slash added.
    EXPECT_EQ(lost, QStringList { root + "F/" });

    // A watched folder that is deleted is dropped at once, and its listener told.
    m.KernelWatches().AddWatchFault = nullptr;
    // Must be emptied first, or the wait below would end at once on the loss reported earlier.
    lost.clear();
    m.StartWatching(&one, root + "A/X");
    ASSERT_TRUE(m.PathWatched(root + "A/X", &one));
    ASSERT_TRUE(QDir(root + "A/X").removeRecursively());
    // This loss comes from a real inotify event, so it needs the event loop to run.
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return !lost.isEmpty(); }));
    EXPECT_EQ(lost, QStringList { root + "A/X/" });
    EXPECT_FALSE(m.PathWatched(root + "A/X", &one));
    EXPECT_EQ(m.WatcherCount(), 0);
}
