// A browser's reactions to folder changes: files copied in, deleted, rewritten and moved reach
// the view; the report filter (on, locked, suspended); a lock holder's own changes never do;
// missed changes make the browser read its folder again. Offscreen, real files, real inotify.

#include "KVRComps_ThumbsBrowser.h"

#include "FolderWatch.h"
#include "Shell.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QByteArray Jpeg(QColor color, int side = 16)
{
    QImage img(side, side, QImage::Format_RGB32);
    img.fill(color);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "JPG");
    return bytes;
}

class Reactions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KVRComps_ThumbsBrowser_FolderMonitor_Initialization();
        root = QDir(tmp.path()).canonicalPath() + "/";
        src = root + "src/";
        QDir().mkpath(src);
        QDir().mkpath(root + "outside");
    }
    void TearDown() override
    {
        browsers.clear();
        KVRComps_ThumbsBrowser_FolderMonitor_Finalization();
    }

    TThumbsBrowser* NewBrowser(const QString& folder)
    {
        auto b = std::make_unique<TThumbsBrowser>();
        b->finishSetup();
        b->SetFolderMonitor_TimerInterval(300);
        b->SetFolderMonitor_Active(true);
        b->OnThumbLoaded
            = [this](TThumbsBrowser*, TThumbEx* t, int) { ++loads[t->SourceFileName()]; };
        QDir().mkpath(folder);
        b->NavigateToFolder(folder);
        browsers.push_back(std::move(b));
        return browsers.back().get();
    }

    static QStringList Names(const TThumbsBrowser* b)
    {
        QStringList out;
        for (const TThumbEx* t : b->VisibleThumbs().List())
            out << t->SourceFileNameShort();
        out.sort();
        return out;
    }

    static bool Quiet(const TThumbsBrowser* b)
    {
        return !b->FolderMonitor_TimerActive() && b->FolderMonitor_Batch().Count() == 0
            && (!b->Loader() || !b->Loader()->Started() || b->Loader()->IsFinished());
    }

    // A file written after everything else, then waited for: the changes before it were read,
    // batched and applied by the time its thumb is loaded.
    void Sentinel(TThumbsBrowser* b)
    {
        const QString name = b->CurrentFolder() + "zz" + QString::number(++sentinels) + ".jpg";
        ASSERT_TRUE(TestSupport::WriteFile(name, Jpeg(Qt::black)));
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return loads.value(name) > 0 && Quiet(b); }));
    }

    QTemporaryDir tmp;
    QString root, src;
    std::vector<std::unique_ptr<TThumbsBrowser>> browsers;
    QHash<QString, int> loads;
    int sentinels = 0;
};

} // namespace

TEST_F(Reactions, CopiedDeletedAndRewrittenFilesReachTheView)
{
    ASSERT_TRUE(TestSupport::WriteFile(src + "a.jpg", Jpeg(Qt::red)));
    ASSERT_TRUE(TestSupport::WriteFile(root + "outside/b.jpg", Jpeg(Qt::green)));
    TThumbsBrowser* b = NewBrowser(src);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return loads.value(src + "a.jpg") == 1; }));
    EXPECT_TRUE(b->FolderMonitor_Reporting());

    ASSERT_TRUE(QFile::copy(root + "outside/b.jpg", src + "b.jpg"));
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return loads.value(src + "b.jpg") >= 1; }));
    EXPECT_EQ(Names(b), (QStringList { "a.jpg", "b.jpg" }));

    ASSERT_TRUE(QFile::remove(src + "a.jpg"));
    ASSERT_TRUE(
        TestSupport::WaitUntil([&] { return Names(b) == QStringList { "b.jpg" } && Quiet(b); }));

    // Rewritten in place with a bigger picture: the thumb is loaded again, with the new size.
    const int before = loads.value(src + "b.jpg");
    const QByteArray bigger = Jpeg(Qt::blue, 64);
    {
        QFile f(src + "b.jpg");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bigger), bigger.size());
    }
    ASSERT_TRUE(TestSupport::WaitUntil([&] {
        return loads.value(src + "b.jpg") > before && Quiet(b)
            && b->Thumbat(src + "b.jpg")->SourceFileSize() == bigger.size();
    }));
    EXPECT_TRUE(b->CheckListInvariants());
}

