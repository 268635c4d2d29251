// The host's operations on single thumbs and groups of thumbs: adding files, pictures and
// streams, giving a thumb new content, moving, duplicating, deleting and clearing, loading a
// thumb's full picture and exporting pictures as one multi-page file.

#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_DeviceItems.h"

#include "KVRComps_ThumbsBrowser_utils.h"

#include "Imaging.h"
#include "Paths.h"
#include "Shell.h"

#include <QBuffer>
#include <QFileInfo>
#include <QHash>
#include <QPixmap>

// Turns files, addresses, pictures and streams into thumbs and takes thumbs out again. The adding
// and replacing methods get a thumb from CreateThumb or PrepareSetThumb, then either fill in its
// record and leave the picture to a loader run or load it at once. The clearing methods gather a
// list and hand it to DeleteThumbs, which asks the host, updates the browser's lists and frees the
// thumbs. The export loads each picture into a temporary copy and finds its source thumbs by id,
// as they may disappear during a device read.
bool TB_UrlThumbName(const QString& url, QString& name, QString& folder)
{
    const QString decoded = TB_UrlDecode(url);
    name = Platform::CleanNamePart(TB_UrlFileName(decoded, false));
    folder = TB_UrlPath(decoded, false);
    // The name and folder are written even when the answer is false, so the caller has to test it
    // before using them.
    return Platform::IsValidNameComponent(name);
}

namespace {

// Counts of deleted positions, to tell the visible index a thumb has when its turn comes in a
// run of deletions (a Fenwick tree over the visible list).
class DeletedPositions
{
public:
    // Slot 0 of the tree stays unused: position p is kept at index p + 1, because the stepping by
    // lowest set bit does not work from 0.
    explicit DeletedPositions(int n)
        : fTree(size_t(n) + 1, 0)
    {
    }
    void Mark(int pos)
    {
        // The expression i & (~i + 1) isolates the lowest set bit. In a list of 5, marking
        // position 1 raises the slots 2 and 4; Before(3) then adds slots 3 and 2 and finds 1. Both
        // operations take a logarithmic number of steps.
        for (size_t i = size_t(pos) + 1; i < fTree.size(); i += i & (~i + 1))
            ++fTree[i];
    }
    // Marked positions below pos.
    int Before(int pos) const
    {
        int sum = 0;
        for (size_t i = size_t(pos); i > 0; i -= i & (~i + 1))
            sum += fTree[i];
        return sum;
    }

private:
    std::vector<int> fTree;
};

} // namespace

// ==== Creation from files
// =========================================================================

void TThumbsBrowser::InitThumbFromFile(TThumbEx* theThumb, const QString& theName, bool bForce)
{
    // Without bForce, a thumb that already has a file size is taken as filled in and left alone.
    if (!theThumb || (!bForce && theThumb->SourceFileSize() > 0))
        return;
    if (TB_IsUrl(theName)) {
        QString name, folder;
        if (!TB_UrlThumbName(theName, name, folder))
            return;
        TSearchRec sr = theThumb->SearchRec();
        // This attribute marks the record as that of an address. LoadThumbSync looks for it before
        // fetching, so a new thumb whose address gave no usable name is not fetched.
        sr.Attr = faUrlRecord;
        sr.Name = name;
        theThumb->InitFromSearchRecord(sr, folder);
        return;
    }
    TSearchRec sr;
    if (!TB_FindSearchRec(theName, sr))
        return; // a missing file leaves the thumb as it was
    theThumb->InitFromSearchRecord(sr, TB_IncludeBackslash(TB_ParentFolder(theName)));
    // Only now is the kind known: a folder takes the rules of its kind.
    const TTB_SourceType st = theThumb->SourceType();
    if (st == st_Folder || st == st_FolderNav) {
        // The thumb may have been created checked, as AddFileThumb does, before it was known to be
        // a folder; the check is taken back where folders cannot carry one.
        if (theThumb->Checked() && !Checkable(theThumb))
            CheckThumb(theThumb, false);
        ApplySpecialCaseLayout(theThumb);
    }
}

