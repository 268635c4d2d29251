// Marks and visibility of thumbs: the lists that follow each thumb's selected, checked, rotation
// and visible flags, visibility transactions and hiding by cause, the evaluation of a click on a
// thumb, the file context menu, and the drops of selected thumbs and files.
//
// Each thumb of the browser reports a change of one of its flags through its handlers; the
// browser then brings its lists in line with the flag. The operations here also bring the lists
// in line themselves after setting a flag, so a thumb whose events are locked never leaves the
// lists behind. Bringing a list in line is idempotent: a flag that did not change raises nothing.

#include "KVRComps_ThumbsBrowser.h"

#include "KVRComps_ThumbsBrowser_utils.h"

#include <QCursor>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMenu>
#include <QSet>
#include <QUrl>

namespace {

// Linear scan, used on the lists kept per hiding cause; the three mark lists have a companion set
// and go through MarkListed instead.
bool Contains(const std::vector<TThumbEx*>& list, const TThumbEx* t)
{
    return std::find(list.begin(), list.end(), t) != list.end();
}

void AddOnce(std::vector<TThumbEx*>& list, TThumbEx* t)
{
    if (!Contains(list, t))
        list.push_back(t);
}

// Decides two things further down: whether a thumb hidden without an open transaction is filed in
// the navigation memory, and whether a click on its info box may bring up the file context menu.
bool IsFileSystemThumb(const TThumbEx* t)
{
    const TTB_SourceType st = t->SourceType();
    return st == st_File || st == st_Folder || st == st_URL;
}

} // namespace

// ==== The mark lists =============================================================================

std::unordered_set<const TThumbEx*>& TThumbsBrowser::MarkSet(const std::vector<TThumbEx*>& list)
{
    // The set is picked by the address of the list, not by its content, so a caller must pass the
    // member itself. A copy of fSelectedThumbs would match neither test and run into the assert.
    if (&list == &fSelectedThumbs)
        return fSelectedSet;
    if (&list == &fCheckedThumbs)
        return fCheckedSet;
    Q_ASSERT(&list == &frotatedThumbs);
    return fRotatedSet;
}

bool TThumbsBrowser::MarkListed(const std::vector<TThumbEx*>& list, const TThumbEx* thumb)
{
    // Asks the hash set rather than scanning the vector, so the test made on each flag change does
    // not grow with the number of marks.
    return MarkSet(list).contains(thumb);
}

void TThumbsBrowser::MarkListAdd(std::vector<TThumbEx*>& list, TThumbEx* thumb)
{
    // insert().second is true just when the thumb was not in the set yet, which keeps the vector
    // free of duplicates. The vector holds the order of marking, so its back is the latest mark;
    // FollowSelected relies on that.
    if (MarkSet(list).insert(thumb).second)
        list.push_back(thumb);
}

void TThumbsBrowser::MarkListRemove(std::vector<TThumbEx*>& list, TThumbEx* thumb)
{
    if (MarkSet(list).erase(thumb) == 0)
        return;
    // The mark set last goes first (the bulk operations take marks away from the last one on).
    const auto it = std::find(list.rbegin(), list.rend(), thumb);
    // The base of a reverse iterator lies one past the element it refers to, hence the extra step.
    // In {A, B, C} with B found, it.base() points at C and std::next(it).base() at B, which is the
    // one to erase.
    if (it != list.rend())
        list.erase(std::next(it).base());
}

void TThumbsBrowser::ClearMarkLists()
{
    // Lists and sets are emptied together, since a set entry without its vector entry would make
    // MarkListAdd skip the thumb from then on. The thumbs' own flags are left alone and no event
    // is raised.
    fSelectedThumbs.clear();
    fCheckedThumbs.clear();
    frotatedThumbs.clear();
    fSelectedSet.clear();
    fCheckedSet.clear();
    fRotatedSet.clear();
}

// ==== Following the thumbs' flags ================================================================

template <auto Event>
TTB_Thumb_OnCustomDraw TThumbsBrowser::DrawHook()
{
    return [this](TThumb* s, QPainter& cv, const QRect& r, bool& handled) {
        // The event is looked up when the thumb draws, not when it is hooked, so a handler
        // assigned or cleared later takes effect without hooking the thumbs again.
        const auto& e = this->*Event;
        if (e) {
            auto* t = static_cast<TThumbEx*>(s);
            e(this, t, GetThumbIdx(t), cv, r, handled);
        }
    };
}

template <auto Event>
TTB_Thumb_OnCustomDrawText TThumbsBrowser::DrawTextHook()
{
    return [this](TThumb* s, QPainter& cv, const QRect& r, QString& txt, QColor& color,
                  QColor& selColor, QColor& bg, QColor& selBg, TFontStyles& styles,
                  TFontStyles& selStyles, quint8& opacity, quint8& selOpacity, bool& handled) {
        const auto& e = this->*Event;
        if (e) {
            auto* t = static_cast<TThumbEx*>(s);
            e(this, t, GetThumbIdx(t), cv, r, txt, color, selColor, bg, selBg, styles, selStyles,
              opacity, selOpacity, handled);
        }
    };
}

