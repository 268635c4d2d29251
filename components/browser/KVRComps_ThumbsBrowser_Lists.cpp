// Acceptance tests, visibility, sort, thumb creation and deletion, navigation memory and the
// invariants of the thumb lists.

#include "KVRComps_ThumbsBrowser.h"

#include "KVRComps_ThumbsBrowser_utils.h"

#include <QFileInfo>
#include <QSet>

namespace {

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
    bool multi = false;
    QStringList readable;
    QStringList userExts;

    bool Accept(const QString& name, const QString& ext) const
    {
        if (!exclude.isEmpty() && TB_ExtMatchesFilter(ext, exclude, multi))
            return false;
        if (filter == QStringLiteral("[*.*]"))
            return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..");
        const bool readableExt = TB_TextInArrayShell(ext, readable, readable.size())
            || TB_TextInArrayShell(ext, userExts, userExts.size());
        return readableExt && TB_ExtMatchesFilter(ext, filter, multi);
    }
};

bool IsFileSystemType(TTB_SourceType st)
{
    return st == st_File || st == st_Folder || st == st_URL;
}

} // namespace

TThumbsBrowser_ScanFiles_CheckFileExt_InFilter TThumbsBrowser::MakeScanFilter() const
{
    auto snap = std::make_shared<FileNameFilter>();
    snap->filter = fFilter;
    snap->exclude = fFilterExclude;
    snap->multi = fFilter_AllowMultiExt;
    snap->readable = TB_ReadableExts();
    for (const auto& f : fUserFileFormats_Read)
        snap->userExts.append(f.Extension);
    return
        [snap](bool& in, const QString& name, const QString& ext) { in = snap->Accept(name, ext); };
}

bool TThumbsBrowser::AcceptFileName(const QString& name, const QString& ext) const
{
    FileNameFilter f;
    f.filter = fFilter;
    f.exclude = fFilterExclude;
    f.multi = fFilter_AllowMultiExt;
    f.readable = TB_ReadableExts();
    for (const auto& uf : fUserFileFormats_Read)
        f.userExts.append(uf.Extension);
    return f.Accept(name, ext);
}

bool TThumbsBrowser::AcceptFile(const TSearchRec& sr, const QString& name, const QString& ext) const
{
    if (!fFileThumbs)
        return false;
    if (IsHiddenName(sr.Name) && !fFileOptions.HiddenFiles)
        return false;
    return AcceptFileName(name, ext);
}