// With the thumbnail cache connected, a file rewritten in place by another program (smaller, then
// larger) shows its new picture and size after the monitor's reload: the record kept for the file
// as it was does not answer for it any more.
TEST_F(Reactions, ACachedThumbFollowsItsFileRewrittenInPlace)
{
    ASSERT_TRUE(TestSupport::WriteFile(src + "c.jpg", Jpeg(Qt::red, 32)));
    TThumbsBrowser* b = NewBrowser(root + "empty/");
    QString error;
    ASSERT_TRUE(b->SetCacheFolder(root + "cache", "CV_DB", &error)) << error.toStdString();
    b->NavigateToFolder(src);
    ASSERT_TRUE(
        TestSupport::WaitUntil([&] { return loads.value(src + "c.jpg") == 1 && Quiet(b); }));

    const struct
    {
        const char* name;
        QColor color;
        int side;
    } rewrites[] = { { "smaller", Qt::blue, 8 }, { "larger", Qt::green, 64 } };
    for (const auto& r : rewrites) {
        SCOPED_TRACE(r.name);
        const QByteArray bytes = Jpeg(r.color, r.side);
        const int before = loads.value(src + "c.jpg");
        {
            QFile f(src + "c.jpg");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(f.write(bytes), bytes.size());
        }
        ASSERT_TRUE(TestSupport::WaitUntil([&] {
            const TThumbEx* t = b->Thumbat(src + "c.jpg");
            return loads.value(src + "c.jpg") > before && Quiet(b) && t
                && t->SourceFileSize() == bytes.size();
        }));
        const QImage shown = b->Thumbat(src + "c.jpg")->IEBitmap();
        ASSERT_FALSE(shown.isNull());
        const QColor centre = shown.pixelColor(shown.width() / 2, shown.height() / 2);
        EXPECT_LT(std::abs(centre.red() - r.color.red()) + std::abs(centre.green() - r.color.green())
                      + std::abs(centre.blue() - r.color.blue()),
                  60)
            << centre.name().toStdString();
    }
}

TEST_F(Reactions, AFileMovedBetweenTwoWatchedFoldersLeavesOneAndAppearsInTheOther)
{
    const QString other = root + "other/";
    ASSERT_TRUE(TestSupport::WriteFile(src + "m.jpg", Jpeg(Qt::red)));
    TThumbsBrowser* first = NewBrowser(src);
    TThumbsBrowser* second = NewBrowser(other);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return loads.value(src + "m.jpg") == 1; }));

    ASSERT_TRUE(QFile::rename(src + "m.jpg", other + "m.jpg"));
    ASSERT_TRUE(TestSupport::WaitUntil(
        [&] { return Names(first).isEmpty() && Names(second) == QStringList { "m.jpg" }; }));
}

TEST_F(Reactions, TheProgramsOwnAtomicSaveReloadsTheThumbOnce)
{
    ASSERT_TRUE(TestSupport::WriteFile(src + "s.jpg", Jpeg(Qt::red)));
    TThumbsBrowser* b = NewBrowser(src);
    ASSERT_TRUE(
        TestSupport::WaitUntil([&] { return loads.value(src + "s.jpg") == 1 && Quiet(b); }));

    // A hidden temporary file renamed onto the name: the view sees the name come back.
    ASSERT_TRUE(Platform::RewriteFile(src + "s.jpg", Jpeg(Qt::green, 48)).IsOk());
    Sentinel(b);
    EXPECT_EQ(loads.value(src + "s.jpg"), 2);
    EXPECT_EQ(Names(b), (QStringList { "s.jpg", "zz1.jpg" }));
}

TEST_F(Reactions, ABurstOfAThousandNewFilesShowsEachOnce)
{
    TThumbsBrowser* b = NewBrowser(src);
    const QByteArray bytes = Jpeg(Qt::gray, 8);
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(
            TestSupport::WriteFile(src + QString("f%1.jpg").arg(i, 4, 10, QChar('0')), bytes));
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return b->ThumbsCount() >= 1000 && Quiet(b); }, 60s));
    Sentinel(b);
    const QStringList names = Names(b);
    EXPECT_EQ(names.size(), 1001);
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), 1001);
    EXPECT_EQ(b->AllThumbsCount(), 1001);
}

TEST_F(Reactions, FilesCopiedUnderTheLockProduceNoThumbsUntilTheNextBrowse)
{
    ASSERT_TRUE(TestSupport::WriteFile(root + "outside/i.jpg", Jpeg(Qt::red)));
    TThumbsBrowser* b = NewBrowser(src);
    // A change from before the lock waits for it: the lock holder works on the thumbs.
    ASSERT_TRUE(TestSupport::WriteFile(src + "early.jpg", Jpeg(Qt::green)));
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return b->FolderMonitor_TimerActive(); }));
    {
        TThumbsBrowser::FolderMonitorLockGuard lock(b);
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return !b->FolderMonitor_TimerActive(); }));
        EXPECT_TRUE(Names(b).isEmpty());
        // The copies' changes are still queued in the kernel when the lock ends.
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(QFile::copy(root + "outside/i.jpg", src + QString("imp%1.jpg").arg(i)));
    }
    Sentinel(b);
    EXPECT_EQ(Names(b), (QStringList { "early.jpg", "zz1.jpg" }));
    b->RefreshFolders();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return b->ThumbsCount() == 7; }));
}