void TThumbsBrowser::HookThumbHandlers(TThumbEx* thumb)
{
    // This browser's tag model and options (a thumb moved from another browser had its).
    thumb->SetMetaTags(fMetaTags.get());
    thumb->SetMetaOptions(fMetaData_Options.get());
    // Set on the thumb itself and not in the handlers record, so it has to come before the early
    // return below; otherwise thumbs that share the record would go without it.
    thumb->OnBufferLoaded = [this](TThumb* s, int w, int h, bool& resize, int& nw, int& nh) {
        if (OnThumbBufferLoaded)
            OnThumbBufferLoaded(this, static_cast<TThumbEx*>(s), w, h, resize, nw, nh);
    };
    // The thumbs made from the same handlers (the sample's, mostly) all get one hooked record.
    // The record they were made from is held, so that it cannot change under the same address.
    if (fHookedHandlers && fHookedFrom == thumb->HandlersRecord()) {
        thumb->ShareHandlersRecord(fHookedHandlers);
        return;
    }
    // Taken before EditHandlers, while the thumb still has the record it came with. Together with
    // fHookedHandlers, stored at the end, it forms the pair that the next thumb is compared
    // against.
    fHookedFrom = thumb->HandlersRecord();
    TTB_Thumb_Handlers& h = thumb->EditHandlers();
    // The handlers capture the browser and receive the thumb as an argument. Nothing in them
    // belongs to one thumb, which is what allows a single record to serve many.
    h.OnSelectedChange = [this](TThumb* s) { FollowSelected(static_cast<TThumbEx*>(s)); };
    h.OnCheckedChange = [this](TThumb* s) { FollowChecked(static_cast<TThumbEx*>(s)); };
    h.OnRotatedChange = [this](TThumb* s) { FollowRotated(static_cast<TThumbEx*>(s)); };
    h.OnVisibleChange = [this](TThumb* s) { FollowVisible(static_cast<TThumbEx*>(s)); };
    h.OnSourceFileNameChange = [this](TThumb* s) {
        // The all-thumbs list is keyed by the source file name.
        const int i = fThumbs.IndexOf(static_cast<TThumbEx*>(s));
        // A thumb that is not in the list yet has no key to update.
        if (i >= 0)
            fThumbs.SetKey(i, s->SourceFileName());
    };

    // Drawing hooks: each forwards to the browser's event, when set, adding the visible index.
    // Each holds the browser alone (the event is a template argument), so that a thumb's
    // handlers are stored within it, with no allocation of their own.
    h.OnCustomDrawThumbBackground = DrawHook<&TThumbsBrowser::OnItemCustomDrawThumbBg>();
    h.OnCustomDrawFrame = DrawHook<&TThumbsBrowser::OnItemCustomDrawFrame>();
    h.OnCustomDrawPicture = DrawHook<&TThumbsBrowser::OnItemCustomDrawPicture>();
    h.OnCustomDrawAfterDraw = DrawHook<&TThumbsBrowser::OnItemCustomDrawAfterDraw>();
    h.OnCustomDrawCaption = DrawTextHook<&TThumbsBrowser::OnItemCustomDrawCaption>();
    h.OnCustomDrawTopTitle = DrawTextHook<&TThumbsBrowser::OnItemCustomDrawTopTitle>();
    h.OnCustomDrawBottomTitle = DrawTextHook<&TThumbsBrowser::OnItemCustomDrawBottomTitle>();
    h.OnSyncPropertyChanged = [this](TThumb* s, TThumbsbrowser_MetaData_SyncType syncType) {
        SyncPropertyChanged(static_cast<TThumbEx*>(s), syncType);
    };
    // Read again after the edits, so that this is the record with the hooks in it and not the one
    // the thumb arrived with.
    fHookedHandlers = thumb->HandlersRecord();
}

void TThumbsBrowser::FollowSelected(TThumbEx* thumb)
{
    // While the browser is being destroyed, flag changes must neither touch the lists nor reach
    // the event handlers.
    if (fDestroying || !thumb)
        return;
    const bool listed = MarkListed(fSelectedThumbs, thumb);
    const bool selected = thumb->Selected();
    // List and flag already agree. This also ends the second call made by SetThumbSelected when
    // the thumb's own handler has done the work, so the question and the change event come once.
    if (listed == selected)
        return;
    // The question is put after the flag has changed but before the list has, so a refusal just
    // has to turn the flag back.
    const auto& ask = selected ? OnThumbCanSelect : OnThumbCanDeSelect;
    if (ask) {
        bool cancel = false;
        ask(this, thumb, cancel);
        if (cancel) {
            // Events are locked while the flag is turned back, so that the thumb does not report
            // this as another change. Afterwards flag and list agree again, and a following
            // FollowSelected call finds nothing to do.
            thumb->Events_Lock();
            thumb->SetSelected(!selected);
            thumb->Events_UnLock();
            return;
        }
    }
    if (selected) {
        MarkListAdd(fSelectedThumbs, thumb);
        // fSelectedIndex is a visible index, so selecting a hidden thumb leaves it where it was.
        if (thumb->Visible())
            fSelectedIndex = GetThumbIdx(thumb);
    } else {
        MarkListRemove(fSelectedThumbs, thumb);
        // The selected index falls back to the latest mark still in the list. With A, B, C
        // selected in that order, taking C away makes it B's index; with none left it is -1.
        fSelectedIndex = fSelectedThumbs.empty() ? -1 : GetThumbIdx(fSelectedThumbs.back());
    }
    // Raised last, so that a handler reading the selection or the selected index sees the new
    // state.
    if (OnThumbSelectionChange)
        OnThumbSelectionChange(this, thumb, GetThumbIdx(thumb));
}

// Works like FollowSelected, but without asking first: a change of the check flag cannot be
// refused here.
void TThumbsBrowser::FollowChecked(TThumbEx* thumb)
{
    if (fDestroying || !thumb)
        return;
    const bool listed = MarkListed(fCheckedThumbs, thumb);
    if (listed == thumb->Checked())
        return;
    if (thumb->Checked())
        MarkListAdd(fCheckedThumbs, thumb);
    else
        MarkListRemove(fCheckedThumbs, thumb);
    if (OnThumbCheckStateChange)
        OnThumbCheckStateChange(this, thumb, GetThumbIdx(thumb));
}

