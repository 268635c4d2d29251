// Cut, copy and paste of files, folders and internet addresses through the internal list and the
// system clipboard.
//
// A paste copies the copy entries and moves the cut entries with the safe list operations (a name
// clash is asked about, nothing is replaced, a folder never goes into itself or below itself, a
// moved source goes only after its copy is complete and on disk) and saves the addresses in their
// own format. Afterwards the moved entries leave the internal list and the system clipboard is
// emptied, as file managers do after a paste of cut files; cut entries that failed or were not
// reached stay cut, on both, for another paste.

#include "KVRComps_ThumbsBrowser_ShellProcessor.h"
#include "KVRComps_ThumbsBrowser_ShellProcessor_Private.h"

#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_Const.h"
#include "KVRComps_ThumbsBrowser_utils.h"

#include "Clipboard.h"

#include <cerrno>

using namespace Platform;
using namespace ShellProcessorDetail;

namespace {

using Reports = Processor::TTB_Shell_EntryReports;

const TTB_Shell_FileTypes kFilesAndFolders { shft_File, shft_Folder };
const TTB_Shell_FileTypes kShownEntries { shft_File, shft_Folder, shft_Url };

// The positions (in the internal list) of the entries of one operation that pass the filter,
// from the last to the first, as the list operations take them.
std::vector<int> PositionsOf(const TTB_Shell_ClipboardRecord& rcd,
                             const std::function<bool(const TTB_Shell_ClipboardItem&)>& test)
{
    std::vector<int> positions;
    for (int i = rcd.Count() - 1; i >= 0; --i) {
        if (test(rcd.GetItem(i)))
            positions.push_back(i);
    }
    return positions;
}

QStringList NamesAt(const TTB_Shell_ClipboardRecord& rcd, const std::vector<int>& positions)
{
    QStringList names;
    for (const int i : positions)
        names.append(rcd.GetItem(i).filename());
    return names;
}

} // namespace

// ---- Copy and cut ----------------------------------------------------------------------------

bool TThumbsBrowserShellProcessor::SH_OP_Copy_TO_ClipBoard(const QStringList& theFiles)
{
    if (theFiles.isEmpty())
        return false;
    fClipboard_Rcd->CopyToClip(theFiles);
    fClipboard_Rcd->SetInternalMode();
    // Addresses stay in the internal list only: file managers take local files.
    (void)PutOwnFilesOnClipboard(theFiles, false);
    return true;
}

bool TThumbsBrowserShellProcessor::SH_OP_Copy_TO_ClipBoard(TTB_Shell_PickMode om,
                                                           TTB_Browser_PickCondition condition)
{
    if (!CheckAttachedBrowser())
        return false;
    QStringList list;
    SH_OP_GetFilenameList(list, om, condition);
    return SH_OP_Copy_TO_ClipBoard(list);
}

bool TThumbsBrowserShellProcessor::SH_OP_Copy_TO_ClipBoard_Checked()
{
    return SH_OP_Copy_TO_ClipBoard(omPickChecked, IfNo_condition);
}

bool TThumbsBrowserShellProcessor::SH_OP_Copy_TO_ClipBoard_Selected()
{
    return SH_OP_Copy_TO_ClipBoard(omPickSelected, IfNo_condition);
}

bool TThumbsBrowserShellProcessor::SH_OP_Cut_TO_ClipBoard(const QStringList& theFiles)
{
    if (theFiles.isEmpty())
        return false;
    fClipboard_Rcd->CutToClip(theFiles);
    fClipboard_Rcd->SetInternalMode();
    (void)PutOwnFilesOnClipboard(theFiles, true);
    return true;
}

bool TThumbsBrowserShellProcessor::SH_OP_Cut_TO_ClipBoard(TTB_Shell_PickMode om,
                                                          TTB_Browser_PickCondition condition)
{
    if (!CheckAttachedBrowser())
        return false;
    QStringList list;
    SH_OP_GetFilenameList(list, om, condition);
    return SH_OP_Cut_TO_ClipBoard(list);
}

bool TThumbsBrowserShellProcessor::SH_OP_Cut_TO_ClipBoard_Checked()
{
    return SH_OP_Cut_TO_ClipBoard(omPickChecked, IfNo_condition);
}

bool TThumbsBrowserShellProcessor::SH_OP_Cut_TO_ClipBoard_Selected()
{
    return SH_OP_Cut_TO_ClipBoard(omPickSelected, IfNo_condition);
}

