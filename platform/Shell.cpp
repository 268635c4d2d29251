#include "Shell.h"

#include "MainThread.h"
#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStorageInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace Platform {

// ---------------------------------------------------------------------------------------------
// Results

ShellResult ShellResult::Success(MoveMethod method)
{
    ShellResult result;
    result.m_method = method;
    return result;
}

ShellResult ShellResult::Failure(int error, ShellStep step, const QString& message)
{
    ShellResult result;
    result.m_error = error != 0 ? error : EIO;
    result.m_step = step;
    result.m_message = message;
    return result;
}

ShellResult& ShellResult::SetMethod(MoveMethod method)
{
    m_method = method;
    return *this;
}

ShellResult& ShellResult::SetTargetComplete(bool complete)
{
    m_targetComplete = complete;
    return *this;
}

// ---------------------------------------------------------------------------------------------
// Fault injection

namespace {

struct Fault
{
    int id = 0;
    ShellStep step = ShellStep::None;
    int error = 0;
    int nth = 1;
    std::function<void()> action;
    int hits = 0;
};

// The entries a test hook adds while it lives (faults, identity overrides): each gets an id,
// and the count lets the file operations skip the lock when no hook is set.
template<typename Entry> struct InjectionTable
{
    std::atomic<int> count { 0 };
    std::mutex mutex;
    std::vector<Entry> entries;
    int nextId = 1;

    int Add(Entry entry)
    {
        std::lock_guard<std::mutex> lock(mutex);
        entry.id = nextId++;
        entries.push_back(std::move(entry));
        count.store(int(entries.size()), std::memory_order_release);
        return entries.back().id;
    }
    void Remove(int id)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::erase_if(entries, [id](const Entry& e) { return e.id == id; });
        count.store(int(entries.size()), std::memory_order_release);
    }
};

using FaultTable = InjectionTable<Fault>;

FaultTable& Faults()
{
    static FaultTable table;
    return table;
}

// The errno an injected fault gives at this step, or 0. Runs a fault's action first.
int Injected(ShellStep step)
{
    FaultTable& table = Faults();
    if (table.count.load(std::memory_order_acquire) == 0)
        return 0;
    int error = 0;
    std::vector<std::function<void()>> actions;
    {
        std::lock_guard<std::mutex> lock(table.mutex);
        for (Fault& fault : table.entries) {
            if (fault.step != step)
                continue;
            ++fault.hits;
            if (fault.nth != 0 && fault.hits != fault.nth)
                continue;
            if (fault.action)
                actions.push_back(fault.action);
            if (error == 0)
                error = fault.error;
        }
    }
    // Outside the lock: an action may call this module.
    for (const auto& action : actions)
        action();
    return error;
}

// A fault is injected at one of `steps`.
bool FaultAtAnyOf(std::initializer_list<ShellStep> steps)
{
    FaultTable& table = Faults();
    if (table.count.load(std::memory_order_acquire) == 0)
        return false;
    std::lock_guard<std::mutex> lock(table.mutex);
    return std::any_of(table.entries.begin(), table.entries.end(), [&steps](const Fault& fault) {
        return std::find(steps.begin(), steps.end(), fault.step) != steps.end();
    });
}

} // namespace

ShellFaultInjector::ShellFaultInjector(ShellStep step, int error, int nth,
                                       std::function<void()> action)
{
    Fault fault;
    fault.step = step;
    fault.error = error;
    fault.nth = std::max(0, nth);
    fault.action = std::move(action);
    m_id = Faults().Add(std::move(fault));
}

ShellFaultInjector::~ShellFaultInjector()
{
    Faults().Remove(m_id);
}

