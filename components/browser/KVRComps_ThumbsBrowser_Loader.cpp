// The loader thread of a loading run and its worker pool, and the browser's thumbnail cache link.
//
// A run loads every thumb that is not explored yet, the visible ones first. In multithread mode
// the loader keeps the browser's worker pool fed: a pick on the main thread copies as many thumbs
// as the pool has free places (the displayed ones first, in display order), each copy is queued
// as one load worker, and whenever a worker hands its copy back the loader wakes, hands every
// finished copy back on the main thread and fills the places that came free, in the same call.
// There are no rounds: no worker waits for another. A worker that runs past the time-out frees
// its place (the pool gives the next one a thread of its own, never more than twice the pool);
// its result is handed back whenever it comes. In single-thread mode the loader loads one copy
// at a time itself. Either way a result is applied to the browser's thumb only when that thumb
// is still the one the copy was made from (same identity, same unique name, same index).
//
// Everything the workers share with the loader (the clean-up lock, the event, the counter, the
// locks, the cache) is shared-owned, so a worker still ending after its loader went touches
// nothing freed; the browser waits for such workers before it goes.

#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_DB.h"
#include "KVRComps_ThumbsBrowser_LoadThread.h"
#include "KVRComps_ThumbsBrowser_utils.h"

#include "Imaging.h"
#include "Metadata.h"
#include "Paths.h"
#include "UserFolders.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>

#include <algorithm>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Platform::ThreadPriority;

// ==== Run state ==================================================================================

namespace {

// A copy picked for loading, from the pick until its result is applied (or dropped).
struct PickedThumb
{
    QUuid Id; // the browser thumb's UniqueID
    QString UniqueName; // the browser thumb's Unique_Name at the pick
    std::unique_ptr<TThumbEx> Copy; // until launched
    TTB_Browser_FileReaderFunction Reader;
    bool Launched = false;
    bool LaunchFailed = false;
    bool WantedSoon = true; // its picture is shown soon: a cached one is decoded on the worker
};

// What a multithread run shares with its workers.
struct WorkerPool
{
    std::shared_ptr<TThumbsBrowser_CleanupLock> Cleanup
        = std::make_shared<TThumbsBrowser_CleanupLock>();
    // Signalled while no launched worker is out (a round that launched nothing and waits for
    // nobody ends at once).
    std::shared_ptr<TThumbsBrowser_LoadEvent> Event
        = std::make_shared<TThumbsBrowser_LoadEvent>(true);
    std::shared_ptr<TThumbsBrowser_Thumb_LoadThread_Counter> Counter
        = std::make_shared<TThumbsBrowser_Thumb_LoadThread_Counter>();
    // Set when a result arrives: the loader wakes for it at once. Once a run is long the loader
    // waits for several results at a time (WakeAtDone back), unless the workers out run low
    // (WakeAtOut or fewer), so that it goes to the main thread once for many results.
    TThumbsBrowser_LoadEvent Arrived;
    std::atomic<int> WakeAtDone { 1 };
    std::atomic<int> WakeAtOut { std::numeric_limits<int>::max() };
    // Whether the last result came from its source file rather than from the cache.
    std::atomic<bool> LastReadSource { false };
    // A running mean of the workers' load times in microseconds, and how many results it holds.
    std::atomic<qint64> MeanLoadMicros { 0 };
    std::atomic<int> Results { 0 };
    std::mutex ThreadsLock;
    std::vector<std::shared_ptr<TThumbsBrowser_Thumb_LoadThread>> Threads; // launched, not back
    std::mutex DoneLock;
    std::vector<std::unique_ptr<TThumbEx>> Done; // back, waiting for the hand-over
    // The workers' cache writes, written in batches (see TThumbsBrowser_CacheWriter).
    std::shared_ptr<TThumbsBrowser_CacheWriter> Writer
        = std::make_shared<TThumbsBrowser_CacheWriter>();

    int ThreadCount()
    {
        std::lock_guard guard(ThreadsLock);
        return int(Threads.size());
    }
    bool HasDone()
    {
        std::lock_guard guard(DoneLock);
        return !Done.empty();
    }
    // Whether the results back already call for the loader (see WakeAtDone).
    bool WakeDue()
    {
        int done = 0;
        {
            std::lock_guard guard(DoneLock);
            done = int(Done.size());
        }
        return done > 0 && (done >= WakeAtDone.load() || ThreadCount() <= WakeAtOut.load());
    }
};

// A cold folder is read at the disk's pace, one small read after another on each worker. The
// heads of the pictures the loader will pick next are asked of the disk ahead of time, many at
// once, so that a worker finds its picture's head in the page cache: the head holds the
// parameters, the metadata and the embedded thumbnail, and a decoder reading on finds the
// kernel's own read-ahead going. Once the loads turn out slow (pictures decoded whole), the
// next few pictures are asked for whole instead, so that no worker waits on the disk in the
// middle of a decode.
constexpr int kReadAheadFiles = 64; // thumbs ahead of the picks
constexpr int kReadAheadPerStep = 16; // files asked for between two looks at the results
// Twice what the metadata reader reads at first: most heads of camera pictures, not much more
// (a folder's heads are read at the disk's pace, and every byte asked of it counts).
constexpr off_t kReadAheadBytes = 2 * Platform::JpegHeadFirstRead;
constexpr int kReadAheadWholePerThread = 2; // whole pictures ahead, per thread of the pool
constexpr off_t kReadAheadWholeMaxBytes = 64 * 1024 * 1024;

// Quick loads (a picture from the cache or its embedded thumbnail) end long before the main
// thread has handed their results back and picked the next thumbs. Workers are queued ahead of
// the pool's threads for about this much of the pool's work, so that a thread that finishes
// takes the next thumb at once; a jump of the view waits at most about as long for the queue.
// Slow loads (full decodes) queue one per thread ahead, so that no thread waits for the loader
// between two pictures; a jump of the view then waits at most for one load per thread. Nothing
// is queued ahead before twice the pool's results have come back to measure the loads.
// Once a run is long (many results per thread back) the loads are known well and the round trip
// of a hand-over and a pick through the main thread is what keeps a thread waiting: the queue
// then holds about this much more of the pool's work, still bounded per thread.
constexpr qint64 kQueueAheadMicros = 5000;
constexpr int kQueueAheadMaxPerThread = 4;
constexpr int kLongRunResultsPerThread = 32;
constexpr qint64 kQueueAheadLongMicros = 40000;
constexpr int kQueueAheadLongMaxPerThread = 16;

// A file whose head (or, with whole set, all of it) is to be asked of the disk.
struct AheadFile
{
    QString Name;
    bool Whole = false;
};

void ReadAhead(std::vector<AheadFile>& files)
{
    const size_t n = std::min(files.size(), size_t(kReadAheadPerStep));
    for (size_t i = 0; i < n; ++i) {
        const QByteArray path = QFile::encodeName(files[i].Name);
        // Non-blocking: a FIFO that carries a picture's name must not hold the loader.
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        (void)::posix_fadvise(fd, 0, files[i].Whole ? kReadAheadWholeMaxBytes : kReadAheadBytes,
                              POSIX_FADV_WILLNEED);
        ::close(fd);
    }
    files.erase(files.begin(), files.begin() + qsizetype(n));
}

} // namespace