void TThumbsBrowser::FollowRotated(TThumbEx* thumb)
{
    if (fDestroying || !thumb)
        return;
    // The list records that a thumb is marked for rotation, not which way. Going from left to
    // right keeps its place in the list, and no browser event is raised in any case.
    if (thumb->RotateMode() == TRmNone)
        MarkListRemove(frotatedThumbs, thumb);
    else
        MarkListAdd(frotatedThumbs, thumb);
}

// Moves the thumb between the visible list and the lists of hidden thumbs. Which hidden lists are
// touched depends on the transaction counters at the moment of the call, so a caller that hides
// for a cause must have its transaction open around SetVisible.
void TThumbsBrowser::FollowVisible(TThumbEx* thumb)
{
    if (fDestroying || !thumb)
        return;
    // A thumb out of the visible list has LastVisibleIdx -1.
    const bool listed = thumb->LastVisibleIdx() >= 0 && fVisibleThumbs.IndexOf(thumb) >= 0;
    bool changed = false;
    if (thumb->Visible()) {
        if (!listed) {
            fVisibleThumbs.Add(thumb);
            // The new thumb may break the sort order, so the sort has to run again.
            fSortOutdated = true;
            changed = true;
        }
        // Without an open show transaction the thumb is removed from all three hidden lists. With
        // one open, just the lists of the open causes are cleared: under UserShow alone, a thumb
        // also hidden by the filter stays in fHiddenThumbs_Filter.
        const bool anyShow = fVisTransOpened_NavMemoryShow > 0 || fVisTransOpened_FilterShow > 0
            || fVisTransOpened_UserShow > 0;
        if (!anyShow || fVisTransOpened_FilterShow > 0)
            std::erase(fHiddenThumbs_Filter, thumb);
        if (!anyShow || fVisTransOpened_UserShow > 0)
            std::erase(fHiddenThumbs_User, thumb);
        if (!anyShow || fVisTransOpened_NavMemoryShow > 0) {
            // The memory is keyed by file name and two thumbs may share one. The entry found can
            // belong to the other thumb, so it is compared by pointer before it is deleted by
            // position.
            const int k = fHiddenThumbs_NavMem.IndexOf(thumb->SourceFileName());
            if (k >= 0 && fHiddenThumbs_NavMem.Items(k) == thumb)
                fHiddenThumbs_NavMem.Delete(k);
            else if (k >= 0)
                fHiddenThumbs_NavMem.Remove(thumb); // a thumb of a repeated key
        }
    } else {
        if (!listed)
            return; // already hidden: filed where it was hidden
        LeaveViewAt(fVisibleThumbs.Remove(thumb));
        // Keeps the rule that the shortcut at the top of this method relies on.
        thumb->SetLastVisibleIdx(-1);
        changed = true;
        const bool anyHide = fVisTransOpened_NavMemoryHide > 0 || fVisTransOpened_FilterHide > 0
            || fVisTransOpened_UserHide > 0;
        // Several hide transactions may be open at once, and the thumb is then filed under each of
        // them. With none open, a file, folder or URL thumb goes to the navigation memory and
        // other kinds are filed nowhere.
        if (anyHide) {
            if (fVisTransOpened_FilterHide > 0)
                AddOnce(fHiddenThumbs_Filter, thumb);
            if (fVisTransOpened_UserHide > 0)
                AddOnce(fHiddenThumbs_User, thumb);
            if (fVisTransOpened_NavMemoryHide > 0)
                AddToNavMemory(thumb, true);
        } else if (IsFileSystemThumb(thumb)) {
            AddToNavMemory(thumb, true);
        }
    }
    if (changed && OnThumbVisibilityChange)
        OnThumbVisibilityChange(this, thumb, GetThumbIdx(thumb));
}

// Files a hidden thumb under its source file name and returns whether the memory holds it
// afterwards. A thumb already filed counts as success and is not added again.
bool TThumbsBrowser::AddToNavMemory(TThumbEx* thumb, bool bForce)
{
    const int k = fHiddenThumbs_NavMem.IndexOf(thumb->SourceFileName());
    // A key that is not found settles it at once. A key that is found may stand for another thumb
    // of the same file, so the slower search by pointer is made just in that case.
    if (k >= 0
        && (fHiddenThumbs_NavMem.Items(k) == thumb || fHiddenThumbs_NavMem.IndexOf(thumb) >= 0))
        return true;
    // At the limit an unforced call is refused, while a forced one raises the limit for good. With
    // a limit of 200 and 200 entries, the limit becomes 300 and the thumb is entry 201.
    if (fHiddenThumbs_NavMem.Count() >= fNavMemoryMaxThumbs) {
        if (!bForce)
            return false;
        fNavMemoryMaxThumbs += 100;
    }
    fHiddenThumbs_NavMem.Add(thumb->SourceFileName(), thumb);
    return true;
}

void TThumbsBrowser::SetThumbSelected(TThumbEx* thumb, bool v)
{
    thumb->SetSelected(v);
    FollowSelected(thumb);
}

// Sets the flag and then follows it. When the thumb's handler has already moved it between the
// lists, the second pass finds it in place and raises no further event.
void TThumbsBrowser::SetThumbVisible(TThumbEx* thumb, bool v)
{
    thumb->SetVisible(v);
    FollowVisible(thumb);
}

// ==== Thumb-level operations =====================================================================

void TThumbsBrowser::ShowThumb(TThumbEx* theThumb)
{
    // A negative index means that this browser does not hold the thumb. The same test guards the
    // other operations that take a thumb, so its flag is not changed on behalf of the wrong
    // browser.
    if (GetAbsoluteIdx(theThumb) < 0)
        return;
    // Opens no transaction of its own, so unless the caller has a show transaction open, the thumb
    // leaves the hidden lists of all causes.
    SetThumbVisible(theThumb, true);
}

