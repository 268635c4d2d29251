// Acceptance tests, the visibility pass, the search filter, the sort of the view and its view
// points, thumb creation and deletion, the navigation memory and the invariants of the lists.

#include "KVRComps_ThumbsBrowser.h"

#include "KVRComps_ThumbsBrowser_Sorting_Utils.h"
#include "KVRComps_ThumbsBrowser_utils.h"

#include "Paths.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace {

// Only a leading dot makes a name hidden: ".cache" is, "a.cache" and an empty name are not. The
// two special entries "." and ".." are left out so that AcceptFolder can judge them by its own
// navigation rules.
bool IsHiddenName(const QString& name)
{
    return name.startsWith(QLatin1Char('.')) && name != QStringLiteral(".")
        && name != QStringLiteral("..");
}

// The mask test over a snapshot of the settings (safe on any thread).
struct FileNameFilter
{
    QString filter;
    QString exclude;
    // Passed to both mask tests below. MakeScanFilter and AcceptFileName switch it on when the
    // setting allows several extensions or when either mask holds a semicolon.
    bool multi = false;
    QStringList readable;
    QStringList userExts;

    // The order of the tests decides the result. An exclusion wins even over the accept-everything
    // mask, and that mask in turn skips the extension lists. With any other mask the extension
    // must both be known and match.
    bool Accept(const QString& name, const QString& ext) const
    {
        if (!exclude.isEmpty() && TB_ExtMatchesFilter(ext, exclude, multi))
            return false;
        // Here the extension no longer matters, so even a file without one is accepted. Only empty
        // names and the two directory entries are turned down.
        if (filter == QStringLiteral("[*.*]"))
            return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..");
        // One list is enough: an extension registered by the user counts as readable even when the
        // built-in list lacks it.
        const bool readableExt = TB_TextInArrayShell(ext, readable, readable.size())
            || TB_TextInArrayShell(ext, userExts, userExts.size());
        return readableExt && TB_ExtMatchesFilter(ext, filter, multi);
    }
};

// The up-folder and device types are left out on purpose: HideThumbsToNavMemory uses this test to
// pick what it may keep or delete.
bool IsFileSystemType(TTB_SourceType st)
{
    return st == st_File || st == st_Folder || st == st_URL;
}

// Up-folder types count as folders too, so when SortThumbs has already set one aside, a second one
// of the same kind is sorted with the folders and not with the files.
bool IsFolderLike(TTB_SourceType st)
{
    return st == st_Folder || st == st_FolderNav || st == st_WPDFolder || st == st_WPDFolderNav;
}

} // namespace

// The returned function holds the snapshot through a shared pointer. Copies of the function share
// one snapshot, it lives as long as the last copy, and later changes to the browser's filter
// settings do not reach a scan that already has it.
TThumbsBrowser_ScanFiles_CheckFileExt_InFilter TThumbsBrowser::MakeScanFilter() const
{
    auto snap = std::make_shared<FileNameFilter>();
    snap->filter = fFilter;
    snap->exclude = fFilterExclude;
    // A semicolon in either mask turns several-extension matching on for both: with "a;b" as the
    // filter and "c" as the exclusion, the exclusion is tested in that mode as well.
    snap->multi = fFilter_AllowMultiExt || fFilter.contains(QLatin1Char(';'))
        || fFilterExclude.contains(QLatin1Char(';'));
    snap->readable = TB_ReadableExts();
    for (const auto& f : fUserFileFormats_Read)
        snap->userExts.append(f.Extension);
    return
        [snap](bool& in, const QString& name, const QString& ext) { in = snap->Accept(name, ext); };
}

// Reads the settings afresh on each call, unlike the function from MakeScanFilter. The two must
// fill the filter in the same way, or a scan would list files that the next visibility pass hides
// again.
bool TThumbsBrowser::AcceptFileName(const QString& name, const QString& ext) const
{
    FileNameFilter f;
    f.filter = fFilter;
    f.exclude = fFilterExclude;
    f.multi = fFilter_AllowMultiExt || fFilter.contains(QLatin1Char(';'))
        || fFilterExclude.contains(QLatin1Char(';'));
    f.readable = TB_ReadableExts();
    for (const auto& uf : fUserFileFormats_Read)
        f.userExts.append(uf.Extension);
    return f.Accept(name, ext);
}

// The hidden-file rule looks at the name in the search record, while the masks look at the name
// and extension passed in, which a caller may choose differently.
bool TThumbsBrowser::AcceptFile(const TSearchRec& sr, const QString& name, const QString& ext) const
{
    if (!fFileThumbs)
        return false;
    if (IsHiddenName(sr.Name) && !fFileOptions.HiddenFiles)
        return false;
    return AcceptFileName(name, ext);
}

// Decides on one directory entry. The up entry ".." has its own conditions, the caller's
// permission among them, and returns before the hidden-folder rule.
bool TThumbsBrowser::AcceptFolder(const TSearchRec& sr, bool bAllowUpNav) const
{
    // The attribute is compared with the URL marker as a whole value before the directory bit is
    // tested, so a URL record is refused whatever bits the marker holds.
    if (sr.Attr == faUrlRecord || !(sr.Attr & faDirectory))
        return false;
    // While several paths are being browsed again there is no single parent to go up to, so the up
    // entry is refused.
    if (sr.Name == QStringLiteral("..") && fReBrowsingExistingPaths && fBrowsedPaths.size() > 1)
        return false;
    if (!fFolderThumbs)
        return false;
    if (sr.Name == QStringLiteral("."))
        return false;
    if (sr.Name == QStringLiteral(".."))
        return bAllowUpNav && fFolderNavigation && fFolderUpNavThumb;
    if (IsHiddenName(sr.Name) && !fFileOptions.HiddenFolders)
        return false;
    return true;
}