struct TThumbsLoader_Run
{
    std::shared_ptr<WorkerPool> Pool;
    std::vector<PickedThumb> ThumbsToExplore;
    std::vector<std::shared_ptr<TThumbsBrowser_Thumb_LoadThread>> NewThreads;
    int LastPicked = 0;
    std::pair<int, int> CodedKeptFor { -1, -1 }; // the displayed range far thumbs were told for
    int Current = 0;
    int SuggestedCurrent = 0;
    int LastTop = 0;
    int Count = 0;
    TThumbsBrowser_WaitResult LastWaitResult = wrSignaled;
    int SuggestionInterval = 50;
    std::chrono::steady_clock::time_point SuggestTick;
    bool AllExplored = false;
    int VisibleExploredCtr = 0;
    int VisibleExploredCtr_Last = 0;
    // Thumbs whose load came back empty once in this run: the next empty result is final.
    QSet<QUuid> CameBackEmpty;
    // Copies whose results were applied on the main thread: the loader thread frees them, so
    // that the main thread spends no time on their teardown.
    std::vector<std::unique_ptr<TThumbEx>> Spent;
    TTB_Browser_FileReaderFunction ThumbReader;
    // The read-ahead: files of the thumbs picked next that are to be asked of the disk, and
    // every file asked for in this run (by its head, and whole).
    std::vector<AheadFile> Ahead;
    QSet<QString> Hinted;
    QSet<QString> HintedWhole;

    PickedThumb* Find(const QUuid& id)
    {
        for (PickedThumb& p : ThumbsToExplore) {
            if (p.Id == id)
                return &p;
        }
        return nullptr;
    }
};

namespace {

// Whether a full decode of the file reads all of it: RAW pictures give their embedded preview
// and movies a frame, which a read of the whole file would only push out of the page cache.
bool DecodedWhole(const QString& fileName)
{
    const Platform::ImageCodec codec = Platform::CodecForExtension(QFileInfo(fileName).suffix());
    return codec != Platform::ImageCodec::Raw && codec != Platform::ImageCodec::Movie;
}

// The files of the thumbs the loader picks next (the displayed ones first, as the picks go),
// added to the read-ahead when they were not asked for yet in this run: their heads, or with
// whole set the next few pictures whole (those a decode reads whole).
void CollectAheadOnMain(TThumbsBrowser& b, TThumbsLoader_Run& r, bool whole, int poolThreads)
{
    const TTBThumbsList& all = b.AllThumbs();
    const TTBVisibleThumbsList& visible = b.VisibleThumbs();
    const int wanted = whole ? kReadAheadWholePerThread * poolThreads : kReadAheadFiles;
    int seen = 0;
    int examined = 0;
    auto enough = [&](TThumbEx* t) {
        if (t->SourceType() == st_File && t->ExploringStatus() == thbNotExplored) {
            ++seen;
            const QString& name = t->SourceFileName();
            const bool wholeFile = whole && DecodedWhole(name);
            QSet<QString>& hinted = wholeFile ? r.HintedWhole : r.Hinted;
            if (!hinted.contains(name)) {
                hinted.insert(name);
                r.Ahead.push_back({ name, wholeFile });
            }
        }
        return seen >= wanted || ++examined >= 8 * wanted;
    };
    const int count = all.Count();
    TThumbEx* current = r.Current >= 0 && r.Current < count ? all.Items(r.Current) : nullptr;
    for (int v = current ? std::max(visible.IndexOf(current), 0) : 0; v < visible.Count(); ++v) {
        if (enough(visible.Items(v)))
            return;
    }
    for (int i = std::max(r.Current, 0); i < count; ++i) {
        if (enough(all.Items(i)))
            return;
    }
}

} // namespace

// ==== Life =======================================================================================

