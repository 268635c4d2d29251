#pragma once

// TThumbsBrowser: the thumbnail grid control. It owns its thumbs and the lists that say which
// are shown, selected, checked, marked for rotation or hidden (and why), and fills them from PC
// folders, file lists and folder trees through loading runs: each run creates a TThumbsLoader,
// whose exploring step turns the run's sources into thumbs on the main thread before any
// picture loads.
//
// Threads: the control, its lists and its events belong to the main thread. A folder tree is
// walked by a collection thread and its files listed by one scanner thread; both reach the
// browser only through synchronised calls that are skipped once the browser is gone, and the
// destructor stops and joins every thread the browser started.
//
// Sources: KVRComps_ThumbsBrowser.cpp (construction, lists, locks, options, progress panel),
// KVRComps_ThumbsBrowser_Browse.cpp (browsing, folder trees, reloads, paths, formats),
// KVRComps_ThumbsBrowser_Explore.cpp (the loader and the exploring step),
// KVRComps_ThumbsBrowser_Lists.cpp (acceptance tests, visibility, sort, thumb creation and
// deletion, navigation memory), KVRComps_ThumbsBrowser_ThumbOps.cpp (adding, replacing, moving,
// deleting and exporting thumbs, full pictures).

#include "KVRComps_StyleEngine.h"
#include "KVRComps_Types.h"
#include "KVRComps_ThumbsBrowser_Const.h"
#include "KVRComps_ThumbsBrowser_FolderMonitor.h"
#include "KVRComps_ThumbsBrowser_Layout.h"
#include "KVRComps_ThumbsBrowser_ScanFilesThread.h"
#include "KVRComps_ThumbsBrowser_Styles.h"
#include "KVRComps_ThumbsBrowser_Shell_Utils.h"
#include "KVRComps_ThumbsBrowser_Thumbs.h"
#include "KVRComps_ThumbsBrowser_info.h"
#include "KVRComps_ThumbsBrowser_Utils_Types.h"

#include "Imaging.h"
#include "MainThread.h"

#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUuid>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

class QFont;
class QIODevice;
class QPixmap;
class QFrame;
class QLabel;
class QPushButton;
class QScrollBar;
class TThumbsBrowser;
class TThumbsLoader;

// ---- Thumb lists ------------------------------------------------------------------------------

// Every thumb of a browser, keyed by source file name. Add and Insert store the index in the
// thumb's ThumbTag; IndexOf(thumb) tries that index first.
class TTBThumbsList : public TNamedList<TThumbEx>
{
public:
    using TNamedList<TThumbEx>::Add;
    using TNamedList<TThumbEx>::Insert;
    using TNamedList<TThumbEx>::IndexOf;
    int Add(const QString& key, TThumbEx* item) override;
    int Insert(int index, const QString& key, TThumbEx* item) override;
    int IndexOf(const TThumbEx* item) const override;
};

// The shown thumbs in display order; IndexOf tries the thumb's LastVisibleIdx first.
class TTBVisibleThumbsList
{
public:
    int Count() const { return int(fItems.size()); }
    TThumbEx* Items(int index) const { return fItems.at(size_t(index)); }
    int Add(TThumbEx* item);
    void Delete(int index);
    int Remove(TThumbEx* item);
    int IndexOf(const TThumbEx* item) const;
    void Clear() { fItems.clear(); }
    std::vector<TThumbEx*>& List() { return fItems; }
    const std::vector<TThumbEx*>& List() const { return fItems; }

private:
    std::vector<TThumbEx*> fItems;
};

// ---- Options ----------------------------------------------------------------------------------

enum TThumbsBrowser_DragDropTransferMode : int { dd_Copy, dd_Move, dd_DetectShiftState };
CV_ENUM_LAST(TThumbsBrowser_DragDropTransferMode, dd_DetectShiftState);
enum TThumbsBrowser_DropBehavior : int { ddb_Files, ddb_Thumbs };
CV_ENUM_LAST(TThumbsBrowser_DropBehavior, ddb_Thumbs);

// What the hover over a thumb does (OnThumbMouseOver may change it): the highlight, the rating
// preview, the info box shown from then on.
enum TThumbsBrowser_MouseOverOption : int {
    mooShowMouseOverEffect,
    mooAllowChangeRating,
    mooShowInfoBox
};
CV_ENUM_LAST(TThumbsBrowser_MouseOverOption, mooShowInfoBox);
using TThumbsBrowser_MouseOverOptions = Platform::EnumSet<TThumbsBrowser_MouseOverOption>;

class TThumbsBrowser_DragDropOptions
{
public:
    bool IS_DragSource_TB() const { return fIS_DragSource_TB; }
    void SetIS_DragSource_TB(bool v) { fIS_DragSource_TB = v; }
    bool IS_DropTarget_TB() const { return fIS_DropTarget_TB; }
    void SetIS_DropTarget_TB(bool v) { fIS_DropTarget_TB = v; }
    bool IS_DragSource_Explorer() const { return fIS_DragSource_Explorer; }
    void SetIS_DragSource_Explorer(bool v) { fIS_DragSource_Explorer = v; }
    bool IS_DropTarget_Explorer() const { return fIS_DropTarget_Explorer; }
    // Raises OnPropertyChanged.
    void SetIS_DropTarget_Explorer(bool v);
    TThumbsBrowser_DragDropTransferMode TransferMode_TB() const { return fTransferMode_TB; }
    void SetTransferMode_TB(TThumbsBrowser_DragDropTransferMode v) { fTransferMode_TB = v; }
    TThumbsBrowser_DragDropTransferMode TransferMode_Exp() const { return fTransferMode_Exp; }
    void SetTransferMode_Exp(TThumbsBrowser_DragDropTransferMode v) { fTransferMode_Exp = v; }
    TThumbsBrowser_DropBehavior DropBehavior() const { return fDropBehavior; }
    void SetDropBehavior(TThumbsBrowser_DropBehavior v) { fDropBehavior = v; }

    // Controls that accept thumbs from this browser. Registering sets IS_DragSource_TB.
    void RegisterTarget(QWidget* ctrl);
    void UnRegisterTarget(QWidget* ctrl);
    bool IsRegistered(QWidget* ctrl) const;
    bool IsDDSource() const { return fIS_DragSource_TB || fIS_DragSource_Explorer; }

    std::function<void(TThumbsBrowser_DragDropOptions* sender)> OnPropertyChanged;

private:
    bool fIS_DragSource_TB = true;
    bool fIS_DropTarget_TB = true;
    bool fIS_DragSource_Explorer = false;
    bool fIS_DropTarget_Explorer = false;
    TThumbsBrowser_DragDropTransferMode fTransferMode_TB = dd_DetectShiftState;
    TThumbsBrowser_DragDropTransferMode fTransferMode_Exp = dd_Copy;
    TThumbsBrowser_DropBehavior fDropBehavior = ddb_Thumbs;
    std::vector<QPointer<QWidget>> fTargets;
};

// The folder FolderDefault stands for.
enum TTB_Browser_DefaultFolder : int {
    tbdfNone,
    tbdfDesktop,
    tbdfDrives,
    tbdfRootDir,
    tbdfMyDocuments,
    tbdfMyPictures,
    tbdfMyVideos,
    tbdfSpecified,
};
CV_ENUM_LAST(TTB_Browser_DefaultFolder, tbdfSpecified);

// Which hidden and system entries a folder browse shows (a name beginning with "." is hidden).
struct TThumbsbrowser_FileDisplay_Options
{
    bool HiddenFiles = false;
    bool SystemFiles = false;
    bool HiddenFolders = false;
    bool SystemFolders = false;
};

// ---- Collaborators with later implementations -------------------------------------------------

// What the browser asks of its thumbnail cache. The null form is never active.
class TThumbsBrowser_CacheLink
{
public:
    virtual ~TThumbsBrowser_CacheLink() = default;
    virtual bool Active() const { return false; }
    // Removes the record of a unique name (a null session is the base session).
    virtual void DeleteRcd(const QString& uniqueName, const QUuid& session)
    {
        (void)uniqueName;
        (void)session;
    }
    // Starts the cache when it was not started and opens the loaders' session; the null GUID
    // when there is none.
    virtual QUuid OpenSession(int timeoutMs)
    {
        (void)timeoutMs;
        return {};
    }
    // The cache object that loaders and their workers use, shared so that a worker still
    // finishing a call after its loader stopped keeps it alive; null for the null form.
    virtual std::shared_ptr<class TThumbsBrowser_DB> Database() const { return {}; }
};

// ---- Loader -----------------------------------------------------------------------------------

enum TThumbsbrowser_LoadingType : int { tblt_FileSystem, tblt_WPD, tblt_Reload, tblt_None };
CV_ENUM_LAST(TThumbsbrowser_LoadingType, tblt_None);

using TThumbsLoaderNotifyEvent = std::function<void(TThumbsLoader* sender)>;
using TThumbsLoaderThumbLoadedEvent = std::function<void(TThumbsLoader* sender, int absIdx)>;

// One loading run. Created suspended; Explore (main thread) turns the run's sources into thumbs
// of the browser; Start runs the thread, which loads the thumbs that are not explored yet, the
// visible ones first: one at a time on its own thread (single-thread mode) or through the
// browser's pool of load workers, each loading a private copy of one thumb (multithread mode). Results are applied to
// the browser's thumbs on the main thread, through synchronised calls that are skipped once the
// browser is gone (and, after Terminate, unless it allowed them). The thread body is in
// KVRComps_ThumbsBrowser_Loader.cpp.
class TThumbsLoader
{
public:
    TThumbsLoader(const QUuid& theDBSessionGuid, TThumbsBrowser* theBrowser, bool bMultithread,
                  int theMultithread_Pool_Count, int theMultithread_Timeout);
    ~TThumbsLoader();
    TThumbsLoader(const TThumbsLoader&) = delete;
    TThumbsLoader& operator=(const TThumbsLoader&) = delete;

    // The scanner batch's records are taken (the batch is left empty). A list given as null
    // leaves the loader's list as it is.
    void Explore(const QString& theFolder, const QStringList* theFileList,
                 TThumbsBrowser_ScanFilesThread_FileList* theScannerList,
                 const QStringList* theWPDList, const QStringList* theUrlList);
    void Start();
    // The thread was started (by Start).
    bool Started() const { return fStarted; }
    bool IsRunning() const { return fRunningSynch; }
    bool IsFinished() const;
    bool Terminated() const { return fTerminated; }
    void Terminate(bool bFreeOnTerminate, bool bWaitAllCompleted);
    // Waits for the thread (serving the main queue on the main thread).
    bool WaitFor(std::chrono::milliseconds timeout);
    void UnhookEvents();

    bool MultiThread() const { return fMultithread; }
    int ThreadPool_Count() const { return fThreadPool_count; }
    int ThreadTimeout() const { return fThreadTimeout; }
    QUuid DBSessionGuid() const { return fDBSessionGuid; }
    bool FreeOnTerminate() const { return fFreeOnTerminate; }
    bool WaitAllCompleted() const { return fWaitAllCompleted; }
    TThumbsbrowser_LoadingType ExploredKind() const { return fExploredKind; }

    TThumbsLoaderNotifyEvent fOnDebug, fOnAllThumbsLoaded, fOnBeforeThumbLoaded, fOnInitialized;
    TThumbsLoaderThumbLoadedEvent fOnThumbLoaded;

    // ---- Rules of the pick (exposed for tests)
    // The visible range the pick favours: the displayed range [first, last], shifted half a page
    // in the direction of a jump of more than a page since lastTop, clipped to the list.
    static std::pair<int, int> PickRange(int first, int last, int lastTop, int visibleCount);
    // Workers launched and not yet ended are kept below this many (twice the pool).
    int MaxWorkersInFlight() const { return 2 * fThreadPool_count; }
    // Workers that may be launched now (the browser's pool decides; see LoadThread.h).
    int FreePlaces() const;

    // ---- Seams (tests): set before Start
    // Replaces the cache and source steps of every worker; the hand-over stays as it is.
    std::function<void(class TThumbsBrowser_Thumb_LoadThread* worker, TThumbEx* theThumb)>
        fWorkerLoadBody;
    // Gives the displayed range (first, last visible index) in place of the browser's; called
    // on the main thread.
    std::function<std::pair<int, int>()> fDisplayedRange;
    // How long one worker's read of its file may run before the loader cuts it short (its
    // decode is cancelled and the thumb gets the file's shell icon).
    std::chrono::milliseconds fReadTimeLimit { std::chrono::seconds(20) };
    // Runs on the thread that loads a thumb, with its file's name, before the load reads anything
    // (the browser's BeforeThumbLoad).
    std::function<void(const QString& file)> fBeforeLoad;

private:
    friend class TThumbsBrowser;
    void Execute();
    // Thread body (KVRComps_ThumbsBrowser_Loader.cpp).
    bool Synchronize(const std::function<void()>& fn);
    void RunMulti();
    void RecountOnMain();
    void RoundSingle();
    void PickOnMain(int maxPicks);
    int SuggestOnMain(int b, int c, int current) const;
    void HandOverOnMain();
    void FlushCacheWrites();
    void ApplyResultOnMain(std::unique_ptr<TThumbEx> copy);
    void LaunchPicked();
    void PutBackOnMain();
    void CleanUpMulti();
    void CancelLongReads();
    void SingleLookupAndLoad(TThumbEx* t);
    void SingleLoadFromSource(TThumbEx* t);
    std::pair<int, int> DisplayedRangeOnMain() const;
    // Exploring (KVRComps_ThumbsBrowser_Explore.cpp).
    void ExploreStep();
    bool ExploreFolder(const QString& folder);
    // A large folder's entries explored into a browser without thumbs: all new thumbs.
    void ExploreNewEntries(const std::vector<TThumbsBrowser_ScanFilesThread_FindData>& entries,
                           const QString& folderSlashed);
    bool ExploreFileList();
    bool ExploreScannerList();
    bool ExploreUrlList();
    // mayExist false: the browser is known to hold no thumb of this name (a folder's entries
    // explored into a browser that had no thumbs), and none is looked for.
    void OfferRecord(const TSearchRec& sr, const QString& folderSlashed, bool folderMode,
                     bool isUrl, bool mayExist);
    TThumbEx* CreateOrReuse(const TSearchRec& sr, const QString& folderSlashed, int idx,
                            int matchKind);
    bool ExploreWPDList();