void TThumbsBrowser::LoadThumbSync(TThumbEx* theThumb, const QString& theName,
                                   const TTB_Browser_FileReaderFunction& theReader)
{
    InitThumbFromFile(theThumb, theName, true);
    if (TB_IsUrl(theName)) {
        if (theThumb->SearchRec().Attr == faUrlRecord)
            theThumb->RetrieveFromUrl(theName);
    } else {
        theThumb->RetrieveFromSourceFile_EX(theName, theReader, nullptr, false);
    }
    if (theThumb->Adjourned())
        theThumb->TurnBufferUpright();
}

// The asynchronous way fills in the record and marks the thumb as not explored; the picture is
// left to a loader run. The synchronous way returns with the load already attempted. Null means
// that CreateThumb gave no thumb.
TThumbEx* TThumbsBrowser::AddFileThumb(const QString& FileName, TTB_Thumb_StoreType theStoreType,
                                       bool bStartRun, bool bAsynchronousLoading, int Insertidx,
                                       std::shared_ptr<TThumbUserObject> aUserObject)
{
    TThumbEx* t
        = CreateThumb(tborig_Manual, true, Insertidx, std::move(aUserObject), theStoreType, true);
    if (!t)
        return nullptr;
    if (bAsynchronousLoading) {
        InitThumbFromFile(t, FileName, true);
        t->SetExploringStatus(thbNotExplored);
        // A loader that has started and not finished is left to go on; a new run is begun only
        // when there is none. Add_Files passes bStartRun as false and begins one run after its
        // whole list.
        const bool loaderRuns = fLoader && fLoader->Started() && !fLoader->IsFinished();
        if (bStartRun && !loaderRuns)
            ReloadRun();
    } else {
        LoadThumbSync(t, FileName, ExternalReader(Platform::ExtractFileExt(FileName)));
    }
    return t;
}

// ==== Adding
// ======================================================================================

TThumbEx* TThumbsBrowser::Add_a_Thumb(std::shared_ptr<TThumbUserObject> aUserObject, int Insertidx,
                                      TTB_Thumb_StoreType theStoreType)
{
    TThumbEx* t
        = CreateThumb(tborig_Manual, true, Insertidx, std::move(aUserObject), theStoreType, true);
    if (t)
        t->SetSourceType(st_General);
    RefreshDisplay();
    return t;
}

TThumbEx* TThumbsBrowser::Add_a_Thumb(const QString& FileName,
                                      std::shared_ptr<TThumbUserObject> aUserObject, int Insertidx,
                                      bool bAsynchronousLoading, TTB_Thumb_StoreType theStoreType)
{
    TThumbEx* t = AddFileThumb(FileName, theStoreType, true, bAsynchronousLoading, Insertidx,
                               std::move(aUserObject));
    // Only the synchronous way refreshes here. Add_File differs from this method in making no
    // refresh in either way.
    if (!bAsynchronousLoading)
        RefreshDisplay();
    return t;
}

TThumbEx* TThumbsBrowser::Add_a_Thumb(const QImage& theIEBmp, const QString& theCaption,
                                      std::shared_ptr<TThumbUserObject> aUserObject, int Insertidx,
                                      TTB_Thumb_StoreType theStoreType)
{
    TThumbEx* t
        = CreateThumb(tborig_Manual, true, Insertidx, std::move(aUserObject), theStoreType, true);
    if (t) {
        t->RetrieveFromIEBitmap(theIEBmp);
        t->SetCaption(theCaption);
    }
    RefreshDisplay();
    return t;
}

TThumbEx* TThumbsBrowser::Add_a_Thumb(const QPixmap& theBmp, const QString& theCaption,
                                      std::shared_ptr<TThumbUserObject> aUserObject, int Insertidx,
                                      TTB_Thumb_StoreType theStoreType)
{
    return Add_a_Thumb(theBmp.toImage(), theCaption, std::move(aUserObject), Insertidx,
                       theStoreType);
}

TThumbEx* TThumbsBrowser::Add_a_Thumb(QIODevice* theStream, const QString& theCaption,
                                      std::shared_ptr<TThumbUserObject> aUserObject, int Insertidx,
                                      TTB_Thumb_StoreType theStoreType)
{
    TThumbEx* t
        = CreateThumb(tborig_Manual, true, Insertidx, std::move(aUserObject), theStoreType, true);
    if (t) {
        t->RetrieveFromStream(theStream);
        t->SetCaption(theCaption);
    }
    RefreshDisplay();
    return t;
}