TThumbsLoader::TThumbsLoader(const QUuid& theDBSessionGuid, TThumbsBrowser* theBrowser,
                             bool bMultithread, int theMultithread_Pool_Count,
                             int theMultithread_Timeout)
    : fDBSessionGuid(theDBSessionGuid)
    , fBrowser(theBrowser)
    , fMultithread(bMultithread)
    , fThreadPool_count(std::max(1, theMultithread_Pool_Count))
    , fThreadTimeout(std::max(0, theMultithread_Timeout))
    , TBCriticalSection(std::make_shared<std::mutex>())
    , fRun(std::make_unique<TThumbsLoader_Run>())
{
    if (fBrowser) {
        fBrowserAlive = fBrowser->fAlive.Token();
        fThumbLoadDemandAsyncHandler = fBrowser->OnThumbLoadDemandAsync;
        fLoadingSession = fBrowser->fLoadingSession.Session;
    }
}

TThumbsLoader::~TThumbsLoader()
{
    fTerminated = true;
    fThread.Wait(std::chrono::hours(1));
}

void TThumbsLoader::UnhookEvents()
{
    fOnDebug = nullptr;
    fOnAllThumbsLoaded = nullptr;
    fOnBeforeThumbLoaded = nullptr;
    fOnInitialized = nullptr;
    fOnThumbLoaded = nullptr;
}

void TThumbsLoader::Start()
{
    if (fStarted)
        return;
    fStarted = true;
    // The cache and the loading session of this run, taken on the main thread.
    if (fBrowser) {
        fCache = fBrowser->DB() ? fBrowser->DB()->Database() : nullptr;
        fDBSessionGuid = fBrowser->fLoaderDBSessionGuid;
    }
    if (fCache)
        TBDatabaseCriticalSection = fCache->SessionLock(fDBSessionGuid);
    if (!TBDatabaseCriticalSection && fLoadingSession)
        TBDatabaseCriticalSection = fLoadingSession->DatabaseLock();
    if (!TBDatabaseCriticalSection)
        TBDatabaseCriticalSection = std::make_shared<std::recursive_mutex>();
    // Nice values only go up without a privilege: the single-thread loader, whose cache and
    // file work runs at the lower priority, stays there for the whole run.
    if (fLoadingSession)
        fLoadingSession->ConfigurePool(fThreadPool_count,
                                       std::chrono::milliseconds(fThreadTimeout));
    fThread.Start([this] { Execute(); },
                  fMultithread ? ThreadPriority::Normal : ThreadPriority::Lower);
}

bool TThumbsLoader::IsFinished() const
{
    return !fStarted || fThread.IsFinished();
}

void TThumbsLoader::Terminate(bool bFreeOnTerminate, bool bWaitAllCompleted)
{
    fFreeOnTerminate = bFreeOnTerminate;
    fAllowSyncOnTerminate = bFreeOnTerminate;
    fWaitAllCompleted = bWaitAllCompleted;
    fTerminated = true;
}

bool TThumbsLoader::WaitFor(std::chrono::milliseconds timeout)
{
    return fThread.Wait(timeout);
}

// ==== Rules ======================================================================================

std::pair<int, int> TThumbsLoader::PickRange(int first, int last, int lastTop, int visibleCount)
{
    const int d = last - first;
    int b = first;
    int c = last;
    if (first - lastTop > d) {
        b += d / 2;
        c += d / 2;
    } else if (lastTop - first > d) {
        b -= d / 2;
        c -= d / 2;
    }
    return { std::max(b, 0), std::min(c, visibleCount - 1) };
}

// ==== Thread body ================================================================================

bool TThumbsLoader::Synchronize(const std::function<void()>& fn)
{
    if (fTerminated && !fAllowSyncOnTerminate)
        return false;
    bool ran = false;
    Platform::RunOnMainAndWait(
        [&] {
            // Terminate runs on the main thread: tested here, the rule holds without a gap.
            if (fTerminated && !fAllowSyncOnTerminate)
                return;
            fn();
            ran = true;
        },
        fBrowserAlive);
    return ran;
}

void TThumbsLoader::Execute()
{
    if (fTerminated || !fBrowser)
        return;
    TThumbsLoader_Run& r = *fRun;
    int n = 0;
    if (!Synchronize([&] { n = fBrowser->AllThumbsCount(); }) || n == 0)
        return; // an empty run raises nothing
    Synchronize([&] { fRunningSynch = true; });
    if (fMultithread)
        r.Pool = std::make_shared<WorkerPool>();

    r.LastWaitResult = wrSignaled;
    r.AllExplored = false;
    r.Current = 0;
    r.LastTop = 0;
    r.SuggestedCurrent = 0;
    r.SuggestionInterval = 50;
    r.SuggestTick = std::chrono::steady_clock::now();
    r.VisibleExploredCtr = 0;
    r.VisibleExploredCtr_Last = 0;
    r.Count = n;
    r.Ahead.clear();
    r.Hinted.clear();
    r.HintedWhole.clear();

    if (fMultithread)
        RunMulti();
    while (!fMultithread && fBrowserAlive.IsAlive() && !fTerminated && !r.AllExplored) {
        RoundSingle();
        if (fTerminated)
            break;
        if (r.Current < r.Count - 1)
            ++r.Current;
        else
            RecountOnMain();
    }

    if (fCache)
        fCache->CommitBatches(true);
    if (!fTerminated) {
        Synchronize([&] {
            if (fBrowser->OnfinishedLoading)
                fBrowser->OnfinishedLoading(fBrowser);
        });
    }
    if (fTerminated)
        Synchronize([&] { PutBackOnMain(); });
    if (fMultithread)
        CleanUpMulti();
    r.ThumbsToExplore.clear();
    r.Spent.clear();
    Synchronize([&] { fRunningSynch = false; });
}

