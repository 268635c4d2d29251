#pragma once

// The thumb load worker: one load of one private copy of a browser's thumb (from the thumbnail
// cache when it holds a full match, else from its source, storing the result in the cache and
// turning it upright by its EXIF orientation), run on a thread of the browser's worker pool, that
// hands the copy back to its loader through the loaded event. A counter of workers not yet ended
// with a manual-reset event lets the loader wait for its workers when it stops.
//
// Ownership: a worker owns only its copy. The locks, the event, the counter, the cache and the
// browser's loading session are shared-owned (std::shared_ptr): a worker that is still finishing
// after its loader stopped never touches freed memory. A worker is freed when its body ends.
//
// The worker never touches the browser or its thumbs; the loaded event runs on the worker's
// thread while the worker holds the loader's clean-up lock.

#include "KVRComps_ThumbsBrowser_DB.h"
#include "KVRComps_ThumbsBrowser_Thumbs.h"

#include "MainThread.h"

#include <QUuid>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TThumbsBrowser_DB;
class TThumbsBrowser_Thumb_LoadThread;
class TThumbsLoader;

// The result of a wait on the loader's event.
enum TThumbsBrowser_WaitResult : int { wrSignaled, wrTimeout, wrAbandoned, wrError };
CV_ENUM_LAST(TThumbsBrowser_WaitResult, wrError);

// A manual-reset event.
class TThumbsBrowser_LoadEvent
{
public:
    explicit TThumbsBrowser_LoadEvent(bool initialState = false)
        : fSet(initialState)
    {
    }
    void SetEvent();
    void ResetEvent();
    TThumbsBrowser_WaitResult WaitFor(std::chrono::milliseconds timeout);

private:
    friend class TThumbsBrowser_Thumb_LoadThread_Counter;
    mutable std::mutex fLock;
    std::condition_variable fCond;
    bool fSet;
};

// The number of launched workers that have not ended, never below 0.
class TThumbsBrowser_Thumb_LoadThread_Counter
{
public:
    int IncCounter();
    int DecCounter();
    void SetCounter(int v);
    int value() const;
    // The same steps with the event changed under the counter's lock, so that a launch and a
    // worker that ends at the same moment never leave the event out of step with the count:
    // the first resets the event, the second signals it when the count reaches 0.
    int IncCounterAndReset(TThumbsBrowser_LoadEvent& event);
    // The first step for n launches at once.
    int AddAndReset(int n, TThumbsBrowser_LoadEvent& event);
    int DecCounterAndSignal(TThumbsBrowser_LoadEvent& event);

private:
    mutable std::mutex fLock;
    int fValue = 0;
};

// The loader's clean-up lock. A worker hands its copy over holding it; the loader closes it
// when it cleans up, after which a worker that comes late frees its copy and reports nothing.
struct TThumbsBrowser_CleanupLock
{
    std::mutex Lock;
    bool Closed = false;
};

// What every loader of one browser shares with all their workers and which outlives them: the
// worker pool (its threads persist from one loading run to the next; the browser waits for the
// workers still out and joins the threads before it goes) and the database lock used when the
// cache gives none.
//
// The pool runs the workers given to it in the order given, on at most Size threads. A worker
// whose load runs past the time-out frees its place: the next worker gets a thread of its own,
// but never are more than 2 x Size threads alive; a thread above Size ends when it has nothing
// to do. Every thread runs at the normal priority. Workers may wait in the queue ahead of the
// running ones (as many as the caller allows), so that a thread that finishes takes the next
// one at once.
class TThumbsBrowser_LoadingSession
{
public:
    TThumbsBrowser_LoadingSession();
    // Ends the idle threads and joins them; a thread still running a worker is left to end on
    // its own (it holds what it uses).
    ~TThumbsBrowser_LoadingSession();
    TThumbsBrowser_LoadingSession(const TThumbsBrowser_LoadingSession&) = delete;
    TThumbsBrowser_LoadingSession& operator=(const TThumbsBrowser_LoadingSession&) = delete;

    // The pool size (at least 1) and the time-out after which a running worker frees its place.
    void ConfigurePool(int size, std::chrono::milliseconds timeout);
    // Queues a worker's body for a thread of the pool; false when no thread can be started and
    // none is alive to run it. With wake unset no waiting thread is woken for it yet: the caller
    // queues many and then wakes the threads once (WakeThreads), so that it is not put off its
    // core by each thread it wakes.
    bool QueueWorker(std::function<void()> body, bool wake = true);
    // Queues many workers' bodies under one hold of the pool's lock, as QueueWorker does each
    // with wake unset; false (nothing queued) when no thread can be started and none is alive.
    bool QueueWorkers(std::vector<std::function<void()>>& bodies);
    void WakeThreads();
    // How many more workers may be queued now: places not taken by a queued worker or by one
    // running within its time-out, and never more than the 2 x Size threads can take; `ahead`
    // places more for workers that wait in the queue for a thread.
    int FreePlaces(int ahead = 0) const;
    // Threads alive in the pool.
    int PoolThreads() const;
    void WorkerStarted(int n = 1);
    void WorkerEnded();
    int LiveWorkers() const;
    // Waits until no worker is alive (serving the main queue on the main thread).
    bool WaitNoWorkers(std::chrono::milliseconds timeout);
    std::shared_ptr<std::recursive_mutex> DatabaseLock() const { return fDatabaseLock; }

private:
    struct Pool;
    static void PoolThreadBody(const std::shared_ptr<Pool>& pool, void* slot);

