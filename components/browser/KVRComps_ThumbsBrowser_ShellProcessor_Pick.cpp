// Picking file lists from the thumbs of the attached browser, and grouping them into date nodes.

#include "KVRComps_ThumbsBrowser_ShellProcessor.h"

#include "KVRComps_ThumbsBrowser.h"

#include "KVRComps_ThumbsBrowser_Const.h"
#include "KVRComps_ThumbsBrowser_Thumbs.h"

#include <cmath>
#include <unordered_map>

namespace {

// The parts of a decoded date. ok must be tested before the numbers are used: two dates that
// failed to decode could otherwise look equal through their zero defaults.
struct Ymd
{
    int y = 0, m = 0, d = 0;
    bool ok = false;
};

Ymd Decode(TDateTime t)
{
    Ymd r;
    r.ok = Platform::DecodeDate(t, r.y, r.m, r.d);
    return r;
}

// A date range compares whole days: both bounds taken without their time and included.
bool InDateRange(TDateTime date, TDateTime start, TDateTime end)
{
    // An invalid date or bound matches nothing, so a half-set range selects no thumbs instead of
    // being open on one side.
    if (!Platform::IsValidDateTime(date) || !Platform::IsValidDateTime(start)
        || !Platform::IsValidDateTime(end))
        return false;
    // With a start of 10 March 18:00, a file dated 10 March 09:00 still matches, because both are
    // cut to 10 March. A start day after the end day matches nothing.
    const TDateTime day = Platform::DateOf(date);
    return Platform::DateOf(start) <= day && day <= Platform::DateOf(end);
}

// The key under which a date joins a node of the grouping; nothing for fn_PickNone or a date
// that cannot be decoded (such a date never matches a node).
std::optional<qint64> NodeKey(TDateTime date, TTB_Shell_FolderNodes_PickMode mode)
{
    // Keys are comparable only within one mode: 3 is March in one mode and the third day of a
    // month in another.
    const Ymd v = Decode(date);
    if (!v.ok)
        return std::nullopt;
    switch (mode) {
    case fn_PickNone:
        return std::nullopt;
    case fn_PicksameYear:
        return v.y;
    case fn_PicksameMonth:
        // The year is not part of this key, so March 2023 and March 2024 both give 3 and share a
        // node.
        return v.m;
    case fn_PicksameDay:
        return v.d;
    case fn_PicksameYearMonth:
        return qint64(v.y) * 100 + v.m;
    case fn_PickSameDate:
        // Two decimal places each for month and day keep the keys distinct: 15 March 2024 becomes
        // 202403, then 20240315.
        return (qint64(v.y) * 100 + v.m) * 100 + v.d;
    }
    return std::nullopt;
}

// Folders and the up-folder entries are never files to import: the grouping into destination
// folders leaves them out.
bool IsFolderLike(const TThumbEx* t)
{
    const TTB_SourceType st = t->SourceType();
    return st == st_Folder || st == st_FolderNav || st == st_WPDFolder || st == st_WPDFolderNav;
}

} // namespace

QString TThumbsBrowserShellProcessor::PickEntry(const TThumbEx* theThumb) const
{
    if (!theThumb)
        return QString();
    const TTB_SourceType st = theThumb->SourceType();
    // These items are named by their position in AllThumbs, not in the visible list that a pick
    // may have walked. The entry therefore reflects the order of that list at the time of the
    // call. Without a browser the position is -1.
    if (st == st_WIA || st == st_WPDFile || st == st_WPDFolder) {
        const TThumbsBrowser* b = AttachedBrowser();
        const int abs = b ? b->AllThumbs().IndexOf(theThumb) : -1;
        return st == st_WIA ? TB_MakeWIAPath(abs) : TB_MakeWPDPath(abs);
    }
    return theThumb->SourceFileName();
}