void TThumbsLoader::RecountOnMain()
{
    TThumbsLoader_Run& r = *fRun;
    Synchronize([&] {
        const TTBThumbsList& all = fBrowser->AllThumbs();
        r.Count = all.Count();
        r.AllExplored = std::all_of(all.List().begin(), all.List().end(), [](TThumbEx* t) {
            return t->ExploringStatus() == thbExplored;
        });
    });
    r.Current = 0;
}

// ---- Multithread -------------------------------------------------------------------------------

namespace {

// How many workers may wait in the pool's queue ahead of its threads (see kQueueAheadMicros),
// and whether the run counts as long.
int QueueAhead(const WorkerPool* pool, int poolCount, bool* longRun = nullptr)
{
    const int results = pool ? pool->Results.load() : 0;
    const bool isLong = results >= kLongRunResultsPerThread * poolCount;
    if (longRun)
        *longRun = isLong;
    if (results < 2 * poolCount)
        return 0;
    const qint64 mean = pool->MeanLoadMicros.load();
    const qint64 fit = qint64(poolCount) * (isLong ? kQueueAheadLongMicros : kQueueAheadMicros)
        / std::max<qint64>(mean, 1);
    const int most = isLong ? kQueueAheadLongMaxPerThread : kQueueAheadMaxPerThread;
    return int(std::clamp<qint64>(fit, poolCount, qint64(most) * poolCount));
}

} // namespace

int TThumbsLoader::FreePlaces() const
{
    if (fLoadingSession)
        return fLoadingSession->FreePlaces(QueueAhead(fRun->Pool.get(), fThreadPool_count));
    const int out = fRun->Pool ? fRun->Pool->ThreadCount() : 0;
    return std::clamp(MaxWorkersInFlight() - out, 0, fThreadPool_count);
}

void TThumbsLoader::RunMulti()
{
    TThumbsLoader_Run& r = *fRun;
    const std::shared_ptr<WorkerPool> pool = r.Pool;
    // The longest the loader sleeps with workers out: places freed by a time-out and the view's
    // scrolling are seen within it.
    constexpr std::chrono::milliseconds slice(20);
    while (fBrowserAlive.IsAlive() && !fTerminated && !r.AllExplored) {
        pool->Arrived.ResetEvent();
        const int places = FreePlaces();
        r.LastPicked = 0;
        // Finished copies go back and free places are filled in one call of the main thread.
        // Heads are read ahead only while pictures come from their files, not from the cache.
        const bool readAhead = pool->LastReadSource.load();
        const bool slowLoads
            = pool->Results.load() > 0 && pool->MeanLoadMicros.load() > kQueueAheadMicros;
        if (!Synchronize([&] {
                HandOverOnMain();
                PickOnMain(places);
                if (readAhead)
                    CollectAheadOnMain(*fBrowser, r, slowLoads, fThreadPool_count);
            }))
            break;
        LaunchPicked();
        r.Spent.clear();
        if (fTerminated)
            break;
        ReadAhead(r.Ahead);
        if (r.LastPicked == 0 && pool->ThreadCount() == 0 && !pool->HasDone()) {
            // Nothing out and nothing left from the current index on: look from the start.
            RecountOnMain();
            if (r.AllExplored)
                break;
        }
        // A long run goes back to the main thread once about half the queue ahead has come
        // back, or when the workers out run as low as the pool's threads.
        bool longRun = false;
        const int ahead = QueueAhead(pool.get(), fThreadPool_count, &longRun);
        pool->WakeAtDone.store(longRun ? std::max(1, ahead / 2) : 1);
        pool->WakeAtOut.store(longRun ? fThreadPool_count : std::numeric_limits<int>::max());
        if (!longRun || !pool->WakeDue())
            (void)pool->Arrived.WaitFor(slice);
        CancelLongReads();
        // The workers' cache writes go in short batches: an old one is committed here when no
        // further write came to commit it.
        if (fCache)
            fCache->CommitBatches(false);
    }
    if (pool->HasDone())
        Synchronize([&] { HandOverOnMain(); });
    FlushCacheWrites();
}

void TThumbsLoader::PickOnMain(int maxPicks)
{
    TThumbsLoader_Run& r = *fRun;
    TThumbsBrowser* b = fBrowser;
    const TTBThumbsList& all = b->AllThumbs();
    const TTBVisibleThumbsList& visible = b->VisibleThumbs();

    // Copies whose worker could not start: their thumbs are loaded again.
    for (auto it = r.ThumbsToExplore.begin(); it != r.ThumbsToExplore.end();) {
        if (it->LaunchFailed) {
            if (TThumbEx* t = b->ThumbByUniqueID(it->Id);
                t && t->ExploringStatus() == thbExploreInProcess)
                t->SetExploringStatus(thbNotExplored);
            it = r.ThumbsToExplore.erase(it);
        } else {
            ++it;
        }
    }

    const std::pair<int, int> shown = DisplayedRangeOnMain();
    const std::pair<int, int> range
        = PickRange(shown.first, shown.second, r.LastTop, visible.Count());
    // The view moved: thumbs it left far behind let their coded pictures go.
    if (shown != r.CodedKeptFor) {
        r.CodedKeptFor = shown;
        (void)b->LetFarCodedGo(shown);
    }
    // A look without a free place picks nothing: a jump of the view stays for the next pick.
    if (maxPicks > 0)
        r.LastTop = shown.first;
    r.Current = SuggestOnMain(range.first, range.second, r.Current);

    int picked = 0;
    auto examine = [&](TThumbEx* t, int absIdx, int visibleIdx) {
        const TTB_SourceType type = t->SourceType();
        if (type != st_General && !TB_SourceTypesLoadable().Contains(type)) {
            t->SetExploringStatus(thbExplored);
            return;
        }
        if (t->ExploringStatus() != thbNotExplored || r.Find(t->UniqueID()))
            return;
        PickedThumb p;
        p.Id = t->UniqueID();
        p.UniqueName = t->Unique_Name();
        p.Copy = TB_MakeWorkerCopy(*t);
        p.Copy->ThumbTag = absIdx;
        p.WantedSoon = b->PictureWantedSoon(t, visibleIdx, shown);
        p.Reader = b->ExternalReader(Platform::ExtractFileExt(t->SourceFileName()));
        t->SetExploringStatus(thbExploreInProcess);
        r.ThumbsToExplore.push_back(std::move(p));
        ++picked;
        ++r.LastPicked;
    };

    const int count = all.Count();
    TThumbEx* currentThumb = r.Current >= 0 && r.Current < count ? all.Items(r.Current) : nullptr;
    int v = currentThumb ? visible.IndexOf(currentThumb) : -1;
    v = std::max(v, 0);
    int lastExamined = -1;
    for (; v < visible.Count() && picked < maxPicks; ++v) {
        TThumbEx* t = visible.Items(v);
        lastExamined = all.IndexOf(t);
        examine(t, lastExamined, v);
    }
    if (picked > 0)
        r.Current = std::max(lastExamined, 0);
    if (picked >= maxPicks)
        return; // the pool is full (or no place is free)
    int i = std::max(r.Current, 0);
    for (; i < count && picked < maxPicks; ++i)
        examine(all.Items(i), i, -1);
    r.Current = i < count ? i : std::max(count - 1, 0);
}

