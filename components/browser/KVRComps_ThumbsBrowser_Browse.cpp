// Browsing PC folders, file lists and folder trees; reloads; browsed paths; file formats.

#include "KVRComps_ThumbsBrowser.h"

#include "KVRComps_ThumbsBrowser_utils.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QScopeGuard>
#include <QScrollBar>

using namespace std::chrono_literals;

// ==== Loader control =============================================================================

void TThumbsBrowser::CreateLoader()
{
    // The host is told before the former loader is detached, so its handler still finds that
    // loader in place, if there was one.
    if (OnStartedLoading)
        OnStartedLoading(this);
    if (fLoader)
        TerminateLoader(false);
    // The new loader is only built and hooked up here. It needs ExploreSources for its sources and
    // then StartLoader, in that order.
    fLoader = std::make_unique<TThumbsLoader>(fLoaderDBSessionGuid, this, fMultiThread,
                                              fMultiThread_Pool_Count, fMultiThread_Timeout);
    // The loader's handlers: a loader raises nothing once it was detached (TerminateLoader).
    fLoader->fOnInitialized = [this](TThumbsLoader*) {
        // While loading is locked the host isn't told that the list is ready.
        if (fLoadingLocked <= 0 && OnInitialized)
            OnInitialized(this, bm_Files);
    };
    fLoader->fOnThumbLoaded = [this](TThumbsLoader*, int absIdx) {
        // The index is looked up anew when the result arrives. A thumb that is gone or not among
        // the visible ones gives vi = -1, and then neither the event nor the repaint happens.
        TThumbEx* t = ThumbAtAbsolute(absIdx);
        const int vi = t ? fVisibleThumbs.IndexOf(t) : -1;
        // The host's handler may delete or reorder thumbs. That is why the position is tested
        // again afterwards, by range and by pointer, before anything is drawn.
        if (vi >= 0 && OnThumbLoaded)
            OnThumbLoaded(this, t, vi);
        // Only that thumb is drawn again, and only when it is on screen: a result for a thumb
        // far from the view costs no painting.
        if (vi >= 0 && vi < fVisibleThumbs.Count() && fVisibleThumbs.Items(vi) == t)
            RefreshThumb(vi, true);
    };
    fLoader->fOnAllThumbsLoaded = [this](TThumbsLoader*) {
        if (OnAllThumbsLoaded)
            OnAllThumbsLoaded(this);
    };
    fLoader->fOnBeforeThumbLoaded = [](TThumbsLoader*) {};
    fLoader->fOnDebug = [](TThumbsLoader*) {};
    fLoader->fBeforeLoad = BeforeThumbLoad;
}

// Starts the prepared loader at most once. Under a loading lock it stays prepared but idle, and a
// later call after the lock is lifted can still start it.
void TThumbsBrowser::StartLoader()
{
    if (fLoader && !fLoader->Started() && fLoadingLocked <= 0)
        fLoader->Start();
}

// Detaches the current loader and leaves fLoader null on every path, so CreateLoader can put a new
// one in its place. With bWait the caller blocks until the thread ends, up to an hour; without it
// a running loader is moved to fRetiredLoaders.
void TThumbsBrowser::TerminateLoader(bool bWait)
{
    if (fLoader) {
        try {
            // Unhooking comes first: a loader that runs on after this call must not report thumbs
            // of a former browse into the present one.
            fLoader->UnhookEvents();
            // A loader that never started or has already finished has no running thread to wait
            // for and is destroyed at once.
            if (fLoader->Started() && !fLoader->IsFinished()) {
                if (bWait) {
                    fLoader->Terminate(false, true);
                    fLoader->WaitFor(std::chrono::hours(1));
                    fLoader.reset();
                } else {
                    // Left to end by itself; freed once it has ended.
                    fLoader->Terminate(true, false);
                    fRetiredLoaders.push_back(std::move(fLoader));
                }
            } else {
                fLoader.reset();
            }
        } catch (...) {
            fLoader.reset();
        }
    }
    // Done even when there was no current loader, so each call also clears away loaders retired
    // earlier that have ended by now.
    FreeRetiredLoaders(bWait);
}