bool TThumbsBrowser::AcceptFolder(const TSearchRec& sr, bool bAllowUpNav) const
{
    if (sr.Attr == faUrlRecord || !(sr.Attr & faDirectory))
        return false;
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

// ==== Lookups ====================================================================================

TThumbEx* TThumbsBrowser::Thumbat(int visibleIdx) const
{
    if (visibleIdx < 0 || visibleIdx >= fVisibleThumbs.Count())
        return nullptr;
    return fVisibleThumbs.Items(visibleIdx);
}

TThumbEx* TThumbsBrowser::ThumbAtAbsolute(int absIdx) const
{
    if (absIdx < 0 || absIdx >= fThumbs.Count())
        return nullptr;
    return fThumbs.Items(absIdx);
}

// ==== Creation and deletion ======================================================================

void TThumbsBrowser::DefaultCheck(TThumbEx* thumb) const
{
    thumb->Events_Lock();
    thumb->SetChecked(fThumbDefaultChecked);
    thumb->Events_UnLock();
}

TThumbEx* TThumbsBrowser::CreateThumb(TTB_Thumb_Originator originator, bool bVisible,
                                      const std::function<void(TThumbEx*)>& init)
{
    auto thumb = std::make_unique<TBrowserThumb>(originator, this, false);
    thumb->Assign(fSampleThumb.get());
    thumb->SetOriginator(originator);
    thumb->Events_Lock();
    thumb->SetVisible(false);
    thumb->SetSelected(false);
    thumb->Events_UnLock();
    if (init)
        init(thumb.get());
    DefaultCheck(thumb.get());
    if (OnThumbCanAdd) {
        bool cancel = false;
        OnThumbCanAdd(this, thumb.get(), cancel);
        if (cancel)
            return nullptr;
    }
    TThumbEx* t = thumb.release();
    fThumbs.Add(t->SourceFileName(), t);
    if (t->Checked())
        fCheckedThumbs.push_back(t);
    fSortOutdated = true;
    if (bVisible)
        ShowThumb(t);
    if (OnThumbAdded)
        OnThumbAdded(this, t, t->Visible() ? fVisibleThumbs.IndexOf(t) : -1);
    return t;
}

void TThumbsBrowser::RemoveFromMarkLists(TThumbEx* thumb)
{
    auto drop = [thumb](std::vector<TThumbEx*>& list) { std::erase(list, thumb); };
    drop(fSelectedThumbs);
    drop(fCheckedThumbs);
    drop(frotatedThumbs);
    drop(fHiddenThumbs_Filter);
    drop(fHiddenThumbs_User);
}

void TThumbsBrowser::DeleteThumbAt(int absIdx)
{
    TThumbEx* t = ThumbAtAbsolute(absIdx);
    if (!t)
        return;
    if (t->Visible())
        fVisibleThumbs.Remove(t);
    RemoveFromMarkLists(t);
    if (fHiddenThumbs_NavMem.Count() > 0)
        fHiddenThumbs_NavMem.Remove(t);
    if (fNavigatorThumb == t)
        fNavigatorThumb = nullptr;
    if (t->Selected())
        fSelectedIndex = -1;
    fThumbs.Delete(absIdx);
    delete t;
}

void TThumbsBrowser::DeleteThumb(TThumbEx* theThumb)
{
    DeleteThumbAt(fThumbs.IndexOf(theThumb));
}

void TThumbsBrowser::ClearThumbs_All()
{
    StopBrowsing();
    fVisibleThumbs.Clear();
    fSelectedThumbs.clear();
    fCheckedThumbs.clear();
    frotatedThumbs.clear();
    fHiddenThumbs_Filter.clear();
    fHiddenThumbs_User.clear();
    fHiddenThumbs_NavMem.Clear();
    fNavigatorThumb = nullptr;
    fSelectedIndex = -1;
    const std::vector<TThumbEx*> all = fThumbs.List();
    fThumbs.Clear();
    for (TThumbEx* t : all)
        delete t;
    RefreshDisplay();
}

// ==== Visibility and marks =======================================================================

void TThumbsBrowser::ShowThumb(TThumbEx* theThumb)
{
    if (!theThumb || fThumbs.IndexOf(theThumb) < 0)
        return;
    std::erase(fHiddenThumbs_Filter, theThumb);
    std::erase(fHiddenThumbs_User, theThumb);
    // The Visible flag mirrors membership of the visible list, so a hidden thumb is shown
    // without searching the list.
    if (!theThumb->Visible()) {
        fVisibleThumbs.Add(theThumb);
        fSortOutdated = true;
    }
    theThumb->Events_Lock();
    theThumb->SetVisible(true);
    theThumb->Events_UnLock();
}

void TThumbsBrowser::HideThumb(TThumbEx* theThumb, int cause)
{
    if (!theThumb || fThumbs.IndexOf(theThumb) < 0)
        return;
    if (theThumb->Visible())
        fVisibleThumbs.Remove(theThumb);
    auto& list = cause == 0 ? fHiddenThumbs_Filter : fHiddenThumbs_User;
    if (std::find(list.begin(), list.end(), theThumb) == list.end())
        list.push_back(theThumb);
    theThumb->Events_Lock();
    theThumb->SetVisible(false);
    theThumb->Events_UnLock();
}

void TThumbsBrowser::SelectThumb(TThumbEx* theThumb, bool bSelected)
{
    if (!theThumb || fThumbs.IndexOf(theThumb) < 0)
        return;
    std::erase(fSelectedThumbs, theThumb);
    if (bSelected)
        fSelectedThumbs.push_back(theThumb);
    theThumb->Events_Lock();
    theThumb->SetSelected(bSelected);
    theThumb->Events_UnLock();
    fSelectedIndex = bSelected ? fVisibleThumbs.IndexOf(theThumb) : -1;
}

void TThumbsBrowser::CheckThumb(TThumbEx* theThumb, bool bChecked)
{
    if (!theThumb || fThumbs.IndexOf(theThumb) < 0)
        return;
    std::erase(fCheckedThumbs, theThumb);
    if (bChecked)
        fCheckedThumbs.push_back(theThumb);
    theThumb->Events_Lock();
    theThumb->SetChecked(bChecked);
    theThumb->Events_UnLock();
}

void TThumbsBrowser::RotateMarkThumb(TThumbEx* theThumb, TTB_Thumb_RotationMode mode)
{
    if (!theThumb || fThumbs.IndexOf(theThumb) < 0)
        return;
    std::erase(frotatedThumbs, theThumb);
    if (mode != TRmNone)
        frotatedThumbs.push_back(theThumb);
    theThumb->Events_Lock();
    theThumb->SetRotateMode(mode);
    theThumb->Events_UnLock();
}

void TThumbsBrowser::RemoveFromNavMem(const std::vector<TThumbEx*>& thumbs)
{
    if (thumbs.empty() || fHiddenThumbs_NavMem.Count() == 0)
        return;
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
    QSet<TThumbEx*> inMemory;
    for (TThumbEx* t : fHiddenThumbs_NavMem.List())
        inMemory.insert(t);
    const std::vector<TThumbEx*> all = fThumbs.List();
    for (TThumbEx* t : all) {
        if (!IsFileSystemType(t->SourceType()) || t->Originator() != tborig_Auto
            || inMemory.contains(t))
            continue;
        if (fHiddenThumbs_NavMem.Count() >= fNavMemoryMaxThumbs) {
            DeleteThumb(t);
            continue;
        }
        std::erase(fHiddenThumbs_Filter, t);
        std::erase(fHiddenThumbs_User, t);
        std::erase(fSelectedThumbs, t);
        t->Events_Lock();
        t->SetVisible(false);
        t->SetSelected(false);
        t->Events_UnLock();
        fHiddenThumbs_NavMem.Add(t->SourceFileName(), t);
        inMemory.insert(t);
    }
    // The hidden ones leave the visible list in one pass.
    auto& v = fVisibleThumbs.List();
    std::erase_if(v, [](const TThumbEx* t) { return !t->Visible(); });
    for (size_t i = 0; i < v.size(); ++i)
        v[i]->SetLastVisibleIdx(int(i));
    fSelectedIndex = -1;
    Paths_Clear();
}

void TThumbsBrowser::ApplyVisibility(TThumbsbrowser_LoadingType kind,
                                     const TNamedList<TThumbEx>* explored)
{
    UpdateLockGuard lock(this);
    if (kind == tblt_FileSystem && fReBrowsingExistingPaths) {
        // A refresh of the browsed folders drops the thumbs whose file or folder is gone.
        for (int i = fThumbs.Count() - 1; i >= 0; --i) {
            TThumbEx* t = fThumbs.Items(i);
            const TTB_SourceType st = t->SourceType();
            if ((st == st_File || st == st_Folder) && !QFileInfo::exists(t->SourceFileName())) {
                fDB->DeleteRcd(t->Unique_Name(), QUuid());
                DeleteThumbAt(i);
            }
        }
    }
    if (kind == tblt_Reload) {
        // A reload loads every visible thumb again and drops those whose source is gone.
        for (int i = fThumbs.Count() - 1; i >= 0; --i) {
            TThumbEx* t = fThumbs.Items(i);
            const TTB_SourceType st = t->SourceType();
            if ((st == st_File || st == st_Folder) && !QFileInfo::exists(t->SourceFileName())) {
                fDB->DeleteRcd(t->Unique_Name(), QUuid());
                DeleteThumbAt(i);
                continue;
            }
            if (fVisibleThumbs.IndexOf(t) >= 0 && TB_SourceTypesLoadable().Contains(st))
                t->SetExploringStatus(thbNotExplored);
        }
    }
    if (explored) {
        std::vector<TThumbEx*> shown;
        for (TThumbEx* t : explored->List()) {
            if (fThumbs.IndexOf(t) < 0)
                continue;
            ShowThumb(t);
            shown.push_back(t);
        }
        RemoveFromNavMem(shown);
    }
}

void TThumbsBrowser::ResortThumbs()
{
    auto& v = fVisibleThumbs.List();
    if (v.empty() || fSortType == stNotSorted) {
        fSortOutdated = v.empty() ? fSortOutdated : false;
        return;
    }
    auto byName = [](const TThumbEx* a, const TThumbEx* b) {
        const int c
            = QString::localeAwareCompare(a->SourceFileNameShort(), b->SourceFileNameShort());
        return c != 0 ? c : QString::compare(a->SourceFileName(), b->SourceFileName());
    };
    auto cmp = [&](const TThumbEx* a, const TThumbEx* b) -> int {
        switch (fSortType) {
        case stDateA:
        case stDateD:
            if (a->SourceFileDate() != b->SourceFileDate())
                return a->SourceFileDate() < b->SourceFileDate() ? -1 : 1;
            return byName(a, b);
        case stSizeA:
        case stSizeD:
            if (a->SourceFileSize() != b->SourceFileSize())
                return a->SourceFileSize() < b->SourceFileSize() ? -1 : 1;
            return byName(a, b);
        default:
            return byName(a, b);
        }
    };
    const bool descending = fSortType == stNameD || fSortType == stDateD || fSortType == stSizeD;
    std::stable_sort(v.begin(), v.end(), [&](const TThumbEx* a, const TThumbEx* b) {
        const int c = cmp(a, b);
        return descending ? c > 0 : c < 0;
    });
    for (size_t i = 0; i < v.size(); ++i)
        v[i]->SetLastVisibleIdx(int(i));
    fSortOutdated = false;
}

// ==== Invariants =================================================================================

bool TThumbsBrowser::CheckListInvariants(QString* why) const
{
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
        if (t->Visible() != visible.contains(t))
            return fail(QStringLiteral("Visible flag wrong: %1").arg(t->SourceFileName()));
    }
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
    for (const TThumbEx* t : all) {
        if (checked.contains(t) != t->Checked())
            return fail(QStringLiteral("check list and mark differ"));
    }
    if (fNavigatorThumb && !all.contains(fNavigatorThumb))
        return fail(QStringLiteral("navigator thumb not owned"));
    return true;
}