int TThumbsLoader::SuggestOnMain(int b, int c, int current) const
{
    const TThumbsLoader_Run& r = *fRun;
    const TTBThumbsList& all = fBrowser->AllThumbs();
    const TTBVisibleThumbsList& visible = fBrowser->VisibleThumbs();
    const int count = visible.Count();
    b = std::max(b, 0);
    c = std::min(c, count - 1);
    const bool wrap = r.VisibleExploredCtr_Last >= count;
    auto notExplored = [&](int v) { return visible.Items(v)->ExploringStatus() == thbNotExplored; };
    // The first thumb to load among the visible ones from `from` to `to`, or -1.
    auto within = [&](int from, int to) {
        for (int v = std::max(from, 0); v <= std::min(to, count - 1); ++v) {
            if (notExplored(v))
                return v;
        }
        return -1;
    };
    // The search from the current thumb counts only when it lands in [b, c], and so does the
    // search from b unless it may wrap: neither looks past the displayed range, so that a pick
    // costs no walk over the thumbs already loaded between the view and the loading front.
    TThumbEx* currentThumb = current >= 0 && current < all.Count() ? all.Items(current) : nullptr;
    const int start = currentThumb ? std::max(visible.IndexOf(currentThumb), 0) : 0;
    int found = within(std::max(start, b), c);
    if (found < 0 && wrap && start > b)
        found = within(b, std::min(start - 1, c));
    if (found < 0) {
        if (wrap) {
            found = within(b, count - 1);
            if (found < 0)
                found = within(0, std::min(b, count) - 1);
        } else {
            found = within(b, c);
        }
        if (found < 0)
            return current;
    }
    return all.IndexOf(visible.Items(found));
}

std::pair<int, int> TThumbsLoader::DisplayedRangeOnMain() const
{
    if (fDisplayedRange)
        return fDisplayedRange();
    // Before the grid has a displayed range (a hidden or unsized view) the whole list counts.
    const int first = fBrowser->FirstDisplayedIdx();
    const int last = fBrowser->LastDisplayedIdx();
    if (first < 0 || last < 0)
        return { 0, fBrowser->ThumbsCount() - 1 };
    return { first, last };
}

