#pragma once

// The process-wide folder monitor that every browser shares, and the items of its reports.
//
// A browser registers as a listener, then asks the monitor to watch the folders it shows. The
// monitor keeps as few watchers as it can: a watcher is widened to the sub-tree of a folder
// that holds the new path, or of the nearest folder the new path and an existing watcher on
// the same disk (device) have in common. A change is handed to every listener that watches the
// changed entry's folder itself (a change in a sub-folder reaches only a listener of that
// sub-folder).
//
// Under the watchers, each watched folder has one kernel watch, counted per path entry: a path
// entry holds its folder's watch for as long as it exists, so widening a watcher never drops a
// watch, and stopping one folder never stops another folder of the same or another listener.
// A folder whose watch cannot be made is not watched; its listener is told that changes may be
// missed (OnChangesLost), as it is when the kernel's queue overflowed or a watched folder went
// away (deleted, moved, its disk unmounted).
//
// Everything here runs on the main thread.

#include "Numeric.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QObject;

namespace Platform {
class FolderWatches;
}

enum TWatchAction : int { waAdded, waRemoved, waModified, waRenamedOld, waRenamedNew };
CV_ENUM_LAST(TWatchAction, waRenamedNew);
using TWatchActions = Platform::EnumSet<TWatchAction>;

enum TWatchOption : int {
    woFileName,
    woFolderName,
    woAttributes,
    woSize,
    woLastWrite,
    woLastAccess,
    woCreation,
    woSecurity
};
CV_ENUM_LAST(TWatchOption, woSecurity);
using TWatchOptions = Platform::EnumSet<TWatchOption>;

inline constexpr TWatchActions TB_AllWatchActions { waAdded, waRemoved, waModified, waRenamedOld,
                                                    waRenamedNew };

class TThumbsBrowser_FolderMonitor;
class TThumbsBrowser_FolderMonitor_Listener;

using TFileChangeNotifyEvent = std::function<void(TThumbsBrowser_FolderMonitor_Listener* sender,
                                                  TWatchAction Action, const QString& FileName)>;
// A folder's changes may have been missed (the folder; empty for every folder of the listener).
using TFolderChangesLostEvent
    = std::function<void(TThumbsBrowser_FolderMonitor_Listener* sender, const QString& folder)>;

// One watcher: a folder, alone or with its sub-tree. Running from Start to Stop.
class TThumbsBrowser_FolderWatcher
{
public:
    QString Path; // with a trailing "/"
    TWatchOptions WatchOptions;
    TWatchActions WatchActions = TB_AllWatchActions;
    bool WatchSubTree = false;
    bool Running() const { return fRunning; }
    void Start() { fRunning = true; }
    void Stop() { fRunning = false; }
    // The folder is the watcher's own, or lies in its sub-tree when it watches one.
    bool Covers(const QString& folder) const;

private:
    friend class TThumbsBrowser_FolderMonitor;
    bool fRunning = false;
    quint64 fDevice = 0;
    QString fDriveRoot;
};

class TThumbsBrowser_FolderMonitor_Listener
{
public:
    TFileChangeNotifyEvent FileChangeNotifyHandler;
    TFolderChangesLostEvent OnChangesLost;
    QObject* ListeningObject = nullptr;
    TWatchOptions WatchOptions;
    TWatchActions WatchActions;
    // The watchers that serve this listener (they belong to the monitor).
    std::vector<TThumbsBrowser_FolderWatcher*> Monitors;
    // Hands the change to the handler when the action is one the listener wants.
    void Notify(TThumbsBrowser_FolderMonitor* sender, TWatchAction Action, const QString& FileName);
};

class TThumbsBrowser_FolderMonitor_Path
{
public:
    QString Path; // a folder, with a trailing "/"
    TThumbsBrowser_FolderMonitor_Listener* Listener = nullptr;
};

// One queued change.
class TThumbsBrowser_FolderMonitor_Item
{
public:
    TThumbsBrowser_FolderMonitor_Item(const QString& theFileName, TWatchAction theAction)
        : FileName(theFileName)
        , Action(theAction)
    {
    }
    QString FileName;
    TWatchAction Action;
};

class TThumbsBrowser_FolderMonitor_Items
{
public:
    int Count() const { return int(fItems.size()); }
    TThumbsBrowser_FolderMonitor_Item* GetItems(int i) const { return fItems.at(size_t(i)).get(); }
    TThumbsBrowser_FolderMonitor_Item* Items(int i) const { return GetItems(i); }
    void Add(std::unique_ptr<TThumbsBrowser_FolderMonitor_Item> item)
    {
        fItems.push_back(std::move(item));
    }
    void Clear() { fItems.clear(); }

private:
    std::vector<std::unique_ptr<TThumbsBrowser_FolderMonitor_Item>> fItems;
};

