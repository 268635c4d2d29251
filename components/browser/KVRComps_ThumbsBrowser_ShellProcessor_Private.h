#pragma once

// Shared steps of the file-operation processor's parts (copy and move, turning and converting).
// Not for use outside the processor's files.

#include "KVRComps_ThumbsBrowser_ShellProcessor.h"
#include "KVRComps_ThumbsBrowser_Thumbs.h"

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

} // namespace ShellProcessorDetail
