// Delete, recycle, copy and move to a folder, for a list of names or for picked thumbs.
//
// Files go through the safe list operations of the component's utilities: nothing is replaced
// (a name clash is asked about), a move removes a source only after its copy is complete and on
// disk, and the trash never turns into a permanent delete without the user's Yes. Internet
// addresses are downloaded off the main thread within a time-out and a size cap and written
// under a new name only. Each operation reports what became of every entry.

#include "KVRComps_ThumbsBrowser_ShellProcessor.h"
#include "KVRComps_ThumbsBrowser_ShellProcessor_Private.h"

#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_Const.h"
#include "KVRComps_ThumbsBrowser_DeviceItems.h"
#include "KVRComps_ThumbsBrowser_utils.h"

#include "Paths.h"
#include "Prompts.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <sys/stat.h>

using namespace Platform;
using namespace ShellProcessorDetail;

namespace {

using Reports = Processor::TTB_Shell_EntryReports;

// Each entry gets one kind before any work starts, and the kind decides which step takes it.
// Device covers both cameras and portable devices; the device steps tell the two apart again by
// the entry's text.
enum class EntryKind : int { File, Folder, Url, Device, Missing };

// Asks about the name itself, not what it leads to: lstat does not follow symbolic links, so a
// link whose target is gone still counts as taken. An empty path, or any lstat error (a folder
// that may not be searched, for one), reads as "does not exist".
bool NameExists(const QString& path)
{
    struct stat st = {};
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Runs the list filter on a list of one, so a single entry is judged by the same rule as a whole
// list.
bool IsExistingFile(const QString& path)
{
    QStringList kept;
    TB_FilterExistingFiles({ path }, kept);
    return !kept.isEmpty();
}

// The first test that matches wins, so the order matters: a device entry or an internet address is
// settled before the two tests for files and folders are reached. What no test claims is Missing.
EntryKind KindOfEntry(const QString& entry)
{
    if (TB_IsWIAPath(entry) || TB_IsWPDPath(entry))
        return EntryKind::Device;
    if (TB_IsUrl(entry))
        return EntryKind::Url;
    if (IsExistingFile(entry))
        return EntryKind::File;
    if (TB_PassesFileTypeFilter(entry, { shft_Folder }))
        return EntryKind::Folder;
    return EntryKind::Missing;
}

// The positions of the entries of one kind, from the last to the first (the order in which the
// list operations take them).
std::vector<int> LastFirst(const std::vector<EntryKind>& kinds, EntryKind kind)
{
    std::vector<int> positions;
    // The index is a signed int so that i >= 0 can end the loop; an empty list starts at -1 and
    // makes no pass. With the kinds File, Url, File, asking for File gives the positions 2, 0.
    for (int i = int(kinds.size()) - 1; i >= 0; --i) {
        if (kinds[size_t(i)] == kind)
            positions.push_back(i);
    }
    return positions;
}

// Keeps the order of the positions, so name k of the result belongs to positions[k]. TakeResults
// is given the same positions afterwards to bring the results back to their entries; sorting or
// dropping names here would break that match.
QStringList NamesAt(const QStringList& list, const std::vector<int>& positions)
{
    QStringList names;
    for (const int i : positions)
        names.append(list.at(i));
    return names;
}

// Entries no operation of the list handles: their notes.
void SkipOthers(Reports& reports, const std::vector<EntryKind>& kinds, bool urlsHandled,
                const QString& folderNote)
{
    // File and Device entries pass through without a note and keep the report they started with
    // until their own step fills it in. Addresses do the same when urlsHandled is true, as in a
    // copy or move; a delete passes false and they end here as skipped.
    for (size_t i = 0; i < kinds.size(); ++i) {
        switch (kinds[i]) {
        case EntryKind::Device: // the device step's
            break;
        case EntryKind::Url:
            if (!urlsHandled)
                Finish(reports[i], Processor::eo_Skipped,
                       QStringLiteral("Internet addresses are left alone"));
            break;
        case EntryKind::Folder:
            Finish(reports[i], Processor::eo_Skipped, folderNote);
            break;
        case EntryKind::Missing:
            // Only a missing entry also gets an error code here; a skipped folder or address is
            // not an error.
            reports[i].ErrorCode = ENOENT;
            Finish(reports[i], Processor::eo_Skipped, QStringLiteral("There is no such file"));
            break;
        case EntryKind::File:
            break;
        }
    }
}

// The thumb of a camera or device entry ("***WIA***" or "***WPD***" and its absolute index).
TThumbEx* DeviceEntryThumb(const TThumbsBrowser* browser, const QString& entry)
{
    if (!browser)
        return nullptr;
    const int abs = TB_IsWIAPath(entry) ? TB_WIAPathIndex(entry) : TB_WPDPathIndex(entry);
    TThumbEx* thumb = abs >= 0 ? browser->Thumbat_AbsoluteIdx(abs) : nullptr;
    // The index may by now belong to another thumb, so the thumb found must be a device thumb and
    // of the kind the entry names. A camera entry whose index holds a portable-device file
    // compares true with false, and the entry counts as having no thumb.
    if (!thumb || !TB_IsDeviceThumb(thumb)
        || (TB_IsWIAPath(entry) != (thumb->SourceType() == st_WIA)))
        return nullptr;
    return thumb;
}

// The camera (WIA) or the portable-device (WPD) entries of a list, from the last to the first,
// each with its thumb (held by identity: the operations serve events meanwhile).
struct DeviceEntries
{
    // The two vectors run in parallel: thumbs[k] is the identity of the thumb for the entry at
    // positions[k] of the list. An entry without a usable thumb is in neither.
    std::vector<int> positions;
    std::vector<QUuid> thumbs;
};

// The camera flag selects one of the two device kinds, so calling it once with true and once with
// false covers each device entry once. Entries that no longer lead to a thumb are finished as
// skipped right here, and the callers' counts leave them out.
DeviceEntries DeviceEntriesOf(const TThumbsBrowser* browser, const QStringList& list,
                              const std::vector<EntryKind>& kinds, bool camera, Reports& reports)
{
    DeviceEntries found;
    for (const int i : LastFirst(kinds, EntryKind::Device)) {
        if (TB_IsWIAPath(list.at(i)) != camera)
            continue;
        const TThumbEx* thumb = DeviceEntryThumb(browser, list.at(i));
        if (!thumb) {
            // This second lookup serves the note alone: it tells a device folder, which is left
            // alone on purpose, from an item that has gone.
            const int abs = camera ? TB_WIAPathIndex(list.at(i)) : TB_WPDPathIndex(list.at(i));
            const TThumbEx* other = browser && abs >= 0 ? browser->Thumbat_AbsoluteIdx(abs)
                                                        : nullptr;
            Finish(reports[size_t(i)], Processor::eo_Skipped,
                   other && other->SourceType() == st_WPDFolder
                       ? QStringLiteral("Not a file: folders are left alone")
                       : QStringLiteral("The camera or device item is no longer shown"));
            continue;
        }
        // The list entry is just a marker with an index, so the report names the item by its
        // thumb's source name.
        reports[size_t(i)].Source = thumb->SourceFileName();
        found.positions.push_back(i);
        found.thumbs.push_back(thumb->UniqueID());
    }
    return found;
}

// Takes a device step's result into the entry's report.
void TakeDeviceResult(Report& report, const ShellResult& result, const QString& target,
                      bool bMove, bool deleted)
{
    // A failure keeps the report's Target untouched. A move that wrote the file but left the item
    // on the device ends as eo_Copied, not eo_Done, so callers can tell that the source still
    // exists. A plain delete passes bMove as false and deleted as true, so its success is eo_Done.
    report.ErrorCode = result.Error();
    if (!result.IsOk()) {
        Finish(report, Processor::eo_Failed, result.Message());
        return;
    }
    report.Target = target;
    if (bMove && !deleted)
        Finish(report, Processor::eo_Copied,
               QStringLiteral("The item could not be deleted on the device"));
    else
        Finish(report, Processor::eo_Done);
}

// Copies or moves the camera and device entries into the folder under their own names.
void TransferDevicesToFolder(Processor& p, const QString& folder, const QStringList& list,
                             const std::vector<EntryKind>& kinds, bool bMove, Reports& reports)
{
    TThumbsBrowser* browser = p.AttachedBrowser();
    const QString caption = ResText(3004);
    // Cameras are finished before portable devices begin. Progress is counted within each kind, so
    // k starts again at 0 for the second one.
    for (const bool camera : { true, false }) {
        const DeviceEntries entries = DeviceEntriesOf(browser, list, kinds, camera, reports);
        const int n = int(entries.positions.size());
        for (int k = 0; k < n; ++k) {
            // The abort is looked at between items, not inside one. Leaving here also skips the
            // kind not yet begun, and the entries not reached keep their initial report.
            if (p.Aborted()) {
                p.DoProgress(100, QString());
                return;
            }
            Report& report = reports[size_t(entries.positions[size_t(k)])];
            // The thumb is looked up anew for each item, because the transfer before it served
            // events and may have let the thumb go. A pointer kept from the start of the loop
            // could dangle.
            const TThumbEx* thumb = p.ThumbByUniqueID(entries.thumbs[size_t(k)]);
            if (!thumb) {
                Finish(report, Processor::eo_Skipped, QStringLiteral("The thumb is gone"));
            } else {
                QString target;
                bool deleted = false;
                const ShellResult result = camera
                    ? p.TransferWIAItemToFolder(thumb, folder, bMove, &target, &deleted)
                    : p.CopyWPDObjectToFolder(thumb, folder, bMove, &target, &deleted);
                TakeDeviceResult(report, result, target, bMove, deleted);
            }
            p.DoProgress(Processor::ProgressPercent(k, n), caption);
        }
    }
}

// Deletes the camera and device entries on their devices. The trash cannot take them: when it
// was asked for, the user is asked once per kind whether to delete them instead (No keeps
// them). The thumbs of the deleted items are appended to `gone`.
void DeleteDeviceEntries(Processor& p, const QStringList& list,
                         const std::vector<EntryKind>& kinds, bool bSendToBin, Reports& reports,
                         std::vector<QUuid>& gone)
{
    TThumbsBrowser* browser = p.AttachedBrowser();
    const QString caption = ResText(3004);
    // Portable devices first, then cameras.
    for (const bool camera : { false, true }) {
        const DeviceEntries entries = DeviceEntriesOf(browser, list, kinds, camera, reports);
        const int n = int(entries.positions.size());
        if (n == 0)
            continue;
        // One question covers all items of the kind, and n counts those that still have a thumb:
        // of three entries with one gone, it asks about two. Any answer but Yes keeps them all,
        // but the loop still goes on to the other kind. Without bSendToBin nothing is asked here.
        if (bSendToBin
            && CurrentPrompts().Ask(TB_RecycleFilesTitle(),
                                    ResText(camera ? 3009 : 3008)
                                        .replace(QStringLiteral("%s"), QString::number(n)),
                                    PromptIcon::Question, PromptButtonSet::YesNo,
                                    PromptButton::No)
                != PromptButton::Yes) {
            for (const int i : entries.positions)
                Finish(reports[size_t(i)], Processor::eo_Skipped,
                       QStringLiteral("Kept on the device"));
            continue;
        }
        for (int k = 0; k < n; ++k) {
            Report& report = reports[size_t(entries.positions[size_t(k)])];
            const TThumbEx* thumb = p.ThumbByUniqueID(entries.thumbs[size_t(k)]);
            if (!thumb) {
                Finish(report, Processor::eo_Skipped, QStringLiteral("The thumb is gone"));
            } else {
                // Serves cameras as well as portable devices: DeleteWPDObject checks that the
                // thumb gives a valid device item, not which source type it has.
                const ShellResult result = p.DeleteWPDObject(thumb);
                TakeDeviceResult(report, result, QString(), false, true);
                // Only items whose deletion succeeded lose their thumbs later; a failed one stays
                // visible in the browser.
                if (result.IsOk())
                    gone.push_back(entries.thumbs[size_t(k)]);
            }
            p.DoProgress(Processor::ProgressPercent(k, n), caption);
        }
    }
}

// Removes the thumbs of what is gone from the browser, under one update lock.
void RemoveThumbs(TThumbsBrowser* browser, bool bRemoveThumbs, const std::vector<QUuid>& gone)
{
    // Works from identities, so a thumb that has already left the browser is passed over. The lock
    // lasts until the end of the function and spans all the removals.
    if (!bRemoveThumbs || !browser || gone.empty())
        return;
    Processor::BrowserUpdateGuard lock(browser);
    for (const QUuid& id : gone) {
        if (TThumbEx* t = browser->ThumbByUniqueID(id))
            browser->Delete_a_Thumb(t);
    }
}

// Expects at least one name. A single file is named in quotes, more are given as a number: three
// refused files read "3 files". Each text is filled by one arg call, so a "%1" inside a file name
// is not filled in again.
QString TrashRefusedText(const QStringList& files)
{
    const QString what = files.size() == 1
        ? QStringLiteral("\"%1\"").arg(ExtractFileName(files.first()))
        : QStringLiteral("%1 files").arg(files.size());
    return QStringLiteral("The trash cannot take %1 (the disk may have no trash, as some memory "
                          "cards have none).\nDo you want to delete them for good instead? This "
                          "cannot be undone.")
        .arg(what);
}

// UseName lets the download go on with the target as it now stands, Skip gives up this one
// address, and Cancel ends the remaining downloads too.
enum class ClashChoice : int { UseName, Skip, Cancel };

// The sticky answers of the name-clash questions of one operation's downloads.
struct UrlClashAnswers
{
    // At most one of the two becomes true: once either is set, ResolveUrlTarget returns before it
    // could ask again. DownloadAll creates them afresh, so an answer does not carry over to the
    // next operation.
    bool keepAll = false;
    bool skipAll = false;
};

// The target is both input and output: a free name is left as it is, and a taken one is replaced
// only when the user, or an earlier "yes to all", accepts the new name. On Skip and Cancel it
// still holds the clashing name, which DownloadInto then reports.
ClashChoice ResolveUrlTarget(const QString& folder, const QString& title, QString& target,
                             UrlClashAnswers& answers)
{
    if (!NameExists(target))
        return ClashChoice::UseName;
    // The replacement is worked out before the question because the question shows it. If no other
    // name can be found there is nothing to offer, and the address is skipped without asking.
    const QString unique = TB_UniqueFileName(target);
    if (unique.isEmpty() || unique == target)
        return ClashChoice::Skip;
    if (!answers.keepAll) {
        if (answers.skipAll)
            return ClashChoice::Skip;
        switch (CurrentPrompts().Ask(title,
                                     TB_NameClashText(ExtractFileName(target),
                                                      ExcludeTrailingSlash(folder),
                                                      ExtractFileName(unique)),
                                     PromptIcon::Question,
                                     PromptButton::Yes | PromptButton::YesToAll | PromptButton::No
                                         | PromptButton::NoToAll | PromptButton::Cancel,
                                     PromptButton::Yes)) {
        case PromptButton::YesToAll:
            answers.keepAll = true;
            break;
        case PromptButton::Yes:
            break;
        case PromptButton::NoToAll:
            answers.skipAll = true;
            return ClashChoice::Skip;
        case PromptButton::No:
            return ClashChoice::Skip;
        // Cancel ends here, and so does any answer not listed above, so an unexpected answer never
        // writes a file.
        default:
            return ClashChoice::Cancel;
        }
    }
    target = unique;
    return ClashChoice::UseName;
}

// Downloads one address into the folder under its decoded last part. False when the user
// cancelled the rest at a name clash.
bool DownloadInto(Processor& p, const QString& folder, const QString& title, const QString& url,
                  Report& report, UrlClashAnswers& answers)
{
    QString target;
    const QString name = TB_UrlSafeFileName(url);
    // An address that yields no name, or one JoinInsideFolder refuses, ends here before anything
    // is fetched. It returns true because the other addresses can still go on.
    if (name.isEmpty() || !JoinInsideFolder(folder, name, &target)) {
        Finish(report, Processor::eo_Skipped,
               QStringLiteral("The address gives no usable file name"));
        return true;
    }
    // A name taken between the question and the writing: the next one of its series.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Only EEXIST from the writing leads to another round. Say the target was free here but
        // another program created it during the download: the next round finds it taken, settles
        // on a new name and downloads again. After three such rounds the entry fails.
        switch (ResolveUrlTarget(folder, title, target, answers)) {
        case ClashChoice::Cancel:
            Finish(report, Processor::eo_NotDone, QStringLiteral("Cancelled"));
            return false;
        case ClashChoice::Skip:
            report.Target = target;
            report.ErrorCode = EEXIST;
            Finish(report, Processor::eo_Skipped,
                   QStringLiteral("The folder already holds \"%1\"").arg(ExtractFileName(target)));
            return true;
        case ClashChoice::UseName:
            break;
        }
        // Set before the download, so that a failed entry also tells which file was being written.
        report.Target = target;
        const ShellResult written
            = TB_DownloadNewFile(url, target, p.UrlDownloadOptions, [&p] { return p.Aborted(); });
        report.ErrorCode = written.Error();
        if (written.IsOk()) {
            Finish(report, Processor::eo_Done);
            return true;
        }
        // An abort during the download counts as not done rather than failed. It still returns
        // true, since DownloadAll sees the abort itself before the next address.
        if (written.Error() != EEXIST) {
            Finish(report,
                   written.Error() == ECANCELED ? Processor::eo_NotDone : Processor::eo_Failed,
                   written.Message());
            return true;
        }
    }
    Finish(report, Processor::eo_Failed,
           QStringLiteral("No free name for \"%1\"").arg(ExtractFileName(target)));
    return true;
}

// Downloads the addresses at `positions` (last first) with the operation's progress caption.
void DownloadAll(Processor& p, const QString& folder, const QString& title, const QString& caption,
                 const QStringList& list, const std::vector<int>& positions, Reports& reports)
{
    UrlClashAnswers answers;
    const int n = int(positions.size());
    for (int k = 0; k < n; ++k) {
        if (p.Aborted()) {
            p.DoProgress(100, QString());
            return;
        }
        const int i = positions[size_t(k)];
        Report& report = reports[size_t(i)];
        // Checked before each address, as the folder can vanish while earlier downloads run. The
        // entry fails with ENOENT and nothing is fetched for it.
        if (!QFileInfo(folder).isDir()) {
            report.ErrorCode = ENOENT;
            Finish(report, Processor::eo_Failed,
                   QStringLiteral("There is no folder \"%1\"").arg(folder));
            continue;
        }
        // False means Cancel at a name clash: progress is closed at 100, and the addresses not yet
        // reached keep their initial report.
        if (!DownloadInto(p, folder, title, list.at(i), report, answers)) {
            p.DoProgress(100, QString());
            return;
        }
        p.DoProgress(Processor::ProgressPercent(k, n), caption);
    }
}

} // namespace

