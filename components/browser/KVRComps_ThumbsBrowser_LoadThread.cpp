// The thumb load worker, its counter, its event and the browser's loading session.

#include "KVRComps_ThumbsBrowser_LoadThread.h"

#include "KVRComps_ThumbsBrowser_DB.h"

#include <QFileInfo>

#include <algorithm>

// ==== Event and counter ==========================================================================

void TThumbsBrowser_LoadEvent::SetEvent()
{
    {
        std::lock_guard guard(fLock);
        fSet = true;
    }
    fCond.notify_all();
}

void TThumbsBrowser_LoadEvent::ResetEvent()
{
    std::lock_guard guard(fLock);
    fSet = false;
}

TThumbsBrowser_WaitResult TThumbsBrowser_LoadEvent::WaitFor(std::chrono::milliseconds timeout)
{
    try {
        std::unique_lock lock(fLock);
        return fCond.wait_for(lock, timeout, [this] { return fSet; }) ? wrSignaled : wrTimeout;
    } catch (...) {
        return wrError;
    }
}

int TThumbsBrowser_Thumb_LoadThread_Counter::IncCounter()
{
    std::lock_guard guard(fLock);
    return ++fValue;
}

int TThumbsBrowser_Thumb_LoadThread_Counter::DecCounter()
{
    std::lock_guard guard(fLock);
    if (fValue > 0)
        --fValue;
    return fValue;
}

void TThumbsBrowser_Thumb_LoadThread_Counter::SetCounter(int v)
{
    std::lock_guard guard(fLock);
    fValue = v;
}

int TThumbsBrowser_Thumb_LoadThread_Counter::value() const
{
    std::lock_guard guard(fLock);
    return fValue;
}

int TThumbsBrowser_Thumb_LoadThread_Counter::IncCounterAndReset(TThumbsBrowser_LoadEvent& event)
{
    std::lock_guard guard(fLock);
    ++fValue;
    event.ResetEvent();
    return fValue;
}

int TThumbsBrowser_Thumb_LoadThread_Counter::AddAndReset(int n, TThumbsBrowser_LoadEvent& event)
{
    std::lock_guard guard(fLock);
    fValue += std::max(n, 0);
    if (n > 0)
        event.ResetEvent();
    return fValue;
}

int TThumbsBrowser_Thumb_LoadThread_Counter::DecCounterAndSignal(TThumbsBrowser_LoadEvent& event)
{
    std::lock_guard guard(fLock);
    if (fValue > 0)
        --fValue;
    if (fValue == 0)
        event.SetEvent();
    return fValue;
}

// ==== Loading session and its worker pool ========================================================

// One thread of the pool.
struct PoolSlot
{
    std::thread Thread;
    bool Busy = false;
    bool Ended = false;
    std::chrono::steady_clock::time_point Started;
};

struct TThumbsBrowser_LoadingSession::Pool
{
    mutable std::mutex Lock;
    std::condition_variable Cond;
    std::deque<std::function<void()>> Queue;
    std::list<PoolSlot> Slots; // a slot's address stays while its thread runs
    int Size = 1;
    std::chrono::milliseconds Timeout { 3000 };
    int Alive = 0;
    int Idle = 0;
    bool Stopping = false;

    // Under Lock. Threads running a worker past the time-out (and, in *busy, all running one).
    int LateWorkers(std::chrono::steady_clock::time_point now, int* busy = nullptr) const;

    // Under Lock. Starts the threads that the bodies just queued (the last `queued` of the
    // queue) need; false, with those bodies taken out again, when none can run them.
    bool StartThreadsFor(const std::shared_ptr<Pool>& self, size_t queued);

    // Under Lock. The threads that ended, taken out of the list for joining.
    std::vector<std::thread> TakeEnded()
    {
        std::vector<std::thread> ended;
        for (auto it = Slots.begin(); it != Slots.end();) {
            if (it->Ended && it->Thread.get_id() != std::this_thread::get_id()) {
                ended.push_back(std::move(it->Thread));
                it = Slots.erase(it);
            } else {
                ++it;
            }
        }
        return ended;
    }
};

namespace {

void JoinAll(std::vector<std::thread>& threads)
{
    // An ended thread has only its own return left: joining it is quick.
    for (std::thread& t : threads) {
        if (t.joinable())
            t.join();
    }
}

} // namespace