    QUuid fDBSessionGuid;
    TThumbsBrowser* fBrowser;
    bool fMultithread;
    int fThreadPool_count;
    int fThreadTimeout;
    bool fStarted = false;
    bool fRunningSynch = false;
    std::atomic<bool> fTerminated { false };
    std::atomic<bool> fFreeOnTerminate { false };
    std::atomic<bool> fAllowSyncOnTerminate { false };
    std::atomic<bool> fWaitAllCompleted { false };
    TThumbsbrowser_LoadingType fExploredKind = tblt_Reload;

    // Run state of the thread body (KVRComps_ThumbsBrowser_Loader.cpp).
    Platform::AliveToken fBrowserAlive;
    std::function<void(void* sender, TThumbEx* theThumb)> fThumbLoadDemandAsyncHandler;
    std::shared_ptr<class TThumbsBrowser_LoadingSession> fLoadingSession;
    std::shared_ptr<class TThumbsBrowser_DB> fCache;
    std::shared_ptr<std::mutex> TBCriticalSection;
    std::shared_ptr<std::recursive_mutex> TBDatabaseCriticalSection;
    std::unique_ptr<struct TThumbsLoader_Run> fRun;

    QString fFolder;
    QStringList fFileList, fUrlList, fWPDList;
    TThumbsBrowser_ScanFilesThread_FileList fScannerList;
    TNamedList<TThumbEx> fInitThumbs;
    Platform::WorkerThread fThread;
};

// ---- The browser ------------------------------------------------------------------------------

using TTB_Browser_OnInitializedEvent
    = std::function<void(TThumbsBrowser* sender, TTB_Browser_CurrentBrowsingMode mode)>;
using TTB_Browser_OnNavigateFolderEvent
    = std::function<void(TThumbsBrowser* sender, const QString& theFolder)>;
using TThumbsBrowserNotifyEvent = std::function<void(TThumbsBrowser* sender)>;
using TThumbsBrowserOnThumbCancelEvent
    = std::function<void(TThumbsBrowser* sender, TThumbEx* theThumb, bool& bCancel)>;
using TThumbsBrowserOnThumbIdxEvent
    = std::function<void(TThumbsBrowser* sender, TThumbEx* theThumb, int Idx)>;

// What a portable-device listing asks for: files, folders or both.
enum TIEWPDObjectType : int { iewFile, iewFolder };
CV_ENUM_LAST(TIEWPDObjectType, iewFolder);
using TIEWPDObjectTypes = Platform::EnumSet<TIEWPDObjectType>;

using TTB_Browser_ProgressEvent
    = std::function<void(TThumbsBrowser* sender, int Pos, int minPos, int maxPos)>;
using TTB_Browser_OnNavigateWPDFolderEvent = std::function<void(
    TThumbsBrowser* sender, const QString& theDeviceID, const QString& theFolderID)>;
using TTB_Browser_OnDeviceErrorEvent
    = std::function<void(TThumbsBrowser* sender, const QString& message)>;

// One camera browse or one device enumeration under way (KVRComps_ThumbsBrowser_Devices.cpp).
struct TThumbsBrowser_DeviceRun;

// The shortened form of a path for a panel of `width` pixels: middle parts of the path become
// "..." until it fits. Ends when a pass changes nothing or the width is 0 or less, and then
// elides the text to the width.
QString TB_ShortenPathForDisplay(const QString& path, const QFont& font, int width);

// The name and folder of a URL thumb: the decoded URL split at its last "/", the name cleaned of
// "/" and control characters. False when no valid name is left ("", ".", "..").
bool TB_UrlThumbName(const QString& url, QString& name, QString& folder);

class TThumbsBrowser : public TKVRCompsStyledControl
{
    Q_OBJECT

public:
    explicit TThumbsBrowser(QWidget* owner = nullptr);
    // Stops and joins every thread the browser started, then frees its thumbs.
    ~TThumbsBrowser() override;

    // What the streaming end did in the form designer's world: wires the sample thumb, sizes the
    // caption columns, creates the first loader (never started) and opens the cache session.
    // Call once after the properties are set.
    void finishSetup();
    bool IsSetUp() const { return fSetUp; }

    // ---- Metadata (KVRComps_ThumbsBrowser_Meta.cpp): the tag model and the metadata options
    // that every thumb shares; titles, rating and keywords follow the tags the options name.
    TThumbsbrowser_MetaTags* MetaTags() const { return fMetaTags.get(); }
    TThumbsbrowser_MetaData_Options* MetaData_Options() const { return fMetaData_Options.get(); }
    // The language of the browser's texts: the global language at construction, and again on
    // every change of the global language. Setting it gives the tag model's descriptions that
    // language.
    TKVRCompsLanguage Language() const { return fLanguage; }
    void SetLanguage(TKVRCompsLanguage v);

    // ---- Collaborators (owned). Null forms until set.
    void SetCache(std::unique_ptr<TThumbsBrowser_CacheLink> cache);
    TThumbsBrowser_CacheLink* DB() const { return fDB.get(); }

    // ---- Coded pictures far from the view (KVRComps_ThumbsBrowser_Thumbs_Coded.cpp). With an
    // active cache, a loaded thumb more than CodedKeepPages screens before or after the displayed
    // range `shown` (visible indices) lets its coded picture go; asked for its picture, it reads
    // it again from the cache. Without a cache every thumb keeps its picture. The loader tells
    // each thumb it loaded, and all thumbs keeping one when the displayed range moved.
    static constexpr int CodedKeepPages = 3;
    bool LetCodedGoIfFar(TThumbEx* t, std::pair<int, int> shown);
    // Whether a thumb at visible index visibleIdx (-1: its own note of it) would let its coded
    // picture go once loaded, so that a load worker keeps a cached picture coded rather than
    // decoding pixels that would be dropped at once. True when that is not known.
    bool PictureWantedSoon(const TThumbEx* t, int visibleIdx, std::pair<int, int> shown) const;
    // Gives the number of thumbs that let it go.
    int LetFarCodedGo(std::pair<int, int> shown);

private:
    bool CodedGoesFar(const TThumbEx* t, int visibleIdx, std::pair<int, int> shown) const;

public:

    // ---- Browsing (KVRComps_ThumbsBrowser_Browse.cpp)
    void StartBrowsing(const QString& theFolder);
    void StartBrowsing(const QStringList* theFileList, bool bIfFolder_thenBrowseContent);
    void LoadFile(const QString& theFilename);
    void LoadFiles(const QStringList& filenames);
    // Refuses an empty folder (false).
    bool StartBrowsingRecursively(const QString& theFolder);
    void AbortBrowsingRecursively();
    void NavigateToFolder(const QString& theFolder);
    void StopBrowsing();
    void RefreshFolders();
    void RefreshFiles() { RefreshFolders(); }
    void ReLoadFiles();
    void ReLoadFiles(TTB_Browser_PickCondition pickMode);
    void ReLoadFiles(const QStringList& filenames);
    void ReLoadThumbs(const std::vector<TThumbEx*>& tl);
    void ReLoadThumbs(TTB_Browser_PickCondition pickMode);
    void ReLoadThumbs();
    void ReloadFile(TThumbEx* theThumb);
    void ReloadFile(int Idx);
    void ReloadFile(const QString& theFilename);
    bool IsThumbUpdated(TThumbEx* theThumb);
    // Follows a file the program itself rewrote (metadata written, turned): the cache record kept
    // under its thumb's former key goes, the thumb takes the file's date and size (its key) and
    // is loaded again from the file at once, without waiting for the folder monitor.
    void FileRewritten(const QString& fileName);
    void Remove_File(const QString& FileName);
    void Remove_Files(const QStringList& filenames);
    void Paths_Clear();
    void Paths_ClearUnused();
    void ClearPathsofNonExistingThumbs() { Paths_ClearUnused(); }
    // Adds a browsed path once (with a trailing "/"), watching it while the monitor is active.
    bool Paths_Add(const QString& folder);
    bool IsFileExtSupported_Read(const QString& theExt) const;
    bool IsFileExtSupported_Write(const QString& theExt) const;
    void AddCustomFileFormatRead(const TTB_Browser_FileFormat& theFormat);
    void ClearCustomFileFormatsRead();
    // The host's reader for an extension (only with AllowCustomformat_ExternalReader).
    TTB_Browser_FileReaderFunction ExternalReader(const QString& ext) const;
    void LockLoading();
    // Starts a loader left waiting by the lock when the count reaches 0.
    void UnLockLoading();

    bool BrowsingRecursively() const { return FBrowsingRecursively; }
    QStringList BrowsedPaths() const { return fBrowsedPaths; }
    QStringList FolderRecursionList() const { return fFolderRecursionList; }
    QString CurrentFolder() const
    {
        return fBrowsedPaths.isEmpty() ? QString() : fBrowsedPaths.last();
    }
    QString FolderCurrent() const { return fFolderCurrent; }
    // A different folder (compared exactly) that exists is stored and browsed; one that does not
    // exist is told through the prompts and nothing changes. An empty value is stored only
    // before finishSetup.
    void SetFolderCurrent(const QString& v);
    // Sets FolderCurrent's value without browsing (tbdfSpecified leaves it).
    TTB_Browser_DefaultFolder FolderDefault() const { return fFolderDefault; }
    void SetFolderDefault(TTB_Browser_DefaultFolder v);
    // The folder a default stands for (empty for tbdfNone and tbdfSpecified).
    static QString DefaultFolderPath(TTB_Browser_DefaultFolder v);
    // Collection threads still walking or not yet freed.
    int RecursionThreadCount() const;
    // Of those, the ones whose walk has not yet handed its lists back.
    int RunningRecursionThreadCount() const;
    bool FileScannerRunning() const;
    TThumbsLoader* Loader() const { return fLoader.get(); }
    TThumbsbrowser_LoadingType LastLoadingType() const { return fLastLoadingType; }

    // ---- Locks (update and folder monitor). Unlocks never take a count below 0; the last
    // unlock of the folder monitor first takes in, and drops, the changes made under the lock.
    void LockUpdate() { ++fUpdateLocked; }
    void UnlockUpdate();
    void UnlockUpdateEx();
    void OpenThumbsTransaction() { LockUpdate(); }
    void CloseThumbsTransaction() { UnlockUpdateEx(); }
    int UpdateLocked() const { return fUpdateLocked; }
    void LockFolderMonitor() { ++FFolderMonitor_Locked; }
    void UnlockFolderMonitor();
    int FolderMonitorLocked() const { return FFolderMonitor_Locked; }
    int LoadingLocked() const { return fLoadingLocked; }
    // Redraws unless the update lock is held.
    void RefreshDisplay();
    int RefreshCount() const { return fRefreshCount; }

    template<void (TThumbsBrowser::*Lock)(), void (TThumbsBrowser::*Unlock)()> class ScopedLock
    {
    public:
        explicit ScopedLock(TThumbsBrowser* b)
            : fB(b)
        {
            (fB->*Lock)();
        }
        ~ScopedLock() { (fB->*Unlock)(); }
        ScopedLock(const ScopedLock&) = delete;
        ScopedLock& operator=(const ScopedLock&) = delete;

    private:
        TThumbsBrowser* fB;
    };
    using UpdateLockGuard = ScopedLock<&TThumbsBrowser::LockUpdate, &TThumbsBrowser::UnlockUpdate>;
    using LoadingLockGuard
        = ScopedLock<&TThumbsBrowser::LockLoading, &TThumbsBrowser::UnLockLoading>;
    using FolderMonitorLockGuard
        = ScopedLock<&TThumbsBrowser::LockFolderMonitor, &TThumbsBrowser::UnlockFolderMonitor>;

    // ---- Cameras and portable devices (KVRComps_ThumbsBrowser_Devices.cpp). A device is read
    // on a worker that holds the device's lock and hands its results to the main thread. A
    // browse ends when another one starts, on StopBrowsing and when the browser goes; whatever
    // it hands back after that is dropped.
    //
    // The pictures and movies of a camera: the one at this index of the current camera list
    // (Platform::ListDevices), or this camera. Raises OnStartedLoading; OnWIAProgress while the
    // thumbs are made (at most every 200 ms, and for the last); OnInitialized(bm_WIA) when they
    // are shown; OnWIAProgress while their thumbnails load; then, sorted, OnfinishedLoading,
    // exactly once per browse (also when it is stopped or ended early). A camera that cannot be
    // listed raises OnDeviceError with the reason before OnfinishedLoading.
    void StartBrowsing_WIA(int aDeviceIdx);
    void StartBrowsing_WIA(const Platform::DeviceInfo& aDevice);
    // Asks a camera browse to stop before its next item; the thumbs made so far stay.
    void StopBrowsing_WIA();
    // A camera browse has not raised its OnfinishedLoading yet.
    bool BrowsingWIA() const;
    int Browser_WIA_DeviceIdx() const { return fBrowser_WIA_DeviceIdx; }
    // The camera's items kept for browsing (pictures and movies), in the camera's order.
    const QList<Platform::DeviceEntry>& Browser_WIA_Items() const { return fBrowser_WIA_Items; }