// ---- Delete and recycle
// --------------------------------------------------------------------------

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports
TThumbsBrowserShellProcessor::SH_OP_Delete(const QStringList& theFiles, bool bSendToBin,
                                           bool bRemoveThumbs)
{
    // The steps run in a fixed order: files of the PC, then the question about those the trash
    // refused, then device items, and the thumbs last, when it is known what is really gone. The
    // reports stay in the order of theFiles throughout, though each step works from last to first.
    Reports reports = NotDone(theFiles);
    if (theFiles.isEmpty())
        return reports;
    ProcessGuard process(*this);
    std::vector<EntryKind> kinds;
    for (const QString& entry : theFiles)
        kinds.push_back(KindOfEntry(entry));
    SkipOthers(reports, kinds, false, QStringLiteral("Not a file: folders are left alone"));
    const std::vector<int> files = LastFirst(kinds, EntryKind::File);
    TThumbsBrowser* browser = AttachedBrowser();
    std::vector<QUuid> deviceGone;
    if (files.empty()) {
        DeleteDeviceEntries(*this, theFiles, kinds, bSendToBin, reports, deviceGone);
        RemoveThumbs(browser, bRemoveThumbs, deviceGone);
        return reports;
    }

    // The thumbs are taken before anything happens: the operation serves events meanwhile.
    std::vector<QUuid> thumbs(size_t(theFiles.size()));
    // Indexed by position in theFiles, not by position in files. Entries without a thumb keep a
    // null identity, and so do all of them when thumbs are not to be removed.
    if (bRemoveThumbs && browser) {
        for (const int i : files) {
            if (const TThumbEx* t = browser->Thumbat(theFiles.at(i)))
                thumbs[size_t(i)] = t->UniqueID();
        }
    }

    const TTB_Shell_OpOptions options = ListOpOptions(*this);
    const QStringList shellList = NamesAt(theFiles, files);
    const TTB_Shell_OpResult result = bSendToBin ? TB_RecycleFiles(shellList, options)
                                                 : TB_DeleteFiles(shellList, true, false, options);
    TakeResults(reports, files, result);

    // What the trash refused (a disk without a trash) is deleted for good only on the user's Yes.
    if (bSendToBin && !result.Aborted) {
        // Results come in the order of files, so result k belongs to list position files[k]: with
        // files 4, 2, 0 and the second one refused, refused holds 2. Both sizes bound the loop, as
        // there may be fewer results than files. Other failures, and files that no longer exist,
        // are not offered for a permanent delete.
        std::vector<int> refused;
        for (size_t k = 0; k < files.size() && k < result.Files.size(); ++k) {
            const TTB_Shell_FileResult& f = result.Files[k];
            if (f.Outcome == fo_Failed && f.Result.Step() == ShellStep::Trash
                && NameExists(f.Source))
                refused.push_back(files[k]);
        }
        if (!refused.empty()) {
            const QStringList names = NamesAt(theFiles, refused);
            const PromptButton answer = CurrentPrompts().Ask(
                TB_RecycleFilesTitle(), TrashRefusedText(names), PromptIcon::Warning,
                PromptButtonSet::YesNo, PromptButton::No);
            // The new results replace the trash's failures in the reports of these entries alone.
            // On any other answer those failures stand.
            if (answer == PromptButton::Yes)
                TakeResults(reports, refused, TB_DeleteFiles(names, false, false, options));
        }
    }

    DeleteDeviceEntries(*this, theFiles, kinds, bSendToBin, reports, deviceGone);
    // The disk decides here, not the reports: a thumb goes when its file's name no longer exists,
    // whatever outcome was noted. The identities join those of the deleted device items, so one
    // call removes them all.
    for (const int i : files) {
        if (!NameExists(theFiles.at(i)) && !thumbs[size_t(i)].isNull())
            deviceGone.push_back(thumbs[size_t(i)]);
    }
    RemoveThumbs(browser, bRemoveThumbs, deviceGone);
    return reports;
}

