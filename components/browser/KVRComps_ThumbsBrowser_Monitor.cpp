// The browser's reactions to folder changes: its link to the process-wide folder monitor, the
// report filter (on, unlocked, not suspended, acceptable), the batch and its timer.

#include "KVRComps_ThumbsBrowser.h"

#include <QTimer>

#include <algorithm>
#include <optional>

namespace {

QString WithoutTrailingSlash(const QString& path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

} // namespace

// ==== Link to the monitor ========================================================================

TThumbsBrowser_FolderMonitor* TThumbsBrowser::FolderMonitorListening()
{
    TThumbsBrowser_FolderMonitor* m = TThumbsBrowser_FolderMonitor::Global();
    if (m && !m->HasListener(this)) {
        m->AddListener(
            this,
            [this](TThumbsBrowser_FolderMonitor_Listener*, TWatchAction a, const QString& f) {
                FolderMonitor_Report(a, f);
            },
            FFolderMonitor_Options, FFolderMonitor_Actions,
            [this](TThumbsBrowser_FolderMonitor_Listener*, const QString&) {
                FolderMonitor_ChangesLost();
            });
    }
    return m;
}

void TThumbsBrowser::WatchPath(const QString& folder)
{
    if (fDestroying)
        return;
    if (TThumbsBrowser_FolderMonitor* m = FolderMonitorListening())
        m->StartWatching(this, folder, false);
}

void TThumbsBrowser::UnwatchPath(const QString& folder)
{
    if (TThumbsBrowser_FolderMonitor* m = TThumbsBrowser_FolderMonitor::Global())
        m->StopWatching(this, folder);
}

void TThumbsBrowser::UnwatchAll()
{
    if (TThumbsBrowser_FolderMonitor* m = TThumbsBrowser_FolderMonitor::Global())
        m->StopWatching(this);
}

void TThumbsBrowser::FolderMonitor_AddFolder(const QString& theFolder, bool bSubTree)
{
    (void)bSubTree; // the monitor decides which watcher covers a sub-tree
    if (!FFolderMonitor_Active)
        SetFolderMonitor_Active(true);
    WatchPath(theFolder);
}

void TThumbsBrowser::FolderMonitor_RemoveFolder(const QString& theFolder, bool bSubTree)
{
    TThumbsBrowser_FolderMonitor* m = TThumbsBrowser_FolderMonitor::Global();
    if (!m || theFolder.isEmpty())
        return;
    m->StopWatching(this, theFolder);
    if (!bSubTree)
        return;
    // Only watched folders can be left: the browsed paths below the folder, without walking the
    // disk under it.
    for (const QString& p : std::as_const(fBrowsedPaths)) {
        if (TB_IsInFolder(p, theFolder))
            m->StopWatching(this, p);
    }
}

bool TThumbsBrowser::FolderMonitor_IsFolderWatched(const QString& theFolder) const
{
    TThumbsBrowser_FolderMonitor* m = TThumbsBrowser_FolderMonitor::Global();
    return FFolderMonitor_Active && m
        && m->PathWatched(theFolder, const_cast<TThumbsBrowser*>(this));
}

void TThumbsBrowser::SetFolderMonitor_Actions(TWatchActions v)
{
    FFolderMonitor_Actions = v;
    if (TThumbsBrowser_FolderMonitor* m = TThumbsBrowser_FolderMonitor::Global())
        m->ChangeListenerProperties(this, FFolderMonitor_Options, v);
}

void TThumbsBrowser::SetFolderMonitor_TimerInterval(int v)
{
    FFolderMonitor_TimerInterval = std::max(v, 300);
    if (fFolderMonitor_Timer)
        fFolderMonitor_Timer->setInterval(FFolderMonitor_TimerInterval);
}

bool TThumbsBrowser::FolderMonitor_TimerActive() const
{
    return fFolderMonitor_Timer && fFolderMonitor_Timer->isActive();
}

void TThumbsBrowser::SetFolderMonitor_Held(bool v)
{
    if (fFolderMonitor_Held == v)
        return;
    fFolderMonitor_Held = v;
    // Let go: what came meanwhile goes one interval from now.
    if (!v && (fFolderMonitor_List.Count() > 0 || fFolderMonitor_ReRead))
        FolderMonitor_Arm();
}

// ==== Suspensions ================================================================================

void TThumbsBrowser::SuspendFolderMonitor(int ms, const QString& targetFileName,
                                          TWatchActions Actions)
{
    const QString target = WithoutTrailingSlash(targetFileName);
    if (target.isEmpty()) {
        FFolderMonitor_GlobalSuspendedTime = ms;
        FFolderMonitor_GlobalStartSuspend = std::chrono::steady_clock::now();
        FFolderMonitor_GlobalSuspendedActions = Actions;
        return;
    }
    for (const auto& item : FFolderMonitor_SuspendedList) {
        if (item->FileName == target) {
            item->SuspensionStart = std::chrono::steady_clock::now();
            item->SuspendInterval = ms;
            item->SuspendedActions |= Actions;
            return;
        }
    }
    FFolderMonitor_SuspendedList.push_back(
        std::make_unique<TThumbsBrowser_FolderMonitor_SuspendedItem>(target, ms, Actions));
}

void TThumbsBrowser::UnSuspendFolderMonitor(const QString& targetFileName)
{
    if (targetFileName.isEmpty()) {
        FFolderMonitor_GlobalSuspendedTime = 0;
        FFolderMonitor_GlobalSuspendedActions = {};
        return;
    }
    for (size_t i = FFolderMonitor_SuspendedList.size(); i-- > 0;) {
        if (FFolderMonitor_SuspendedList[i]->FileName == targetFileName) {
            FFolderMonitor_SuspendedList.erase(FFolderMonitor_SuspendedList.begin()
                                               + std::ptrdiff_t(i));
            return;
        }
    }
}

bool TThumbsBrowser::FolderMonitor_Suspended(TWatchAction action, const QString& path)
{
    const auto now = std::chrono::steady_clock::now();
    if (FFolderMonitor_GlobalSuspendedTime != 0) {
        if (FFolderMonitor_GlobalSuspendedTime != -1
            && now - FFolderMonitor_GlobalStartSuspend
                > std::chrono::milliseconds(FFolderMonitor_GlobalSuspendedTime)) {
            FFolderMonitor_GlobalSuspendedTime = 0;
        } else if (FFolderMonitor_GlobalSuspendedActions.IsEmpty()
                   || FFolderMonitor_GlobalSuspendedActions.Contains(action)) {
            return true;
        }
    }
    const QString name = WithoutTrailingSlash(path);
    bool suspended = false;
    for (size_t i = FFolderMonitor_SuspendedList.size(); i-- > 0;) {
        const auto& item = FFolderMonitor_SuspendedList[i];
        if (item->Expired(now)) {
            FFolderMonitor_SuspendedList.erase(FFolderMonitor_SuspendedList.begin()
                                               + std::ptrdiff_t(i));
            continue;
        }
        if (item->FileName == name
            && (item->SuspendedActions.IsEmpty() || item->SuspendedActions.Contains(action)))
            suspended = true;
    }
    return suspended;
}

// ==== Reports and their batch ====================================================================

void TThumbsBrowser::FolderMonitor_Report(TWatchAction Action, const QString& FileName)
{
    if (fDestroying || !FFolderMonitor_Active || FFolderMonitor_Locked > 0)
        return;
    if (FolderMonitor_Suspended(Action, FileName))
        return;
    const bool byName = Action == waRemoved;
    if (!AcceptFilePath(FileName, byName) && !AcceptFolderPath(FileName, byName))
        return;
    fFolderMonitor_List.Add(std::make_unique<TThumbsBrowser_FolderMonitor_Item>(FileName, Action));
    FolderMonitor_Arm();
}

void TThumbsBrowser::FolderMonitor_ChangesLost()
{
    if (fDestroying || !FFolderMonitor_Active || FFolderMonitor_Locked > 0)
        return;
    fFolderMonitor_ReRead = true;
    FolderMonitor_Arm();
}

void TThumbsBrowser::FolderMonitor_Arm()
{
    if (!fFolderMonitor_Timer) {
        fFolderMonitor_Timer = new QTimer(this);
        fFolderMonitor_Timer->setSingleShot(true);
        connect(fFolderMonitor_Timer, &QTimer::timeout, this,
                [this] { FolderMonitor_TimerTick(); });
    }
    fFolderMonitor_Timer->setInterval(FFolderMonitor_TimerInterval);
    // A running timer keeps its schedule: the batch goes one interval after its first report.
    if (!fFolderMonitor_Timer->isActive())
        fFolderMonitor_Timer->start();
}

void TThumbsBrowser::FolderMonitor_TimerTick()
{
    if (fFolderMonitor_Timer)
        fFolderMonitor_Timer->stop();
    if (!FFolderMonitor_Active) {
        fFolderMonitor_List.Clear();
        fFolderMonitor_ReRead = false;
        return;
    }
    // Under a lock (the import works on the thumbs) the batch waits for the unlock, and under
    // the host's hold (a camera or device is shown) for the hold to be let go.
    if (FFolderMonitor_Locked > 0 || fFolderMonitor_Held)
        return;
    // Nor is a camera or device being read interrupted: its browse ends only by the user, a new
    // browse or the device going away.
    if (ReadingDevice()) {
        FolderMonitor_Arm();
        return;
    }
    // A folder tree being collected or scanned is not interrupted: the batch waits for it.
    if (FileScannerRunning()
        || std::any_of(fBrowseFoldersRecursionThreads.begin(), fBrowseFoldersRecursionThreads.end(),
                       [](const auto& t) { return t && t->Running(); })) {
        FolderMonitor_Arm();
        return;
    }
    if (fFolderMonitor_ReRead) {
        // Changes were missed: the browsed folders are read again once, which also takes in
        // whatever the batch holds.
        fFolderMonitor_ReRead = false;
        fFolderMonitor_List.Clear();
        RefreshFolders();
        return;
    }
    if (fFolderMonitor_List.Count() == 0)
        return;
    if (OnFolderMonitorEvent) {
        bool handled = false;
        OnFolderMonitorEvent(this, fFolderMonitor_List, handled);
        if (handled)
            return;
    }
    QStringList toAdd, toReload;
    for (int i = 0; i < fFolderMonitor_List.Count(); ++i) {
        const TThumbsBrowser_FolderMonitor_Item* item = fFolderMonitor_List.Items(i);
        // A folder left since the report is none of the view's business any more.
        if (!InPaths(item->FileName))
            continue;
        switch (item->Action) {
        case waAdded:
        case waRenamedNew:
            toAdd.append(item->FileName);
            break;
        case waRemoved:
        case waModified:
            toReload.append(item->FileName);
            break;
        case waRenamedOld:
            break;
        }
    }
    fFolderMonitor_List.Clear();
    toAdd.removeDuplicates();
    toReload.removeDuplicates();
    // A file the browse takes in is compared with its thumb there (date and size) and loaded
    // again when it changed: reloading it once more would only reload it twice.
    const QSet<QString> added(toAdd.begin(), toAdd.end());
    toReload.removeIf([&added](const QString& f) { return added.contains(f); });
    if (!toAdd.isEmpty()) {
        std::optional<LoadingLockGuard> lock;
        if (!toReload.isEmpty())
            lock.emplace(this);
        StartBrowsing(&toAdd, false);
    }
    if (!toReload.isEmpty())
        ReLoadFiles(toReload);
}
