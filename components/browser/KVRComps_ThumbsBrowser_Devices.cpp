// Browsing cameras and portable devices.
//
// The device is read on a worker: the camera's item list and each thumbnail, or a device
// folder's listing. The worker holds the device's lock while it reads and hands every result to
// the main thread through a synchronised call, where it is applied only while its run is still
// the browser's current one (its generation). A run ends when another starts, on StopBrowsing
// and when the browser goes: its worker is told to stop, and what it still hands back is
// dropped. The browser joins its workers when it goes.

#include "KVRComps_ThumbsBrowser.h"

#include "KVRComps_WIA.h"

#include "Paths.h"

#include <QElapsedTimer>
#include <QHash>

#include <stdexcept>

using namespace std::chrono_literals;

// The state of one browse, camera or portable device, held through a shared pointer by both the
// browser and the worker's closure, so it outlives whichever lets go first. Abort is the only
// member the worker reads or writes outside a main-thread call; the plain members need no lock as
// long as that stays so.
struct TThumbsBrowser_DeviceRun
{
    // Copied from fWIAGeneration or fWPDGeneration at the start. Raising that counter is enough to
    // outdate the run, even while the browser still points at it.
    quint64 Generation = 0;
    // Set by the main thread: the worker stops before its next item.
    std::atomic<bool> Abort { false };

    // Main thread only.
    QString DeviceID;
    // Once true, no more results are applied. It is also set without an event, by EndWIABrowse
    // when it is not to raise one, and by the portable-device runs for their own end.
    bool Finished = false; // the camera browse raised its OnfinishedLoading
    int ItemCount = 0; // thumbs made (camera)
    int Loaded = 0; // thumbnails handed back (camera)
    // Ids, not pointers: a thumb can be deleted between two hops to the main thread, and
    // WIA_NextCopy looks each one up again.
    QList<QUuid> Order; // the camera thumbs in visible order when their loading began
    int Cursor = 0;
    // The listed entry by thumb id, so that the thumbnail read gets the same entry the thumb was
    // made from.
    QHash<QUuid, Platform::DeviceEntry> Entries;
    QElapsedTimer SinceReport; // since the last progress report, or the start
};