TThumbEx* TThumbsBrowser::Add_File(const QString& FileName,
                                   std::shared_ptr<TThumbUserObject> aUserObject, int Insertidx,
                                   bool bAsynchronousLoading, TTB_Thumb_StoreType theStoreType)
{
    return AddFileThumb(FileName, theStoreType, true, bAsynchronousLoading, Insertidx,
                        std::move(aUserObject));
}

void TThumbsBrowser::Add_Files(const QStringList& filenames,
                               const std::vector<std::shared_ptr<TThumbUserObject>>* UserObjects,
                               int Insertidx, bool bAsynchronousLoading, bool bGoToFirstAdded,
                               TTB_Thumb_StoreType theStoreType)
{
    if (filenames.isEmpty())
        return;
    TThumbEx* first = nullptr;
    LockUpdate();
    for (int i = 0; i < filenames.size(); ++i) {
        std::shared_ptr<TThumbUserObject> object;
        // The list of user objects may be missing or shorter than the list of names; the remaining
        // thumbs then get none.
        if (UserObjects && size_t(i) < UserObjects->size())
            object = (*UserObjects)[size_t(i)];
        TThumbEx* t = AddFileThumb(filenames.at(i), theStoreType, false, bAsynchronousLoading,
                                   Insertidx, std::move(object));
        if (!first)
            first = t;
    }
    UnlockUpdateEx();
    const bool loaderRuns = fLoader && fLoader->Started() && !fLoader->IsFinished();
    if (bAsynchronousLoading && !loaderRuns)
        ReloadRun();
    // The index is looked up after all insertions, since later ones can shift the first thumb. It
    // is -1 when no thumb was created or the first one is not in the visible list, and then the
    // display is just refreshed.
    const int firstIdx = first ? GetThumbIdx(first) : -1;
    if (bGoToFirstAdded && firstIdx >= 0)
        GotoThumbPosition(firstIdx, true);
    else
        RefreshDisplay();
}

// ==== New content
// =================================================================================

TThumbEx* TThumbsBrowser::PrepareSetThumb(int Idx, std::shared_ptr<TThumbUserObject> aUserObject,
                                          TTB_Thumb_StoreType theStoreType)
{
    TThumbEx* t = Thumbat(Idx);
    if (!t)
        return nullptr;
    t->SetOriginator(tborig_Manual);
    // A load still running for the old content answers to the old identity and is dropped.
    t->SetUniqueID(TThumb::NewUniqueID());
    t->SetStoreType(theStoreType);
    // LoadFullImage returns at once for a thumb whose Adjourned flag is set, so the flag of the
    // old content has to go before new content is loaded.
    t->SetAdjournedFalse(t->Unique_Name());
    // A null object keeps the one the thumb already has.
    if (aUserObject)
        t->SetUserObject(std::move(aUserObject));
    return t;
}

TThumbEx* TThumbsBrowser::Set_a_Thumb(int Idx, const QString& FileName,
                                      std::shared_ptr<TThumbUserObject> aUserObject,
                                      bool bAsynchronousLoading, TTB_Thumb_StoreType theStoreType)
{
    TThumbEx* t = PrepareSetThumb(Idx, std::move(aUserObject), theStoreType);
    if (!t)
        return nullptr;
    if (bAsynchronousLoading) {
        InitThumbFromFile(t, FileName, true);
        t->SetExploringStatus(thbNotExplored);
        const bool loaderRuns = fLoader && fLoader->Started() && !fLoader->IsFinished();
        if (!loaderRuns)
            ReloadRun();
    } else {
        LoadThumbSync(t, FileName, ExternalReader(Platform::ExtractFileExt(FileName)));
    }
    return t;
}

TThumbEx* TThumbsBrowser::Set_a_Thumb(int Idx, const QImage& theIEBmp, const QString& theCaption,
                                      std::shared_ptr<TThumbUserObject> aUserObject,
                                      TTB_Thumb_StoreType theStoreType)
{
    TThumbEx* t = PrepareSetThumb(Idx, std::move(aUserObject), theStoreType);
    if (!t)
        return nullptr;
    t->RetrieveFromIEBitmap(theIEBmp);
    // An empty caption is not applied here, while the adding methods set the caption as given.
    if (!theCaption.isEmpty())
        t->SetCaption(theCaption);
    return t;
}