    // Lists a folder of a portable device (its object id; empty or "/" for the root): the
    // folder's own objects of the types asked for, or, with a filter ("*.jpg;*.png"), the files
    // of those extensions below it down to the depth (-1 unlimited, 0 the folder itself; true
    // bSubFolders is -1). The listing is read on a worker; then a loading run makes the thumbs
    // (OnWPDProgress) and its workers read each object through the device. An empty DevID
    // throws std::runtime_error("No Device Selected"); a device that cannot be reached raises
    // OnDeviceError with "Unable to get devices: " and the reason, and nothing is loaded.
    void StartBrowsing_WPD(const QString& DevID, const QString& theFolderID, bool bSubFolders,
                           const QString& theFilter, TIEWPDObjectTypes objTypes);
    void StartBrowsing_WPD(const QString& DevID, const QString& theFolderID, int iMaxDepth,
                           const QString& theFilter, TIEWPDObjectTypes objTypes);
    // Replaces the device thumbs (and every other visible thumb) by one folder's objects, with an
    // up-folder thumb leading to its parent when the folder was listed before or was entered
    // from here; the root empties the navigation history. Then OnNavigateWPDFolder. Throws as
    // StartBrowsing_WPD.
    void NavigateToWPDFolder(const QString& aDeviceID, const QString& theFolderID,
                             TIEWPDObjectTypes objTypes);
    void NavigateToWPDFolderPath(const QString& aDeviceID, const QString& theFolderPath,
                                 TIEWPDObjectTypes objTypes);
    // Ends a device enumeration under way; the exploring of device objects stops before its
    // next object.
    void StopBrowsing_WPD();
    // The folders entered since the last visit of the root, in order.
    const QStringList& WPDNavHistory() const { return fWPDNavHistory; }
    // The object ids of the last listing that became thumbs.
    const QStringList& Browser_WPD_Items() const { return fBrowser_WPD_Items; }
    // The device and folder of the last listing asked for (the folder id, or path; empty for
    // the root), and that listing (every object it gave).
    QString WPD_ActiveDeviceID() const { return fBrowser_WPD_DeviceID; }
    QString WPD_ActiveFolderID() const { return fBrowser_WPD_FolderID; }
    const QList<Platform::DeviceEntry>& WPD_Objects() const { return fBrowser_WPD_Objects; }
    // A device listing is being read.
    bool EnumeratingWPD() const;
    TTB_Browser_ProgressEvent OnWIAProgress, OnWPDProgress;
    TTB_Browser_OnNavigateWPDFolderEvent OnNavigateWPDFolder;
    TTB_Browser_OnDeviceErrorEvent OnDeviceError;

    // ---- Thumb lists (KVRComps_ThumbsBrowser_Lists.cpp)
    int ThumbsCount() const { return fVisibleThumbs.Count(); }
    int AllThumbsCount() const { return fThumbs.Count(); }
    TThumbEx* Thumbat(int visibleIdx) const;
    TThumbEx* ThumbAtAbsolute(int absIdx) const;
    const TTBThumbsList& AllThumbs() const { return fThumbs; }
    const TTBVisibleThumbsList& VisibleThumbs() const { return fVisibleThumbs; }
    const TNamedList<TThumbEx>& NavMemThumbs() const { return fHiddenThumbs_NavMem; }
    const std::vector<TThumbEx*>& SelectedThumbs() const { return fSelectedThumbs; }
    const std::vector<TThumbEx*>& CheckedThumbs() const { return fCheckedThumbs; }
    const std::vector<TThumbEx*>& RotatedThumbs() const { return frotatedThumbs; }
    int SelectedIndex() const { return fSelectedIndex; }
    TThumbEx* SampleThumb() const { return fSampleThumb.get(); }
    TThumbEx* NavigatorThumb() const { return fNavigatorThumb; }

    // A new thumb with the sample's settings, filled by `init`, appended to the all-thumbs list
    // under its source file name (and shown when bVisible); null when OnThumbCanAdd refused it.
    // Every thumb of the browser is made here: it gets the handlers through which the mark and
    // hidden lists follow its Selected, Checked, RotateMode and Visible flags, so setting a flag
    // on the thumb itself keeps the lists right (a thumb out of the visible list has
    // LastVisibleIdx -1).
    TThumbEx* CreateThumb(TTB_Thumb_Originator originator, bool bVisible,
                          const std::function<void(TThumbEx*)>& init = {});
    // The same with the caller's check mark in place of the default one: the store type (unless
    // tbStore_Unspecified) and user object are set, and a visible thumb is moved to Insertidx
    // (clamped) unless it is -1. OnThumbCanAdd may refuse it (null); OnThumbAdded follows.
    TThumbEx* CreateThumb(TTB_Thumb_Originator originator, bool bVisible, int Insertidx,
                          std::shared_ptr<TThumbUserObject> aUserObject,
                          TTB_Thumb_StoreType theStoreType, bool bChecked,
                          const std::function<void(TThumbEx*)>& init = {});
    // Takes the thumb at an absolute index out of every list and every reference the browser
    // keeps, raises OnThumbDelete with the visible index it had and frees it. False when there
    // is none there or OnThumbCanDelete refused.
    bool DeleteThumbAt(int absIdx);
    bool DeleteThumb(TThumbEx* theThumb);
    // Stops browsing and frees every thumb at once, without deletion events.
    void ClearThumbs_All(bool bClearPaths = false);
    // Deletes the visible file, folder and URL thumbs whose folder is not a browsed path.
    void ClearThumbs_NotInPaths();

    // ---- Adding, replacing, moving and deleting thumbs (KVRComps_ThumbsBrowser_ThumbOps.cpp).
    // Indices are visible indices; one without a thumb does nothing (null or false). Thumbs
    // made here are manual and checked.
    TThumbEx* Add_a_Thumb(std::shared_ptr<TThumbUserObject> aUserObject = {}, int Insertidx = -1,
                          TTB_Thumb_StoreType theStoreType = tbStore_Unspecified);
    // A thumb of a file or URL, loaded now or (bAsynchronousLoading) by a loader.
    TThumbEx* Add_a_Thumb(const QString& FileName, std::shared_ptr<TThumbUserObject> aUserObject,
                          int Insertidx, bool bAsynchronousLoading,
                          TTB_Thumb_StoreType theStoreType = tbStore_Unspecified);
    TThumbEx* Add_a_Thumb(const QImage& theIEBmp, const QString& theCaption,
                          std::shared_ptr<TThumbUserObject> aUserObject = {}, int Insertidx = -1,
                          TTB_Thumb_StoreType theStoreType = tbStore_Unspecified);
    TThumbEx* Add_a_Thumb(const QPixmap& theBmp, const QString& theCaption,
                          std::shared_ptr<TThumbUserObject> aUserObject = {}, int Insertidx = -1,
                          TTB_Thumb_StoreType theStoreType = tbStore_Unspecified);
    TThumbEx* Add_a_Thumb(QIODevice* theStream, const QString& theCaption,
                          std::shared_ptr<TThumbUserObject> aUserObject = {}, int Insertidx = -1,
                          TTB_Thumb_StoreType theStoreType = tbStore_Unspecified);
    // As the file form of Add_a_Thumb, without redrawing.
    TThumbEx* Add_File(const QString& FileName, std::shared_ptr<TThumbUserObject> aUserObject,
                       int Insertidx, bool bAsynchronousLoading,
                       TTB_Thumb_StoreType theStoreType = tbStore_Unspecified);
    // Many file thumbs in one update lock; with Insertidx other than -1 each goes to that index,
    // so they end there in reverse order. UserObjects (may be null) gives each its object.
    void Add_Files(const QStringList& filenames,
                   const std::vector<std::shared_ptr<TThumbUserObject>>* UserObjects, int Insertidx,
                   bool bAsynchronousLoading, bool bGoToFirstAdded,
                   TTB_Thumb_StoreType theStoreType = tbStore_Unspecified);
    // New content for the visible thumb at Idx. It becomes manual and gets a new UniqueID (a
    // worker still holding its old content can no longer deliver it); its Unique_Name stays.
    TThumbEx* Set_a_Thumb(int Idx, const QString& FileName,
                          std::shared_ptr<TThumbUserObject> aUserObject, bool bAsynchronousLoading,
                          TTB_Thumb_StoreType theStoreType = tbStore_Unspecified);
    TThumbEx* Set_a_Thumb(int Idx, const QImage& theIEBmp, const QString& theCaption,
                          std::shared_ptr<TThumbUserObject> aUserObject = {},
                          TTB_Thumb_StoreType theStoreType = tbStore_Unspecified);
    TThumbEx* Set_a_Thumb(int Idx, const QPixmap& theBmp, const QString& theCaption,
                          std::shared_ptr<TThumbUserObject> aUserObject = {},
                          TTB_Thumb_StoreType theStoreType = tbStore_Unspecified);
    TThumbEx* Set_a_Thumb(int Idx, QIODevice* theStream, const QString& theCaption,
                          std::shared_ptr<TThumbUserObject> aUserObject = {},
                          TTB_Thumb_StoreType theStoreType = tbStore_Unspecified);
    void Move_a_Thumb(int fromIdx, int ToIdx);
    TThumbEx* Duplicate_a_Thumb(int Idx, int Insertidx);
    TThumbEx* Duplicate_a_Thumb(TThumbEx* theThumb, int Insertidx);
    bool Delete_a_Thumb(int Idx);
    bool Delete_a_Thumb(TThumbEx* theThumb);
    bool Delete_a_Thumb_byAbsoluteIdx(int ID);
    // Deletes the thumbs of the source types (empty: all) that meet the condition, hidden ones
    // too with bIncludeInvisible, in one update lock; with bClearPaths the browsed paths no
    // thumb uses any more go.
    void ClearThumbs(bool bIncludeInvisible, TTB_SourceTypes sourcetypes,
                     TTB_Browser_PickCondition condition, bool bClearPaths);
    void ClearThumbs(bool bIncludeInvisible, bool bClearPaths);
    void ClearThumbs_Checked();
    void ClearThumbs_UnChecked();
    void ClearThumbs_Selected();
    // Every thumb but camera items whose folder is Pathname, hidden ones too; the path goes too.
    void ClearThumbsInPath(const QString& Pathname);
    void ClearThumbs_WIA();
    void ClearThumbs_NotInWIA();
    void ClearThumbs_WPD();
    void ClearThumbs_NotInWPD();
    // Loads the thumb's picture now when it is not current (or a loader is still on it).
    void EnsureImageLoaded(int Idx);
    void EnsureImageLoaded(TThumbEx* athumb);
    // Loads a thumb that is not current from its source; camera and device items stay as they
    // are until the device layer reaches them.
    void LoadFullImage(TThumbEx* theThumb);
    // Appends the pictures of the condition's thumbs (selected, checked or visible, in that
    // list's order) to mb: the full pictures with bTakeOriginalPics, else the thumbnails.
    // OnProgress follows each one.
    void ExportToMultiBitmap(TTB_Browser_PickCondition pickMode, std::vector<QImage>& mb,
                             bool bTakeOriginalPics);
    // Writes them as the pages of one multi-page TIFF; the result is the write's.
    bool
    ExportToMultiFileFormat(TTB_Browser_PickCondition pickMode, const QString& FileName,
                            bool bTakeOriginalPics, const Platform::ImageSaveOptions& IOParams,
                            const std::function<void(TThumbsBrowser*, int)>& theOnProgressHandler);
    bool
    ExportToMultiFileFormat(TTB_Browser_PickCondition pickMode, const QString& FileName,
                            bool bTakeOriginalPics,
                            const std::function<void(TThumbsBrowser*, int)>& theOnProgressHandler);
    TThumbsBrowserOnThumbCancelEvent OnThumbCanDelete;
    TThumbsBrowserOnThumbIdxEvent OnThumbDelete;
    std::function<void(TThumbsBrowser* sender, int percent)> OnProgress;
    void ShowThumb(TThumbEx* theThumb);
    // Hides the thumb for a cause, one of the VisCause_ constants (any other does nothing).
    void HideThumb(TThumbEx* theThumb, int cause);
    void SelectThumb(TThumbEx* theThumb, bool bSelected);
    void CheckThumb(TThumbEx* theThumb, bool bChecked);
    void RotateMarkThumb(TThumbEx* theThumb, TTB_Thumb_RotationMode mode);
    // Puts the file-system thumbs the browser made into the navigation memory (hidden).
    void HideThumbsToNavMemory();
    void ResortThumbs();
    void ApplyVisibility(TThumbsbrowser_LoadingType kind, const TNamedList<TThumbEx>* explored);
    bool AcceptFileName(const QString& name, const QString& ext) const;
    bool AcceptFile(const TSearchRec& sr, const QString& name, const QString& ext) const;
    bool AcceptFolder(const TSearchRec& sr, bool bAllowUpNav) const;
    // Checks every invariant of the lists; the first broken one goes to *why.
    bool CheckListInvariants(QString* why = nullptr) const;