    mutable std::mutex fLock;
    std::condition_variable fCond;
    int fLive = 0;
    std::shared_ptr<Pool> fPool;
    std::shared_ptr<std::recursive_mutex> fDatabaseLock;
};

// The cache writes of one loading run. A worker codes its picture and leaves the record here
// instead of writing it under the session's lock itself. The records are written many at a
// time, under one hold of the lock and in one batch, by one thread at a time: the worker that
// finds a batch due (enough records, or the oldest waiting long enough) writes it while the
// others go on loading, and the loader writes what is left when the run ends. So no worker
// queues at the lock for its write. Once closed (the run ended) nothing more is taken: a worker
// that comes later writes its record itself.
class TThumbsBrowser_CacheWriter
{
public:
    static constexpr int BatchRecords = 32;
    static constexpr std::chrono::milliseconds BatchAge { 10 };

    // Takes the record over; false when the writer is closed.
    bool Add(TTB_DB_ThumbValues&& values);
    // Writes the records waiting, under one hold of the lock: all of them, or with onlyDue set
    // only when a batch is due and no other thread is writing one. Gives how many it took.
    int Flush(TThumbsBrowser_DB& db, std::recursive_mutex& lock, const QUuid& session,
              bool onlyDue = false);
    // Takes no more records.
    void Close();
    bool Closed() const;
    int Waiting() const;

private:
    mutable std::mutex fLock;
    std::condition_variable fWritten;
    std::vector<TTB_DB_ThumbValues> fWaiting;
    std::chrono::steady_clock::time_point fOldest;
    bool fWriting = false;
    std::atomic<bool> fClosed { false }; // set under fLock; read without it
};

// The loaded event: takes the copy over by moving it out of theThumb (what it leaves there is
// freed by the worker).
using TThumbsBrowser_Thumb_LoadThread_Event = std::function<void(
    TThumbsBrowser_Thumb_LoadThread* sender, std::unique_ptr<TThumbEx>& theThumb)>;
// The host's load-on-demand handler: fills a thumb that has no source type, on the thread that
// loads it (sender: the worker, or the loader in single-thread mode).
using TThumbsBrowser_LoadDemandAsyncEvent = std::function<void(void* sender, TThumbEx* theThumb)>;
// Replaces the cache and source steps of a worker (a seam for tests); the hand-over stays.
using TThumbsBrowser_WorkerLoadBody
    = std::function<void(TThumbsBrowser_Thumb_LoadThread* worker, TThumbEx* theThumb)>;

// Whether a load of this copy asks the thumbnail cache first (pictures of files, not of devices).
bool TB_CacheLookupApplies(const TThumbEx& thumb);