// A path found on disk is judged by its search record, which includes the hidden-file rule. A
// missing one can pass only when bIfMissing is set, and then on its name and extension alone.
bool TThumbsBrowser::AcceptFilePath(const QString& path, bool bIfMissing) const
{
    TSearchRec sr;
    if (TB_FindSearchRec(path, sr))
        return AcceptFile(sr, sr.Name, Platform::ExtractFileExt(sr.Name));
    if (!bIfMissing)
        return false;
    const QString name = QFileInfo(path).fileName();
    return fFileThumbs && AcceptFileName(name, Platform::ExtractFileExt(name));
}

// An existing folder goes through AcceptFolder with up-navigation refused, so a path never brings
// in an up-folder thumb. For a missing path nothing on disk tells folder from file, so a last part
// without an extension is taken as a folder.
bool TThumbsBrowser::AcceptFolderPath(const QString& path, bool bIfMissing) const
{
    TSearchRec sr;
    if (TB_FindSearchRec(path, sr))
        return AcceptFolder(sr, false);
    if (!bIfMissing)
        return false;
    // Trailing slashes would hide the last part of the path from the extension test. "/a/b//"
    // becomes "/a/b", and the size check keeps "/" itself.
    QString bare = path;
    while (bare.size() > 1 && bare.endsWith(QLatin1Char('/')))
        bare.chop(1);
    return fFolderThumbs && Platform::ExtractFileExt(bare).isEmpty();
}

// ==== Lookups ====================================================================================

TThumbEx* TThumbsBrowser::Thumbat(int visibleIdx) const
{
    // Out-of-range indices, -1 among them, give null. ApplyVisibility relies on this when it
    // passes fSelectedIndex without checking whether anything is selected.
    if (visibleIdx < 0 || visibleIdx >= fVisibleThumbs.Count())
        return nullptr;
    return fVisibleThumbs.Items(visibleIdx);
}

TThumbEx* TThumbsBrowser::ThumbAtAbsolute(int absIdx) const
{
    // DeleteThumbAt turns this null into a false result, so DeleteThumb can hand on the index of a
    // thumb that is not in the list.
    if (absIdx < 0 || absIdx >= fThumbs.Count())
        return nullptr;
    return fThumbs.Items(absIdx);
}

// ==== Creation and deletion ======================================================================

// An up-folder thumb is never checked; a folder thumb only with folder check boxes.
bool TThumbsBrowser::Checkable(const TThumbEx* thumb) const
{
    const TTB_SourceType st = thumb->SourceType();
    return st != st_FolderNav && st != st_WPDFolderNav && (st != st_Folder || fFolderCheckBoxes);
}

// Sets only the mark on the thumb itself. ListNewThumb enters a checked thumb in fCheckedThumbs
// afterwards, once the thumb is owned by the browser.
void TThumbsBrowser::ApplyDefaultCheck(TThumbEx* thumb)
{
    thumb->Events_Lock();
    thumb->SetChecked(fThumbDefaultChecked && Checkable(thumb));
    thumb->Events_UnLock();
    ApplySpecialCaseLayout(thumb);
}

// An up-folder thumb shows at most its caption, built from no caption setting; a folder thumb has
// no rotate buttons, info box or rating, a check box only with folder check boxes and titles only
// with folder titles.
void TThumbsBrowser::ApplySpecialCaseLayout(TThumbEx* thumb)
{
    const TTB_SourceType st = thumb->SourceType();
    thumb->Events_Lock();
    thumb->Layout_Lock();
    TTB_Thumb_ShowSettings show = thumb->ShowSettings();
    if (st == st_FolderNav || st == st_WPDFolderNav) {
        const bool caption = show.Contains(th_ShowCaption);
        // Emptying the set and putting the caption back keeps the rule closed: a show setting
        // added later stays off for up-folder thumbs without a change here.
        show = {};
        if (caption)
            show.Include(th_ShowCaption);
        thumb->SetShowSettings(show);
        thumb->SetCaptionSettings({});
    } else if (st == st_Folder || st == st_WPDFolder) {
        show.Exclude(th_ShowRotateButtons);
        show.Exclude(th_ShowInfoBox);
        show.Exclude(th_ShowRatingBox);
        if (!fFolderCheckBoxes)
            show.Exclude(th_ShowCheckBox);
        if (!fFolderTitles) {
            show.Exclude(th_ShowTopTitle);
            show.Exclude(th_ShowBottomTitle);
        }
        thumb->SetShowSettings(show);
    }
    thumb->Layout_UnLock();
    thumb->Events_UnLock();
    // The host's handler runs last, after both locks are released, so it can override the rules
    // above. For a thumb still being created the call comes before it is in any list, so the
    // handler must not count on a valid index.
    if (OnThumbCheckSpecialCase)
        OnThumbCheckSpecialCase(this, thumb, GetThumbIdx(thumb));
}

void TThumbsBrowser::SetFolderCheckBoxes(bool v)
{
    if (fFolderCheckBoxes == v)
        return;
    fFolderCheckBoxes = v;
    // With true, the check marks follow the new value: switching on checks each st_Folder thumb
    // and switching off clears it. SetFolderTitles passes false because titles do not touch the
    // marks.
    RefreshFolderThumbs(true);
}

void TThumbsBrowser::SetFolderTitles(bool v)
{
    if (fFolderTitles == v)
        return;
    fFolderTitles = v;
    RefreshFolderThumbs(false);
}