    // ---- Lookups and index conversions (KVRComps_ThumbsBrowser_Lookups.cpp). Indices are
    // visible indices unless named otherwise; -1 or null for anything out of range. File names
    // compare exactly ("a.jpg" and "A.JPG" are two files).
    TThumbEx* Thumbat(const QString& FileName) const;
    TThumbEx* Thumbat_AbsoluteIdx(int Idx) const { return ThumbAtAbsolute(Idx); }
    // -1 when the thumb is hidden or not the browser's.
    int GetThumbIdx(const TThumbEx* theThumb) const;
    int GetAbsoluteIdx(const TThumbEx* theThumb) const;
    int GetThumbIdxbyFileName(const QString& FileName) const;
    // The thumb with this UniqueID (hidden ones included); null when there is none.
    TThumbEx* ThumbByUniqueID(const QUuid& id) const;
    // Appends every visible thumb of that source file name (clearing the list first when asked).
    void GetThumbsByFileName(const QString& FileName, std::vector<TThumbEx*>& theThumbs,
                             bool bClearList) const;
    // Appends, in the order of the all-thumbs list, the thumbs (visible only unless
    // bIncludeInvisible) whose source type is in `sourcetypes` (empty: every type) and that meet
    // the condition. A null list is a programming error (std::invalid_argument).
    void GetThumbsList(std::vector<TThumbEx*>* thumbList, TTB_SourceTypes sourcetypes,
                       TTB_Browser_PickCondition condition, bool bIncludeInvisible) const;
    // The visible index nearest to Idx (itself included) whose thumb meets the condition; the
    // lower one at equal distance; -1 when none or Idx is out of range.
    int FindNearest(int Idx, TTB_Browser_PickCondition condition) const;
    // The file's folder is one of the browsed paths (compared exactly).
    bool InPaths(const QString& theFilename) const;
    // The same for the thumb's source; with bCheckSourceType false for TB_SourceTypesNotInPaths.
    bool InPaths(const TThumbEx* theThumb, bool bCheckSourceType) const;
    QString GetBrowsedFolders(int Idx) const;
    int BrowsedFoldersCount() const { return int(fBrowsedPaths.size()); }
    int GetThumbIdxbySelectedIdx(int Idx) const;
    int GetThumbIdxbyCheckedIdx(int Idx) const;
    int GetSelectedThumbIdxfromThumbIdx(int Idx) const;
    int GetCheckedThumbIdxfromThumbIdx(int Idx) const;
    int GetAbsoluteIdxFromThumbIdx(int Idx) const;
    int GetThumbIdxFromAbsoluteIdx(int absIdx) const;
    int GetSelectedIdxFromAbsoluteIdx(int absIdx) const;
    int GetCheckedIdxFromAbsoluteIdx(int absIdx) const;
    int GetRotatedIdxFromAbsoluteIdx(int absIdx) const;
    // The thumb's bitmap (null image when out of range), its full picture parameters (null when
    // none), its rotation mark (TRmNone when out of range); the sample thumb's layout type.
    QImage GetThumbImage(int Idx) const;
    const TTB_IOParams* GetThumbIOParams(int Idx) const;
    TTB_Thumb_RotationMode GetThumbRotated(int Idx) const;
    TTB_Thumb_Layout_Type ThumbLayoutType() const { return fSampleThumb->LayoutType(); }
    // Asks for a folder starting at FolderCurrent; a chosen folder becomes FolderCurrent and is
    // browsed. False when cancelled.
    bool PromptForFolder();

    // ---- Marks and visibility (KVRComps_ThumbsBrowser_Selection.cpp). Each public operation
    // redraws; an index out of range does nothing.
    void SelectThumb(int Idx);
    void DeSelectThumb(int Idx);
    // Selects the first visible thumb of that name as the only selected one.
    void SelectThumbbyFileName(const QString& FileName);
    void SelectAllThumbs();
    void DeselectAllThumbs();
    void InvertSelectionThumbsRange(int a, int b);
    void CheckMarkThumb(int Idx, bool checkvalue);
    void CheckMarkAllThumbs(bool checkvalue);
    void InvertCheckedThumbsRange(int a, int b);
    void MarkRotatedThumb(int Idx, TTB_Thumb_RotationMode rm);
    void MarkRotatedAllThumbs(TTB_Thumb_RotationMode rm);
    TThumbEx* GetSelected(int Idx) const;
    TThumbEx* GetChecked(int Idx) const;
    TThumbEx* GetRotated(int Idx) const;
    int SelectedCount() const { return int(fSelectedThumbs.size()); }
    int CheckedCount() const { return int(fCheckedThumbs.size()); }
    int RotatedCount() const { return int(frotatedThumbs.size()); }
    const std::vector<TThumbEx*>& FilterHiddenThumbs() const { return fHiddenThumbs_Filter; }
    const std::vector<TThumbEx*>& UserHiddenThumbs() const { return fHiddenThumbs_User; }

    // Hiding causes, and the flags that open a visibility transaction (one bit per cause and
    // direction). A thumb hidden while a hide transaction is open is filed under every cause
    // whose hide count is above 0; with none open a file-system thumb goes to the navigation
    // memory.
    static constexpr int VisCause_NavMemory = 1, VisCause_Filter = 2, VisCause_User = 4;
    static constexpr int VisTrans_NavMemoryHide = 2, VisTrans_FilterHide = 4, VisTrans_UserHide = 8,
                         VisTrans_NavMemoryShow = 0x10, VisTrans_FilterShow = 0x20,
                         VisTrans_UserShow = 0x40;
    void VisTransaction_Open(int flags);
    void VisTransaction_Close(int flags);
    void HideThumbs();
    void HideThumbs(TTB_SourceTypes sourcetypes, TTB_Browser_PickCondition condition);
    void HideThumbs(const QStringList& theFileNames);
    // Hides the thumbs for a cause (VisCause_...), redrawing when asked.
    void HideThumbsForCause(const std::vector<TThumbEx*>& thumbs, int cause, bool bRedraw);
    void ReShowHiddenThumbs();

    // The click on a thumb, after its hit test: marks, click events, selection (Shift and Ctrl
    // count only with MultiSelect). `thumbPoint` is in thumb coordinates; `starUnderPoint` is
    // the rating star the point is on (1..5; 0 when none), used by a HitRatingBox click.
    void EvaluateThumbClick(TThumbEx* theThumb, Qt::MouseButton button,
                            Qt::KeyboardModifiers modifiers, const QPoint& thumbPoint,
                            TTB_Thumb_HitRectResult hit, int starUnderPoint = 0);
    // A right-button release before the thumb under it is looked for: true when it ended the
    // click (the file context menu was shown at globalPos).
    bool EvaluateRightClick(const QPoint& globalPos);
    TThumbEx* LastClickedThumb() const { return fLastClickedThumb; }
    bool PopupDefaultExplorer() const { return fPopupDefaultExplorer; }
    void SetPopupDefaultExplorer(bool v) { fPopupDefaultExplorer = v; }
    // The file context menu of the selected files and folders (Open, Show in File Manager,
    // Move to Trash, Copy); null when nothing selected is a file or a folder.
    std::unique_ptr<class QMenu> CreateFileContextMenu();
    // Shows the file context menu at a screen point through ContextMenuRunner, then refreshes
    // the folders when no monitor reports changes and one of the files is gone.
    void ShowFileContextMenu(const QPoint& globalPos);
    // Runs a menu at a screen point; by default QMenu::exec. Tests replace it.
    std::function<void(QMenu* menu, const QPoint& globalPos)> ContextMenuRunner;

    // Drops: the selected thumbs of sourceBrowser moved or copied to the visible position
    // dropIdx of this browser; the selected files of srcTB (or the given files) copied or moved
    // into FolderCurrent. A name clash is asked about, never overwritten.
    void MoveSelectedThumbs(TThumbsBrowser* sourceBrowser, TThumbsBrowser_DragDropTransferMode mode,
                            int dropIdx);
    void DropFilesFromTB(TThumbsBrowser* srcTB, TThumbsBrowser_DragDropTransferMode mode);
    void DropFilesFromExplorer(const QStringList& filenames,
                               TThumbsBrowser_DragDropTransferMode mode);

    // ---- Sorting and filtering of the view (KVRComps_ThumbsBrowser_Lists.cpp)
    bool AcceptFilePath(const QString& path, bool bIfMissing) const;
    bool AcceptFolderPath(const QString& path, bool bIfMissing) const;
    // The search filter through OnItemSearchCompare, then a re-sort (only a redraw without it).
    void FilterThumbs(bool bGotoSelected);
    void Search() { FilterThumbs(true); }
    // Sorts the visible list: folders first (the up-folder thumbs in front) when FolderThumbs is
    // on. Throws std::logic_error("No Custom Comparer for Sorting") for stCustomA/stCustomD
    // without OnItemCustomSortCompare (the list is left as it was).
    void SortThumbs(bool bOnlyIfOutdated, TTB_Browser_SortType theSortType);
    // A click on a report-header column: sorts by it, or reverses the direction when it already
    // is the sort column (SortType itself is kept).
    void SortByHeaderColumn(TTB_Thumb_CaptionsSetting column);
    TTB_Thumb_CaptionsSetting HeaderCaptionForSorting() const { return fHeaderCaptionForSorting; }
    bool HeaderCaptionSortingDescending() const { return fHeaderCaptionSortDescending; }
    void ViewPoint_Save();
    void ViewPoint_Restore();
    // Absolute indices of the first displayed thumb and of the first displayed selected one.
    std::pair<int, int> LastViewPoint() const
    {
        return { fLastViewPoint_First, fLastViewPoint_Selected };
    }
    void GetFileNames_Selected(QStringList& filenames) const;
    void GetFileNames_Checked(QStringList& filenames) const;
    int ThumbsCount_FilteredOut() const;
    bool SortUpdated() const { return !fSortOutdated; }
    bool FilterUpdated() const { return !fFilterOutdated; }

    // ---- Properties
    int FileScanner_MaxTransfer() const { return fFileScanner_MaxTransfer; }
    void SetFileScanner_MaxTransfer(int v) { fFileScanner_MaxTransfer = std::clamp(v, 10, 5000); }
    bool MultiThread() const { return fMultiThread; }
    void SetMultiThread(bool v) { fMultiThread = v; }
    int MultiThread_Pool_Count() const { return fMultiThread_Pool_Count; }
    // Below 1 becomes 1; the time-out is then clamped again to the new count.
    void SetMultiThread_Pool_Count(int v);
    int MultiThread_Timeout() const { return fMultiThread_Timeout; }
    // At least 200 ms, at most MultiThread_Pool_Count x 1500 ms.
    void SetMultiThread_Timeout(int v);
    bool FileThumbs() const { return fFileThumbs; }
    // A change runs the visibility pass, re-sorts when switched on and redraws (also for
    // FolderThumbs and FolderNavigation).
    void SetFileThumbs(bool v);
    bool FolderThumbs() const { return fFolderThumbs; }
    void SetFolderThumbs(bool v);
    bool FolderNavigation() const { return fFolderNavigation; }
    void SetFolderNavigation(bool v);
    bool FolderUpNavThumb() const { return fFolderUpNavThumb; }
    // An existing up-folder thumb is deleted.
    void SetFolderUpNavThumb(bool v);
    bool NavMemory() const { return fNavMemory; }
    void SetNavMemory(bool v) { fNavMemory = v; }
    int NavMemoryMaxThumbs() const { return fNavMemoryMaxThumbs; }
    // Entries of the navigation memory past a lower limit are dropped from it (their thumbs stay
    // hidden).
    void SetNavMemoryMaxThumbs(int v);
    QString Filter() const { return fFilter; }
    // A change runs the visibility pass, redraws and goes to the selected thumb (or the first).
    void SetFilter(const QString& v);
    QString FilterExclude() const { return fFilterExclude; }
    void SetFilterExclude(const QString& v);
    bool Filter_AllowMultiExt() const { return fFilter_AllowMultiExt; }
    void SetFilter_AllowMultiExt(bool v) { fFilter_AllowMultiExt = v; }
    TTB_Browser_SortType SortType() const { return fSortType; }
    void SetSortType(TTB_Browser_SortType v);
    bool ThumbDefaultChecked() const { return fThumbDefaultChecked; }
    void SetThumbDefaultChecked(bool v) { fThumbDefaultChecked = v; }
    // A change re-marks and re-lays out every folder thumb (hidden ones too).
    bool FolderCheckBoxes() const { return fFolderCheckBoxes; }
    void SetFolderCheckBoxes(bool v);
    bool FolderTitles() const { return fFolderTitles; }
    void SetFolderTitles(bool v);
    // The check mark and the layout a new thumb of its source type starts with (CreateThumb
    // applies both); the layout rules alone, for a thumb whose show settings were set anew.
    void ApplyDefaultCheck(TThumbEx* thumb);
    // False for thumbs that are never checked: up-folder thumbs, and folder thumbs without
    // folder check boxes.
    bool Checkable(const TThumbEx* thumb) const;
    void ApplySpecialCaseLayout(TThumbEx* thumb);
    bool AllowCustomformat_ExternalReader() const { return fAllowCustomformat_ExternalReader; }
    void SetAllowCustomformat_ExternalReader(bool v) { fAllowCustomformat_ExternalReader = v; }
    bool FolderMonitor_Active() const { return FFolderMonitor_Active; }
    void SetFolderMonitor_Active(bool v);
    // The monitor is on and there is one to report the changes of the browsed folders.
    bool FolderMonitor_Reporting() const;

