/*
 * Turns raw inotify records into reports of added, removed, changed and renamed paths. Two tables
 * carry the state: fFolders maps a folder key to its descriptor and reference count, and fByWd
 * maps a live descriptor back to the key used in reports. ReadPending drains the queue into
 * Dispatch, which reports through Emit and drops dead watches through Lose. A move out waits in
 * fPending until the next record, or an empty queue, shows whether it was a rename. Acquire,
 * Release and Lose must keep both tables in step.
 */
#include "FolderWatch.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <sys/inotify.h>
#include <unistd.h>

namespace Platform {

namespace {

// IN_CLOSE_WRITE is used and not IN_MODIFY, so a long write is reported once, at its close.
// IN_ONLYDIR makes the kernel refuse a path that is not a folder.
constexpr quint32 kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE
    | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

FolderWatches::FolderWatches()
{
    // Non-blocking, because ReadPending reads until the queue is empty and would otherwise hang
    // there.
    fFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fFd >= 0) {
        fNotifier = std::make_unique<QSocketNotifier>(fFd, QSocketNotifier::Read);
        QObject::connect(fNotifier.get(), &QSocketNotifier::activated, fNotifier.get(),
                         [this] { ReadPending(); });
    }
}

FolderWatches::~FolderWatches()
{
    // The notifier goes before the descriptor it listens on is closed.
    fNotifier.reset();
    if (fFd >= 0)
        ::close(fFd); // every watch goes with the instance
}

// Gives "/a" and "/a/" the same key, and lets Emit build a path by plain appending.
QString FolderWatches::Key(const QString& folder)
{
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')))
        return folder;
    return folder + QLatin1Char('/');
}

bool FolderWatches::Acquire(const QString& folder, QString* error)
{
    const QString key = Key(folder);
    if (key.isEmpty() || fFd < 0) {
        if (error)
            *error = QStringLiteral("No folder watch available");
        return false;
    }
    auto it = fFolders.find(key);
    // An entry whose watch was lost has wd -1 and falls through to get a new one; its old
    // references still count, so 2 become 3.
    if (it != fFolders.end() && it->wd >= 0) {
        ++it->refs;
        return true;
    }
    int fault = AddWatchFault ? AddWatchFault(key) : 0;
    int wd = -1;
    if (fault == 0) {
        wd = ::inotify_add_watch(fFd, QFile::encodeName(key).constData(), kWatchMask);
        if (wd < 0)
            fault = errno;
    }
    if (wd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(fault));
        return false;
    }
    ++fMade;
    // The kernel gives one descriptor per inode: a second name of the same folder (a link)
    // shares it, and the first name stays the one reported.
    if (it == fFolders.end())
        it = fFolders.insert(key, Entry {});
    it->wd = wd;
    ++it->refs;
    if (!fByWd.contains(wd))
        fByWd.insert(wd, key);
    return true;
}

void FolderWatches::Release(const QString& folder)
{
    const QString key = Key(folder);
    auto it = fFolders.find(key);
    if (it == fFolders.end())
        return;
    if (--it->refs > 0)
        return;
    const int wd = it->wd;
    fFolders.erase(it);
    if (wd < 0)
        return; // the kernel dropped it already
    bool shared = false;
    for (const Entry& e : std::as_const(fFolders))
        shared = shared || e.wd == wd;
    if (!shared) {
        // Forgotten before the kernel call: the IN_IGNORED which that call queues then finds
        // nothing in Lose and is not reported as a loss.
        fByWd.remove(wd);
        ::inotify_rm_watch(fFd, wd);
    } else if (fByWd.value(wd) == key) {
        // Another name still holds the descriptor and takes over the reports: with "/a/" and "/b/"
        // both on 3, releasing "/a/" maps 3 to "/b/".
        for (auto e = fFolders.cbegin(); e != fFolders.cend(); ++e) {
            if (e->wd == wd) {
                fByWd[wd] = e.key();
                break;
            }
        }
    }
}

bool FolderWatches::Watched(const QString& folder) const
{
    const auto it = fFolders.constFind(Key(folder));
    return it != fFolders.cend() && it->wd >= 0;
}

// Counts descriptors, so two names of one folder count as one.
int FolderWatches::WatchCount() const
{
    return int(fByWd.size());
}

