/*
 * Shares a small set of folder watchers among many listeners and routes each change to those that
 * asked for its folder. StartWatching acquires a counted kernel watch, then finds, widens or makes
 * a watcher and records a path entry that ties the listener to the folder. Reports from fWatches
 * come in through the constructor's callbacks: Dispatch hands on changes, ChangesLost hands on
 * gaps. Path entries hold raw pointers to listeners, and listeners hold raw pointers to watchers,
 * so entries go before their listener and links before their watcher.
 */
#include "KVRComps_ThumbsBrowser_FolderMonitor.h"

#include "KVRComps_ThumbsBrowser_Shell_Utils.h"

#include "FolderWatch.h"

#include <QDir>
#include <QFile>

#include <algorithm>

#include <sys/stat.h>

namespace {

std::unique_ptr<TThumbsBrowser_FolderMonitor> gFolderMonitor;

// Follows symbolic links, as stat does, so a link gives the device of its target. On failure dev
// keeps the value the caller put there.
bool DeviceOf(const QString& path, quint64& dev)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    dev = quint64(st.st_dev);
    return true;
}

// Every folder the monitor keeps is in this one form (lexically clean, with a trailing "/"), so
// that folders compare as plain texts.
QString MonitorKey(const QString& path)
{
    // "/a/b/../c" becomes "/a/c/". The cleaning is lexical, so a symbolic link and its target give
    // two different keys. An empty path stays empty rather than turning into a folder.
    return path.isEmpty() ? QString() : TB_IncludeBackslash(QDir::cleanPath(path));
}

QString DriveRootOf(const QString& folder)
{
    QString f = TB_IncludeBackslash(folder);
    // Climbs until a drive root is met; the size test ends the loop at "/", which has nothing
    // above it.
    while (f.size() > 1 && !TB_IsDriveRoot(f))
        f = TB_ParentFolder(f);
    return f;
}

} // namespace

// ==== Watcher and listener =======================================================================

bool TThumbsBrowser_FolderWatcher::Covers(const QString& folder) const
{
    // The trailing "/" of Path makes the prefix test respect folder borders: "/a/b/" covers
    // "/a/b/c/" but not "/a/bc/".
    return folder == Path || (WatchSubTree && folder.startsWith(Path));
}

void TThumbsBrowser_FolderMonitor_Listener::Notify(TThumbsBrowser_FolderMonitor* sender,
                                                   TWatchAction Action, const QString& FileName)
{
    (void)sender;
    if (WatchActions.Contains(Action) && FileChangeNotifyHandler)
        FileChangeNotifyHandler(this, Action, FileName);
}

// ==== The monitor ================================================================================

TThumbsBrowser_FolderMonitor::TThumbsBrowser_FolderMonitor()
    : fWatches(std::make_unique<Platform::FolderWatches>())
{
    // The callbacks capture this, so the monitor must stay at one address for as long as fWatches
    // lives; the deleted copy operations help to keep that.
    fWatches->OnChange = [this](Platform::FolderChange change, const QString& path) {
        // The cast below goes by number, so both enums must list their actions in the same order.
        // The assertion compares just the last value: it notices an added action, not two swapped
        // ones.
        static_assert(int(Platform::FolderChange::RenamedNew) == int(waRenamedNew));
        Dispatch(TWatchAction(int(change)), path);
    };
    fWatches->OnWatchLost = [this](const QString& folder) { ChangesLost(folder); };
    // An empty folder is the mark for "every folder" in ChangesLost.
    fWatches->OnOverflow = [this] { ChangesLost(QString()); };
}

TThumbsBrowser_FolderMonitor::~TThumbsBrowser_FolderMonitor()
{
    // Holders of raw pointers go first: entries point at listeners, and listeners at watchers. The
    // entries' watches are not released one by one here, since fWatches itself is destroyed at the
    // end.
    fPaths.clear();
    fListeners.clear();
    for (auto& w : fMonitors)
        w->Stop();
    fMonitors.clear();
    fWatches.reset();
}

TThumbsBrowser_FolderMonitor* TThumbsBrowser_FolderMonitor::Global()
{
    return gFolderMonitor.get();
}

TThumbsBrowser_FolderMonitor_Listener*
TThumbsBrowser_FolderMonitor::FindListener(QObject* obj) const
{
    for (const auto& l : fListeners) {
        if (l->ListeningObject == obj)
            return l.get();
    }
    return nullptr;
}