    // ---- Reactions to folder changes (KVRComps_ThumbsBrowser_Monitor.cpp). Reports are
    // filtered (active, unlocked, not suspended, acceptable), batched, and applied one timer
    // interval after the first report of a batch: additions are browsed, removals and
    // modifications reloaded. A batch that comes while a folder tree is collected or scanned
    // waits for the scan.
    using TThumbsBrowserFolderMonitorEvent = std::function<void(
        TThumbsBrowser* sender, TThumbsBrowser_FolderMonitor_Items& theItems, bool& bHandled)>;
    TThumbsBrowserFolderMonitorEvent OnFolderMonitorEvent;
    void FolderMonitor_AddFolder(const QString& theFolder, bool bSubTree);
    // With bSubTree, also every watched folder below it.
    void FolderMonitor_RemoveFolder(const QString& theFolder, bool bSubTree);
    // The folder is watched for this browser (and the monitor is on).
    bool FolderMonitor_IsFolderWatched(const QString& theFolder) const;
    TWatchActions FolderMonitor_Actions() const { return FFolderMonitor_Actions; }
    void SetFolderMonitor_Actions(TWatchActions v);
    int FolderMonitor_TimerInterval() const { return FFolderMonitor_TimerInterval; }
    // Below 300 becomes 300.
    void SetFolderMonitor_TimerInterval(int v);
    // ms -1: until lifted. An empty target suspends every file (for the actions; none: all).
    void SuspendFolderMonitor(int ms, const QString& targetFileName, TWatchActions Actions);
    void UnSuspendFolderMonitor(const QString& targetFileName);
    // The report handler the monitor calls, and the batch's timer.
    void FolderMonitor_Report(TWatchAction Action, const QString& FileName);
    void FolderMonitor_TimerTick();
    const TThumbsBrowser_FolderMonitor_Items& FolderMonitor_Batch() const
    {
        return fFolderMonitor_List;
    }
    bool FolderMonitor_TimerActive() const;
    // Held, batches wait (reports are still taken in) until the hold is let go, and are applied
    // one timer interval later: the host holds them while the view shows a camera or a device,
    // so that no change of a PC folder stops the device's browse or puts PC files among its
    // thumbs. A batch also waits, held or not, while a camera or device is being read.
    bool FolderMonitor_Held() const { return fFolderMonitor_Held; }
    void SetFolderMonitor_Held(bool v);
    // A camera browse, a device listing or the loading of a device's thumbs is under way.
    bool ReadingDevice() const;
    TThumbsbrowser_FileDisplay_Options& FileOptions() { return fFileOptions; }
    TThumbsBrowser_DragDropOptions* DragDropOptions() const { return fDragDropOptions.get(); }
    // The option objects stay the browser's: a setter copies the given values into its own
    // object (a change of style re-applies the style, a drop-shadow change redraws).
    TTB_Browser_StyleOptions* StyleOptions() const { return fStyleOptions.get(); }
    void SetStyleOptions(const TTB_Browser_StyleOptions& v);
    TTB_Browser_InternetParams* InternetOptions() const { return fInternetOptions.get(); }
    TTB_Thumb_DropShadowOptions* ThumbDropShadow() const { return fThumbDropShadow.get(); }
    void SetThumbDropShadow(const TTB_Thumb_DropShadowOptions& v);
    bool MultiSelect() const { return fMultiSelect; }
    // Switching it off with more than one thumb selected deselects all.
    void SetMultiSelect(bool v);
    // Show options: a change goes into the sample thumb and every thumb, hidden ones too.
    // Switching the check boxes on checks every thumb, switching them off unchecks them;
    // switching the rotate buttons clears the rotation marks of files and device items.
    bool ShowCaptions() const { return fShowCaptions; }
    void SetShowCaptions(bool v);
    bool ShowCheckBoxes() const { return fShowCheckBoxes; }
    void SetShowCheckBoxes(bool v);
    bool ShowRotateButtons() const { return fShowRotateButtons; }
    void SetShowRotateButtons(bool v);
    bool ShowInfoButton() const { return fShowInfoButton; }
    void SetShowInfoButton(bool v);
    bool ShowRatingBox() const { return fShowRatingBox; }
    void SetShowRatingBox(bool v);
    // The text of an empty caption row.
    QString ThumbCaption_MissingText() const;
    void SetThumbCaption_MissingText(const QString& v);
    TTB_Browser_Orientation BrowsingOrientation() const { return fBrowsingOrientation; }
    void SetBrowsingOrientation(TTB_Browser_Orientation v);
    TTB_Thumb_CaptionsSettings ThumbCaption_Settings() const;
    void SetThumbCaption_Settings(TTB_Thumb_CaptionsSettings v);
    // The caption columns in column order: the kind and its width in percent (-1 not shown).
    const std::array<TTB_Thumb_CaptionInfo, 29>& ThumbCaption_Info() const
    {
        return fThumbCaption_Info;
    }

    // ---- Properties (KVRComps_ThumbsBrowser_Props.cpp)
    bool ShowTopTitle() const { return fShowTopTitle; }
    void SetShowTopTitle(bool v);
    bool ShowBottomTitle() const { return fShowBottomTitle; }
    void SetShowBottomTitle(bool v);
    // On: the control shows hints; off: its hint text is cleared.
    bool ShowThumbnailHint() const { return fShowThumbnailHint; }
    void SetShowThumbnailHint(bool v);
    // The look of every thumb, kept in the sample thumb: a setter that gets a different value
    // stores it and gives every thumb the sample's layout (colours are stored as plain RGB).
#define TB_LOOK_PROPERTY(Type, Name)                                                               \
    Type Name() const;                                                                             \
    void Set##Name(Type v);
    TB_LOOK_PROPERTY(QColor, ThumbsFrameBgColor)
    TB_LOOK_PROPERTY(QColor, ThumbsFrameBgSelectedColor)
    TB_LOOK_PROPERTY(QColor, ThumbsFrameBorderColor)
    TB_LOOK_PROPERTY(QColor, ThumbsFrameBorderSelectedColor)
    TB_LOOK_PROPERTY(QColor, ThumbsCaptionFontColor)
    TB_LOOK_PROPERTY(QColor, ThumbsCaptionFontSelectedColor)
    TB_LOOK_PROPERTY(QColor, ThumbsCaptionBackColor)
    TB_LOOK_PROPERTY(QColor, ThumbsCaptionBackSelectedColor)
    TB_LOOK_PROPERTY(QColor, ThumbsTopTitleFontColor)
    TB_LOOK_PROPERTY(QColor, ThumbsTopTitleFontSelectedColor)
    TB_LOOK_PROPERTY(QColor, ThumbsTopTitleBackColor)
    TB_LOOK_PROPERTY(QColor, ThumbsTopTitleBackSelectedColor)
    TB_LOOK_PROPERTY(QColor, ThumbsBottomTitleFontColor)
    TB_LOOK_PROPERTY(QColor, ThumbsBottomTitleFontSelectedColor)
    TB_LOOK_PROPERTY(QColor, ThumbsBottomTitleBackColor)
    TB_LOOK_PROPERTY(QColor, ThumbsBottomTitleBackSelectedColor)
    TB_LOOK_PROPERTY(quint8, ThumbsBackOpacity)
    TB_LOOK_PROPERTY(quint8, ThumbsBackOpacitySelected)
    TB_LOOK_PROPERTY(quint8, ThumbsFrameBgOpacity)
    TB_LOOK_PROPERTY(quint8, ThumbsFrameBgOpacitySelected)
    TB_LOOK_PROPERTY(quint8, ThumbsFrameBorderOpacity)
    TB_LOOK_PROPERTY(quint8, ThumbsFrameBorderOpacitySelected)
    TB_LOOK_PROPERTY(quint8, ThumbsCaptionOpacity)
    TB_LOOK_PROPERTY(quint8, ThumbsCaptionOpacitySelected)
    TB_LOOK_PROPERTY(quint8, ThumbsTitleOpacity)
    TB_LOOK_PROPERTY(quint8, ThumbsTitleOpacitySelected)
    TB_LOOK_PROPERTY(int, ThumbsBackPadding_Left)
    TB_LOOK_PROPERTY(int, ThumbsBackPadding_Right)
    TB_LOOK_PROPERTY(int, ThumbsBackPadding_Top)
    TB_LOOK_PROPERTY(int, ThumbsBackPadding_Bottom)
    TB_LOOK_PROPERTY(int, ThumbsFramePadding_Left)
    TB_LOOK_PROPERTY(int, ThumbsFramePadding_Right)
    TB_LOOK_PROPERTY(int, ThumbsFramePadding_Top)
    TB_LOOK_PROPERTY(int, ThumbsFramePadding_Bottom)
    TB_LOOK_PROPERTY(int, ThumbsFrameRoundnessPerc)
    TB_LOOK_PROPERTY(int, ThumbsCaptionRoundnessPerc)
    TB_LOOK_PROPERTY(int, ThumbsTitleRoundnessPerc)
    TB_LOOK_PROPERTY(int, ThumbsFrameSize)
    TB_LOOK_PROPERTY(TTB_Thumb_MouseOverOptions, ThumbsMouseOverOptions)
    TB_LOOK_PROPERTY(bool, ThumbsTitleDrawFocusRectIfEmpty)
    TB_LOOK_PROPERTY(bool, ThumbCaptionIncludeInFrame)
    TB_LOOK_PROPERTY(TResampleFilter, DisplayMethod)
    TB_LOOK_PROPERTY(int, ThumbSizeW)
    TB_LOOK_PROPERTY(int, ThumbSizeH)
#undef TB_LOOK_PROPERTY
    // The 16 colours at once, in this order, then one re-application.
    void ThumbsSetColors(const QColor& theBackcolor, const QColor& theBackSelectedcolor,
                         const QColor& theCaptionFontColor,
                         const QColor& theCaptionFontSelectedColor,
                         const QColor& theCaptionBackColor,
                         const QColor& theCaptionBackSelectedColor,
                         const QColor& theTopTitleFontColor,
                         const QColor& theTopTitleFontSelectedColor,
                         const QColor& theTopTitleBackColor,
                         const QColor& theTopTitleBackSelectedColor,
                         const QColor& theBottomTitleFontColor,
                         const QColor& theBottomTitleFontSelectedColor,
                         const QColor& theBottomTitleBackColor,
                         const QColor& theBottomTitleBackSelectedColor,
                         const QColor& theFrameBorderColor, const QColor& theSelFrameBorderColor);
    // Width and height on screen at once; reading gives the larger.
    int ThumbSize() const;
    void SetThumbSize(int v);
    // The stored thumbnail's size; -1 keeps the whole picture (full-image store). After
    // finishSetup a change reloads the visible thumbs.
    int Buffer_ThumbSize() const;
    void SetBuffer_ThumbSize(int v);
    TTB_Thumb_StoreType StoreType() const;
    void SetStoreType(TTB_Thumb_StoreType v);
    // After finishSetup a change loads every thumb again.
    TResampleFilter ResampleMethod() const;
    void SetResampleMethod(TResampleFilter v);
    // Leaves the style preset (tbStyle_Custom).
    void SetThumbLayoutType(TTB_Thumb_Layout_Type v);
    bool OwnUserObjects() const;
    void SetOwnUserObjects(bool v);
    // Gives every thumb the sample's layout (captions rebuilt when asked), raising
    // OnThumbLayoutAssigned for each; with bLeavePreset the browser style becomes tbStyle_Custom
    // first. Nothing while the layout is locked.
    void ReapplyLook(bool bCaptionsChanged, bool bLeavePreset);
    TThumbsBrowserOnThumbIdxEvent OnThumbLayoutAssigned;

    // Caption columns of the report layout.
    TTB_Thumb_CaptionsSetting GetThumbCaptionOrder(int Idx) const;
    // Moves the entry of caption kind Value to column Idx and raises OnCaptionsOrderChanged; a
    // kind outside 0..28 is ignored, one missing from the table throws std::runtime_error.
    void SetThumbCaptionOrder(int Idx, int Value);
    float GetThumbCaptionColumnPercWidth(int Idx) const;
    // Negative widths are ignored.
    void SetThumbCaptionColumnPercWidth(int Idx, float Value);
    TThumbsBrowserNotifyEvent OnCaptionsOrderChanged;

    // Per-thumb accessors by visible index (the thumb must exist: std::out_of_range).
    QString GetThumbFileName(int Idx) const;
    bool GetThumbSelected(int Idx) const;
    void SetThumbSelected(int Idx, bool Value);
    bool GetThumbChecked(int Idx) const;
    QString GetThumbTopTitle(int Idx) const;
    void SetThumbTopTitle(int Idx, const QString& Value);
    QString GetThumbBottomTitle(int Idx) const;
    void SetThumbBottomTitle(int Idx, const QString& Value);
    QString GetThumbCaption(int Idx) const;
    void SetThumbCaption(int Idx, const QString& Value);
    std::shared_ptr<TThumbUserObject> GetThumbUserObject(int Idx) const;
    void SetThumbUserObject(int Idx, std::shared_ptr<TThumbUserObject> Value);
    int GetThumbUserTag(int Idx) const;
    void SetThumbUserTag(int Idx, int Value);
    int ThumbsCount_Total() const { return fThumbs.Count(); }
    int Scroller_Position() const { return fScrollParams.Pos; }
    // Deletes, in the cache's base session, the records of files that no longer exist and/or
    // that lie in the browsed paths. The number deleted; 0 without an active cache.
    int CleanDatabase(bool bNonExisting_Only, bool bInPath_Only);
    // The extension is one of the user file formats' (A-Z compared ignoring case).
    bool IsUserFormat(const QString& theExt) const;

    // ---- Report header, browser styles and delayed style events
    // (KVRComps_ThumbsBrowser_Styles.cpp). The header is shown in the column caption styles.
    void SetStyleEx(TTB_Browser_Style theStyle, TTB_Thumb_CaptionsSettings theCaptions,
                    double dbThumbZoom, bool bAdjustSpacing, bool bAdjustStyle);
    // The sample takes the caption style of the style options and the caption columns are
    // sized again; with bReapply every thumb takes the layout. Nothing under the style lock.
    void ApplyStyle(bool bReapply);
    void LockStyle() { ++fStyleLocked; }
    void UnlockStyle();
    int StyleLocked() const { return fStyleLocked; }
    // Sizes the caption columns for the column caption styles: every shown kind without a width
    // gets an equal share, the others none, and the widths are scaled to sum to 100.
    void ComputeCaptionColumnWidths();
    // Fits the caption size of the details styles (bColumns false) or the columns style.
    void FitCaptions(bool bColumns);
    // Posts a theme update when the application's style or palette changed (not before
    // finishSetup, nor for the browser's own palette changes).
    void UpdateStyleColors() override;
    // Takes the colours named by the style options' ThemeColorOptions from the palette.
    void ApplyThemeColors();
    // Delayed events: 0 applies the theme colours, 1 invalidates and updates, 2 fits the captions
    // of the columns style. With bSkipIfRecent a request is dropped while one of its kind posted
    // less than 1.1 x the interval ago has not run yet. One single-shot timer per kind.
    static constexpr int TimedEvent_Theme = 0, TimedEvent_Update = 1, TimedEvent_FitCaptions = 2;
    static constexpr double TimedEventIdle = -12345678;
    void PostTimedEvent(int kind, int intervalMs, bool bSkipIfRecent);
    // When the pending request of a kind was posted (ms of TimedEventClock); TimedEventIdle when
    // none is pending. The number of requests of a kind that ran.
    double TimedEventStamp(int kind) const;
    int TimedEventsRun(int kind) const;
    // The clock of the delayed events in ms (a monotonic clock unless replaced).
    std::function<qint64()> TimedEventClock;

