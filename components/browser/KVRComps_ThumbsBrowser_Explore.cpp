// The exploring step of a loading run: the run's sources become thumbs of the browser, re-using
// the thumbs it already has (by name, date and size). The loader's thread body is in
// KVRComps_ThumbsBrowser_Loader.cpp.

#include "KVRComps_ThumbsBrowser.h"

#include "MainThread.h"
#include "Paths.h"

#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>
#include <utility>

#include <sys/stat.h>

namespace {

enum MatchKind : int { mkNotFound, mkChanged, mkUnchanged };

// A folder explored into a browser without thumbs has its thumbs made by several threads from
// this many entries on; a helper makes kMakeChunk thumbs at a time.
constexpr size_t kManyEntries = 4096;
constexpr size_t kMakeChunk = 256;

TSearchRec FromFindData(const TThumbsBrowser_ScanFilesThread_FindData& d)
{
    TSearchRec r;
    r.Name = d.Name;
    r.Time = d.Time;
    r.Size = d.Size;
    r.Attr = d.Attr;
    return r;
}

// A regular file or a folder (links followed): nothing else is ever explored.
bool IsFileOrFolder(const QString& path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}

} // namespace

void TThumbsLoader::Explore(const QString& theFolder, const QStringList* theFileList,
                            TThumbsBrowser_ScanFilesThread_FileList* theScannerList,
                            const QStringList* theWPDList, const QStringList* theUrlList)
{
    fRunningSynch = false;
    fFolder = theFolder;
    if (theFileList)
        fFileList = *theFileList;
    if (theUrlList)
        fUrlList = *theUrlList;
    if (theWPDList)
        fWPDList = *theWPDList;
    if (theScannerList) {
        fScannerList = std::move(*theScannerList);
        theScannerList->clear();
    }
    ExploreStep();
}

void TThumbsLoader::ExploreStep()
{
    TThumbsBrowser* b = fBrowser;
    TThumbsbrowser_LoadingType kind = tblt_Reload;
    if (b->fReBrowsingExistingPaths) {
        const QStringList paths = b->fBrowsedPaths;
        for (const QString& p : paths)
            ExploreFolder(p);
        fFolder.clear();
        if (!paths.isEmpty())
            kind = tblt_FileSystem;
    } else if (ExploreFolder(fFolder) || ExploreFileList() || ExploreScannerList()
               || ExploreUrlList()) {
        kind = tblt_FileSystem;
    }
    // The device objects in any case.
    if (ExploreWPDList())
        kind = tblt_WPD;
    fExploredKind = kind;
    b->fLastLoadingType = kind;
    b->ApplyVisibility(kind, &fInitThumbs);
    if (b->fSortOutdated)
        b->ResortThumbs();
    fInitThumbs.Clear();
    b->RefreshDisplay();
    if (fOnDebug)
        fOnDebug(this);
    if (fOnInitialized)
        fOnInitialized(this);
}

bool TThumbsLoader::ExploreFolder(const QString& folder)
{
    if (folder.isEmpty() || !IsFileOrFolder(folder))
        return false;
    const QString slashed = TB_IncludeBackslash(folder);
    fBrowser->fFolderCurrent = slashed;
    fBrowser->Paths_Add(slashed);
    // A folder's names are unique: explored into a browser without thumbs, none of its entries
    // can match one, and no entry is looked up.
    const bool mayExist = fBrowser->fThumbs.Count() > 0;
    std::vector<TThumbsBrowser_ScanFilesThread_FindData> entries;
    TB_ScanFolderEntries(slashed, entries);
    if (slashed != QStringLiteral("/")) {
        TThumbsBrowser_ScanFilesThread_FindData up;
        up.Name = QStringLiteral("..");
        up.Attr = faDirectory;
        TSearchRec parent;
        if (TB_FindSearchRec(TB_ParentFolder(slashed), parent))
            up.Time = parent.Time;
        entries.push_back(up);
    }
    if (!mayExist && entries.size() >= kManyEntries) {
        ExploreNewEntries(entries, slashed);
        return true;
    }
    for (const auto& e : entries)
        OfferRecord(FromFindData(e), slashed, true, false, mayExist);
    return true;
}