// Compares addresses without reading through l, so it can be asked about a listener that may
// already have been destroyed.
bool TThumbsBrowser_FolderMonitor::IsListener(const TThumbsBrowser_FolderMonitor_Listener* l) const
{
    return std::any_of(fListeners.begin(), fListeners.end(),
                       [l](const auto& x) { return x.get() == l; });
}

void TThumbsBrowser_FolderMonitor::AddListener(QObject* ListeningObject,
                                               TFileChangeNotifyEvent FileChangeNotifyHandler,
                                               TWatchOptions theWatchOptions,
                                               TWatchActions theWatchActions,
                                               TFolderChangesLostEvent changesLost)
{
    auto l = std::make_unique<TThumbsBrowser_FolderMonitor_Listener>();
    l->ListeningObject = ListeningObject;
    l->FileChangeNotifyHandler = std::move(FileChangeNotifyHandler);
    l->OnChangesLost = std::move(changesLost);
    l->WatchOptions = theWatchOptions;
    l->WatchActions = theWatchActions;
    fListeners.push_back(std::move(l));
}

// Order matters: the path entries must be gone before the listener is destroyed, because
// PathWatched, Dispatch and DropUnneededWatchers read through their Listener pointer.
void TThumbsBrowser_FolderMonitor::RemoveListener(QObject* ListeningObject)
{
    StopWatching(ListeningObject);
    TThumbsBrowser_FolderMonitor_Listener* l = FindListener(ListeningObject);
    if (!l)
        return;
    // Entries of this object under a second listener go too: they would point at nothing.
    for (size_t i = fPaths.size(); i-- > 0;) {
        if (fPaths[i]->Listener == l)
            DeletePathAt(i);
    }
    std::erase_if(fListeners, [l](const auto& x) { return x.get() == l; });
    DropUnneededWatchers();
}

// New actions count from the next change on, as Notify reads them each time. Watchers already
// running keep the options they were made with.
void TThumbsBrowser_FolderMonitor::ChangeListenerProperties(QObject* ListeningObject,
                                                            TWatchOptions newOptions,
                                                            TWatchActions newActions)
{
    if (TThumbsBrowser_FolderMonitor_Listener* l = FindListener(ListeningObject)) {
        l->WatchOptions = newOptions;
        l->WatchActions = newActions;
    }
}

bool TThumbsBrowser_FolderMonitor::PathWatched(const QString& Path,
                                               QObject* theListeningObject) const
{
    const QString key = MonitorKey(Path);
    for (const auto& p : fPaths) {
        if (p->Path == key && p->Listener->ListeningObject == theListeningObject)
            return true;
    }
    return false;
}

bool TThumbsBrowser_FolderMonitor::Serves(const TThumbsBrowser_FolderWatcher* w,
                                          const QString& path) const
{
    return w->Running() && w->Covers(path);
}

// The monitor owns the watcher; the raw pointer returned stays valid when fMonitors grows, since
// only the owning pointers move. If the device cannot be read, fDevice stays 0. Start merely sets
// a flag: the kernel watches belong to the path entries.
TThumbsBrowser_FolderWatcher*
TThumbsBrowser_FolderMonitor::NewWatcher(const QString& folder, bool subTree, TWatchOptions options)
{
    auto w = std::make_unique<TThumbsBrowser_FolderWatcher>();
    w->Path = MonitorKey(folder);
    w->WatchOptions = options;
    w->WatchActions = TB_AllWatchActions;
    w->WatchSubTree = subTree;
    (void)DeviceOf(w->Path, w->fDevice);
    w->fDriveRoot = DriveRootOf(w->Path);
    TThumbsBrowser_FolderWatcher* raw = w.get();
    fMonitors.push_back(std::move(w));
    raw->Start();
    return raw;
}

// Replaces old by a sub-tree watcher on folder and moves every listener's link over to it. The old
// pointer is invalid afterwards, so callers must go on with the returned one.
TThumbsBrowser_FolderWatcher*
TThumbsBrowser_FolderMonitor::WidenWatcher(TThumbsBrowser_FolderWatcher* old, const QString& folder)
{
    // The new watcher runs before the old one stops: no change falls between the two.
    TThumbsBrowser_FolderWatcher* w = NewWatcher(folder, true, old->WatchOptions);
    old->Stop();
    for (const auto& l : fListeners) {
        for (auto& m : l->Monitors) {
            if (m == old)
                m = w;
        }
    }
    // Must stay last: folder may be a reference to old's own Path, as in StartWatching, and the
    // links above had to be redirected before old is destroyed.
    std::erase_if(fMonitors, [old](const auto& x) { return x.get() == old; });
    return w;
}