void TThumbsLoader::LaunchPicked()
{
    TThumbsLoader_Run& r = *fRun;
    const std::shared_ptr<WorkerPool> pool = r.Pool;
    const bool cacheActive = fCache && fCache->DBActive();
    // The finished callback: runs on the worker's thread while it holds the clean-up lock.
    const std::weak_ptr<WorkerPool> weakPool = pool;
    TThumbsBrowser_Thumb_LoadThread_Event loaded = [weakPool](
                                                       TThumbsBrowser_Thumb_LoadThread* sender,
                                                       std::unique_ptr<TThumbEx>& copy) {
        const std::shared_ptr<WorkerPool> p = weakPool.lock();
        Q_ASSERT_X(copy != nullptr, "KVRComps_ThumbsBrowser_Loader.cpp", "no thumb");
        if (!p || !copy)
            return;
        bool registered = false;
        int out = 0; // workers launched and not back
        {
            std::lock_guard guard(p->ThreadsLock);
            const auto it = std::find_if(p->Threads.begin(), p->Threads.end(),
                                         [sender](const auto& w) { return w.get() == sender; });
            if (it != p->Threads.end()) {
                p->Threads.erase(it);
                registered = true;
            }
            out = int(p->Threads.size());
        }
        if (registered) {
            p->LastReadSource.store(sender->ReadSource());
            const qint64 took
                = std::chrono::duration_cast<std::chrono::microseconds>(sender->LoadTime()).count();
            const qint64 mean = p->MeanLoadMicros.load();
            p->MeanLoadMicros.store(p->Results++ == 0 ? took : (3 * mean + took) / 4);
            int done = 0;
            {
                std::lock_guard guard(p->DoneLock);
                p->Done.push_back(std::move(copy));
                done = int(p->Done.size());
            }
            if (done >= p->WakeAtDone.load() || out <= p->WakeAtOut.load())
                p->Arrived.SetEvent();
        }
    };

    r.NewThreads.clear();
    // The cache is asked for every picked copy here, under one hold of the session's lock, so
    // that the workers do not queue at the lock one after the other: a hit is only decoded on its
    // worker, a miss goes straight to its file.
    std::vector<std::shared_ptr<TTB_DB_ThumbValues>> records(r.ThumbsToExplore.size());
    std::vector<bool> looked(r.ThumbsToExplore.size(), false);
    if (cacheActive && !fWorkerLoadBody && TBDatabaseCriticalSection) {
        std::vector<TTB_DB_Lookup> lookups;
        std::vector<size_t> asked;
        for (size_t i = 0; i < r.ThumbsToExplore.size(); ++i) {
            PickedThumb& p = r.ThumbsToExplore[i];
            if (p.Launched || !p.Copy || p.Copy->ExploringStatus() != thbNotExplored
                || !TB_CacheLookupApplies(*p.Copy) || p.Copy->StoreType() != tbstore_Thumb)
                continue;
            p.Copy->PrepareDBLookup(lookups.emplace_back());
            asked.push_back(i);
        }
        if (!lookups.empty()) {
            std::lock_guard guard(*TBDatabaseCriticalSection);
            bool answered = false;
            try {
                if (fCache->DBActive()) {
                    fCache->ThumbsLookUp(fDBSessionGuid, lookups);
                    answered = true;
                }
            } catch (...) {
                // Unanswered: each worker asks the cache itself.
            }
            if (answered) {
                for (size_t k = 0; k < asked.size(); ++k) {
                    looked[asked[k]] = true;
                    if (lookups[k].Read && !lookups[k].Values.Jpeg.isEmpty())
                        records[asked[k]]
                            = std::make_shared<TTB_DB_ThumbValues>(std::move(lookups[k].Values));
                }
            }
        }
    }
    std::vector<QUuid> ids;
    for (size_t i = 0; i < r.ThumbsToExplore.size(); ++i) {
        PickedThumb& p = r.ThumbsToExplore[i];
        if (p.Launched || !p.Copy || p.Copy->ExploringStatus() != thbNotExplored)
            continue;
        p.Copy->SetExploringStatus(thbExploreInProcess);
        auto worker = std::make_shared<TThumbsBrowser_Thumb_LoadThread>();
        const QString fileName = p.Copy->SourceFileName();
        worker->Init(cacheActive, cacheActive, fileName, std::move(p.Copy), this, loaded,
                     TBCriticalSection, TBDatabaseCriticalSection, fCache, fDBSessionGuid,
                     pool->Cleanup, pool->Event, pool->Counter, p.Reader,
                     fThumbLoadDemandAsyncHandler);
        worker->SetLoadingSession(fLoadingSession);
        worker->SetLoadBody(fWorkerLoadBody);
        worker->SetBeforeLoad(fBeforeLoad);
        if (cacheActive)
            worker->SetCacheWriter(pool->Writer);
        if (looked[i])
            worker->SetCacheLookup(std::move(records[i]), p.WantedSoon);
        p.Launched = true;
        r.NewThreads.push_back(std::move(worker));
        ids.push_back(p.Id);
    }
    if (r.NewThreads.empty())
        return;
    {
        std::lock_guard guard(pool->ThreadsLock);
        pool->Threads.insert(pool->Threads.end(), r.NewThreads.begin(), r.NewThreads.end());
    }
    // Counted in and queued all at once; the pool's waiting threads are woken once for all.
    const std::vector<bool> runs = TThumbsBrowser_Thumb_LoadThread::LaunchAll(r.NewThreads);
    for (size_t i = 0; i < r.NewThreads.size(); ++i) {
        if (runs[i])
            continue;
        const auto& worker = r.NewThreads[i];
        {
            std::lock_guard guard(pool->ThreadsLock);
            std::erase(pool->Threads, worker);
        }
        if (PickedThumb* p = r.Find(ids[i]))
            p->LaunchFailed = true;
    }
}

void TThumbsLoader::FlushCacheWrites()
{
    const std::shared_ptr<WorkerPool>& pool = fRun->Pool;
    if (!pool || !fCache || !TBDatabaseCriticalSection)
        return;
    try {
        pool->Writer->Flush(*fCache, *TBDatabaseCriticalSection, fDBSessionGuid);
    } catch (...) {
        // What the cache refused stays out of it; the thumbs are loaded all the same.
    }
}

void TThumbsLoader::HandOverOnMain()
{
    std::vector<std::unique_ptr<TThumbEx>> taken;
    {
        std::lock_guard guard(fRun->Pool->DoneLock);
        taken.swap(fRun->Pool->Done);
    }
    for (auto it = taken.rbegin(); it != taken.rend(); ++it)
        ApplyResultOnMain(std::move(*it));
}