void TThumbsBrowser::FreeRetiredLoaders(bool bWait)
{
    if (bWait) {
        for (auto& l : fRetiredLoaders)
            l->WaitFor(std::chrono::hours(1));
        fRetiredLoaders.clear();
        return;
    }
    // Only loaders that report their end are freed. The others stay in the list until a later call
    // finds them finished, which keeps the main thread from blocking on them.
    std::erase_if(fRetiredLoaders, [](const auto& l) { return l->IsFinished(); });
}

void TThumbsBrowser::ExploreSources(const QString& folder, const QStringList* files,
                                    TThumbsBrowser_ScanFilesThread_FileList* records,
                                    const QStringList* wpd, const QStringList* urls)
{
    // A null argument means that kind of source is not given. RefreshFolders and ReloadRun give no
    // source at all and differ only in the value of fReBrowsingExistingPaths during this call.
    if (fLoader)
        fLoader->Explore(folder, files, records, wpd, urls);
}

// Two strengths of stop. Without bFullStop only the loader is replaced, while folder walks and the
// file scanner go on; BrowseFileRecords depends on that, since its records come from the running
// scanner.
void TThumbsBrowser::HaltBrowsing(bool bFullStop)
{
    if (bFullStop) {
        // Makes results already on their way stale. A walk begun under generation 4 that ends
        // after this step finds 5 and is dropped in Handle_RecursiveDoneOnMain; scan batches are
        // compared in the same way.
        ++fBrowseGeneration;
        AbortBrowsingRecursively();
    }
    TerminateLoader(false);
    if (bFullStop)
        StopFileScanner();
}

void TThumbsBrowser::StopBrowsing()
{
    HaltBrowsing(true);
    StopBrowsing_WPD();
    EndWIABrowse(true);
}

// ==== Browsing ===================================================================================

void TThumbsBrowser::StartBrowsing(const QString& theFolder)
{
    const QString folder = theFolder.isEmpty() ? QCoreApplication::applicationDirPath() : theFolder;
    // Tested before StopBrowsing, so a path that is not a folder leaves the running browse
    // untouched.
    if (!QFileInfo(folder).isDir())
        return;
    // The order matters: the old browse must end before a new loader takes its place, and
    // ExploreSources does nothing without a loader.
    StopBrowsing();
    CreateLoader();
    fReBrowsingExistingPaths = false;
    ExploreSources(folder, nullptr, nullptr, nullptr, nullptr);
    StartLoader();
}

// Sorts the entries into files and URLs and browses them in one run. A null list changes nothing,
// whereas an empty one still stops the current browse.
void TThumbsBrowser::StartBrowsing(const QStringList* theFileList, bool bIfFolder_thenBrowseContent)
{
    if (!theFileList)
        return;
    StopBrowsing();
    CreateLoader();
    QStringList files;
    QStringList urls;
    for (const QString& entry : *theFileList) {
        // URLs are taken out first, because the disk tests below would find no such file and drop
        // them.
        if (TB_IsUrl(entry)) {
            urls.append(entry);
            continue;
        }
        const QFileInfo fi(entry);
        // With bIfFolder_thenBrowseContent a folder is replaced by its readable files, otherwise
        // it becomes an entry itself. An entry that does not exist on disk is left out silently.
        if (fi.isDir()) {
            if (bIfFolder_thenBrowseContent)
                TB_ListReadableFiles(files, entry);
            else
                files.append(entry);
        } else if (fi.exists()) {
            files.append(entry);
        }
    }
    fReBrowsingExistingPaths = false;
    ExploreSources(QString(), &files, nullptr, nullptr, &urls);
    StartLoader();
}

void TThumbsBrowser::LoadFile(const QString& theFilename)
{
    // A folder name works here too: the true passed on makes its content load instead of the
    // folder itself.
    const QStringList list { theFilename };
    StartBrowsing(&list, true);
}

void TThumbsBrowser::LoadFiles(const QStringList& filenames)
{
    StartBrowsing(&filenames, true);
}

// ==== Folder trees ===============================================================================