// Every folder thumb, hidden ones too, takes the browser's show settings again with the folder
// rules applied; with bCheck its check mark follows FolderCheckBoxes.
void TThumbsBrowser::RefreshFolderThumbs(bool bCheck)
{
    // The refresh has to start from the sample's full settings because ApplySpecialCaseLayout only
    // takes settings away from folder thumbs. Without this, titles or check boxes once switched
    // off could not come back.
    const TTB_Thumb_ShowSettings shown = fSampleThumb->ShowSettings();
    // Loops over a copy of the list, so a change to fThumbs set off by CheckThumb or the host's
    // handler cannot invalidate the iteration.
    for (TThumbEx* t : std::vector<TThumbEx*>(fThumbs.List())) {
        if (t->SourceType() != st_Folder && t->SourceType() != st_WPDFolder)
            continue;
        if (bCheck && t->SourceType() == st_Folder)
            CheckThumb(t, fFolderCheckBoxes);
        t->Layout_Lock();
        t->SetShowSettings(shown);
        t->Layout_UnLock();
        ApplySpecialCaseLayout(t);
    }
    RefreshDisplay();
}

// Passes no check value, so the new thumb gets the browser's default mark. The longer overload
// passes a definite bool, which replaces that default even when it is false.
TThumbEx* TThumbsBrowser::CreateThumb(TTB_Thumb_Originator originator, bool bVisible,
                                      const std::function<void(TThumbEx*)>& init)
{
    return NewListedThumb(originator, bVisible, -1, {}, tbStore_Unspecified, std::nullopt, init);
}

TThumbEx* TThumbsBrowser::CreateThumb(TTB_Thumb_Originator originator, bool bVisible, int Insertidx,
                                      std::shared_ptr<TThumbUserObject> aUserObject,
                                      TTB_Thumb_StoreType theStoreType, bool bChecked,
                                      const std::function<void(TThumbEx*)>& init)
{
    return NewListedThumb(originator, bVisible, Insertidx, std::move(aUserObject), theStoreType,
                          bChecked, init);
}

// init runs before the thumb is listed because ListNewThumb takes the list key from the source
// name. Whatever sets the source must therefore happen in init. The result is null when
// OnThumbCanAdd cancels.
TThumbEx* TThumbsBrowser::NewListedThumb(TTB_Thumb_Originator originator, bool bVisible,
                                         int Insertidx,
                                         std::shared_ptr<TThumbUserObject> aUserObject,
                                         TTB_Thumb_StoreType theStoreType,
                                         std::optional<bool> checked,
                                         const std::function<void(TThumbEx*)>& init)
{
    auto thumb = MakeThumb(originator, theStoreType);
    if (aUserObject)
        thumb->SetUserObject(std::move(aUserObject));
    if (init)
        init(thumb.get());
    return ListNewThumb(std::move(thumb), bVisible, Insertidx, checked);
}

// With a slot, the thumb is built in memory the caller has already obtained, and this call takes
// that memory over whether it succeeds or throws. The slot must come from the allocation that
// matches TBrowserThumb's operator delete, since the returned pointer frees it that way.
std::unique_ptr<TBrowserThumb> TThumbsBrowser::MakeThumb(TTB_Thumb_Originator originator,
                                                         TTB_Thumb_StoreType theStoreType,
                                                         void* slot) const
{
    auto* owner = const_cast<TThumbsBrowser*>(this);
    std::unique_ptr<TBrowserThumb> thumb;
    if (slot) {
        try {
            thumb.reset(::new (slot) TBrowserThumb(originator, owner, false));
        } catch (...) {
            // Construction at a given address does not release the memory when the constructor
            // throws, so it is given back here before the exception goes on.
            TBrowserThumb::operator delete(slot, sizeof(TBrowserThumb));
            throw;
        }
    } else {
        thumb = std::make_unique<TBrowserThumb>(originator, owner, false);
    }
    thumb->Assign(fSampleThumb.get());
    // Set after Assign, so the requested originator is what the thumb ends up with, whatever the
    // sample carried.
    thumb->SetOriginator(originator);
    thumb->SetStoreType(theStoreType); // tbStore_Unspecified keeps the sample's
    return thumb;
}

TThumbEx* TThumbsBrowser::ListNewThumb(std::unique_ptr<TBrowserThumb> thumb, bool bVisible,
                                       int Insertidx, std::optional<bool> checked)
{
    // A new thumb starts hidden and unselected, with the browser's own handlers (init may have
    // copied another thumb's flags and its browser's handlers).
    thumb->Events_Lock();
    thumb->SetVisible(false);
    thumb->SetSelected(false);
    thumb->Events_UnLock();
    HookThumbHandlers(thumb.get());
    thumb->SetLastVisibleIdx(-1);
    // The host is asked while the thumb is in no list yet. A cancel then needs no clean-up:
    // returning lets the unique_ptr destroy the thumb.
    if (OnThumbCanAdd) {
        bool cancel = false;
        OnThumbCanAdd(this, thumb.get(), cancel);
        if (cancel)
            return nullptr;
    }
    if (checked) {
        thumb->Events_Lock();
        thumb->SetChecked(*checked && Checkable(thumb.get()));
        thumb->Events_UnLock();
        ApplySpecialCaseLayout(thumb.get());
    } else {
        ApplyDefaultCheck(thumb.get());
    }
    // From here the browser's list owns the thumb. Its key must equal the source file name, which
    // CheckListInvariants verifies.
    TThumbEx* t = thumb.release();
    fThumbs.Add(t->SourceFileName(), t);
    // The check mark was set with events locked, and a rotation may have come from the sample or
    // from init, so both mark lists are brought into line by hand.
    if (t->Checked())
        MarkListAdd(fCheckedThumbs, t);
    if (t->RotateMode() != TRmNone)
        MarkListAdd(frotatedThumbs, t);
    fSortOutdated = true;
    fFilterOutdated = true;
    if (bVisible) {
        SetThumbVisible(t, true);
        // The move comes after the thumb is shown, so the count already includes it. With five
        // visible thumbs, the new one among them, an index of 9 becomes 4 and -3 becomes 0. Only
        // -1 leaves the thumb where showing it put it.
        if (Insertidx != -1 && fVisibleThumbs.Count() > 0)
            MoveWithinVisible(t, std::clamp(Insertidx, 0, fVisibleThumbs.Count() - 1));
    }
    if (OnThumbAdded)
        OnThumbAdded(this, t, GetThumbIdx(t));
    return t;
}