// Tests one thumb against the mode alone. The browser condition is applied separately by
// SH_OP_GetThumbList.
bool TThumbsBrowserShellProcessor::PickModeMatches(const TThumbEx* t, TTB_Shell_PickMode om) const
{
    if (!t)
        return false;
    // The two lambdas separate the mode families: fileDate reads the plain file date, while usable
    // goes through UsableDate, which prefers an Exif date from MinExifYear on and falls back to
    // the file date. They decode only when a case calls them.
    const auto fileDate = [&] { return Decode(t->SourceFileDate()); };
    const auto usable = [&] { return Decode(UsableDate(t)); };
    // An undecodable Compare_Date makes the year, month and day cases false through ref.ok. The
    // range, source type and list modes do not depend on it.
    const Ymd ref = Decode(Compare_Date);
    switch (om) {
    // Nothing is left to test for these modes: SH_OP_GetThumbList has already chosen the matching
    // list of the browser.
    case omPickAll:
    case omPickSelected:
    case omPickChecked:
    case omPickRotated:
        return true;
    case omPicksameYear: {
        const Ymd v = fileDate();
        return v.ok && ref.ok && v.y == ref.y;
    }
    case omPicksameMonth: {
        const Ymd v = fileDate();
        return v.ok && ref.ok && v.m == ref.m;
    }
    case omPicksameDay: {
        const Ymd v = fileDate();
        return v.ok && ref.ok && v.d == ref.d;
    }
    case omPicksameYearMonth: {
        const Ymd v = fileDate();
        return v.ok && ref.ok && v.y == ref.y && v.m == ref.m;
    }
    case omPickSameDate: {
        const Ymd v = fileDate();
        return v.ok && ref.ok && v.y == ref.y && v.m == ref.m && v.d == ref.d;
    }
    // Range modes use their own two bounds and ignore Compare_Date.
    case omPickSameDateRange:
        return InDateRange(t->SourceFileDate(), Compare_DateRange_Start, Compare_DateRange_End);
    case omPickSameDatetime:
        // The values are floating point, so a small tolerance stands in for equality and absorbs
        // rounding.
        return std::fabs(t->SourceFileDate() - Compare_Date) <= 1e-10;
    case omPickSameExifYear: {
        const Ymd v = usable();
        return v.ok && ref.ok && v.y == ref.y;
    }
    case omPicksameExifMonth:
    case omPicksameExifDay:
        return false;
    case omPickSameExifYearMonth: {
        const Ymd v = usable();
        return v.ok && ref.ok && v.y == ref.y && v.m == ref.m;
    }
    case omPickSameExifDate: {
        const Ymd v = usable();
        return v.ok && ref.ok && v.y == ref.y && v.m == ref.m && v.d == ref.d;
    }
    case omPickSameExifDateRange:
        return InDateRange(UsableDate(t), Compare_DateRange_Start, Compare_DateRange_End);
    case omPickFolders:
        return t->SourceType() == st_Folder;
    case omPickFiles:
        return t->SourceType() == st_File;
    case omPickUrls:
        return t->SourceType() == st_URL;
    case omPickWia:
        return t->SourceType() == st_WIA;
    case omPickWPDFolders:
        return t->SourceType() == st_WPDFolder;
    case omPickWPDFiles:
        return t->SourceType() == st_WPDFile;
    }
    return false;
}

// The result keeps the order of the source list and borrows its thumbs: the pointers must not be
// used after the browser has dropped them. It is empty when no browser is attached.
std::vector<TThumbEx*>
TThumbsBrowserShellProcessor::SH_OP_GetThumbList(TTB_Shell_PickMode om,
                                                 TTB_Browser_PickCondition condition) const
{
    std::vector<TThumbEx*> out;
    const TThumbsBrowser* b = AttachedBrowser();
    if (!b)
        return out;
    // Modes other than the three below filter the visible thumbs. This points at the browser's own
    // list without copying it, so the list must not change during the loop.
    const std::vector<TThumbEx*>* offered = &b->VisibleThumbs().List();
    if (om == omPickSelected)
        offered = &b->SelectedThumbs();
    else if (om == omPickChecked)
        offered = &b->CheckedThumbs();
    else if (om == omPickRotated)
        offered = &b->RotatedThumbs();
    for (TThumbEx* t : *offered) {
        if (t && PickModeMatches(t, om) && t->SatisfiesCondition(condition))
            out.push_back(t);
    }
    return out;
}

// Replaces the content of fl with one entry for each picked thumb, in pick order, so positions in
// fl match those SH_OP_GetThumbList would give for the same arguments.
void TThumbsBrowserShellProcessor::SH_OP_GetFilenameList(QStringList& fl, TTB_Shell_PickMode om,
                                                         TTB_Browser_PickCondition condition) const
{
    fl.clear();
    const std::vector<TThumbEx*> picked = SH_OP_GetThumbList(om, condition);
    fl.reserve(qsizetype(picked.size()));
    for (const TThumbEx* t : picked)
        fl << PickEntry(t);
}

void TThumbsBrowserShellProcessor::SH_OP_GetFilenameList_Checked(QStringList& fl) const
{
    SH_OP_GetFilenameList(fl, omPickChecked, IfNo_condition);
}

void TThumbsBrowserShellProcessor::SH_OP_GetFilenameList_Selected(QStringList& fl) const
{
    SH_OP_GetFilenameList(fl, omPickSelected, IfNo_condition);
}

TTB_Shell_Tree_Folder_Node
TThumbsBrowserShellProcessor::SH_Node_Folder_DefineNew(const QString& theRelativePAth)
{
    TTB_Shell_Tree_Folder_Node n;
    n.node_relativepath = theRelativePAth;
    // The clock is read once so that the three dates of the node are identical.
    const TDateTime now = Platform::Now();
    n.node_info.Date = now;
    n.node_info.Date_EXIF = now;
    n.node_info.Date_Used = now;
    n.FilesCount = 0;
    n.FolderIdx = -1;
    return n;
}

// Only Date_Used decides, whichever of the file or Exif date it was taken from.
bool TThumbsBrowserShellProcessor::SH_Nodes_CompareDate(const TTB_Shell_Tree_Folder_Node& node1,
                                                        const TTB_Shell_Tree_Folder_Node& node2,
                                                        TTB_Shell_FolderNodes_PickMode checkmode)
{
    if (checkmode == fn_PickNone)
        return false;
    const std::optional<qint64> k1 = NodeKey(node1.node_info.Date_Used, checkmode);
    const std::optional<qint64> k2 = NodeKey(node2.node_info.Date_Used, checkmode);
    // Both keys must exist before they are compared, since two empty optionals would count as
    // equal and join undecodable dates.
    return k1 && k2 && *k1 == *k2;
}