void TThumbsLoader::ApplyResultOnMain(std::unique_ptr<TThumbEx> spent)
{
    TThumbsLoader_Run& r = *fRun;
    TThumbEx* const copy = spent.get();
    r.Spent.push_back(std::move(spent));
    TThumbsBrowser* b = fBrowser;
    const TTBThumbsList& all = b->AllThumbs();
    const QUuid id = copy->UniqueID();
    QString pickedName = copy->Unique_Name();
    if (PickedThumb* p = r.Find(id)) {
        pickedName = p->UniqueName;
        std::erase_if(r.ThumbsToExplore, [&](const PickedThumb& q) { return q.Id == id; });
    }
    copy->SetExploringStatus(thbExplored);
    const int idx = copy->ThumbTag;
    TThumbEx* target = idx >= 0 && idx < all.Count() ? all.Items(idx) : nullptr;

    // Moved to another index, or filled anew meanwhile: load it again.
    if (!target || target->UniqueID() != id || target->Unique_Name() != pickedName) {
        if (TThumbEx* same = b->ThumbByUniqueID(id);
            same && same->ExploringStatus() == thbExploreInProcess)
            same->SetExploringStatus(thbNotExplored);
        return;
    }
    if (!copy->Adjourned()) {
        // Nothing loaded: tried once more in this run, then shown as not available.
        if (!r.CameBackEmpty.contains(id)) {
            r.CameBackEmpty.insert(id);
            if (target->ExploringStatus() == thbExploreInProcess)
                target->SetExploringStatus(thbNotExplored);
            return;
        }
        target->SetAdjournedTrue();
    } else if (target->SourceType() == st_General) {
        target->AssignInfo(copy, false);
    } else {
        target->AssignFileLoadingInfo(copy);
        // A picture the cache holds stays only coded in the thumb; the view's pictures come
        // from the browser's bounded set of pixel buffers. Far from the view not even coded.
        if (target->StoreType() == tbstore_Thumb) {
            target->KeepCodedOnly();
            (void)b->LetCodedGoIfFar(target, DisplayedRangeOnMain());
        }
    }
    target->SetExploringStatus(thbExplored);
    if (fOnThumbLoaded)
        fOnThumbLoaded(this, idx);
    if (!target->Visible())
        return;
    ++r.VisibleExploredCtr;
    const int visibleCount = b->ThumbsCount();
    if (r.VisibleExploredCtr == visibleCount && visibleCount != r.VisibleExploredCtr_Last) {
        r.VisibleExploredCtr_Last = r.VisibleExploredCtr;
        if (fOnDebug)
            fOnDebug(this);
        if (fOnAllThumbsLoaded)
            fOnAllThumbsLoaded(this);
    }
}

void TThumbsLoader::PutBackOnMain()
{
    for (const PickedThumb& p : fRun->ThumbsToExplore) {
        if (TThumbEx* t = fBrowser->ThumbByUniqueID(p.Id);
            t && t->ExploringStatus() == thbExploreInProcess)
            t->SetExploringStatus(thbNotExplored);
    }
}

// A reader stuck in a damaged or hostile file holds its place no longer than the read's time
// limit: its decode is cancelled, and its thumb comes back with the file's shell icon.
void TThumbsLoader::CancelLongReads()
{
    const std::shared_ptr<WorkerPool> pool = fRun->Pool;
    if (!pool)
        return;
    std::lock_guard guard(pool->ThreadsLock);
    for (const auto& w : pool->Threads) {
        if (w)
            (void)w->CancelReadPast(fReadTimeLimit);
    }
}

void TThumbsLoader::CleanUpMulti()
{
    TThumbsLoader_Run& r = *fRun;
    const std::shared_ptr<WorkerPool> pool = r.Pool;
    if (!pool)
        return;
    {
        std::lock_guard guard(pool->ThreadsLock);
        for (const auto& w : pool->Threads) {
            try {
                w->Abort();
            } catch (...) {
            }
        }
    }
    std::chrono::milliseconds wait = 0ms;
    if (fTerminated)
        wait = fWaitAllCompleted ? 800ms : (fFreeOnTerminate ? 0ms : 100ms);
    r.LastWaitResult = pool->Event->WaitFor(wait);
    // The writes left go now; a worker that comes later writes its record itself.
    pool->Writer->Close();
    FlushCacheWrites();
    if (fCache)
        fCache->CommitBatches(true);
    // From here on a worker that comes back frees its copy and reports nothing; what it shares
    // (the lock, the event, the counter) is shared-owned and stays valid for it.
    {
        std::lock_guard guard(pool->Cleanup->Lock);
        pool->Cleanup->Closed = true;
        {
            std::lock_guard done(pool->DoneLock);
            pool->Done.clear();
        }
        std::lock_guard threads(pool->ThreadsLock);
        pool->Threads.clear();
    }
    r.NewThreads.clear();
}

// ---- Single thread -----------------------------------------------------------------------------

void TThumbsLoader::RoundSingle()
{
    TThumbsLoader_Run& r = *fRun;
    const auto now = std::chrono::steady_clock::now();
    if (now - r.SuggestTick > std::chrono::milliseconds(r.SuggestionInterval)) {
        const bool made = Synchronize([&] {
            const int allCount = fBrowser->AllThumbsCount();
            const int visibleCount = fBrowser->ThumbsCount();
            r.SuggestionInterval = allCount == 0 || visibleCount * 2 > allCount ? 50 : 20;
            const std::pair<int, int> shown = DisplayedRangeOnMain();
            r.SuggestedCurrent = SuggestOnMain(shown.first, shown.second, r.Current);
            r.LastTop = shown.first;
        });
        if (made) {
            r.SuggestTick = now;
            r.Current = r.SuggestedCurrent;
        }
    }

    std::unique_ptr<TThumbEx> t;
    Synchronize([&] {
        const TTBThumbsList& all = fBrowser->AllThumbs();
        if (r.Current < 0 || r.Current >= all.Count())
            return;
        TThumbEx* source = all.Items(r.Current);
        if (source->ExploringStatus() != thbNotExplored)
            return;
        t = TB_MakeWorkerCopy(*source);
        t->ThumbTag = r.Current;
        PickedThumb p;
        p.Id = source->UniqueID();
        p.UniqueName = source->Unique_Name();
        p.Launched = true;
        r.ThumbsToExplore.push_back(std::move(p));
        source->SetExploringStatus(thbExploreInProcess);
        if (fOnDebug)
            fOnDebug(this);
        if (fOnBeforeThumbLoaded)
            fOnBeforeThumbLoaded(this);
        r.ThumbReader
            = fBrowser->ExternalReader(Platform::ExtractFileExt(source->SourceFileName()));
    });
    if (!t)
        return;
    if (fBeforeLoad)
        fBeforeLoad(t->SourceFileName());
    try {
        if (fCache && fCache->DBActive()) {
            SingleLookupAndLoad(t.get());
        } else {
            SingleLoadFromSource(t.get());
            if (t->Adjourned())
                t->TurnBufferUpright();
        }
        t->RefreshCaptions();
    } catch (...) {
        // The copy is handed back as far as it got.
    }
    TThumbEx* raw = t.release();
    const bool handed = Synchronize([&] { ApplyResultOnMain(std::unique_ptr<TThumbEx>(raw)); });
    if (!handed)
        delete raw; // skipped: the thumb is put back when the run ends
    r.Spent.clear();
}