TThumbsBrowser_LoadingSession::TThumbsBrowser_LoadingSession()
    : fPool(std::make_shared<Pool>())
    , fDatabaseLock(std::make_shared<std::recursive_mutex>())
{
}

TThumbsBrowser_LoadingSession::~TThumbsBrowser_LoadingSession()
{
    std::vector<std::thread> ended;
    {
        std::lock_guard guard(fPool->Lock);
        fPool->Stopping = true;
        // What no thread took any more runs nowhere: its workers were aborted by their loaders.
        fPool->Queue.clear();
    }
    fPool->Cond.notify_all();
    {
        std::unique_lock lock(fPool->Lock);
        // The idle threads end at once; a thread in a worker is left to end on its own.
        fPool->Cond.wait_for(lock, std::chrono::seconds(5), [this] {
            return std::all_of(fPool->Slots.begin(), fPool->Slots.end(),
                               [](const PoolSlot& s) { return s.Ended || s.Busy; });
        });
        ended = fPool->TakeEnded();
        for (PoolSlot& s : fPool->Slots) {
            if (s.Thread.joinable())
                s.Thread.detach();
        }
    }
    JoinAll(ended);
}

void TThumbsBrowser_LoadingSession::ConfigurePool(int size, std::chrono::milliseconds timeout)
{
    {
        std::lock_guard guard(fPool->Lock);
        fPool->Size = std::max(1, size);
        fPool->Timeout = std::max(timeout, std::chrono::milliseconds(1));
    }
    fPool->Cond.notify_all(); // threads above a smaller size end
}

int TThumbsBrowser_LoadingSession::Pool::LateWorkers(std::chrono::steady_clock::time_point now,
                                                     int* busy) const
{
    int running = 0, late = 0;
    for (const PoolSlot& s : Slots) {
        if (!s.Busy)
            continue;
        ++running;
        if (now - s.Started >= Timeout)
            ++late;
    }
    if (busy)
        *busy = running;
    return late;
}

int TThumbsBrowser_LoadingSession::FreePlaces(int ahead) const
{
    std::lock_guard guard(fPool->Lock);
    int busy = 0;
    const int late = fPool->LateWorkers(std::chrono::steady_clock::now(), &busy);
    const int queued = int(fPool->Queue.size());
    ahead = std::max(ahead, 0);
    const int places = std::min(fPool->Size + ahead - (busy - late) - queued,
                                2 * fPool->Size + ahead - busy - queued);
    return std::max(places, 0);
}

int TThumbsBrowser_LoadingSession::PoolThreads() const
{
    std::lock_guard guard(fPool->Lock);
    return fPool->Alive;
}

void TThumbsBrowser_LoadingSession::WakeThreads()
{
    fPool->Cond.notify_all();
}

bool TThumbsBrowser_LoadingSession::Pool::StartThreadsFor(const std::shared_ptr<Pool>& self,
                                                          size_t queued)
{
    // A thread more while the waiting ones cannot take the queue and fewer than Size threads
    // run within the time-out, within twice the pool; the queue ahead waits for a thread.
    // At most one thread for each body queued.
    const auto now = std::chrono::steady_clock::now();
    auto wanted = [&] {
        return int(Queue.size()) > Idle && Alive < 2 * Size && Alive - LateWorkers(now) < Size;
    };
    for (size_t started = 0; started < queued && wanted(); ++started) {
        PoolSlot& slot = Slots.emplace_back();
        try {
            // Registered like every self-freeing thread: a thread left running a worker when
            // its session goes is still joined at exit.
            slot.Thread
                = std::thread([pool = self, slotPtr = static_cast<void*>(&slot),
                               ticket = Platform::ThreadRegistry::Instance().Register()]() mutable {
                      PoolThreadBody(pool, slotPtr);
                      pool.reset();
                      ticket.Release();
                  });
            ++Alive;
        } catch (const std::system_error& e) {
            qWarning("Cannot start a load worker thread: %s", e.what());
            Slots.pop_back();
            if (Alive == 0) {
                // Nothing can run what was just queued.
                Queue.erase(Queue.end() - std::ptrdiff_t(queued), Queue.end());
                return false;
            }
            break;
        }
    }
    return true;
}