// Turns the pick into a list of names and deletes for good, without the trash, removing the thumbs
// as well. Without an attached browser the result is empty.
TThumbsBrowserShellProcessor::TTB_Shell_EntryReports
TThumbsBrowserShellProcessor::SH_OP_Delete(TTB_Shell_PickMode om,
                                           TTB_Browser_PickCondition condition)
{
    if (!CheckAttachedBrowser())
        return {};
    QStringList list;
    SH_OP_GetFilenameList(list, om, condition);
    return SH_OP_Delete(list, false, true);
}

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports
TThumbsBrowserShellProcessor::SH_OP_Delete_Checked()
{
    return SH_OP_Delete(omPickChecked, IfNo_condition);
}

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports
TThumbsBrowserShellProcessor::SH_OP_Delete_Selected()
{
    return SH_OP_Delete(omPickSelected, IfNo_condition);
}

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports
TThumbsBrowserShellProcessor::SH_OP_RecycletoBin(const QStringList& theFiles, bool bRemoveThumbs)
{
    return SH_OP_Delete(theFiles, true, bRemoveThumbs);
}

// Like the delete by pick, but with the trash asked for; the thumbs of what is gone are removed
// here too.
TThumbsBrowserShellProcessor::TTB_Shell_EntryReports
TThumbsBrowserShellProcessor::SH_OP_RecycletoBin(TTB_Shell_PickMode om,
                                                 TTB_Browser_PickCondition condition)
{
    if (!CheckAttachedBrowser())
        return {};
    QStringList list;
    SH_OP_GetFilenameList(list, om, condition);
    return SH_OP_RecycletoBin(list, true);
}

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports
TThumbsBrowserShellProcessor::SH_OP_RecycletoBin_Checked()
{
    return SH_OP_RecycletoBin(omPickChecked, IfNo_condition);
}

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports
TThumbsBrowserShellProcessor::SH_OP_RecycletoBin_Selected()
{
    return SH_OP_RecycletoBin(omPickSelected, IfNo_condition);
}