// The selected, checked and rotated lists each have a membership set that must stay equal to them,
// hence MarkListRemove. The two hidden lists are plain vectors and are simply erased from. The
// navigation memory is left to the caller.
void TThumbsBrowser::RemoveFromMarkLists(TThumbEx* thumb)
{
    auto drop = [thumb](std::vector<TThumbEx*>& list) { std::erase(list, thumb); };
    MarkListRemove(fSelectedThumbs, thumb);
    MarkListRemove(fCheckedThumbs, thumb);
    MarkListRemove(frotatedThumbs, thumb);
    drop(fHiddenThumbs_Filter);
    drop(fHiddenThumbs_User);
}

// Compares addresses only and never reads the thumb. Idx must be the visible index the thumb had
// before it was removed, or a negative value if it was not in view.
void TThumbsBrowser::ForgetThumb(const TThumbEx* thumb, int Idx)
{
    if (fMouseHoverThumb == thumb) {
        fMouseHoverThumb = nullptr;
        fMouseHoverThIdx = -1;
    }
    if (fRatingPreviewThumb == thumb)
        fRatingPreviewThumb = nullptr;
    if (fLastClickedThumb == thumb)
        fLastClickedThumb = nullptr;
    if (fNavigatorThumb == thumb)
        fNavigatorThumb = nullptr;
    LeaveViewAt(Idx);
}

void TThumbsBrowser::LeaveViewAt(int Idx)
{
    if (Idx < 0)
        return;
    // Visible indices after the thumb's move down by one.
    auto shift = [Idx](int& i) {
        if (i == Idx)
            i = -1;
        else if (i > Idx)
            --i;
    };
    // With Idx 3, a selected index of 5 becomes 4, 3 becomes -1, and 2 or -1 stays as it is.
    shift(fSelectedIndex);
    if (fLastShiftClickedID_s == Idx || fLastShiftClickedID_e == Idx) {
        // The range lost an end: the next Shift click starts a new one.
        fLastShiftClickedID_s = -1;
        fLastShiftClickedID_e = -1;
    } else {
        shift(fLastShiftClickedID_s);
        shift(fLastShiftClickedID_e);
    }
}

// The host is asked first, then the thumb leaves the view, the mark lists, the navigation memory
// and the main list, and only then is it destroyed. The result is false for a bad index, a
// refusal, or a thumb the host's handler has already removed.
bool TThumbsBrowser::DeleteThumbAt(int absIdx)
{
    TThumbEx* t = ThumbAtAbsolute(absIdx);
    if (!t)
        return false;
    if (OnThumbCanDelete) {
        bool cancel = false;
        OnThumbCanDelete(this, t, cancel);
        if (cancel)
            return false;
        absIdx = fThumbs.IndexOf(t); // the handler may have changed the lists
        if (absIdx < 0)
            return false;
    }
    // Each open run of deletions drops the thumb from its set, so a run does not later act on an
    // address that has been freed.
    for (QSet<const TThumbEx*>* run : fDeleteBatches)
        run->remove(t);
    // Taken before the thumb leaves the view, because both ForgetThumb and OnThumbDelete need the
    // index it used to have.
    const int idx = GetThumbIdx(t);
    if (idx >= 0)
        fVisibleThumbs.Delete(idx);
    RemoveFromMarkLists(t);
    if (fHiddenThumbs_NavMem.Count() > 0)
        fHiddenThumbs_NavMem.Remove(t);
    fThumbs.Delete(absIdx);
    ForgetThumb(t, idx);
    // Out of every list before its handler runs: nothing the handler does reaches it again.
    std::unique_ptr<TThumbEx> owned(t);
    if (OnThumbDelete) {
        // The thumb is already out of the lists, so an exception from the handler is not passed
        // on: the deletion counts as done and the thumb is still freed on return.
        try {
            OnThumbDelete(this, t, idx);
        } catch (...) {
        }
    }
    return true;
}

bool TThumbsBrowser::DeleteThumb(TThumbEx* theThumb)
{
    return DeleteThumbAt(GetAbsoluteIdx(theThumb));
}

// Empties the browser in one go, without asking OnThumbCanDelete or calling OnThumbDelete here.
// The lists and remembered pointers and indices are reset before the first thumb is freed, so none
// of them refers to freed memory.
void TThumbsBrowser::ClearThumbs_All(bool bClearPaths)
{
    StopBrowsing();
    fVisibleThumbs.Clear();
    ClearMarkLists();
    fHiddenThumbs_Filter.clear();
    fHiddenThumbs_User.clear();
    fHiddenThumbs_NavMem.Clear();
    fNavigatorThumb = nullptr;
    fLastClickedThumb = nullptr;
    fMouseHoverThumb = nullptr;
    fMouseHoverThIdx = -1;
    fRatingPreviewThumb = nullptr;
    fSelectedIndex = -1;
    fLastShiftClickedID_s = -1;
    fLastShiftClickedID_e = -1;
    for (QSet<const TThumbEx*>* run : fDeleteBatches)
        run->clear();
    // The pointers are copied and the main list emptied before anything is deleted, so code
    // reached from a destructor finds an empty list and no half-destroyed thumbs.
    const std::vector<TThumbEx*> all = fThumbs.List();
    fThumbs.Clear();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        delete *it;
    if (bClearPaths)
        Paths_Clear();
    RefreshDisplay();
}