bool TThumbsBrowser_LoadingSession::QueueWorker(std::function<void()> body, bool wake)
{
    std::vector<std::thread> ended;
    bool ok = true;
    {
        std::lock_guard guard(fPool->Lock);
        ended = fPool->TakeEnded();
        fPool->Queue.push_back(std::move(body));
        ok = fPool->StartThreadsFor(fPool, 1);
    }
    if (wake)
        fPool->Cond.notify_one();
    JoinAll(ended);
    return ok;
}

bool TThumbsBrowser_LoadingSession::QueueWorkers(std::vector<std::function<void()>>& bodies)
{
    if (bodies.empty())
        return true;
    std::vector<std::thread> ended;
    bool ok = true;
    {
        std::lock_guard guard(fPool->Lock);
        ended = fPool->TakeEnded();
        for (std::function<void()>& body : bodies)
            fPool->Queue.push_back(std::move(body));
        ok = fPool->StartThreadsFor(fPool, bodies.size());
    }
    bodies.clear();
    JoinAll(ended);
    return ok;
}

void TThumbsBrowser_LoadingSession::PoolThreadBody(const std::shared_ptr<Pool>& poolRef,
                                                   void* slotPtr)
{
    const std::shared_ptr<Pool> pool = poolRef; // the thread holds the pool while it runs
    PoolSlot& slot = *static_cast<PoolSlot*>(slotPtr);
    (void)Platform::SetCurrentThreadPriority(Platform::ThreadPriority::Normal);
    std::unique_lock lock(pool->Lock);
    for (;;) {
        slot.Busy = false;
        // A thread started for a late worker ends once Size threads run within the time-out
        // again; the queue ahead stays for them.
        if (!pool->Queue.empty() && pool->Alive > pool->Size
            && pool->Alive - pool->LateWorkers(std::chrono::steady_clock::now()) > pool->Size)
            break;
        if (pool->Queue.empty()) {
            if (pool->Stopping || pool->Alive > pool->Size)
                break;
            ++pool->Idle;
            pool->Cond.wait(lock, [&] {
                return !pool->Queue.empty() || pool->Stopping || pool->Alive > pool->Size;
            });
            --pool->Idle;
            continue;
        }
        std::function<void()> body = std::move(pool->Queue.front());
        pool->Queue.pop_front();
        slot.Busy = true;
        slot.Started = std::chrono::steady_clock::now();
        lock.unlock();
        try {
            body();
        } catch (...) {
        }
        body = nullptr; // what the body holds goes before the slot is free again
        lock.lock();
    }
    --pool->Alive;
    slot.Ended = true;
    lock.unlock();
    pool->Cond.notify_all();
}

void TThumbsBrowser_LoadingSession::WorkerStarted(int n)
{
    std::lock_guard guard(fLock);
    fLive += std::max(n, 0);
}

void TThumbsBrowser_LoadingSession::WorkerEnded()
{
    {
        std::lock_guard guard(fLock);
        if (fLive > 0)
            --fLive;
    }
    fCond.notify_all();
    Platform::MainCallQueue::Instance().WakeWaiters();
}

int TThumbsBrowser_LoadingSession::LiveWorkers() const
{
    std::lock_guard guard(fLock);
    return fLive;
}

bool TThumbsBrowser_LoadingSession::WaitNoWorkers(std::chrono::milliseconds timeout)
{
    bool none;
    if (Platform::IsMainThread()) {
        none = Platform::WaitServingMainQueue([this] { return LiveWorkers() == 0; }, timeout);
    } else {
        std::unique_lock lock(fLock);
        none = fCond.wait_for(lock, timeout, [this] { return fLive == 0; });
    }
    return none;
}

// ==== Worker =====================================================================================