void TThumbsBrowser::HideThumb(TThumbEx* theThumb, int cause)
{
    if (GetAbsoluteIdx(theThumb) < 0)
        return;
    // Exactly one known cause is let through. HideThumbsForCause turns the value into a
    // transaction flag by arithmetic, so a combination or an unknown number must not get that far.
    if (cause != VisCause_NavMemory && cause != VisCause_Filter && cause != VisCause_User)
        return;
    HideThumbsForCause({ theThumb }, cause, false);
}

void TThumbsBrowser::SelectThumb(TThumbEx* theThumb, bool bSelected)
{
    if (GetAbsoluteIdx(theThumb) < 0)
        return;
    // Does not refresh the display, unlike the overload that takes a visible index; a caller
    // working through many thumbs refreshes once at the end.
    SetThumbSelected(theThumb, bSelected);
}

void TThumbsBrowser::CheckThumb(TThumbEx* theThumb, bool bChecked)
{
    if (GetAbsoluteIdx(theThumb) < 0)
        return;
    theThumb->SetChecked(bChecked);
    FollowChecked(theThumb);
}

void TThumbsBrowser::RotateMarkThumb(TThumbEx* theThumb, TTB_Thumb_RotationMode mode)
{
    if (GetAbsoluteIdx(theThumb) < 0)
        return;
    theThumb->SetRotateMode(mode);
    FollowRotated(theThumb);
}

// ==== Marks by visible index =====================================================================

void TThumbsBrowser::SelectThumb(int Idx)
{
    if (TThumbEx* t = Thumbat(Idx)) {
        SetThumbSelected(t, true);
        RefreshDisplay();
    }
}

void TThumbsBrowser::DeSelectThumb(int Idx)
{
    if (TThumbEx* t = Thumbat(Idx)) {
        SetThumbSelected(t, false);
        RefreshDisplay();
    }
}

void TThumbsBrowser::SelectThumbbyFileName(const QString& FileName)
{
    const int idx = GetThumbIdxbyFileName(FileName);
    if (idx < 0)
        return;
    SelectOnly(idx);
}

void TThumbsBrowser::SelectOnly(int Idx)
{
    TThumbEx* t = Thumbat(Idx);
    if (!t)
        return;
    GotoThumbPosition(Idx, false);
    // Looked up before anything is deselected, because each deselection may change fSelectedIndex.
    TThumbEx* atSelectedIndex = Thumbat(fSelectedIndex);
    // In single selection one thumb is expected, so deselecting the one at the selected index is
    // enough. When that index has no thumb, for instance at -1, the whole list is cleared instead.
    if (fMultiSelect || !atSelectedIndex) {
        // A copy, because each deselection takes an entry out of fSelectedThumbs. Walking it
        // backwards means MarkListRemove, which also searches from the end, finds its thumb at the
        // first step.
        const std::vector<TThumbEx*> sel = fSelectedThumbs;
        for (auto it = sel.rbegin(); it != sel.rend(); ++it)
            SetThumbSelected(*it, false);
    } else {
        SetThumbSelected(atSelectedIndex, false);
    }
    // Comes after the clearing because the thumb may itself have been selected. It is then marked
    // anew, which puts it last in the list and makes it the selected index.
    SetThumbSelected(t, true);
    RefreshDisplay();
}

void TThumbsBrowser::SelectAllThumbs()
{
    // A copy, so that a selection event handler that changes the visible list does not disturb the
    // loop. Hidden thumbs keep the state they have.
    const std::vector<TThumbEx*> v = fVisibleThumbs.List();
    for (TThumbEx* t : v)
        SetThumbSelected(t, true);
    RefreshDisplay();
}

void TThumbsBrowser::DeselectAllThumbs()
{
    const std::vector<TThumbEx*> sel = fSelectedThumbs;
    for (auto it = sel.rbegin(); it != sel.rend(); ++it)
        SetThumbSelected(*it, false);
    RefreshDisplay();
}

void TThumbsBrowser::InvertSelectionThumbsRange(int a, int b)
{
    // The ends may come in either order and may lie outside the view. With 5 thumbs, a = 7 and b =
    // 2 give 2 to 4; with no thumbs the upper end is -1 and the loop does not run.
    const int lo = std::max(0, std::min(a, b));
    const int hi = std::min(ThumbsCount() - 1, std::max(a, b));
    for (int i = lo; i <= hi; ++i) {
        TThumbEx* t = Thumbat(i);
        SetThumbSelected(t, !t->Selected());
    }
    RefreshDisplay();
}

void TThumbsBrowser::CheckMarkThumb(int Idx, bool checkvalue)
{
    if (TThumbEx* t = Thumbat(Idx)) {
        CheckThumb(t, checkvalue);
        RefreshDisplay();
    }
}

void TThumbsBrowser::CheckMarkAllThumbs(bool checkvalue)
{
    // Works on the visible thumbs alone, so a hidden thumb keeps its check mark even when the
    // marks are cleared.
    const std::vector<TThumbEx*> v = fVisibleThumbs.List();
    if (checkvalue) {
        for (TThumbEx* t : v)
            CheckThumb(t, true);
    } else {
        // From the last on: the marks set in display order go from the end of their list.
        for (auto it = v.rbegin(); it != v.rend(); ++it)
            CheckThumb(*it, false);
    }
    RefreshDisplay();
}

void TThumbsBrowser::InvertCheckedThumbsRange(int a, int b)
{
    const int lo = std::max(0, std::min(a, b));
    const int hi = std::min(ThumbsCount() - 1, std::max(a, b));
    for (int i = lo; i <= hi; ++i) {
        TThumbEx* t = Thumbat(i);
        CheckThumb(t, !t->Checked());
    }
    RefreshDisplay();
}