namespace {

// The extension mask of a device search ("*.jpg;*.png;"), one mask after the other.
bool ExtInMasks(const QString& ext, const QString& masks)
{
    // A name without an extension matches no mask, whatever the masks are.
    if (ext.isEmpty())
        return false;
    // "*.jpg;*.png;" gives "*.jpg" and "*.png"; the empty part after the last semicolon is
    // skipped.
    for (const QString& part : masks.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString mask = part.trimmed();
        if (!mask.isEmpty() && TB_ExtMatchesFilter(ext, mask, false))
            return true;
    }
    return false;
}

// A device folder's listing as the enumeration asks for it. Worker only; the device's lock is
// held for the whole listing.
bool ListWPDObjects(Platform::Device& device, const QString& folderId, TIEWPDObjectTypes objTypes,
                    const QString& filter, int maxDepth, const QString& folderPath,
                    const std::atomic<bool>& cancel, QList<Platform::DeviceEntry>& out,
                    QString& error)
{
    std::lock_guard lock(device.Lock());
    QList<Platform::DeviceEntry> listed;
    // A filter makes this a search: the tree is walked from the folder to maxDepth, can be
    // cancelled on the way, and yields files only.
    if (!filter.isEmpty()) {
        const QString root = folderId.isEmpty() ? QStringLiteral("/") : folderId;
        if (!device.ListTree(root, maxDepth, listed, error, &cancel))
            return false;
        for (const Platform::DeviceEntry& e : std::as_const(listed)) {
            if (!e.isFolder && ExtInMasks(Platform::ExtractFileExt(e.name), filter))
                out.append(e);
        }
        return true;
    }
    // Without a filter one folder is listed. The path wins over the id, and when both are empty
    // the root is read.
    QString folder = folderPath.isEmpty() ? folderId : folderPath;
    if (folder.isEmpty())
        folder = QStringLiteral("/");
    if (!device.ListFolder(folder, listed, error))
        return false;
    for (const Platform::DeviceEntry& e : std::as_const(listed)) {
        if (objTypes.Contains(e.isFolder ? iewFolder : iewFile))
            out.append(e);
    }
    return true;
}

// The parent folder of a device object id ("/" for the root's children).
QString ParentObjectID(const QString& id)
{
    // Trailing slashes go first, or the folder would be taken for its own parent: "/DCIM/100/"
    // becomes "/DCIM/100", its last slash is at 5, and the result is "/DCIM". For "/DCIM" the
    // slash is at 0 and for "abc" there is none (-1); both give "/".
    QString path = id;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

bool IsRootObjectID(const QString& id)
{
    return id.isEmpty() || id == QLatin1String("/");
}

} // namespace

// ==== Workers ====================================================================================

bool TThumbsBrowser::StartDeviceWorker(std::function<void()> body)
{
    // Ended workers are dropped here, at the next start, so the list does not grow with every
    // browse. The zero wait keeps the main thread from blocking on one that is still ending.
    std::erase_if(fDeviceWorkers, [](const auto& w) { return w->IsFinished() && w->Wait(0ms); });
    auto worker = std::make_unique<Platform::WorkerThread>();
    // On false no body will run, so the caller must end its run itself; nothing else will.
    if (!worker->Start(std::move(body)))
        return false;
    fDeviceWorkers.push_back(std::move(worker));
    return true;
}

// The flags are raised before the workers are destroyed: the wait then lasts for the step under
// way and not for the rest of the items.
void TThumbsBrowser::JoinDeviceWorkers()
{
    if (fWIARun)
        fWIARun->Abort.store(true);
    if (fWPDRun)
        fWPDRun->Abort.store(true);
    // Each waits for its device call under way (serving the main queue meanwhile).
    fDeviceWorkers.clear();
}

// ==== Cameras ====================================================================================

void TThumbsBrowser::StartBrowsing_WIA(int aDeviceIdx)
{
    StartWIABrowse(aDeviceIdx, std::nullopt);
}

// The index -1 is only a placeholder: the worker connects by aDevice whenever it is given.
void TThumbsBrowser::StartBrowsing_WIA(const Platform::DeviceInfo& aDevice)
{
    StartWIABrowse(-1, aDevice);
}

// Stays true after StopBrowsing_WIA until the worker has noticed the flag and its WIA_Finish has
// run.
bool TThumbsBrowser::BrowsingWIA() const
{
    return fWIARun && !fWIARun->Finished;
}

bool TThumbsBrowser::ReadingDevice() const
{
    if (BrowsingWIA() || EnumeratingWPD())
        return true;
    // The loading run that follows a device listing reads each object's thumbnail.
    return fLoader && fLoader->Started() && !fLoader->IsFinished() && !fLoader->fWPDList.isEmpty();
}

// Main thread only. Pointer and generation are both needed: EndWIABrowse raises the generation
// while fWIARun still points at the ended run.
bool TThumbsBrowser::IsCurrentWIARun(const TThumbsBrowser_DeviceRun& run) const
{
    return !fDestroying && fWIARun.get() == &run && run.Generation == fWIAGeneration
        && !run.Finished;
}

// Only asks the worker to stop. The run stays current, so the worker's closing WIA_Finish still
// sorts the view and raises OnfinishedLoading.
void TThumbsBrowser::StopBrowsing_WIA()
{
    if (fWIARun)
        fWIARun->Abort.store(true);
}

void TThumbsBrowser::StartWIABrowse(int aDeviceIdx,
                                    const std::optional<Platform::DeviceInfo>& aDevice)
{
    if (fDestroying)
        return;
    StopBrowsing();
    if (OnStartedLoading)
        OnStartedLoading(this);
    ClearThumbs_WIA();
    fReBrowsingExistingPaths = false;
    fBrowser_WIA_DeviceIdx = aDeviceIdx;

    auto run = std::make_shared<TThumbsBrowser_DeviceRun>();
    // From here on IsCurrentWIARun refuses every earlier run, so a late result of an old worker
    // cannot reach the new thumbs.
    run->Generation = ++fWIAGeneration;
    run->SinceReport.start();
    fWIARun = run;
    const Platform::AliveToken token = fAlive.Token();
    const bool started = StartDeviceWorker([this, token, run, aDeviceIdx, aDevice] {
        TThumbsBrowser_DeviceRun& r = *run;
        // Runs on the main thread while this run is still the browser's current one.
        auto onMain = [&](const std::function<void()>& fn) {
            // A call that went through does not prove that fn ran: for an outdated run it only
            // sets Abort. Callers therefore also test Abort, or what fn should have filled in. The
            // wait is what allows fn to capture the worker's locals by reference.
            return Platform::RunOnMainAndWait(
                [&] {
                    if (IsCurrentWIARun(r))
                        fn();
                    else
                        r.Abort.store(true);
                },
                token);
        };
        TKVRComps_WIA wia;
        const bool connected = aDevice ? wia.ConnectTo(*aDevice) : wia.ConnectTo(aDeviceIdx);
        if (!connected) {
            const QString error = wia.LastError();
            onMain([&] { WIA_Finish(r, error); });
            return;
        }
        const QString deviceId = wia.Device()->Id();
        QList<Platform::DeviceEntry> items;
        // Takes the abort flag, so a stop can cut a long listing short; what was listed by then
        // goes on to the next steps.
        wia.FillList(items, false, &r.Abort);
        // Only pictures and movies become thumbs.
        QList<Platform::DeviceEntry> kept;
        for (const Platform::DeviceEntry& e : std::as_const(items)) {
            if (!e.isFolder && TB_IsDevicePictureOrMovie(e))
                kept.append(e);
        }
        // Whatever ends the run early, it still finishes below (once).
        const bool created = onMain([&] { WIA_CreateThumbs(r, deviceId, kept); });
        // The thumbnails, one by one, in the order the view showed when they began.
        const std::shared_ptr<Platform::Device> device = wia.Device();
        // Each round has three steps: the main thread makes a copy of the next thumb, the worker
        // fills that copy from the device, and the main thread moves the result into the real
        // thumb. The worker thus never touches a thumb that the main thread may change or delete.
        while (created && !r.Abort.load()) {
            std::unique_ptr<TThumbEx> copy;
            Platform::DeviceEntry entry;
            if (!onMain([&] { copy = WIA_NextCopy(r, entry); }) || !copy)
                break;
            // No device lock here: the preview read locks the device itself, and a movie's
            // icon is fetched on the main thread, which may itself be waiting for the device.
            copy->RetrieveFromWIA(copy->AttachedWIAItem(), &entry);
            // Ownership passes to the callback only if it runs. `taken` is set as its first act,
            // so the copy is freed exactly once: by WIA_ApplyLoaded's parameter, or below when the
            // call was dropped.
            TThumbEx* raw = copy.release();
            bool taken = false;
            onMain([&] {
                taken = true;
                WIA_ApplyLoaded(r, std::unique_ptr<TThumbEx>(raw));
            });
            if (!taken)
                delete raw;
        }
        // Reached after the last thumbnail as well as after an abort; for a run that is no longer
        // current it does nothing.
        onMain([&] { WIA_Finish(r, QString()); });
    });
    // Without a worker nobody else would end the run, and OnStartedLoading has already been
    // raised.
    if (!started)
        WIA_Finish(*run, QStringLiteral("The camera cannot be read: no thread could be started."));
}

// Reports at most about once in 200 ms, except that the last one always passes. Positions count
// from 0: with 10 items they run from 0 to 9 and the upper bound is 9.
void TThumbsBrowser::WIA_Progress(TThumbsBrowser_DeviceRun& run, int pos, int count, bool bLast)
{
    if (!OnWIAProgress)
        return;
    if (!bLast && run.SinceReport.elapsed() <= 200)
        return;
    run.SinceReport.restart();
    OnWIAProgress(this, pos, 0, count - 1);
}

void TThumbsBrowser::WIA_CreateThumbs(TThumbsBrowser_DeviceRun& run, const QString& deviceId,
                                      const QList<Platform::DeviceEntry>& items)
{
    run.DeviceID = deviceId;
    fBrowser_WIA_Items = items;
    std::vector<TThumbEx*> made;
    const int count = int(items.size());
    // An OnWIAProgress handler can stop the browse from inside this loop; the thumbs made so far
    // are still shown below.
    for (int i = 0; i < count && !run.Abort.load(); ++i) {
        const Platform::DeviceEntry& entry = items.at(i);
        const TTB_WIAItemRef ref { deviceId, entry.id };
        TThumbEx* t = CreateThumb(tborig_Auto, false, -1, {}, tbStore_Unspecified, true,
                                  [&](TThumbEx* nt) { nt->RetrieveParamsFromWIA(ref, &entry); });
        if (t) {
            made.push_back(t);
            run.Entries.insert(t->UniqueID(), entry);
        }
        WIA_Progress(run, i, count, i == count - 1);
    }
    {
        // The thumbs are shown together under one update lock, after all are made, and not one by
        // one.
        UpdateLockGuard lock(this);
        for (TThumbEx* t : made)
            SetThumbVisible(t, true);
    }
    RefreshDisplay();
    // Counts the thumbs really made, which can be fewer than the items, because CreateThumb may
    // return null.
    run.ItemCount = int(made.size());
    // Taken from the visible list, so thumbnails load in the order on screen. The Entries test
    // keeps out camera thumbs that this run did not make.
    for (TThumbEx* t : fVisibleThumbs.List()) {
        if (t->Source_IS_WIA() && run.Entries.contains(t->UniqueID()))
            run.Order.append(t->UniqueID());
    }
    if (OnInitialized)
        OnInitialized(this, bm_WIA);
}

std::unique_ptr<TThumbEx> TThumbsBrowser::WIA_NextCopy(TThumbsBrowser_DeviceRun& run,
                                                       Platform::DeviceEntry& entry)
{
    // The cursor moves before the thumb is checked, so one that was deleted or hidden is passed
    // over once and not met again. A null result means that none is left and ends the worker's
    // loop.
    while (run.Cursor < run.Order.size()) {
        const QUuid id = run.Order.at(run.Cursor++);
        TThumbEx* t = ThumbByUniqueID(id);
        if (!t || !t->Visible() || !t->Source_IS_WIA())
            continue;
        entry = run.Entries.value(id);
        return TB_MakeWorkerCopy(*t);
    }
    return nullptr;
}

// Looks the thumb up again by id, as it may have been deleted during the read. The result is then
// discarded, but it still counts as loaded so that progress moves on.
void TThumbsBrowser::WIA_ApplyLoaded(TThumbsBrowser_DeviceRun& run, std::unique_ptr<TThumbEx> copy)
{
    TThumbEx* t = ThumbByUniqueID(copy->UniqueID());
    if (t) {
        t->AssignFileLoadingInfo(copy.get());
        t->SetExploringStatus(thbExplored);
        const int vi = fVisibleThumbs.IndexOf(t);
        if (vi >= 0)
            RefreshThumb(vi, true);
    }
    const int before = run.Loaded++;
    // With 3 thumbs `before` is 0, 1, 2, and the third call is the last one, as 2 + 1 equals
    // ItemCount.
    WIA_Progress(run, before, run.ItemCount, before + 1 == run.ItemCount);
}

// Ends a run once, whoever calls first: the worker, a failed start or EndWIABrowse. The error
// comes first, then the sorted view, then OnfinishedLoading, so that its handler finds the view
// settled.
void TThumbsBrowser::WIA_Finish(TThumbsBrowser_DeviceRun& run, const QString& error)
{
    if (run.Finished)
        return;
    // Set before any event is raised: a handler that calls back in finds BrowsingWIA false and
    // cannot finish the run twice.
    run.Finished = true;
    if (!error.isEmpty() && OnDeviceError)
        OnDeviceError(this, error);
    try {
        SortThumbs(true, fSortType);
    } catch (const std::exception&) {
        // A custom order without its comparer leaves the view as it is.
    }
    RefreshDisplay();
    if (OnfinishedLoading)
        OnfinishedLoading(this);
}

void TThumbsBrowser::EndWIABrowse(bool bRaiseFinished)
{
    if (!fWIARun)
        return;
    // A local owner: a handler raised by WIA_Finish may start another browse, which replaces
    // fWIARun while this run is still in use.
    std::shared_ptr<TThumbsBrowser_DeviceRun> run = fWIARun;
    run->Abort.store(true);
    ++fWIAGeneration; // whatever the worker still hands back is dropped
    if (bRaiseFinished && !fDestroying)
        WIA_Finish(*run, QString());
    else
        run->Finished = true;
}

// ==== Portable devices ===========================================================================

bool TThumbsBrowser::EnumeratingWPD() const
{
    return fWPDRun && !fWPDRun->Finished;
}

// Unlike the camera's stop, this ends the run at once: its listing will be dropped, and no
// OnfinishedLoading is raised here. fAbortWPD also stops an ExploreWPDList under way.
void TThumbsBrowser::StopBrowsing_WPD()
{
    fAbortWPD = true;
    if (fWPDRun) {
        fWPDRun->Abort.store(true);
        fWPDRun->Finished = true;
        ++fWPDGeneration;
    }
}

void TThumbsBrowser::StartBrowsing_WPD(const QString& DevID, const QString& theFolderID,
                                       bool bSubFolders, const QString& theFilter,
                                       TIEWPDObjectTypes objTypes)
{
    // The flag becomes a depth: -1 with subfolders, 0 without.
    BrowseWPD(DevID, theFolderID, objTypes, theFilter, bSubFolders ? -1 : 0, QString());
}

void TThumbsBrowser::StartBrowsing_WPD(const QString& DevID, const QString& theFolderID,
                                       int iMaxDepth, const QString& theFilter,
                                       TIEWPDObjectTypes objTypes)
{
    BrowseWPD(DevID, theFolderID, objTypes, theFilter, iMaxDepth, QString());
}

void TThumbsBrowser::BrowseWPD(const QString& DevID, const QString& theFolderID,
                               TIEWPDObjectTypes objTypes, const QString& theFilter, int iMaxDepth,
                               const QString& theFolderPath)
{
    if (fDestroying)
        return;
    StopBrowsing();
    // The loader must exist before the listing arrives, since WPD_Listed hands it the objects and
    // starts it.
    CreateLoader();
    // An empty device id leaves the remembered device and folder as they were; EnumerateWPDObjects
    // then throws.
    if (!DevID.isEmpty()) {
        fBrowser_WPD_DeviceID = DevID;
        fBrowser_WPD_FolderID = theFolderPath.isEmpty() ? theFolderID : theFolderPath;
    }
    EnumerateWPDObjects(DevID, theFolderID, objTypes, theFilter, iMaxDepth, theFolderPath);
}

void TThumbsBrowser::EnumerateWPDObjects(const QString& DevID, const QString& theFolderID,
                                         TIEWPDObjectTypes objTypes, const QString& theFilter,
                                         int iMaxDepth, const QString& theFolderPath)
{
    // Cleared for the new run; left set by an earlier stop, it would end ExploreWPDList before its
    // first item.
    fAbortWPD = false;
    fBrowser_WPD_Items.clear();
    if (DevID.isEmpty())
        throw std::runtime_error("No Device Selected");

    auto run = std::make_shared<TThumbsBrowser_DeviceRun>();
    run->Generation = ++fWPDGeneration;
    run->DeviceID = DevID;
    fWPDRun = run;
    const Platform::AliveToken token = fAlive.Token();
    // The closure copies its arguments, since the caller's references are gone by the time the
    // worker uses them.
    const bool started = StartDeviceWorker([=, this] {
        TThumbsBrowser_DeviceRun& r = *run;
        QString error;
        QList<Platform::DeviceEntry> objects;
        bool listed = false;
        // The device is opened on the worker too, as opening can block; a failure leaves its
        // reason in `error` and `listed` false.
        if (const std::shared_ptr<Platform::Device> device
            = TB_DeviceOfId(DevID, Platform::DeviceRole::Portable, error)) {
            listed = ListWPDObjects(*device, theFolderID, objTypes, theFilter, iMaxDepth,
                                    theFolderPath, r.Abort, objects, error);
        }
        Platform::RunOnMainAndWait(
            [&] {
                // Checked on the main thread in the same call that applies the result, so no stop
                // can slip in between the two.
                if (fDestroying || fWPDRun.get() != &r || r.Generation != fWPDGeneration
                    || r.Finished)
                    return; // ended meanwhile: dropped
                // Set before the handlers run, so EnumeratingWPD is already false for them.
                r.Finished = true;
                if (!listed) {
                    WPD_ListingFailed(error);
                    return;
                }
                WPD_Listed(DevID, objects);
            },
            token);
    });
    if (!started) {
        run->Finished = true;
        WPD_ListingFailed(QStringLiteral("no thread could be started."));
    }
}

// The browse started (OnStartedLoading) ends here: the error, then its one OnfinishedLoading.
void TThumbsBrowser::WPD_ListingFailed(const QString& error)
{
    if (OnDeviceError)
        OnDeviceError(this, QStringLiteral("Unable to get devices: ") + error);
    if (OnfinishedLoading)
        OnfinishedLoading(this);
}

// Keeps the whole listing, which navigation and ExploreWPDList look things up in, and separately
// the ids of those objects that are to become thumbs.
void TThumbsBrowser::WPD_Listed(const QString& DevID, const QList<Platform::DeviceEntry>& objects)
{
    fBrowser_WPD_DeviceID = DevID;
    fBrowser_WPD_Objects = objects;
    fBrowser_WPD_ObjectIds.clear();
    for (const Platform::DeviceEntry& e : objects)
        fBrowser_WPD_ObjectIds.insert(e.id);
    fBrowser_WPD_Items.clear();
    for (const Platform::DeviceEntry& e : objects) {
        if (fFolderThumbs && e.isFolder) {
            fBrowser_WPD_Items.append(e.id);
        } else if (fFileThumbs && AcceptFileName(e.name, Platform::ExtractFileExt(e.name))) {
            fBrowser_WPD_Items.append(e.id);
        }
    }
    // The listing must be stored before this point: the loader gets ids only and finds their
    // entries in fBrowser_WPD_Objects.
    ExploreSources(QString(), nullptr, nullptr, &fBrowser_WPD_Items, nullptr);
    StartLoader();
}

void TThumbsBrowser::DeleteThumbsForWPDNavigation()
{
    ClearThumbs(true, TTB_SourceTypes { st_WPDFile, st_WPDFolder, st_WPDFolderNav }, IfNo_condition,
                false);
    ClearThumbs(false, TTB_SourceTypes {}, IfNo_condition, false);
}

// Navigation by path passes no folder id, makes no navigator thumb, and neither changes the
// history nor raises OnNavigateWPDFolder.
void TThumbsBrowser::NavigateToWPDFolderPath(const QString& aDeviceID, const QString& theFolderPath,
                                             TIEWPDObjectTypes objTypes)
{
    DeleteThumbsForWPDNavigation();
    BrowseWPD(aDeviceID, QString(), objTypes, QString(), 0, theFolderPath);
}

void TThumbsBrowser::NavigateToWPDFolder(const QString& aDeviceID, const QString& theFolderID,
                                         TIEWPDObjectTypes objTypes)
{
    DeleteThumbsForWPDNavigation();
    const bool root = IsRootObjectID(theFolderID);
    // Reaching the root starts the history afresh. The root is never `known` or `usable`, so it
    // gets no navigator thumb.
    if (root)
        fWPDNavHistory.clear();
    const bool known = !root && fWPDNavHistory.contains(theFolderID);
    // The folder as the listing shown before this navigation gave it.
    bool usable = false;
    QString parentId;
    if (!root) {
        // Must come before BrowseWPD: its listing will replace these entries, and with them the
        // parent id the device gave.
        for (const Platform::DeviceEntry& e : std::as_const(fBrowser_WPD_Objects)) {
            if (e.id == theFolderID) {
                usable = true;
                parentId = e.parentId;
                break;
            }
        }
        // The device gave no parent, so it is cut from the id: "/DCIM/100" leads up to "/DCIM".
        if (parentId.isEmpty())
            parentId = ParentObjectID(theFolderID);
    }
    // The way up is offered only for a folder visited before or found in the last listing, with
    // both navigation options on and the device already open.
    if ((known || usable) && fFolderNavigation && fFolderUpNavThumb
        && Platform::FindOpenDevice(aDeviceID)) {
        TThumbEx* nav = CreateThumb(tborig_Auto, true, [&](TThumbEx* t) {
            t->RetrieveAsWPDNavigator(aDeviceID, parentId);
        });
        if (nav) {
            fNavigatorThumb = nav;
            const int vi = fVisibleThumbs.IndexOf(nav);
            if (vi >= 0)
                RefreshThumb(vi, true);
        }
        // Added only when not yet there, so each folder stands in the history once.
        if (!known)
            fWPDNavHistory.append(theFolderID);
    }
    BrowseWPD(aDeviceID, theFolderID, objTypes, QString(), 0, QString());
    // Raised when the navigation has been started; the listing itself arrives later from the
    // worker.
    if (OnNavigateWPDFolder)
        OnNavigateWPDFolder(this, aDeviceID, theFolderID);
}

// ==== Exploring device objects (a loader's step) =================================================

bool TThumbsLoader::ExploreWPDList()
{
    if (fWPDList.isEmpty())
        return false;
    TThumbsBrowser* b = fBrowser;
    // The pointers lead into fBrowser_WPD_Objects and hold only while that list is unchanged;
    // as_const keeps the loop from detaching it.
    QHash<QString, const Platform::DeviceEntry*> byId;
    for (const Platform::DeviceEntry& e : std::as_const(b->fBrowser_WPD_Objects))
        byId.insert(e.id, &e);
    const QString devId = b->fBrowser_WPD_DeviceID;
    const int count = int(fWPDList.size());
    QElapsedTimer sinceStart;
    sinceStart.start();
    for (int i = 0; i < count && !b->fAbortWPD; ++i) {
        // An id that the stored listing does not contain is skipped.
        if (const Platform::DeviceEntry* e = byId.value(fWPDList.at(i))) {
            const TTB_WPDObjectAdvancedProps props = TB_WPDPropsFromEntry(*e);
            TTBThumbsList& all = b->fThumbs;
            const int idx = all.IndexOf(e->id);
            TThumbEx* t = idx >= 0 ? all.Items(idx) : nullptr;
            // A thumb of another source that happens to match the id is not taken over; a new one
            // is made.
            if (t && !t->Source_IS_WPD())
                t = nullptr;
            if (!t) {
                t = b->CreateThumb(tborig_Auto, false,
                                   [&](TThumbEx* nt) { nt->InitFromWPDEntry(devId, *e); });
                // A thumb whose date, size and device all agree keeps what it has loaded. The
                // device must be compared because two devices can use the same object id, such as
                // "/DCIM/1.jpg". The dates are floating-point values, hence the tolerance.
                if (t)
                    t->SetExploringStatus(thbNotExplored);
            } else if (std::abs(t->SourceFileDate() - props.DateModified) > 1e-10
                       || t->SourceFileSize() != props.SizeBytes
                       || t->AttachedWPDInfo().DevID != devId) {
                t->InitFromWPDEntry(devId, *e);
                t->SetExploringStatus(thbNotExplored);
            }
            // New, refilled and unchanged thumbs are all recorded here.
            if (t)
                fInitThumbs.Add(t->SourceFileName(), t);
        }
        // The clock is never restarted: a run shorter than 300 ms reports only its last item, a
        // longer one reports every item from then on.
        if ((i == count - 1 || sinceStart.elapsed() > 300) && b->OnWPDProgress)
            b->OnWPDProgress(b, i, 0, count - 1);
    }
    return true;
}