void TThumbsBrowser_Thumb_LoadThread::Init(
    bool bLoadFromDB, bool bSaveToDB, const QString& theFilename,
    std::unique_ptr<TThumbEx> theThumb, const TThumbsLoader* TheLoader,
    TThumbsBrowser_Thumb_LoadThread_Event theLoadEvent,
    std::shared_ptr<std::mutex> theCriticalSection,
    std::shared_ptr<std::recursive_mutex> theDatabaseCriticalSection,
    std::shared_ptr<TThumbsBrowser_DB> theDB, const QUuid& theDBSessionGuid,
    std::shared_ptr<TThumbsBrowser_CleanupLock> theCleanUpCS,
    std::shared_ptr<TThumbsBrowser_LoadEvent> theEvent,
    std::shared_ptr<TThumbsBrowser_Thumb_LoadThread_Counter> theEventCounter,
    const TTB_Browser_FileReaderFunction& theExternaFileReader,
    const TThumbsBrowser_LoadDemandAsyncEvent& theLoadOnDemandAsyncHandler)
{
    fLoadFromDB = bLoadFromDB;
    fSaveToDB = bSaveToDB;
    fFileName = theFilename;
    fThumb = std::move(theThumb);
    fLoader = TheLoader;
    fLoadEvent = std::move(theLoadEvent);
    fCriticalSection = std::move(theCriticalSection);
    fDatabaseCriticalSection = std::move(theDatabaseCriticalSection);
    fDB = std::move(theDB);
    fDBSessionGuid = theDBSessionGuid;
    fCleanUpCS = std::move(theCleanUpCS);
    fEvent = std::move(theEvent);
    fEventCounter = std::move(theEventCounter);
    fExternalReader = theExternaFileReader;
    fLoadOnDemandAsyncHandler = theLoadOnDemandAsyncHandler;
}

void TThumbsBrowser_Thumb_LoadThread::InitDB(bool bLoadFromDB, bool bSaveToDB)
{
    fLoadFromDB = bLoadFromDB;
    fSaveToDB = bSaveToDB;
}

bool TThumbsBrowser_Thumb_LoadThread::Launch(bool wake)
{
    // Counted in before the thread exists: a worker that ends at once still finds itself
    // counted, and its end signals the loader's event.
    if (fEventCounter && fEvent)
        fEventCounter->IncCounterAndReset(*fEvent);
    if (fSession)
        fSession->WorkerStarted();
    std::shared_ptr<TThumbsBrowser_Thumb_LoadThread> self = shared_from_this();
    const bool started = fSession
        ? fSession->QueueWorker([self] { self->Execute(); }, wake)
        : Platform::StartSelfFreeingThread([self] { self->Execute(); },
                                           Platform::ThreadPriority::Normal);
    if (started)
        return true;
    fThumb.reset();
    if (fEventCounter && fEvent)
        fEventCounter->DecCounterAndSignal(*fEvent);
    if (fSession)
        fSession->WorkerEnded();
    return false;
}

std::vector<bool> TThumbsBrowser_Thumb_LoadThread::LaunchAll(
    const std::vector<std::shared_ptr<TThumbsBrowser_Thumb_LoadThread>>& workers)
{
    std::vector<bool> runs(workers.size(), false);
    if (workers.empty())
        return runs;
    const TThumbsBrowser_Thumb_LoadThread& first = *workers.front();
    const std::shared_ptr<TThumbsBrowser_LoadingSession> session = first.fSession;
    if (!session) {
        for (size_t i = 0; i < workers.size(); ++i)
            runs[i] = workers[i]->Launch(false);
        return runs;
    }
    const int n = int(workers.size());
    // Counted in before any runs, as Launch does.
    if (first.fEventCounter && first.fEvent)
        first.fEventCounter->AddAndReset(n, *first.fEvent);
    session->WorkerStarted(n);
    std::vector<std::function<void()>> bodies;
    bodies.reserve(workers.size());
    for (const auto& w : workers)
        bodies.emplace_back([self = w] { self->Execute(); });
    if (session->QueueWorkers(bodies)) {
        session->WakeThreads();
        runs.assign(workers.size(), true);
        return runs;
    }
    for (const auto& w : workers) {
        w->fThumb.reset();
        if (w->fEventCounter && w->fEvent)
            w->fEventCounter->DecCounterAndSignal(*w->fEvent);
        session->WorkerEnded();
    }
    return runs;
}

void TThumbsBrowser_Thumb_LoadThread::Abort()
{
    fAborted.store(true);
    try {
        fLoadingIO.Abort();
    } catch (...) {
    }
}

