// Background loading: the worker pool, the pick of displayed thumbs first, the
// hand-over of results (moved thumbs, empty loads), the all-loaded event, stopping and destroying
// while workers run, and the thumbnail cache seen through the loader (orientation, what is
// stored). Workers are real threads; most tests replace their load step by a fake that finishes
// when the test says so. Offscreen, real files, real cache.

#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_DB.h"
#include "KVRComps_ThumbsBrowser_LoadThread.h"
#include "KVRComps_ThumbsBrowser_utils.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <utime.h>

using namespace std::chrono_literals;

namespace {

// ---- Fixtures -----------------------------------------------------------------------------------

// n small files f000.jpg, f001.jpg, ... in the folder; the names in that order.
QStringList MakeFiles(const QString& folder, int n)
{
    QStringList names;
    for (int i = 0; i < n; ++i) {
        const QString name = folder + QStringLiteral("/f%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
        EXPECT_TRUE(TestSupport::WriteFile(name, "x"));
        names << name;
    }
    return names;
}

// Fake load steps: each worker records its thumb, then waits until the test releases that thumb
// (one release lets one load of it go on), releases all, or the worker is aborted; then it fills
// its copy with a picture unless the thumb is listed as coming back empty.
class FakeWorkers
{
public:
    TThumbsBrowser_WorkerLoadBody Body()
    {
        return [this](TThumbsBrowser_Thumb_LoadThread* worker, TThumbEx* thumb) {
            const QString name = thumb->SourceFileNameShort();
            std::unique_lock lock(m_lock);
            m_started.push_back(name.toStdString());
            ++m_live;
            m_maxLive = std::max(m_maxLive, m_live);
            // An abort is seen within a few milliseconds; nothing waits longer than 20 s.
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            bool released = false;
            while (!released && std::chrono::steady_clock::now() < deadline) {
                released = m_cond.wait_for(lock, 5ms, [&] {
                    return m_all || m_released.value(name) > 0 || worker->Aborted();
                });
            }
            if (m_released.value(name) > 0)
                --m_released[name];
            --m_live;
            if (released && !worker->Aborted() && !m_empty.contains(name)) {
                QImage picture(40, 30, QImage::Format_RGB888);
                picture.fill(Qt::red);
                thumb->AssignOffScreenBitmap(picture);
                thumb->SetAdjournedTrue();
            }
        };
    }
    void Release(const QString& name)
    {
        std::lock_guard lock(m_lock);
        ++m_released[name];
        m_cond.notify_all();
    }
    void ReleaseAll()
    {
        std::lock_guard lock(m_lock);
        m_all = true;
        m_cond.notify_all();
    }
    void SetEmpty(const QString& name)
    {
        std::lock_guard lock(m_lock);
        m_empty.insert(name);
    }
    // In the order the workers started (threads start in any order).
    QStringList Started() const
    {
        std::lock_guard lock(m_lock);
        QStringList names;
        for (const std::string& name : m_started)
            names << QString::fromStdString(name);
        return names;
    }
    // The first `n` started, sorted.
    QStringList FirstStarted(qsizetype from, qsizetype n) const
    {
        QStringList names = Started().mid(from, n);
        names.sort();
        return names;
    }
    int MaxLive() const
    {
        std::lock_guard lock(m_lock);
        return m_maxLive;
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_cond;
    // Plain strings: a list shared between threads by copy-on-write is more than this needs.
    std::vector<std::string> m_started;
    QHash<QString, int> m_released;
    QSet<QString> m_empty;
    bool m_all = false;
    int m_live = 0, m_maxLive = 0;
};

struct Counts
{
    int finished = 0, allLoaded = 0, thumbLoaded = 0;
};

// A browser whose next run is explored under the loading lock, so that the test can prepare its
// loader before it starts (UnLockLoading starts it).
std::unique_ptr<TThumbsBrowser> NewBrowser(Counts& counts, int pool = 3, int timeoutMs = 3000,
                                           bool multithread = true)
{
    auto b = std::make_unique<TThumbsBrowser>();
    b->SetMultiThread(multithread);
    b->SetMultiThread_Pool_Count(pool);
    b->SetMultiThread_Timeout(timeoutMs);
    b->finishSetup();
    b->OnfinishedLoading = [&counts](TThumbsBrowser*) { ++counts.finished; };
    b->OnAllThumbsLoaded = [&counts](TThumbsBrowser*) { ++counts.allLoaded; };
    b->OnThumbLoaded = [&counts](TThumbsBrowser*, TThumbEx*, int) { ++counts.thumbLoaded; };
    return b;
}

TThumbEx* ByName(const TThumbsBrowser& b, const QString& shortName)
{
    for (TThumbEx* t : b.AllThumbs().List()) {
        if (t->SourceFileNameShort() == shortName)
            return t;
    }
    return nullptr;
}

// The short names of the visible thumbs from..to (display order).
QStringList Shown(const TThumbsBrowser& b, int from, int to)
{
    QStringList names;
    for (int v = from; v <= to; ++v)
        names << b.VisibleThumbs().Items(v)->SourceFileNameShort();
    return names;
}

// The names of the shown thumbs being loaded, in display order.
QStringList InProcess(const TThumbsBrowser& b)
{
    QStringList names;
    for (int v = 0; v < b.VisibleThumbs().Count(); ++v) {
        if (b.VisibleThumbs().Items(v)->ExploringStatus() == thbExploreInProcess)
            names << b.VisibleThumbs().Items(v)->SourceFileNameShort();
    }
    return names;
}

bool AllExplored(const TThumbsBrowser& b)
{
    const auto& list = b.AllThumbs().List();
    return std::all_of(list.begin(), list.end(),
                       [](const TThumbEx* t) { return t->ExploringStatus() == thbExplored; });
}

} // namespace

// ---- Rules of a round -------------------------------------------------------------------------

TEST(LoaderRules, APoolCountBelowOneBecomesOne)
{
    TThumbsLoader zeroPool(QUuid(), nullptr, true, 0, 300);
    EXPECT_EQ(zeroPool.ThreadPool_Count(), 1);
    EXPECT_EQ(zeroPool.MaxWorkersInFlight(), 2);
}

TEST(LoaderRules, APickFollowsAJumpOfMoreThanAPage)
{
    struct Case
    {
        int first, last, lastTop, count, b, c;
    };
    const Case cases[] = {
        { 50, 59, 0, 100, 54, 63 }, // forward jump: half a page further
        { 0, 9, 50, 100, 0, 5 }, // back jump: half a page back, clipped at 0
        { 5, 14, 0, 100, 5, 14 }, // less than a page: the displayed range
        { 90, 99, 0, 100, 94, 99 }, // clipped at the end
    };
    for (const Case& c : cases)
        EXPECT_EQ(TThumbsLoader::PickRange(c.first, c.last, c.lastTop, c.count),
                  std::make_pair(c.b, c.c))
            << c.first << ".." << c.last << " after " << c.lastTop;
}

// ---- Rounds with fake workers -------------------------------------------------------------------

TEST(Loader, EachResultReachesItsThumbAtOnceAndItsPlaceGoesToTheNextThumb)
{
    QTemporaryDir tmp;
    const QStringList files = MakeFiles(tmp.path(), 6); // indices in display order
    Counts counts;
    auto b = NewBrowser(counts, 3);
    FakeWorkers fake;
    b->LockLoading();
    b->StartBrowsing(&files, false);
    b->Loader()->fWorkerLoadBody = fake.Body();
    b->UnLockLoading();

    ASSERT_TRUE(TestSupport::WaitUntil([&] { return fake.Started().size() == 3; }));
    const QStringList first = Shown(*b, 0, 2);
    EXPECT_EQ(fake.FirstStarted(0, 3), first);
    fake.Release(first[2]);
    ASSERT_TRUE(TestSupport::WaitUntil(
        [&] { return ByName(*b, first[2])->ExploringStatus() == thbExplored; }));
    EXPECT_EQ(ByName(*b, first[0])->ExploringStatus(), thbExploreInProcess);
    // No worker waits for the others: the freed place goes to the next thumb in display order
    // while the first two still load.
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return fake.Started().size() == 4; }));
    EXPECT_EQ(fake.Started().last(), Shown(*b, 3, 3).first());
    EXPECT_EQ(fake.MaxLive(), 3);
    fake.Release(first[0]);
    fake.Release(first[1]);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return fake.Started().size() == 6; }));
    fake.ReleaseAll();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return counts.finished == 1; }));
    EXPECT_TRUE(AllExplored(*b));
    for (const TThumbEx* t : b->AllThumbs().List())
        EXPECT_EQ(t->IEBitmap().width(), 40) << t->SourceFileNameShort().toStdString();
    EXPECT_EQ(counts.thumbLoaded, 6);
    EXPECT_EQ(counts.allLoaded, 1);
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return !b->Loader()->IsRunning(); }));
}

