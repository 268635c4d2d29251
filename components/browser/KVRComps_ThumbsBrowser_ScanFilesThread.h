#pragma once

// The two background stages of browsing a folder tree:
//   - TThumbsBrowser_BrowseFoldersRecursiveThread walks a tree and collects every sub-folder;
//   - TThumbsBrowser_ScanFilesThread lists the entries of a list of folders and hands the
//     accepted ones over in batches, on the main thread.
// Both know their browser only through the handlers they are given.
//
// The walk does not follow symbolic links to folders (no loops) and keeps its own stack, so a
// deep tree cannot exhaust the thread's stack. The scanner takes regular files (and symbolic
// links to regular files) and folders only: a FIFO, socket or device is never opened or stat'ed
// through, whatever its name.
//
// Lifetimes: a scanner object may be destroyed while its thread still runs; the thread keeps its
// own state alive and ends at its next entry, and once the handlers are cleared (on the main
// thread) nothing it does reaches the browser any more. A collection thread is joined by its
// destructor (serving the main queue meanwhile).

#include "DateTime.h"
#include "MainThread.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The find record of one directory entry.
struct TThumbsBrowser_ScanFilesThread_FindData
{
    QString Name; // the entry's name, without the folder
    TDateTime Time = 0; // last-write time, local
    qint64 Size = 0;
    int Attr = 0; // faDirectory (0x10) for a folder
};

// One accepted directory entry.
class TThumbsBrowser_ScanFilesThread_FileRcd
{
public:
    QString fname; // folder (with trailing "/") + entry name
    QString fext; // extension of the entry name, with the dot
    TDateTime fdate = 0;
    qint64 fsize = 0;
    QString fFolderSlashed;
    TThumbsBrowser_ScanFilesThread_FindData sr;

    void Assign(const TThumbsBrowser_ScanFilesThread_FileRcd& source) { *this = source; }
    bool IsFolder() const { return (sr.Attr & 0x10) != 0; }
};

using TThumbsBrowser_ScanFilesThread_FileList
    = std::vector<std::unique_ptr<TThumbsBrowser_ScanFilesThread_FileRcd>>;

// The hand-over: the records found since the last hand-over, and whether this is the final one.
// Answering true empties the list (the handler may move the records out).
using TThumbsBrowser_ScanFiles_Get_Event
    = std::function<bool(TThumbsBrowser_ScanFilesThread_FileList& filelist, bool bTerminated)>;
// The file filter; called on the scanner thread with bInFilter false. It must only read data of
// its own (a snapshot of the settings).
using TThumbsBrowser_ScanFiles_CheckFileExt_InFilter
    = std::function<void(bool& bInFilter, const QString& fname, const QString& fext)>;

// Lists one folder: every entry except "." and ".."; only folders and regular files (symbolic
// links to regular files count as files, symbolic links to folders are left out). False when the
// folder cannot be read. The hidden temporary files that killed writers of the safe file
// operations left there are removed on the way (and not listed); one whose writer still runs
// stays.
bool TB_ScanFolderEntries(const QString& folderSlashed,
                          std::vector<TThumbsBrowser_ScanFilesThread_FindData>& entries);

class TThumbsBrowser_ScanFilesThread
{
public:
    // Created suspended. bFreeOnTerminate is kept for the callers that ask; the thread always
    // keeps its own state, so the object may go at any time. theCriticalSection is the browser's
    // file-scanner lock (may be null).
    TThumbsBrowser_ScanFilesThread(bool bFreeOnTerminate,
                                   std::shared_ptr<std::mutex> theCriticalSection);
    // Clears the hand-over handler and asks the thread to end (no wait).
    ~TThumbsBrowser_ScanFilesThread();
    TThumbsBrowser_ScanFilesThread(const TThumbsBrowser_ScanFilesThread&) = delete;
    TThumbsBrowser_ScanFilesThread& operator=(const TThumbsBrowser_ScanFilesThread&) = delete;

    // Batch size (below 1 becomes 1) and a copy of the folders to scan. Before Start only.
    void AssignFileScanParams(const QStringList& thefolders, int iProgressStep);
    // Stores the two flags and starts the thread (once).
    void Start(bool bAcceptFiles, bool bAcceptFolders);
    // Asks the thread to end after its current entry.
    void Stop();
    // Whether the thread runs, as last published on the main thread.
    bool Running() const;
    // True from Start until the thread body has ended (any thread).
    bool IsAlive() const;
    // The folders scanned so far (with trailing "/"), a copy.
    QStringList Paths() const;
    int ProgressStep() const;
    bool FreeOnTerminate() const { return fFreeOnTerminate; }
    void SetFreeOnTerminate(bool v) { fFreeOnTerminate = v; }