bool TThumbsBrowser_Thumb_LoadThread::CancelReadPast(std::chrono::steady_clock::duration limit)
{
    const auto started = fLoadStarted.load();
    if (started == 0 || fReadCancelled.load()
        || std::chrono::steady_clock::now().time_since_epoch().count() - started < limit.count())
        return false;
    fReadCancelled.store(true);
    try {
        fLoadingIO.Abort();
    } catch (...) {
    }
    return true;
}

bool TThumbsBrowser_Thumb_LoadThread::CanContinue() const
{
    return !fAborted.load() && fLoader != nullptr && fCleanUpCS != nullptr;
}

bool TThumbsBrowser_Thumb_LoadThread::SourceExists(const TThumbEx& thumb, const QString& fileName)
{
    switch (thumb.SourceType()) {
    case st_File:
        return QFileInfo(fileName).isFile();
    case st_Folder:
        return QFileInfo(fileName).isDir();
    case st_FolderNav:
    case st_URL:
    case st_WPDFile:
    case st_WPDFolder:
    case st_WPDFolderNav:
        return true;
    default:
        return false;
    }
}

void TThumbsBrowser_Thumb_LoadThread::Execute()
{
    if (fBeforeLoad && fThumb)
        fBeforeLoad(fFileName);
    if (CanContinue() && fThumb) {
        const auto started = std::chrono::steady_clock::now();
        fLoadStarted.store(
            std::max<std::chrono::steady_clock::rep>(started.time_since_epoch().count(), 1));
        try {
            if (fLoadBody)
                fLoadBody(this, fThumb.get());
            else if (fThumb->SourceType() == st_General && fLoadOnDemandAsyncHandler)
                fLoadOnDemandAsyncHandler(this, fThumb.get());
            else
                LoadFromCacheOrSource();
        } catch (...) {
            // The copy is complete as far as it got; it is handed over all the same.
        }
        fLoadTime = std::chrono::steady_clock::now() - started;
        HandOver();
    }
    fThumb.reset();
    // The worker's last touches of what it shares: the count, then the browser's session.
    if (fEventCounter && fEvent)
        fEventCounter->DecCounterAndSignal(*fEvent);
    if (fSession)
        fSession->WorkerEnded();
}

bool TB_CacheLookupApplies(const TThumbEx& thumb)
{
    return !thumb.Source_IS_WPD() && thumb.SourceType() == st_File;
}

void TThumbsBrowser_Thumb_LoadThread::LoadFromCacheOrSource()
{
    TThumbEx* t = fThumb.get();
    bool fromCache = false;
    if (fCacheLooked) {
        // Decoded with no lock held.
        fromCache = fCacheRecord
            && (fCacheDecode ? t->TakeFromDB(*fCacheRecord) : t->TakeCodedFromDB(*fCacheRecord));
        fCacheRecord.reset();
    } else if (fLoadFromDB && TB_CacheLookupApplies(*t) && fDatabaseCriticalSection && fDB
               && fDB->DBActive()) {
        TTB_DB_ThumbValues record;
        bool read = false;
        {
            // The lookup leaves the session's cursor on the record that the read takes.
            std::lock_guard guard(*fDatabaseCriticalSection);
            const TTB_DB_ThumbExistResult found = t->ExistsinDB(nullptr, fDB.get(), fDBSessionGuid);
            if (found.MatchType == TERcdExists)
                read = t->ReadFromDB(nullptr, fDB.get(), fDBSessionGuid, false, record);
        }
        // Decoded with no lock held.
        fromCache = read && t->TakeFromDB(record);
    }
    if (fromCache || !CanContinue())
        return; // a picture read from the cache is already upright
    fReadSource = true;
    if (SourceExists(*t, fFileName))
        t->RetrieveFromSourceFile_EX(fFileName, fExternalReader, fCriticalSection.get(), true,
                                     &fLoadingIO);
    // The cache keeps the picture as decoded; a load cut short by Abort or by the read's time
    // limit is never stored, and neither is one the thumb marks as not cacheable.
    if (fSaveToDB && fDatabaseCriticalSection && fDB && t->Adjourned() && t->SourceType() == st_File
        && t->CanSaveToDB() && !fAborted.load() && !fReadCancelled.load() && !LeaveCacheWrite()) {
        (void)t->SaveToDB(fDatabaseCriticalSection.get(), fDB.get(), fDBSessionGuid, true);
        // A run stopped or ended meanwhile commits no more batches: this write's goes now, so
        // that no transaction keeps the cache locked for the other browsers.
        bool runOver = fAborted.load() || !fCleanUpCS;
        if (!runOver) {
            std::lock_guard guard(fCleanUpCS->Lock);
            runOver = fCleanUpCS->Closed;
        }
        if (runOver)
            fDB->CommitBatches(true);
    }
    if (t->Adjourned())
        t->TurnBufferUpright();
}