void TThumbsBrowser::MarkRotatedThumb(int Idx, TTB_Thumb_RotationMode rm)
{
    if (TThumbEx* t = Thumbat(Idx)) {
        RotateMarkThumb(t, rm);
        RefreshDisplay();
    }
}

void TThumbsBrowser::MarkRotatedAllThumbs(TTB_Thumb_RotationMode rm)
{
    const std::vector<TThumbEx*> v = fVisibleThumbs.List();
    for (TThumbEx* t : v)
        RotateMarkThumb(t, rm);
    RefreshDisplay();
}

TThumbEx* TThumbsBrowser::GetSelected(int Idx) const
{
    // The index counts in the order of marking and is not a visible index. Out of range gives
    // null. GetChecked and GetRotated work the same way on their lists.
    return Idx >= 0 && Idx < int(fSelectedThumbs.size()) ? fSelectedThumbs[size_t(Idx)] : nullptr;
}

TThumbEx* TThumbsBrowser::GetChecked(int Idx) const
{
    return Idx >= 0 && Idx < int(fCheckedThumbs.size()) ? fCheckedThumbs[size_t(Idx)] : nullptr;
}

TThumbEx* TThumbsBrowser::GetRotated(int Idx) const
{
    return Idx >= 0 && Idx < int(frotatedThumbs.size()) ? frotatedThumbs[size_t(Idx)] : nullptr;
}

// ==== Visibility transactions and hiding =========================================================

void TThumbsBrowser::VisTransaction_Open(int flags)
{
    // Counters rather than switches, so transactions can nest: a cause stays open until each
    // opening has had its closing. The flags can be combined in one call.
    if (flags & VisTrans_NavMemoryHide)
        ++fVisTransOpened_NavMemoryHide;
    if (flags & VisTrans_FilterHide)
        ++fVisTransOpened_FilterHide;
    if (flags & VisTrans_UserHide)
        ++fVisTransOpened_UserHide;
    if (flags & VisTrans_NavMemoryShow)
        ++fVisTransOpened_NavMemoryShow;
    if (flags & VisTrans_FilterShow)
        ++fVisTransOpened_FilterShow;
    if (flags & VisTrans_UserShow)
        ++fVisTransOpened_UserShow;
}

void TThumbsBrowser::VisTransaction_Close(int flags)
{
    // Stops at zero, so a closing without an opening cannot push a counter below zero and swallow
    // the next opening.
    auto down = [](int& c) {
        if (c > 0)
            --c;
    };
    if (flags & VisTrans_NavMemoryHide)
        down(fVisTransOpened_NavMemoryHide);
    if (flags & VisTrans_FilterHide)
        down(fVisTransOpened_FilterHide);
    if (flags & VisTrans_UserHide)
        down(fVisTransOpened_UserHide);
    if (flags & VisTrans_NavMemoryShow)
        down(fVisTransOpened_NavMemoryShow);
    if (flags & VisTrans_FilterShow)
        down(fVisTransOpened_FilterShow);
    if (flags & VisTrans_UserShow)
        down(fVisTransOpened_UserShow);
}

void TThumbsBrowser::HideThumbsForCause(const std::vector<TThumbEx*>& thumbs, int cause,
                                        bool bRedraw)
{
    // A hide flag is twice the value of its cause. The VisCause and VisTrans constants have to
    // keep that relation, or thumbs would be filed under the wrong cause.
    const int flags = cause * 2;
    LockUpdate();
    // Must enclose the loop: FollowVisible reads the counters while each thumb is being hidden,
    // and that is how it learns the cause.
    VisTransaction_Open(flags);
    for (TThumbEx* t : thumbs) {
        // Tested per thumb, since a visibility handler run for an earlier one may have taken this
        // one out of the browser.
        if (GetAbsoluteIdx(t) >= 0)
            SetThumbVisible(t, false);
    }
    VisTransaction_Close(flags);
    if (bRedraw)
        UnlockUpdate();
    else
        UnlockUpdateEx();
}

void TThumbsBrowser::HideThumbs()
{
    HideThumbs(TTB_SourceTypes(), IfNo_condition);
}

void TThumbsBrowser::HideThumbs(TTB_SourceTypes sourcetypes, TTB_Browser_PickCondition condition)
{
    std::vector<TThumbEx*> list;
    GetThumbsList(&list, sourcetypes, condition, false);
    HideThumbsForCause(list, VisCause_User, true);
}

void TThumbsBrowser::HideThumbs(const QStringList& theFileNames)
{
    // Names are compared as whole strings, with case and path separators as they stand. The set
    // keeps the cost down when many names meet many thumbs.
    const QSet<QString> names(theFileNames.begin(), theFileNames.end());
    // The thumbs are gathered before any is hidden, because hiding removes them from the visible
    // list this loop walks.
    std::vector<TThumbEx*> list;
    for (TThumbEx* t : fVisibleThumbs.List()) {
        if (names.contains(t->SourceFileName()))
            list.push_back(t);
    }
    HideThumbsForCause(list, VisCause_User, true);
}

void TThumbsBrowser::ReShowHiddenThumbs()
{
    LockUpdate();
    // With just this transaction open, FollowVisible clears the thumb from the user list and
    // leaves its entries under other causes alone.
    VisTransaction_Open(VisTrans_UserShow);
    const std::vector<TThumbEx*> all = fThumbs.List();
    for (TThumbEx* t : all) {
        // Thumbs hidden for another cause alone stay hidden. One that is in the user list and
        // under another cause as well is shown.
        if (!t->Visible() && Contains(fHiddenThumbs_User, t))
            SetThumbVisible(t, true);
    }
    VisTransaction_Close(VisTrans_UserShow);
    UnlockUpdate();
}

