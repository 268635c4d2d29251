// Lookups of thumbs by index, by file name and by pick condition; conversions between the index
// spaces (visible, absolute, selection, checked, rotation); browsed paths; the folder prompt.
//
// File names and folders compare exactly: the file system is case-sensitive, so "a.jpg" and
// "A.JPG" are two files and each finds its own thumb.

#include "KVRComps_ThumbsBrowser.h"

#include "KVRComps_ThumbsBrowser_utils.h"
#include "Prompts.h"

#include <stdexcept>

namespace {

// Finds thumbs in the browser's lists and translates positions between those lists. A conversion
// goes through the thumb pointer: the index is turned into a thumb, which is then looked up in the
// target list, so a miss at either step comes out as -1. Searches by file name and for the nearest
// match walk the visible list, while those by condition or unique id walk the full list and can
// reach hidden thumbs. The folder prompt stands apart, as it hands the chosen folder on to
// navigation.
int IndexIn(const std::vector<TThumbEx*>& list, const TThumbEx* t)
{
    if (!t)
        return -1;
    const auto it = std::find(list.begin(), list.end(), t);
    return it == list.end() ? -1 : int(it - list.begin());
}

} // namespace

// ==== Thumbs by file name ========================================================================

TThumbEx* TThumbsBrowser::Thumbat(const QString& FileName) const
{
    return Thumbat(GetThumbIdxbyFileName(FileName));
}

// Linear scan that stops at the first match, so when several visible thumbs share a source file
// the lowest index wins; GetThumbsByFileName collects them all.
int TThumbsBrowser::GetThumbIdxbyFileName(const QString& FileName) const
{
    if (FileName.isEmpty())
        return -1;
    const auto& v = fVisibleThumbs.List();
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i]->SourceFileName() == FileName)
            return int(i);
    }
    return -1;
}

// With bClearList false the matches are appended without a check for duplicates, so results of
// several names can be gathered in one list. An empty name is not refused here, unlike in
// GetThumbIdxbyFileName: it matches visible thumbs whose source name is empty.
void TThumbsBrowser::GetThumbsByFileName(const QString& FileName, std::vector<TThumbEx*>& theThumbs,
                                         bool bClearList) const
{
    if (bClearList)
        theThumbs.clear();
    for (TThumbEx* t : fVisibleThumbs.List()) {
        if (t->SourceFileName() == FileName)
            theThumbs.push_back(t);
    }
}

// ==== Index of a thumb ===========================================================================

// A thumb of another browser is never searched for: the search would overwrite its position
// hints, which belong to its own browser.
int TThumbsBrowser::GetThumbIdx(const TThumbEx* theThumb) const
{
    if (!theThumb || !theThumb->Visible() || theThumb->OwnerCanvas() != this)
        return -1;
    return fVisibleThumbs.IndexOf(theThumb);
}

int TThumbsBrowser::GetAbsoluteIdx(const TThumbEx* theThumb) const
{
    if (!theThumb || theThumb->OwnerCanvas() != this)
        return -1;
    return fThumbs.IndexOf(theThumb);
}

// ==== Lists by condition =========================================================================

void TThumbsBrowser::GetThumbsList(std::vector<TThumbEx*>* thumbList, TTB_SourceTypes sourcetypes,
                                   TTB_Browser_PickCondition condition,
                                   bool bIncludeInvisible) const
{
    // Matches are appended and the caller's earlier entries stay, so a list that is reused must be
    // cleared first.
    if (!thumbList)
        throw std::invalid_argument(
            "GetThumbsList: no list given (KVRComps_ThumbsBrowser_Lookups.cpp)");
    // An empty set of source types means no filter on type, not that nothing matches.
    const bool anyType = sourcetypes.IsEmpty();
    for (TThumbEx* t : fThumbs.List()) {
        if (!bIncludeInvisible && !t->Visible())
            continue;
        if (!anyType && !sourcetypes.Contains(t->SourceType()))
            continue;
        if (t->SatisfiesCondition(condition))
            thumbList->push_back(t);
    }
}

// Scans outward from Idx in both directions and returns the closer match, the lower index on a
// tie. From Idx 5 with matches at 3 and 8 the distances are 2 and 3, giving 3; with matches at 3
// and 7 both are 2, giving 3 again. Both scans start at Idx itself, so a thumb there that
// satisfies the condition is its own answer.
int TThumbsBrowser::FindNearest(int Idx, TTB_Browser_PickCondition condition) const
{
    const int n = fVisibleThumbs.Count();
    if (Idx < 0 || Idx >= n)
        return -1;
    int down = -1;
    for (int i = Idx; i < n; ++i) {
        if (fVisibleThumbs.Items(i)->SatisfiesCondition(condition)) {
            down = i;
            break;
        }
    }
    int up = -1;
    for (int i = Idx; i >= 0; --i) {
        if (fVisibleThumbs.Items(i)->SatisfiesCondition(condition)) {
            up = i;
            break;
        }
    }
    // Covers the case without any match too: up is then still -1.
    if (down < 0)
        return up;
    if (up >= 0 && Idx - up < down - Idx)
        return up;
    if (up >= 0 && Idx - up == down - Idx)
        return std::min(up, down);
    return down;
}