bool TThumbsBrowser::StartBrowsingRecursively(const QString& theFolder)
{
    // An empty root would walk every browsed path (or the whole disk): refused.
    if (theFolder.isEmpty() || fDestroying)
        return false;
    // Both values are copied into the handlers. The token tells the collecting thread whether the
    // browser still exists; the generation ties the result to the browse in force when the walk
    // began.
    const Platform::AliveToken token = fAlive.Token();
    const quint64 generation = fBrowseGeneration;
    auto progress = [this, token](TThumbsBrowser_BrowseFoldersRecursiveThread*, const QString& f) {
        Platform::RunOnMainAndWait([this, f] { Handle_RecursiveProgress(f); }, token);
    };
    auto checkDone
        = [this](TThumbsBrowser_BrowseFoldersRecursiveThread*) { UpdateRecursiveProgressPanel(); };
    // Runs on the collection thread: it touches the browser only through synchronised calls.
    auto done = [this, token, generation](TThumbsBrowser_BrowseFoldersRecursiveThread* sender,
                                          bool bAborted, const QString& root,
                                          const QStringList& folders, const QStringList& paths) {
        if (!bAborted) {
            // Wait for a scanner of an earlier tree; the lock is not held across the waits.
            std::function<bool(std::chrono::milliseconds)> waiter;
            Platform::RunOnMainAndWait(
                [this, &waiter] {
                    // The lock is held just long enough to fetch the waiter. The waiting itself
                    // takes place on the collecting thread, so the main thread stays free to deal
                    // with the scanner's batches.
                    std::lock_guard<std::mutex> g(*fFileScannerCriticalSection);
                    if (fScanner)
                        waiter = fScanner->Waiter();
                },
                token);
            // Waits in steps of 100 ms instead of one long wait, so the loop notices within about
            // one step that the browser has gone. With no scanner the waiter is empty and the loop
            // is skipped.
            while (waiter && token.IsAlive() && !waiter(100ms)) { }
        }
        // An abort may come after the walk has ended, while its end waits for the main
        // thread: the thread's flag is read again there.
        Platform::RunOnMainAndWait(
            [&] {
                Handle_RecursiveDoneOnMain(generation, bAborted || sender->Aborted(), root, folders,
                                           paths);
            },
            token);
    };
    // Walks are added to the list without stopping earlier ones, so several can run side by side;
    // they share one critical section.
    fBrowseFoldersRecursionThreads.push_back(
        std::make_unique<TThumbsBrowser_BrowseFoldersRecursiveThread>(
            theFolder, done, progress, checkDone, fBrowseFoldersRecursiveCriticalSection, token));
    UpdateRecursiveProgressPanel();
    return true;
}

// Only asks the running walks to stop; it neither waits for them nor removes them from the list.
// Their done handler still runs and passes the abort on.
void TThumbsBrowser::AbortBrowsingRecursively()
{
    for (const auto& t : fBrowseFoldersRecursionThreads) {
        if (t && t->Running())
            t->Abort();
    }
}

void TThumbsBrowser::Handle_RecursiveDoneOnMain(quint64 generation, bool bAborted,
                                                const QString& root, const QStringList& folders,
                                                const QStringList& paths)
{
    // A walk that was aborted, or that belongs to a browse stopped since, leaves the browser's
    // lists as they are and starts no scanner.
    if (bAborted || generation != fBrowseGeneration || fDestroying)
        return;
    // The walk's own lists join the browser's: the collected list replaces the former one, each
    // path is added once.
    fFolderRecursionList = folders;
    for (const QString& p : paths)
        Paths_Add(p);
    // Comes last because the scanner is given fFolderRecursionList, which must already hold this
    // walk's folders. The root itself is added there.
    StartFileScanner(root);
}

void TThumbsBrowser::StartFileScanner(const QString& root)
{
    // Must stay ahead of the lock below: StopFileScanner takes the same mutex, and a std::mutex
    // locked twice by one thread can deadlock.
    StopFileScanner();
    // The root goes behind the collected folders. With /p/a and /p/b found under /p, the scanner
    // receives /p/a, /p/b, /p.
    fFolderRecursionList.append(root);
    Paths_Add(root);
    std::lock_guard<std::mutex> g(*fFileScannerCriticalSection);
    fScanner = std::make_unique<TThumbsBrowser_ScanFilesThread>(false, fFileScannerCriticalSection);
    fScanBatchesApplied = 0;
    fScanner->AssignFileScanParams(fFolderRecursionList, fFileScanner_MaxTransfer);
    fScanner->SetTarget(fAlive.Token());
    const quint64 generation = fBrowseGeneration;
    // Target, handler and filter are all set before Start, since the scan may deliver its first
    // batch as soon as the thread runs.
    fScanner->SetScanfiles_ProgressEvent(
        [this, generation](TThumbsBrowser_ScanFilesThread_FileList& list, bool bLast) {
            if (generation != fBrowseGeneration)
                return true; // a batch of a stopped browse: its records go
            return Handle_ScanFilesBatch(list, bLast);
        });
    fScanner->SetScanfiles_CheckFileExt_InFilter(MakeScanFilter());
    FBrowsingRecursively = true;
    fScanner->Start(fFileThumbs, fFolderThumbs);
}