// ==== Clicks =====================================================================================

void TThumbsBrowser::SelectByClick(int idx, bool shift, bool ctrl)
{
    // Without multiple selection both modifiers are dropped, and the click counts as a plain one.
    shift = shift && fMultiSelect;
    ctrl = ctrl && fMultiSelect;
    const int n = ThumbsCount();
    auto setRange = [&](int a, int b, bool v) {
        const int lo = std::max(0, std::min(a, b));
        const int hi = std::min(n - 1, std::max(a, b));
        for (int i = lo; i <= hi; ++i)
            SetThumbSelected(Thumbat(i), v);
    };
    // A plain click and a shift click start from an empty selection, while ctrl keeps what is
    // selected.
    if (!ctrl) {
        const std::vector<TThumbEx*> sel = fSelectedThumbs;
        for (auto it = sel.rbegin(); it != sel.rend(); ++it)
            SetThumbSelected(*it, false);
    }
    if (shift) {
        if (fLastShiftClickedID_s == -1)
            fLastShiftClickedID_s = idx;
        // Takes back the range of the previous shift click, which matters when ctrl has kept it.
        // With the start at 3, a shift click on 6 selects 3 to 6; ctrl and shift on 5 then clears
        // 3 to 6 and selects 3 to 5.
        if (fLastShiftClickedID_e != -1)
            setRange(fLastShiftClickedID_s, fLastShiftClickedID_e, false);
        setRange(fLastShiftClickedID_s, idx, true);
        fLastShiftClickedID_e = idx;
        return;
    }
    // A plain click sets the start for later shift clicks; a ctrl click leaves it where it was.
    if (!ctrl)
        fLastShiftClickedID_s = idx;
    TThumbEx* t = Thumbat(idx);
    if (!t)
        return;
    // After a plain click the thumb has normally just been deselected and is selected again below.
    // It is still selected here when ctrl is held, which makes the click a toggle, or when a
    // handler refused the deselection.
    if (t->Selected()) {
        if (fSelectedThumbs.size() > 1 || fMultiSelect)
            SetThumbSelected(t, false);
    } else {
        SetThumbSelected(t, true);
    }
}

// Returns true when the right click is used up by the file context menu, even if nothing suitable
// is selected and no menu appears. A custom or actions policy means the application has a menu of
// its own, which takes precedence.
bool TThumbsBrowser::EvaluateRightClick(const QPoint& globalPos)
{
    const Qt::ContextMenuPolicy policy = contextMenuPolicy();
    const bool hasPopupMenu = policy == Qt::CustomContextMenu || policy == Qt::ActionsContextMenu;
    if (!fPopupDefaultExplorer || hasPopupMenu)
        return false;
    ShowFileContextMenu(globalPos);
    return true;
}

void TThumbsBrowser::EvaluateThumbClick(TThumbEx* theThumb, Qt::MouseButton button,
                                        Qt::KeyboardModifiers modifiers, const QPoint& thumbPoint,
                                        TTB_Thumb_HitRectResult hit, int starUnderPoint)
{
    if (GetAbsoluteIdx(theThumb) < 0)
        return;
    // A right click that showed the file context menu ended before the thumb was looked for.
    if (button == Qt::RightButton && fPopupDefaultExplorer) {
        // The condition has to stay the same as in EvaluateRightClick, or one right click could
        // both open the menu and change the selection.
        const Qt::ContextMenuPolicy policy = contextMenuPolicy();
        if (policy != Qt::CustomContextMenu && policy != Qt::ActionsContextMenu)
            return;
    }
    fLastClickedThumb = theThumb;
    theThumb->SetClickPoint(thumbPoint);
    TThumbEx* const t = theThumb;
    const int idx = GetThumbIdx(t);

    // Marks.
    switch (hit) {
    case HitCheck:
        CheckThumb(t, !t->Checked());
        break;
    case HitRotateButtonLeft:
        // A click on the button that is already active removes the mark. A click on the other one
        // switches direction at once, so a thumb marked left goes to right without passing through
        // none.
        RotateMarkThumb(t, t->RotateMode() == tRmLeft ? TRmNone : tRmLeft);
        break;
    case HitRotateButtonRight:
        RotateMarkThumb(t, t->RotateMode() == tRmRight ? TRmNone : tRmRight);
        break;
    case HitRatingBox:
        // Zero means that no star was under the pointer, and the rating is left as it is. The
        // monitor is suspended before SetRating so that the write falls within the pause.
        if (starUnderPoint > 0) {
            // The rating written into the file is the view's own change: not reported back.
            SuspendFolderMonitor(2000, t->SourceFileName(), {});
            t->SetRating(starUnderPoint);
        }
        break;
    default:
        break;
    }

    // Click events; raising one handles the click.
    bool handled = false;
    // A click counts as handled just when a handler is assigned. That suppresses the selection,
    // InfoFollowClick and the file menu further down, but not OnThumbClicked.
    auto raise = [&](const TThumbsBrowserOnThumbIdxEvent& event) {
        if (event) {
            event(this, t, idx);
            handled = true;
        }
    };
    switch (hit) {
    case HitCheck:
        raise(OnThumbCheckClicked);
        break;
    case HitInfoBox:
        raise(OnThumbInfoClicked);
        break;
    case HitRotateButtonLeft:
    case HitRotateButtonRight:
        raise(OnThumbRotateClicked);
        break;
    case HitRatingBox:
        raise(OnThumbRatingClicked);
        break;
    case HitCaption:
        // Tested before this click changes the selection. The first click on a caption therefore
        // selects the thumb and raises nothing here; the next one raises the event. Both titles
        // follow the same rule.
        if (t->Selected())
            raise(OnThumbCaptionClicked);
        break;
    case HitTopTitle:
        if (t->Selected())
            raise(OnThumbTopTitleClicked);
        break;
    case HitBottomTitle:
        if (t->Selected())
            raise(OnThumbBottomTitleClicked);
        break;
    default:
        break;
    }

    // Selection.
    const bool marksOnly = handled || hit == HitOutside || hit == HitCheck
        || hit == HitRotateButtonLeft || hit == HitRotateButtonRight;
    // Check and rotate buttons leave the selection alone even without a handler. An info or rating
    // box click without a handler still selects. A negative index, for a thumb out of view, has no
    // place in a range.
    if (!marksOnly && idx >= 0)
        SelectByClick(idx, modifiers.testFlag(Qt::ShiftModifier),
                      modifiers.testFlag(Qt::ControlModifier));
    RefreshDisplay();

    if (!handled)
        InfoFollowClick(t);
    // Comes after the selection step because the menu is built from the selected thumbs, not from
    // the one clicked.
    if (!handled && hit == HitInfoBox && fPopupDefaultExplorer && IsFileSystemThumb(t))
        ShowFileContextMenu(QCursor::pos());

    // The index is read again here, since the handlers and the menu above may have changed the
    // visible order.
    if (OnThumbClicked)
        OnThumbClicked(this, t, GetThumbIdx(t));
    if (OnThumbClickedEX)
        OnThumbClickedEX(this, t, GetThumbIdx(t), thumbPoint.x(), thumbPoint.y(), hit);
}