// Returns the index of the node that holds the candidate's date, appending a copy of the candidate
// when none matches. With fn_PickNone it appends each time.
int TThumbsBrowserShellProcessor::SH_Nodes_CheckAddFolder(
    TTB_Shell_Tree_Folders_NodeArray& dl, const TTB_Shell_Tree_Folder_Node& theCandidateNode,
    TTB_Shell_FolderNodes_PickMode checkmode)
{
    if (checkmode != fn_PickNone) {
        // The signed index lets the loop end below zero, which also covers an empty array.
        for (int i = int(dl.size()) - 1; i >= 0; --i)
            if (SH_Nodes_CompareDate(theCandidateNode, dl[size_t(i)], checkmode))
                return i;
    }
    dl.push_back(theCandidateNode);
    return int(dl.size()) - 1;
}

void TThumbsBrowserShellProcessor::SH_OP_GetTreeNodes_byDate(
    TTB_Shell_Tree_Folders_NodeArray& dl, TTB_Shell_FolderNodes_PickMode mode, bool IgnoreExif,
    TTB_Browser_PickCondition condition) const
{
    dl.clear();
    if (!CheckAttachedBrowser())
        return;
    SH_GetTreeNodes_byDate(dl, AttachedBrowser()->VisibleThumbs().List(), mode, IgnoreExif,
                           condition);
}

// Nodes appear in the order in which their dates are first met, and files within a node in the
// order of thumbs. A node is made before the condition is tested, so a date whose thumbs all fail
// it still yields a node with FilesCount 0.
void TThumbsBrowserShellProcessor::SH_GetTreeNodes_byDate(TTB_Shell_Tree_Folders_NodeArray& dl,
                                                          const std::vector<TThumbEx*>& thumbs,
                                                          TTB_Shell_FolderNodes_PickMode mode,
                                                          bool IgnoreExif,
                                                          TTB_Browser_PickCondition condition) const
{
    dl.clear();
    // Each date key has at most one node, so a hash on the key finds the node the search from
    // the last node to the first would find.
    std::unordered_map<qint64, int> byKey;
    const TDateTime created = Platform::Now();
    for (size_t i = 0; i < thumbs.size(); ++i) {
        const TThumbEx* t = thumbs[i];
        if (!t || IsFolderLike(t))
            continue;
        TDateTime date = t->SourceFileDate();
        bool exifDated = false;
        // exifDated remembers which date was chosen, so that the node and its file entries store
        // it in the matching field.
        if (!IgnoreExif && TB_IsDateFromYear(MinExifYear, t->SourceExifFileDate())) {
            date = t->SourceExifFileDate();
            exifDated = true;
        }
        int nodeIdx = -1;
        // Without a key, under fn_PickNone or for an undecodable date, the lookup is skipped and
        // the thumb gets a node of its own.
        const std::optional<qint64> key = NodeKey(date, mode);
        if (key) {
            const auto it = byKey.find(*key);
            if (it != byKey.end())
                nodeIdx = it->second;
        }
        if (nodeIdx < 0) {
            TTB_Shell_Tree_Folder_Node cand;
            cand.node_info.Date = created;
            cand.node_info.Date_EXIF = created;
            cand.FolderIdx = -1;
            cand.node_info.Date_Used = date;
            if (exifDated)
                cand.node_info.Date_EXIF = date;
            else
                cand.node_info.Date = date;
            dl.push_back(std::move(cand));
            nodeIdx = int(dl.size()) - 1;
            if (key)
                byKey.emplace(*key, nodeIdx);
        }
        if (!t->SatisfiesCondition(condition))
            continue;
        // The reference is taken after any push_back above, which may move the nodes in memory,
        // and is not kept beyond this pass.
        TTB_Shell_Tree_Folder_Node& node = dl[size_t(nodeIdx)];
        ++node.FilesCount;
        // Growing in steps avoids a resize for each file: the first file makes 11 slots, the
        // twelfth makes 22. Until the final trim FilesCount, not Files.size(), tells how many are
        // filled.
        if (int(node.Files.size()) < node.FilesCount)
            node.Files.resize(size_t(node.FilesCount) + 10);
        TTB_Shell_Tree_File_Node& e = node.Files[size_t(node.FilesCount) - 1];
        e.node_info.Date_Used = date;
        if (exifDated)
            e.node_info.Date_EXIF = date;
        else
            e.node_info.Date = date;
        // The index counts skipped thumbs too, so it leads back into the thumbs passed in: with a
        // folder first, the first file gets 1.
        e.idx = quint32(i);
    }
    // Only the entries in use are kept.
    for (TTB_Shell_Tree_Folder_Node& node : dl)
        node.Files.resize(size_t(node.FilesCount));
}