    // The header band in browser coordinates (empty outside the column caption styles) and its
    // columns, which span the caption area of the first thumb on screen.
    QRect ReportHeaderRect() const;
    std::vector<TTB_ReportHeaderColumn> ReportHeaderColumns() const;
    // The column (position among the shown columns) under a browser point, and the column whose
    // right border the point grabs; -1 for none.
    int HeaderColumnAt(const QPoint& p) const;
    int HeaderBorderAt(const QPoint& p) const;
    // Draws the header band with the column at that position highlighted (-1: none).
    void DrawReportHeader(QPainter& canvas, int highlightCol);
    // Header drags: a border drag resizes the column left of it, a column drag moves its caption
    // kind to the column under the mouse (OnCaptionsOrderChanged is raised at HeaderDragEnd).
    bool HeaderResizeStart(const QPoint& p);
    void HeaderResizeTo(int x);
    bool HeaderMoveStart(const QPoint& p);
    void HeaderMoveTo(int x);
    void HeaderDragEnd();
    int HeaderSelectedColIdx() const { return fHeaderSelectedColIdx; }

    // ---- Layout, scrolling and painting (KVRComps_ThumbsBrowser_Layout.cpp). Browser
    // coordinates are the control's own (its border included).
    // Recomputes the on-screen range and repaints every thumb on screen into the back buffer;
    // shows it when bImmediateDisplay.
    void RefreshThumbs(QObject* sender, bool bImmediateDisplay, bool bAsFromLoader);
    // Repaints one thumb when it is on screen.
    void RefreshThumb(int Idx, bool bImmediateDisplay);
    void RefreshThumb(TThumbEx* theThumb, bool bImmediateDisplay);
    // Repaints each thumb of the list, then shows the display once.
    void RefreshThumbs(const std::vector<TThumbEx*>& thumbs);
    // Scrolls to a display offset (only while the scroll bar is shown).
    void SetVirtualScroll_Position(int theposition);
    // The layout lock also takes the update lock; unlocking with bDoUpdateLayout gives every
    // thumb the sample's layout once the count is back at 0.
    void LockLayout();
    void UnLockLayout(bool bDoUpdateLayout);
    int LayoutLocked() const { return fLayoutLocked; }
    const TThumbsBrowser_GridLayout& GridLayout() const { return fGrid; }
    const TThumbsBrowser_ScrollParams& ScrollParams() const { return fScrollParams; }
    const TThumbsBrowser_VisibleRange& DisplayedRange() const { return fRange; }
    // First and last visible index on screen (-1 without visible thumbs).
    int FirstDisplayedIdx() const;
    int LastDisplayedIdx() const;
    // The back buffer and where it is shown (empty before the first layout).
    const QImage& DisplayBackBuffer() const { return fDisplayBackBuffer; }
    QRect DisplayRect() const;
    bool ScrollBarShown() const { return fScrollBarShown; }
    // The display offset of the view (pixels along the scroll direction).
    int ScrollOffset() const;

    // Geometry: rows and columns of visible indices, browser points and thumb cells.
    int GetThumbRowbyIdx(int Idx) const;
    int GetThumbColumnbyIdx(int Idx) const;
    int GetThumbIdxbyMousexy(int X, int Y) const;
    int XBrowser2Thumb(int X, int Idx) const;
    int YBrowser2Thumb(int Y, int Idx) const;
    int XThumb2Browser(int X, int Idx) const;
    int YThumb2Browser(int Y, int Idx) const;
    QRect RectThumb2Browser(int Idx) const;
    // The visible index a drop at a browser point inserts before (-1 when none). A point on no
    // thumb stands for the last thumb while the mouse is inside the control; cursorInside says
    // so in place of the mouse's own position (a drag's point is inside by definition).
    int GetInsertionIdxbyMousexy(int X, int Y, std::optional<bool> cursorInside = {}) const;

    // Navigation.
    void GotoRow(int theRow);
    void GotoColumn(int theCol);
    void GotoThumbPosition(int Idx, bool select);
    int GotoThumb(TThumbEx* athumb, bool bselect);
    int GotoFileName(const QString& FileName, bool select);

    // View properties (each change redraws).
    TTB_Browser_BackgroundType BackgroundType() const { return fBackgroundType; }
    void SetBackgroundType(TTB_Browser_BackgroundType v);
    QColor BackgroundColor() const { return fBackgroundColor; }
    void SetBackgroundColor(const QColor& v);
    QColor Background2ndColor() const { return fBackground2ndColor; }
    void SetBackground2ndColor(const QColor& v);
    int ThumbsSpacingX() const { return fspacingX; }
    void SetThumbsSpacingX(int v);
    int ThumbsSpacingY() const { return fspacingY; }
    void SetThumbsSpacingY(int v);
    int ThumbsSpacing() const { return std::max(fspacingX, fspacingY); }
    void SetThumbsSpacing(int v);
    // -1 (no limit) or above 0; below -1 becomes -1, 0 is refused.
    int MaxRows() const { return fMaxRows; }
    void SetMaxRows(int v);
    int MaxCols() const { return fMaxCols; }
    void SetMaxCols(int v);
    bool Centered() const { return fCentered; }
    void SetCentered(bool v);
    int FixedMarginLeft() const { return fBrowserOwnMarginLeft; }
    void SetFixedMarginLeft(int v);
    int FixedMarginTop() const { return fBrowserOwnMarginTop; }
    void SetFixedMarginTop(int v);
    int FixedMarginRight() const { return fBrowserOwnMarginRight; }
    void SetFixedMarginRight(int v);
    int FixedMarginBottom() const { return fBrowserOwnMarginBottom; }
    void SetFixedMarginBottom(int v);
    // The pictures the thumbs are painted with (owned, loaded from the program's resources).
    TTB_GraphicResources* LayoutResources() const { return fLayoutResources.get(); }
    // Copies the pictures into the browser's own resources; an up-folder thumb in first place
    // takes the new up-folder picture and every thumb measures itself again.
    void SetLayoutResources(const TTB_GraphicResources& v);

    // Raised while painting for a thumb without a source that is not explored yet (the host
    // fills it), then OnThumbLoaded.
    TThumbsBrowserOnThumbIdxEvent OnThumbLoadDemand;

    // ---- Mouse, keyboard, hover, hints and drag and drop (KVRComps_ThumbsBrowser_Mouse.cpp,
    // KVRComps_ThumbsBrowser_DragDrop.cpp)
    // The thumb under a browser point (null for none) and whether a thumb is the one under the
    // mouse.
    TThumbEx* Thumbat(int X, int Y) const;
    bool ThumbIsMouseOver(const TThumbEx* theThumb) const;
    int MouseHoverThIdx() const { return fMouseHoverThIdx; }
    int HintThumbIdx() const { return fHintThumbIdx; }
    // The cursor over the view (the pointed parts of a thumb take CursorPointed).
    Qt::CursorShape Cursor() const { return fCursor; }
    void SetCursor(Qt::CursorShape v);
    // The drag timer's interval of the process-wide drag handler (at least 100 ms).
    int DragScrollInterval() const;
    void SetDragScrollInterval(int v);
    // Starts a drag of the selected thumbs at once, without the threshold; ends one.
    void TBBeginDrag();
    void TBEndDrag();
    // A drop of files from the file manager at a browser point: the mode by TransferMode_Exp and
    // Shift, the host's events, then the files copied or moved into FolderCurrent (ddb_Files),
    // browsed (move) or added as thumbs (copy).
    void ExplorerDropFiles(QStringList files, const QPoint& p, Qt::KeyboardModifiers modifiers);
    // The rating the thumb is being painted with in place of its own, -1 when none.
    int RatingPreview(const TThumbEx* theThumb) const;

    using TThumbsBrowserOnThumbMouseOverEvent
        = std::function<void(TThumbsBrowser* sender, TThumbEx* theThumb, int Idx,
                             TThumbsBrowser_MouseOverOptions& options)>;
    using TThumbsBrowserOnItemHintTextEvent = std::function<void(
        TThumbsBrowser* sender, TThumbEx* theThumb, int Idx, QString& HintText)>;
    // bMove: the transfer, true for a move.
    using TThumbsBrowser_DragDropAcceptEvent
        = std::function<void(TThumbsBrowser* sender, bool& bAccept, bool& bMove)>;
    using TThumbsBrowser_NativeDragDropEvent
        = std::function<void(TThumbsBrowser* sender, TThumbsBrowser* Source, int X, int Y,
                             bool& bHandled, bool& bMove)>;
    using TThumbsBrowser_ExplorerDragDropEvent
        = std::function<void(TThumbsBrowser* sender, TThumbsBrowser* Source, int X, int Y,
                             QStringList& files, bool& bHandled, bool& bMove)>;
    using TThumbsBrowserDragDropEvent
        = std::function<void(TThumbsBrowser* sender, TThumbsBrowser* Source, int X, int Y)>;
    TThumbsBrowserOnThumbMouseOverEvent OnThumbMouseOver;
    TThumbsBrowserOnItemHintTextEvent OnItemHintText;
    TThumbsBrowserNotifyEvent OnDblClick;
    TThumbsBrowser_DragDropAcceptEvent OnAcceptNativeDragDrop, OnAcceptExplorerDragDrop;
    TThumbsBrowser_NativeDragDropEvent OnNativeDragDrop;
    TThumbsBrowser_ExplorerDragDropEvent OnExplorerDragDrop;
    TThumbsBrowserDragDropEvent OnDragDrop;

    // ---- Progress panel of folder-tree collection
    QFrame* BrowseFoldersProgressPanel() const { return fBrowseFoldersProgress_Panel; }
    QPushButton* BrowseFoldersProgressButton() const { return fBrowseFoldersProgress_Button; }
    QLabel* BrowseFoldersProgressDisplay() const { return fBrowseFoldersProgress_Display; }
    QScrollBar* Scroller() const { return fScroller; }
    QString ShortenPathForDisplay(const QString& path) const;
    void UpdateRecursiveProgressPanel();

    // ---- Events
    // Marks, clicks, search filter and custom sort.
    using TThumbsBrowserOnThumbClickedEXEvent
        = std::function<void(TThumbsBrowser* sender, TThumbEx* ClickedThumb, int Idx,
                             int ThumbClick_x, int ThumbClick_y, TTB_Thumb_HitRectResult HitRect)>;
    using TThumbsBrowserOnSearchCompare = std::function<void(
        TThumbsBrowser* sender, TThumbEx* theThumb, int Idx, bool& compareresult)>;
    using TThumbsBrowserOnSortCompare = std::function<void(
        TThumbsBrowser* sender, TThumbEx* theThumb1, TThumbEx* theThumb2, int& sortResult)>;
    TThumbsBrowserOnThumbCancelEvent OnThumbCanSelect, OnThumbCanDeSelect;
    TThumbsBrowserOnThumbIdxEvent OnThumbSelectionChange, OnThumbCheckStateChange,
        OnThumbVisibilityChange;
    TThumbsBrowserOnThumbIdxEvent OnThumbClicked, OnThumbCheckClicked, OnThumbInfoClicked,
        OnThumbRotateClicked, OnThumbRatingClicked, OnThumbCaptionClicked, OnThumbTopTitleClicked,
        OnThumbBottomTitleClicked;
    TThumbsBrowserOnThumbClickedEXEvent OnThumbClickedEX;