TThumbEx* TThumbsBrowser::Set_a_Thumb(int Idx, const QPixmap& theBmp, const QString& theCaption,
                                      std::shared_ptr<TThumbUserObject> aUserObject,
                                      TTB_Thumb_StoreType theStoreType)
{
    return Set_a_Thumb(Idx, theBmp.toImage(), theCaption, std::move(aUserObject), theStoreType);
}

TThumbEx* TThumbsBrowser::Set_a_Thumb(int Idx, QIODevice* theStream, const QString& theCaption,
                                      std::shared_ptr<TThumbUserObject> aUserObject,
                                      TTB_Thumb_StoreType theStoreType)
{
    TThumbEx* t = PrepareSetThumb(Idx, std::move(aUserObject), theStoreType);
    if (!t)
        return nullptr;
    t->RetrieveFromStream(theStream);
    if (!theCaption.isEmpty())
        t->SetCaption(theCaption);
    return t;
}

// ==== Moving and duplicating
// ======================================================================

void TThumbsBrowser::MoveWithinVisible(TThumbEx* thumb, int ToIdx)
{
    // ToIdx is the final position, so it needs no correction for the removal: moving A in A B C D
    // to 2 first leaves B C D and then gives B C A D. Only the visible list changes; fThumbs keeps
    // its order.
    auto& v = fVisibleThumbs.List();
    const int from = fVisibleThumbs.IndexOf(thumb);
    if (from < 0 || ToIdx < 0 || ToIdx >= int(v.size()) || from == ToIdx)
        return;
    // The selected index follows the thumb it names.
    TThumbEx* selected = Thumbat(fSelectedIndex);
    v.erase(v.begin() + from);
    v.insert(v.begin() + ToIdx, thumb);
    // Only positions between the old and the new place have changed their thumb, so the stored
    // indices outside this range are still right.
    for (int i = std::min(from, ToIdx); i <= std::max(from, ToIdx); ++i)
        v[size_t(i)]->SetLastVisibleIdx(i);
    if (selected)
        fSelectedIndex = GetThumbIdx(selected);
    // The remembered shift-click range described the former order and is dropped.
    fLastShiftClickedID_s = -1;
    fLastShiftClickedID_e = -1;
}

void TThumbsBrowser::Move_a_Thumb(int fromIdx, int ToIdx)
{
    TThumbEx* t = Thumbat(fromIdx);
    if (!t || !Thumbat(ToIdx))
        return;
    fMouseHoverThumb = nullptr;
    MoveWithinVisible(t, ToIdx);
    // A move by hand breaks the sorted order, which is noted here.
    fSortOutdated = true;
    RefreshDisplay();
}

TThumbEx* TThumbsBrowser::Duplicate_a_Thumb(int Idx, int Insertidx)
{
    TThumbEx* src = Thumbat(Idx);
    if (!src)
        return nullptr;
    // The copy shares the user object with its source, as both hold the same shared pointer. The
    // source file name is passed as an initialiser and not set on the returned thumb.
    TThumbEx* copy = CreateThumb(
        src->Originator(), src->Visible(), Insertidx, src->UserObject(), src->StoreType(),
        src->Checked(), [src](TThumbEx* t) { t->SetSourceFileName(src->SourceFileName()); });
    if (copy) {
        copy->AssignInfo(src, true);
        // Selection and rotation go through the browser's own methods, because the browser keeps
        // lists of selected and rotated thumbs beside the state in the thumb.
        SetThumbSelected(copy, src->Selected());
        RotateMarkThumb(copy, src->RotateMode());
    }
    RefreshDisplay();
    return copy;
}

TThumbEx* TThumbsBrowser::Duplicate_a_Thumb(TThumbEx* theThumb, int Insertidx)
{
    TThumbEx* copy = Duplicate_a_Thumb(GetThumbIdx(theThumb), Insertidx);
    RefreshDisplay();
    return copy;
}

// ==== Deleting
// ====================================================================================