TEST(Loader, QuickLoadsQueueTheNextThumbsAheadOfThePoolOnNoMoreThreads)
{
    QTemporaryDir tmp;
    const QStringList files = MakeFiles(tmp.path(), 40); // indices in display order
    Counts counts;
    auto b = NewBrowser(counts, 2);
    FakeWorkers fake;
    b->LockLoading();
    b->StartBrowsing(&files, false);
    for (const QString& name : Shown(*b, 0, 3))
        fake.Release(name); // four quick loads measure the run; the next ones hang
    b->Loader()->fWorkerLoadBody = fake.Body();
    b->UnLockLoading();

    auto inProcess = [&] { return InProcess(*b); };
    // Two hanging workers hold both threads; the thumbs after them wait in the queue, picked in
    // display order.
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return inProcess().size() > 2; }));
    const QStringList picked = inProcess();
    EXPECT_EQ(picked, Shown(*b, 4, 3 + int(picked.size())));
    EXPECT_LE(picked.size(), 2 + 4 * 2);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return fake.Started().size() == 6; }));
    // The first six in display order started (the two threads may tell the quick ones' starts
    // in either order), and the two that hang hold both threads.
    EXPECT_EQ(fake.FirstStarted(0, 6), Shown(*b, 0, 5));
    EXPECT_EQ(fake.MaxLive(), 2);
    fake.ReleaseAll();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return counts.finished == 1; }));
    EXPECT_TRUE(AllExplored(*b));
    EXPECT_EQ(counts.thumbLoaded, 40);
    EXPECT_EQ(fake.MaxLive(), 2);
}