// ---- Copy and move to a folder
// -------------------------------------------------------------------

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports
TThumbsBrowserShellProcessor::TransferToFolder(const QString& theFolder,
                                               const QStringList& theFiles, bool bMove)
{
    // Serves both copy and move: files of the PC first, then internet addresses, then device
    // items. It does not touch the thumbs of the browser; the move by pick does that afterwards
    // from the reports.
    Reports reports = NotDone(theFiles);
    if (theFiles.isEmpty())
        return reports;
    ProcessGuard process(*this);
    std::vector<EntryKind> kinds;
    for (const QString& entry : theFiles)
        kinds.push_back(KindOfEntry(entry));
    SkipOthers(reports, kinds, true, QStringLiteral("Not a file: folders are left alone"));

    const std::vector<int> files = LastFirst(kinds, EntryKind::File);
    if (!files.empty()) {
        const TTB_Shell_OpOptions options = ListOpOptions(*this);
        const QStringList shellList = NamesAt(theFiles, files);
        TakeResults(reports, files,
                    bMove ? TB_MoveFilesTo(shellList, theFolder, options)
                          : TB_CopyFilesTo(shellList, theFolder, options));
    }

    const std::vector<int> urls = LastFirst(kinds, EntryKind::Url);
    if (!urls.empty() && !Aborted()) {
        // Downloading removes nothing at the address, so for these entries a move can do no more
        // than a copy, and the user is asked once for all of them. Any answer but Yes skips the
        // addresses, while the device items still follow.
        if (bMove
            && CurrentPrompts().Ask(TB_MoveFilesTitle(theFolder), ResText(3010),
                                    PromptIcon::Question, PromptButtonSet::YesNo,
                                    PromptButton::Yes)
                != PromptButton::Yes) {
            for (const int i : urls)
                Finish(reports[size_t(i)], eo_Skipped, QStringLiteral("Not downloaded"));
        } else {
            DownloadAll(*this, theFolder,
                        bMove ? TB_MoveFilesTitle(theFolder) : TB_CopyFilesTitle(theFolder),
                        ResText(bMove ? 3003 : 3004), theFiles, urls, reports);
        }
    }
    // Cancel at a name clash stops the downloads alone; whether the device items follow depends on
    // Aborted().
    if (!Aborted())
        TransferDevicesToFolder(*this, theFolder, theFiles, kinds, bMove, reports);
    return reports;
}

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports
TThumbsBrowserShellProcessor::SH_OP_CopytoFolder(const QString& theFolder,
                                                 const QStringList& theFiles)
{
    return TransferToFolder(theFolder, theFiles, false);
}

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports
TThumbsBrowserShellProcessor::SH_OP_CopytoFolder(const QString& theFolder, TTB_Shell_PickMode om,
                                                 TTB_Browser_PickCondition condition)
{
    if (!CheckAttachedBrowser())
        return {};
    QStringList list;
    SH_OP_GetFilenameList(list, om, condition);
    return SH_OP_CopytoFolder(theFolder, list);
}

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports
TThumbsBrowserShellProcessor::SH_OP_CopytoFolder_Checked(const QString& theFolder)
{
    return SH_OP_CopytoFolder(theFolder, omPickChecked, IfNo_condition);
}

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports
TThumbsBrowserShellProcessor::SH_OP_CopytoFolder_Selected(const QString& theFolder)
{
    return SH_OP_CopytoFolder(theFolder, omPickSelected, IfNo_condition);
}

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports
TThumbsBrowserShellProcessor::SH_OP_MovetoFolder(const QString& theFolder,
                                                 const QStringList& theFiles)
{
    return TransferToFolder(theFolder, theFiles, true);
}

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports
TThumbsBrowserShellProcessor::SH_OP_MovetoFolder(const QString& theFolder, TTB_Shell_PickMode om,
                                                 TTB_Browser_PickCondition condition)
{
    if (!CheckAttachedBrowser())
        return {};
    TThumbsBrowser* browser = AttachedBrowser();
    // Held until the function returns, so the move and the changes to the thumbs after it fall
    // under one lock.
    BrowserUpdateGuard lock(browser);
    QStringList list;
    SH_OP_GetFilenameList(list, om, condition);
    if (list.isEmpty())
        return {};
    // Held by identity: the operation serves events while it runs.
    std::vector<QUuid> thumbs = IDsOf(SH_OP_GetThumbList(om, condition));
    // Names and thumbs come from two separate calls with the same pick and are matched by index.
    // If the counts differ, say five names and four thumbs, no pair can be relied on: all
    // identities become null and the loop below finds thumbs by name instead.
    if (thumbs.size() != size_t(list.size()))
        thumbs.assign(size_t(list.size()), QUuid());
    const Reports reports = SH_OP_MovetoFolder(theFolder, list);

    // Each thumb follows its own entry's result: a moved file to the name it really got (which
    // after a kept-both clash is not the old one), a skipped or failed one nowhere.
    for (size_t i = 0; i < reports.size(); ++i) {
        // Only eo_Done counts as moved. An item copied off a device but not deleted there is
        // eo_Copied, so its thumb stays and still stands for the item on the device.
        if (reports[i].Outcome != eo_Done || !browser)
            continue;
        TThumbEx* thumb = thumbs[i].isNull() ? browser->Thumbat(list.at(int(i)))
                                             : browser->ThumbByUniqueID(thumbs[i]);
        if (!thumb)
            continue;
        const QString& target = reports[i].Target;
        // The thumb is kept and pointed to the new file only if that file exists and lies in the
        // paths the browser shows. Otherwise the entry has left the view, and its thumb is
        // removed.
        if (!target.isEmpty() && NameExists(target) && browser->InPaths(target))
            RepointThumb(thumb, target);
        else
            browser->Delete_a_Thumb(thumb);
    }
    return reports;
}

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports
TThumbsBrowserShellProcessor::SH_OP_MovetoFolder_Checked(const QString& theFolder)
{
    return SH_OP_MovetoFolder(theFolder, omPickChecked, IfNo_condition);
}

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports
TThumbsBrowserShellProcessor::SH_OP_MovetoFolder_Selected(const QString& theFolder)
{
    return SH_OP_MovetoFolder(theFolder, omPickSelected, IfNo_condition);
}
