/*
 * Lists folder trees and their entries on background threads and passes the results to handlers.
 * The walk yields slashed sub-folder paths that can serve as the scanner's folder list; each
 * scanned folder goes through TB_ScanFolderEntries, then the filter, into batches in lastFound.
 * Scanner and thread share one State, and the record list needs no lock because the scanner blocks
 * while the main thread handles a batch. Handlers, target and parameters are set first, then Start
 * is called once. Any wait on the main thread has to serve its queue, since both threads make
 * blocking calls into it.
 */
#include "KVRComps_ThumbsBrowser_ScanFilesThread.h"

#include "KVRComps_ThumbsBrowser_Shell_Utils.h"
#include "KVRComps_ThumbsBrowser_utils.h"

#include "MainThread.h"
#include "Paths.h"
#include "Shell.h"

#include <QDebug>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The same bit is tested as a literal 0x10 by FileRcd::IsFolder, so the two have to change
// together.
constexpr int kDirectoryAttr = 0x10;

// Opens a folder for listing without following a symbolic link at its last component.
DIR* OpenFolder(const QString& folder)
{
    const QByteArray native = QFile::encodeName(folder);
    // O_DIRECTORY makes the open fail on anything but a folder, and O_CLOEXEC keeps the descriptor
    // out of programs started meanwhile.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return nullptr;
    // On success the stream owns fd and closedir releases it; on failure fd still belongs to this
    // function, hence the close below.
    DIR* dir = ::fdopendir(fd);
    if (!dir)
        ::close(fd);
    return dir;
}

} // namespace