TEST(Loader, SlowLoadsQueueOneThumbPerThreadAhead)
{
    QTemporaryDir tmp;
    const QStringList files = MakeFiles(tmp.path(), 40); // indices in display order
    Counts counts;
    auto b = NewBrowser(counts, 2, 60000);
    FakeWorkers fake;
    b->LockLoading();
    b->StartBrowsing(&files, false);
    for (const QString& name : Shown(*b, 0, 3))
        fake.Release(name); // four slow loads measure the run; the next ones hang
    const TThumbsBrowser_WorkerLoadBody body = fake.Body();
    b->Loader()->fWorkerLoadBody = [body](TThumbsBrowser_Thumb_LoadThread* w, TThumbEx* t) {
        std::this_thread::sleep_for(8ms); // a full decode's pace
        body(w, t);
    };
    b->UnLockLoading();

    auto inProcess = [&] { return InProcess(*b); };
    // Both threads hang on a worker each, and one more per thread waits in the queue.
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return inProcess().size() == 4; }));
    EXPECT_EQ(inProcess(), Shown(*b, 4, 7));
    // The first six to start are the first six shown (in whatever order their threads came).
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return fake.Started().size() == 6; }));
    EXPECT_EQ(fake.FirstStarted(0, 6), Shown(*b, 0, 5));
    EXPECT_LE(fake.MaxLive(), 2);
    fake.ReleaseAll();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return counts.finished == 1; }, 20s));
    EXPECT_TRUE(AllExplored(*b));
    EXPECT_EQ(counts.thumbLoaded, 40);
}

TEST(Loader, ALongRunOfQuickLoadsQueuesDeeperAheadOfThePool)
{
    QTemporaryDir tmp;
    const QStringList files = MakeFiles(tmp.path(), 200); // indices in display order
    Counts counts;
    auto b = NewBrowser(counts, 2);
    FakeWorkers fake;
    b->LockLoading();
    b->StartBrowsing(&files, false);
    for (const QString& name : Shown(*b, 0, 99))
        fake.Release(name); // a hundred quick loads make the run long; the next ones hang
    b->Loader()->fWorkerLoadBody = fake.Body();
    b->UnLockLoading();

    // Once the quick ones are back: past the four per thread of a short run, within sixteen
    // per thread, in display order.
    auto inProcess = [&] { return InProcess(*b); };
    ASSERT_TRUE(TestSupport::WaitUntil([&] {
        const QStringList names = inProcess();
        return names.size() > 2 + 4 * 2 && names.first() == Shown(*b, 100, 100).first();
    }));
    const QStringList picked = inProcess();
    EXPECT_EQ(picked, Shown(*b, 100, 99 + int(picked.size())));
    EXPECT_LE(picked.size(), 2 + 16 * 2);
    // Never more workers at once than the pool has threads (how many did meet depends on timing).
    EXPECT_LE(fake.MaxLive(), 2);
    fake.ReleaseAll();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return counts.finished == 1; }, 20s));
    EXPECT_TRUE(AllExplored(*b));
    EXPECT_EQ(counts.thumbLoaded, 200);
    EXPECT_EQ(counts.allLoaded, 1);
}