// ==== Browsed paths ==============================================================================

bool TThumbsBrowser::InPaths(const QString& theFilename) const
{
    if (theFilename.isEmpty())
        return false;
    const QString folder = TB_IncludeBackslash(TB_ParentFolder(theFilename));
    if (folder.isEmpty())
        return false;
    // Only the immediate parent folder is looked up; ancestors are not tried, so a file in a
    // subfolder is not matched through the folder above it.
    return fBrowsedFolderKeys.contains(TB_FolderKey(folder));
}

bool TThumbsBrowser::InPaths(const TThumbEx* theThumb, bool bCheckSourceType) const
{
    if (!theThumb)
        return false;
    if (bCheckSourceType && TB_SourceTypesNotInPaths().Contains(theThumb->SourceType()))
        return false;
    return InPaths(theThumb->SourceFileName());
}

QString TThumbsBrowser::GetBrowsedFolders(int Idx) const
{
    if (Idx < 0 || Idx >= fBrowsedPaths.size())
        return {};
    return fBrowsedPaths.at(Idx);
}

// ==== Index conversions ==========================================================================

int TThumbsBrowser::GetThumbIdxbySelectedIdx(int Idx) const
{
    if (Idx < 0 || Idx >= int(fSelectedThumbs.size()))
        return -1;
    // The result is also -1 for a valid Idx when the selected thumb is hidden, because GetThumbIdx
    // refuses thumbs that are not visible.
    return GetThumbIdx(fSelectedThumbs[size_t(Idx)]);
}

int TThumbsBrowser::GetThumbIdxbyCheckedIdx(int Idx) const
{
    if (Idx < 0 || Idx >= int(fCheckedThumbs.size()))
        return -1;
    return GetThumbIdx(fCheckedThumbs[size_t(Idx)]);
}

int TThumbsBrowser::GetSelectedThumbIdxfromThumbIdx(int Idx) const
{
    return IndexIn(fSelectedThumbs, Thumbat(Idx));
}

int TThumbsBrowser::GetCheckedThumbIdxfromThumbIdx(int Idx) const
{
    return IndexIn(fCheckedThumbs, Thumbat(Idx));
}

int TThumbsBrowser::GetAbsoluteIdxFromThumbIdx(int Idx) const
{
    return GetAbsoluteIdx(Thumbat(Idx));
}

int TThumbsBrowser::GetThumbIdxFromAbsoluteIdx(int absIdx) const
{
    return GetThumbIdx(ThumbAtAbsolute(absIdx));
}

int TThumbsBrowser::GetSelectedIdxFromAbsoluteIdx(int absIdx) const
{
    // Visibility is not tested on this path, so a hidden thumb that is still selected yields its
    // position, though GetThumbIdxbySelectedIdx returns -1 for that position.
    return IndexIn(fSelectedThumbs, ThumbAtAbsolute(absIdx));
}

int TThumbsBrowser::GetCheckedIdxFromAbsoluteIdx(int absIdx) const
{
    return IndexIn(fCheckedThumbs, ThumbAtAbsolute(absIdx));
}

int TThumbsBrowser::GetRotatedIdxFromAbsoluteIdx(int absIdx) const
{
    return IndexIn(frotatedThumbs, ThumbAtAbsolute(absIdx));
}

// ==== Thumb data by index ========================================================================

QImage TThumbsBrowser::GetThumbImage(int Idx) const
{
    const TThumbEx* t = Thumbat(Idx);
    return t ? t->IEBitmap() : QImage();
}

const TTB_IOParams* TThumbsBrowser::GetThumbIOParams(int Idx) const
{
    TThumbEx* t = Thumbat(Idx);
    return t ? t->IOParams() : nullptr;
}

TTB_Thumb_RotationMode TThumbsBrowser::GetThumbRotated(int Idx) const
{
    const TThumbEx* t = Thumbat(Idx);
    return t ? t->RotateMode() : TRmNone;
}

// ==== Folder prompt ==============================================================================

bool TThumbsBrowser::PromptForFolder()
{
    const std::optional<QString> chosen
        = Platform::CurrentPrompts().ChooseFolder(QStringLiteral("Select Folder"), fFolderCurrent);
    // No value and an empty path both count as no choice, and the current folder is left alone.
    if (!chosen || chosen->isEmpty())
        return false;
    // Browsing the folder makes it FolderCurrent.
    NavigateToFolder(TB_IncludeBackslash(*chosen));
    return true;
}

TThumbEx* TThumbsBrowser::ThumbByUniqueID(const QUuid& id) const
{
    for (TThumbEx* t : fThumbs.List()) {
        if (t->UniqueID() == id)
            return t;
    }
    return nullptr;
}