void TThumbsBrowser::ClearThumbs_NotInPaths()
{
    // Thumbs are collected first and deleted afterwards, since deleting inside the loop would
    // shift the visible indices it walks over. Only visible thumbs are looked at, and up-folder
    // and device thumbs are not candidates.
    std::vector<TThumbEx*> doomed;
    for (int i = fVisibleThumbs.Count() - 1; i >= 0; --i) {
        TThumbEx* t = fVisibleThumbs.Items(i);
        const TTB_SourceType st = t->SourceType();
        if ((st == st_File || st == st_Folder || st == st_URL) && !InPaths(t->SourceFileName()))
            doomed.push_back(t);
    }
    DeleteThumbs(doomed);
    RefreshDisplay();
}

// ==== Navigation memory ==========================================================================

void TThumbsBrowser::RemoveFromNavMem(const std::vector<TThumbEx*>& thumbs)
{
    if (thumbs.empty() || fHiddenThumbs_NavMem.Count() == 0)
        return;
    // Membership goes through a set and the list is rebuilt once. Taking 500 thumbs out of 10000
    // is one walk over the list and not 500 separate searches, and the kept thumbs retain their
    // keys and order.
    const QSet<TThumbEx*> gone(thumbs.begin(), thumbs.end());
    TNamedList<TThumbEx> kept;
    for (int i = 0; i < fHiddenThumbs_NavMem.Count(); ++i) {
        TThumbEx* t = fHiddenThumbs_NavMem.Items(i);
        if (!gone.contains(t))
            kept.Add(fHiddenThumbs_NavMem.GetKey(i), t);
    }
    fHiddenThumbs_NavMem.Assign(kept);
}

void TThumbsBrowser::HideThumbsToNavMemory()
{
    StopBrowsing();
    fNavMemory = true;
    // The up-folder thumb belongs to the folder being left, so it is deleted and not kept.
    if (fNavigatorThumb)
        DeleteThumb(fNavigatorThumb);
    {
        // The braces end this lock before Paths_Clear runs.
        UpdateLockGuard lock(this);
        QSet<TThumbEx*> inMemory;
        for (TThumbEx* t : fHiddenThumbs_NavMem.List())
            inMemory.insert(t);
        // Runs backwards because DeleteThumbAt(i) removes the entry at i: only entries already
        // handled move down, and none is skipped.
        for (int i = fThumbs.Count() - 1; i >= 0; --i) {
            TThumbEx* t = fThumbs.Items(i);
            // Thumbs that were not created automatically stay as they are, as do the types outside
            // the file system.
            if (!IsFileSystemType(t->SourceType()) || t->Originator() != tborig_Auto)
                continue;
            if (!inMemory.contains(t)) {
                // A thumb the memory does not take is deleted. Otherwise it would stay in view
                // after the paths are cleared.
                if (!AddToNavMemory(t, false)) {
                    DeleteThumbAt(i);
                    continue;
                }
                inMemory.insert(t);
            }
            // A kept thumb leaves the view, the selection and the other hidden lists: what is
            // kept for navigation is never acted on as "selected", nor shown again by a filter
            // in another folder.
            std::erase(fHiddenThumbs_Filter, t);
            std::erase(fHiddenThumbs_User, t);
            if (t->Selected())
                SetThumbSelected(t, false);
            if (t->Visible())
                SetThumbVisible(t, false);
        }
    }
    Paths_Clear();
}

// ==== Visibility pass ============================================================================