TEST(Loader, AWorkerThatEndsAtOnceIsHandedBackWithoutWaitingForTheTimeOut)
{
    // With a one-minute time-out, a loader that missed its workers' ends would hold the run far
    // beyond the test's wait.
    QTemporaryDir tmp;
    MakeFiles(tmp.path(), 8);
    Counts counts;
    auto b = NewBrowser(counts, 2, 60000);
    b->LockLoading();
    b->StartBrowsing(tmp.path());
    b->Loader()->fWorkerLoadBody
        = [](TThumbsBrowser_Thumb_LoadThread*, TThumbEx* thumb) { thumb->SetAdjournedTrue(); };
    b->UnLockLoading();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return counts.finished == 1; }, 20s));
    EXPECT_TRUE(AllExplored(*b));
    EXPECT_EQ(counts.allLoaded, 1);
}

TEST(Loader, AJumpOfTheViewShiftsThePickHalfAPageFurther)
{
    QTemporaryDir tmp;
    const QStringList files = MakeFiles(tmp.path(), 100); // indices in display order
    Counts counts;
    // A time-out far beyond the test's waits: no thread is added for a late worker.
    auto b = NewBrowser(counts, 2, 60000);
    FakeWorkers fake;
    std::pair<int, int> shown { 0, 9 };
    b->LockLoading();
    b->StartBrowsing(&files, false);
    b->Loader()->fWorkerLoadBody = fake.Body();
    b->Loader()->fDisplayedRange = [&shown] { return shown; };
    b->UnLockLoading();

    ASSERT_TRUE(TestSupport::WaitUntil([&] { return fake.Started().size() == 2; }));
    const QStringList first = Shown(*b, 0, 1);
    EXPECT_EQ(fake.FirstStarted(0, 2), first);
    shown = { 50, 59 };
    // Only the first two go on: the two picked after the jump hold both threads, so nothing
    // else can start before them, however late their threads come to record them.
    fake.Release(first[0]);
    fake.Release(first[1]);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return fake.Started().size() == 4; }));
    EXPECT_EQ(fake.FirstStarted(2, 2), Shown(*b, 54, 55));
    EXPECT_EQ(fake.MaxLive(), 2);
    fake.ReleaseAll();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return counts.finished == 1; }, 20s));
    EXPECT_TRUE(AllExplored(*b));
}

TEST(Loader, AResultForAThumbThatMovedIsLoadedAgain)
{
    QTemporaryDir tmp;
    const QStringList files = MakeFiles(tmp.path(), 3); // explored in this order: indices 0, 1, 2
    Counts counts;
    auto b = NewBrowser(counts, 1);
    FakeWorkers fake;
    b->LockLoading();
    b->StartBrowsing(&files, false);
    b->Loader()->fWorkerLoadBody = fake.Body();
    b->Loader()->fDisplayedRange = [] { return std::make_pair(2, 2); };
    b->UnLockLoading();

    ASSERT_TRUE(TestSupport::WaitUntil([&] { return fake.Started().size() == 1; }));
    EXPECT_EQ(fake.Started(), QStringList { "f002.jpg" });
    TThumbEx* moved = ByName(*b, "f002.jpg");
    b->DeleteThumbAt(b->AllThumbs().IndexOf(ByName(*b, "f000.jpg"))); // f002 moves to index 1
    fake.Release("f001.jpg");
    fake.Release("f002.jpg");
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return fake.Started().count("f002.jpg") == 2; }));
    EXPECT_TRUE(moved->IsEmpty()); // the first result was not applied
    fake.ReleaseAll();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return counts.finished == 1; }));
    EXPECT_EQ(moved->ExploringStatus(), thbExplored);
    EXPECT_EQ(moved->IEBitmap().width(), 40);
}