bool TThumbsBrowser_Thumb_LoadThread::LeaveCacheWrite()
{
    TThumbEx* t = fThumb.get();
    if (!fCacheWriter || fCacheWriter->Closed() || !fDB->DBActive()
        || t->StoreType() != tbstore_Thumb)
        return false;
    // As the thumb's own write does: coded here, the thumb keeps the coding the cache stores.
    TTB_DB_ThumbValues values;
    t->GetDBValues(values);
    if (values.Jpeg.isEmpty()) {
        values.Jpeg = fDB->EncodeThumb(values.Buffer);
        if (!values.Jpeg.isEmpty() && t->CodedPicture().isEmpty())
            t->SetCodedPicture(values.Jpeg);
    }
    if (!values.Jpeg.isEmpty())
        values.Buffer = QImage(); // the record keeps the coding only
    if (!fCacheWriter->Add(std::move(values)))
        return false;
    if (fDatabaseCriticalSection) {
        try {
            (void)fCacheWriter->Flush(*fDB, *fDatabaseCriticalSection, fDBSessionGuid, true);
        } catch (...) {
            // What the cache refused stays out of it.
        }
    }
    return true;
}

// ==== Cache writer ===============================================================================

bool TThumbsBrowser_CacheWriter::Add(TTB_DB_ThumbValues&& values)
{
    std::lock_guard guard(fLock);
    if (fClosed)
        return false;
    if (fWaiting.empty())
        fOldest = std::chrono::steady_clock::now();
    fWaiting.push_back(std::move(values));
    return true;
}

int TThumbsBrowser_CacheWriter::Flush(TThumbsBrowser_DB& db, std::recursive_mutex& lock,
                                      const QUuid& session, bool onlyDue)
{
    std::vector<TTB_DB_ThumbValues> taken;
    {
        std::unique_lock guard(fLock);
        if (onlyDue) {
            if (fWriting || fWaiting.empty()
                || (int(fWaiting.size()) < BatchRecords
                    && std::chrono::steady_clock::now() - fOldest < BatchAge))
                return 0;
        } else {
            // All of them: after the batch being written, in their order.
            fWritten.wait(guard, [this] { return !fWriting; });
        }
        if (fWaiting.empty())
            return 0;
        taken.swap(fWaiting);
        fWriting = true;
    }
    struct Done
    {
        TThumbsBrowser_CacheWriter& w;
        ~Done()
        {
            {
                std::lock_guard guard(w.fLock);
                w.fWriting = false;
            }
            w.fWritten.notify_all();
        }
    } done { *this };
    std::lock_guard guard(lock);
    for (const TTB_DB_ThumbValues& values : taken)
        (void)db.SaveValuesToDB(&lock, session, values, true, nullptr);
    return int(taken.size());
}

void TThumbsBrowser_CacheWriter::Close()
{
    std::lock_guard guard(fLock);
    fClosed.store(true);
}

bool TThumbsBrowser_CacheWriter::Closed() const
{
    return fClosed.load();
}

int TThumbsBrowser_CacheWriter::Waiting() const
{
    std::lock_guard guard(fLock);
    return int(fWaiting.size());
}

// ==== Worker hand-over ===========================================================================

void TThumbsBrowser_Thumb_LoadThread::HandOver()
{
    if (!CanContinue()) {
        fThumb.reset();
        return;
    }
    std::lock_guard guard(fCleanUpCS->Lock);
    if (fCleanUpCS->Closed) {
        fThumb.reset();
        return;
    }
    if (fLoadEvent) {
        try {
            fLoadEvent(this, fThumb);
        } catch (...) {
        }
    }
    fThumb.reset();
}