void TThumbsBrowser::StopFileScanner()
{
    // Cleared even when no scanner exists, so the browser never counts as browsing recursively
    // after a stop.
    FBrowsingRecursively = false;
    std::lock_guard<std::mutex> g(*fFileScannerCriticalSection);
    if (fScanner) {
        // Unhooked first: the thread may run on for an entry, reaching nobody.
        fScanner->SetScanfiles_ProgressEvent(nullptr);
        fScanner->Stop();
        fScanner.reset();
    }
}

// Takes one batch of the scanner and turns it into a loading run of its own. The final batch also
// releases the scanner, before the records are loaded.
bool TThumbsBrowser::Handle_ScanFilesBatch(TThumbsBrowser_ScanFilesThread_FileList& records,
                                           bool bLast)
{
    FBrowsingRecursively = !bLast;
    if (bLast) {
        // The scan is over with this batch: its thread only has to end, reaching nobody, and the
        // file list counts as complete from here on.
        std::lock_guard<std::mutex> g(*fFileScannerCriticalSection);
        fScanner.reset();
    }
    if (records.empty()) {
        // Nothing new (only a final batch can be empty): no loading run, so the loader of the
        // previous batch goes on; the end of the scan is still told.
        if (bLast && fLoadingLocked <= 0 && OnInitialized)
            OnInitialized(this, bm_Files);
        return true;
    }
    // The old count is compared: the first batch with records sees 0 and keeps the check, the
    // second sees 1 and skips it, as do all later ones. StartFileScanner sets the count back to 0.
    // The guard below clears the flag however this method is left.
    fSkipVanishedCheck = fScanBatchesApplied++ > 0;
    const auto checkAgain = qScopeGuard([this] { fSkipVanishedCheck = false; });
    BrowseFileRecords(records);
    return true;
}

void TThumbsBrowser::BrowseFileRecords(TThumbsBrowser_ScanFilesThread_FileList& records)
{
    // Not a full stop: that would raise the generation and end the scanner, and the batches still
    // to come would be thrown away.
    HaltBrowsing(false);
    if (FFolderMonitor_Active) {
        for (const QString& p : fBrowsedPaths)
            WatchPath(p);
    }
    CreateLoader();
    fReBrowsingExistingPaths = false;
    ExploreSources(QString(), nullptr, &records, nullptr, nullptr);
    StartLoader();
}

// ==== Navigation =================================================================================

void TThumbsBrowser::NavigateToFolder(const QString& theFolder)
{
    QString f = theFolder;
    // The size test keeps a lone "/" intact, so the root folder is not trimmed to an empty string.
    while (f.size() > 1 && f.endsWith(QLatin1Char('/')))
        f.chop(1);
    // Going up is resolved on the text. For "/a/b/../" the trimmed form is "/a/b/..", cutting
    // three characters leaves "/a/b", and its parent is opened. For "/.." nothing is left and the
    // root is taken.
    if (f == QStringLiteral("..") || f.endsWith(QStringLiteral("/.."))) {
        const QString rest = f.left(f.size() - 3);
        const QString parent = rest.isEmpty() ? QStringLiteral("/") : TB_ParentFolder(rest);
        if (!parent.isEmpty())
            NavigateToFolder(parent);
        return;
    }
    // The caller's own text is passed on; the trimmed copy served only for the test above.
    DoNavigateToFolder(theFolder);
}

