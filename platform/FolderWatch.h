#pragma once

// Kernel folder watches (inotify), read on the main thread through a socket notifier.
//
// One inotify watch per folder, shared by reference count: the first Acquire of a folder makes
// it, the last Release removes it. Each change of an entry of a watched folder is handed to
// OnChange with the entry's full path:
//   Added       an entry was made, or moved in from a folder no watch covers
//   Removed     an entry was deleted, or moved out to a folder no watch covers
//   Modified    a file written and closed, or its attributes changed
//   RenamedOld / RenamedNew
//               the two names of one rename within one folder, always in this order (the pair
//               is matched by the kernel's cookie). A move between two watched folders is a
//               Removed in the first and an Added in the second.
// A watch that the kernel drops (the folder deleted or moved, its disk unmounted) is forgotten
// at once and reported through OnWatchLost; its folder is no longer Watched. A full kernel queue
// (changes were lost) is reported through OnOverflow.

#include <QHash>
#include <QString>

#include <functional>
#include <memory>

QT_BEGIN_NAMESPACE
class QSocketNotifier;
QT_END_NAMESPACE

namespace Platform {

enum class FolderChange : int { Added, Removed, Modified, RenamedOld, RenamedNew };

class FolderWatches
{
public:
    FolderWatches();
    ~FolderWatches();
    FolderWatches(const FolderWatches&) = delete;
    FolderWatches& operator=(const FolderWatches&) = delete;

    // The inotify instance could be made.
    bool IsOpen() const { return fFd >= 0; }

    // Takes one more reference on the folder's watch, making the watch at the first. False, with
    // errno's text in *error, when the watch cannot be made (no such folder, no permission, the
    // user's watch limit reached); no reference is held then. Folders are keyed with a trailing
    // "/".
    bool Acquire(const QString& folder, QString* error = nullptr);
    // Gives one reference back; the watch goes with the last one.
    void Release(const QString& folder);
    // The folder has a live watch.
    bool Watched(const QString& folder) const;
    // Live watches now, and watches made since construction (a widening or a second reference
    // that re-made a watch would show here).
    int WatchCount() const;
    int WatchesMade() const { return fMade; }

    // Reads and hands over what the kernel has queued now. The socket notifier calls it from
    // the event loop; a caller that must see every change made so far before it goes on (the end
    // of a lock) calls it itself.
    void ReadPending();

    std::function<void(FolderChange change, const QString& path)> OnChange;
    std::function<void(const QString& folder)> OnWatchLost;
    std::function<void()> OnOverflow;

    // Tests: an errno to fail the next watches with (0 lets them be made).
    std::function<int(const QString& folder)> AddWatchFault;

private:
    struct Entry
    {
        int wd = -1;
        int refs = 0;
    };
    static QString Key(const QString& folder);
    void Dispatch(const char* buf, long len);
    void Emit(FolderChange change, int wd, const QString& name);
    void FlushPendingMove();
    void Lose(int wd);

    int fFd = -1;
    std::unique_ptr<QSocketNotifier> fNotifier;
    QHash<QString, Entry> fFolders;
    QHash<int, QString> fByWd;
    int fMade = 0;
    bool fReading = false;
    // A move out of a folder whose move in (same cookie) has not been read yet.
    struct PendingMove
    {
        bool set = false;
        int wd = -1;
        quint32 cookie = 0;
        QString name;
    } fPending;
};

} // namespace Platform