// ==== File context menu ==========================================================================

namespace {

QStringList SelectedFilesAndFolders(const std::vector<TThumbEx*>& selected)
{
    QStringList files;
    for (const TThumbEx* t : selected) {
        // URL thumbs are left out, although IsFileSystemThumb accepts them, so a selection of URLs
        // alone yields no menu.
        if (t->SourceType() == st_File || t->SourceType() == st_Folder)
            files << t->SourceFileName();
    }
    return files;
}

} // namespace

// Builds the menu for the selected files and folders, or returns null when there are none. The
// caller owns it; the browser is its Qt parent as well, so it must be released before the browser
// goes.
std::unique_ptr<QMenu> TThumbsBrowser::CreateFileContextMenu()
{
    const QStringList files = SelectedFilesAndFolders(fSelectedThumbs);
    if (files.isEmpty())
        return nullptr;
    auto menu = std::make_unique<QMenu>(this);
    QAction* open = menu->addAction(QStringLiteral("Open"));
    open->setObjectName(QStringLiteral("actOpen"));
    // The file list is captured by value, so a selection that changes while the menu is open does
    // not change what the action works on. With the menu as context object, the connection ends
    // when the menu is destroyed.
    QObject::connect(open, &QAction::triggered, menu.get(), [files] {
        for (const QString& f : files)
            QDesktopServices::openUrl(QUrl::fromLocalFile(f));
    });
    QAction* show = menu->addAction(QStringLiteral("Show in File Manager"));
    show->setObjectName(QStringLiteral("actShowInFileManager"));
    QObject::connect(show, &QAction::triggered, menu.get(), [files] {
        // Opens the folder of the first file alone, even when the selection spans several. The
        // list cannot be empty here because of the early return above.
        QDesktopServices::openUrl(QUrl::fromLocalFile(TB_ParentFolder(files.first())));
    });
    menu->addSeparator();
    QAction* copy = menu->addAction(QStringLiteral("Copy"));
    copy->setObjectName(QStringLiteral("actCopy"));
    QObject::connect(copy, &QAction::triggered, menu.get(),
                     [files] { TB_CopyFilesToClipboard(files); });
    QAction* trash = menu->addAction(QStringLiteral("Move to Trash"));
    trash->setObjectName(QStringLiteral("actTrash"));
    // Asks first; what the trash refuses stays where it is.
    QObject::connect(trash, &QAction::triggered, menu.get(),
                     [files] { (void)TB_DeleteFiles(files, true, true); });
    return menu;
}

void TThumbsBrowser::ShowFileContextMenu(const QPoint& globalPos)
{
    std::unique_ptr<QMenu> menu = CreateFileContextMenu();
    if (!menu)
        return;
    // Taken before the menu runs, since an action may change the selection, and the check below
    // needs the files as they were.
    const QStringList files = SelectedFilesAndFolders(fSelectedThumbs);
    // A runner that is set takes the place of exec. It must be finished with the menu when it
    // returns, because the menu is destroyed right after.
    if (ContextMenuRunner)
        ContextMenuRunner(menu.get(), globalPos);
    else
        menu->exec(globalPos);
    menu.reset();
    // A reporting folder monitor brings such changes in by itself. Otherwise one missing file is
    // enough for a refresh, and the remaining ones need no test.
    if (FolderMonitor_Reporting())
        return;
    for (const QString& f : files) {
        if (!QFileInfo::exists(f)) {
            RefreshFolders();
            return;
        }
    }
}

// ==== Drops ======================================================================================