namespace {

// The find record of one entry of the folder open as `dfd`; false for what is not listed.
bool StatEntry(int dfd, const char* n, TThumbsBrowser_ScanFilesThread_FindData& rec)
{
    struct stat st
    {
    };
    // Looks at the entry itself, not at what a link points to. An entry deleted since the listing
    // fails here and is dropped.
    if (::fstatat(dfd, n, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (S_ISDIR(st.st_mode)) {
        rec.Attr = kDirectoryAttr;
    } else if (S_ISLNK(st.st_mode)) {
        // A link counts when it leads to a regular file; links to folders are not followed.
        struct stat target
        {
        };
        // The second look follows the link: a dangling one fails the call, and one leading to a
        // folder or a FIFO fails S_ISREG.
        if (::fstatat(dfd, n, &target, 0) != 0 || !S_ISREG(target.st_mode))
            return false;
        // Date and size below then describe the file the link leads to rather than the link.
        st = target;
    } else if (!S_ISREG(st.st_mode)) {
        return false;
    }
    rec.Name = QFile::decodeName(n);
    rec.Time = TB_SearchRecDate(st);
    rec.Size = rec.Attr & kDirectoryAttr ? 0 : qint64(st.st_size);
    return true;
}

// Below this many entries a folder's entries are looked at on the calling thread alone.
constexpr size_t kParallelStatFrom = 4096;
// Entries a helper takes at a time.
constexpr size_t kStatChunk = 512;

} // namespace

bool TB_ScanFolderEntries(const QString& folderSlashed,
                          std::vector<TThumbsBrowser_ScanFilesThread_FindData>& entries)
{
    DIR* dir = OpenFolder(folderSlashed);
    if (!dir)
        return false;
    // The descriptor belongs to dir, so every look through it has to be finished before closedir.
    const int dfd = ::dirfd(dir);
    // The names first, packed in one buffer; then each entry's inode is read (most of the time
    // of a large folder), by a few threads at once for a large one, each filling its own slots.
    std::vector<char> names;
    // Offsets rather than pointers, because names may move its buffer as it grows. Entries "a.wav"
    // and "b" give offsets 0 and 6 in a buffer of 8 bytes, terminators included.
    std::vector<size_t> starts;
    std::vector<QByteArray> temporary;
    while (struct dirent* e = ::readdir(dir)) {
        const char* n = e->d_name;
        if ((n[0] == '.' && n[1] == 0) || (n[0] == '.' && n[1] == '.' && n[2] == 0))
            continue;
        if (n[0] == '.' && Platform::IsTemporaryFileName(n))
            temporary.emplace_back(n);
        starts.push_back(names.size());
        names.insert(names.end(), n, n + std::strlen(n) + 1);
    }
    // The leftovers of killed writers go now, from this very listing; an entry removed is not
    // found by its look below and so not listed.
    (void)Platform::RemoveLeftoverTemporaryFiles(dfd, temporary);
    std::vector<TThumbsBrowser_ScanFilesThread_FindData> found(starts.size());
    // Bytes instead of vector<bool>, whose packed bits would make threads writing neighbouring
    // entries touch the same memory.
    std::vector<char> listed(starts.size(), 0);
    // A thread that runs out of memory leaves the entries it did not reach unlisted.
    // A folder of fewer than kParallelStatFrom entries is read by the calling thread alone.
    const size_t helpers = std::min<size_t>(5, starts.size() / kParallelStatFrom);
    // The division gives 0 helpers for 4095 entries, 2 for 10000 and the cap of 5 from 20480 on.
    // No lock is needed as both result vectors already have their full size.
    Platform::RunInChunks(starts.size(), kStatChunk, helpers, [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            listed[i] = StatEntry(dfd, names.data() + starts[i], found[i]) ? 1 : 0;
    });
    ::closedir(dir);
    // Closes the gaps in place, keeping the listing order. With listed = 1, 0, 1 the first record
    // stays, the third moves to slot 1 and the size becomes 2; the comparison with i avoids moving
    // a record onto itself.
    size_t kept = 0;
    for (size_t i = 0; i < found.size(); ++i) {
        if (listed[i] && kept++ != i)
            found[kept - 1] = std::move(found[i]);
    }
    found.resize(kept);
    // Records the caller already has are kept and the new ones follow them; an empty vector simply
    // takes over the buffer.
    if (entries.empty()) {
        entries = std::move(found);
    } else {
        entries.insert(entries.end(), std::make_move_iterator(found.begin()),
                       std::make_move_iterator(found.end()));
    }
    return true;
}

// ==== Scanner ====================================================================================

struct TThumbsBrowser_ScanFilesThread::State
{
    std::mutex lock; // guards the filter handler and the target
    TThumbsBrowser_ScanFiles_Get_Event handover; // main thread only
    TThumbsBrowser_ScanFiles_CheckFileExt_InFilter filter;
    std::optional<Platform::AliveToken> target;
    std::shared_ptr<std::mutex> cs;

    QStringList folders;
    QStringList paths; // guarded by pathsLock
    mutable std::mutex pathsLock;
    TThumbsBrowser_ScanFilesThread_FileList lastFound;
    // Has to stay at 1 or more, because ScanFolder divides by it.
    int step = 100;
    bool acceptFiles = false;
    bool acceptFolders = false;

    std::atomic<bool> started { false };
    std::atomic<bool> alive { false };
    std::atomic<bool> terminated { false };
    std::atomic<bool> runningSynch { false }; // written on the main thread
    std::mutex waitLock;
    std::condition_variable wake;

    // Runs fn on the main thread and waits for it. The target is copied and the lock released
    // first: a main thread blocked in SetTarget on this lock could not serve the call being waited
    // for.
    bool Sync(const std::function<void()>& fn)
    {
        std::optional<Platform::AliveToken> t;
        {
            std::lock_guard<std::mutex> g(lock);
            t = target;
        }
        return t ? Platform::RunOnMainAndWait(fn, *t) : Platform::RunOnMainAndWait(fn);
    }

    void PublishRunning(bool value)
    {
        Sync([this, value] { runningSynch = value; });
    }

    // A hand-over on the main thread; the handler is read there, so a handler cleared on the
    // main thread is never called afterwards.
    void HandOver(bool final)
    {
        Sync([this, final] {
            // Calling a copy lets the handler clear or replace handover, or destroy the scanner
            // object, while it is still running.
            const TThumbsBrowser_ScanFiles_Get_Event handler = handover;
            // If there is no handler or it answers false, the records stay and go out again with
            // the next hand-over.
            if (handler && handler(lastFound, final))
                lastFound.clear();
        });
    }

    // Gives a busy main thread time to recover: a hand-over of 600 ms leads to a pause of 120 ms,
    // one of 5 s or more to the full second. Stop ends the pause early.
    void BackOff(qint64 elapsedMs)
    {
        const qint64 l = std::min<qint64>(elapsedMs / 5, 1000);
        std::unique_lock<std::mutex> g(waitLock);
        wake.wait_for(g, std::chrono::milliseconds(l), [this] { return terminated.load(); });
    }

    void ScanFolder(const QString& folder)
    {
        if (folder.isEmpty())
            return;
        const QString slashed = TB_IncludeBackslash(folder);
        {
            std::lock_guard<std::mutex> g(pathsLock);
            // Recorded before the listing, so a folder that cannot be read appears in Paths() too.
            // A folder given twice is recorded once but scanned twice.
            if (!paths.contains(slashed))
                paths.append(slashed);
        }
        std::vector<TThumbsBrowser_ScanFilesThread_FindData> entries;
        if (!TB_ScanFolderEntries(slashed, entries))
            return;
        TThumbsBrowser_ScanFiles_CheckFileExt_InFilter check;
        {
            // One copy serves the whole folder, so a filter replaced meanwhile applies from the
            // next folder on, and the filter runs without the lock held.
            std::lock_guard<std::mutex> g(lock);
            check = filter;
        }
        bool first = true;
        for (auto& e : entries) {
            auto rcd = std::make_unique<TThumbsBrowser_ScanFilesThread_FileRcd>();
            rcd->fext = Platform::ExtractFileExt(e.Name);
            bool accepted = false;
            // Folders depend on their flag alone and bypass the filter; without a filter no file
            // is accepted.
            if (e.Attr & kDirectoryAttr) {
                accepted = acceptFolders;
            } else if (acceptFiles && check) {
                bool inFilter = false;
                check(inFilter, e.Name, rcd->fext);
                accepted = inFilter;
            }
            if (accepted) {
                rcd->fFolderSlashed = slashed;
                rcd->fname = slashed + e.Name;
                rcd->fdate = e.Time;
                rcd->fsize = e.Size;
                rcd->sr = e;
                lastFound.push_back(std::move(rcd));
            }
            // Tested after the record is stored, so an entry accepted just before the stop still
            // reaches the final hand-over.
            if (terminated)
                return;
            // The emptiness test matters because 0 % step is 0, which would trigger a hand-over
            // after each rejected entry. With step 100 and a handler that empties the list,
            // batches hold 100 records, and the remainder goes with the final one.
            if (!first && !lastFound.empty() && int(lastFound.size()) % step == 0) {
                const auto t0 = std::chrono::steady_clock::now();
                HandOver(false);
                // The measured time covers both the wait for the main thread to take the call and
                // the handler's own work.
                const qint64 elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - t0)
                                           .count();
                if (elapsed > 500)
                    BackOff(elapsed);
            }
            first = false;
        }
    }

    void Execute()
    {
        PublishRunning(true);
        {
            std::lock_guard<std::mutex> g(pathsLock);
            paths.clear();
        }
        lastFound.clear();
        // A failure while scanning ends the scan but not the protocol: the final hand-over and the
        // cleared running flag still follow.
        try {
            for (const QString& f : folders) {
                ScanFolder(f);
                if (terminated)
                    break;
            }
        } catch (const std::exception& e) {
            qWarning() << "File scanner:" << e.what();
        } catch (...) {
            qWarning() << "File scanner: unknown failure";
        }
        // Sent after a stop or an empty scan too, possibly with no records, so the handler can
        // rely on it as the end mark. Running() is still true while it is handled.
        HandOver(true);
        PublishRunning(false);
    }
};

TThumbsBrowser_ScanFilesThread::TThumbsBrowser_ScanFilesThread(
    bool bFreeOnTerminate, std::shared_ptr<std::mutex> theCriticalSection)
    : fState(std::make_shared<State>())
    , fFreeOnTerminate(bFreeOnTerminate)
{
    fState->cs = std::move(theCriticalSection);
}

TThumbsBrowser_ScanFilesThread::~TThumbsBrowser_ScanFilesThread()
{
    // Cleared without a lock because hand-overs read it on the main thread, so the object has to
    // be destroyed there. A hand-over still queued then finds no handler.
    fState->handover = nullptr;
    Stop();
}

void TThumbsBrowser_ScanFilesThread::AssignFileScanParams(const QStringList& thefolders,
                                                          int iProgressStep)
{
    // Once started, the scanner thread reads folders and step without a lock, so later changes are
    // ignored.
    if (fState->started)
        return;
    fState->step = std::max(1, iProgressStep);
    fState->folders = thefolders;
}

void TThumbsBrowser_ScanFilesThread::Start(bool bAcceptFiles, bool bAcceptFolders)
{
    // The exchange lets just one call through, even if two arrive together; started is not reset,
    // so an object scans once.
    if (fState->started.exchange(true))
        return;
    fState->acceptFiles = bAcceptFiles;
    fState->acceptFolders = bAcceptFolders;
    // Set before the thread exists: a very short scan could otherwise clear it first, and this
    // line would then leave it true for good.
    fState->alive = true;
    // The thread holds State through this copy and does not capture the scanner object, which may
    // be gone before the scan ends.
    std::shared_ptr<State> state = fState;
    const bool ok = Platform::StartSelfFreeingThread(
        [state] {
            state->Execute();
            {
                std::lock_guard<std::mutex> g(state->waitLock);
                state->alive = false;
            }
            state->wake.notify_all();
            // Comes after alive is cleared, so that a woken WaitFor sees the new value when it
            // tests its condition again.
            Platform::MainCallQueue::Instance().WakeWaiters();
        },
        Platform::ThreadPriority::Lowest);
    if (!ok)
        fState->alive = false;
}

void TThumbsBrowser_ScanFilesThread::Stop()
{
    {
        // Without this lock the flag could be set between BackOff's test and its sleep, and the
        // notification would be lost.
        std::lock_guard<std::mutex> g(fState->waitLock);
        fState->terminated = true;
    }
    fState->wake.notify_all();
}

bool TThumbsBrowser_ScanFilesThread::Running() const
{
    // May lag behind IsAlive(): after Start it stays false until the main thread has served the
    // first publication.
    return fState->runningSynch;
}

bool TThumbsBrowser_ScanFilesThread::IsAlive() const
{
    return fState->alive;
}

QStringList TThumbsBrowser_ScanFilesThread::Paths() const
{
    std::lock_guard<std::mutex> g(fState->pathsLock);
    return fState->paths;
}

int TThumbsBrowser_ScanFilesThread::ProgressStep() const
{
    return fState->step;
}

void TThumbsBrowser_ScanFilesThread::SetScanfiles_ProgressEvent(
    TThumbsBrowser_ScanFiles_Get_Event handler)
{
    fState->handover = std::move(handler);
}

void TThumbsBrowser_ScanFilesThread::SetScanfiles_CheckFileExt_InFilter(
    TThumbsBrowser_ScanFiles_CheckFileExt_InFilter handler)
{
    std::lock_guard<std::mutex> g(fState->lock);
    fState->filter = std::move(handler);
}

void TThumbsBrowser_ScanFilesThread::SetTarget(const Platform::AliveToken& token)
{
    std::lock_guard<std::mutex> g(fState->lock);
    fState->target = token;
}

bool TThumbsBrowser_ScanFilesThread::WaitFor(std::chrono::milliseconds timeout) const
{
    // The local copy keeps State valid if a call served during the wait destroys this object.
    const std::shared_ptr<State> state = fState;
    return Platform::WaitServingMainQueue([state] { return !state->alive.load(); }, timeout);
}

std::function<bool(std::chrono::milliseconds)> TThumbsBrowser_ScanFilesThread::Waiter() const
{
    const std::shared_ptr<State> state = fState;
    return [state](std::chrono::milliseconds timeout) {
        return Platform::WaitServingMainQueue([state] { return !state->alive.load(); }, timeout);
    };
}

// ==== Folder collection ==========================================================================

TThumbsBrowser_BrowseFoldersRecursiveThread::TThumbsBrowser_BrowseFoldersRecursiveThread(
    const QString& theFolder, TThumbsBrowser_GetFoldersRecursively_DoneEvent Handle_Done,
    TThumbsBrowser_GetFoldersRecursively_ProgressEvent Handle_Progress,
    TThumbsBrowser_NotifyEvent Handle_SyncCheckDone, std::shared_ptr<std::mutex> theCriticalSection,
    std::optional<Platform::AliveToken> target)
    : fFolder(theFolder)
    , fDoneEventHandler(std::move(Handle_Done))
    , fProgressEventHandler(std::move(Handle_Progress))
    , fSyncCheckDone(std::move(Handle_SyncCheckDone))
    , fCS(std::move(theCriticalSection))
    , fTarget(std::move(target))
{
    // Started in the constructor body, when every field Execute uses is initialised. If no thread
    // starts, no handler is called.
    if (!fThread.Start([this] { Execute(); }))
        fRunning = false;
}

TThumbsBrowser_BrowseFoldersRecursiveThread::~TThumbsBrowser_BrowseFoldersRecursiveThread()
{
    // Has to precede the wait, or the walk would run through the whole tree first. The thread uses
    // this object directly, hence the join.
    fAborted = true;
    fThread.Wait(std::chrono::hours(1));
}

void TThumbsBrowser_BrowseFoldersRecursiveThread::Walk(
    const QString& theFolder, QStringList& folderList, QStringList& paths,
    const std::atomic<bool>& aborted, const std::function<void(const QString&)>& progress)
{
    // Only folderList starts afresh; paths keeps what the caller passed in, and new folders are
    // appended to it.
    folderList.clear();
    if (theFolder.isEmpty())
        return;
    std::optional<std::chrono::steady_clock::time_point> lastReport;
    TB_ListSubFolders(theFolder, folderList, [&](const QString& folder) {
        if (aborted)
            return false;
        const auto now = std::chrono::steady_clock::now();
        // With reports at 0 ms, a folder reached at 150 ms is passed over and one at 250 ms is
        // reported; the next then needs more than 450 ms.
        if (!lastReport || now - *lastReport > 200ms) {
            lastReport = now;
            if (progress)
                progress(folder);
        }
        return true;
    });
    // The set spares a linear search of paths for each folder, which would be slow for a large
    // tree.
    QSet<QString> known(paths.cbegin(), paths.cend());
    for (const QString& sub : std::as_const(folderList)) {
        const QString slashed = TB_IncludeBackslash(sub);
        if (!known.contains(slashed)) {
            known.insert(slashed);
            paths.append(slashed);
        }
    }
}

void TThumbsBrowser_BrowseFoldersRecursiveThread::Execute()
{
    std::unique_lock<std::mutex> walkLock;
    // Held through the walk and the handlers, so walks sharing this mutex run one after another.
    // The check-done handler must not lock it: it runs on the main thread while this thread holds
    // the mutex and waits.
    if (fCS)
        walkLock = std::unique_lock<std::mutex>(*fCS);
    QStringList folders;
    QStringList paths;
    try {
        Walk(fFolder, folders, paths, fAborted, [this](const QString& folder) {
            if (fProgressEventHandler)
                fProgressEventHandler(this, folder);
        });
    } catch (...) {
        qWarning() << "Folder collection failed in" << fFolder;
    }
    // Set before the handlers run, so that they can already ask Success().
    fSuccess = !fAborted;
    try {
        auto checkDone = [this] {
            if (fSyncCheckDone)
                fSyncCheckDone(this);
        };
        if (fTarget)
            Platform::RunOnMainAndWait(checkDone, *fTarget);
        else
            Platform::RunOnMainAndWait(checkDone);
        // Runs on the walking thread after check-done has returned or been skipped. The two lists
        // are locals of this method, so a handler that needs them later has to copy them.
        if (fDoneEventHandler)
            fDoneEventHandler(this, fAborted, fFolder, folders, paths);
    } catch (...) {
        qWarning() << "Folder collection: a handler failed";
    }
    // Released before fRunning is cleared, so whoever sees Running() turn false does not find the
    // mutex still held by this walk.
    if (walkLock.owns_lock())
        walkLock.unlock();
    fRunning = false;
    Platform::MainCallQueue::Instance().WakeWaiters();
}