    // ---- Picture information window (KVRComps_ThumbsBrowser_InfoWindow.cpp): created on first
    // use, floating (owned by the browser) or in the host's panel; it frees itself when closed
    // and the browser keeps its size and split for the next one.
    // The window for the selected thumbs (none selected: for the last clicked thumb).
    void ShowInfo(QWidget* theEmbeddingPanel = nullptr);
    // The window for one thumb, placed under it.
    void ShowInfo(TThumbEx* theThumb, QWidget* theEmbeddingPanel = nullptr);
    void CloseInfo();
    bool InfoFormOpened() const { return FInfoFormOpened; }
    TThumbsbrowser_InfoForm* InfoForm() const { return fThumbsbrowser_InfoForm.data(); }
    TThumbsbrowser_InfoForm_Status InfoForm_Status() const { return fInfoForm_Status; }
    // The window wrote metadata into a file / renamed a file / closes.
    void HandleInfoFormSaveFileMetadata(const QString& fileName);
    void HandleInfoFormAcceptFilenameChange(const QString& oldName, const QString& newName);
    void HandleInfoFormClose(TThumbsbrowser_InfoForm* sender);
    TThumbsBrowserNotifyEvent OnInfoFormOpened, OnInfoFormClosed;
    TThumbsBrowser_MetadataVisibilityEvent OnMetadataVisibility;
    TThumbsBrowserOnSearchCompare OnItemSearchCompare;
    TThumbsBrowserOnSortCompare OnItemCustomSortCompare;
    // The thumbs' drawing hooks and buffer event, forwarded with the thumb's visible index.
    using TThumbsBrowserOnItemCustomDraw
        = std::function<void(TThumbsBrowser* sender, TThumbEx* theThumb, int Idx, QPainter& cv,
                             const QRect& cv_rect, bool& Handled)>;
    using TThumbsBrowserOnItemCustomDrawText = std::function<void(
        TThumbsBrowser* sender, TThumbEx* theThumb, int Idx, QPainter& cv, const QRect& cv_rect,
        QString& text, QColor& color, QColor& selectedColor, QColor& bgColor,
        QColor& selectedBgColor, TFontStyles& fontStyles, TFontStyles& selectedFontStyles,
        quint8& opacity, quint8& selectedOpacity, bool& Handled)>;
    using TThumbsBrowserOnThumbBufferLoaded = std::function<void(
        TThumbsBrowser* sender, TThumbEx* theThumb, int bufWidth, int bufHeight,
        bool& bResizeBuffer, int& newbufWidth, int& newbufHeight)>;
    TThumbsBrowserOnItemCustomDraw OnItemCustomDrawThumbBg, OnItemCustomDrawFrame,
        OnItemCustomDrawPicture, OnItemCustomDrawAfterDraw;
    TThumbsBrowserOnItemCustomDrawText OnItemCustomDrawCaption, OnItemCustomDrawTopTitle,
        OnItemCustomDrawBottomTitle;
    TThumbsBrowserOnThumbBufferLoaded OnThumbBufferLoaded;
    TThumbsBrowserNotifyEvent OnStartedLoading, OnfinishedLoading, OnAllThumbsLoaded;
    TTB_Browser_OnInitializedEvent OnInitialized;
    TTB_Browser_OnNavigateFolderEvent OnNavigateFolder;
    TThumbsBrowserOnThumbCancelEvent OnThumbCanAdd;
    TThumbsBrowserOnThumbIdxEvent OnThumbAdded;
    TThumbsBrowserOnThumbIdxEvent OnThumbCheckSpecialCase;
    TThumbsBrowserOnThumbIdxEvent OnThumbLoaded;
    // ---- Background loading and the thumbnail cache (KVRComps_ThumbsBrowser_Loader.cpp)
    // Fills a thumb the host supplies (no source type) off the main thread: on a load worker in
    // multithread mode (sender: the worker), on the loader's thread in single-thread mode
    // (sender: the loader). theThumb is that thread's private copy.
    std::function<void(void* sender, TThumbEx* theThumb)> OnThumbLoadDemandAsync;
    // Seam (tests): runs on the thread that loads a thumb, with its file's name, before the load
    // reads its picture and metadata (from the cache or the file), in every loading run started
    // from then on; a test holds loads there. It must be safe to call from any thread.
    std::function<void(const QString& file)> BeforeThumbLoad;
    // A cache link over a cache object (SetCache takes it). The cache is started when the
    // browser opens its loaders' session.
    static std::unique_ptr<TThumbsBrowser_CacheLink>
    MakeCacheLink(std::shared_ptr<class TThumbsBrowser_DB> cache);
    // Points the thumbnail cache at `folder` (made when missing, private to the user) with the
    // table `table` and activates it; the loaders' session is opened anew. The application
    // calls it with the folder "CV_DB" under its temporary folder and the table "CV_DB". The
    // running loader keeps the cache it started with. False, with the reason in *error, when
    // the folder cannot be made or the cache cannot be activated (the cache is then inactive).
    bool SetCacheFolder(const QString& folder, const QString& table, QString* error = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void Paint(QPainter& canvas) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    friend class TThumbsLoader;

    // Coded pictures (KVRComps_ThumbsBrowser_Thumbs_Coded.cpp): the reader of coded pictures
    // let go follows the cache; a thumb whose picture the cache no longer has is loaded again.
    void FollowCacheForCodedPictures();
    void LoadLostPicture(const QUuid& id);
    void MarkPictureLost(TThumbEx* t);
    void ReloadLostPictures();
    QSet<QUuid> fLostPictures; // not loaded any more, waiting for a loader
    bool fLostReloadPending = false;

    // Devices (KVRComps_ThumbsBrowser_Devices.cpp).
    void StartWIABrowse(int aDeviceIdx, const std::optional<Platform::DeviceInfo>& aDevice);
    // Ends the camera browse under way: its late results are dropped; with bRaiseFinished it
    // is sorted and raises its OnfinishedLoading now.
    void EndWIABrowse(bool bRaiseFinished);
    bool IsCurrentWIARun(const TThumbsBrowser_DeviceRun& run) const;
    // Steps of the camera browse on the main thread.
    void WIA_CreateThumbs(TThumbsBrowser_DeviceRun& run, const QString& deviceId,
                          const QList<Platform::DeviceEntry>& items);
    std::unique_ptr<TThumbEx> WIA_NextCopy(TThumbsBrowser_DeviceRun& run,
                                           Platform::DeviceEntry& entry);
    void WIA_ApplyLoaded(TThumbsBrowser_DeviceRun& run, std::unique_ptr<TThumbEx> copy);
    void WIA_Finish(TThumbsBrowser_DeviceRun& run, const QString& error);
    void WIA_Progress(TThumbsBrowser_DeviceRun& run, int pos, int count, bool bLast);
    void BrowseWPD(const QString& DevID, const QString& theFolderID, TIEWPDObjectTypes objTypes,
                   const QString& theFilter, int iMaxDepth, const QString& theFolderPath);
    void EnumerateWPDObjects(const QString& DevID, const QString& theFolderID,
                             TIEWPDObjectTypes objTypes, const QString& theFilter, int iMaxDepth,
                             const QString& theFolderPath);
    void WPD_Listed(const QString& DevID, const QList<Platform::DeviceEntry>& objects);
    void WPD_ListingFailed(const QString& error);
    void DeleteThumbsForWPDNavigation();
    bool StartDeviceWorker(std::function<void()> body); // false: no thread, the body never runs
    void JoinDeviceWorkers();
    void CreateLoader();
    void StartLoader();
    void TerminateLoader(bool bWait);
    void FreeRetiredLoaders(bool bWait);
    void ExploreSources(const QString& folder, const QStringList* files,
                        TThumbsBrowser_ScanFilesThread_FileList* records, const QStringList* wpd,
                        const QStringList* urls);
    void HaltBrowsing(bool bFullStop);
    void StopFileScanner();
    void StartFileScanner(const QString& root);
    void BrowseFileRecords(TThumbsBrowser_ScanFilesThread_FileList& records);
    void ReloadRun();
    void DoNavigateToFolder(const QString& folder);
    void Handle_RecursiveProgress(const QString& folder);
    void Handle_RecursiveDoneOnMain(quint64 generation, bool bAborted, const QString& root,
                                    const QStringList& folders, const QStringList& paths);
    bool Handle_ScanFilesBatch(TThumbsBrowser_ScanFilesThread_FileList& records, bool bLast);
    TThumbsBrowser_ScanFiles_CheckFileExt_InFilter MakeScanFilter() const;
    void RemovePathAt(int i);
    void SetupSampleThumb();
    void RefreshFolderThumbs(bool bCheck);
    void SetupMetaData();
    // The global language object's notification: the browser takes the global language.
    void HandleGlobalNotification(TKVRComps* Sender, TKVRCompsNotificationType NotifyType);
    void RebuildTagList(TThumbsbrowser_MetaData_Type kind);
    void SyncPropertyChanged(TThumbEx* thumb, TThumbsbrowser_MetaData_SyncType syncType);
    void RemoveFromMarkLists(TThumbEx* thumb);
    std::unordered_set<const TThumbEx*>& MarkSet(const std::vector<TThumbEx*>& list);
    bool MarkListed(const std::vector<TThumbEx*>& list, const TThumbEx* thumb);
    void MarkListAdd(std::vector<TThumbEx*>& list, TThumbEx* thumb);
    void MarkListRemove(std::vector<TThumbEx*>& list, TThumbEx* thumb);
    void ClearMarkLists();
    void RemoveFromNavMem(const std::vector<TThumbEx*>& thumbs);
    TThumbEx* NewListedThumb(TTB_Thumb_Originator originator, bool bVisible, int Insertidx,
                             std::shared_ptr<TThumbUserObject> aUserObject,
                             TTB_Thumb_StoreType theStoreType, std::optional<bool> checked,
                             const std::function<void(TThumbEx*)>& init);
    // NewListedThumb in two steps. MakeThumb only makes the thumb from the sample and
    // originator (it touches nothing of the browser but reads the sample, so that several
    // threads may make thumbs at once while the main thread waits); ListNewThumb gives it the
    // browser's handlers and marks, asks the host, and lists it (main thread; null when the
    // host refused it, which frees it).
    // A `slot` taken from TBrowserThumb::operator new is made into the thumb (and freed when
    // that fails).
    std::unique_ptr<TBrowserThumb> MakeThumb(TTB_Thumb_Originator originator,
                                             TTB_Thumb_StoreType theStoreType,
                                             void* slot = nullptr) const;
    TThumbEx* ListNewThumb(std::unique_ptr<TBrowserThumb> thumb, bool bVisible, int Insertidx,
                           std::optional<bool> checked);
    // Thumb operations (KVRComps_ThumbsBrowser_ThumbOps.cpp).
    TThumbEx* AddFileThumb(const QString& FileName, TTB_Thumb_StoreType theStoreType,
                           bool bStartRun, bool bAsynchronousLoading, int Insertidx,
                           std::shared_ptr<TThumbUserObject> aUserObject);
    void InitThumbFromFile(TThumbEx* theThumb, const QString& theName, bool bForce);
    void LoadThumbSync(TThumbEx* theThumb, const QString& theName,
                       const TTB_Browser_FileReaderFunction& theReader);
    TThumbEx* PrepareSetThumb(int Idx, std::shared_ptr<TThumbUserObject> aUserObject,
                              TTB_Thumb_StoreType theStoreType);
    void MoveWithinVisible(TThumbEx* thumb, int ToIdx);
    // Deletes the thumbs in order, asking and telling for each, with every list compacted once.
    // The Unique_Name of each deleted thumb goes to goneNames when given.
    void DeleteThumbs(const std::vector<TThumbEx*>& thumbs,
                      std::vector<QString>* goneNames = nullptr);
    // Deletes every thumb, hidden ones too, for which doomedIf is true, then repaints.
    void ClearThumbsWhere(const std::function<bool(const TThumbEx*)>& doomedIf);
    // Clears every reference the browser keeps to a thumb leaving at visible index Idx (-1 when
    // hidden): hover, last clicked, navigator, the Shift range and the selected index.
    void ForgetThumb(const TThumbEx* thumb, int Idx);
    // The selected index and the Shift range when the thumb at visible index Idx leaves the view.
    void LeaveViewAt(int Idx);
    // The picture information window.
    TThumbsbrowser_InfoForm* EnsureInfoForm(QWidget* theEmbeddingPanel, bool& bCreated);
    void PlaceInfoForm(const QPoint& offset);
    // After a launch: the window counts as open and the host hears of it.
    void InfoFormLaunched();
    void Notification(QObject* removed);
    // An open window follows a click that nothing else handled.
    void InfoFollowClick(TThumbEx* clicked);
    QPointer<TThumbsbrowser_InfoForm> fThumbsbrowser_InfoForm;
    QPointer<QWidget> FInfoFormEmbeddingPanel;
    bool FInfoFormOpened = false;
    TThumbsbrowser_InfoForm_Status fInfoForm_Status;
    // The thumbs each DeleteThumbs under way still has to delete (a handler may start another).
    std::vector<QSet<const TThumbEx*>*> fDeleteBatches;

    Platform::AliveOwner fAlive;
    bool fSetUp = false;
    bool fDestroying = false;
    TKVRCompsLanguage fLanguage = kvrLng_EN;
    TKVRCompsSubscription fLanguageSubscription;

    // Lists
    TTBThumbsList fThumbs;
    TTBVisibleThumbsList fVisibleThumbs;
    std::vector<TThumbEx*> fSelectedThumbs, fCheckedThumbs, frotatedThumbs;
    // Which thumbs those three lists hold, so that following a mark asks no search of a list as
    // long as the view (MarkListAdd, MarkListRemove and ClearMarkLists keep both in line).
    std::unordered_set<const TThumbEx*> fSelectedSet, fCheckedSet, fRotatedSet;
    std::vector<TThumbEx*> fHiddenThumbs_Filter, fHiddenThumbs_User;
    TNamedList<TThumbEx> fHiddenThumbs_NavMem;
    // Marks, visibility, clicks, sort and filter state (Lists, Selection and Lookups sources).
    int fVisTransOpened_NavMemoryShow = 0, fVisTransOpened_NavMemoryHide = 0,
        fVisTransOpened_FilterShow = 0, fVisTransOpened_FilterHide = 0,
        fVisTransOpened_UserShow = 0, fVisTransOpened_UserHide = 0;
    int fLastShiftClickedID_s = -1, fLastShiftClickedID_e = -1;
    TThumbEx* fLastClickedThumb = nullptr;
    bool fPopupDefaultExplorer = true;
    bool fFilterOutdated = true;
    TTB_Thumb_CaptionsSetting fHeaderCaptionForSorting = cap_ShowFileName;
    bool fHeaderCaptionSortDescending = false;
    int fLastViewPoint_First = -1, fLastViewPoint_Selected = -1;
    void HookThumbHandlers(TThumbEx* thumb);
    // The hooked handlers the browser's thumbs share, and the handlers they were made from.
    std::shared_ptr<TTB_Thumb_Handlers> fHookedHandlers, fHookedFrom;
    template <auto Event>
    TTB_Thumb_OnCustomDraw DrawHook();
    template <auto Event>
    TTB_Thumb_OnCustomDrawText DrawTextHook();
    void FollowSelected(TThumbEx* thumb);
    void FollowChecked(TThumbEx* thumb);
    void FollowRotated(TThumbEx* thumb);
    void FollowVisible(TThumbEx* thumb);
    bool AddToNavMemory(TThumbEx* thumb, bool bForce);
    void SetThumbSelected(TThumbEx* thumb, bool v);
    void SetThumbVisible(TThumbEx* thumb, bool v);
    void SelectByClick(int idx, bool shift, bool ctrl);
    // Brings the thumb into view and makes it the only selected one (with MultiSelect off, only
    // the thumb at the selected index is deselected first).
    void SelectOnly(int Idx);
    void DropFiles(const QStringList& names, TThumbsBrowser_DragDropTransferMode mode,
                   TThumbsBrowser* srcTB);
    QStringList fBrowsedPaths;
    // The folder keys (TB_FolderKey) of the browsed paths, each with how many paths have it: a
    // file's folder is looked up here, not compared with every path (a tree holds hundreds).
    QHash<QString, int> fBrowsedFolderKeys;
    QStringList fFolderRecursionList;
    std::vector<std::unique_ptr<TThumbsBrowser_BrowseFoldersRecursiveThread>>
        fBrowseFoldersRecursionThreads;
    std::vector<TTB_Browser_FileFormat> fUserFileFormats_Read;

    std::unique_ptr<TThumbEx> fSampleThumb, fBackupLayoutThumb;
    TThumbEx* fNavigatorThumb = nullptr;
    int fSelectedIndex = -1;

    // Owned parts
    std::unique_ptr<TTB_Browser_StyleOptions> fStyleOptions;
    std::unique_ptr<TTB_Browser_InternetParams> fInternetOptions;
    std::unique_ptr<TThumbsBrowser_DragDropOptions> fDragDropOptions;
    TThumbsbrowser_FileDisplay_Options fFileOptions;
    std::unique_ptr<TTB_Thumb_DropShadowOptions> fThumbDropShadow;
    std::unique_ptr<TThumbsbrowser_MetaTags> fMetaTags;
    std::unique_ptr<TThumbsbrowser_MetaData_Options> fMetaData_Options;
    std::unique_ptr<TThumbsBrowser_CacheLink> fDB;
    QScrollBar* fScroller = nullptr;
    QFrame* fBrowseFoldersProgress_Panel = nullptr;
    QPushButton* fBrowseFoldersProgress_Button = nullptr;
    QLabel* fBrowseFoldersProgress_Display = nullptr;

    // Threads and their locks (shared: a thread left to end by itself may still take them)
    std::unique_ptr<TThumbsLoader> fLoader;
    std::vector<std::unique_ptr<TThumbsLoader>> fRetiredLoaders;
    QUuid fLoaderDBSessionGuid;
    // Shared by every loader of this browser and all their workers; when the browser goes it
    // waits for the workers that are still ending (KVRComps_ThumbsBrowser_Loader.cpp).
    struct TLoadingSessionJoin
    {
        TLoadingSessionJoin();
        ~TLoadingSessionJoin();
        TLoadingSessionJoin(const TLoadingSessionJoin&) = delete;
        TLoadingSessionJoin& operator=(const TLoadingSessionJoin&) = delete;
        // Waits (serving the main-thread queue) until no worker of the session runs.
        void Join();
        std::shared_ptr<class TThumbsBrowser_LoadingSession> Session;
    };
    TLoadingSessionJoin fLoadingSession;
    std::unique_ptr<TThumbsBrowser_ScanFilesThread> fScanner;
    std::shared_ptr<std::mutex> fFileScannerCriticalSection;
    std::shared_ptr<std::mutex> fBrowseFoldersRecursiveCriticalSection;
    std::shared_ptr<std::mutex> fBrowseFoldersProgress_CriticalSection;

    // Devices: the camera browse and the device enumeration under way (null when none), their
    // generations (a result is applied only while its run's generation is the current one) and
    // the workers that read the devices.
    std::shared_ptr<TThumbsBrowser_DeviceRun> fWIARun, fWPDRun;
    quint64 fWIAGeneration = 0, fWPDGeneration = 0;
    std::vector<std::unique_ptr<Platform::WorkerThread>> fDeviceWorkers;
    int fBrowser_WIA_DeviceIdx = -1;
    QList<Platform::DeviceEntry> fBrowser_WIA_Items;
    QStringList fBrowser_WPD_Items;
    QStringList fWPDNavHistory;
    QString fBrowser_WPD_DeviceID, fBrowser_WPD_FolderID;
    QList<Platform::DeviceEntry> fBrowser_WPD_Objects;
    QSet<QString> fBrowser_WPD_ObjectIds;
    bool fAbortWPD = false;

    // Counters and flags
    int fUpdateLocked = 0;
    int fLoadingLocked = 0;
    int FFolderMonitor_Locked = 0;
    int fRefreshCount = 0;
    bool FBrowsingRecursively = false;
    // Counts the full stops: a folder walk or file scan hands back its results only while the
    // count is the one it started with, so nothing of an earlier browse reaches a newer one.
    quint64 fBrowseGeneration = 0;
    bool fReBrowsingExistingPaths = false;
    // Batches of the running file scan applied so far: only the first one checks that the
    // thumbs of earlier browses still have their files (each later one would check them all
    // again, batch after batch).
    int fScanBatchesApplied = 0;
    bool fSkipVanishedCheck = false;
    bool fSortOutdated = false;
    TThumbsbrowser_LoadingType fLastLoadingType = tblt_None;
    QString fFolderCurrent;

    std::array<TTB_Thumb_CaptionInfo, 29> fThumbCaption_Info {};

    // Settings
    int fFileScanner_MaxTransfer = 250;
    bool fMultiThread = true;
    int fMultiThread_Pool_Count = 5;
    int fMultiThread_Timeout = 3000;
    bool fFileThumbs = true, fFolderThumbs = false, fFolderNavigation = false,
         fFolderUpNavThumb = true;
    bool fNavMemory = true;
    int fNavMemoryMaxThumbs = 4000;
    QString fFilter = QStringLiteral("*.*");
    QString fFilterExclude;
    bool fFilter_AllowMultiExt = false;
    TTB_Browser_SortType fSortType = stNameA;
    bool fThumbDefaultChecked = true;
    bool fFolderCheckBoxes = true;
    bool fFolderTitles = false;
    bool fAllowCustomformat_ExternalReader = false;
    bool FFolderMonitor_Active = false;
    // Folder monitor state (KVRComps_ThumbsBrowser_Monitor.cpp).
    TWatchOptions FFolderMonitor_Options { woFileName, woFolderName, woSize, woLastWrite };
    TWatchActions FFolderMonitor_Actions = TB_AllWatchActions;
    int FFolderMonitor_TimerInterval = 1000;
    class QTimer* fFolderMonitor_Timer = nullptr;
    TThumbsBrowser_FolderMonitor_Items fFolderMonitor_List;
    // The monitor could not tell every change: the browsed folders are read again once.
    bool fFolderMonitor_ReRead = false;
    bool fFolderMonitor_Held = false;
    int FFolderMonitor_GlobalSuspendedTime = 0;
    std::chrono::steady_clock::time_point FFolderMonitor_GlobalStartSuspend;
    TWatchActions FFolderMonitor_GlobalSuspendedActions;
    std::vector<std::unique_ptr<TThumbsBrowser_FolderMonitor_SuspendedItem>>
        FFolderMonitor_SuspendedList;
    TThumbsBrowser_FolderMonitor* FolderMonitorListening();
    void WatchPath(const QString& folder);
    void UnwatchPath(const QString& folder);
    void UnwatchAll();
    bool FolderMonitor_Suspended(TWatchAction action, const QString& path);
    void FolderMonitor_ChangesLost();
    void FolderMonitor_Arm();
    bool fMultiSelect = false;
    bool fShowCaptions = false, fShowCheckBoxes = false, fShowRotateButtons = false,
         fShowInfoButton = false, fShowRatingBox = false;
    // Stores a show option and puts the setting into the sample and every thumb; `perThumb`
    // runs first for each thumb and says whether that thumb takes the setting.
    void ChangeShowSetting(TTB_Thumb_ShowSetting setting, bool v, bool& flag,
                           const std::function<bool(TThumbEx*)>& perThumb = {});
    TTB_Browser_Orientation fBrowsingOrientation = tbo_vert;

    // ---- Layout, scrolling and painting (KVRComps_ThumbsBrowser_Layout.cpp)
    void EnsureLayoutSetup();
    int TopReserve() const;
    int ScrollBoxThickness() const;
    void ComputeLayout(TThumbEx* thumb, bool bWithScrollBar);
    void ComputeVisibleRange();
    // The range and the scroll bar for the current thumbs, without painting.
    void UpdateRange();
    void UpdateScrollParams();
    // Sets the scroll position (bar units): clamped, with the bar's signals held.
    void StoreScrollPosition(double p);
    void SetScrollPosition(double p, bool bFromScrollBar);
    void PlaceScrollBox(bool bShow);
    void HandleScrollerAction(int action);
    void HandleScrollerValue(int value);
    void PaintBackground(const QRect& r);
    void PaintPass(bool bRough);
    // False when the visible list changed while the thumb's content was asked for.
    bool PaintThumb(TThumbEx* thumb, int Idx, bool bRepaintBg, bool bRough, int x, int y);
    // The top-left corner of a visible index's thumb in display (back buffer) coordinates.
    QPoint ThumbDisplayPos(int Idx) const;
    bool LoadDemandAsyncSet() const;
    void ApplyLayoutToThumbs();
    // The evaluation of a released click on a thumb (or none).
    void ThumbClickEvaluated(TThumbEx* theThumb, Qt::MouseButton button,
                             Qt::KeyboardModifiers modifiers, QPoint thumbPt,
                             TTB_Thumb_HitRectResult hit);

    static std::unique_ptr<TTB_GraphicResources> NewLayoutResources();
    std::unique_ptr<TTB_GraphicResources> fLayoutResources = NewLayoutResources();
    QImage fDisplayBackBuffer;
    TThumbsBrowser_GridLayout fGrid;
    TThumbsBrowser_VisibleRange fRange;
    TThumbsBrowser_ScrollParams fScrollParams;
    int fReportHeaderMargin = 0;
    int fBrowserOwnMarginLeft = 0, fBrowserOwnMarginTop = 0, fBrowserOwnMarginRight = 0,
        fBrowserOwnMarginBottom = 0;
    int fDisplayMarginLeft = 0, fDisplayMarginTop = 0, fDisplayMarginRight = 0,
        fDisplayMarginBottom = 0;
    int fspacingX = 4, fspacingY = 4;
    int fMaxRows = -1, fMaxCols = -1;
    bool fCentered = true;
    TTB_Browser_BackgroundType fBackgroundType = tbbgt_SolidColor;
    QColor fBackgroundColor = QColor(255, 255, 255);
    QColor fBackground2ndColor = QColor(0xF0, 0xCA, 0xA6);
    bool fRecalcDisplay = true;
    int fLayoutLocked = 0;
    bool fScrollBarShown = false;
    bool fScrollerWired = false;
    bool fInPaintPass = false;
    int fWheelRemainder = 0;
    TThumbEx* fMouseHoverThumb = nullptr; // compared only, never followed

    // ---- Mouse, keyboard and hover state (KVRComps_ThumbsBrowser_Mouse.cpp)
    void InitInput();
    void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, const QPoint& p);
    void MouseMoveOverThumb(int idx, const QPoint& p);
    void DblClick(const QPoint& p);
    // The hover highlight goes (its thumb repainted).
    void ClearHover();
    void ShowRatingPreview(TThumbEx* thumb, int idx, const QPoint& p);
    void UpdateHint(TThumbEx* thumb, int idx, bool bInside);
    // Ends a header drag or sorts by the clicked header column, or drops the running drag; true
    // when the release ended there.
    bool MouseUpEndsInHeaderOrDrag(Qt::MouseButton button, Qt::KeyboardModifiers shift,
                                   const QPoint& p);
    void EvaluateClickAt(Qt::MouseButton button, Qt::KeyboardModifiers modifiers,
                         const QPoint& p);
    int fMouseHoverThIdx = -1;
    int fHintThumbIdx = -1;
    bool fMouseDownFlag = false;
    QPoint fMouseDownPoint;
    bool fShiftFlag = false, fCTRLFlag = false;
    bool fdoubleclickFlag = false;
    Qt::CursorShape fCursor = Qt::PointingHandCursor;
    const TThumbEx* fRatingPreviewThumb = nullptr;
    int fRatingPreviewValue = -1;