TEST(Loader, AReadPastItsTimeLimitIsCancelledAndTheOthersLoadMeanwhile)
{
    QTemporaryDir tmp;
    MakeFiles(tmp.path(), 6);
    Counts counts;
    auto b = NewBrowser(counts, 2);
    std::atomic<int> cancelled { 0 };
    b->LockLoading();
    b->StartBrowsing(tmp.path());
    b->Loader()->fReadTimeLimit = 300ms;
    // f000.jpg is a file whose reader ends only when its read is cancelled (bounded here).
    b->Loader()->fWorkerLoadBody = [&](TThumbsBrowser_Thumb_LoadThread* worker, TThumbEx* thumb) {
        if (thumb->SourceFileNameShort() == QLatin1String("f000.jpg")) {
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (!worker->ReadCancelled() && !worker->Aborted()
                   && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(2ms);
            if (worker->ReadCancelled())
                ++cancelled;
            thumb->SetAdjournedTrue(); // completed as its reader left it
            return;
        }
        QImage picture(40, 30, QImage::Format_RGB888);
        picture.fill(Qt::red);
        thumb->AssignOffScreenBitmap(picture);
        thumb->SetAdjournedTrue();
    };
    b->UnLockLoading();
    // The other five load while the stuck read holds its place.
    ASSERT_TRUE(TestSupport::WaitUntil([&] {
        int loaded = 0;
        for (const TThumbEx* t : b->AllThumbs().List())
            loaded += t->ExploringStatus() == thbExplored && !t->IsEmpty();
        return loaded == 5;
    }, 20s));
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return counts.finished == 1; }, 20s));
    EXPECT_EQ(cancelled.load(), 1);
    EXPECT_TRUE(AllExplored(*b));
}

TEST(Loader, AnEmptyLoadIsTriedOnceMoreThenShownAsNotAvailable)
{
    QTemporaryDir tmp;
    MakeFiles(tmp.path(), 3);
    Counts counts;
    auto b = NewBrowser(counts, 2);
    FakeWorkers fake;
    fake.SetEmpty("f001.jpg");
    fake.ReleaseAll();
    b->LockLoading();
    b->StartBrowsing(tmp.path());
    b->Loader()->fWorkerLoadBody = fake.Body();
    b->UnLockLoading();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return counts.finished == 1; }));
    EXPECT_EQ(fake.Started().count("f001.jpg"), 2);
    EXPECT_EQ(fake.Started().count("f000.jpg"), 1);
    const TThumbEx* empty = ByName(*b, "f001.jpg");
    EXPECT_EQ(empty->ExploringStatus(), thbExplored);
    EXPECT_TRUE(empty->Adjourned()); // painted as "Not Available"
    EXPECT_TRUE(empty->IsEmpty());
    EXPECT_EQ(counts.allLoaded, 1);
}

TEST(Loader, AFileDeletedBeforeItsLoadDoesNotKeepTheRunGoing)
{
    QTemporaryDir tmp;
    const QStringList files = MakeFiles(tmp.path(), 2);
    Counts counts;
    auto b = NewBrowser(counts, 2);
    b->LockLoading();
    b->StartBrowsing(tmp.path());
    ASSERT_TRUE(QFile::remove(files[0]));
    b->UnLockLoading();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return counts.finished == 1; }));
    EXPECT_TRUE(AllExplored(*b));
    EXPECT_TRUE(ByName(*b, "f000.jpg")->IsEmpty());
    EXPECT_FALSE(ByName(*b, "f001.jpg")->IsEmpty()); // its icon
}

TEST(Loader, AllThumbsLoadedIsRaisedOnceAndNotForARunThatReusedThumbs)
{
    QTemporaryDir tmp;
    MakeFiles(tmp.path(), 4);
    Counts counts;
    auto b = NewBrowser(counts, 2);
    auto quick
        = [](TThumbsBrowser_Thumb_LoadThread*, TThumbEx* thumb) { thumb->SetAdjournedTrue(); };
    b->LockLoading();
    b->StartBrowsing(tmp.path());
    b->Loader()->fWorkerLoadBody = quick;
    b->UnLockLoading();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return counts.finished == 1; }));
    EXPECT_EQ(counts.allLoaded, 1);

    ASSERT_TRUE(TestSupport::WriteFile(tmp.path() + "/new.jpg", "x"));
    b->LockLoading();
    b->StartBrowsing(tmp.path()); // four thumbs re-used as they are, one new
    b->Loader()->fWorkerLoadBody = quick;
    b->UnLockLoading();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return counts.finished == 2; }));
    EXPECT_TRUE(AllExplored(*b));
    EXPECT_EQ(counts.allLoaded, 1);
}

