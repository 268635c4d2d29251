#pragma once

// Shared steps of the file-operation processor's parts (copy and move, turning and converting).
// Not for use outside the processor's files.

#include "KVRComps_ThumbsBrowser_DeviceItems.h"
#include "KVRComps_ThumbsBrowser_RES.h"
#include "KVRComps_ThumbsBrowser_ShellProcessor.h"
#include "KVRComps_ThumbsBrowser_Thumbs.h"
#include "KVRComps_ThumbsBrowser_utils.h"

#include "Shell.h"

#include <QFile>
#include <QString>
#include <QUuid>

#include <cerrno>
#include <vector>

#include <sys/stat.h>

namespace ShellProcessorDetail {

using Processor = TThumbsBrowserShellProcessor;
using Report = Processor::TTB_Shell_EntryReport;

// How many names of a series are tried before giving up.
inline constexpr int MaxNameCandidates = 10000;

// A regular file itself (a symbolic link is not followed).
inline bool IsRegularFile(const QString& path)
{
    struct stat st = {};
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0
        && S_ISREG(st.st_mode);
}

// A text of the string table.
inline QString ResText(int id)
{
    return TB_GlobalResStrManager()->GetStr(id);
}

// Reports of a list of entries, each NotDone until reached.
inline Processor::TTB_Shell_EntryReports NotDone(const QStringList& names)
{
    Processor::TTB_Shell_EntryReports reports(size_t(names.size()));
    for (qsizetype i = 0; i < names.size(); ++i)
        reports[size_t(i)].Source = names.at(i);
    return reports;
}

inline void Finish(Report& report, Processor::TTB_Shell_EntryOutcome outcome,
                   const QString& error = {})
{
    report.Outcome = outcome;
    report.Error = error;
}

inline std::vector<QUuid> IDsOf(const std::vector<TThumbEx*>& thumbs)
{
    std::vector<QUuid> ids;
    ids.reserve(thumbs.size());
    for (const TThumbEx* t : thumbs)
        ids.push_back(t ? t->UniqueID() : QUuid());
    return ids;
}

// Runs `attempt` on the names of the series of `wanted` (candidateOf(wanted, n), from candidate
// `first` on) until one is not taken (EEXIST). `target` receives the name that was used (also
// when the attempt failed after the target was complete, so that both files exist).
template<class CandidateOf, class Attempt>
Platform::ShellResult OnFirstFreeName(const QString& wanted, int first, QString& target,
                                      CandidateOf candidateOf, Attempt attempt)
{
    Platform::ShellResult result
        = Platform::ShellResult::Failure(EEXIST, Platform::ShellStep::OpenTarget,
                                         QStringLiteral("No free name for \"%1\"").arg(wanted));
    for (int n = first; n < first + MaxNameCandidates; ++n) {
        const QString candidate = candidateOf(wanted, n);
        result = attempt(candidate);
        if (result.IsOk() || result.TargetComplete()) {
            target = candidate;
            return result;
        }
        if (result.Error() != EEXIST)
            return result;
    }
    return result;
}

// The frame of every list operation: `step(i)` for each of the `n` entries, within the
// operation counter and, when `lockedBrowser` is given, its update lock. Before each entry an
// abort raises OnProgress(100, "") and ends the run; after entry i OnProgress raises its
// percentage with `caption`.
template<class Step>
void RunEntries(Processor& p, TThumbsBrowser* lockedBrowser, int n, const QString& caption,
                Step step)
{
    Processor::ProcessGuard process(p);
    Processor::BrowserUpdateGuard lock(lockedBrowser);
    for (int i = 0; i < n; ++i) {
        if (p.Aborted()) {
            p.DoProgress(100, QString());
            break;
        }
        step(i);
        p.DoProgress(Processor::ProgressPercent(i, n), caption);
    }
}

// ---- The list operations on files and folders (delete, recycle, copy and move)

// The note of a camera or device entry that an operation leaves alone.
inline QString DeviceNote()
{
    return QStringLiteral("Items on cameras and portable devices are not handled by this "
                          "operation: nothing was done");
}

// Takes the result of one entry of a list operation into its report.
inline void TakeResult(Report& report, const TTB_Shell_FileResult& result)
{
    report.Target = result.Target;
    report.ErrorCode = result.Result.Error();
    const QString why = result.Result.IsOk() ? QString() : result.Result.Message();
    switch (result.Outcome) {
    case fo_Done:
        Finish(report, Processor::eo_Done);
        break;
    case fo_Skipped:
        Finish(report, Processor::eo_Skipped, why);
        break;
    case fo_Failed:
        // A move whose target is complete but whose source could not go ended as a copy.
        Finish(report, result.Result.TargetComplete() ? Processor::eo_Copied : Processor::eo_Failed,
               why);
        break;
    case fo_NotDone:
        Finish(report, Processor::eo_NotDone, why);
        break;
    }
}

// Takes the results of a list operation run on the entries at `positions`, in that order.
inline void TakeResults(Processor::TTB_Shell_EntryReports& reports,
                        const std::vector<int>& positions, const TTB_Shell_OpResult& result)
{
    for (size_t k = 0; k < positions.size() && k < result.Files.size(); ++k)
        TakeResult(reports[size_t(positions[k])], result.Files[k]);
}

// The list operations ask about name clashes, report progress through the processor and take
// its abort.
inline TTB_Shell_OpOptions ListOpOptions(Processor& p)
{
    TTB_Shell_OpOptions options;
    options.NameClash = ncm_Ask;
    options.OnProgress
        = [&p](int percent, const QString& caption) { p.DoProgress(percent, caption); };
    options.AbortRequested = [&p] { return p.Aborted(); };
    return options;
}

// A device item into the new file `destName`; with bDelete, deleted on the device once the file
// is whole. Each device step serves events while the device works: callers hold the item's ids
// (and the thumb's id) across it, never the thumb. `deviceModified`, when given, receives the
// item's modification time as the device gave it (invalid when it gave none).
Platform::ShellResult TransferDeviceObject(const TTB_DeviceItem& item, const QString& destName,
                                           bool bDelete, bool* deleted,
                                           QDateTime* deviceModified = nullptr);
// The same into the first free name of `wanted`'s numbered series (`taken`: the name written).
Platform::ShellResult TransferDeviceObjectToFreeName(const TTB_DeviceItem& item,
                                                     const QString& wanted, bool bDelete,
                                                     QString& taken, bool* deleted,
                                                     QDateTime* deviceModified = nullptr);

} // namespace ShellProcessorDetail