void TThumbsBrowser::MoveSelectedThumbs(TThumbsBrowser* sourceBrowser,
                                        TThumbsBrowser_DragDropTransferMode mode, int dropIdx)
{
    if (!sourceBrowser || sourceBrowser->SelectedCount() == 0)
        return;
    if (sourceBrowser == this && mode == dd_Move) {
        // A reference to the live visible list, which is reordered in place. Selected thumbs that
        // are hidden are not in it and so take no part in the move.
        auto& v = fVisibleThumbs.List();
        std::vector<TThumbEx*> moved;
        for (TThumbEx* t : v) {
            if (t->Selected())
                moved.push_back(t);
        }
        if (moved.empty())
            return;
        // The moved thumbs land, in their visible order, before the thumb the insertion mark
        // stood before (the first one at or after the drop position that stays where it is);
        // with none, at the end.
        TThumbEx* anchor = nullptr;
        // The anchor is kept as a pointer because the erasing shifts positions. For A B C D E with
        // B and D selected and a drop at 3, D is passed over and E becomes the anchor; A C E
        // remains and turns into A C B D E.
        for (int i = std::max(dropIdx, 0); i < int(v.size()); ++i) {
            if (!v[size_t(i)]->Selected()) {
                anchor = v[size_t(i)];
                break;
            }
        }
        for (TThumbEx* t : moved)
            v.erase(std::find(v.begin(), v.end(), t));
        v.insert(anchor ? std::find(v.begin(), v.end(), anchor) : v.end(), moved.begin(),
                 moved.end());
        // Each position may have changed, so the stored indexes are rewritten before the selected
        // index is worked out from them.
        for (size_t i = 0; i < v.size(); ++i)
            v[i]->SetLastVisibleIdx(int(i));
        fSelectedIndex = fSelectedThumbs.empty() ? -1 : GetThumbIdx(fSelectedThumbs.back());
    } else {
        // A copy, because deleting or deselecting a source edits that list. When copying within
        // one browser, the new thumbs join the same list, and the loop must not run on into them.
        const std::vector<TThumbEx*> sources = sourceBrowser->fSelectedThumbs;
        int pos = dropIdx;
        {
            // The lock covers just the creation of the thumbs; it ends with this block, before the
            // sources are deleted or deselected.
            UpdateLockGuard lock(this);
            for (TThumbEx* src : sources) {
                TThumbEx* nt
                    = CreateThumb(src->Originator(), true, [src](TThumbEx* t) { t->Assign(src); });
                if (!nt)
                    continue;
                auto& v = fVisibleThumbs.List();
                // Keeps the drop position within the list, which normally includes the new thumb
                // by now. With three thumbs, a fourth arriving at 3 and a drop at 1, it is taken
                // out at 3 and put in at 1.
                const int target = std::clamp(pos, 0, int(v.size()) - 1);
                const int from = fVisibleThumbs.IndexOf(nt);
                if (from >= 0 && from != target) {
                    v.erase(v.begin() + from);
                    v.insert(v.begin() + target, nt);
                    // Positions before the lower of the two are untouched, so renumbering starts
                    // there; in the example, 1 to 3 are rewritten.
                    for (int i = std::min(from, target); i < int(v.size()); ++i)
                        v[size_t(i)]->SetLastVisibleIdx(i);
                }
                // The marks go through this browser's own operations, so its lists follow whatever
                // Assign has done to the flags.
                CheckThumb(nt, src->Checked());
                RotateMarkThumb(nt, src->RotateMode());
                SetThumbSelected(nt, src->Selected());
                pos = GetThumbIdx(nt);
            }
        }
        for (TThumbEx* src : sources) {
            // Deleting one source may run handlers that remove another, so each is looked up again
            // before it is used.
            if (sourceBrowser->GetAbsoluteIdx(src) < 0)
                continue;
            if (mode == dd_Move)
                sourceBrowser->DeleteThumb(src);
            else
                sourceBrowser->SetThumbSelected(src, false);
        }
        // This browser is refreshed at the end in either case, so just a different source needs a
        // refresh of its own.
        if (sourceBrowser != this)
            sourceBrowser->RefreshDisplay();
    }
    fSortOutdated = true;
    fFilterOutdated = true;
    RefreshDisplay();
}

void TThumbsBrowser::DropFiles(const QStringList& names, TThumbsBrowser_DragDropTransferMode mode,
                               TThumbsBrowser* srcTB)
{
    // Without a current folder there is no target for the files.
    if (names.isEmpty() || fFolderCurrent.isEmpty())
        return;
    const QString folder = TB_IncludeBackslash(fFolderCurrent);
    // The expected name of the first file in this folder. It is replaced below when the operation
    // reports a different target, and is the thumb selected after the refresh.
    QString gotoName = folder + QFileInfo(names.first()).fileName();
    const QStringList shellList = TB_MakeShellFileList(names);
    if (shellList.isEmpty())
        return;
    TTB_Shell_OpOptions options;
    options.NameClash = ncm_Ask; // a clash is asked about: nothing is ever replaced
    const TTB_Shell_OpResult result = mode == dd_Move ? TB_MoveFilesTo(shellList, folder, options)
                                                      : TB_CopyFilesTo(shellList, folder, options);
    for (const TTB_Shell_FileResult& f : result.Files) {
        if (f.Source == names.first() && f.Ok() && !f.Target.isEmpty())
            gotoName = f.Target; // kept under another name
    }
    // The refresh has to come first, because the selection looks for a thumb by file name and the
    // new file has none until then. When the monitor reports, both steps are skipped and the
    // selection stays as it is.
    if (!FolderMonitor_Reporting()) {
        RefreshFolders();
        SelectThumbbyFileName(gotoName);
    }
    // After a move the source browser would still show files that have left; a copy changes
    // nothing there.
    if (mode == dd_Move && srcTB)
        srcTB->ReLoadFiles();
}

void TThumbsBrowser::DropFilesFromTB(TThumbsBrowser* srcTB,
                                     TThumbsBrowser_DragDropTransferMode mode)
{
    if (!srcTB || srcTB->SelectedCount() == 0)
        return;
    QStringList names;
    srcTB->GetFileNames_Selected(names);
    DropFiles(names, mode, srcTB);
}

void TThumbsBrowser::DropFilesFromExplorer(const QStringList& filenames,
                                           TThumbsBrowser_DragDropTransferMode mode)
{
    // There is no source browser here, so nothing is reloaded on the other side even after a move.
    DropFiles(filenames, mode, nullptr);
}