TEST(Loader, WorkersPastTheTimeOutFreeTheirPlacesButNeverMoreThanTwiceThePoolRun)
{
    QTemporaryDir tmp;
    MakeFiles(tmp.path(), 20);
    Counts counts;
    auto b = NewBrowser(counts, 2, 200); // a worker is late after 200 ms
    FakeWorkers fake;
    std::atomic<int> picks = 0;
    b->LockLoading();
    b->StartBrowsing(tmp.path());
    b->Loader()->fWorkerLoadBody = fake.Body();
    b->Loader()->fDisplayedRange = [&] {
        ++picks;
        return std::make_pair(0, 19);
    };
    b->UnLockLoading();
    // The two hanging workers are late: two more get threads of their own, and then no more.
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return fake.Started().size() == 4; }));
    const int seen = picks;
    // The loader looks again and again (every 20 ms at most) while every place is taken by a
    // late worker: well past two more time-outs, no fifth worker has started.
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return picks >= seen + 40; }));
    EXPECT_EQ(fake.MaxLive(), 4);
    EXPECT_EQ(fake.Started().size(), 4);
    fake.ReleaseAll();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return counts.finished == 1; }));
    EXPECT_TRUE(AllExplored(*b));
    EXPECT_EQ(fake.MaxLive(), 4);
}

TEST(Loader, StoppingAndDestroyingWhileWorkersRunEndCleanly)
{
    QTemporaryDir tmp;
    MakeFiles(tmp.path(), 6);
    Counts counts;
    auto b = NewBrowser(counts, 3);
    FakeWorkers fake; // never released: only an abort ends a worker
    b->LockLoading();
    b->StartBrowsing(tmp.path());
    b->Loader()->fWorkerLoadBody = fake.Body();
    b->UnLockLoading();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return fake.Started().size() == 3; }));
    b->StopBrowsing();
    // The stopped loader puts the thumbs it had out back, and nothing of it reaches the browser.
    ASSERT_TRUE(TestSupport::WaitUntil([&] {
        const auto& list = b->AllThumbs().List();
        return std::none_of(list.begin(), list.end(), [](const TThumbEx* t) {
            return t->ExploringStatus() == thbExploreInProcess;
        });
    }));
    for (const QString name : { "f000.jpg", "f001.jpg", "f002.jpg" })
        EXPECT_EQ(ByName(*b, name)->ExploringStatus(), thbNotExplored) << name.toStdString();
    EXPECT_EQ(counts.thumbLoaded, 0);
    EXPECT_EQ(counts.finished, 0);

    // A new run whose workers are out when the browser goes.
    b->LockLoading();
    b->StartBrowsing(tmp.path());
    b->Loader()->fWorkerLoadBody = fake.Body();
    b->UnLockLoading();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return fake.Started().size() == 6; }));
    // The threads running them are registered, so that the exit waits for them.
    EXPECT_GE(Platform::ThreadRegistry::Instance().Count(), 3);
    b.reset();
    EXPECT_EQ(counts.thumbLoaded, 0);
    EXPECT_TRUE(Platform::ThreadRegistry::Instance().JoinAll(30s));
}

// ---- Through the cache --------------------------------------------------------------------------

namespace {

void CopyFile(const QString& from, const QString& to)
{
    ASSERT_TRUE(QFile::copy(from, to)) << from.toStdString();
}

void SetMTime(const QString& path, time_t t)
{
    struct utimbuf ub
    {
        t, t
    };
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &ub), 0);
}

QImage LoadedPicture(const QString& folder, const QString& cacheFolder, bool multithread,
                     const QString& name, QImage* reference)
{
    Counts counts;
    auto b = NewBrowser(counts, 3, 3000, multithread);
    QString error;
    EXPECT_TRUE(b->SetCacheFolder(cacheFolder, "CV_DB", &error)) << error.toStdString();
    b->StartBrowsing(folder);
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return counts.finished == 1; }));
    if (reference)
        *reference = ByName(*b, "Landscape_1.jpg")->IEBitmap();
    // A picture the cache holds stays in the thumb only as the cache's JPEG.
    EXPECT_TRUE(ByName(*b, name)->KeepsCodedOnly());
    return ByName(*b, name)->IEBitmap();
}

} // namespace