bool TThumbsBrowser::Delete_a_Thumb(int Idx)
{
    const bool done = DeleteThumb(Thumbat(Idx));
    RefreshDisplay();
    return done;
}

bool TThumbsBrowser::Delete_a_Thumb(TThumbEx* theThumb)
{
    const bool done = DeleteThumb(theThumb);
    RefreshDisplay();
    return done;
}

bool TThumbsBrowser::Delete_a_Thumb_byAbsoluteIdx(int ID)
{
    const bool done = DeleteThumbAt(ID);
    RefreshDisplay();
    return done;
}

// A run of deletions costs one pass over each list, not one per thumb. Each thumb is asked for
// first (OnThumbCanDelete), in order; then every agreed thumb leaves every list at once; then each
// is told (OnThumbDelete) with the visible index it would have had at its turn of deleting one by
// one, and freed.
void TThumbsBrowser::DeleteThumbs(const std::vector<TThumbEx*>& thumbs,
                                  std::vector<QString>* goneNames)
{
    if (thumbs.empty())
        return;
    // The candidates still to be had: whatever deletes a thumb meanwhile (a handler deleting or
    // clearing) takes it out of every run under way.
    QSet<const TThumbEx*> live;
    live.reserve(qsizetype(thumbs.size()));
    for (TThumbEx* t : thumbs) {
        if (fThumbs.IndexOf(t) >= 0)
            live.insert(t);
    }
    std::vector<TThumbEx*> agreed;
    {
        // While handlers run, this run's candidates are registered on a stack. A deletion started
        // by a handler passes through this same method and strikes its thumbs from each registered
        // set.
        fDeleteBatches.push_back(&live);
        struct Pop
        {
            std::vector<QSet<const TThumbEx*>*>& stack;
            // The entry is popped in a destructor, so a handler that throws does not leave a
            // pointer to a dead local set on the stack.
            ~Pop() { stack.pop_back(); }
        } pop { fDeleteBatches };
        QSet<const TThumbEx*> asked;
        agreed.reserve(thumbs.size());
        for (TThumbEx* t : thumbs) {
            // A thumb named twice in the list is asked for once; one that an earlier handler
            // deleted is passed over without being touched.
            if (!live.contains(t) || asked.contains(t))
                continue;
            asked.insert(t);
            bool cancel = false;
            if (OnThumbCanDelete)
                OnThumbCanDelete(this, t, cancel);
            if (!cancel)
                agreed.push_back(t);
        }
    }
    // A thumb can be agreed to and then deleted by the handler of a later one. The test compares
    // addresses and does not look into the thumb.
    std::erase_if(agreed, [&live](const TThumbEx* t) { return !live.contains(t); });
    if (agreed.empty())
        return;
    // This run's own set has been popped by now, so those left belong to the runs that called it
    // through a handler.
    for (QSet<const TThumbEx*>* outer : fDeleteBatches) {
        for (const TThumbEx* t : agreed)
            outer->remove(t);
    }

    // Visible indices at each one's turn.
    const int visibleCount = fVisibleThumbs.Count();
    QHash<const TThumbEx*, int> position;
    position.reserve(qsizetype(agreed.size()));
    // Every agreed thumb starts at -1, and the pass over the visible list fills in the rest; those
    // not visible keep -1 and are reported with it.
    for (TThumbEx* t : agreed)
        position.insert(t, -1);
    for (int i = 0; i < visibleCount; ++i) {
        auto it = position.find(fVisibleThumbs.Items(i));
        if (it != position.end())
            *it = i;
    }
    DeletedPositions deleted(visibleCount);
    std::vector<int> turnIdx;
    turnIdx.reserve(agreed.size());
    for (TThumbEx* t : agreed) {
        const int pos = position.value(t, -1);
        int idx = -1;
        if (pos >= 0) {
            // The index at its turn is the old position less the earlier deletions below it. With
            // A B C D E visible and the order B, D, A, B reports 1, D reports 3 - 1 = 2 and A
            // reports 0, just as when deleting one by one.
            idx = pos - deleted.Before(pos);
            deleted.Mark(pos);
        }
        turnIdx.push_back(idx);
        ForgetThumb(t, idx);
    }

    // Every list in one pass.
    const QSet<const TThumbEx*> gone(agreed.begin(), agreed.end());
    auto isGone = [&gone](const TThumbEx* t) { return gone.contains(t); };
    std::erase_if(fVisibleThumbs.List(), isGone);
    for (int i = 0; i < fVisibleThumbs.Count(); ++i)
        fVisibleThumbs.Items(i)->SetLastVisibleIdx(i);
    std::erase_if(fSelectedThumbs, isGone);
    std::erase_if(fCheckedThumbs, isGone);
    std::erase_if(frotatedThumbs, isGone);
    // The sets mirror the three lists above and have to lose the same thumbs, or a later lookup
    // would find the address of a freed thumb.
    for (const TThumbEx* t : gone) {
        fSelectedSet.erase(t);
        fCheckedSet.erase(t);
        fRotatedSet.erase(t);
    }
    std::erase_if(fHiddenThumbs_Filter, isGone);
    std::erase_if(fHiddenThumbs_User, isGone);
    fHiddenThumbs_NavMem.RemoveIf(isGone);
    fThumbs.RemoveIf(isGone);
    // ThumbTag holds the position in the full list, so the thumbs behind a gap need new values.
    for (int i = 0; i < fThumbs.Count(); ++i)
        fThumbs.Items(i)->ThumbTag = i;

    // The lists no longer hold the thumbs, so ownership passes to this local vector. All of them
    // stay alive until the method returns, and a handler may still read the thumb it is given. A
    // deletion from within a handler cannot free one twice, as it is no longer found in fThumbs.
    std::vector<std::unique_ptr<TThumbEx>> owned;
    owned.reserve(agreed.size());
    for (TThumbEx* t : agreed) {
        owned.emplace_back(t);
        if (goneNames)
            goneNames->push_back(t->Unique_Name());
    }
    for (size_t k = 0; k < agreed.size(); ++k) {
        // Tested at each turn, since a handler may remove itself during the run.
        if (!OnThumbDelete)
            break;
        // An exception from one handler is swallowed so that the remaining thumbs are still
        // reported.
        try {
            OnThumbDelete(this, agreed[k], turnIdx[k]);
        } catch (...) {
        }
    }
}