// Unlike Covers, this ignores WatchSubTree: the watcher found may hold the path without covering
// it yet, and StartWatching then widens it.
TThumbsBrowser_FolderWatcher*
TThumbsBrowser_FolderMonitor::ContainingWatcher(const QString& path) const
{
    for (const auto& w : fMonitors) {
        if (w->Running() && TB_IsInFolder(path, w->Path))
            return w.get();
    }
    return nullptr;
}

// Climbs from each running watcher on the path's device towards its drive root until the folder
// holds the path too, and keeps the longest such folder. For path "/d/a/x/" and watchers on
// "/d/a/y/" and "/d/b/", the candidates are "/d/a/" and "/d/", so the first wins. If the path
// cannot be read the result is null, and the caller makes a separate watcher.
TThumbsBrowser_FolderWatcher* TThumbsBrowser_FolderMonitor::CommonAncestor(const QString& path,
                                                                           QString* folder) const
{
    quint64 dev = 0;
    if (!DeviceOf(path, dev))
        return nullptr;
    TThumbsBrowser_FolderWatcher* best = nullptr;
    QString bestFolder;
    for (const auto& w : fMonitors) {
        if (!w->Running() || w->fDevice != dev)
            continue;
        QString f = w->Path;
        while (!TB_IsInFolder(path, f) && f.size() > w->fDriveRoot.size())
            f = TB_ParentFolder(f);
        if (!TB_IsInFolder(path, f))
            continue; // the same device seen through another mount
        // The strict comparison keeps the earlier watcher when two give folders of equal length.
        if (!best || f.size() > bestFolder.size()) {
            best = w.get();
            bestFolder = f;
        }
    }
    if (best && folder)
        *folder = bestFolder;
    return best;
}

void TThumbsBrowser_FolderMonitor::RecordPath(TThumbsBrowser_FolderMonitor_Listener* l,
                                              const QString& path, TThumbsBrowser_FolderWatcher* w)
{
    auto p = std::make_unique<TThumbsBrowser_FolderMonitor_Path>();
    p->Path = path;
    p->Listener = l;
    fPaths.push_back(std::move(p));
    // Several paths of one listener can share a watcher, so the link is added once.
    if (std::find(l->Monitors.begin(), l->Monitors.end(), w) == l->Monitors.end())
        l->Monitors.push_back(w);
}

void TThumbsBrowser_FolderMonitor::DeletePathAt(size_t i)
{
    // The text is copied because the entry that holds it is destroyed before Release needs it.
    // Each entry made one Acquire in StartWatching, and this is its matching Release.
    const QString path = fPaths[i]->Path;
    fPaths.erase(fPaths.begin() + std::ptrdiff_t(i));
    fWatches->Release(path);
}

void TThumbsBrowser_FolderMonitor::StartWatching(QObject* ListeningObject, const QString& Path,
                                                 bool bSubTree)
{
    (void)bSubTree;
    TThumbsBrowser_FolderMonitor_Listener* l = FindListener(ListeningObject);
    // Refusing a folder the object already watches keeps one entry, and so one counted watch, per
    // object and folder; "/a" and "/a/" count as the same.
    if (Path.isEmpty() || !l || PathWatched(Path, ListeningObject))
        return;
    const QString path = MonitorKey(Path);
    // The path entry holds its folder's kernel watch; without one the folder is not watched.
    if (!fWatches->Acquire(path)) {
        if (l->OnChangesLost)
            l->OnChangesLost(l, path);
        return;
    }
    TThumbsBrowser_FolderWatcher* w = ContainingWatcher(path);
    if (w) {
        // A watcher on "/a/" alone does not cover "/a/b/", so it is replaced by one on the same
        // folder with its sub-tree.
        if (path != w->Path && !w->WatchSubTree)
            w = WidenWatcher(w, w->Path);
    } else {
        QString ancestor;
        w = CommonAncestor(path, &ancestor);
        if (w)
            w = WidenWatcher(w, ancestor);
        else
            w = NewWatcher(path, false, l->WatchOptions);
    }
    RecordPath(l, path, w);
}

void TThumbsBrowser_FolderMonitor::StopWatching(QObject* ListeningObject, const QString& Path)
{
    TThumbsBrowser_FolderMonitor_Listener* l = FindListener(ListeningObject);
    if (!l)
        return;
    const QString key = MonitorKey(Path);
    // Runs backwards, so that erasing an entry does not shift those still to be visited.
    for (size_t i = fPaths.size(); i-- > 0;) {
        if (fPaths[i]->Listener == l && fPaths[i]->Path == key) {
            DeletePathAt(i);
            DropUnneededWatchers();
            return;
        }
    }
}