TEST(LoaderCache, AnOrientedPictureLooksTheSameFromTheFileAndFromTheCache)
{
    const QString corpus = TestSupport::CorpusDir() + "/orientation/";
    for (const bool multithread : { true, false }) {
        SCOPED_TRACE(multithread ? "multithread" : "single thread");
        QTemporaryDir tmp;
        const QString pictures = tmp.path() + "/pictures";
        ASSERT_TRUE(QDir().mkpath(pictures));
        CopyFile(corpus + "Landscape_1.jpg", pictures + "/Landscape_1.jpg");
        CopyFile(corpus + "Landscape_6.jpg", pictures + "/Landscape_6.jpg");
        SetMTime(pictures + "/Landscape_6.jpg", 1600000000);

        QImage upright;
        const QImage fromFile = LoadedPicture(pictures, tmp.path() + "/CV_DB", multithread,
                                              "Landscape_6.jpg", &upright);
        ASSERT_FALSE(upright.isNull());
        EXPECT_EQ(fromFile.size(), upright.size());
        EXPECT_GT(TB_ImageSimilarity(fromFile, upright), 0.9);

        // Same size and time but not a picture any more: only the cache can show it now.
        const qint64 size = QFileInfo(pictures + "/Landscape_6.jpg").size();
        ASSERT_TRUE(QFile::remove(pictures + "/Landscape_6.jpg"));
        ASSERT_TRUE(TestSupport::WriteFile(pictures + "/Landscape_6.jpg", QByteArray(size, 'z')));
        SetMTime(pictures + "/Landscape_6.jpg", 1600000000);

        const QImage fromCache = LoadedPicture(pictures, tmp.path() + "/CV_DB", multithread,
                                               "Landscape_6.jpg", nullptr);
        EXPECT_EQ(fromCache.size(), upright.size());
        EXPECT_GT(TB_ImageSimilarity(fromCache, upright), 0.9);
    }
}

TEST(LoaderCache, OnlyThumbsThatMayBeCachedAreStored)
{
    QTemporaryDir tmp;
    const QString pictures = tmp.path() + "/pictures";
    ASSERT_TRUE(TestSupport::WriteFile(pictures + "/a.xyz", "not read"));
    CopyFile(TestSupport::CorpusDir() + "/orientation/Portrait_1.jpg", pictures + "/p.jpg");
    Counts counts;
    auto b = NewBrowser(counts, 2);
    ASSERT_TRUE(b->SetCacheFolder(tmp.path() + "/CV_DB", "CV_DB"));
    b->SetAllowCustomformat_ExternalReader(true);
    TTB_Browser_FileFormat format;
    format.Extension = ".xyz";
    format.Description = "Host format";
    format.ReaderFunction = [](bool&, QImage&, const QString&, int) { return false; };
    b->AddCustomFileFormatRead(format);
    b->StartBrowsing(pictures);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return counts.finished == 1; }));

    const std::shared_ptr<TThumbsBrowser_DB> cache = b->DB()->Database();
    ASSERT_TRUE(cache && cache->DBActive());
    const TThumbEx* failed = ByName(*b, "a.xyz");
    const TThumbEx* picture = ByName(*b, "p.jpg");
    ASSERT_TRUE(failed && picture);
    EXPECT_FALSE(failed->CanSaveToDB());
    EXPECT_EQ(cache->ThumbExistsinDB(QUuid(), nullptr, failed->Unique_Name(), 0).MatchType,
              TERcdDoesntExist);
    EXPECT_EQ(cache->ThumbExistsinDB(QUuid(), nullptr, picture->Unique_Name(), 0).MatchType,
              TERcdExists);
}

// ---- Coded pictures far from the view -----------------------------------------------------------

