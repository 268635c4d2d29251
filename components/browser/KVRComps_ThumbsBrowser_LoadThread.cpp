// The thumb load worker, its counter, its event and the browser's loading session.

#include "KVRComps_ThumbsBrowser_LoadThread.h"

#include "KVRComps_ThumbsBrowser_DB.h"

#include <QFileInfo>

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

int TThumbsBrowser_Thumb_LoadThread_Counter::DecCounterAndSignal(TThumbsBrowser_LoadEvent& event)
{
    std::lock_guard guard(fLock);
    if (fValue > 0)
        --fValue;
    if (fValue == 0)
        event.SetEvent();
    return fValue;
}

// ==== Loading session ============================================================================

TThumbsBrowser_LoadingSession::TThumbsBrowser_LoadingSession()
    : fDatabaseLock(std::make_shared<std::recursive_mutex>())
{
}

TThumbsBrowser_LoadingSession::~TThumbsBrowser_LoadingSession()
{
    JoinEnded(false);
    std::lock_guard guard(fThreadsLock);
    for (WorkerThread& w : fThreads) {
        if (w.Thread.joinable())
            w.Thread.detach();
    }
}

bool TThumbsBrowser_LoadingSession::StartWorker(std::function<void()> body,
                                                Platform::ThreadPriority priority)
{
    JoinEnded(false);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread thread([body = std::move(body), ended, priority]() mutable {
            (void)Platform::SetCurrentThreadPriority(priority);
            try {
                body();
            } catch (...) {
            }
            body = nullptr; // what the body holds goes before the thread is marked ended
            ended->store(true);
        });
        std::lock_guard guard(fThreadsLock);
        fThreads.push_back({ std::move(thread), std::move(ended) });
    } catch (const std::system_error& e) {
        qWarning("Cannot start a load worker: %s", e.what());
        return false;
    }
    return true;
}

void TThumbsBrowser_LoadingSession::JoinEnded(bool all)
{
    std::vector<WorkerThread> ended;
    {
        std::lock_guard guard(fThreadsLock);
        for (auto it = fThreads.begin(); it != fThreads.end();) {
            if ((all || it->Ended->load()) && it->Thread.get_id() != std::this_thread::get_id()) {
                ended.push_back(std::move(*it));
                it = fThreads.erase(it);
            } else {
                ++it;
            }
        }
    }
    // An ended thread only has its own clean-up left: joining it is quick.
    for (WorkerThread& w : ended) {
        if (w.Thread.joinable())
            w.Thread.join();
    }
}

void TThumbsBrowser_LoadingSession::WorkerStarted()
{
    std::lock_guard guard(fLock);
    ++fLive;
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
    if (none)
        JoinEnded(true);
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

bool TThumbsBrowser_Thumb_LoadThread::Launch()
{
    // Counted in before the thread exists: a worker that ends at once still finds itself
    // counted, and its end signals the loader's event.
    if (fEventCounter && fEvent)
        fEventCounter->IncCounterAndReset(*fEvent);
    if (fSession)
        fSession->WorkerStarted();
    std::shared_ptr<TThumbsBrowser_Thumb_LoadThread> self = shared_from_this();
    const bool started = fSession
        ? fSession->StartWorker([self] { self->Execute(); }, fPriority)
        : Platform::StartSelfFreeingThread([self] { self->Execute(); }, fPriority);
    if (started)
        return true;
    fThumb.reset();
    if (fEventCounter && fEvent)
        fEventCounter->DecCounterAndSignal(*fEvent);
    if (fSession)
        fSession->WorkerEnded();
    return false;
}

void TThumbsBrowser_Thumb_LoadThread::Abort()
{
    fAborted.store(true);
    try {
        fLoadingIO.Abort();
    } catch (...) {
    }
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
    if (CanContinue() && fThumb) {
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
        if (fAborted.load())
            (void)Platform::SetCurrentThreadPriority(Platform::ThreadPriority::Lowest);
        HandOver();
    }
    fThumb.reset();
    // The worker's last touches of what it shares: the count, then the browser's session.
    if (fEventCounter && fEvent)
        fEventCounter->DecCounterAndSignal(*fEvent);
    if (fSession)
        fSession->WorkerEnded();
}

void TThumbsBrowser_Thumb_LoadThread::LoadFromCacheOrSource()
{
    TThumbEx* t = fThumb.get();
    bool fromCache = false;
    if (fLoadFromDB && !t->Source_IS_WPD() && fDatabaseCriticalSection && fDB && fDB->DBActive()
        && t->SourceType() == st_File) {
        // The lookup leaves the session's cursor on the record that the read takes.
        std::lock_guard guard(*fDatabaseCriticalSection);
        const TTB_DB_ThumbExistResult found = t->ExistsinDB(nullptr, fDB.get(), fDBSessionGuid);
        if (found.MatchType == TERcdExists)
            fromCache = t->RetrieveFromDB(nullptr, fDB.get(), fDBSessionGuid, false);
    }
    if (fromCache || !CanContinue())
        return; // a picture read from the cache is already upright
    if (SourceExists(*t, fFileName))
        t->RetrieveFromSourceFile_EX(fFileName, fExternalReader, fCriticalSection.get(), true,
                                     &fLoadingIO);
    // The cache keeps the picture as decoded; a load cut short by Abort is never stored, and
    // neither is one the thumb marks as not cacheable.
    if (fSaveToDB && fDatabaseCriticalSection && fDB && t->Adjourned() && t->SourceType() == st_File
        && t->CanSaveToDB() && !fAborted.load())
        (void)t->SaveToDB(fDatabaseCriticalSection.get(), fDB.get(), fDBSessionGuid, true);
    if (t->Adjourned())
        t->TurnBufferUpright();
}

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