// A file whose changes are ignored for a while (SuspendInterval ms from SuspensionStart, on the
// monotonic clock; -1 until lifted). No actions means every action.
class TThumbsBrowser_FolderMonitor_SuspendedItem
{
public:
    using Clock = std::chrono::steady_clock;
    TThumbsBrowser_FolderMonitor_SuspendedItem(const QString& theFileName, int theSuspendInterval,
                                               TWatchActions theSuspendedActions)
        : FileName(theFileName)
        , SuspendInterval(theSuspendInterval)
        , SuspensionStart(Clock::now())
        , SuspendedActions(theSuspendedActions)
    {
    }
    bool Expired(Clock::time_point now) const
    {
        return SuspendInterval != -1
            && now >= SuspensionStart + std::chrono::milliseconds(SuspendInterval);
    }
    QString FileName;
    int SuspendInterval;
    Clock::time_point SuspensionStart;
    TWatchActions SuspendedActions;
};

class TThumbsBrowser_FolderMonitor
{
public:
    TThumbsBrowser_FolderMonitor();
    ~TThumbsBrowser_FolderMonitor();
    TThumbsBrowser_FolderMonitor(const TThumbsBrowser_FolderMonitor&) = delete;
    TThumbsBrowser_FolderMonitor& operator=(const TThumbsBrowser_FolderMonitor&) = delete;

    // The process-wide monitor; null before the browser module's start-up and after its
    // shut-down.
    static TThumbsBrowser_FolderMonitor* Global();

    void AddListener(QObject* ListeningObject, TFileChangeNotifyEvent FileChangeNotifyHandler,
                     TWatchOptions theWatchOptions, TWatchActions theWatchActions,
                     TFolderChangesLostEvent changesLost = {});
    // Stops every path of the object (the watches no one else needs go) and removes its first
    // listener.
    void RemoveListener(QObject* ListeningObject);
    void ChangeListenerProperties(QObject* ListeningObject, TWatchOptions newOptions,
                                  TWatchActions newActions);
    bool HasListener(QObject* ListeningObject) const { return FindListener(ListeningObject); }
    bool PathWatched(const QString& Path, QObject* theListeningObject) const;
    // bSubTree is not used: the monitor decides which watcher covers a sub-tree.
    void StartWatching(QObject* ListeningObject, const QString& Path, bool bSubTree = false);
    void StopWatching(QObject* ListeningObject, const QString& Path);
    void StopWatching(QObject* ListeningObject);

    // Reads the changes the kernel has queued now and hands them over before returning.
    void ReadPending();

    // Inspection (tests and the benchmark).
    int WatcherCount() const { return int(fMonitors.size()); }
    const TThumbsBrowser_FolderWatcher* Watcher(int i) const
    {
        return fMonitors.at(size_t(i)).get();
    }
    int PathCount() const { return int(fPaths.size()); }
    Platform::FolderWatches& KernelWatches() { return *fWatches; }

private:
    TThumbsBrowser_FolderMonitor_Listener* FindListener(QObject* obj) const;
    TThumbsBrowser_FolderWatcher* NewWatcher(const QString& folder, bool subTree,
                                             TWatchOptions options);
    TThumbsBrowser_FolderWatcher* WidenWatcher(TThumbsBrowser_FolderWatcher* old,
                                               const QString& folder);
    TThumbsBrowser_FolderWatcher* ContainingWatcher(const QString& path) const;
    TThumbsBrowser_FolderWatcher* CommonAncestor(const QString& path, QString* folder) const;
    void RecordPath(TThumbsBrowser_FolderMonitor_Listener* l, const QString& path,
                    TThumbsBrowser_FolderWatcher* w);
    void DeletePathAt(size_t i);
    // Drops the watchers no path entry needs, and each listener's links to watchers that serve
    // none of its paths.
    void DropUnneededWatchers();
    bool Serves(const TThumbsBrowser_FolderWatcher* w, const QString& path) const;
    bool IsListener(const TThumbsBrowser_FolderMonitor_Listener* l) const;
    void Dispatch(TWatchAction action, const QString& fileName);
    void ChangesLost(const QString& folder);

    std::unique_ptr<Platform::FolderWatches> fWatches;
    std::vector<std::unique_ptr<TThumbsBrowser_FolderWatcher>> fMonitors;
    std::vector<std::unique_ptr<TThumbsBrowser_FolderMonitor_Listener>> fListeners;
    std::vector<std::unique_ptr<TThumbsBrowser_FolderMonitor_Path>> fPaths;
};

// Start-up and shut-down of the process-wide monitor (the browser module's).
void KVRComps_ThumbsBrowser_FolderMonitor_Initialization();
void KVRComps_ThumbsBrowser_FolderMonitor_Finalization();