void TThumbsBrowser::ApplyVisibility(TThumbsbrowser_LoadingType kind,
                                     const TNamedList<TThumbEx>* explored)
{
    // The run has listed new thumbs, so the present order of the view can no longer be relied on.
    if (kind != tblt_None && explored && explored->Count() > 0)
        fSortOutdated = true;
    // The selection is held as a pointer during the pass, since showing, hiding and deleting
    // thumbs shifts the visible indices. It is turned back into an index at the end.
    TThumbEx* selectedThumb = Thumbat(fSelectedIndex);
    LockUpdate();

    if (explored) {
        std::vector<TThumbEx*> shown;
        for (TThumbEx* t : explored->List()) {
            // Ownership is tested before Visible() is read: the explored list may still name a
            // thumb that has since been deleted.
            if (GetAbsoluteIdx(t) >= 0 && !t->Visible())
                shown.push_back(t);
        }
        RemoveFromNavMem(shown); // in one pass, before the thumbs are shown one by one
        for (TThumbEx* t : shown)
            SetThumbVisible(t, true);
    }

    const QSet<const TThumbEx*> userHidden(fHiddenThumbs_User.begin(), fHiddenThumbs_User.end());
    const bool upNavAllowed = fFolderThumbs && fFolderNavigation && fFolderUpNavThumb;
    // The thumbs this run has just listed exist: only the others are looked for on disk.
    QSet<const TThumbEx*> listed;
    if (explored) {
        listed.reserve(explored->Count());
        for (const TThumbEx* t : explored->List())
            listed.insert(t);
    }
    // Only files and folders are looked up on disk. A URL or device thumb never counts as vanished
    // here, whereas a folder whose path now names a file does.
    auto vanished = [&](const TThumbEx* t) {
        if (fSkipVanishedCheck || listed.contains(t))
            return false;
        const TTB_SourceType st = t->SourceType();
        if (st == st_File)
            return !QFileInfo::exists(t->SourceFileName());
        if (st == st_Folder)
            return !QFileInfo(t->SourceFileName()).isDir();
        return false;
    };
    // The main list is not changed while it is being walked: deletions and thumbs to show are
    // collected here and carried out after the loop.
    std::vector<TThumbEx*> toShow, gone;
    for (int i = fThumbs.Count() - 1; i >= 0; --i) {
        TThumbEx* t = fThumbs.Items(i);
        // An exploration still marked as in process is set back, so that the thumb can be explored
        // again.
        if (t->ExploringStatus() == thbExploreInProcess)
            t->SetExploringStatus(thbNotExplored);
        const TTB_SourceType st = t->SourceType();
        bool vanishedNow = false;
        bool show = false;
        bool hide = false;
        switch (kind) {
        case tblt_FileSystem:
            vanishedNow = vanished(t);
            break;
        case tblt_Reload:
            if (t->Visible() && TB_SourceTypesLoadable().Contains(st))
                t->SetExploringStatus(thbNotExplored);
            vanishedNow = vanished(t);
            break;
        case tblt_WPD:
            // A device object is gone when the device's last listing no longer has it.
            vanishedNow = !fSkipVanishedCheck && !listed.contains(t)
                && (st == st_WPDFile || st == st_WPDFolder)
                && !fBrowser_WPD_ObjectIds.contains(t->AttachedWPDInfo().Rcd.ID);
            break;
        // Re-applies the current settings without looking at the disk. Visible thumbs can only be
        // hidden and hidden ones only shown, and a thumb in the user's hidden list stays hidden
        // whatever the settings say.
        case tblt_None:
            if (t->Visible()) {
                if (st == st_File || st == st_WPDFile || st == st_URL)
                    hide = !fFileThumbs
                        || !AcceptFileName(t->SourceFileNameShort(), t->SourceFileExtension());
                else if (st == st_Folder || st == st_WPDFolder)
                    hide = !fFolderThumbs;
                else if (st == st_FolderNav || st == st_WPDFolderNav)
                    hide = !upNavAllowed;
            } else if (!userHidden.contains(t)) {
                // Without this condition, thumbs kept in the navigation memory from other folders
                // would appear here as soon as they passed the filter. Manually added thumbs
                // belong to no path and are let through.
                const bool ours = t->Originator() == tborig_Manual || InPaths(t, false);
                if (st == st_File || st == st_URL)
                    show = fFileThumbs && ours
                        && AcceptFileName(t->SourceFileNameShort(), t->SourceFileExtension());
                else if (st == st_Folder)
                    show = fFolderThumbs && ours;
                else if (st == st_FolderNav)
                    show = upNavAllowed;
            }
            break;
        }
        if (vanishedNow) {
            // This thumb is about to be deleted, so the pointer must not be used for the index
            // lookup at the end.
            if (t == selectedThumb)
                selectedThumb = nullptr;
            gone.push_back(t);
        } else if (show) {
            toShow.push_back(t);
        } else if (hide) {
            SetThumbVisible(t, false);
            if (t->Selected())
                SetThumbSelected(t, false);
        }
    }
    // The thumbs of vanished files go in one run, their cache records with them.
    std::vector<QString> goneNames;
    DeleteThumbs(gone, &goneNames);
    if (fDB->Active()) {
        for (const QString& name : goneNames)
            fDB->DeleteRcd(name, QUuid());
    }
    // Shown in list order, after leaving the navigation memory in one pass.
    std::reverse(toShow.begin(), toShow.end());
    RemoveFromNavMem(toShow);
    for (TThumbEx* t : toShow)
        SetThumbVisible(t, true);

    UnlockUpdateEx();
    // Looked up after all changes, when the visible positions are settled. A selected thumb that
    // vanished leaves -1.
    fSelectedIndex = selectedThumb ? GetThumbIdx(selectedThumb) : -1;
    fFilterOutdated = false;
}

// ==== Search filter ==============================================================================

void TThumbsBrowser::FilterThumbs(bool bGotoSelected)
{
    // Without a host comparer there is no search to apply, so the visible thumbs stay as they are
    // and are only repainted.
    if (!OnItemSearchCompare) {
        RefreshDisplay();
        return;
    }
    ViewPoint_Save();
    LockUpdate();
    VisTransaction_Open(VisTrans_FilterShow | VisTrans_FilterHide);
    const std::vector<TThumbEx*> all = fThumbs.List();
    for (TThumbEx* t : all) {
        if (fThumbs.IndexOf(t) < 0)
            continue; // the host deleted it meanwhile
        bool accept = false;
        OnItemSearchCompare(this, t, GetThumbIdx(t), accept);
        if (accept) {
            // An accepted thumb comes back only if the search filter was what hid it and the user
            // did not hide it as well. A thumb that is hidden for another reason, such as the
            // navigation memory, is in neither case shown by a search.
            if (!t->Visible()
                && std::find(fHiddenThumbs_Filter.begin(), fHiddenThumbs_Filter.end(), t)
                    != fHiddenThumbs_Filter.end()
                && std::find(fHiddenThumbs_User.begin(), fHiddenThumbs_User.end(), t)
                    == fHiddenThumbs_User.end())
                SetThumbVisible(t, true);
        } else if (t->Visible()) {
            SetThumbVisible(t, false);
            if (t->Selected())
                SetThumbSelected(t, false);
        }
    }
    VisTransaction_Close(VisTrans_FilterShow | VisTrans_FilterHide);
    UnlockUpdateEx();
    SortThumbs(false, fSortType);
    if (bGotoSelected)
        ViewPoint_Restore();
    RefreshDisplay();
}

// ==== Sort =======================================================================================