class TThumbsBrowser_Thumb_LoadThread
    : public std::enable_shared_from_this<TThumbsBrowser_Thumb_LoadThread>
{
public:
    // Not started; not aborted; null session. Make it with std::make_shared.
    TThumbsBrowser_Thumb_LoadThread() = default;
    TThumbsBrowser_Thumb_LoadThread(const TThumbsBrowser_Thumb_LoadThread&) = delete;
    TThumbsBrowser_Thumb_LoadThread& operator=(const TThumbsBrowser_Thumb_LoadThread&) = delete;

    // Stores every argument; takes the copy over. TheLoader is kept for identity only and never
    // dereferenced (a worker may outlive its loader).
    void Init(bool bLoadFromDB, bool bSaveToDB, const QString& theFilename,
              std::unique_ptr<TThumbEx> theThumb, const TThumbsLoader* TheLoader,
              TThumbsBrowser_Thumb_LoadThread_Event theLoadEvent,
              std::shared_ptr<std::mutex> theCriticalSection,
              std::shared_ptr<std::recursive_mutex> theDatabaseCriticalSection,
              std::shared_ptr<TThumbsBrowser_DB> theDB, const QUuid& theDBSessionGuid,
              std::shared_ptr<TThumbsBrowser_CleanupLock> theCleanUpCS,
              std::shared_ptr<TThumbsBrowser_LoadEvent> theEvent,
              std::shared_ptr<TThumbsBrowser_Thumb_LoadThread_Counter> theEventCounter,
              const TTB_Browser_FileReaderFunction& theExternaFileReader,
              const TThumbsBrowser_LoadDemandAsyncEvent& theLoadOnDemandAsyncHandler);
    void InitDB(bool bLoadFromDB, bool bSaveToDB);
    // The browser's loading session, told when the worker starts and ends.
    void SetLoadingSession(std::shared_ptr<TThumbsBrowser_LoadingSession> s)
    {
        fSession = std::move(s);
    }
    void SetLoadBody(TThumbsBrowser_WorkerLoadBody body) { fLoadBody = std::move(body); }
    // A seam for tests: run with the file's name before the load starts (and before its time
    // counts).
    void SetBeforeLoad(std::function<void(const QString& file)> before)
    {
        fBeforeLoad = std::move(before);
    }
    // Where the worker leaves its cache write (none: it writes the record itself).
    void SetCacheWriter(std::shared_ptr<TThumbsBrowser_CacheWriter> w)
    {
        fCacheWriter = std::move(w);
    }
    // The copy's cache lookup, made ahead by the loader: the record read (null when the cache
    // had no current one), so that the worker only decodes a hit and goes straight to the source
    // file on a miss.
    // Without decode a hit is kept coded (TakeCodedFromDB): its picture is not shown soon.
    void SetCacheLookup(std::shared_ptr<struct TTB_DB_ThumbValues> record, bool decode = true)
    {
        fCacheLooked = true;
        fCacheRecord = std::move(record);
        fCacheDecode = decode;
    }

    // Counts the worker in (counter + 1, event reset) and then queues it on the session's pool
    // (without a session it gets a thread of its own; with wake unset the pool's threads are
    // woken later, by the session's WakeThreads). False when it cannot run (the worker then
    // counts itself out and frees its copy).
    bool Launch(bool wake = true);
    // Launches workers of one loader (one counter, one event, one session) as Launch does each,
    // but counts them in and queues them under one hold of each lock and wakes the pool's
    // threads once. Gives, for each, whether it runs.
    static std::vector<bool>
    LaunchAll(const std::vector<std::shared_ptr<TThumbsBrowser_Thumb_LoadThread>>& workers);
    // Asks the worker to stop: its decode in progress ends early, it frees its copy and hands
    // nothing over. Any thread.
    void Abort();
    bool Aborted() const { return fAborted.load(); }
    // Cuts a read that has run `limit` or longer short: its decode ends early and the copy is
    // completed as an undecodable file (the file's shell icon), handed over but not cached.
    // Any thread; true when it cut the read.
    bool CancelReadPast(std::chrono::steady_clock::duration limit);
    bool ReadCancelled() const { return fReadCancelled.load(); }
    // The copy while the worker holds it (the worker's own thread, or before Launch).
    TThumbEx* Thumb() const { return fThumb.get(); }
    QString FileName() const { return fFileName; }
    // Whether the load went to the source file (the cache did not have the picture); valid in
    // the loaded event.
    bool ReadSource() const { return fReadSource; }
    // How long the load step took; valid in the loaded event.
    std::chrono::steady_clock::duration LoadTime() const { return fLoadTime; }

    // Whether the copy's source exists (files and folders asked of the file system).
    static bool SourceExists(const TThumbEx& thumb, const QString& fileName);

private:
    void Execute();
    bool CanContinue() const;
    void HandOver();
    void LoadFromCacheOrSource();
    // Codes the copy's picture and leaves its record with the run's writer; false when the
    // writer took nothing (none, or closed).
    bool LeaveCacheWrite();

    std::atomic<bool> fAborted { false };
    std::atomic<bool> fReadCancelled { false };
    // When the load step started (steady clock ticks); 0 while it has not.
    std::atomic<std::chrono::steady_clock::rep> fLoadStarted { 0 };
    TThumbEx::TLoadingIOSlot fLoadingIO;
    std::unique_ptr<TThumbEx> fThumb;
    QString fFileName;
    const TThumbsLoader* fLoader = nullptr;
    TThumbsBrowser_Thumb_LoadThread_Event fLoadEvent;
    bool fLoadFromDB = false, fSaveToDB = false;
    bool fReadSource = false;
    std::chrono::steady_clock::duration fLoadTime {};
    std::shared_ptr<std::recursive_mutex> fDatabaseCriticalSection;
    QUuid fDBSessionGuid;
    std::shared_ptr<std::mutex> fCriticalSection;
    std::shared_ptr<TThumbsBrowser_CleanupLock> fCleanUpCS;
    std::shared_ptr<TThumbsBrowser_DB> fDB;
    std::shared_ptr<TThumbsBrowser_LoadEvent> fEvent;
    std::shared_ptr<TThumbsBrowser_Thumb_LoadThread_Counter> fEventCounter;
    std::shared_ptr<TThumbsBrowser_LoadingSession> fSession;
    TTB_Browser_FileReaderFunction fExternalReader;
    TThumbsBrowser_LoadDemandAsyncEvent fLoadOnDemandAsyncHandler;
    TThumbsBrowser_WorkerLoadBody fLoadBody;
    std::function<void(const QString& file)> fBeforeLoad;
    std::shared_ptr<TThumbsBrowser_CacheWriter> fCacheWriter;
    bool fCacheLooked = false;
    std::shared_ptr<TTB_DB_ThumbValues> fCacheRecord;
    bool fCacheDecode = true;
};