void TThumbsBrowser_FolderMonitor::StopWatching(QObject* ListeningObject)
{
    TThumbsBrowser_FolderMonitor_Listener* l = FindListener(ListeningObject);
    if (!l)
        return;
    for (size_t i = fPaths.size(); i-- > 0;) {
        if (fPaths[i]->Listener == l)
            DeletePathAt(i);
    }
    DropUnneededWatchers();
}

void TThumbsBrowser_FolderMonitor::DropUnneededWatchers()
{
    // A watcher goes only when no path entry of any listener needs it; a listener keeps the
    // watchers that still serve one of its paths.
    for (const auto& l : fListeners) {
        // Links are pruned before the watchers: a watcher erased below serves no path at all, so
        // no listener still points at it by then.
        std::erase_if(l->Monitors, [&](TThumbsBrowser_FolderWatcher* w) {
            return std::none_of(fPaths.begin(), fPaths.end(), [&](const auto& p) {
                return p->Listener == l.get() && Serves(w, p->Path);
            });
        });
    }
    std::erase_if(fMonitors, [&](const auto& w) {
        const bool needed = std::any_of(fPaths.begin(), fPaths.end(),
                                        [&](const auto& p) { return Serves(w.get(), p->Path); });
        if (!needed)
            w->Stop();
        return !needed;
    });
}

void TThumbsBrowser_FolderMonitor::ReadPending()
{
    fWatches->ReadPending();
}

void TThumbsBrowser_FolderMonitor::Dispatch(TWatchAction action, const QString& fileName)
{
    // For "/a/b/c.txt" the folder is "/a/b/"; a listener that watches just "/a/" is not told.
    const QString folder = MonitorKey(TB_ParentFolder(fileName));
    const bool covered = std::any_of(fMonitors.begin(), fMonitors.end(),
                                     [&](const auto& w) { return Serves(w.get(), folder); });
    if (!covered)
        return;
    // Only the listeners of the changed entry's own folder; a handler may change the lists, so
    // they are collected first and looked up again before each call.
    std::vector<QObject*> objects;
    for (const auto& p : fPaths) {
        QObject* o = p->Listener->ListeningObject;
        if (p->Path == folder && std::find(objects.begin(), objects.end(), o) == objects.end())
            objects.push_back(o);
    }
    for (QObject* o : objects) {
        // Collected afresh for each object, since an earlier handler may have added or removed
        // listeners. The object pointers are only compared, not read through.
        std::vector<TThumbsBrowser_FolderMonitor_Listener*> listeners;
        for (const auto& l : fListeners) {
            if (l->ListeningObject == o)
                listeners.push_back(l.get());
        }
        for (TThumbsBrowser_FolderMonitor_Listener* l : listeners) {
            if (IsListener(l))
                l->Notify(this, action, fileName);
        }
    }
}

void TThumbsBrowser_FolderMonitor::ChangesLost(const QString& folder)
{
    // Filled first and told last, when entries and watchers are consistent again, because a
    // handler may call back into the monitor. The folder text is a copy, as its entry is
    // destroyed.
    std::vector<std::pair<TThumbsBrowser_FolderMonitor_Listener*, QString>> told;
    if (folder.isEmpty()) {
        // The kernel's queue overflowed: any folder may have missed changes.
        for (const auto& l : fListeners)
            told.emplace_back(l.get(), QString());
    } else {
        // The folder went: its entries are dropped, and their listeners re-read it.
        const QString key = MonitorKey(folder);
        for (size_t i = fPaths.size(); i-- > 0;) {
            if (fPaths[i]->Path == key) {
                told.emplace_back(fPaths[i]->Listener, fPaths[i]->Path);
                DeletePathAt(i);
            }
        }
        DropUnneededWatchers();
    }
    for (const auto& [l, f] : told) {
        if (IsListener(l) && l->OnChangesLost)
            l->OnChangesLost(l, f);
    }
}

// ==== Module start-up and shut-down ==============================================================

void KVRComps_ThumbsBrowser_FolderMonitor_Initialization()
{
    // A repeated call keeps the present monitor with its listeners and paths.
    if (!gFolderMonitor)
        gFolderMonitor = std::make_unique<TThumbsBrowser_FolderMonitor>();
}

void KVRComps_ThumbsBrowser_FolderMonitor_Finalization()
{
    // Pointers obtained from Global() are invalid after this; a later start-up makes a new, empty
    // monitor.
    gFolderMonitor.reset();
}