void TThumbsBrowser::SortThumbs(bool bOnlyIfOutdated, TTB_Browser_SortType theSortType)
{
    if (bOnlyIfOutdated && !fSortOutdated)
        return;
    // Unsorted means the present order is the wanted one, so the view counts as up to date without
    // being touched.
    if (theSortType == stNotSorted) {
        fSortOutdated = false;
        return;
    }
    std::function<int(const TThumbEx&, const TThumbEx&)> compare;
    // The orders by a text sort on copies of the texts, folded once (the same order).
    bool byTextKey = false;
    if (theSortType == stCustomA || theSortType == stCustomD) {
        // Thrown before the view is changed, so the order of the thumbs is intact when the caller
        // catches it.
        if (!OnItemCustomSortCompare)
            throw std::logic_error("No Custom Comparer for Sorting");
        const bool desc = theSortType == stCustomD;
        compare = [this, desc](const TThumbEx& a, const TThumbEx& b) {
            int r = 0;
            OnItemCustomSortCompare(this, const_cast<TThumbEx*>(&a), const_cast<TThumbEx*>(&b), r);
            return desc ? TB_NegateCompare(r) : r;
        };
    } else if (theSortType == stAsFromReportHeader) {
        const TTB_Thumb_CaptionsSetting column = fHeaderCaptionForSorting;
        const bool desc = fHeaderCaptionSortDescending;
        compare = [column, desc](const TThumbEx& a, const TThumbEx& b) {
            const int r = TB_CompareHeaderColumnAsc(a, b, column);
            return desc ? TB_NegateCompare(r) : r;
        };
    } else {
        TTB_SortComparers pair;
        TCompType compType = compAscending;
        // An order with no known comparer leaves both the view and the outdated mark as they were.
        if (!TB_GetSortComparers(theSortType, pair, compType))
            return;
        compare = TB_PickComparer(pair, compType);
        byTextKey = true;
    }
    const auto sort = [&](std::vector<TThumbEx*>& list) {
        // The text-key sort is tried first for the built-in orders. When it returns false, the
        // list goes through the general comparer.
        if (!byTextKey || !TB_SortByTextKey(list, theSortType))
            TB_QuickSort(list, compare);
    };
    auto& v = fVisibleThumbs.List();
    if (v.empty())
        return;
    // The view point is kept as indices into the main list, which a sort does not reorder.
    // Restoring it afterwards therefore finds the same thumb at its new visible position.
    ViewPoint_Save();
    if (fFolderThumbs) {
        // Folders and files are sorted separately so that folders stay ahead of files in any
        // order, descending ones included. The first up-folder thumb of each kind is held out of
        // the sort.
        std::vector<TThumbEx*> folders, files;
        TThumbEx* pcUp = nullptr;
        TThumbEx* wpdUp = nullptr;
        for (TThumbEx* t : v) {
            const TTB_SourceType st = t->SourceType();
            if (st == st_FolderNav && !pcUp)
                pcUp = t;
            else if (st == st_WPDFolderNav && !wpdUp)
                wpdUp = t;
            else if (IsFolderLike(st))
                folders.push_back(t);
            else
                files.push_back(t);
        }
        sort(folders);
        sort(files);
        if (pcUp)
            folders.insert(folders.begin(), pcUp);
        // Inserted after pcUp and also at the front, so the final order is the device up-folder
        // thumb, the other up-folder thumb, folders, then files.
        if (wpdUp)
            folders.insert(folders.begin(), wpdUp);
        v = std::move(folders);
        v.insert(v.end(), files.begin(), files.end());
    } else {
        sort(v);
    }
    // Each thumb remembers its visible position, and all positions may have changed. Hidden thumbs
    // are not in this list and keep -1.
    for (size_t i = 0; i < v.size(); ++i)
        v[i]->SetLastVisibleIdx(int(i));
    // The old index may now name another thumb, so it is taken anew from the last entry of the
    // selection list.
    fSelectedIndex = fSelectedThumbs.empty() ? -1 : GetThumbIdx(fSelectedThumbs.back());
    fSortOutdated = false;
    ViewPoint_Restore();
}

void TThumbsBrowser::ResortThumbs()
{
    SortThumbs(false, fSortType);
    RefreshDisplay();
}

void TThumbsBrowser::SortByHeaderColumn(TTB_Thumb_CaptionsSetting column)
{
    // The same column again reverses the direction, while another column keeps it. From column A
    // descending, choosing B sorts B descending, and choosing B once more makes it ascending.
    if (column == fHeaderCaptionForSorting)
        fHeaderCaptionSortDescending = !fHeaderCaptionSortDescending;
    else
        fHeaderCaptionForSorting = column;
    SortThumbs(false, stAsFromReportHeader);
    RefreshDisplay();
}

// ==== View points ================================================================================

void TThumbsBrowser::ViewPoint_Save()
{
    // Remembers the first displayed thumb and the first selected one within the displayed range,
    // both as main-list indices. They stay valid while the view is reordered, but not once thumbs
    // before them are removed from the main list.
    const int first = FirstDisplayedIdx();
    const int last = LastDisplayedIdx();
    fLastViewPoint_First = GetAbsoluteIdxFromThumbIdx(first);
    fLastViewPoint_Selected = -1;
    if (first < 0)
        return;
    // The count bounds the loop too, because Thumbat gives null past the end and its result is
    // used at once. With 18 thumbs and a displayed range of 10 to 25, the last index read is 17.
    for (int i = first; i <= last && i < ThumbsCount(); ++i) {
        if (Thumbat(i)->Selected()) {
            fLastViewPoint_Selected = GetAbsoluteIdxFromThumbIdx(i);
            break;
        }
    }
}

void TThumbsBrowser::ViewPoint_Restore()
{
    // With no selected thumb saved, only the scroll position is restored, and only if the saved
    // first thumb is still in view.
    if (fLastViewPoint_Selected < 0) {
        const int idx = GetThumbIdxFromAbsoluteIdx(fLastViewPoint_First);
        if (idx >= 0)
            GotoThumbPosition(idx, false);
        return;
    }
    fSelectedIndex = -1;
    SelectOnly(GetThumbIdxFromAbsoluteIdx(fLastViewPoint_Selected));
}

// ==== Small queries ==============================================================================

void TThumbsBrowser::GetFileNames_Selected(QStringList& filenames) const
{
    // Names come in the order of the selection list, which need not be the order on screen.
    // Anything already in filenames is discarded.
    filenames.clear();
    for (const TThumbEx* t : fSelectedThumbs)
        filenames << t->SourceFileName();
}

void TThumbsBrowser::GetFileNames_Checked(QStringList& filenames) const
{
    filenames.clear();
    for (const TThumbEx* t : fCheckedThumbs)
        filenames << t->SourceFileName();
}