// ---- Paste -------------------------------------------------------------------------------------

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports
TThumbsBrowserShellProcessor::SH_OP_Paste_FromClipboardToFolder(const QString& theFolder)
{
    if (!CheckAttachedBrowser() || !fClipboard_Rcd->HasFiles())
        return {};
    TTB_Shell_ClipboardRecord& rcd = *fClipboard_Rcd;
    rcd.UnSetInternalMode();
    Reports reports(size_t(rcd.Count()));
    bool hadCut = false;
    for (int i = 0; i < rcd.Count(); ++i) {
        reports[size_t(i)].Source = rcd.GetItem(i).filename();
        hadCut = hadCut || rcd.GetItem(i).OperationType() == coCut;
    }

    const std::vector<int> copies = PositionsOf(rcd, [](const TTB_Shell_ClipboardItem& item) {
        return item.OperationType() == coCopy
            && TB_PassesFileTypeFilter(item.filename(), kFilesAndFolders);
    });
    const std::vector<int> cuts = PositionsOf(rcd, [](const TTB_Shell_ClipboardItem& item) {
        return item.OperationType() == coCut
            && TB_PassesFileTypeFilter(item.filename(), kFilesAndFolders);
    });
    const std::vector<int> urls = PositionsOf(
        rcd, [](const TTB_Shell_ClipboardItem& item) { return TB_IsUrl(item.filename()); });
    for (int i = 0; i < rcd.Count(); ++i) {
        Report& report = reports[size_t(i)];
        const QString& name = report.Source;
        if (TB_IsWIAPath(name) || TB_IsWPDPath(name)) {
            Finish(report, eo_Skipped, DeviceNote());
        } else if (!TB_IsUrl(name) && !TB_PassesFileTypeFilter(name, kFilesAndFolders)) {
            report.ErrorCode = ENOENT;
            Finish(report, eo_Skipped, QStringLiteral("There is no such file or folder"));
        }
    }

    // The names are taken now: the list may change while the operations serve events.
    const QStringList copyNames = NamesAt(rcd, copies);
    const QStringList cutNames = NamesAt(rcd, cuts);
    const QStringList urlNames = NamesAt(rcd, urls);
    {
        ProcessGuard process(*this);
        const TTB_Shell_OpOptions options = ListOpOptions(*this);
        if (!copies.empty())
            TakeResults(reports, copies, TB_CopyFilesTo(copyNames, theFolder, options));
        if (!cuts.empty() && !Aborted())
            TakeResults(reports, cuts, TB_MoveFilesTo(cutNames, theFolder, options));
    }
    // The addresses, in their own format (a nested operation would clear an abort: not after
    // one).
    if (!urls.empty() && !Aborted()) {
        const Reports saved = SH_OP_SaveListTo(theFolder, QString(), urlNames);
        for (size_t k = 0; k < urls.size() && k < saved.size(); ++k) {
            Report& report = reports[size_t(urls[k])];
            const QString source = report.Source;
            report = saved[k];
            report.Source = source;
        }
    }

    QStringList stillCut;
    for (const int i : cuts) {
        const Report& report = reports[size_t(i)];
        if (report.Outcome == eo_Failed || report.Outcome == eo_NotDone)
            stillCut.prepend(report.Source);
    }
    rcd.ClearFilesToCut(stillCut);
    if (!stillCut.isEmpty())
        (void)PutOwnFilesOnClipboard(stillCut, true);
    else if (hadCut)
        ClearClipboard();
    if (OnClipBoardChanged)
        OnClipBoardChanged(this, rcd.HasFiles());
    return reports;
}

// ---- The internal list -------------------------------------------------------------------------

void TThumbsBrowserShellProcessor::SH_OP_ShowClipboardContentInBrowser()
{
    if (!CheckAttachedBrowser() || !fClipboard_Rcd->HasFiles())
        return;
    QStringList list;
    fClipboard_Rcd->GetFiles(&list, kShownEntries);
    AttachedBrowser()->StartBrowsing(&list, true);
}

int TThumbsBrowserShellProcessor::SH_OP_GetClipboardFileCount() const
{
    if (!AttachedBrowser() || !fClipboard_Rcd->HasFiles())
        return 0;
    QStringList list;
    fClipboard_Rcd->GetFiles(&list, kShownEntries);
    return int(list.size());
}

bool TThumbsBrowserShellProcessor::SH_OP_ClipboardHasFiles() const
{
    return fClipboard_Rcd->HasFiles();
}