void TThumbsBrowser::DoNavigateToFolder(const QString& folder)
{
    {
        // The lock covers just the removal of the old thumbs and ends with this block, before the
        // new browse starts.
        UpdateLockGuard lock(this);
        if (fNavMemory) {
            // With navigation memory the browse is stopped before thumbs are hidden, so no loader
            // or scanner is still feeding the list being put away.
            StopBrowsing();
            if (fNavigatorThumb)
                DeleteThumb(fNavigatorThumb);
            HideThumbsToNavMemory();
            std::vector<TThumbEx*> doomed;
            for (int i = fVisibleThumbs.Count() - 1; i >= 0; --i) {
                TThumbEx* t = fVisibleThumbs.Items(i);
                if (t->SourceType() != st_General)
                    doomed.push_back(t);
            }
            DeleteThumbs(doomed);
        } else {
            // Without memory, thumbs of these four source types go from the whole list, visible or
            // not. They are collected first because deleting changes the list being walked.
            std::vector<TThumbEx*> doomed;
            for (int i = fThumbs.Count() - 1; i >= 0; --i) {
                const TTB_SourceType st = fThumbs.Items(i)->SourceType();
                if (st == st_File || st == st_Folder || st == st_URL || st == st_FolderNav)
                    doomed.push_back(fThumbs.Items(i));
            }
            DeleteThumbs(doomed);
            Paths_ClearUnused();
            // Every thumb still shown, once each (a thumb the host keeps stays).
            const std::vector<TThumbEx*>& shown = fVisibleThumbs.List();
            DeleteThumbs(std::vector<TThumbEx*>(shown.rbegin(), shown.rend()));
            // Repeated because the deletion just above may have removed the last thumb of a
            // further folder.
            Paths_ClearUnused();
        }
    }
    if (FFolderMonitor_Active) {
        // The new folder is watched before the others are left, so its watch never lapses, and
        // before the browse, whose handlers may leave some folders again.
        const QString slashed = TB_IncludeBackslash(folder);
        WatchPath(slashed);
        if (TThumbsBrowser_FolderMonitor* m = TThumbsBrowser_FolderMonitor::Global()) {
            for (const QString& p : fBrowsedPaths) {
                if (p != slashed)
                    m->StopWatching(this, p);
            }
        }
    }
    StartBrowsing(folder);
    if (fScroller)
        fScroller->setValue(0);
    if (OnNavigateFolder)
        OnNavigateFolder(this, folder);
}

// ==== Refresh and reload =========================================================================

void TThumbsBrowser::RefreshFolders()
{
    StopBrowsing();
    CreateLoader();
    // The flag is true only during ExploreSources and is back to false before the loader starts.
    // This is the one difference from ReloadRun.
    fReBrowsingExistingPaths = true;
    ExploreSources(QString(), nullptr, nullptr, nullptr, nullptr);
    fReBrowsingExistingPaths = false;
    StartLoader();
}

void TThumbsBrowser::ReloadRun()
{
    StopBrowsing();
    CreateLoader();
    fReBrowsingExistingPaths = false;
    ExploreSources(QString(), nullptr, nullptr, nullptr, nullptr);
    StartLoader();
}

// Marks the thumbs that need loading, then starts one run for them. Unchanged thumbs keep their
// status. Manual thumbs of type st_General are marked without asking IsThumbUpdated, and even an
// empty list restarts the loader.
void TThumbsBrowser::ReLoadThumbs(const std::vector<TThumbEx*>& tl)
{
    for (TThumbEx* t : tl) {
        if (!t)
            continue;
        if ((t->Originator() == tborig_Manual && t->SourceType() == st_General)
            || !IsThumbUpdated(t))
            t->SetExploringStatus(thbNotExplored);
    }
    ReloadRun();
}

void TThumbsBrowser::ReLoadThumbs(TTB_Browser_PickCondition pickMode)
{
    switch (pickMode) {
    case IfSelected:
        // A copy is passed here and in the other cases, so the list being worked through stays the
        // same if the browser's own list changes meanwhile.
        ReLoadThumbs(std::vector<TThumbEx*>(fSelectedThumbs));
        break;
    case IfChecked:
        ReLoadThumbs(std::vector<TThumbEx*>(fCheckedThumbs));
        break;
    default:
        ReLoadThumbs(std::vector<TThumbEx*>(fVisibleThumbs.List()));
        break;
    }
}

void TThumbsBrowser::ReLoadThumbs()
{
    ReLoadThumbs(IfNo_condition);
}

void TThumbsBrowser::ReLoadFiles()
{
    ReLoadFiles(IfNo_condition);
}

void TThumbsBrowser::ReLoadFiles(TTB_Browser_PickCondition pickMode)
{
    ReLoadThumbs(pickMode);
}

