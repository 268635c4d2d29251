// Copy and move of picked files into a destination folder under their new names: the steps of an
// import from PC folders.
//
// Nothing is ever replaced. The new name is decided by the exclusive creation itself: the copy
// (or move) is tried under the wanted name and, when that name is taken, under the next of its
// series (name_1, name_2, ...), so a file that appears meanwhile is never overwritten. A failed
// copy leaves nothing behind and raises no event; a move reports a copy whenever its source stays,
// so an undo record built from the events never deletes a file it did not make.

#include "KVRComps_ThumbsBrowser_ShellProcessor.h"
#include "KVRComps_ThumbsBrowser_ShellProcessor_Private.h"

#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_DeviceItems.h"
#include "KVRComps_ThumbsBrowser_RES.h"
#include "KVRComps_ThumbsBrowser_RES_Fields.h"

#include "Paths.h"
#include "Shell.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include <sys/stat.h>

using namespace Platform;
using namespace ShellProcessorDetail;

namespace {

bool StatNoFollow(const QString& path, struct stat& st)
{
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Both names lead to one file (on a file system that ignores case, "a.jpg" and "A.JPG" do).
bool SameFileOnDisk(const QString& a, const QString& b)
{
    struct stat x = {};
    struct stat y = {};
    return StatNoFollow(a, x) && StatNoFollow(b, y) && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// `to` names the very file `from` is: the same path, or another spelling of it (its folder
// reached through a link, or a case the file system ignores). A hard link under another name is
// another path.
bool IsOwnPath(const QString& from, const QString& to)
{
    return to == from
        || (AsciiEqualNoCase(ExtractFileName(from), ExtractFileName(to))
            && SameFileOnDisk(from, to));
}

ShellResult Skip(int error, const QString& message)
{
    return ShellResult::Failure(error, ShellStep::None, message);
}

} // namespace

// ---- Shared steps ------------------------------------------------------------------------------

QString TThumbsBrowserShellProcessor::InsertTypeFolder(const QString& fileName,
                                                       bool bAddFolderByFileType,
                                                       bool bTypeFolderCapitalized,
                                                       QStringList* createdFolders)
{
    if (!bAddFolderByFileType || fileName.isEmpty())
        return fileName;
    const QString type = TB_GetFileExtNoDot(fileName, bTypeFolderCapitalized);
    QString typeFolder;
    if (type.isEmpty()
        || !JoinInsideFolder(ExtractFilePath(fileName), CleanNamePart(type), &typeFolder))
        return fileName;
    // A folder that cannot be made makes the copy into it fail; the name is still the one meant.
    (void)MakeFolderLevels(typeFolder, createdFolders);
    return IncludeTrailingSlash(typeFolder) + ExtractFileName(fileName);
}

namespace {

ShellResult CopyUnique(const QString& source, QString& target, const CopyOptions& options,
                       FileIdentity* copiedSource)
{
    if (source.isEmpty() || target.isEmpty())
        return Skip(EINVAL, QStringLiteral("Nothing to copy"));
    return OnFirstFreeName(target, 0, target, TB_UniqueFileNameCandidate,
                           [&](const QString& candidate) {
                               return CopyFileNoReplace(source, candidate, options, copiedSource);
                           });
}

ShellResult MoveUnique(const QString& source, QString& target, int first,
                       const CopyOptions& options)
{
    if (source.isEmpty() || target.isEmpty())
        return Skip(EINVAL, QStringLiteral("Nothing to move"));
    const QString wanted = target;
    return OnFirstFreeName(
        wanted, first, target, TB_UniqueFileNameCandidate,
        [&](const QString& candidate) { return MoveFileNoReplace(source, candidate, options); });
}

CopyOptions AbortableBy(const TThumbsBrowserShellProcessor& p)
{
    CopyOptions options;
    options.abortRequested = [&p] { return p.Aborted(); };
    return options;
}

} // namespace

ShellResult TThumbsBrowserShellProcessor::SafeCopyFile(const QString& source, QString& target,
                                                       FileIdentity* copiedSource) const
{
    return CopyUnique(source, target, AbortableBy(*this), copiedSource);
}

QString
TThumbsBrowserShellProcessor::FreeTargetName(const QString& source, const QString& wanted,
                                             const std::function<bool(const QString& name)>& meant)
{
    if (wanted.isEmpty() || (!source.isEmpty() && IsOwnPath(source, wanted)))
        return {};
    QString target;
    const ShellResult free
        = OnFirstFreeName(wanted, 0, target, TB_UniqueFileNameCandidate, [&](const QString& name) {
              struct stat st = {};
              if (StatNoFollow(name, st) || (meant && meant(name)))
                  return Skip(EEXIST, QString());
              return ShellResult::Success();
          });
    return free.IsOk() ? target : QString();
}

TThumbsBrowserShellProcessor::TTB_Shell_EntryOutcome
TThumbsBrowserShellProcessor::SafeMoveFile(const QString& source, QString& target,
                                           QString* error) const
{
    const ShellResult result = MoveUnique(source, target, 0, AbortableBy(*this));
    if (error)
        *error = result.IsOk() ? QString() : result.Message();
    if (result.IsOk())
        return eo_Done;
    return result.TargetComplete() ? eo_Copied : eo_Failed;
}

void TThumbsBrowserShellProcessor::RepointThumb(TThumbEx* theThumb, const QString& fileName)
{
    if (!theThumb)
        return;
    // The type first: the parts of the name are derived by the type the thumb has.
    if (theThumb->SourceType() != st_File)
        theThumb->SetSourceType(st_File);
    theThumb->SetSourceFileName(fileName);
    theThumb->RefreshCaptions();
}

bool TThumbsBrowserShellProcessor::SetCopiedFileDates(
    const TThumbEx* theThumb, const QString& fileName,
    const TTB_Shell_FileRenameFormat& FileRenameFormat) const
{
    if (!theThumb)
        return false;
    TDateTime date = theThumb->SourceFileDate();
    if (FileRenameFormat.UseExifDate && theThumb->SourceHasExif()
        && TB_IsDateFromYear(MinExifYear, theThumb->SourceExifFileDate()))
        date = theThumb->SourceExifFileDate();
    return TB_SetFileDates(fileName, date, true, true, true);
}

// ---- The runs ----------------------------------------------------------------------------------

namespace {

enum class TransferKind { Copy, Move };

struct TransferArgs
{
    TransferKind kind = TransferKind::Copy;
    bool bUseDefaultFormat = false;
    TTB_Shell_FileRenameFormat FileRenameFormat;
    bool bTypeFolderCapitalized = false;
    QString tofolder;
    bool bAddFolderByFileType = false;
    bool bCopyFileDates = false;
    bool bChangeThumbsNames = false;
};

// The new name of the thumb's file, with its type folder (made now, each new level raised as
// OnCreatedFolder, or handed back in `madeFolders` when given, for the caller to raise); "" when
// the rule gives none (with the rule's reason in problem, when it has one) or the name would
// leave the destination.
QString NewNameOf(Processor& p, const TransferArgs& args, const TThumbEx* thumb, int idx,
                  QString* problem, QStringList* madeFolders = nullptr)
{
    QString name = p.SH_OP_ReturnRenamedFile(args.bUseDefaultFormat, thumb, args.tofolder, idx,
                                             args.FileRenameFormat, false, problem);
    if (name.isEmpty() || !IsValidNameComponent(ExtractFileName(name)))
        return {};
    if (!args.tofolder.isEmpty() && !Processor::SH_IsTargetInsideFolder(name, args.tofolder))
        return {};
    QStringList created;
    name = Processor::InsertTypeFolder(name, args.bAddFolderByFileType, args.bTypeFolderCapitalized,
                                       &created);
    if (madeFolders) {
        *madeFolders = created;
        return name;
    }
    if (p.OnCreatedFolder)
        for (const QString& folder : created)
            p.OnCreatedFolder(&p, folder);
    return name;
}

// The copy is there (eo_Done); dates that could not be set are told in the report.
void CopySucceeded(Processor& p, const TransferArgs& args, TThumbEx* thumb, const QString& from,
                   const QString& to, const FileIdentity& copiedSource, Report& report)
{
    report.Target = to;
    Finish(report, Processor::eo_Done);
    if (args.bChangeThumbsNames)
        Processor::RepointThumb(thumb, to);
    if (args.bCopyFileDates && !p.SetCopiedFileDates(thumb, to, args.FileRenameFormat))
        report.Error = QStringLiteral("The dates of the copy could not be set");
    p.CopiedSourceIdentity = copiedSource;
    if (p.OnRenamedCopiedFile)
        p.OnRenamedCopiedFile(from, to);
    p.CopiedSourceIdentity = FileIdentity {};
}

// The source could not be moved but stays, with a complete copy at `to`: the thumb follows the
// copy and the caller is told of a copy, so that nothing treats the source as gone.
void MoveEndedAsCopy(Processor& p, TThumbEx* thumb, const QString& from, const QString& to,
                     Report& report, const QString& why)
{
    Processor::RepointThumb(thumb, to);
    report.Target = to;
    Finish(report, Processor::eo_Copied, why);
    if (p.OnRenamedCopiedFile)
        p.OnRenamedCopiedFile(from, to);
}

void MoveSucceeded(Processor& p, TThumbEx* thumb, const QString& from, const QString& to,
                   Report& report)
{
    Processor::RepointThumb(thumb, to);
    report.Target = to;
    Finish(report, Processor::eo_Done);
    if (p.OnRenamedFile)
        p.OnRenamedFile(from, to);
}

// A name that differs only in case, on a file system that takes both for one file: the file
// goes through a free temporary name of the new name's series, then to the new name; when that
// last step fails it goes back (or, failing that too, stays where it is and is reported there).
void CaseOnlyRename(Processor& p, TThumbEx* thumb, const QString& from, const QString& to,
                    Report& report)
{
    const CopyOptions none;
    QString temp = to;
    const ShellResult first = MoveUnique(from, temp, 1, none);
    if (!first.IsOk()) {
        Finish(report, Processor::eo_Failed, first.Message());
        return;
    }
    const ShellResult second = MoveFileNoReplace(temp, to, none);
    if (second.IsOk()) {
        MoveSucceeded(p, thumb, from, to, report);
        return;
    }
    if (MoveFileNoReplace(temp, from, none).IsOk()) {
        Finish(report, Processor::eo_Failed, second.Message());
        return;
    }
    MoveSucceeded(p, thumb, from, temp, report);
}

void TransferFile(Processor& p, const TransferArgs& args, TThumbEx* thumb, int idx, Report& report)
{
    const QString from = thumb->SourceFileName();
    report.Source = from;
    QString problem;
    QString to = NewNameOf(p, args, thumb, idx, &problem);
    if (to.isEmpty()) {
        Finish(report, Processor::eo_Skipped,
               problem.isEmpty() ? QStringLiteral("No new name") : problem);
        return;
    }
    QString error;
    if (args.kind == TransferKind::Copy) {
        // A copy onto its own source (the destination is the folder it reads from, or leads
        // there) would only make a second file of the series: nothing is written.
        if (IsOwnPath(from, to)) {
            report.Target = to;
            Finish(report, Processor::eo_Skipped,
                   QStringLiteral("The copy would be its own source"));
            return;
        }
        FileIdentity copiedSource;
        const ShellResult copied = p.SafeCopyFile(from, to, &copiedSource);
        if (copied.IsOk()) {
            CopySucceeded(p, args, thumb, from, to, copiedSource, report);
        } else {
            Finish(report, Processor::eo_Failed, copied.Message());
            report.ErrorCode = copied.Error();
        }
        return;
    }

    if (to == from) {
        Finish(report, Processor::eo_Skipped, QStringLiteral("Already in place"));
        return;
    }
    if (IsOwnPath(from, to)) {
        if (ExtractFileName(from) != ExtractFileName(to))
            CaseOnlyRename(p, thumb, from, to, report);
        else
            Finish(report, Processor::eo_Skipped, QStringLiteral("Already in place"));
        return;
    }
    const QString wanted = to;
    switch (p.SafeMoveFile(from, to, &error)) {
    case Processor::eo_Done:
        MoveSucceeded(p, thumb, from, to, report);
        return;
    case Processor::eo_Copied:
        MoveEndedAsCopy(p, thumb, from, to, report, error);
        return;
    default:
        break;
    }
    // The move failed and changed nothing; unless it was aborted, a copy may still be possible
    // (a source the user cannot remove).
    if (IsRegularFile(from) && !p.Aborted()) {
        QString copyName = wanted;
        if (p.SafeCopyFile(from, copyName).IsOk()) {
            MoveEndedAsCopy(p, thumb, from, copyName, report, error);
            return;
        }
    }
    Finish(report, Processor::eo_Failed, error);
}

// ---- Copies in batches
//
// A copy run writes its copies in batches: every copy of a batch goes into a hidden temporary
// file, the batch is made durable by one sync, and only then does each copy take its name (see
// CopyBatch; a camera or device item's file is streamed into the batch by the run itself,
// TB_TransferDeviceItemToBatch). The run decides each copy's name and hands its bytes to the
// batch's writers, which write a few copies at once while the run goes on with the next entries; a
// copy whose writing fails is reported as if it had failed when the run reached it. What the run
// tells is told as a run of single copies tells it: after the batch is durable, entry by entry, its
// folder events, the success steps and OnRenamedCopiedFile, then OnProgress, with the abort and the
// thumb's lookup tested before each entry. While a batch is written, OnWriteProgress follows each
// entry written, and an abort raised there ends the run before any copy of the batch takes its
// name. Copies the run no longer reports (an abort, a thumb that went meanwhile) are taken back,
// with the folders made only for them; an entry that failed before the abort keeps its failure. A
// run over several folders (SH_OP_CopyRename_Groups) fills its batches across the folders' bounds
// and tells each folder as its own run would have been told, in order.

// A batch ends at whichever comes first: CopyBatch::MostCopies() copies, or this many bytes (a
// card's worth of pictures is one batch, made durable by one sync).
constexpr qint64 kBatchBytes = 1024LL * 1024 * 1024;

// The copies of a batch are written this many at a time (each a thread of the batch's), while the
// run goes on with the next entries' names and events: a disk takes several writes at once
// faster than one after the other, and the run's own steps overlap the writing.
const int kCopyWriters = std::clamp(int(std::thread::hardware_concurrency()), 1, 4);

struct PendingCopy
{
    QUuid id;
    QString from;
    QString wanted; // the first name of the copy's series
    int candidate = 0; // the series number the copy was written for
    int entry = -1; // in the batch; -1 when nothing was written
    QStringList madeFolders; // made for this copy, outermost first
    bool decided = false; // the report is final before the commit (skipped, failed)
    bool device = false; // a camera or device item: its copy is the only one on the PC
};

// Takes back the copy of entry `pending` (a run aborted before it told anyone of it). A device
// item's copy that cannot be taken back (the name refused its removal) stays, and the reason is
// given: it is told as a copy that is there.
bool DiscardCopy(CopyBatch& batch, const PendingCopy& pending, QString* stays = nullptr)
{
    if (pending.entry < 0)
        return true;
    const QString target = batch.Target(pending.entry);
    const ShellResult discarded = batch.Discard(pending.entry);
    // Another file under the name, or none: nothing of the run's stays there.
    if (discarded.IsOk() || !pending.device || discarded.Step() == ShellStep::Verify
        || discarded.Error() == ENOENT)
        return true;
    if (stays)
        *stays = QStringLiteral("The copy written at %1 could not be taken back: %2")
                     .arg(QDir::toNativeSeparators(target), discarded.Message());
    return false;
}

// Removes the folders made for copies that are not reported, innermost first; those that are not
// empty stay. Returns the ones that stayed.
QStringList RemoveMadeFolders(const QStringList& folders)
{
    QStringList kept;
    for (qsizetype k = folders.size() - 1; k >= 0; --k) {
        if (!RemoveFolder(ExcludeTrailingSlash(folders[k])).IsOk())
            kept.prepend(folders[k]);
    }
    return kept;
}

// A camera or device item's copy whose name the run decided, streamed into the batch by the
// run's next device run (TB_RunDeviceSteps): the items one after the other on one worker, each
// told on the run's thread once it is written.
struct DeviceWrite
{
    size_t step = 0; // of the batch's steps
    TTB_DeviceItem item;
    QString wanted; // the first name of the copy's series
    int candidate = 0; // the series number the copy was written for
    int entry = -1; // in the batch
    ShellResult result = ShellResult::Success();
};

// Streams the item into the batch under the first free name of its series. Runs on the device
// run's worker: it touches the batch and `w` only.
void WriteDeviceCopy(CopyBatch& batch, DeviceWrite& w)
{
    QString taken;
    w.result = OnFirstFreeName(w.wanted, 0, taken, TB_UniqueFileNameCandidate,
                               [&](const QString& candidate) {
                                   const ShellResult r
                                       = TB_TransferDeviceItemToBatch(batch, w.item, candidate,
                                                                      &w.entry);
                                   if (r.Error() == EEXIST)
                                       ++w.candidate;
                                   return r;
                               });
    if (!w.result.IsOk())
        w.entry = -1;
}

// Writes entry i into the batch (with `options`), or decides its report at once. A camera or
// device item only gets its name here (`pending.wanted`): it is given in `*deviceItem`, for a
// device run to write (WriteDeviceCopy), and stays undecided until then.
void WriteCopy(Processor& p, const TransferArgs& args, const std::vector<QUuid>& thumbs, int i,
               CopyBatch& batch, const CopyOptions& options, PendingCopy& pending, Report& report,
               TTB_DeviceItem* deviceItem)
{
    pending.id = thumbs[size_t(i)];
    TThumbEx* thumb = p.ThumbByUniqueID(pending.id);
    pending.decided = true;
    if (!thumb) {
        Finish(report, Processor::eo_Skipped, QStringLiteral("The thumb is gone"));
        return;
    }
    pending.from = thumb->SourceFileName();
    report.Source = pending.from;
    if (TB_IsDeviceThumb(thumb)) {
        QString problem;
        const QString to = args.tofolder.isEmpty()
            ? QString()
            : NewNameOf(p, args, thumb, i, &problem, &pending.madeFolders);
        if (to.isEmpty()) {
            Finish(report, Processor::eo_Skipped,
                   problem.isEmpty() ? QStringLiteral("No new name") : problem);
            return;
        }
        pending.wanted = to;
        pending.device = true;
        // Streamed into the batch like a file's copy, made durable and named with the others.
        // The device steps serve events: only the item's ids are held across them.
        *deviceItem = TB_DeviceItemOf(thumb);
        pending.decided = false;
        return;
    }
    if (thumb->SourceType() != st_File) {
        Finish(report, Processor::eo_Skipped, QStringLiteral("Not a file"));
        return;
    }
    QString problem;
    const QString to = NewNameOf(p, args, thumb, i, &problem, &pending.madeFolders);
    if (to.isEmpty()) {
        Finish(report, Processor::eo_Skipped,
               problem.isEmpty() ? QStringLiteral("No new name") : problem);
        return;
    }
    // A copy onto its own source (the destination is the folder it reads from, or leads there)
    // would only make a second file of the series: nothing is written.
    if (IsOwnPath(pending.from, to)) {
        report.Target = to;
        Finish(report, Processor::eo_Skipped, QStringLiteral("The copy would be its own source"));
        return;
    }
    pending.wanted = to;
    QString taken;
    const ShellResult written
        = OnFirstFreeName(to, 0, taken, TB_UniqueFileNameCandidate, [&](const QString& candidate) {
              const ShellResult r = batch.Add(pending.from, candidate, options, &pending.entry);
              if (r.Error() == EEXIST)
                  ++pending.candidate;
              return r;
          });
    if (!written.IsOk()) {
        pending.entry = -1;
        Finish(report, Processor::eo_Failed, written.Message());
        report.ErrorCode = written.Error();
        return;
    }
    pending.decided = false;
}

// Tells entry i of a committed batch, as a single copy would have been told.
void ReportCopy(Processor& p, const TransferArgs& args, CopyBatch& batch, PendingCopy& pending,
                Report& report)
{
    if (pending.decided) {
        // Nothing was written; a folder made for it is still its own to tell.
        if (p.OnCreatedFolder)
            for (const QString& folder : std::as_const(pending.madeFolders))
                p.OnCreatedFolder(&p, folder);
        return;
    }
    // Looked up again: the progress handler of an earlier entry may have changed the browser.
    TThumbEx* thumb = p.ThumbByUniqueID(pending.id);
    if (!thumb) {
        QString stays;
        (void)DiscardCopy(batch, pending, &stays);
        const QStringList kept = RemoveMadeFolders(pending.madeFolders);
        if (p.OnCreatedFolder)
            for (const QString& folder : kept)
                p.OnCreatedFolder(&p, folder);
        Finish(report, Processor::eo_Skipped,
               stays.isEmpty() ? QStringLiteral("The thumb is gone")
                               : QStringLiteral("The thumb is gone. ") + stays);
        return;
    }
    if (p.OnCreatedFolder)
        for (const QString& folder : std::as_const(pending.madeFolders))
            p.OnCreatedFolder(&p, folder);
    const ShellResult result = batch.Result(pending.entry);
    if (!result.IsOk()) {
        Finish(report, Processor::eo_Failed, result.Message());
        report.ErrorCode = result.Error();
        return;
    }
    CopySucceeded(p, args, thumb, pending.from, batch.Target(pending.entry),
                  batch.CopiedSource(pending.entry), report);
}

// One folder's share of a copy run, as the run writes and tells it.
struct GroupRun
{
    const Processor::TTB_Shell_CopyGroup* group = nullptr;
    TransferArgs args;
    QStringList made; // by its Prepare, outermost first
    bool writable = true;
    bool opened = false;
    Processor::TTB_Shell_EntryReports reports;
};

// A step of a batch's telling: a group opens, one of its entries is told, or it closes.
struct TellStep
{
    enum Kind { Open, Entry, Close } kind = Entry;
    int group = 0;
    int index = 0; // in the group, for an entry
    PendingCopy copy;
};

// The copies of all groups are written in batches that run across the groups' bounds; each batch
// is told in the groups' order, a group's Opened before its first entry and Closed after its last.
void RunCopyGroups(Processor& p, std::vector<GroupRun>& runs)
{
    TThumbsBrowser* browser = p.AttachedBrowser();
    if (!browser)
        return;
    const QString caption = TB_GlobalResStrManager()->GetStr(3004);
    Processor::ProcessGuard process(p);
    Processor::BrowserUpdateGuard lock(browser);
    // The batch's writers ask this, never the processor, whether the run was aborted; it follows
    // the processor's abort after every entry handed over.
    std::atomic<bool> aborted { false };
    CopyOptions options;
    options.abortRequested = [&aborted] { return aborted.load(std::memory_order_relaxed); };
    CopyBatch batch(kCopyWriters);
    const int groups = int(runs.size());
    int g = 0; // the next group to write
    int i = 0; // its next entry
    bool openWritten = false; // its Open step is in a batch already
    const int batchFiles = CopyBatch::MostCopies();
    int entries = 0; // of all groups
    for (const GroupRun& run : runs)
        entries += int(run.group->thumbs.size());
    int written = 0; // entries written or decided so far
    while (g < groups) {
        if (p.Aborted()) {
            p.DoProgress(100, QString());
            if (GroupRun& run = runs[size_t(g)]; run.opened && run.group->Closed)
                run.group->Closed(run.reports);
            break;
        }
        // Write a batch. Events run between its entries (OnWriteProgress): thumbs are held by id
        // only and looked up again for each step.
        std::vector<TellStep> steps;
        // Camera and device items named and not yet written, with their estimated bytes; they
        // count in the batch.
        std::vector<DeviceWrite> deviceWrites;
        qint64 deviceBytes = 0;
        // Tells an entry written: false when the run was aborted there.
        const auto told = [&] {
            if (p.OnWriteProgress) {
                p.OnWriteProgress(&p, Processor::ProgressPercent(written, entries), caption);
                if (p.Aborted()) {
                    aborted = true;
                    return false; // the batch is taken back below, before any copy has a name
                }
            }
            ++written;
            return true;
        };
        // Writes the device items waiting, all in one device run, each told as it is written;
        // false when the run was aborted.
        const auto writeDeviceItems = [&] {
            if (deviceWrites.empty())
                return true;
            const auto settle = [&](const DeviceWrite& w) {
                PendingCopy& pending = steps[w.step].copy;
                pending.candidate = w.candidate;
                pending.entry = w.entry;
            };
            bool goOn = true;
            const int ran = TB_RunDeviceSteps(
                int(deviceWrites.size()),
                [&](int k) { WriteDeviceCopy(batch, deviceWrites[size_t(k)]); },
                [&](int k) {
                    const DeviceWrite& w = deviceWrites[size_t(k)];
                    settle(w);
                    if (!w.result.IsOk()) {
                        const TellStep& step = steps[w.step];
                        Report& report = runs[size_t(step.group)].reports[size_t(step.index)];
                        steps[w.step].copy.decided = true;
                        Finish(report, Processor::eo_Failed, w.result.Message());
                        report.ErrorCode = w.result.Error();
                    }
                    goOn = told();
                    return goOn;
                });
            // Items written after the abort are not reached: taken back with the batch.
            for (int k = 0; k < ran; ++k)
                settle(deviceWrites[size_t(k)]);
            deviceWrites.clear();
            deviceBytes = 0;
            return goOn;
        };
        while (g < groups
               && ((batch.Count() == 0 && deviceWrites.empty())
                   || (batch.Count() + int(deviceWrites.size()) < batchFiles
                       && batch.Bytes() + deviceBytes < kBatchBytes))) {
            GroupRun& run = runs[size_t(g)];
            const int n = int(run.group->thumbs.size());
            if (!openWritten) {
                if (run.group->Prepare)
                    run.writable = run.group->Prepare(run.made);
                steps.push_back({ TellStep::Open, g, 0, {} });
                openWritten = true;
            }
            if (run.writable && i < n) {
                // A copy of a file is written in its order: the device items before it first.
                // (The thumb is not touched once the device items have served events.)
                const TThumbEx* thumb = p.ThumbByUniqueID(run.group->thumbs[size_t(i)]);
                const qint64 size = thumb ? std::max<qint64>(thumb->SourceFileSize(), 0) : 0;
                if (thumb && !TB_IsDeviceThumb(thumb) && !writeDeviceItems())
                    break;
                TellStep step { TellStep::Entry, g, i, {} };
                TTB_DeviceItem item;
                WriteCopy(p, run.args, run.group->thumbs, i, batch, options, step.copy,
                          run.reports[size_t(i)], &item);
                steps.push_back(std::move(step));
                ++i;
                if (item.IsValid()) {
                    DeviceWrite w;
                    w.step = steps.size() - 1;
                    w.item = item;
                    w.wanted = steps.back().copy.wanted;
                    deviceWrites.push_back(std::move(w));
                    deviceBytes += size;
                    continue;
                }
                // Told in its order, after the device items before it.
                if (!writeDeviceItems() || !told())
                    break;
                continue;
            }
            steps.push_back({ TellStep::Close, g, 0, {} });
            ++g;
            i = 0;
            openWritten = false;
        }
        if (!aborted)
            (void)writeDeviceItems();
        // A copy whose writing failed on a writer fails as it would have failed when written.
        if (p.Aborted())
            aborted = true; // what is still being written stops
        batch.WaitWritten();
        for (TellStep& s : steps) {
            if (s.kind != TellStep::Entry || s.copy.entry < 0)
                continue;
            const ShellResult result = batch.Result(s.copy.entry);
            if (result.IsOk())
                continue;
            Report& report = runs[size_t(s.group)].reports[size_t(s.index)];
            s.copy.entry = -1;
            s.copy.decided = true;
            Finish(report, Processor::eo_Failed, result.Message());
            report.ErrorCode = result.Error();
        }
        if (!p.Aborted())
            batch.Commit([&steps](int entry, int attempt) {
                for (const TellStep& s : steps) {
                    if (s.kind == TellStep::Entry && s.copy.entry == entry)
                        return TB_UniqueFileNameCandidate(s.copy.wanted,
                                                          s.copy.candidate + attempt);
                }
                return QString();
            });
        // Tell it, step by step.
        for (size_t k = 0; k < steps.size(); ++k) {
            TellStep& step = steps[k];
            GroupRun& run = runs[size_t(step.group)];
            if (step.kind != TellStep::Close && p.Aborted()) {
                // What was not told is taken back, innermost folders first; a group that was
                // told in part is closed with what it told. An entry that had failed or was
                // skipped before the abort keeps its report (nothing of it was written), and its
                // group is told.
                for (size_t r = steps.size(); r-- > k;) {
                    TellStep& s = steps[r];
                    GroupRun& taken = runs[size_t(s.group)];
                    if (s.kind == TellStep::Entry) {
                        const QString target
                            = s.copy.entry >= 0 ? batch.Target(s.copy.entry) : QString();
                        QString stays;
                        const bool discarded = DiscardCopy(batch, s.copy, &stays);
                        (void)RemoveMadeFolders(s.copy.madeFolders);
                        Report& report = taken.reports[size_t(s.index)];
                        if (!discarded) {
                            // Not reached as far as the run goes, but its file is there: named.
                            report.Source = s.copy.from;
                            report.Target = target;
                            Finish(report, Processor::eo_Failed, stays);
                        } else if (!s.copy.decided || report.ErrorCode == ECANCELED) {
                            report = Report {};
                        }
                    } else if (s.kind == TellStep::Open) {
                        taken.made = RemoveMadeFolders(taken.made);
                    }
                }
                p.DoProgress(100, QString());
                // A group not yet told whose entries failed before the abort is told with them.
                for (size_t r = size_t(step.group); r < runs.size(); ++r) {
                    GroupRun& left = runs[r];
                    const bool failed = std::any_of(
                        left.reports.begin(), left.reports.end(), [](const Report& report) {
                            return report.Outcome == Processor::eo_Failed
                                || report.Outcome == Processor::eo_Skipped;
                        });
                    if (!left.opened && failed) {
                        left.opened = true;
                        if (left.group->Opened)
                            left.group->Opened(left.made);
                    }
                    if (left.opened && left.group->Closed)
                        left.group->Closed(left.reports);
                }
                return;
            }
            switch (step.kind) {
            case TellStep::Open:
                run.opened = true;
                if (run.group->Opened)
                    run.group->Opened(run.made);
                break;
            case TellStep::Entry:
                ReportCopy(p, run.args, batch, step.copy, run.reports[size_t(step.index)]);
                p.DoProgress(Processor::ProgressPercent(step.index, int(run.group->thumbs.size())),
                             caption);
                break;
            case TellStep::Close:
                run.opened = false;
                if (run.group->Closed)
                    run.group->Closed(run.reports);
                break;
            }
        }
        batch.Clear();
    }
}

Processor::TTB_Shell_EntryReports RunCopies(Processor& p, const TransferArgs& args,
                                            const std::vector<QUuid>& thumbs)
{
    Processor::TTB_Shell_CopyGroup group;
    group.tofolder = args.tofolder;
    group.thumbs = thumbs;
    std::vector<GroupRun> runs(1);
    runs[0].group = &group;
    runs[0].args = args;
    runs[0].reports.resize(thumbs.size());
    RunCopyGroups(p, runs);
    return std::move(runs[0].reports);
}

// ---- Moves of camera and device items
//
// A move run writes its camera and device items in batches as a copy run does: each item's file
// is streamed into a hidden temporary file of the batch, and once the batch is durable under its
// names (at most CopyBatch::MostCopies() items or kBatchBytes, and at the run's end, an abort
// included) the items whose copies succeeded are deleted on the device and told, in order. An
// item whose copy failed stays on the device; a move whose item could not be deleted after its
// file was written ends as a copy, unless the device went away: then it fails as its transfer
// would have, and its copy is taken back. The events name the item as the thumb shows it.

struct DeviceMove
{
    QUuid id;
    TTB_DeviceItem item;
    QString from;
    QString wanted; // the first name of the copy's series
    int candidate = 0; // the series number the copy was written for
    int entry = -1; // in the batch
    int index = 0; // in the run
    bool sizeChecked = false; // the device gave a size the copy was checked against
};

// Decides the name of entry `idx`'s item (`move`, for WriteDeviceMove to write), or decides its
// report at once (false).
bool NameDeviceMove(Processor& p, const TransferArgs& args, TThumbEx* thumb, int idx,
                    DeviceMove& move, Report& report)
{
    move.from = thumb->SourceFileName();
    report.Source = move.from;
    QString problem;
    const QString to
        = args.tofolder.isEmpty() ? QString() : NewNameOf(p, args, thumb, idx, &problem);
    if (to.isEmpty()) {
        Finish(report, Processor::eo_Skipped,
               problem.isEmpty() ? QStringLiteral("No new name") : problem);
        return false;
    }
    move.wanted = to;
    move.index = idx;
    // The device steps serve events: the item and the thumb are held by their ids across them.
    move.item = TB_DeviceItemOf(thumb);
    move.id = thumb->UniqueID();
    return true;
}

// Streams the item into the batch under the first free name of its series. Runs on the device
// run's worker: it touches the batch and `move` only.
ShellResult WriteDeviceMove(CopyBatch& batch, DeviceMove& move)
{
    QString taken;
    return OnFirstFreeName(move.wanted, 0, taken, TB_UniqueFileNameCandidate,
                           [&](const QString& candidate) {
                               const ShellResult r = TB_TransferDeviceItemToBatch(
                                   batch, move.item, candidate, &move.entry, &move.sizeChecked);
                               if (r.Error() == EEXIST)
                                   ++move.candidate;
                               return r;
                           });
}

// Tells the staged item `m` once its deletion was tried (`deleted`); `deviceGone` follows the
// device's going away from item to item.
void TellDeviceMove(Processor& p, const TransferArgs& args, CopyBatch& batch, const DeviceMove& m,
                    bool deleted, bool& deviceGone, Processor::TTB_Shell_EntryReports& reports)
{
    Report& report = reports[size_t(m.index)];
    const ShellResult result = batch.Result(m.entry);
    if (!result.IsOk()) {
        Finish(report, Processor::eo_Failed, result.Message());
        report.ErrorCode = result.Error();
        return;
    }
    const QString to = batch.Target(m.entry);
    // A device that went away ends the move where it stood, as a failed transfer would: the
    // items not deleted stay on it, and their copies are taken back (a copy that cannot be
    // taken back stays, told as a copy).
    if (deviceGone && !deleted && batch.Discard(m.entry).IsOk()) {
        Finish(report, Processor::eo_Failed,
               QStringLiteral("Cannot move %1: the camera or device is no longer connected")
                   .arg(m.from));
        report.ErrorCode = TB_DeviceGoneError;
        return;
    }
    TThumbEx* thumb = p.ThumbByUniqueID(m.id);
    if (!thumb) {
        // The file is in place; only its thumb went meanwhile.
        report.Target = to;
        if (!deleted)
            Finish(report, Processor::eo_Copied,
                   QStringLiteral("The item could not be deleted on the device"));
        else
            Finish(report, Processor::eo_Done);
        return;
    }
    // A file written anew from a device takes the picture's date.
    (void)p.SetCopiedFileDates(thumb, to, args.FileRenameFormat);
    if (deleted)
        MoveSucceeded(p, thumb, m.from, to, report);
    else
        MoveEndedAsCopy(p, thumb, m.from, to, report,
                        QStringLiteral("The item could not be deleted on the device"));
}

// Makes the staged items' copies durable under their names, then deletes each item whose copy
// is there and tells it.
void FinishDeviceMoves(Processor& p, const TransferArgs& args, CopyBatch& batch,
                       std::vector<DeviceMove>& staged, Processor::TTB_Shell_EntryReports& reports)
{
    if (staged.empty())
        return;
    batch.Commit([&staged](int entry, int attempt) {
        for (const DeviceMove& m : staged) {
            if (m.entry == entry)
                return TB_UniqueFileNameCandidate(m.wanted, m.candidate + attempt);
        }
        return QString();
    });
    // The items whose copies are durable under their names are deleted in one device run, each
    // told as its deletion ends; the run touches neither the batch nor the browser.
    enum Deletion : char { NotTried, Deleted, NotDeleted, DeviceGone };
    std::vector<Deletion> deletions(staged.size(), NotTried);
    std::vector<char> mayGo(staged.size(), 0);
    for (size_t k = 0; k < staged.size(); ++k) {
        // Only when the device gave a size to check the copy against.
        mayGo[k] = staged[k].sizeChecked && batch.Result(staged[k].entry).IsOk();
    }
    bool goneOnDevice = false; // the device run's own
    bool deviceGone = false; // as told
    TB_RunDeviceSteps(
        int(staged.size()),
        [&](int k) {
            if (!mayGo[size_t(k)] || goneOnDevice)
                return;
            const ShellResult gone = TB_DeleteDeviceItem(staged[size_t(k)].item);
            goneOnDevice = gone.Error() == TB_DeviceGoneError;
            deletions[size_t(k)] = gone.IsOk() ? Deleted : goneOnDevice ? DeviceGone : NotDeleted;
        },
        [&](int k) {
            if (deletions[size_t(k)] == DeviceGone)
                deviceGone = true;
            TellDeviceMove(p, args, batch, staged[size_t(k)], deletions[size_t(k)] == Deleted,
                           deviceGone, reports);
            return true;
        });
    staged.clear();
    batch.Clear();
}

Processor::TTB_Shell_EntryReports RunTransfer(Processor& p, const TransferArgs& args,
                                              const std::vector<QUuid>& thumbs)
{
    Processor::TTB_Shell_EntryReports reports(thumbs.size());
    TThumbsBrowser* browser = p.AttachedBrowser();
    if (!browser)
        return reports;
    const QString caption
        = TB_GlobalResStrManager()->GetStr(args.kind == TransferKind::Copy ? 3004 : 3003);
    Processor::ProcessGuard process(p);
    Processor::BrowserUpdateGuard lock(browser);
    CopyBatch batch;
    std::vector<DeviceMove> staged; // written into the batch
    std::vector<DeviceMove> named; // named, not yet written
    qint64 namedBytes = 0; // their estimated bytes
    const int n = int(thumbs.size());
    // Writes the items named, all in one device run, each told as it is written; false when the
    // run was aborted. An item written after the abort is not reached: its copy goes.
    const auto writeNamed = [&] {
        if (named.empty())
            return true;
        std::vector<ShellResult> results(named.size(), ShellResult::Success());
        int told = 0;
        const int ran = TB_RunDeviceSteps(
            int(named.size()),
            [&](int k) { results[size_t(k)] = WriteDeviceMove(batch, named[size_t(k)]); },
            [&](int k) {
                ++told;
                const DeviceMove& m = named[size_t(k)];
                if (results[size_t(k)].IsOk()) {
                    staged.push_back(m);
                } else {
                    Report& report = reports[size_t(m.index)];
                    Finish(report, Processor::eo_Failed, results[size_t(k)].Message());
                    report.ErrorCode = results[size_t(k)].Error();
                }
                p.DoProgress(Processor::ProgressPercent(m.index, n), caption);
                return !p.Aborted();
            });
        for (int k = told; k < ran; ++k) {
            if (results[size_t(k)].IsOk())
                (void)batch.Discard(named[size_t(k)].entry);
        }
        named.clear();
        namedBytes = 0;
        return !p.Aborted();
    };
    for (int i = 0; i < n; ++i) {
        if (p.Aborted()) {
            p.DoProgress(100, QString());
            break;
        }
        // Looked up again for every entry: the progress handler may have changed the browser.
        TThumbEx* thumb = p.ThumbByUniqueID(thumbs[size_t(i)]);
        Report& report = reports[size_t(i)];
        const bool device = thumb && TB_IsDeviceThumb(thumb);
        if (device) {
            DeviceMove move;
            if (NameDeviceMove(p, args, thumb, i, move, report)) {
                named.push_back(std::move(move));
                namedBytes += std::max<qint64>(thumb->SourceFileSize(), 0);
                if (batch.Count() + int(named.size()) >= CopyBatch::MostCopies()
                    || batch.Bytes() + namedBytes >= kBatchBytes) {
                    (void)writeNamed();
                    FinishDeviceMoves(p, args, batch, staged, reports);
                }
                continue; // told as it is written
            }
        }
        // Told in its order, after the items named before it; a device item that got no name
        // was decided then.
        if (!writeNamed()) {
            p.DoProgress(100, QString());
            break;
        }
        // Looked up again: the items' telling served events.
        thumb = device ? nullptr : p.ThumbByUniqueID(thumbs[size_t(i)]);
        if (device) {
            // Decided when it was named.
        } else if (!thumb) {
            Finish(report, Processor::eo_Skipped, QStringLiteral("The thumb is gone"));
        } else if (thumb->SourceType() != st_File) {
            report.Source = thumb->SourceFileName();
            Finish(report, Processor::eo_Skipped, QStringLiteral("Not a file"));
        } else {
            TransferFile(p, args, thumb, i, report);
        }
        p.DoProgress(Processor::ProgressPercent(i, n), caption);
    }
    // What was written before the end (or an abort) is made durable, and only then leaves the
    // device.
    if (!p.Aborted())
        (void)writeNamed();
    for (const DeviceMove& m : named)
        reports[size_t(m.index)] = Report {}; // not reached
    named.clear();
    FinishDeviceMoves(p, args, batch, staged, reports);
    return reports;
}

} // namespace

// ---- Public forms ------------------------------------------------------------------------------

TThumbsBrowserShellProcessor::BrowserUpdateGuard::BrowserUpdateGuard(TThumbsBrowser* browser)
    : fBrowser(browser)
{
    if (fBrowser)
        fBrowser->LockUpdate();
}

TThumbsBrowserShellProcessor::BrowserUpdateGuard::~BrowserUpdateGuard()
{
    if (fBrowser)
        fBrowser->UnlockUpdate();
}

TThumbEx* TThumbsBrowserShellProcessor::ThumbByUniqueID(const QUuid& id) const
{
    TThumbsBrowser* browser = AttachedBrowser();
    return browser && !id.isNull() ? browser->ThumbByUniqueID(id) : nullptr;
}

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports TThumbsBrowserShellProcessor::SH_OP_CopyRename(
    bool bUseDefaultFormat, const TTB_Shell_FileRenameFormat& FileRenameFormat,
    const TTB_Shell_FolderRenameFormat& FolderRenameFormat, const QString& tofolder,
    bool bAddFolderByFileType, bool bCopyFileDates, TTB_Shell_PickMode om,
    TTB_Browser_PickCondition condition, bool bChangeThumbsNames)
{
    if (!CheckAttachedBrowser())
        return {};
    return SH_OP_CopyRename_List(bUseDefaultFormat, FileRenameFormat, FolderRenameFormat, tofolder,
                                 bAddFolderByFileType, bCopyFileDates,
                                 IDsOf(SH_OP_GetThumbList(om, condition)), bChangeThumbsNames);
}

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports
TThumbsBrowserShellProcessor::SH_OP_CopyRename_Checked(
    bool bUseDefaultFormat, const TTB_Shell_FileRenameFormat& FileRenameFormat,
    const TTB_Shell_FolderRenameFormat& FolderRenameFormat, const QString& tofolder,
    bool bAddFolderByFileType, bool bCopyFileDates)
{
    return SH_OP_CopyRename(bUseDefaultFormat, FileRenameFormat, FolderRenameFormat, tofolder,
                            bAddFolderByFileType, bCopyFileDates, omPickChecked, IfNo_condition,
                            false);
}

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports
TThumbsBrowserShellProcessor::SH_OP_CopyRename_Selected(
    bool bUseDefaultFormat, const TTB_Shell_FileRenameFormat& FileRenameFormat,
    const TTB_Shell_FolderRenameFormat& FolderRenameFormat, const QString& tofolder,
    bool bAddFolderByFileType, bool bCopyFileDates)
{
    return SH_OP_CopyRename(bUseDefaultFormat, FileRenameFormat, FolderRenameFormat, tofolder,
                            bAddFolderByFileType, bCopyFileDates, omPickSelected, IfNo_condition,
                            false);
}

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports
TThumbsBrowserShellProcessor::SH_OP_CopyRename_List(
    bool bUseDefaultFormat, const TTB_Shell_FileRenameFormat& FileRenameFormat,
    const TTB_Shell_FolderRenameFormat& FolderRenameFormat, const QString& tofolder,
    bool bAddFolderByFileType, bool bCopyFileDates, const std::vector<QUuid>& theThumbs,
    bool bChangeThumbsNames)
{
    if (!CheckAttachedBrowser())
        return {};
    TransferArgs args;
    args.kind = TransferKind::Copy;
    args.bUseDefaultFormat = bUseDefaultFormat;
    args.FileRenameFormat = FileRenameFormat;
    args.bTypeFolderCapitalized = FolderRenameFormat.TypeFolder_Capitalized;
    args.tofolder = tofolder;
    args.bAddFolderByFileType = bAddFolderByFileType;
    args.bCopyFileDates = bCopyFileDates;
    args.bChangeThumbsNames = bChangeThumbsNames;
    return RunCopies(*this, args, theThumbs);
}

void TThumbsBrowserShellProcessor::SH_OP_CopyRename_Groups(
    bool bUseDefaultFormat, const TTB_Shell_FileRenameFormat& FileRenameFormat,
    const TTB_Shell_FolderRenameFormat& FolderRenameFormat, bool bAddFolderByFileType,
    bool bCopyFileDates, const std::vector<TTB_Shell_CopyGroup>& groups, bool bChangeThumbsNames)
{
    if (!CheckAttachedBrowser())
        return;
    std::vector<GroupRun> runs(groups.size());
    for (size_t g = 0; g < groups.size(); ++g) {
        GroupRun& run = runs[g];
        run.group = &groups[g];
        run.args.kind = TransferKind::Copy;
        run.args.bUseDefaultFormat = bUseDefaultFormat;
        run.args.FileRenameFormat = FileRenameFormat;
        run.args.bTypeFolderCapitalized = FolderRenameFormat.TypeFolder_Capitalized;
        run.args.tofolder = groups[g].tofolder;
        run.args.bAddFolderByFileType = bAddFolderByFileType;
        run.args.bCopyFileDates = bCopyFileDates;
        run.args.bChangeThumbsNames = bChangeThumbsNames;
        run.reports.resize(groups[g].thumbs.size());
    }
    RunCopyGroups(*this, runs);
}

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports TThumbsBrowserShellProcessor::SH_OP_Rename(
    bool bUseDefaultFormat, const TTB_Shell_FileRenameFormat& FileRenameFormat,
    const TTB_Shell_FolderRenameFormat& FolderRenameFormat, const QString& tofolder,
    bool bAddFolderByFileType, TTB_Shell_PickMode om, TTB_Browser_PickCondition condition)
{
    if (!CheckAttachedBrowser())
        return {};
    TransferArgs args;
    args.kind = TransferKind::Move;
    args.bUseDefaultFormat = bUseDefaultFormat;
    args.FileRenameFormat = FileRenameFormat;
    args.bTypeFolderCapitalized = FolderRenameFormat.TypeFolder_Capitalized;
    args.tofolder = tofolder;
    args.bAddFolderByFileType = bAddFolderByFileType;
    return RunTransfer(*this, args, IDsOf(SH_OP_GetThumbList(om, condition)));
}

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports
TThumbsBrowserShellProcessor::SH_OP_Rename_Checked(
    bool bUseDefaultFormat, const TTB_Shell_FileRenameFormat& FileRenameFormat,
    const TTB_Shell_FolderRenameFormat& FolderRenameFormat, const QString& tofolder,
    bool bAddFolderByFileType)
{
    return SH_OP_Rename(bUseDefaultFormat, FileRenameFormat, FolderRenameFormat, tofolder,
                        bAddFolderByFileType, omPickChecked, IfNo_condition);
}

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports
TThumbsBrowserShellProcessor::SH_OP_Rename_Selected(
    bool bUseDefaultFormat, const TTB_Shell_FileRenameFormat& FileRenameFormat,
    const TTB_Shell_FolderRenameFormat& FolderRenameFormat, const QString& tofolder,
    bool bAddFolderByFileType)
{
    return SH_OP_Rename(bUseDefaultFormat, FileRenameFormat, FolderRenameFormat, tofolder,
                        bAddFolderByFileType, omPickSelected, IfNo_condition);
}