// ==== Clearing
// ====================================================================================

void TThumbsBrowser::ClearThumbs(bool bIncludeInvisible, TTB_SourceTypes sourcetypes,
                                 TTB_Browser_PickCondition condition, bool bClearPaths)
{
    std::vector<TThumbEx*> list;
    GetThumbsList(&list, sourcetypes, condition, bIncludeInvisible);
    // The guard holds the update lock over the deletion and the clearing of paths, and releases it
    // on return. The paths come last, because they become unused only once their thumbs are gone.
    UpdateLockGuard lock(this);
    DeleteThumbs(list);
    if (bClearPaths)
        Paths_ClearUnused();
}

void TThumbsBrowser::ClearThumbs(bool bIncludeInvisible, bool bClearPaths)
{
    ClearThumbs(bIncludeInvisible, TTB_SourceTypes(), IfNo_condition, bClearPaths);
}

void TThumbsBrowser::ClearThumbs_Checked()
{
    // A copy is passed because DeleteThumbs changes fCheckedThumbs itself.
    DeleteThumbs(std::vector<TThumbEx*>(fCheckedThumbs.rbegin(), fCheckedThumbs.rend()));
    RefreshDisplay();
}

void TThumbsBrowser::ClearThumbs_UnChecked()
{
    std::vector<TThumbEx*> doomed;
    // Only visible thumbs are considered. Going from last to first leaves the lower positions
    // intact, so the index reported to the host equals the current one: deleting 4, 2 and 0
    // reports 4, 2 and 0.
    for (int i = fVisibleThumbs.Count() - 1; i >= 0; --i) {
        if (!fVisibleThumbs.Items(i)->Checked())
            doomed.push_back(fVisibleThumbs.Items(i));
    }
    DeleteThumbs(doomed);
    RefreshDisplay();
}

void TThumbsBrowser::ClearThumbs_Selected()
{
    DeleteThumbs(std::vector<TThumbEx*>(fSelectedThumbs.rbegin(), fSelectedThumbs.rend()));
    RefreshDisplay();
}