int TThumbsBrowser::ThumbsCount_FilteredOut() const
{
    return int(fHiddenThumbs_Filter.size() + fHiddenThumbs_User.size());
}

// ==== Invariants =================================================================================

bool TThumbsBrowser::CheckListInvariants(QString* why) const
{
    // Records the first broken rule and ends the check with false. The caller may pass null when
    // only the result matters.
    auto fail = [why](const QString& text) {
        if (why)
            *why = text;
        return false;
    };
    QSet<const TThumbEx*> all;
    for (int i = 0; i < fThumbs.Count(); ++i) {
        const TThumbEx* t = fThumbs.Items(i);
        if (!t)
            return fail(QStringLiteral("null thumb at %1").arg(i));
        if (all.contains(t))
            return fail(QStringLiteral("thumb twice in the list: %1").arg(t->SourceFileName()));
        all.insert(t);
        if (fThumbs.IndexOf(t) != i)
            return fail(QStringLiteral("IndexOf disagrees at %1").arg(i));
    }
    QSet<const TThumbEx*> visible;
    for (int i = 0; i < fVisibleThumbs.Count(); ++i) {
        const TThumbEx* t = fVisibleThumbs.Items(i);
        if (!all.contains(t))
            return fail(QStringLiteral("visible thumb not owned"));
        if (visible.contains(t))
            return fail(QStringLiteral("visible twice"));
        visible.insert(t);
    }
    for (const TThumbEx* t : all) {
        // Tested in both directions: a thumb flagged visible must be in the view, and one in the
        // view must be flagged.
        if (t->Visible() != visible.contains(t))
            return fail(QStringLiteral("Visible flag wrong: %1").arg(t->SourceFileName()));
    }
    // Checks that a list names owned thumbs only and none twice. With hiddenOnly, none of them may
    // be in view either.
    auto sub = [&](const std::vector<TThumbEx*>& list, const char* name, bool hiddenOnly) {
        QSet<const TThumbEx*> seen;
        for (const TThumbEx* t : list) {
            if (!all.contains(t) || seen.contains(t) || (hiddenOnly && visible.contains(t)))
                return fail(QStringLiteral("list %1 broken").arg(QLatin1String(name)));
            seen.insert(t);
        }
        return true;
    };
    if (!sub(fSelectedThumbs, "selected", false) || !sub(fCheckedThumbs, "checked", false)
        || !sub(frotatedThumbs, "rotated", false) || !sub(fHiddenThumbs_Filter, "filter", true)
        || !sub(fHiddenThumbs_User, "user", true)
        || !sub(fHiddenThumbs_NavMem.List(), "navmem", true))
        return false;
    const QSet<const TThumbEx*> checked(fCheckedThumbs.begin(), fCheckedThumbs.end());
    const QSet<const TThumbEx*> selected(fSelectedThumbs.begin(), fSelectedThumbs.end());
    const QSet<const TThumbEx*> rotated(frotatedThumbs.begin(), frotatedThumbs.end());
    // Comparing sizes catches what the loop below cannot: a membership set holding an address that
    // is no longer an owned thumb. With two thumbs in the list and three in the set, each owned
    // thumb could still agree.
    if (checked.size() != qsizetype(fCheckedSet.size())
        || selected.size() != qsizetype(fSelectedSet.size())
        || rotated.size() != qsizetype(fRotatedSet.size()))
        return fail(QStringLiteral("mark list and its membership differ"));
    for (const TThumbEx* t : all) {
        if (checked.contains(t) != fCheckedSet.contains(t)
            || selected.contains(t) != fSelectedSet.contains(t)
            || rotated.contains(t) != fRotatedSet.contains(t))
            return fail(QStringLiteral("mark list and its membership differ"));
        if (checked.contains(t) != t->Checked())
            return fail(QStringLiteral("check list and mark differ"));
        if (selected.contains(t) != t->Selected())
            return fail(QStringLiteral("selection list and mark differ"));
        if (rotated.contains(t) != (t->RotateMode() != TRmNone))
            return fail(QStringLiteral("rotation list and mark differ"));
        if (!visible.contains(t) && t->LastVisibleIdx() != -1)
            return fail(QStringLiteral("hidden thumb keeps a visible index"));
    }
    if (fNavigatorThumb && !all.contains(fNavigatorThumb))
        return fail(QStringLiteral("navigator thumb not owned"));
    // The references the browser keeps name thumbs it has, and indices it shows.
    if (fLastClickedThumb && !all.contains(fLastClickedThumb))
        return fail(QStringLiteral("last clicked thumb not owned"));
    if (fMouseHoverThumb && !all.contains(fMouseHoverThumb))
        return fail(QStringLiteral("hover thumb not owned"));
    const int shown = fVisibleThumbs.Count();
    // -1 stands for no index, so with five visible thumbs -1 to 4 is allowed, and with an empty
    // view only -1.
    auto inView = [shown](int i) { return i >= -1 && i < shown; };
    if (!inView(fSelectedIndex))
        return fail(QStringLiteral("selected index %1 outside the view").arg(fSelectedIndex));
    if (!inView(fLastShiftClickedID_s) || !inView(fLastShiftClickedID_e))
        return fail(QStringLiteral("Shift range outside the view"));
    // The check is therefore meant for moments between runs of deletions, since it fails while one
    // is open.
    if (!fDeleteBatches.empty())
        return fail(QStringLiteral("a run of deletions left open"));
    for (int i = 0; i < fThumbs.Count(); ++i) {
        // The key must follow the source name: whoever changes a listed thumb's source has to
        // change its key as well, or lookups by name miss it.
        if (fThumbs.GetKey(i) != fThumbs.Items(i)->SourceFileName())
            return fail(QStringLiteral("key differs from the source at %1").arg(i));
    }
    return true;
}