namespace {

// n copies of one turned picture (p00.jpg, p01.jpg, ...) browsed with the view on the first
// thumb alone, so that with CodedKeepPages pages of one thumb on each side the thumbs from index
// CodedKeepPages + 1 on are far from it.
std::unique_ptr<TThumbsBrowser> BrowseCopies(Counts& counts, const QString& folder, int n,
                                             const QString& cacheFolder)
{
    EXPECT_TRUE(QDir().mkpath(folder));
    for (int i = 0; i < n; ++i) {
        CopyFile(TestSupport::CorpusDir() + "/orientation/Landscape_6.jpg",
                 folder + QStringLiteral("/p%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
    }
    auto b = NewBrowser(counts, 3);
    if (!cacheFolder.isEmpty()) {
        EXPECT_TRUE(b->SetCacheFolder(cacheFolder, "CV_DB"));
    }
    b->LockLoading();
    b->StartBrowsing(folder);
    b->Loader()->fDisplayedRange = [] { return std::make_pair(0, 0); };
    b->UnLockLoading();
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return counts.finished == 1; }));
    return b;
}

// The cell's picture box as painted.
QImage PaintedPicture(TThumbEx* t)
{
    QImage canvas(int(t->TotalWidth()) + 8, int(t->TotalHeight()) + 8,
                  QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    t->PaintToCanvas(canvas, 0, 0, false, false);
    return canvas.copy(t->ThumbRect());
}

} // namespace

TEST(LoaderCache, ThumbsFarFromTheViewLetTheirPictureGoAndReadItBackFromTheCache)
{
    constexpr int n = 10;
    const int keep = TThumbsBrowser::CodedKeepPages;
    QTemporaryDir tmp;
    Counts counts;
    auto b = BrowseCopies(counts, tmp.path() + "/pictures", n, tmp.path() + "/CV_DB");
    const TTBVisibleThumbsList& shown = b->VisibleThumbs();
    ASSERT_EQ(shown.Count(), n);
    TThumbEx* near = shown.Items(0);
    const QImage picture = near->IEBitmap();
    ASSERT_FALSE(picture.isNull());
    ASSERT_GT(picture.width(), picture.height()); // a landscape, turned upright
    for (int v = 0; v < n; ++v) {
        SCOPED_TRACE(v);
        TThumbEx* t = shown.Items(v);
        EXPECT_EQ(t->CodedLetGo(), v > keep);
        EXPECT_EQ(t->PictureSize(), picture.size());
    }

    // Asked for, a far picture comes back from the cache (one JPEG coding away from the pixels
    // the near one keeps), and is painted as the near one is.
    TThumbEx* far = shown.Items(n - 1);
    const auto same = [&](const QImage& a, const QImage& b) {
        return a.size() == b.size() && TB_ImageSimilarity(a, b) > 0.95;
    };
    EXPECT_TRUE(same(far->IEBitmap(), picture));
    const QImage painted = PaintedPicture(near);
    EXPECT_TRUE(same(PaintedPicture(far), painted));
    EXPECT_NE(painted.pixel(painted.width() / 2, painted.height() / 2),
              painted.pixel(0, painted.height() - 1)); // a picture, not an empty box
    EXPECT_FALSE(far->CodedPicture().isEmpty());

    // The view moves to the end: the thumbs it left let theirs go.
    EXPECT_EQ(b->LetFarCodedGo({ n - 1, n - 1 }), keep + 1);
    EXPECT_TRUE(near->CodedLetGo());
    EXPECT_TRUE(same(near->IEBitmap(), picture));

    // Reading back loads nothing and tells nothing.
    EXPECT_EQ(counts.thumbLoaded, n);
    EXPECT_EQ(counts.allLoaded, 1);
    EXPECT_EQ(counts.finished, 1);
    EXPECT_TRUE(AllExplored(*b));

    // A record gone from the cache: the thumb is loaded again from its file.
    TThumbEx* lost = shown.Items(n - 2);
    b->DB()->Database()->DeleteRcd(QUuid(), lost->Unique_Name());
    EXPECT_TRUE(lost->IEBitmap().isNull());
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return counts.finished == 2; }));
    EXPECT_EQ(lost->ExploringStatus(), thbExplored);
    EXPECT_TRUE(same(lost->IEBitmap(), picture));
}

TEST(LoaderCache, WithoutTheCacheEveryThumbKeepsItsPicture)
{
    constexpr int n = 10;
    QTemporaryDir tmp;
    Counts counts;
    auto b = BrowseCopies(counts, tmp.path() + "/pictures", n, QString());
    EXPECT_EQ(b->LetFarCodedGo({ n - 1, n - 1 }), 0);
    for (TThumbEx* t : b->AllThumbs().List()) {
        EXPECT_FALSE(t->CodedLetGo());
        EXPECT_FALSE(t->IEBitmap().isNull());
    }
}