void TThumbsBrowser::ClearThumbsInPath(const QString& Pathname)
{
    // Compared exactly, as the file system does, whatever number of trailing separators.
    auto slashed = [](QString path) {
        // Trailing separators are cut down before one is added, so a path with two of them
        // compares equal to one with none. The size test keeps the root itself. Thumbs in
        // subfolders do not match, as whole paths are compared.
        while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        return TB_IncludeBackslash(path);
    };
    if (Pathname.isEmpty())
        return;
    const QString folder = slashed(Pathname);
    std::vector<TThumbEx*> doomed;
    for (int i = fThumbs.Count() - 1; i >= 0; --i) {
        TThumbEx* t = fThumbs.Items(i);
        if (!t->Source_IS_WIA() && !t->SourceFilePath().isEmpty()
            && slashed(t->SourceFilePath()) == folder)
            doomed.push_back(t);
    }
    DeleteThumbs(doomed);
    // Backwards, since removing a path shifts those behind it.
    for (int i = int(fBrowsedPaths.size()) - 1; i >= 0; --i) {
        if (slashed(fBrowsedPaths.at(i)) == folder)
            RemovePathAt(i);
    }
}

void TThumbsBrowser::ClearThumbsWhere(const std::function<bool(const TThumbEx*)>& doomedIf)
{
    std::vector<TThumbEx*> doomed;
    // Runs over all thumbs, hidden ones included, and collects before deleting, because the
    // deletion changes this list. The order is ascending, so three leading visible thumbs are each
    // reported at index 0.
    for (TThumbEx* t : fThumbs.List()) {
        if (doomedIf(t))
            doomed.push_back(t);
    }
    DeleteThumbs(doomed);
    RefreshDisplay();
}

void TThumbsBrowser::ClearThumbs_WIA()
{
    ClearThumbsWhere([](const TThumbEx* t) { return t->Source_IS_WIA(); });
    fBrowser_WIA_Items.clear();
}

void TThumbsBrowser::ClearThumbs_NotInWIA()
{
    ClearThumbsWhere([](const TThumbEx* t) { return !t->Source_IS_WIA(); });
}

void TThumbsBrowser::ClearThumbs_WPD()
{
    ClearThumbsWhere([](const TThumbEx* t) { return t->Source_IS_WPD(); });
}

void TThumbsBrowser::ClearThumbs_NotInWPD()
{
    ClearThumbsWhere([](const TThumbEx* t) { return !t->Source_IS_WPD(); });
}

// ==== Full pictures
// ===============================================================================

void TThumbsBrowser::EnsureImageLoaded(int Idx)
{
    if (TThumbEx* t = Thumbat(Idx))
        EnsureImageLoaded(t);
}

void TThumbsBrowser::EnsureImageLoaded(TThumbEx* athumb)
{
    if (!athumb)
        return;
    // A thumb can have its Adjourned flag set while the loader is still working on it. Such a
    // thumb is loaded here as well, and the flag is cleared first because LoadFullImage would
    // otherwise return at once.
    const bool loaderOnIt
        = athumb->Originator() == tborig_Auto && athumb->ExploringStatus() == thbExploreInProcess;
    if (!athumb->Adjourned() || loaderOnIt) {
        if (loaderOnIt)
            athumb->SetAdjournedFalse(athumb->Unique_Name());
        LoadFullImage(athumb);
    }
}

void TThumbsBrowser::LoadFullImage(TThumbEx* theThumb)
{
    if (!theThumb || theThumb->Adjourned())
        return;
    switch (theThumb->SourceType()) {
    case st_File:
        theThumb->RetrieveFromSourceFile_EX(theThumb->SourceFileName(),
                                            ExternalReader(theThumb->SourceFileExtension()),
                                            nullptr, false);
        break;
    case st_URL:
        theThumb->RetrieveFromUrl(theThumb->SourceFileName());
        break;
    case st_WIA:
    case st_WPDFile: {
        // The item's whole file from its device, decoded; the thumb keeps standing for the item.
        // The read serves events meanwhile: a listed thumb is found again by its id afterwards
        // (the user may have removed it); a caller's own copy is the caller's to keep.
        const TTB_DeviceItem item = TB_DeviceItemOf(theThumb);
        const QString name = TB_DeviceItemFileName(theThumb);
        const QUuid id = theThumb->UniqueID();
        const bool listed = ThumbByUniqueID(id) == theThumb;
        QString error;
        QImage picture;
        TB_RunDeviceStep([&] { picture = TB_LoadDeviceItemPicture(item, name, error); });
        // If the thumb was removed during the read, its pointer may be dead; it is compared here
        // but not followed.
        if (listed && ThumbByUniqueID(id) != theThumb)
            return;
        if (picture.isNull())
            break;
        // The kind is kept over RetrieveFromBitmap and set again, so that a later load still goes
        // to the device.
        const TTB_SourceType kind = theThumb->SourceType();
        theThumb->RetrieveFromBitmap(picture);
        theThumb->SetSourceType(kind);
        break;
    }
    default:
        break;
    }
}