void TThumbsLoader::ExploreNewEntries(
    const std::vector<TThumbsBrowser_ScanFilesThread_FindData>& entries,
    const QString& folderSlashed)
{
    TThumbsBrowser* b = fBrowser;
    // The entries the browser takes, in the folder's order; each becomes a new thumb.
    std::vector<TSearchRec> taken;
    taken.reserve(entries.size());
    for (const auto& e : entries) {
        TSearchRec sr = FromFindData(e);
        if (b->AcceptFile(sr, sr.Name, Platform::ExtractFileExt(sr.Name))
            || b->AcceptFolder(sr, true))
            taken.push_back(std::move(sr));
    }
    // Their memory and the check marks' set are made ready at once.
    TBrowserThumb::Reserve(taken.size());
    b->fCheckedSet.reserve(b->fCheckedSet.size() + taken.size());
    // The thumbs are made from the sample by a few threads while this one waits (making one is
    // mostly writing its fresh memory); the rest, which allocates what the thumb keeps and may
    // run its handlers, is done on this thread.
    std::vector<std::unique_ptr<TBrowserThumb>> made(taken.size());
    // Their memory is taken here, on one thread (its pool has one lock); what is left unmade
    // goes back on the way out.
    std::vector<void*> memory(taken.size(), nullptr);
    const auto giveBack = qScopeGuard([&memory] {
        for (void* slot : memory) {
            if (slot)
                TBrowserThumb::operator delete(slot, sizeof(TBrowserThumb));
        }
    });
    for (void*& slot : memory)
        slot = TBrowserThumb::operator new(sizeof(TBrowserThumb));
    const auto make = [&](size_t i) {
        made[i] = b->MakeThumb(tborig_Auto, tbStore_Unspecified, std::exchange(memory[i], nullptr));
    };
    // What each thumb would work out from the sample on this thread (its caption rows, the
    // line height measured for the view) is worked out on the sample once, here.
    b->fSampleThumb->EnsureCaptions();
    b->fSampleThumb->RefreshDimensions();
    // A thread that runs out of memory leaves its thumbs unmade: they are made below, one by one.
    Platform::RunInChunks(made.size(), kMakeChunk, std::min<size_t>(3, made.size() / kManyEntries),
                          [&](size_t from, size_t to) {
                              for (size_t i = from; i < to; ++i)
                                  make(i);
                          });
    TBrowserThumb::DropReserve();
    // Listed in the folder's order on this thread, each as a thumb made alone would be.
    for (size_t i = 0; i < made.size(); ++i) {
        if (!made[i])
            make(i);
        made[i]->InitFromSearchRecord(taken[i], folderSlashed);
        TThumbEx* t = b->ListNewThumb(std::move(made[i]), false, -1, std::nullopt);
        if (!t)
            continue;
        if (t->SourceType() == st_FolderNav)
            b->fNavigatorThumb = t;
        t->SetExploringStatus(thbNotExplored);
        fInitThumbs.Add(t->SourceFileName(), t);
    }
}

bool TThumbsLoader::ExploreFileList()
{
    if (fFileList.isEmpty())
        return false;
    for (const QString& name : std::as_const(fFileList)) {
        TSearchRec sr;
        if (!IsFileOrFolder(name) || !TB_FindSearchRec(name, sr))
            continue;
        const QString folder = TB_ParentFolder(name);
        fBrowser->Paths_Add(folder);
        OfferRecord(sr, folder, false, false, true);
    }
    return true;
}

bool TThumbsLoader::ExploreScannerList()
{
    if (fScannerList.empty())
        return false;
    TTBThumbsList& all = fBrowser->fThumbs;
    for (const auto& rec : fScannerList) {
        const TSearchRec sr = FromFindData(rec->sr);
        TSearchRec withDate = sr;
        withDate.Time = rec->fdate;
        withDate.Size = rec->fsize;
        const int idx = all.IndexOf(rec->fname);
        int kind = mkNotFound;
        if (idx >= 0) {
            const TThumbEx* t = all.Items(idx);
            kind = std::abs(t->SourceFileDate() - rec->fdate) <= 1e-10
                    && t->SourceFileSize() == rec->fsize
                ? mkUnchanged
                : mkChanged;
        }
        CreateOrReuse(withDate, rec->fFolderSlashed, idx, kind);
    }
    fScannerList.clear();
    return true;
}

bool TThumbsLoader::ExploreUrlList()
{
    if (fUrlList.isEmpty())
        return false;
    for (const QString& u : std::as_const(fUrlList)) {
        if (!TB_IsUrl(u))
            continue;
        QString name, folder;
        if (!TB_UrlThumbName(u, name, folder))
            continue;
        TSearchRec sr;
        sr.Name = name;
        sr.Attr = faUrlRecord;
        sr.Size = 0;
        OfferRecord(sr, folder, false, true, true);
    }
    return true;
}

void TThumbsLoader::OfferRecord(const TSearchRec& sr, const QString& folderSlashed, bool folderMode,
                                bool isUrl, bool mayExist)
{
    (void)folderMode;
    TThumbsBrowser* b = fBrowser;
    const QString fullName = folderSlashed + sr.Name;
    const QString ext = Platform::ExtractFileExt(sr.Name);
    if (!b->AcceptFile(sr, sr.Name, ext) && !b->AcceptFolder(sr, true))
        return;
    // The navigation memory's thumbs are in the all-thumbs list too: one keyed lookup finds a
    // thumb wherever it is hidden.
    TTBThumbsList& all = b->fThumbs;
    const int idx = mayExist ? all.IndexOf(fullName) : -1;
    int kind = mkNotFound;
    if (idx >= 0) {
        const TThumbEx* t = all.Items(idx);
        if (isUrl)
            kind = mkUnchanged;
        else
            kind
                = std::abs(t->SourceFileDate() - sr.Time) <= 1e-10 && t->SourceFileSize() == sr.Size
                ? mkUnchanged
                : mkChanged; // a new size is a changed file, not a second one
    }
    CreateOrReuse(sr, folderSlashed, idx, kind);
}

TThumbEx* TThumbsLoader::CreateOrReuse(const TSearchRec& sr, const QString& folderSlashed, int idx,
                                       int matchKind)
{
    TThumbsBrowser* b = fBrowser;
    TThumbEx* t = nullptr;
    if (matchKind == mkNotFound || idx < 0) {
        t = b->CreateThumb(tborig_Auto, false,
                           [&](TThumbEx* nt) { nt->InitFromSearchRecord(sr, folderSlashed); });
        if (!t)
            return nullptr;
        if (t->SourceType() == st_FolderNav)
            b->fNavigatorThumb = t;
        t->SetExploringStatus(thbNotExplored);
    } else {
        t = b->fThumbs.Items(idx);
        if (matchKind == mkChanged) {
            if (b->fDB->Active())
                b->fDB->DeleteRcd(t->Unique_Name(), QUuid());
            t->InitFromSearchRecord(sr, folderSlashed);
            t->SetExploringStatus(thbNotExplored);
        }
    }
    fInitThumbs.Add(t->SourceFileName(), t);
    return t;
}