    // Handlers; set them before Start. Clearing the hand-over handler (main thread) stops every
    // later hand-over from reaching its owner.
    void SetScanfiles_ProgressEvent(TThumbsBrowser_ScanFiles_Get_Event handler);
    void SetScanfiles_CheckFileExt_InFilter(TThumbsBrowser_ScanFiles_CheckFileExt_InFilter handler);
    // When set, every hand-over and every publication of the running flag is skipped once the
    // token's owner is gone.
    void SetTarget(const Platform::AliveToken& token);

    // Waits (main thread: serving the main queue) until the thread body has ended; true when it
    // did within the time-out or never started.
    bool WaitFor(std::chrono::milliseconds timeout) const;
    // The same wait as a function that stays valid after this object is gone.
    std::function<bool(std::chrono::milliseconds)> Waiter() const;

    struct State;

private:
    std::shared_ptr<State> fState;
    bool fFreeOnTerminate;
};

class TThumbsBrowser_BrowseFoldersRecursiveThread;
using TThumbsBrowser_GetFoldersRecursively_DoneEvent = std::function<void(
    TThumbsBrowser_BrowseFoldersRecursiveThread* sender, bool bAborted, const QString& theFolder,
    const QStringList& theFolderList, const QStringList& thePaths)>;
using TThumbsBrowser_GetFoldersRecursively_ProgressEvent = std::function<void(
    TThumbsBrowser_BrowseFoldersRecursiveThread* sender, const QString& theCurrentFolder)>;
using TThumbsBrowser_NotifyEvent
    = std::function<void(TThumbsBrowser_BrowseFoldersRecursiveThread* sender)>;

// Walks a folder tree and collects every sub-folder. The walk fills lists of its own; the done
// handler receives them (the owner merges them into its lists on the main thread). The progress
// and done handlers run on the walking thread; the check-done handler runs on the main thread
// through a synchronised call (skipped once `target` is gone, when one is given).
class TThumbsBrowser_BrowseFoldersRecursiveThread
{
public:
    // Starts running at once. theFolder must not be empty.
    TThumbsBrowser_BrowseFoldersRecursiveThread(
        const QString& theFolder, TThumbsBrowser_GetFoldersRecursively_DoneEvent Handle_Done,
        TThumbsBrowser_GetFoldersRecursively_ProgressEvent Handle_Progress,
        TThumbsBrowser_NotifyEvent Handle_SyncCheckDone,
        std::shared_ptr<std::mutex> theCriticalSection,
        std::optional<Platform::AliveToken> target = std::nullopt);
    // Aborts and waits for the thread (serving the main queue on the main thread).
    ~TThumbsBrowser_BrowseFoldersRecursiveThread();
    TThumbsBrowser_BrowseFoldersRecursiveThread(const TThumbsBrowser_BrowseFoldersRecursiveThread&)
        = delete;
    TThumbsBrowser_BrowseFoldersRecursiveThread&
    operator=(const TThumbsBrowser_BrowseFoldersRecursiveThread&)
        = delete;

    void Abort() { fAborted = true; }
    bool Aborted() const { return fAborted; }
    bool Success() const { return fSuccess; }
    bool Running() const { return fRunning; }
    QString Folder() const { return fFolder; }
    bool WaitFor(std::chrono::milliseconds timeout) { return fThread.Wait(timeout); }

    // The walk itself, usable without a thread: collects every sub-folder of theFolder (pre-order,
    // each sub-folder followed by its own) into folderList and, with a trailing "/", into paths
    // (once each). Looks at `aborted` before entering each folder: once it is set, the folders
    // being listed still list their remaining sub-folders, entering none. Reports a folder to
    // progress at most every 200 ms (the first at once).
    static void Walk(const QString& theFolder, QStringList& folderList, QStringList& paths,
                     const std::atomic<bool>& aborted,
                     const std::function<void(const QString&)>& progress);

private:
    void Execute();

    QString fFolder;
    TThumbsBrowser_GetFoldersRecursively_DoneEvent fDoneEventHandler;
    TThumbsBrowser_GetFoldersRecursively_ProgressEvent fProgressEventHandler;
    TThumbsBrowser_NotifyEvent fSyncCheckDone;
    std::shared_ptr<std::mutex> fCS;
    std::optional<Platform::AliveToken> fTarget;
    std::atomic<bool> fRunning { true };
    std::atomic<bool> fAborted { false };
    std::atomic<bool> fSuccess { false };
    Platform::WorkerThread fThread;
};