// ==== Export
// ======================================================================================

void TThumbsBrowser::ExportToMultiBitmap(TTB_Browser_PickCondition pickMode,
                                         std::vector<QImage>& mb, bool bTakeOriginalPics)
{
    // Pictures are appended to `mb`, which is not cleared. Selected and checked thumbs come in the
    // order of their lists; each other pick mode takes the visible list.
    std::vector<TThumbEx*> list;
    if (pickMode == IfSelected)
        list = fSelectedThumbs;
    else if (pickMode == IfChecked)
        list = fCheckedThumbs;
    else
        list = fVisibleThumbs.List();
    // Held by id: a device item's read serves events, and a thumb may go meanwhile.
    std::vector<QUuid> ids;
    ids.reserve(list.size());
    for (const TThumbEx* t : list)
        ids.push_back(t->UniqueID());
    // One temporary thumb serves for the whole run, so the listed thumbs keep their own store type
    // and picture.
    TBrowserThumb temp(tborig_Auto, this, false);
    const int count = int(ids.size());
    for (int done = 0; done < count; ++done) {
        TThumbEx* source = ThumbByUniqueID(ids[size_t(done)]);
        if (!source)
            continue;
        temp.Assign(source);
        temp.ClearEvents(); // the copy answers to nobody
        temp.SetStoreType(bTakeOriginalPics ? tbstore_FullImage : tbstore_Thumb);
        LoadFullImage(&temp);
        mb.push_back(temp.IEBitmap());
        // Progress counts places in the list: with 3 thumbs it reports 33, 67 and 100. A thumb
        // that has gone is passed over without a report.
        if (OnProgress)
            OnProgress(this, TB_Round(double(done + 1) / count * 100));
    }
}

bool TThumbsBrowser::ExportToMultiFileFormat(
    TTB_Browser_PickCondition pickMode, const QString& FileName, bool bTakeOriginalPics,
    const Platform::ImageSaveOptions& IOParams,
    const std::function<void(TThumbsBrowser*, int)>& theOnProgressHandler)
{
    std::vector<QImage> mb;
    ExportToMultiBitmap(pickMode, mb, bTakeOriginalPics);
    // A thumb without a picture has no page to give.
    std::erase_if(mb, [](const QImage& image) { return image.isNull(); });
    // The pages are encoded in memory and written at the end, so a failed encoding does not touch
    // the target file.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadWrite); // the pages are linked by reading back the previous one
    // Stays empty without a handler. The lambda refers to the caller's handler, which outlives the
    // encoding. This reports the encoding; loading the pictures reports through OnProgress.
    std::function<void(int)> progress;
    if (theOnProgressHandler)
        progress
            = [this, &theOnProgressHandler](int percent) { theOnProgressHandler(this, percent); };
    // A non-empty result from the encoder counts as failure.
    if (!Platform::EncodeMultiPageTiff(mb, &buffer, IOParams, progress).isEmpty())
        return false;
    return Platform::SaveFile(FileName, bytes).IsOk();
}

bool TThumbsBrowser::ExportToMultiFileFormat(
    TTB_Browser_PickCondition pickMode, const QString& FileName, bool bTakeOriginalPics,
    const std::function<void(TThumbsBrowser*, int)>& theOnProgressHandler)
{
    return ExportToMultiFileFormat(pickMode, FileName, bTakeOriginalPics,
                                   Platform::ImageSaveOptions(), theOnProgressHandler);
}