void TThumbsBrowser::ReLoadFiles(const QStringList& filenames)
{
    if (filenames.isEmpty())
        return;
    // Only visible thumbs whose source name matches exactly are taken. If none match, ReLoadThumbs
    // still runs with an empty list.
    const QSet<QString> names(filenames.begin(), filenames.end());
    std::vector<TThumbEx*> tl;
    for (TThumbEx* t : fVisibleThumbs.List()) {
        if (names.contains(t->SourceFileName()))
            tl.push_back(t);
    }
    ReLoadThumbs(tl);
}

// Reads the file at once in the calling thread, without the loader and without asking whether it
// changed. A null thumb or a missing file is ignored.
void TThumbsBrowser::ReloadFile(TThumbEx* theThumb)
{
    if (!theThumb || !QFileInfo::exists(theThumb->SourceFileName()))
        return;
    theThumb->RetrieveFromSourceFile_EX(theThumb->SourceFileName(),
                                        ExternalReader(theThumb->SourceFileExtension()), nullptr,
                                        false);
    // Upright as every other load leaves it.
    if (theThumb->Adjourned())
        theThumb->TurnBufferUpright();
    RefreshDisplay();
}

void TThumbsBrowser::ReloadFile(int Idx)
{
    ReloadFile(Thumbat(Idx));
}

void TThumbsBrowser::ReloadFile(const QString& theFilename)
{
    // Unlike the overload for a thumb, this goes through IsThumbUpdated and the loader, so an
    // unchanged file is not marked for loading again.
    ReLoadFiles(QStringList { theFilename });
}

namespace {

// The thumb takes the file's date and size as found on disk, and with them its key: a cache
// record answers for it only while the file still has that date and size.
void TakeFileStamp(TThumbEx* t, const TSearchRec& found)
{
    // Works on a copy so that the record's other fields survive; only date and size are replaced.
    TSearchRec rec = t->SearchRec();
    rec.Time = found.Time;
    rec.Size = found.Size;
    t->SetSearchRec(rec);
    t->SetSourceFileDate(found.Time);
    t->SetSourceFileSize(found.Size);
    // The old key is lost here. Callers that want to delete the cache record kept under it must do
    // so first, as IsThumbUpdated and FileRewritten do.
    t->SetUnique_Name(TB_MakeThumbKey(t->SourceFileName(), found.Size, found.Time));
}

} // namespace

// More than a query: on a change it deletes the cache record and stamps the thumb. If 2000 bytes
// were stored and 2500 are found, it returns false and stores 2500; asked again, it finds equal
// values and returns true. The caller must therefore act on the first false.
bool TThumbsBrowser::IsThumbUpdated(TThumbEx* theThumb)
{
    if (!theThumb)
        return false;
    const TTB_SourceType st = theThumb->SourceType();
    if (st != st_File && st != st_Folder && st != st_URL)
        return theThumb->Adjourned();
    if (theThumb->SearchRec().Size == -1)
        return false;
    TSearchRec found;
    // With nothing found on disk there is no date or size to compare, so the thumb's own state
    // decides.
    if (!TB_FindSearchRec(theThumb->SourceFileName(), found))
        return theThumb->Adjourned();
    const TSearchRec& stored = theThumb->SearchRec();
    if (found.Size == stored.Size && found.Time == stored.Time
        && found.Size == theThumb->SourceFileSize() && found.Time == theThumb->SourceFileDate())
        return true;
    // Changed on disk: the record kept under the former date and size no longer describes the
    // file, and the reload that follows must not take it.
    if (st == st_File && fDB->Active())
        fDB->DeleteRcd(theThumb->Unique_Name(), QUuid());
    TakeFileStamp(theThumb, found);
    return false;
}

void TThumbsBrowser::FileRewritten(const QString& fileName)
{
    // Walks a copy of all thumbs, hidden ones included, and treats each one showing this file. No
    // date or size is compared, so a rewrite that leaves both unchanged is read again too.
    for (TThumbEx* t : std::vector<TThumbEx*>(fThumbs.List())) {
        if (t->SourceType() != st_File || t->SourceFileName() != fileName)
            continue;
        if (fDB->Active())
            fDB->DeleteRcd(t->Unique_Name(), QUuid());
        TSearchRec found;
        if (TB_FindSearchRec(fileName, found))
            TakeFileStamp(t, found);
        ReloadFile(t);
    }
}

void TThumbsBrowser::Remove_File(const QString& FileName)
{
    Remove_Files(QStringList { FileName });
}