void TThumbsLoader::SingleLoadFromSource(TThumbEx* t)
{
    if (t->SourceType() != st_General || !fThumbLoadDemandAsyncHandler)
        t->RetrieveFromSourceFile_EX(t->SourceFileName(), fRun->ThumbReader, nullptr, false);
    else
        fThumbLoadDemandAsyncHandler(this, t);
    std::this_thread::yield();
}

void TThumbsLoader::SingleLookupAndLoad(TThumbEx* t)
{
    TThumbsBrowser_DB* cache = fCache.get();
    bool fromSource = false;
    if (t->Source_IS_WPD()) {
        SingleLoadFromSource(t);
        fromSource = true;
    } else {
        std::lock_guard guard(*TBDatabaseCriticalSection);
        const TTB_DB_ThumbExistResult found = t->ExistsinDB(nullptr, cache, fDBSessionGuid);
        switch (found.MatchType) {
        case TERcdExistsWithOldParams:
            if (t->RetrieveFromDB(nullptr, cache, fDBSessionGuid, false)) {
                t->RetrieveParamsfromSourceFile(t->SourceFileName());
            } else {
                SingleLoadFromSource(t);
                fromSource = true;
            }
            break;
        case TERcdExists:
            if (!t->RetrieveFromDB(nullptr, cache, fDBSessionGuid, false)) {
                SingleLoadFromSource(t);
                fromSource = true;
            }
            break;
        default:
            SingleLoadFromSource(t);
            fromSource = true;
            break;
        }
        // The cache keeps the picture as decoded (a picture read from the cache is already
        // upright and is never written back: its record matches or gets its parameters only).
        if (t->CanSaveToDB() && t->Adjourned())
            (void)t->SaveToDB(nullptr, cache, fDBSessionGuid, true);
    }
    if (fromSource && t->Adjourned())
        t->TurnBufferUpright();
}

// ==== Browser side ===============================================================================

namespace {

class DBCacheLink : public TThumbsBrowser_CacheLink
{
public:
    explicit DBCacheLink(std::shared_ptr<TThumbsBrowser_DB> db)
        : fDB(std::move(db))
    {
    }
    bool Active() const override { return fDB && fDB->DBActive(); }
    void DeleteRcd(const QString& uniqueName, const QUuid& session) override
    {
        if (fDB)
            fDB->DeleteRcd(session, uniqueName);
    }
    QUuid OpenSession(int timeoutMs) override
    {
        if (!fDB)
            return {};
        if (!fDB->Started())
            (void)fDB->Start();
        return fDB->SessionInit(nullptr, timeoutMs);
    }
    std::shared_ptr<TThumbsBrowser_DB> Database() const override { return fDB; }

private:
    std::shared_ptr<TThumbsBrowser_DB> fDB;
};

} // namespace

std::unique_ptr<TThumbsBrowser_CacheLink>
TThumbsBrowser::MakeCacheLink(std::shared_ptr<TThumbsBrowser_DB> cache)
{
    return std::make_unique<DBCacheLink>(std::move(cache));
}

bool TThumbsBrowser::SetCacheFolder(const QString& folder, const QString& table, QString* error)
{
    QString why;
    auto cache = std::make_shared<TThumbsBrowser_DB>(this);
    bool ok = Platform::EnsurePrivateFolder(folder, &why);
    if (ok && !cache->SetDBLocation(folder)) {
        ok = false;
        why = QStringLiteral("The cache folder cannot be used: ") + folder;
    }
    if (ok && !cache->SetDBTableName(table)) {
        ok = false;
        why = QStringLiteral("The cache table name cannot be used: ") + table;
    }
    if (ok)
        (void)cache->SetDBActive(true);
    if (!cache->Start() && ok) {
        ok = false;
        why = cache->LastError();
    }
    SetCache(MakeCacheLink(cache));
    if (fSetUp) {
        fLoaderDBSessionGuid = fDB->OpenSession(800);
        if (fLoader && !fLoader->Started())
            fLoader->fDBSessionGuid = fLoaderDBSessionGuid;
    }
    if (error)
        *error = ok ? QString() : why;
    return ok;
}

TThumbsBrowser::TLoadingSessionJoin::TLoadingSessionJoin()
    : Session(std::make_shared<TThumbsBrowser_LoadingSession>())
{
}

TThumbsBrowser::TLoadingSessionJoin::~TLoadingSessionJoin()
{
    Join();
}

void TThumbsBrowser::TLoadingSessionJoin::Join()
{
    // Workers of stopped loaders may still be ending; their copies point at the browser's
    // options, so the browser waits for them (their loaders aborted them, which cuts their
    // decoding short).
    // A worker stuck in a read (a dead network disk) keeps the browser waiting: its copies
    // point at the browser, which must not go before it.
    while (Session && !Session->WaitNoWorkers(std::chrono::seconds(30)))
        qWarning("Thumbnail load workers still running after 30 s; waiting on");
}