    // ---- Properties, report header, styles and delayed events
    bool fShowTopTitle = false, fShowBottomTitle = false, fShowThumbnailHint = false;
    TTB_Browser_DefaultFolder fFolderDefault = tbdfNone;
    int fStyleLocked = 0;
    int fVCLStyleLocked = 0;
    std::array<double, 3> fLastEventStarted { TimedEventIdle, TimedEventIdle, TimedEventIdle };
    std::array<int, 3> fTimedEventsRun {};
    std::array<class QTimer*, 3> fTimedEventTimers {};
    void RunTimedEvent(int kind);
    qint64 TimedEventNow() const;
    // Sets the control's own palette without taking it for a style change.
    void SetOwnPaletteColor(const QColor& c);
    TTB_CaptionColumnTable fMouseMoveHeaderColInfo {};
    int fHeaderCurColIdx = -1, fHeaderOldCurCol = -1;
    int fHeaderResizedColIdx = -1, fHeaderSelectedColIdx = -1;
    bool fResizingHeader = false, fMovingHeader = false;
    bool fHeaderOrderChanged = false;
    int fHeaderDragX0 = 0;
    int fHeaderDragWidth = 0;
    int fHeaderNeighbourInfoIdx = -1;
    TThumbEx* CheckedThumbAt(int Idx) const;
    void FilterChanged();
    template<typename T, typename Setter> void SetLook(T current, T v, Setter set);
};