int ShellFaultInjector::Hits() const
{
    FaultTable& table = Faults();
    std::lock_guard<std::mutex> lock(table.mutex);
    for (const Fault& fault : table.entries) {
        if (fault.id == m_id)
            return fault.hits;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Helpers

namespace {

QString ErrorText(int error)
{
    return QString::fromStdString(std::generic_category().message(error));
}

QString StepText(ShellStep step)
{
    switch (step) {
    case ShellStep::None:
        return QString();
    case ShellStep::StatSource:
        return QStringLiteral("looking up the file");
    case ShellStep::OpenSource:
        return QStringLiteral("opening the source");
    case ShellStep::OpenTarget:
        return QStringLiteral("creating the new file");
    case ShellStep::Read:
        return QStringLiteral("reading");
    case ShellStep::Write:
        return QStringLiteral("writing");
    case ShellStep::FsyncFile:
        return QStringLiteral("flushing the file to disk");
    case ShellStep::FsyncFolder:
        return QStringLiteral("flushing the folder to disk");
    case ShellStep::Fchmod:
        return QStringLiteral("setting the permissions");
    case ShellStep::Utimens:
        return QStringLiteral("setting the file times");
    case ShellStep::Verify:
        return QStringLiteral("checking the new file");
    case ShellStep::Close:
        return QStringLiteral("closing the new file");
    case ShellStep::Renameat2:
    case ShellStep::Rename:
        return QStringLiteral("renaming");
    case ShellStep::Link:
        return QStringLiteral("linking");
    case ShellStep::UnlinkSource:
        return QStringLiteral("removing the source");
    case ShellStep::Unlink:
        return QStringLiteral("deleting");
    case ShellStep::Rmdir:
        return QStringLiteral("removing the folder");
    case ShellStep::Trash:
        return QStringLiteral("moving to the trash");
    case ShellStep::Abort:
        return QStringLiteral("aborted");
    case ShellStep::SyncFileSystem:
        return QStringLiteral("flushing the disk");
    case ShellStep::AccessFolder:
        return QStringLiteral("checking the folder");
    }
    return QString();
}

ShellResult Fail(int error, ShellStep step, const QString& what)
{
    const QString stepText = StepText(step);
    QString message = what + QStringLiteral(": ") + ErrorText(error);
    if (!stepText.isEmpty())
        message += QStringLiteral(" (") + stepText + QLatin1Char(')');
    return ShellResult::Failure(error, step, message);
}

QString Quoted(const QString& path)
{
    return QLatin1Char('"') + path + QLatin1Char('"');
}

// Runs a system call unless a fault is injected for its step; returns 0 or the errno value.
template<typename Call> int Do(ShellStep step, Call call)
{
    if (const int injected = Injected(step))
        return injected;
    int rc;
    do {
        rc = call();
    } while (rc < 0 && errno == EINTR);
    return rc < 0 ? (errno != 0 ? errno : EIO) : 0;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file system does not keep this property: not a reason to fail.
bool IsUnsupported(int error)
{
    return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

QByteArray FolderOf(const QByteArray& path)
{
    const int slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    if (slash == 0)
        return QByteArrayLiteral("/");
    return path.left(slash);
}

// Flushes a folder's entries to disk. Returns 0 or an errno value that means the disk failed;
// file systems that cannot sync a folder (or a folder we cannot open) are not a failure.
int SyncFolder(const QByteArray& folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    int error = Do(ShellStep::FsyncFolder, [fd] { return ::fsync(fd); });
    ::close(fd);
    if (error == EINVAL || error == EROFS || error == EBADF || IsUnsupported(error))
        error = 0;
    return error;
}

class FdGuard
{
public:
    explicit FdGuard(int fd = -1)
        : m_fd(fd)
    {
    }
    ~FdGuard() { Reset(); }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int Get() const { return m_fd; }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    // Closes and reports close()'s own error (0 when fine).
    int Close()
    {
        const int fd = m_fd;
        m_fd = -1;
        if (fd < 0)
            return 0;
        if (const int injected = Injected(ShellStep::Close)) {
            ::close(fd);
            return injected;
        }
        // No retry on EINTR: the descriptor is gone either way on Linux.
        return ::close(fd) == 0 ? 0 : (errno == EINTR ? 0 : errno);
    }

private:
    int m_fd;
};

// Removes a file this module created, unless disarmed; only when the name still leads to that
// very file (same device and inode), so that nothing else is ever deleted in its place.
class CreatedFileGuard
{
public:
    CreatedFileGuard(QByteArray path, const struct stat& st)
        : m_path(std::move(path))
        , m_st(st)
    {
    }
    ~CreatedFileGuard()
    {
        if (!m_armed)
            return;
        struct stat now = {};
        if (::lstat(m_path.constData(), &now) == 0 && SameFile(now, m_st))
            ::unlink(m_path.constData());
    }
    CreatedFileGuard(const CreatedFileGuard&) = delete;
    CreatedFileGuard& operator=(const CreatedFileGuard&) = delete;
    void Disarm() { m_armed = false; }

private:
    QByteArray m_path;
    struct stat m_st;
    bool m_armed = true;
};

// Writes all of `size` bytes, one injectable "write" step per call.
int WriteAll(int fd, const char* data, qint64 size)
{
    if (const int injected = Injected(ShellStep::Write))
        return injected;
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return ENOSPC;
        data += written;
        size -= written;
    }
    return 0;
}

// ---- Hidden temporary files
//
// A writer creates its temporary file exclusively under a hidden name of the form
// ".<name>.cvtmp-XXXXXXXX" in the target's folder and holds an exclusive flock() on it until the
// file has its final name (or is removed). A killed writer's lock goes with it, so a hidden file
// of that form whose lock can be taken is a leftover; one whose lock is held belongs to a writer
// that still runs and stays. Where the file system has no locks, nothing is ever taken for a
// leftover.

constexpr char kTempMarker[] = ".cvtmp-";
constexpr int kTempMarkerLength = int(sizeof(kTempMarker) - 1);
constexpr int kTempSuffixLength = 8;

bool IsTempName(const char* name)
{
    const size_t length = ::strlen(name);
    if (name[0] != '.' || length < size_t(2 + kTempMarkerLength + kTempSuffixLength))
        return false;
    const char* marker = name + length - kTempSuffixLength - kTempMarkerLength;
    if (::memcmp(marker, kTempMarker, size_t(kTempMarkerLength)) != 0)
        return false;
    for (const char* c = marker + kTempMarkerLength; *c != '\0'; ++c) {
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9')))
            return false;
    }
    return true;
}

// The lock could not be had because the file system keeps no locks.
bool LocksUnsupported(int error)
{
    return error == ENOLCK || error == EINVAL || IsUnsupported(error);
}

struct HiddenTemp
{
    FdGuard fd; // the writer's descriptor
    // A read-only opening of the same file that holds the lock until the file has its name: the
    // writer's descriptor is closed before that, and the close of a read-only one tells folder
    // watchers of no write under the final name.
    FdGuard lock;
    QByteArray path;
};

// Creates a hidden temporary file beside `name` in `folder`, exclusively, with `mode` (less the
// umask), and locks it; returns 0 or the error.
int OpenHiddenTemp(const QByteArray& folder, const QByteArray& name, mode_t mode, HiddenTemp& temp)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    int openError = EEXIST;
    for (int attempt = 0; attempt < 100 && openError == EEXIST; ++attempt) {
        QByteArray suffix;
        for (int i = 0; i < kTempSuffixLength; ++i)
            suffix += kLetters[QRandomGenerator::global()->bounded(int(sizeof(kLetters) - 1))];
        // Keep the temporary name within NAME_MAX.
        temp.path = folder + "/." + name.left(200) + kTempMarker + suffix;
        openError = Do(ShellStep::OpenTarget, [&] {
            temp.fd.Reset(::open(temp.path.constData(),
                                 O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
            return temp.fd.Get();
        });
        if (openError != 0)
            continue;
        temp.lock.Reset(
            ::open(temp.path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
        if (temp.lock.Get() < 0) // a file its owner may not read: its writer's opening holds it
            temp.lock.Reset(::fcntl(temp.fd.Get(), F_DUPFD_CLOEXEC, 0));
        const auto lockExclusive = [&temp] {
            while (::flock(temp.lock.Get(), LOCK_EX) != 0) {
                if (errno != EINTR)
                    return errno;
            }
            return 0;
        };
        int lockError = lockExclusive();
        if (lockError == EBADF) {
            // NFS locks a whole file only through a descriptor open for writing: the lock then
            // lies on a duplicate of the writer's own, which holds it for the open file.
            temp.lock.Reset(::fcntl(temp.fd.Get(), F_DUPFD_CLOEXEC, 0));
            lockError = lockExclusive();
        }
        if (lockError != 0 && !LocksUnsupported(lockError)) {
            ::unlink(temp.path.constData());
            temp.fd.Reset();
            temp.lock.Reset();
            return lockError;
        }
        // A sweep may have taken the file for a leftover in the moment before it was locked.
        struct stat written = {};
        struct stat held = {};
        struct stat named = {};
        if (::fstat(temp.fd.Get(), &written) != 0 || ::fstat(temp.lock.Get(), &held) != 0
            || ::lstat(temp.path.constData(), &named) != 0 || !SameFile(written, held)
            || !SameFile(held, named)) {
            temp.fd.Reset();
            temp.lock.Reset();
            openError = EEXIST;
            continue;
        }
        return 0;
    }
    return openError;
}

// The name a temporary file was made for: "<name>" of ".<name>.cvtmp-XXXXXXXX"; empty when the
// name was cut to fit (it cannot be told then).
QByteArray NameOfTemp(const QByteArray& temp)
{
    const QByteArray name = temp.mid(1, temp.size() - 1 - kTempMarkerLength - kTempSuffixLength);
    return name.size() < 200 ? name : QByteArray();
}

bool Before(const timespec& a, const timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Removes the reservation a copy killed before its rename left for the leftover `temp` (held,
// status `held`). A copy starts only while its name is free and reserves it after the last change
// of its temporary file: what has that name now is the reservation when it is an empty file of
// ours, not another name of the temporary file, and last changed no earlier than the temporary
// file (its status change time: a file that was there before, an original whose rewrite was
// killed, stays even where it took the temporary file's times).
void RemoveReservation(int dirFd, const QByteArray& temp, const struct stat& held)
{
    const QByteArray name = NameOfTemp(temp);
    struct stat st = {};
    if (name.isEmpty()
        || ::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)
        || st.st_size != 0 || st.st_uid != ::geteuid() || SameFile(st, held)
        || Before(st.st_ctim, held.st_ctim))
        return;
    (void)::unlinkat(dirFd, name.constData(), 0);
}

// Removes the leftovers of killed writers among `candidates`, names of the folder open as
// `dirFd` of the form of our temporary files: those whose lock can be taken, each with the
// reservation of its name where it left one.
int SweepCandidates(int dirFd, const std::vector<QByteArray>& candidates)
{
    int removed = 0;
    const uid_t self = ::geteuid();
    for (const QByteArray& name : candidates) {
        if (!IsTempName(name.constData()))
            continue;
        struct stat st = {};
        if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(st.st_mode) || st.st_uid != self)
            continue;
        int fd = ::openat(dirFd, name.constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            fd = ::openat(dirFd, name.constData(),
                          O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            continue;
        FdGuard guard(fd);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
            continue; // its writer still runs, or the file system keeps no locks
        struct stat held = {};
        struct stat now = {};
        if (::fstat(fd, &held) != 0
            || ::fstatat(dirFd, name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0
            || !SameFile(held, now))
            continue;
        // The reservation first: a kill in between leaves the temporary file to the next sweep.
        RemoveReservation(dirFd, name, held);
        if (::unlinkat(dirFd, name.constData(), 0) == 0)
            ++removed;
    }
    return removed;
}

// Removes the leftovers of killed writers in `folder` (SweepCandidates over its listing).
int SweepLeftovers(const QByteArray& folder)
{
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return 0;
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
        ::close(dirFd);
        return 0;
    }
    std::vector<QByteArray> candidates;
    while (const dirent* entry = ::readdir(dir)) {
        if (IsTempName(entry->d_name))
            candidates.emplace_back(entry->d_name);
    }
    const int removed = SweepCandidates(::dirfd(dir), candidates);
    ::closedir(dir);
    return removed;
}

// ---- Identity

// File systems whose inode numbers do not survive a remount (or are made up per mount).
bool InodeNumbersStable(const struct statfs& fs)
{
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x4d44UL: // FAT (msdos, vfat)
    case 0x2011bab0UL: // exFAT
    case 0x65735546UL: // FUSE (exfat-fuse, ntfs-3g, sshfs, ...)
    case 0xff534d42UL: // CIFS
    case 0xfe534d42UL: // SMB2
    case 0x517bUL: // SMB
        return false;
    default:
        return true;
    }
}

struct IdentityOverride
{
    int id = 0;
    QString path;
    std::function<FileIdentity(const FileIdentity&)> change;
};

using IdentityOverrides = InjectionTable<IdentityOverride>;

IdentityOverrides& Overrides()
{
    static IdentityOverrides overrides;
    return overrides;
}

FileIdentity IdentityFromStat(const struct stat& st, bool inodeStable)
{
    FileIdentity identity;
    identity.valid = S_ISREG(st.st_mode);
    identity.size = qint64(st.st_size);
    identity.mtime = st.st_mtim;
    identity.atime = st.st_atim;
    identity.inodeStable = inodeStable;
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    return identity;
}

FileIdentity Overridden(const QString& path, FileIdentity identity)
{
    IdentityOverrides& overrides = Overrides();
    if (overrides.count.load(std::memory_order_acquire) == 0)
        return identity;
    std::vector<std::function<FileIdentity(const FileIdentity&)>> changes;
    {
        std::lock_guard<std::mutex> lock(overrides.mutex);
        for (const IdentityOverride& o : overrides.entries) {
            if (o.path == path)
                changes.push_back(o.change);
        }
    }
    for (const auto& change : changes)
        identity = change(identity);
    return identity;
}

// ---- Copy

struct CopyOutcome
{
    struct stat source = {}; // the source file as read (fstat of the open file)
    struct stat target = {}; // the new file
    bool inodeStable = false; // the source's file system keeps its inode numbers
};

// copy_file_range() is not offered between these two files (another file system, or one that
// cannot copy in the kernel): the bytes go through a buffer instead.
bool InKernelCopyRefused(int error)
{
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP
        || error == ENOTSUP || error == EBADF || error == EPERM || error == ETXTBSY;
}

// Copies every byte of `in`, from where it stands, to `out`, one abortable chunk at a time: in the
// kernel (copy_file_range) where the file systems allow it, else through a buffer. Each chunk is
// one "read" and one "write" step, whichever way it goes.
ShellResult CopyBytes(int in, int out, const CopyOptions& options, bool reportProgress,
                      qint64 total, qint64& done, const QString& what)
{
    const qint64 chunk = std::clamp<qint64>(options.chunkSize, 4096, 64 * 1024 * 1024);
    std::unique_ptr<char[]> buffer;
    bool inKernel = true;
    done = 0;
    for (;;) {
        if (options.abortRequested && options.abortRequested())
            return Fail(ECANCELED, ShellStep::Abort, what);
        ssize_t got = 0;
        if (inKernel) {
            if (const int e = Injected(ShellStep::Read))
                return Fail(e, ShellStep::Read, what);
            do {
                got = ::copy_file_range(in, nullptr, out, nullptr, size_t(chunk), 0);
            } while (got < 0 && errno == EINTR);
            if (got < 0) {
                const int e = errno;
                if (!InKernelCopyRefused(e))
                    return Fail(e, ShellStep::Write, what);
                inKernel = false; // the offsets stand where the last chunk ended
                continue;
            }
            if (got == 0 && done == 0 && total > 0) {
                // A file system that copies nothing in the kernel (some report an empty file).
                inKernel = false;
                continue;
            }
            if (got == 0)
                return ShellResult::Success();
            if (const int e = Injected(ShellStep::Write))
                return Fail(e, ShellStep::Write, what);
        } else {
            if (!buffer)
                buffer.reset(new char[size_t(chunk)]);
            if (const int e = Do(ShellStep::Read, [&] {
                    got = ::read(in, buffer.get(), size_t(chunk));
                    return int(got < 0 ? -1 : 0);
                }))
                return Fail(e, ShellStep::Read, what);
            if (got == 0)
                return ShellResult::Success();
            if (const int e = WriteAll(out, buffer.get(), got))
                return Fail(e, ShellStep::Write, what);
        }
        done += got;
        if (reportProgress && options.progress)
            options.progress(done, total);
    }
}

// Gives the written copy the source's times, flushes it to disk (unless a batch flushes it later
// with others) and checks that it holds every byte of a source that did not change meanwhile.
ShellResult FinishCopy(int in, int out, const struct stat& sst, qint64 done, struct stat& written,
                       const QString& what, bool flush = true)
{
    const struct timespec times[2] = { sst.st_atim, sst.st_mtim };
    if (const int e = Do(ShellStep::Utimens, [&] { return ::futimens(out, times); });
        e != 0 && !IsUnsupported(e))
        return Fail(e, ShellStep::Utimens, what);
    if (const int e = flush ? Do(ShellStep::FsyncFile, [&] { return ::fsync(out); }) : 0)
        return Fail(e, ShellStep::FsyncFile, what);
    struct stat sourceNow = {};
    if (::fstat(out, &written) != 0 || ::fstat(in, &sourceNow) != 0)
        return Fail(errno, ShellStep::Verify, what);
    int verifyError = Injected(ShellStep::Verify);
    if (verifyError == 0
        && (written.st_size != done || sourceNow.st_size != done
            || sourceNow.st_mtim.tv_sec != sst.st_mtim.tv_sec
            || sourceNow.st_mtim.tv_nsec != sst.st_mtim.tv_nsec))
        verifyError = EIO;
    if (verifyError != 0)
        return Fail(verifyError, ShellStep::Verify,
                    what + QStringLiteral(" (the copy does not match its source)"));
    return ShellResult::Success();
}

// How a finished temporary file took its final name.
enum class Placed { Done, Failed };

// Where the file system can neither rename without replacing nor link (FAT and exFAT through
// FUSE), the name is reserved by an empty file created exclusively, which takes the finished
// copy's times (`written`), and the temporary file, durable already, is renamed over that
// reservation: the one file rename() may replace there, and it is ours. A kill in between leaves
// the empty reservation beside its temporary file; the sweep knows the pair (SweepLeftovers) and
// removes both. Returns 0 or the error, with the failing step.
int PlaceOverReservation(const QByteArray& temp, const QByteArray& dst, const struct stat& written,
                         ShellStep& step)
{
    FdGuard reservation;
    if (const int e = Do(ShellStep::OpenTarget, [&] {
            reservation.Reset(::open(dst.constData(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600));
            return reservation.Get();
        })) {
        step = ShellStep::OpenTarget;
        return e;
    }
    struct stat reserved = {};
    if (::fstat(reservation.Get(), &reserved) != 0) {
        const int e = errno;
        ::unlink(dst.constData()); // just created by us, empty
        step = ShellStep::OpenTarget;
        return e;
    }
    CreatedFileGuard created(dst, reserved);
    const struct timespec times[2] = { written.st_atim, written.st_mtim };
    if (const int e = Do(ShellStep::Utimens, [&] { return ::futimens(reservation.Get(), times); });
        e != 0 && !IsUnsupported(e)) {
        step = ShellStep::Utimens;
        return e;
    }
    if (const int e = reservation.Close()) {
        step = ShellStep::Close;
        return e;
    }
    // Only our own empty reservation may be replaced.
    struct stat now = {};
    if (::lstat(dst.constData(), &now) != 0 || !SameFile(now, reserved) || now.st_size != 0) {
        step = ShellStep::Rename;
        return EEXIST;
    }
    if (const int e = Do(ShellStep::Rename, [&] { return ::rename(temp.constData(), dst.constData()); })) {
        step = ShellStep::Rename;
        return e;
    }
    created.Disarm();
    return 0;
}

// Gives the temporary file `temp` (as written: `written`) the name `dst` without replacing
// anything: renameat2 (RENAME_NOREPLACE), else a second name by link() and the temporary name's
// removal, else a rename over a reservation made for it.
Placed PlaceNoReplace(const QByteArray& temp, const QByteArray& dst, const struct stat& written,
                      MoveMethod& method, int& error, ShellStep& step)
{
    error = Do(ShellStep::Renameat2, [&] {
        return int(::syscall(SYS_renameat2, AT_FDCWD, temp.constData(), AT_FDCWD, dst.constData(),
                             RENAME_NOREPLACE));
    });
    if (error == 0) {
        method = MoveMethod::Renamed;
        return Placed::Done;
    }
    step = ShellStep::Renameat2;
    // EXDEV within one folder: a file system that will not rename here (a link still may).
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP && error != EXDEV)
        return Placed::Failed;
    error = Do(ShellStep::Link, [&] { return ::link(temp.constData(), dst.constData()); });
    if (error == 0) {
        // A temporary name that stays behind is a second name of the copy; a later sweep takes
        // that name alone.
        ::unlink(temp.constData());
        method = MoveMethod::Linked;
        return Placed::Done;
    }
    step = ShellStep::Link;
    if (error != EPERM && error != EOPNOTSUPP && error != ENOSYS && error != EMLINK
        && error != EINVAL)
        return Placed::Failed;
    error = PlaceOverReservation(temp, dst, written, step);
    if (error != 0)
        return Placed::Failed;
    method = MoveMethod::Reserved;
    return Placed::Done;
}

// A copy written into its hidden temporary file, not yet named.
struct WrittenCopy
{
    QByteArray dst; // the name it is meant to take
    QByteArray folder;
    FdGuard in; // the source, open while it is copied
    HiddenTemp temp; // its writer closed once written; its lock held until the copy is named
    std::unique_ptr<CreatedFileGuard> createdTemp; // removes the temporary file unless disarmed
    struct stat source = {}; // the source as read
    struct stat tempStat = {}; // the temporary file as created
    struct stat written = {}; // the temporary file as written
    bool inodeStable = false;
    ShellResult writing; // how the writing went, for a copy written by a batch's writer
};

// Checks that `source` is a regular file (a symbolic link is followed) and that nothing has the
// name `target` (recorded in w.dst); `st` receives the source's status.
ShellResult CheckCopy(const QString& source, const QString& target, struct stat& st, WrittenCopy& w,
                      const QString& what)
{
    if (source.isEmpty() || target.isEmpty())
        return Fail(EINVAL, ShellStep::None, what);
    const QByteArray src = QFile::encodeName(source);
    w.dst = QFile::encodeName(target);
    w.folder = FolderOf(w.dst);

    // Decide on the kind before opening, so that a FIFO or device is never opened.
    if (const int e = Do(ShellStep::StatSource, [&] { return ::stat(src.constData(), &st); }))
        return Fail(e, ShellStep::StatSource, what);
    if (S_ISDIR(st.st_mode))
        return Fail(EISDIR, ShellStep::StatSource, what);
    if (!S_ISREG(st.st_mode))
        return Fail(EINVAL, ShellStep::StatSource, what + QStringLiteral(" (not a regular file)"));

    // A taken name is refused before any byte is written (the final step refuses it again).
    struct stat existing = {};
    if (::lstat(w.dst.constData(), &existing) == 0)
        return Fail(EEXIST, ShellStep::OpenTarget, what);
    return ShellResult::Success();
}

// Opens the copy's hidden temporary file beside w.dst (named after `name`) and notes what it is,
// so that it is removed however the copy ends; 0, or the error (nothing is left behind then).
int OpenCopyTemp(WrittenCopy& w, const QByteArray& name, mode_t mode)
{
    if (const int e = OpenHiddenTemp(w.folder, name, mode, w.temp))
        return e;
    if (::fstat(w.temp.fd.Get(), &w.tempStat) != 0) {
        const int e = errno;
        ::unlink(w.temp.path.constData()); // just created by us, nothing written yet
        return e;
    }
    w.createdTemp = std::make_unique<CreatedFileGuard>(w.temp.path, w.tempStat);
    return 0;
}

// Writes the content, permission bits and times of `source`, checked by CheckCopy for the name
// w.dst, into a hidden temporary file beside that name, checked against the source; flushed to
// disk when `flush` is set.
ShellResult WriteCheckedCopy(const QString& source, const CopyOptions& options, bool flush,
                             WrittenCopy& w, const QString& what)
{
    const QByteArray src = QFile::encodeName(source);
    if (const int e = Do(ShellStep::OpenSource, [&] {
            w.in.Reset(::open(src.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
            return w.in.Get();
        }))
        return Fail(e, ShellStep::OpenSource, what);
    struct stat& sst = w.source;
    if (::fstat(w.in.Get(), &sst) != 0)
        return Fail(errno, ShellStep::OpenSource, what);
    if (!S_ISREG(sst.st_mode))
        return Fail(EINVAL, ShellStep::OpenSource, what + QStringLiteral(" (not a regular file)"));
    struct statfs sourceFs = {};
    w.inodeStable = ::fstatfs(w.in.Get(), &sourceFs) == 0 && InodeNumbersStable(sourceFs);

    const QByteArray name = w.dst.mid(w.dst.lastIndexOf('/') + 1);
    // The kernel applies the umask to the source's permission bits.
    if (const int e = OpenCopyTemp(w, name, sst.st_mode & 0777))
        return Fail(e, ShellStep::OpenTarget, what);

    ::posix_fadvise(w.in.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    qint64 done = 0;
    ShellResult copied
        = CopyBytes(w.in.Get(), w.temp.fd.Get(), options, true, sst.st_size, done, what);
    if (!copied.IsOk())
        return copied;
    ShellResult finished
        = FinishCopy(w.in.Get(), w.temp.fd.Get(), sst, done, w.written, what, flush);
    if (!finished.IsOk())
        return finished;
    // A copy flushed later with others starts on its way to the disk now, while the next ones are
    // written, so that the flush that makes the batch durable finds less left to write. Only a
    // start: whether it reached the disk is that flush's to tell.
    if (!flush)
        (void)::sync_file_range(w.temp.fd.Get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    if (const int e = w.temp.fd.Close())
        return Fail(e, ShellStep::Close, what);
    return ShellResult::Success();
}

// CheckCopy and WriteCheckedCopy in one. `sweep`: first remove what killed writers left in the
// target's folder.
ShellResult WriteTemporaryCopy(const QString& source, const QString& target,
                               const CopyOptions& options, bool sweep, bool flush, WrittenCopy& w,
                               const QString& what)
{
    // The sweep comes first: a reservation a killed copy left must not pass for a taken name.
    if (sweep && !target.isEmpty())
        (void)SweepLeftovers(FolderOf(QFile::encodeName(target)));
    struct stat st = {};
    ShellResult checked = CheckCopy(source, target, st, w, what);
    if (!checked.IsOk())
        return checked;
    return WriteCheckedCopy(source, options, flush, w, what);
}

ShellResult CopyImpl(const QString& source, const QString& target, const CopyOptions& options,
                     CopyOutcome* outcome)
{
    const QString what = QStringLiteral("Cannot copy %1 to %2").arg(Quoted(source), Quoted(target));
    WrittenCopy w;
    ShellResult written = WriteTemporaryCopy(source, target, options, true, true, w, what);
    if (!written.IsOk())
        return written;
    const QByteArray& dst = w.dst;
    const struct stat& sst = w.source;

    MoveMethod method = MoveMethod::None;
    int placeError = 0;
    ShellStep placeStep = ShellStep::None;
    if (PlaceNoReplace(w.temp.path, dst, w.written, method, placeError, placeStep)
        == Placed::Failed)
        return Fail(placeError, placeStep, what);
    CreatedFileGuard createdTarget(dst, w.tempStat);
    if (const int e = SyncFolder(w.folder))
        return Fail(e, ShellStep::FsyncFolder, what);
    createdTarget.Disarm();
    w.createdTemp->Disarm();
    if (outcome) {
        outcome->source = sst;
        outcome->target = w.written;
        outcome->inodeStable = w.inodeStable;
    }
    return ShellResult::Success(method);
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Identity

bool FileIdentity::Matches(const FileIdentity& other) const
{
    if (!valid || !other.valid || size != other.size || mtime.tv_sec != other.mtime.tv_sec
        || mtime.tv_nsec != other.mtime.tv_nsec)
        return false;
    // The device number changes when a disk is plugged in again or a share mounted again; the
    // inode on a file system that keeps them does not.
    if (inodeStable && other.inodeStable)
        return inode == other.inode;
    return true;
}

FileIdentity FileIdentityOf(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st = {};
    FileIdentity identity;
    if (!native.isEmpty() && ::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode)) {
        struct statfs fs = {};
        identity = IdentityFromStat(
            st, ::statfs(native.constData(), &fs) == 0 && InodeNumbersStable(fs));
    }
    return Overridden(path, identity);
}

ShellResult DeleteFileIfUnchanged(const QString& path, const FileIdentity& recorded)
{
    const QString what = QStringLiteral("Cannot delete %1").arg(Quoted(path));
    if (path.isEmpty() || !recorded.valid)
        return Fail(EINVAL, ShellStep::None, what + QStringLiteral(" (no record of the file)"));
    const QByteArray native = QFile::encodeName(path);
    struct stat st = {};
    if (const int e = Do(ShellStep::StatSource, [&] { return ::lstat(native.constData(), &st); }))
        return Fail(e, ShellStep::StatSource, what);
    if (!recorded.Matches(FileIdentityOf(path)))
        return Fail(EAGAIN, ShellStep::Verify,
                    what + QStringLiteral(" (it is no longer the file that was copied)"));
    if (const int e = Do(ShellStep::Unlink, [&] { return ::unlink(native.constData()); }))
        return Fail(e, ShellStep::Unlink, what);
    return ShellResult::Success();
}

ShellIdentityOverride::ShellIdentityOverride(
    const QString& path, std::function<FileIdentity(const FileIdentity& real)> change)
{
    m_id = Overrides().Add(IdentityOverride { 0, path, std::move(change) });
}

ShellIdentityOverride::~ShellIdentityOverride()
{
    Overrides().Remove(m_id);
}

// ---------------------------------------------------------------------------------------------
// Copy and move

ShellResult CopyFileNoReplace(const QString& source, const QString& target,
                              const CopyOptions& options, FileIdentity* copiedSource)
{
    CopyOutcome outcome;
    ShellResult result = CopyImpl(source, target, options, &outcome);
    if (result.IsOk() && copiedSource)
        *copiedSource = IdentityFromStat(outcome.source, outcome.inodeStable);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Copies made durable together

// How many other names a copy whose name was taken meanwhile tries.
constexpr int kNameAttempts = 10000;

struct CopyBatch::Impl
{
    enum class State { Written, Committed, Failed, Discarded };
    struct Entry
    {
        QString source;
        QString target; // the name meant, then the name taken
        std::unique_ptr<WrittenCopy> copy;
        State state = State::Written;
        ShellResult result;
        QString what;
        qint64 size = 0; // counted in `bytes`
        bool onWriter = false; // handed to a writer; its outcome not yet taken in
        bool written = false; // streamed by the caller's writer (AddWritten): no source
    };
    std::vector<Entry> entries;
    std::vector<QByteArray> swept; // folders whose leftovers went in this batch
    qint64 bytes = 0;
    // Per file system, a descriptor of a target folder there, opened before the batch wrote its
    // first byte there: syncfs() tells of the write-back failures since its descriptor was opened,
    // so SyncAll goes through this one. A copy's own descriptor would not do: with writers, the
    // first copy's temporary file may be opened after another copy was written and sent to disk,
    // and a failure in between would go untold.
    struct Disk
    {
        dev_t device = 0;
        std::unique_ptr<FdGuard> folder;
    };
    std::vector<Disk> disks;

    // The writers: threads of the batch that write the copies handed to them, each its own copy
    // at a time. Only the copy's own WrittenCopy is theirs to touch; the rest of the batch is the
    // owner's thread's alone, and takes in what they wrote only once they are idle (WaitWritten).
    int writerCount = 0;
    std::vector<std::unique_ptr<WorkerThread>> writers;
    std::mutex mutex;
    std::condition_variable work; // a copy was handed over, or the writers are to stop
    // Copies handed over and not yet taken by a writer, each with its size.
    std::deque<std::pair<std::function<void()>, qint64>> jobs;
    qint64 queuedBytes = 0;
    int unfinished = 0; // handed over and not yet written
    bool stopping = false;
    bool handedOver = false; // copies were handed over whose outcome was not yet taken in

    explicit Impl(int writers)
        : writerCount(std::clamp(writers, 0, 64))
    {
    }
    ~Impl() { StopWriters(); }

    bool Meant(const QString& target) const
    {
        return std::any_of(entries.begin(), entries.end(), [&target](const Entry& e) {
            return e.target == target && (e.state == State::Written || e.state == State::Committed);
        });
    }
    void Fail(Entry& e, const ShellResult& result)
    {
        e.state = State::Failed;
        e.result = result;
        e.copy.reset(); // its temporary file goes
    }
    // Hands `job` (the copy of `bytes`) to a writer, starting one while fewer than writerCount
    // run; false when none could start.
    bool HandOver(std::function<void()> job, qint64 bytes);
    void WriterLoop();
    // Waits until the writers have written every copy handed to them, then takes in how each
    // went: a copy whose writing failed fails, as its Add would have.
    void WaitWritten();
    // Drops the copies not yet taken by a writer and ends the writers, once their copies in hand
    // are written.
    void StopWriters();
    // Opens the descriptor of the file system that holds `folder`, unless the batch has one.
    void OpenDisk(const QByteArray& folder);
    void SyncAll();
    void Name(Entry& e, int index, const std::function<QString(int, int)>& nextName);
    void FlushFolders();
};

bool CopyBatch::Impl::HandOver(std::function<void()> job, qint64 bytes)
{
    if (int(writers.size()) < writerCount) {
        auto writer = std::make_unique<WorkerThread>();
        if (writer->Start([this] { WriterLoop(); }))
            writers.push_back(std::move(writer));
    }
    if (writers.empty())
        return false;
    // The caller keeps step with the writing: while a few copies per writer (and at most so many
    // bytes) wait for a writer, the next waits here, the main queue served, so that what the
    // caller does between its copies (its progress, an abort) follows the bytes written within
    // a few small files, and an abort finds copies still to write.
    constexpr qint64 WaitingBytes = 64LL * 1024 * 1024;
    const auto room = [this] {
        std::lock_guard<std::mutex> lock(mutex);
        return jobs.empty()
            || (int(jobs.size()) < WaitingPerWriter * writerCount && queuedBytes < WaitingBytes);
    };
    if (!room())
        while (!WaitServingMainQueue(room, std::chrono::hours(1))) { }
    {
        std::lock_guard<std::mutex> lock(mutex);
        jobs.emplace_back(std::move(job), bytes);
        queuedBytes += bytes;
        ++unfinished;
    }
    handedOver = true;
    work.notify_one();
    return true;
}

void CopyBatch::Impl::WriterLoop()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        work.wait(lock, [this] { return stopping || !jobs.empty(); });
        if (jobs.empty())
            return;
        std::function<void()> job = std::move(jobs.front().first);
        queuedBytes -= jobs.front().second;
        jobs.pop_front();
        lock.unlock();
        MainCallQueue::Instance().WakeWaiters(); // room for the next copy (HandOver)
        job();
        job = nullptr; // what it holds goes before the owner hears of its end
        lock.lock();
        if (--unfinished == 0)
            MainCallQueue::Instance().WakeWaiters();
    }
}

void CopyBatch::Impl::WaitWritten()
{
    if (!handedOver)
        return;
    const auto written = [this] {
        std::lock_guard<std::mutex> lock(mutex);
        return unfinished == 0;
    };
    // The main queue is served only while there is something to wait for.
    if (!written())
        while (!WaitServingMainQueue(written, std::chrono::hours(1))) { }
    handedOver = false;
    for (Entry& e : entries) {
        if (!e.onWriter)
            continue;
        e.onWriter = false;
        if (e.state == State::Written && !e.copy->writing.IsOk()) {
            bytes -= e.size;
            Fail(e, e.copy->writing);
        }
    }
}

void CopyBatch::Impl::StopWriters()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        unfinished -= int(jobs.size());
        jobs.clear();
        queuedBytes = 0;
        stopping = true;
    }
    work.notify_all();
    writers.clear(); // each waits for its thread's end
}

// The copies' data reaches the disk: one syncfs() per file system, through the batch's descriptor
// there (opened before any byte of the batch was written on it, so that syncfs() tells of every
// write-back failure since). Where it reports one, each copy is flushed alone to find
// which failed.
namespace {

// Whether one syncfs() makes the file system holding `fd` durable and reports its write-back
// errors: not on FUSE (the program behind the mount is told to flush only by fsync), nor on
// kernels before 5.8 (syncfs reported no write-back errors there).
bool SyncfsIsTrusted(int fd)
{
    static const bool kernelReports = [] {
        struct utsname u
        {
        };
        int major = 0;
        int minor = 0;
        return ::uname(&u) == 0 && std::sscanf(u.release, "%d.%d", &major, &minor) == 2
            && (major > 5 || (major == 5 && minor >= 8));
    }();
    struct statfs fs
    {
    };
    return kernelReports && ::fstatfs(fd, &fs) == 0
        && static_cast<unsigned long>(fs.f_type) != 0x65735546UL;
}

} // namespace

void CopyBatch::Impl::OpenDisk(const QByteArray& folder)
{
    struct stat st = {};
    const auto known = [this](dev_t device) {
        return std::any_of(disks.begin(), disks.end(),
                           [device](const Disk& disk) { return disk.device == device; });
    };
    if (::stat(folder.constData(), &st) != 0 || known(st.st_dev))
        return;
    auto fd
        = std::make_unique<FdGuard>(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat opened = {};
    if (fd->Get() < 0 || ::fstat(fd->Get(), &opened) != 0 || known(opened.st_dev))
        return; // without it, SyncAll flushes each copy there alone
    disks.push_back({ opened.st_dev, std::move(fd) });
}

void CopyBatch::Impl::SyncAll()
{
    std::vector<dev_t> devices;
    for (const Entry& e : entries) {
        if (e.state == State::Written
            && std::find(devices.begin(), devices.end(), e.copy->tempStat.st_dev) == devices.end())
            devices.push_back(e.copy->tempStat.st_dev);
    }
    for (const dev_t device : devices) {
        const auto onDevice = [device](const Entry& e) {
            return e.state == State::Written && e.copy->tempStat.st_dev == device;
        };
        const auto disk = std::find_if(disks.begin(), disks.end(),
                                       [device](const Disk& d) { return d.device == device; });
        const int fd = disk == disks.end() ? -1 : disk->folder->Get();
        if (fd >= 0 && SyncfsIsTrusted(fd)
            && Do(ShellStep::SyncFileSystem, [fd] { return ::syncfs(fd); }) == 0)
            continue;
        for (Entry& e : entries) {
            if (!onDevice(e))
                continue;
            const int lockFd = e.copy->temp.lock.Get();
            if (const int f = Do(ShellStep::FsyncFile, [lockFd] { return ::fsync(lockFd); }))
                Fail(e, Platform::Fail(f, ShellStep::FsyncFile, e.what));
        }
    }
}

// Gives a written, durable copy its name without replacing anything.
void CopyBatch::Impl::Name(Entry& e, int index, const std::function<QString(int, int)>& nextName)
{
    WrittenCopy& w = *e.copy;
    for (int attempt = 1; attempt <= kNameAttempts; ++attempt) {
        MoveMethod method = MoveMethod::None;
        int error = 0;
        ShellStep step = ShellStep::None;
        if (PlaceNoReplace(w.temp.path, w.dst, w.written, method, error, step) == Placed::Done) {
            w.createdTemp->Disarm();
            e.state = State::Committed;
            e.result = ShellResult::Success(method);
            return;
        }
        const QString next = error == EEXIST && nextName ? nextName(index, attempt) : QString();
        if (next.isEmpty()) {
            Fail(e, Platform::Fail(error, step, e.what));
            return;
        }
        if (next == e.target || Meant(next))
            continue; // another copy of the batch is to take that name
        e.target = next;
        w.dst = QFile::encodeName(next);
        w.folder = FolderOf(w.dst);
    }
    Fail(e, Platform::Fail(EEXIST, ShellStep::Renameat2, e.what));
}

// The names given reach the disk: on a file system where one syncfs() is trusted (see SyncAll),
// one for all the folders there; elsewhere, or where it reports a failure, each folder that
// received a name is flushed once. Where a folder's flush fails, the copies named there are taken
// back (the name may not survive a power loss) and fail.
void CopyBatch::Impl::FlushFolders()
{
    std::vector<QByteArray> folders;
    std::vector<dev_t> devices; // of each folder
    for (const Entry& e : entries) {
        if (e.state == State::Committed && e.copy->createdTemp
            && std::find(folders.begin(), folders.end(), e.copy->folder) == folders.end()) {
            folders.push_back(e.copy->folder);
            devices.push_back(e.copy->tempStat.st_dev);
        }
    }
    std::vector<dev_t> synced;
    std::vector<dev_t> tried;
    for (const dev_t device : devices) {
        if (std::find(tried.begin(), tried.end(), device) != tried.end())
            continue;
        tried.push_back(device);
        // Through a named copy's descriptor there (still open: named, not yet handed over).
        const auto named = std::find_if(entries.begin(), entries.end(), [device](const Entry& e) {
            return e.state == State::Committed && e.copy->createdTemp
                && e.copy->tempStat.st_dev == device;
        });
        const int fd = named->copy->temp.lock.Get();
        if (fd >= 0 && SyncfsIsTrusted(fd)
            && Do(ShellStep::FsyncFolder, [fd] { return ::syncfs(fd); }) == 0)
            synced.push_back(device);
    }
    for (size_t f = 0; f < folders.size(); ++f) {
        const QByteArray& folder = folders[f];
        const bool durable = std::find(synced.begin(), synced.end(), devices[f]) != synced.end();
        const int error = durable ? 0 : SyncFolder(folder);
        for (Entry& e : entries) {
            if (e.state != State::Committed || !e.copy->createdTemp || e.copy->folder != folder)
                continue;
            // Named now: from here on the copy is the caller's, its lock may go.
            e.copy->createdTemp.reset();
            e.copy->temp.lock.Reset();
            if (error == 0)
                continue;
            struct stat now = {};
            if (::lstat(e.copy->dst.constData(), &now) == 0 && SameFile(now, e.copy->tempStat))
                ::unlink(e.copy->dst.constData());
            Fail(e, Platform::Fail(error, ShellStep::FsyncFolder, e.what));
        }
    }
}

CopyBatch::CopyBatch(int writers)
    : d(std::make_unique<Impl>(writers))
{
}

CopyBatch::~CopyBatch() = default;

ShellResult CopyBatch::Add(const QString& source, const QString& target, const CopyOptions& options,
                           int* entry)
{
    const QString what = QStringLiteral("Cannot copy %1 to %2").arg(Quoted(source), Quoted(target));
    if (!target.isEmpty() && d->Meant(target))
        return Fail(EEXIST, ShellStep::OpenTarget, what);
    const QByteArray folder = FolderOf(QFile::encodeName(target));
    const bool sweep = std::find(d->swept.begin(), d->swept.end(), folder) == d->swept.end();
    // The sweep comes first, whatever becomes of this copy: a reservation a killed copy left must
    // not pass for a taken name.
    if (sweep && !target.isEmpty()) {
        (void)SweepLeftovers(folder);
        d->swept.push_back(folder);
    }
    auto copy = std::make_unique<WrittenCopy>();
    struct stat st = {};
    ShellResult written = CheckCopy(source, target, st, *copy, what);
    if (!written.IsOk())
        return written;

    // A fault injected at a step of the writing counts its occurrences in the order of the copies:
    // the copies are then written here, one after the other.
    const bool onWriter = d->writerCount > 0
        && !FaultAtAnyOf({ ShellStep::OpenSource, ShellStep::OpenTarget, ShellStep::Read,
                           ShellStep::Write, ShellStep::Utimens, ShellStep::Verify,
                           ShellStep::Close });
    // Before the first byte of the batch goes to this file system (see Impl::disks).
    d->OpenDisk(copy->folder);
    Impl::Entry e;
    e.source = source;
    e.target = target;
    e.what = what;
    e.size = qint64(st.st_size);
    e.copy = std::move(copy);
    // The entry is in place before a writer holds its copy: nothing can drop the copy under it.
    d->entries.push_back(std::move(e));
    Impl::Entry& added = d->entries.back();
    if (onWriter) {
        WrittenCopy* w = added.copy.get();
        try {
            added.onWriter = d->HandOver(
                [w, source, options, what] {
                    try {
                        w->writing = WriteCheckedCopy(source, options, false, *w, what);
                        if (w->writing.IsOk())
                            w->in.Reset(); // reopened only where the copy must be written again
                    } catch (...) {
                        w->writing = Fail(ENOMEM, ShellStep::None, what);
                    }
                    if (!w->writing.IsOk()) {
                        // What the failed copy holds is its own and goes now, not with the batch:
                        // its partial file (the space it takes) first, while still locked, then its
                        // descriptors. Its name stays meant until the owner takes the failure in.
                        w->createdTemp.reset();
                        w->temp.fd.Reset();
                        w->temp.lock.Reset();
                        w->in.Reset();
                    }
                },
                added.size);
        } catch (...) {
            d->entries.pop_back(); // not handed over
            throw;
        }
    }
    if (!added.onWriter) {
        try {
            d->WaitWritten();
            written = WriteCheckedCopy(source, options, false, *added.copy, what);
        } catch (...) {
            d->entries.pop_back(); // nothing of it stays
            throw;
        }
        if (!written.IsOk()) {
            d->entries.pop_back();
            return written;
        }
        added.copy->in.Reset(); // reopened only where the copy must be written again under its name
        added.size = qint64(added.copy->written.st_size);
    }
    d->bytes += added.size;
    if (entry)
        *entry = int(d->entries.size()) - 1;
    return ShellResult::Success();
}

ShellResult CopyBatch::AddWritten(const QString& target, const RewriteFdWriter& writer, mode_t mode,
                                  int* entry)
{
    const QString what = QStringLiteral("Cannot write %1").arg(Quoted(target));
    if (target.isEmpty() || !writer)
        return Fail(EINVAL, ShellStep::None, what);
    if (d->Meant(target))
        return Fail(EEXIST, ShellStep::OpenTarget, what);
    auto copy = std::make_unique<WrittenCopy>();
    copy->dst = QFile::encodeName(target);
    copy->folder = FolderOf(copy->dst);
    if (std::find(d->swept.begin(), d->swept.end(), copy->folder) == d->swept.end()) {
        (void)SweepLeftovers(copy->folder);
        d->swept.push_back(copy->folder);
    }
    // A taken name is refused before any byte is written (the naming refuses it again).
    struct stat existing = {};
    if (::lstat(copy->dst.constData(), &existing) == 0)
        return Fail(EEXIST, ShellStep::OpenTarget, what);
    // Before the first byte of the batch goes to this file system (see Impl::disks).
    d->OpenDisk(copy->folder);
    WrittenCopy& w = *copy;
    const QByteArray name = w.dst.mid(w.dst.lastIndexOf('/') + 1);
    if (const int e = OpenCopyTemp(w, name, mode & 07777))
        return Fail(e, ShellStep::OpenTarget, what);
    errno = 0;
    QString reason;
    if (!writer(w.temp.fd.Get(), &reason)) {
        const int e = errno != 0 ? errno : EIO;
        return Fail(e, ShellStep::Write,
                    reason.isEmpty() ? what : what + QStringLiteral(" (%1)").arg(reason));
    }
    if (::fstat(w.temp.fd.Get(), &w.written) != 0)
        return Fail(errno, ShellStep::Verify, what);
    // On its way to the disk now, while the next copies are written (see WriteCheckedCopy).
    (void)::sync_file_range(w.temp.fd.Get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    if (const int e = w.temp.fd.Close())
        return Fail(e, ShellStep::Close, what);

    Impl::Entry e;
    e.target = target;
    e.what = what;
    e.size = qint64(w.written.st_size);
    e.written = true;
    e.copy = std::move(copy);
    d->entries.push_back(std::move(e));
    d->bytes += qint64(w.written.st_size);
    if (entry)
        *entry = int(d->entries.size()) - 1;
    return ShellResult::Success();
}

int CopyBatch::MostCopies()
{
    // Each copy holds a descriptor until it is named: a batch takes at most a quarter of what the
    // process may open, so that the program's other files and the sources always find room.
    struct rlimit limit
    {
    };
    const rlim_t open = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    return int(std::clamp<rlim_t>(open / 4, 16, 1024));
}

int CopyBatch::Count() const
{
    return int(d->entries.size());
}

qint64 CopyBatch::Bytes() const
{
    return d->bytes;
}

void CopyBatch::WaitWritten()
{
    d->WaitWritten();
}

void CopyBatch::Commit(const std::function<QString(int entry, int attempt)>& nextName)
{
    d->WaitWritten();
    d->SyncAll();
    for (size_t i = 0; i < d->entries.size(); ++i) {
        if (d->entries[i].state == Impl::State::Written)
            d->Name(d->entries[i], int(i), nextName);
    }
    d->FlushFolders();
}

ShellResult CopyBatch::Result(int entry) const
{
    d->WaitWritten();
    if (entry < 0 || entry >= Count())
        return Fail(EINVAL, ShellStep::None, QStringLiteral("No such copy"));
    return d->entries[size_t(entry)].result;
}

QString CopyBatch::Target(int entry) const
{
    return entry >= 0 && entry < Count() ? d->entries[size_t(entry)].target : QString();
}

FileIdentity CopyBatch::CopiedSource(int entry) const
{
    d->WaitWritten();
    if (entry < 0 || entry >= Count() || !d->entries[size_t(entry)].copy
        || d->entries[size_t(entry)].written)
        return {};
    const WrittenCopy& w = *d->entries[size_t(entry)].copy;
    return IdentityFromStat(w.source, w.inodeStable);
}

ShellResult CopyBatch::Discard(int entry)
{
    d->WaitWritten();
    if (entry < 0 || entry >= Count())
        return Fail(EINVAL, ShellStep::None, QStringLiteral("No such copy"));
    Impl::Entry& e = d->entries[size_t(entry)];
    const QString what = QStringLiteral("Cannot remove %1").arg(Quoted(e.target));
    if (e.state == Impl::State::Committed) {
        const QByteArray& dst = e.copy->dst;
        struct stat now = {};
        if (::lstat(dst.constData(), &now) != 0)
            return Fail(errno, ShellStep::StatSource, what);
        if (!SameFile(now, e.copy->tempStat))
            return Fail(EAGAIN, ShellStep::Verify,
                        what + QStringLiteral(" (it is no longer the copy that was made)"));
        if (const int err = Do(ShellStep::Unlink, [&] { return ::unlink(dst.constData()); }))
            return Fail(err, ShellStep::Unlink, what);
    }
    e.state = Impl::State::Discarded;
    e.copy.reset();
    return ShellResult::Success();
}

void CopyBatch::Clear()
{
    d->WaitWritten();
    d->entries.clear();
    d->swept.clear();
    d->disks.clear();
    d->bytes = 0;
}

int RemoveLeftoverTemporaryFiles(const QString& folder)
{
    return folder.isEmpty() ? 0 : SweepLeftovers(QFile::encodeName(folder));
}

bool IsTemporaryFileName(const char* name)
{
    return name != nullptr && IsTempName(name);
}

int RemoveLeftoverTemporaryFiles(int folderFd, const std::vector<QByteArray>& names)
{
    return folderFd < 0 || names.empty() ? 0 : SweepCandidates(folderFd, names);
}

namespace {

// `namesMustBeDurable`: a renamed file whose folder cannot be flushed fails (FsyncFolder, with
// TargetComplete set) in place of counting as moved.
ShellResult MoveFileNoReplaceImpl(const QString& source, const QString& target,
                                  const CopyOptions& options, bool namesMustBeDurable)
{
    const QString what = QStringLiteral("Cannot move %1 to %2").arg(Quoted(source), Quoted(target));
    if (source.isEmpty() || target.isEmpty())
        return Fail(EINVAL, ShellStep::None, what);
    const QByteArray src = QFile::encodeName(source);
    const QByteArray dst = QFile::encodeName(target);

    struct stat st = {};
    if (const int e = Do(ShellStep::StatSource, [&] { return ::lstat(src.constData(), &st); }))
        return Fail(e, ShellStep::StatSource, what);
    if (S_ISLNK(st.st_mode))
        return Fail(ELOOP, ShellStep::StatSource, what + QStringLiteral(" (a symbolic link)"));
    if (S_ISDIR(st.st_mode))
        return Fail(EISDIR, ShellStep::StatSource, what);
    if (!S_ISREG(st.st_mode))
        return Fail(EINVAL, ShellStep::StatSource, what + QStringLiteral(" (not a regular file)"));

    const QByteArray sourceFolder = FolderOf(src);
    const QByteArray targetFolder = FolderOf(dst);

    // 1. An atomic rename that refuses an existing target.
    const int renameError = Do(ShellStep::Renameat2, [&] {
        return int(::syscall(SYS_renameat2, AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(),
                             RENAME_NOREPLACE));
    });
    if (renameError == 0) {
        // The move has happened; a folder that cannot be flushed changes nothing about that,
        // unless the caller needs the name on disk before it goes on.
        const int synced = SyncFolder(targetFolder);
        if (synced != 0 && namesMustBeDurable)
            return Fail(synced, ShellStep::FsyncFolder,
                        what + QStringLiteral(" (the new name could not be flushed to disk)"))
                .SetMethod(MoveMethod::Renamed)
                .SetTargetComplete(true);
        if (sourceFolder != targetFolder)
            (void)SyncFolder(sourceFolder);
        return ShellResult::Success(MoveMethod::Renamed);
    }

    bool tryLink = false;
    if (renameError == EINVAL || renameError == ENOSYS || renameError == EOPNOTSUPP)
        tryLink = true;
    else if (renameError != EXDEV)
        return Fail(renameError, ShellStep::Renameat2, what);

    // 2. A second name for the same file, then the old name goes. link() never replaces.
    if (tryLink) {
        const int linkError
            = Do(ShellStep::Link, [&] { return ::link(src.constData(), dst.constData()); });
        if (linkError == 0) {
            struct stat linked = {};
            int verifyError = Injected(ShellStep::Verify);
            if (verifyError == 0 && ::lstat(dst.constData(), &linked) != 0)
                verifyError = errno;
            else if (verifyError == 0 && !SameFile(linked, st))
                verifyError = EIO;
            if (verifyError == 0)
                verifyError = SyncFolder(targetFolder);
            if (verifyError != 0) {
                // Take back our second name, only when it still is one.
                if (::lstat(dst.constData(), &linked) == 0 && SameFile(linked, st))
                    ::unlink(dst.constData());
                return Fail(verifyError, ShellStep::Verify, what);
            }
            const int unlinkError
                = Do(ShellStep::UnlinkSource, [&] { return ::unlink(src.constData()); });
            if (unlinkError != 0 && unlinkError != ENOENT)
                return Fail(unlinkError, ShellStep::UnlinkSource,
                            what + QStringLiteral(" (the file now has both names)"))
                    .SetMethod(MoveMethod::Linked)
                    .SetTargetComplete(true);
            (void)SyncFolder(sourceFolder);
            return ShellResult::Success(MoveMethod::Linked);
        }
        const bool copyInstead = linkError == EPERM || linkError == EOPNOTSUPP
            || linkError == EMLINK || linkError == EXDEV || linkError == ENOSYS
            || linkError == EINVAL;
        if (!copyInstead)
            return Fail(linkError, ShellStep::Link, what);
    }

    // 3. A verified copy; the source goes only when it is still the file that was copied.
    CopyOutcome outcome;
    ShellResult copied = CopyImpl(source, target, options, &outcome);
    if (!copied.IsOk())
        return copied;
    {
        struct stat sourceNow = {};
        struct stat targetNow = {};
        const int injected = Injected(ShellStep::Verify);
        if (injected == 0 && ::lstat(src.constData(), &sourceNow) != 0 && errno == ENOENT) {
            // Someone else removed the source meanwhile: the copy is all that is left of it.
            return ShellResult::Success(MoveMethod::Copied);
        }
        if (injected == 0 && ::lstat(dst.constData(), &targetNow) == 0
            && SameFile(targetNow, outcome.target) && !SameFile(sourceNow, st)) {
            // The source name now leads to another file: keep both, delete nothing.
            return Fail(EAGAIN, ShellStep::Verify,
                        what + QStringLiteral(" (the source was replaced during the copy)"))
                .SetMethod(MoveMethod::Copied)
                .SetTargetComplete(true);
        }
        const bool matches = injected == 0 && SameFile(targetNow, outcome.target)
            && SameFile(sourceNow, outcome.source) && sourceNow.st_size == outcome.source.st_size
            && targetNow.st_size == outcome.source.st_size
            && sourceNow.st_mtim.tv_sec == outcome.source.st_mtim.tv_sec
            && sourceNow.st_mtim.tv_nsec == outcome.source.st_mtim.tv_nsec;
        if (!matches) {
            // The source changed while it was copied (or the check failed): the copy goes.
            struct stat ours = {};
            if (::lstat(dst.constData(), &ours) == 0 && SameFile(ours, outcome.target))
                ::unlink(dst.constData());
            return Fail(injected != 0 ? injected : EIO, ShellStep::Verify,
                        what + QStringLiteral(" (the source changed or the copy does not match)"));
        }
    }
    const int unlinkError = Do(ShellStep::UnlinkSource, [&] { return ::unlink(src.constData()); });
    if (unlinkError != 0 && unlinkError != ENOENT)
        return Fail(unlinkError, ShellStep::UnlinkSource,
                    what + QStringLiteral(" (the copy is complete; the source is still there)"))
            .SetMethod(MoveMethod::Copied)
            .SetTargetComplete(true);
    (void)SyncFolder(sourceFolder);
    return ShellResult::Success(MoveMethod::Copied);
}

} // namespace

ShellResult MoveFileNoReplace(const QString& source, const QString& target,
                              const CopyOptions& options)
{
    return MoveFileNoReplaceImpl(source, target, options, false);
}

ShellResult MoveFolderNoReplace(const QString& source, const QString& target)
{
    const QString what
        = QStringLiteral("Cannot move the folder %1 to %2").arg(Quoted(source), Quoted(target));
    if (source.isEmpty() || target.isEmpty())
        return Fail(EINVAL, ShellStep::None, what);
    const QByteArray src = QFile::encodeName(source);
    const QByteArray dst = QFile::encodeName(target);

    struct stat st = {};
    if (const int e = Do(ShellStep::StatSource, [&] { return ::lstat(src.constData(), &st); }))
        return Fail(e, ShellStep::StatSource, what);
    if (S_ISLNK(st.st_mode))
        return Fail(ELOOP, ShellStep::StatSource, what + QStringLiteral(" (a symbolic link)"));
    if (!S_ISDIR(st.st_mode))
        return Fail(ENOTDIR, ShellStep::StatSource, what);

    int error = Do(ShellStep::Renameat2, [&] {
        return int(::syscall(SYS_renameat2, AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(),
                             RENAME_NOREPLACE));
    });
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
        // mkdir() claims the name (EEXIST when taken); rename() may then replace only that empty
        // folder of ours: once anything is put into it, rename() refuses.
        if (::mkdir(dst.constData(), 0700) != 0)
            return Fail(errno, ShellStep::Renameat2, what);
        struct stat made = {};
        ::lstat(dst.constData(), &made);
        error = Do(ShellStep::Rename, [&] { return ::rename(src.constData(), dst.constData()); });
        if (error != 0) {
            struct stat now = {};
            if (::lstat(dst.constData(), &now) == 0 && SameFile(now, made))
                ::rmdir(dst.constData());
            return Fail(error == EEXIST ? ENOTEMPTY : error, ShellStep::Rename, what);
        }
    } else if (error != 0) {
        return Fail(error, ShellStep::Renameat2, what);
    }
    (void)SyncFolder(FolderOf(dst));
    if (FolderOf(src) != FolderOf(dst))
        (void)SyncFolder(FolderOf(src));
    return ShellResult::Success(MoveMethod::Renamed);
}

// ---------------------------------------------------------------------------------------------
// Rewrite in place

namespace {

// `writerSteps`: the writer does its own injectable writes (WriteAll); otherwise one "write"
// step stands for everything the caller's writer wrote.
// Writes all of `content` in chunks (each chunk one write step); returns 0 or the error.
int WriteContent(int fd, const QByteArray& content)
{
    const qint64 chunk = 1024 * 1024;
    for (qint64 at = 0; at < content.size(); at += chunk) {
        if (const int e
            = WriteAll(fd, content.constData() + at, std::min<qint64>(chunk, content.size() - at)))
            return e;
    }
    return 0;
}

ShellResult RewriteImpl(const QString& path, const RewriteFdWriter& writer,
                        const RewriteOptions& options, bool writerSteps)
{
    const QString what = QStringLiteral("Cannot rewrite %1").arg(Quoted(path));
    if (path.isEmpty() || !writer)
        return Fail(EINVAL, ShellStep::None, what);
    QByteArray real = QFile::encodeName(path);

    struct stat st = {};
    if (const int e = Do(ShellStep::StatSource, [&] { return ::lstat(real.constData(), &st); }))
        return Fail(e, ShellStep::StatSource, what);
    if (S_ISLNK(st.st_mode)) {
        // Rewrite the file the link leads to, in its own folder; the link stays a link.
        char resolved[PATH_MAX];
        if (::realpath(real.constData(), resolved) == nullptr)
            return Fail(errno, ShellStep::StatSource, what);
        real = resolved;
        if (::lstat(real.constData(), &st) != 0)
            return Fail(errno, ShellStep::StatSource, what);
    }
    if (S_ISDIR(st.st_mode))
        return Fail(EISDIR, ShellStep::StatSource, what);
    if (!S_ISREG(st.st_mode))
        return Fail(EINVAL, ShellStep::StatSource, what + QStringLiteral(" (not a regular file)"));

    const QByteArray folder = FolderOf(real);
    const QByteArray name = real.mid(real.lastIndexOf('/') + 1);
    // What killed writers left in the folder (earlier rewrites of this file among them) goes now.
    (void)SweepLeftovers(folder);

    HiddenTemp held;
    if (const int e = OpenHiddenTemp(folder, name, 0600, held))
        return Fail(e, ShellStep::OpenTarget, what);
    FdGuard& fd = held.fd;
    const QByteArray& temp = held.path;
    struct stat tst = {};
    if (::fstat(fd.Get(), &tst) != 0) {
        const int e = errno;
        ::unlink(temp.constData());
        return Fail(e, ShellStep::OpenTarget, what);
    }
    CreatedFileGuard created(temp, tst);

    QString reason;
    errno = 0;
    if (!writer(fd.Get(), &reason)) {
        const int e = errno != 0 ? errno : EIO;
        return Fail(e, ShellStep::Write,
                    reason.isEmpty() ? what
                                     : what + QStringLiteral(" (") + reason + QLatin1Char(')'));
    }
    if (const int e = writerSteps ? 0 : Injected(ShellStep::Write))
        return Fail(e, ShellStep::Write, what);

    // The original's permission bits (a file system without them refuses: not an error) and
    // group (best effort).
    if (const int e = Do(ShellStep::Fchmod, [&] { return ::fchmod(fd.Get(), st.st_mode & 07777); });
        e != 0 && !IsUnsupported(e))
        return Fail(e, ShellStep::Fchmod, what);
    if (st.st_gid != tst.st_gid)
        (void)::fchown(fd.Get(), uid_t(-1), st.st_gid);
    if (options.keepFileTimes) {
        const struct timespec times[2] = { st.st_atim, st.st_mtim };
        if (const int e = Do(ShellStep::Utimens, [&] { return ::futimens(fd.Get(), times); });
            e != 0 && !IsUnsupported(e))
            return Fail(e, ShellStep::Utimens, what);
    }
    if (const int e = Do(ShellStep::FsyncFile, [&] { return ::fsync(fd.Get()); }))
        return Fail(e, ShellStep::FsyncFile, what);
    if (const int e = fd.Close())
        return Fail(e, ShellStep::Close, what);

    // The original must still be the file we read and kept the properties of.
    struct stat now = {};
    if (::lstat(real.constData(), &now) != 0)
        return Fail(errno, ShellStep::Verify, what);
    if (!SameFile(now, st))
        return Fail(EAGAIN, ShellStep::Verify,
                    what + QStringLiteral(" (the file was replaced meanwhile)"));
    if (options.mayReplace && !options.mayReplace())
        return Fail(ECANCELED, ShellStep::Abort, what);

    if (const int e
        = Do(ShellStep::Rename, [&] { return ::rename(temp.constData(), real.constData()); }))
        return Fail(e, ShellStep::Rename, what);
    created.Disarm();
    // The new content is in place whatever the folder's flush says.
    (void)SyncFolder(folder);
    return ShellResult::Success();
}

} // namespace

ShellResult RewriteFileFd(const QString& path, const RewriteFdWriter& writer,
                          const RewriteOptions& options)
{
    return RewriteImpl(path, writer, options, false);
}

ShellResult RewriteFile(const QString& path, const RewriteDeviceWriter& writer,
                        const RewriteOptions& options)
{
    if (!writer)
        return Fail(EINVAL, ShellStep::None, QStringLiteral("Cannot rewrite %1").arg(Quoted(path)));
    return RewriteFileFd(
        path,
        [&writer](int fd, QString* error) {
            QFile out;
            if (!out.open(fd, QIODevice::ReadWrite, QFileDevice::DontCloseHandle)) {
                if (error)
                    *error = out.errorString();
                return false;
            }
            const bool written = writer(out, error);
            const bool flushed = out.flush();
            if (written && !flushed && error)
                *error = out.errorString();
            out.close();
            return written && flushed;
        },
        options);
}

ShellResult RewriteFile(const QString& path, const QByteArray& content,
                        const RewriteOptions& options)
{
    return RewriteImpl(
        path,
        [&content](int fd, QString* error) {
            if (const int e = WriteContent(fd, content)) {
                if (error)
                    *error = ErrorText(e);
                errno = e;
                return false;
            }
            return true;
        },
        options, true);
}

ShellResult WriteNewFile(const QString& path, const QByteArray& content, mode_t mode)
{
    return WriteNewFileFd(
        path, [&content](int fd, QString*) { return (errno = WriteContent(fd, content)) == 0; },
        mode);
}

ShellResult WriteNewFileFd(const QString& path, const RewriteFdWriter& writer, mode_t mode)
{
    const QString what = QStringLiteral("Cannot write %1").arg(Quoted(path));
    if (path.isEmpty() || !writer)
        return Fail(EINVAL, ShellStep::None, what);
    const QByteArray native = QFile::encodeName(path);
    const QByteArray folder = FolderOf(native);
    const QByteArray name = native.mid(native.lastIndexOf('/') + 1);
    // A taken name is refused before any byte is written (the final step refuses it again); the
    // reservation a killed copy left for it is no taken name.
    (void)SweepLeftovers(folder);
    struct stat existing = {};
    if (::lstat(native.constData(), &existing) == 0)
        return Fail(EEXIST, ShellStep::OpenTarget, what);

    HiddenTemp held;
    if (const int e = OpenHiddenTemp(folder, name, mode & 07777, held))
        return Fail(e, ShellStep::OpenTarget, what);
    FdGuard& fd = held.fd;
    const QByteArray& temp = held.path;
    struct stat tst = {};
    if (::fstat(fd.Get(), &tst) != 0) {
        const int e = errno;
        ::unlink(temp.constData());
        return Fail(e, ShellStep::OpenTarget, what);
    }
    CreatedFileGuard created(temp, tst);
    errno = 0;
    QString reason;
    if (!writer(fd.Get(), &reason)) {
        const int e = errno != 0 ? errno : EIO;
        return Fail(e, ShellStep::Write,
                    reason.isEmpty() ? what : what + QStringLiteral(" (%1)").arg(reason));
    }
    if (const int e = Do(ShellStep::FsyncFile, [&] { return ::fsync(fd.Get()); }))
        return Fail(e, ShellStep::FsyncFile, what);
    if (const int e = fd.Close())
        return Fail(e, ShellStep::Close, what);
    // The finished file takes its name only if nothing has that name yet, and the name must be
    // on disk before success is reported: a caller may delete the file's only other copy next.
    ShellResult moved = MoveFileNoReplaceImpl(QFile::decodeName(temp), path, {}, true);
    if (!moved.IsOk()) {
        struct stat named = {};
        if (moved.TargetComplete() && ::lstat(native.constData(), &named) == 0
            && SameFile(named, tst))
            ::unlink(native.constData());
        return moved;
    }
    created.Disarm();
    return ShellResult::Success();
}

ShellResult SaveFile(const QString& path, const QByteArray& content, mode_t mode)
{
    struct stat st = {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT)
        return WriteNewFile(path, content, mode);
    return RewriteFile(path, content);
}

// ---------------------------------------------------------------------------------------------
// Delete, folders, trash, times

ShellResult DeleteFile(const QString& path)
{
    const QString what = QStringLiteral("Cannot delete %1").arg(Quoted(path));
    if (path.isEmpty())
        return Fail(EINVAL, ShellStep::None, what);
    const QByteArray native = QFile::encodeName(path);
    struct stat st = {};
    if (const int e = Do(ShellStep::StatSource, [&] { return ::lstat(native.constData(), &st); }))
        return Fail(e, ShellStep::StatSource, what);
    if (S_ISDIR(st.st_mode))
        return Fail(EISDIR, ShellStep::StatSource, what);
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return Fail(EINVAL, ShellStep::StatSource, what + QStringLiteral(" (not a regular file)"));
    if (const int e = Do(ShellStep::Unlink, [&] { return ::unlink(native.constData()); }))
        return Fail(e, ShellStep::Unlink, what);
    return ShellResult::Success();
}

std::vector<ShellResult> DeleteFiles(const QStringList& paths)
{
    std::vector<ShellResult> results;
    results.reserve(size_t(paths.size()));
    for (const QString& path : paths)
        results.push_back(DeleteFile(path));
    return results;
}

ShellResult RemoveFolder(const QString& path)
{
    const QString what = QStringLiteral("Cannot remove the folder %1").arg(Quoted(path));
    if (path.isEmpty())
        return Fail(EINVAL, ShellStep::None, what);
    const QByteArray native = QFile::encodeName(path);
    struct stat st = {};
    if (const int e = Do(ShellStep::StatSource, [&] { return ::lstat(native.constData(), &st); }))
        return Fail(e, ShellStep::StatSource, what);
    if (!S_ISDIR(st.st_mode))
        return Fail(ENOTDIR, ShellStep::StatSource, what);
    if (const int e = Do(ShellStep::Rmdir, [&] { return ::rmdir(native.constData()); })) {
        // Linux answers EEXIST or ENOTEMPTY for a folder that holds something; say it one way.
        return Fail(e == EEXIST ? ENOTEMPTY : e, ShellStep::Rmdir, what);
    }
    return ShellResult::Success();
}

namespace {

// The folder a trashed entry went into, with every link resolved; empty when it is not there.
QString CanonicalFolder(const QString& folder)
{
    return QFileInfo(folder).canonicalFilePath();
}

// Whether `inTrash` (where the trash put the entry) lies in a trash of the freedesktop.org rules:
// the data home's Trash/files, or the top-directory trash ($top/.Trash/$uid/files or
// $top/.Trash-$uid/files) of `mountRoot`, the file system the entry was on.
bool InARealTrash(const QString& inTrash, const QString& dataHome, const QString& mountRoot)
{
    const QString folder = CanonicalFolder(QFileInfo(inTrash).absolutePath());
    if (folder.isEmpty())
        return false;
    QStringList trashes { dataHome + QStringLiteral("/Trash/files") };
    if (!mountRoot.isEmpty()) {
        const QString uid = QString::number(::getuid());
        trashes << QDir::cleanPath(mountRoot + QStringLiteral("/.Trash/") + uid
                                   + QStringLiteral("/files"))
                << QDir::cleanPath(mountRoot + QStringLiteral("/.Trash-") + uid
                                   + QStringLiteral("/files"));
    }
    return std::any_of(trashes.begin(), trashes.end(), [&folder](const QString& trash) {
        const QString canonical = CanonicalFolder(trash);
        return !canonical.isEmpty() && canonical == folder;
    });
}

// Takes back an entry the trash put somewhere that is no trash: the entry goes back to `path`,
// and the record written beside it (info/NAME.trashinfo) and the two folders, when empty, go.
void TakeBackFromFalseTrash(const QString& inTrash, const QString& path, bool folder)
{
    const ShellResult back
        = folder ? MoveFolderNoReplace(inTrash, path) : MoveFileNoReplace(inTrash, path);
    if (!back.IsOk())
        return; // it stays where it is, under its name, and the failure says so
    const QFileInfo moved(inTrash);
    const QString filesFolder = moved.absolutePath();
    const QString trashFolder = QFileInfo(filesFolder).absolutePath();
    const QString info = trashFolder + QStringLiteral("/info/") + moved.fileName()
        + QStringLiteral(".trashinfo");
    (void)DeleteFile(info);
    (void)RemoveFolder(trashFolder + QStringLiteral("/info"));
    (void)RemoveFolder(filesFolder);
}

} // namespace

ShellResult MoveToTrash(const QString& path)
{
    const QString what = QStringLiteral("Cannot move %1 to the trash").arg(Quoted(path));
    if (path.isEmpty())
        return Fail(EINVAL, ShellStep::None, what);
    const QByteArray native = QFile::encodeName(path);
    struct stat st = {};
    if (const int e = Do(ShellStep::StatSource, [&] { return ::lstat(native.constData(), &st); }))
        return Fail(e, ShellStep::StatSource, what);
    if (const int e = Injected(ShellStep::Trash))
        return Fail(e, ShellStep::Trash, what);
    // The trash lies in the data home, which a new account may not have yet: the trash would make
    // its own folder without the folders above it, fail, and fall back to the working folder.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty() || !MakeFolderLevels(dataHome, nullptr, 0700))
        return ShellResult::Failure(EIO, ShellStep::Trash,
                                    what + QStringLiteral(" (the user's data folder is missing)"));
    const QString mountRoot = QStorageInfo(QFileInfo(path).absolutePath()).rootPath();
    QFile file(path);
    if (!file.moveToTrash()) {
        const QString reason = file.errorString();
        return ShellResult::Failure(
            EIO, ShellStep::Trash,
            what + (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
    }
    const QString inTrash = file.fileName();
    if (!InARealTrash(inTrash, dataHome, mountRoot)) {
        TakeBackFromFalseTrash(inTrash, path, S_ISDIR(st.st_mode));
        return ShellResult::Failure(
            EIO, ShellStep::Trash,
            what + QStringLiteral(" (the trash put it into %1, which is no trash)")
                       .arg(Quoted(QFileInfo(inTrash).absolutePath())));
    }
    return ShellResult::Success();
}

ShellResult CheckFolderWritable(const QString& folder)
{
    const QString what = QStringLiteral("Cannot write into %1").arg(Quoted(folder));
    if (folder.isEmpty())
        return Fail(ENOENT, ShellStep::AccessFolder, what);
    const QByteArray native = QFile::encodeName(folder);
    struct stat st = {};
    if (const int e = Do(ShellStep::AccessFolder, [&] {
            if (::stat(native.constData(), &st) != 0)
                return -1;
            if (!S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                return -1;
            }
            return ::access(native.constData(), W_OK | X_OK);
        }))
        return Fail(e, ShellStep::AccessFolder, what);
    return ShellResult::Success();
}

ShellResult SetFileTimes(const QString& path, std::optional<timespec> access,
                         std::optional<timespec> modification)
{
    const QString what = QStringLiteral("Cannot set the times of %1").arg(Quoted(path));
    if (path.isEmpty())
        return Fail(EINVAL, ShellStep::None, what);
    const QByteArray native = QFile::encodeName(path);
    struct timespec times[2];
    times[0] = access ? *access : timespec { 0, UTIME_OMIT };
    times[1] = modification ? *modification : timespec { 0, UTIME_OMIT };
    if (const int e = Do(ShellStep::Utimens,
                         [&] { return ::utimensat(AT_FDCWD, native.constData(), times, 0); }))
        return Fail(e, ShellStep::Utimens, what);
    return ShellResult::Success();
}

// Makes every missing level of the absolute folder, appending each folder it made (outermost
// first) to `created`. False when a level cannot be made or is no folder.
bool MakeFolderLevels(const QString& folder, QStringList* created, mode_t mode)
{
    const QString normalized = NormalizePath(folder);
    if (!normalized.startsWith(PathSeparator))
        return false;
    QString path;
    for (const QString& level : normalized.split(PathSeparator, Qt::SkipEmptyParts)) {
        path += PathSeparator + level;
        const QByteArray native = QFile::encodeName(path);
        struct stat st = {};
        if (::stat(native.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return false;
            continue;
        }
        if (errno != ENOENT)
            return false;
        if (::mkdir(native.constData(), mode) == 0) {
            if (created)
                created->append(path);
            continue;
        }
        // Made by someone else meanwhile: fine when it is a folder.
        if (errno != EEXIST || ::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
    }
    return true;
}

} // namespace Platform