void FolderWatches::ReadPending()
{
    // A handler that calls ReadPending while records are being handed over returns here, and the
    // outer loop goes on reading.
    if (fFd < 0 || fReading)
        return;
    fReading = true;
    alignas(struct inotify_event) char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fFd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Nothing more queued: a move out whose move in did not follow left the watches.
            FlushPendingMove();
            break;
        }
        Dispatch(buf, long(n));
    }
    fReading = false;
}

void FolderWatches::Dispatch(const char* buf, long len)
{
    long pos = 0;
    while (pos + long(sizeof(struct inotify_event)) <= len) {
        const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + pos);
        // Records vary in length: a 16-byte header with len 16 moves pos by 32. Moving on at once
        // lets the branches below use a plain continue.
        pos += long(sizeof(struct inotify_event)) + long(ev->len);
        const QString name = ev->len > 0 ? QFile::decodeName(ev->name) : QString();
        const quint32 m = ev->mask;

        if (m & IN_Q_OVERFLOW) {
            FlushPendingMove();
            if (OnOverflow)
                OnOverflow();
            continue;
        }
        // Anything but the matching move in first settles the waiting move as a removal, which
        // keeps the reports in kernel order.
        if (fPending.set && !((m & IN_MOVED_TO) && ev->cookie == fPending.cookie))
            FlushPendingMove();

        if (m & (IN_IGNORED | IN_UNMOUNT | IN_MOVE_SELF | IN_DELETE_SELF)) {
            // The folder went (deleted, moved away, its disk unmounted): its watch is no use any
            // more, and a moved folder would report its changes under a name it no longer has.
            if (m & IN_MOVE_SELF)
                ::inotify_rm_watch(fFd, ev->wd);
            Lose(ev->wd);
            continue;
        }
        if (m & IN_MOVED_FROM) {
            fPending = { true, ev->wd, ev->cookie, name };
            continue;
        }
        if (m & IN_MOVED_TO) {
            if (fPending.set && ev->cookie == fPending.cookie) {
                const PendingMove from = fPending;
                fPending = {};
                if (from.wd == ev->wd) {
                    Emit(FolderChange::RenamedOld, from.wd, from.name);
                    Emit(FolderChange::RenamedNew, ev->wd, name);
                } else {
                    Emit(FolderChange::Removed, from.wd, from.name);
                    Emit(FolderChange::Added, ev->wd, name);
                }
            } else {
                Emit(FolderChange::Added, ev->wd, name);
            }
            continue;
        }
        if (m & IN_CREATE)
            Emit(FolderChange::Added, ev->wd, name);
        else if (m & IN_DELETE)
            Emit(FolderChange::Removed, ev->wd, name);
        else if (m & (IN_CLOSE_WRITE | IN_ATTRIB))
            Emit(FolderChange::Modified, ev->wd, name);
    }
}

void FolderWatches::Emit(FolderChange change, int wd, const QString& name)
{
    // Records about the watched folder itself, such as a change of its own attributes, carry no
    // name.
    if (name.isEmpty())
        return;
    const auto it = fByWd.constFind(wd);
    if (it == fByWd.cend())
        return; // a watch given back while its changes were queued
    if (OnChange)
        OnChange(change, *it + name);
}

void FolderWatches::FlushPendingMove()
{
    if (!fPending.set)
        return;
    const PendingMove from = fPending;
    fPending = {};
    Emit(FolderChange::Removed, from.wd, from.name);
}

void FolderWatches::Lose(int wd)
{
    // A deleted folder yields IN_DELETE_SELF and then IN_IGNORED; the second finds nothing here,
    // so the loss is reported once.
    const auto it = fByWd.find(wd);
    if (it == fByWd.end())
        return;
    fByWd.erase(it);
    // Names are gathered first, since OnWatchLost may call Acquire or Release and change fFolders
    // during the walk.
    QStringList lost;
    for (auto e = fFolders.begin(); e != fFolders.end(); ++e) {
        if (e->wd == wd) {
            e->wd = -1; // references stay until their holders give them back
            lost.append(e.key());
        }
    }
    for (const QString& folder : std::as_const(lost)) {
        if (OnWatchLost)
            OnWatchLost(folder);
    }
}

} // namespace Platform