TEST_F(Reactions, MissedChangesMakeTheBrowserReadItsFolderAgainOnce)
{
    TThumbsBrowser_FolderMonitor::Global()->KernelWatches().AddWatchFault
        = [](const QString&) { return ENOSPC; };
    TThumbsBrowser* b = NewBrowser(src);
    EXPECT_FALSE(b->FolderMonitor_IsFolderWatched(src));
    EXPECT_FALSE(b->FolderMonitor_Reporting()); // its own file operations refresh it
    // Written after the browse: only a second reading of the folder can show it.
    ASSERT_TRUE(TestSupport::WriteFile(src + "late.jpg", Jpeg(Qt::red)));
    ASSERT_TRUE(
        TestSupport::WaitUntil([&] { return loads.value(src + "late.jpg") == 1 && Quiet(b); }));
    EXPECT_EQ(Names(b), QStringList { "late.jpg" });
}

TEST_F(Reactions, ReportsAreFilteredByStateSuspensionAndName)
{
    ASSERT_TRUE(TestSupport::WriteFile(src + "r.jpg", Jpeg(Qt::red)));
    ASSERT_TRUE(TestSupport::WriteFile(src + "n.jpg", Jpeg(Qt::red)));
    auto b = std::make_unique<TThumbsBrowser>();
    b->finishSetup();
    b->SetFolderMonitor_TimerInterval(100);
    EXPECT_EQ(b->FolderMonitor_TimerInterval(), 300);
    auto kept = [&](TWatchAction a, const QString& f) {
        const int n = b->FolderMonitor_Batch().Count();
        b->FolderMonitor_Report(a, f);
        return b->FolderMonitor_Batch().Count() > n;
    };
    EXPECT_FALSE(kept(waModified, src + "r.jpg")); // off
    b->SetFolderMonitor_Active(true);
    EXPECT_TRUE(kept(waModified, src + "r.jpg"));
    EXPECT_FALSE(kept(waAdded, src + "notes.txt")); // not a picture the view shows
    EXPECT_TRUE(kept(waRemoved, src + "gone.jpg")); // judged by its name
    EXPECT_FALSE(kept(waModified, src + "gone.jpg")); // missing and not removed
    {
        TThumbsBrowser::FolderMonitorLockGuard lock(b.get());
        EXPECT_FALSE(kept(waModified, src + "r.jpg"));
    }
    b->UnlockFolderMonitor(); // one unlock too many...
    {
        TThumbsBrowser::FolderMonitorLockGuard lock(b.get()); // ...does not void the next lock
        EXPECT_FALSE(kept(waModified, src + "r.jpg"));
    }

    // Global suspension of additions only.
    b->SuspendFolderMonitor(-1, QString(), { waAdded });
    EXPECT_FALSE(kept(waAdded, src + "n.jpg"));
    EXPECT_TRUE(kept(waModified, src + "n.jpg"));
    b->UnSuspendFolderMonitor(QString());
    EXPECT_TRUE(kept(waAdded, src + "n.jpg"));

    // One file until lifted, with the name as given.
    b->SuspendFolderMonitor(-1, src + "r.jpg", {});
    EXPECT_FALSE(kept(waModified, src + "r.jpg"));
    EXPECT_TRUE(kept(waModified, src + "n.jpg"));
    b->UnSuspendFolderMonitor(src + "R.JPG");
    EXPECT_FALSE(kept(waRenamedNew, src + "r.jpg"));
    b->UnSuspendFolderMonitor(src + "r.jpg");
    EXPECT_TRUE(kept(waModified, src + "r.jpg"));

    // A rating set by a click is the view's own write: the file's reports are held back.
    b->NavigateToFolder(src);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return b->ThumbsCount() == 2; }));
    TThumbEx* t = b->Thumbat(src + "n.jpg");
    ASSERT_NE(t, nullptr);
    b->EvaluateThumbClick(t, Qt::LeftButton, {}, QPoint(1, 1), HitRatingBox, 3);
    EXPECT_EQ(t->Rating(), 3);
    EXPECT_FALSE(kept(waModified, src + "n.jpg"));
    EXPECT_TRUE(kept(waModified, src + "r.jpg"));
}

TEST_F(Reactions, ABatchDuringAFolderTreeScanWaitsForTheScan)
{
    ASSERT_TRUE(TestSupport::WriteFile(src + "a.jpg", Jpeg(Qt::red)));
    ASSERT_TRUE(TestSupport::WriteFile(src + "sub/b.jpg", Jpeg(Qt::green)));
    TThumbsBrowser* b = NewBrowser(src);
    ASSERT_TRUE(
        TestSupport::WaitUntil([&] { return loads.value(src + "a.jpg") == 1 && Quiet(b); }));

    // The walk of the tree waits for the main thread: it is still running at the tick.
    ASSERT_TRUE(b->StartBrowsingRecursively(src));
    ASSERT_TRUE(TestSupport::WriteFile(src + "new.jpg", Jpeg(Qt::blue)));
    b->FolderMonitor_Report(waAdded, src + "new.jpg");
    b->FolderMonitor_TimerTick();
    EXPECT_EQ(b->FolderMonitor_Batch().Count(), 1);
    ASSERT_TRUE(TestSupport::WaitUntil([&] {
        return Names(b) == QStringList { "a.jpg", "b.jpg", "new.jpg" } && !b->BrowsingRecursively()
            && Quiet(b);
    }));
}