void TThumbsBrowser::Remove_Files(const QStringList& filenames)
{
    UpdateLockGuard lock(this);
    const QSet<QString> names(filenames.begin(), filenames.end());
    std::vector<TThumbEx*> doomed;
    for (TThumbEx* t : fVisibleThumbs.List()) {
        if (names.contains(t->SourceFileName()))
            doomed.push_back(t);
    }
    // The doomed thumbs are gathered first and deleted from last to first, after the loop over the
    // visible list is done.
    DeleteThumbs(std::vector<TThumbEx*>(doomed.rbegin(), doomed.rend()));
}

// ==== Browsed paths ==============================================================================

bool TThumbsBrowser::Paths_Add(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    // Paths are kept in one form with a closing separator, so "/a" and "/a/" count as the same
    // folder and the second is refused.
    const QString slashed = TB_IncludeBackslash(folder);
    if (fBrowsedPaths.contains(slashed))
        return false;
    fBrowsedPaths.append(slashed);
    // Different paths may share a folder key, so the key is counted. It must rise and fall
    // together with fBrowsedPaths.
    ++fBrowsedFolderKeys[TB_FolderKey(slashed)];
    if (FFolderMonitor_Active)
        WatchPath(slashed);
    return true;
}

void TThumbsBrowser::Paths_Clear()
{
    fBrowsedPaths.clear();
    fBrowsedFolderKeys.clear();
    if (FFolderMonitor_Active)
        UnwatchAll();
}

void TThumbsBrowser::RemovePathAt(int i)
{
    // A copy, not a reference: the path is still needed for the key after its entry has been
    // removed. The index must be valid.
    const QString p = fBrowsedPaths.at(i);
    if (FFolderMonitor_Active)
        UnwatchPath(p);
    if (TB_IncludeBackslash(fFolderCurrent) == p)
        fFolderCurrent.clear();
    fBrowsedPaths.removeAt(i);
    const auto key = fBrowsedFolderKeys.find(TB_FolderKey(p));
    // The count is lowered first: from 2 it becomes 1 and the key stays, from 1 it becomes 0 and
    // the key is erased.
    if (key != fBrowsedFolderKeys.end() && --key.value() <= 0)
        fBrowsedFolderKeys.erase(key);
}

void TThumbsBrowser::Paths_ClearUnused()
{
    QSet<QString> used;
    // All thumbs count, not just the visible ones, so a folder whose thumbs are merely hidden
    // keeps its path.
    for (const TThumbEx* t : fThumbs.List()) {
        if (!t->SourceFilePath().isEmpty())
            used.insert(TB_IncludeBackslash(t->SourceFilePath()));
    }
    // Runs backwards because RemovePathAt shifts the entries behind the removed one; those have
    // already been checked.
    for (int i = int(fBrowsedPaths.size()) - 1; i >= 0; --i) {
        if (!used.contains(fBrowsedPaths.at(i)))
            RemovePathAt(i);
    }
}

// ==== File formats ===============================================================================

bool TThumbsBrowser::IsFileExtSupported_Read(const QString& theExt) const
{
    // The built-in extensions are tried first, then the formats added by AddCustomFileFormatRead.
    // For writing, only the built-in list counts.
    if (TB_TextInArrayShell(theExt, TB_ReadableExts(), TB_ReadableExts().size()))
        return true;
    return TB_IndexOfFileFormat(fUserFileFormats_Read, theExt.trimmed()) >= 0;
}

bool TThumbsBrowser::IsFileExtSupported_Write(const QString& theExt) const
{
    return TB_TextInArrayShell(theExt, TB_WritableExts(), TB_WritableExts().size());
}

void TThumbsBrowser::AddCustomFileFormatRead(const TTB_Browser_FileFormat& theFormat)
{
    fUserFileFormats_Read.push_back(theFormat);
}

void TThumbsBrowser::ClearCustomFileFormatsRead()
{
    fUserFileFormats_Read.clear();
}

TTB_Browser_FileReaderFunction TThumbsBrowser::ExternalReader(const QString& ext) const
{
    // An empty function means there is no custom reader, either because they are switched off or
    // because no added format matches the extension.
    if (!fAllowCustomformat_ExternalReader)
        return {};
    const int i = TB_IndexOfFileFormat(fUserFileFormats_Read, ext);
    return i >= 0 ? fUserFileFormats_Read[size_t(i)].ReaderFunction
                  : TTB_Browser_FileReaderFunction {};
}
