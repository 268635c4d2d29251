#pragma once

// Safe file operations.
//
// Every write, copy, move, rewrite and delete of a user's file goes through this module, so that
// one set of rules holds everywhere:
// - nothing ever replaces an existing name by accident: new files are created exclusively
//   (O_CREAT | O_EXCL) under a hidden temporary name and take their own name, like moves, by
//   renameat2(RENAME_NOREPLACE) or link(), never rename(); so a killed writer never leaves a
//   partial file under a real name;
// - a source is removed only after its new copy was written, flushed to disk and verified, and
//   only while it is still the file that was copied;
// - a failed or aborted operation removes what it created (and only that) and never touches the
//   source or the original;
// - every operation returns a ShellResult that the caller must look at.
//
// What counts as a file: a regular file. A copy follows a symbolic link to a regular file (an
// import copies the picture a link points to) but never copies a folder, device, FIFO or socket.
// A move, a delete and a folder removal decide on the name itself (lstat): a move refuses a
// symbolic link, a delete removes the link and never the file it points to, and only empty
// folders are removed, one level at a time.
//
// All routines are safe to call from any thread; they block while the disk works.

#include <QByteArray>
#include <QString>

#include <QStringList>
#include <QtGlobal>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <time.h>

class QIODevice;

namespace Platform {

// The step of an operation. A failed operation names the step that failed; the fault injector
// makes a chosen step fail.
enum class ShellStep : int {
    None,
    StatSource, // lstat / stat of the source (a vanished source fails here)
    OpenSource,
    OpenTarget, // the exclusive creation of a new file (target or temporary file)
    Read,
    Write, // one write per chunk: the N-th write is the N-th chunk
    FsyncFile,
    FsyncFolder,
    Fchmod,
    Utimens,
    Verify, // size and identity checks of a copy or link before its source goes
    Close,
    Renameat2, // of a move, or of a finished copy taking its name
    Link, // likewise
    Rename, // rename() of a rewritten temporary file over its original, or of a folder onto
            // the empty folder made for it
    UnlinkSource, // the removal of a moved file's source
    Unlink, // the removal of a file asked for by DeleteFiles
    Rmdir,
    Trash,
    Abort, // the caller's abort callback answered true
    SyncFileSystem, // syncfs() of the file system that holds a batch of copies
    AccessFolder, // the check that files can be made in a folder (CheckFolderWritable)
};

// How a move reached its target, or how a copy got its name.
enum class MoveMethod : int {
    None, // nothing was moved
    Renamed, // renameat2(RENAME_NOREPLACE)
    Linked, // link() then unlink() of the source
    Copied, // verified copy then unlink() of the source
    Reserved, // renamed over an empty file made for it exclusively (neither renameat2 nor link
              // possible, as on FAT through FUSE)
};

// The outcome of one operation: success, or an errno value with a readable message that names
// the file(s) and the step.
class [[nodiscard]] ShellResult
{
public:
    ShellResult() = default;
    static ShellResult Success(MoveMethod method = MoveMethod::None);
    static ShellResult Failure(int error, ShellStep step, const QString& message);

    bool IsOk() const { return m_error == 0; }
    // errno value (ENOSPC, EEXIST, EXDEV, ECANCELED for an abort, ...); 0 on success.
    int Error() const { return m_error; }
    ShellStep Step() const { return m_step; }
    QString Message() const { return m_message; }
    // For moves: how the file got there (also set when only the source's removal failed).
    MoveMethod Method() const { return m_method; }
    // For moves: the target holds the complete, verified content although the operation failed
    // afterwards (the source could not be removed). Both files then exist; treat it as a copy.
    bool TargetComplete() const { return m_targetComplete; }

    ShellResult& SetMethod(MoveMethod method);
    ShellResult& SetTargetComplete(bool complete);

private:
    int m_error = 0;
    ShellStep m_step = ShellStep::None;
    MoveMethod m_method = MoveMethod::None;
    bool m_targetComplete = false;
    QString m_message;
};

// What tells one file from another that took its name: its size and modification time (to the
// nanosecond where the file system keeps them) and, where inode numbers survive a remount, its
// device and inode. FAT and exFAT number their files anew on every mount, and FUSE and SMB mounts
// may make the numbers up per mount: there the identity rests on size and time alone.
struct FileIdentity
{
    bool valid = false;
    qint64 size = 0;
    timespec mtime { 0, 0 };
    // The access time the file had when it was looked at (for a copy: before it was read), so
    // that its times can be given back; no part of the identity.
    timespec atime { 0, 0 };
    bool inodeStable = false; // device and inode below are compared only when set
    dev_t device = 0;
    ino_t inode = 0;

    // Both are valid and describe the same file.
    bool Matches(const FileIdentity& other) const;
};

// The identity of the regular file `path` (a symbolic link is not followed: a link has none);
// invalid when nothing, or something else, is there.
FileIdentity FileIdentityOf(const QString& path);

// Removes the file `path` only while it is still the file `recorded` describes: another file
// under that name (or a changed one) stays, with EAGAIN at the Verify step; a vanished one gives
// ENOENT. An invalid identity is refused (EINVAL).
ShellResult DeleteFileIfUnchanged(const QString& path, const FileIdentity& recorded);

struct CopyOptions
{
    // Asked before every chunk; answering true stops the copy, removes the partial target and
    // gives ECANCELED.
    std::function<bool()> abortRequested;
    // Called after every chunk with the bytes copied so far and the source's size.
    std::function<void(qint64 done, qint64 total)> progress;
    // Bytes per read and write (clamped to 4 KiB .. 64 MiB).
    qint64 chunkSize = 1024 * 1024;
};

// Copies the regular file `source` (a symbolic link is followed) to the new file `target`, which
// must not exist under any form (file, folder, symlink, dangling symlink: EEXIST). The content is
// written into a hidden temporary file in the target's folder (created exclusively and locked
// while it is written), given the source's permission bits (less the umask) and its access and
// modification times (to the nanosecond where the file system keeps them), flushed to disk,
// checked against the source (size; the source must not have changed meanwhile), and only then
// given its name without replacing anything: renameat2(RENAME_NOREPLACE), else link() and the
// temporary name's removal (the result's Method() says Renamed or Linked). Where the file system
// allows neither (FAT and exFAT through FUSE), the name is reserved by an empty file created
// exclusively, and the finished copy is renamed over that reservation (Method() Reserved): the
// copy is written once. The folder is flushed to disk before success is reported. So a copy
// killed part-way leaves at most a hidden temporary file (and, in that last case, the empty
// reservation of its name), never a partial file under a real name; such leftovers of earlier
// runs (whose writer is gone) are removed by the next copy into that folder, before it looks at
// the name it wants. On any failure or
// abort everything the copy made is removed; the source is only ever read. On success
// `copiedSource`, when given, receives the identity of the source as it was copied.
ShellResult CopyFileNoReplace(const QString& source, const QString& target,
                              const CopyOptions& options = {},
                              FileIdentity* copiedSource = nullptr);

// Writers of new content for RewriteFile. They return false (with a reason in *error, which may
// be null) when the content could not be made; the original then stays untouched.
using RewriteDeviceWriter = std::function<bool(QIODevice& out, QString* error)>;
using RewriteFdWriter = std::function<bool(int fd, QString* error)>;

// Copies made durable together, for runs of many files: one file-system sync for a batch of
// copies, and one more for their names, in place of a flush of every file and of its folder.
//
// Add writes a copy as CopyFileNoReplace does, up to its flush: the content, permission bits and
// times go into a hidden temporary file beside the target (created exclusively and locked), which
// is checked against the source but neither flushed nor named. Commit then makes every copy added
// since the last Commit durable together (one syncfs() per file system; where that reports a
// failure, a flush of each copy finds the ones that failed), gives each its name without
// replacing anything, and makes the names durable: one more syncfs() per file system (counted as
// the step FsyncFolder), or where that is not trusted or fails, a flush of each folder that
// received a name, once. Only then is a copy
// durable under its name, and only then may its source be removed. A copy killed at any point of
// a batch leaves at most hidden temporary files (and the empty reservation of a name, where the
// file system allows neither rename nor link), never a partial file under a real name; the next
// copy into the folder removes them. Copies not committed when the batch is cleared or destroyed
// are removed.
//
// A batch made with writers writes its copies on that many threads of its own, several at once,
// while the caller goes on: Add then checks the source and the name and hands the writing over
// (while as many copies as there are writers wait for one, it first waits, serving the main
// queue, so that the caller's steps between its copies follow the writing), and a writing that
// fails makes the copy fail as its Add would have (Result(entry) tells, and
// the copy counts no more as meant for its name, once the writers are idle: WaitWritten, or any
// call below that looks at the copies). The options' callbacks of such a copy run on a writer and
// must be safe to call there. A copy whose writing failed gives back its descriptors and its
// partial file at once. While a fault is injected (ShellFaultInjector) at a step of the
// writing, the copies are written by Add itself, one after the other, so that the N-th
// occurrence of a step is the one that the order of the copies gives. The batch itself is for one
// thread at a time: its owner's, or a device step's that adds to it (AddWritten); the owner may
// serve its queue meanwhile, but does not touch the batch until that device run returns.
class CopyBatch
{
public:
    explicit CopyBatch(int writers = 0);
    ~CopyBatch(); // copies handed to writers and not yet begun are dropped; the rest are awaited
    // With writers, an Add returns once at most this many copies per writer (and 64 MiB) wait
    // for one: the caller's progress and abort follow the writing within a few small files.
    static constexpr int WaitingPerWriter = 4;
    CopyBatch(const CopyBatch&) = delete;
    CopyBatch& operator=(const CopyBatch&) = delete;

    // Writes the copy of `source` meant for the new name `target`, which must not exist in any
    // form and must not be meant for another copy of the batch (EEXIST). On success `*entry`
    // receives the copy's number (0, 1, ... in the order of the successful Adds since Clear). On
    // failure nothing of it is left. `options` as for CopyFileNoReplace.
    ShellResult Add(const QString& source, const QString& target, const CopyOptions& options = {},
                    int* entry = nullptr);
    // A copy whose content `writer` streams into the hidden temporary file's descriptor (a file
    // read from a camera), with permission bits `mode` (less the umask), written here by the
    // caller's thread and made durable and named by Commit like the others. A name that is taken
    // or meant is refused (EEXIST) before the writer runs; a writer that fails (its errno, else
    // EIO, at the step Write) leaves nothing. Such a copy has no source identity (CopiedSource).
    ShellResult AddWritten(const QString& target, const RewriteFdWriter& writer, mode_t mode = 0644,
                           int* entry = nullptr);
    // Waits until the writers have written every copy handed to them.
    void WaitWritten();
    // The most copies a batch should hold: each keeps a descriptor open until it is named, and a
    // batch leaves most of the process's descriptors to the rest of the program.
    static int MostCopies();
    // Copies added since Clear, and the bytes they hold (for a copy still being written, its
    // source's size).
    int Count() const;
    qint64 Bytes() const;

    // Makes the copies added since the last Commit durable and names them (above). When a name
    // was taken meanwhile, `nextName(entry, attempt)` (attempt 1, 2, ...) gives the next one to
    // try; an empty name, or no `nextName`, gives up with EEXIST. Each copy's outcome is then
    // Result(entry).
    void Commit(const std::function<QString(int entry, int attempt)>& nextName = {});
    // A copy's outcome: failures of Add are not entries; before Commit a success without method.
    ShellResult Result(int entry) const;
    // The name a committed copy took.
    QString Target(int entry) const;
    // The identity of the source as it was copied.
    FileIdentity CopiedSource(int entry) const;
    // Takes back a committed copy (a run aborted before it told anyone of it): removed while its
    // name still leads to the file this batch wrote. A copy not yet committed is dropped.
    ShellResult Discard(int entry);
    // Forgets every copy; those not committed are removed.
    void Clear();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Removes the hidden temporary files that writers of this module left in `folder` when they were
// killed (a temporary file whose writer still runs stays), each with the empty reservation of its
// name where its copy had made one. Returns how many temporary files went. Every writer sweeps the
// folder it writes into on its own (a batch of copies each folder once).
int RemoveLeftoverTemporaryFiles(const QString& folder);
// The same for a caller that lists the folder anyway: `names` are entries of the folder open as
// `folderFd`; those of the form of this module's temporary files (IsTemporaryFileName) go where
// their writer is gone, the others are not touched.
int RemoveLeftoverTemporaryFiles(int folderFd, const std::vector<QByteArray>& names);
// True for a name of the form this module's hidden temporary files take
// (".<name>.cvtmp-XXXXXXXX"), whether its writer still runs or not.
bool IsTemporaryFileName(const char* name);

// Moves the regular file `source` (not a symbolic link: ELOOP) to the new name `target`, never
// replacing an existing name (EEXIST). Tries renameat2(RENAME_NOREPLACE); where the file system
// does not know it (EINVAL, ENOSYS, EOPNOTSUPP) link() + unlink(); where links are refused (EPERM,
// EOPNOTSUPP, EMLINK, ...) or across file systems (EXDEV) a copy as CopyFileNoReplace (abortable
// through `options`), verified, and then the source's unlink. The source is removed only when the
// target holds its content and the source is still the file that was copied; when that last
// removal fails the result is a failure with TargetComplete() set: both files exist.
ShellResult MoveFileNoReplace(const QString& source, const QString& target,
                              const CopyOptions& options = {});

// Moves the folder `source` (not a symbolic link: ELOOP) with its content to the new name
// `target` on the same file system, never replacing an existing name (EEXIST): renameat2
// (RENAME_NOREPLACE), or where the file system does not know it, a new empty folder made at
// `target` and the source renamed onto that very folder. Across file systems the result is EXDEV
// and nothing moved: the caller copies the tree file by file.
ShellResult MoveFolderNoReplace(const QString& source, const QString& target);

struct RewriteOptions
{
    // Give the new content the original's access and modification times.
    bool keepFileTimes = false;
    // When set, asked once, after the new content is written and flushed and just before it
    // takes the original's place: false gives the rewrite up (ECANCELED at the Abort step), the
    // temporary file is removed and the original stays as it was. A caller that stops waiting
    // for a rewrite refuses it so; once the gate let it through, only the rename (and the
    // folder's flush) is left.
    std::function<bool()> mayReplace {};
};

// Replaces the content of the regular file `path` (a symbolic link is followed to its file, and
// the link stays) through a hidden temporary file in the same folder: written, flushed to disk,
// given the original's permission bits (refused by the file system, as on FAT: not an error) and,
// when asked, its times, then renamed over the original. On any failure the original is
// untouched and the temporary file removed. Other hard links of the original keep the old
// content. What killed writers left in the folder is removed first.
ShellResult RewriteFile(const QString& path, const RewriteDeviceWriter& writer,
                        const RewriteOptions& options = {});
ShellResult RewriteFileFd(const QString& path, const RewriteFdWriter& writer,
                          const RewriteOptions& options = {});
ShellResult RewriteFile(const QString& path, const QByteArray& content,
                        const RewriteOptions& options = {});

// Writes a new file `path` with `content` and permission bits `mode` (less the umask): the content
// goes to a hidden temporary file in the same folder, is flushed to disk, and only then takes the
// name, which it never takes from an existing entry (EEXIST), and the folder is flushed (a folder
// that cannot be flushed fails at FsyncFolder). On failure nothing is left behind.
ShellResult WriteNewFile(const QString& path, const QByteArray& content, mode_t mode = 0644);
// The same with the content streamed by `writer` into the hidden temporary file's descriptor
// (for content that never is in memory whole, e.g. a file read from a camera). A name that is
// taken is refused (EEXIST) before the writer runs; a writer that fails leaves nothing behind.
ShellResult WriteNewFileFd(const QString& path, const RewriteFdWriter& writer, mode_t mode = 0644);

// Saves a file of the program's own (settings, presets): WriteNewFile when nothing is there yet,
// else RewriteFile, so a reader always finds the old or the new content whole.
ShellResult SaveFile(const QString& path, const QByteArray& content, mode_t mode = 0644);

// Removes one name: a regular file, or a symbolic link itself (never the file it points to).
// Folders are refused (EISDIR), and so are devices, FIFOs and sockets (EINVAL).
ShellResult DeleteFile(const QString& path);
// DeleteFile on each entry in order; one result per entry, at the same index. A failure does not
// stop the others.
[[nodiscard]] std::vector<ShellResult> DeleteFiles(const QStringList& paths);

// Makes every missing level of the absolute folder, appending each folder it made (outermost
// first) to `created`; new levels get `mode` (0700 for a private folder such as the user's data
// home). False when a level cannot be made or is no folder.
bool MakeFolderLevels(const QString& folder, QStringList* created = nullptr, mode_t mode = 0777);

// Removes the empty folder `path` (one level, never its content): ENOTEMPTY for a folder that
// holds anything, ENOTDIR for a file or a symbolic link.
ShellResult RemoveFolder(const QString& path);

// Moves a file or folder to the user's trash (freedesktop.org). When the trash refuses, the
// result is a failure and the entry stays where it is: there is no fallback to a delete.
ShellResult MoveToTrash(const QString& path);

// Whether this process may make files in the folder `folder`: success, or the errno that refuses
// it (EACCES, EROFS for a read-only file system, ENOENT, ENOTDIR) at the step AccessFolder. Asks
// the system (access() for writing and searching), writes nothing.
ShellResult CheckFolderWritable(const QString& folder);

// Sets the access and/or modification time of `path` (a symbolic link is followed); a time that
// is not given stays as it is.
ShellResult SetFileTimes(const QString& path, std::optional<timespec> access,
                         std::optional<timespec> modification);

// Test seam: while an object of this class lives, the `nth` occurrence (1-based; 0 = every
// occurrence) of `step` in any operation of this module fails with `error`, or first runs
// `action` (to make a source vanish or a name appear at the worst moment) and then fails with
// `error` unless `error` is 0. Faults from several objects add up. Production code never makes
// one; without any, the cost is one relaxed atomic load per step.
class ShellFaultInjector
{
public:
    ShellFaultInjector(ShellStep step, int error, int nth = 1, std::function<void()> action = {});
    ~ShellFaultInjector();
    ShellFaultInjector(const ShellFaultInjector&) = delete;
    ShellFaultInjector& operator=(const ShellFaultInjector&) = delete;

    // How many times the step was reached while this object lived.
    int Hits() const;

private:
    int m_id;
};

// Test seam: while an object of this class lives, FileIdentityOf(`path`) gives what `change` makes
// of the real answer (a file replaced behind the program's back, a card mounted again).
class ShellIdentityOverride
{
public:
    ShellIdentityOverride(const QString& path,
                          std::function<FileIdentity(const FileIdentity& real)> change);
    ~ShellIdentityOverride();
    ShellIdentityOverride(const ShellIdentityOverride&) = delete;
    ShellIdentityOverride& operator=(const ShellIdentityOverride&) = delete;

private:
    int m_id;
};

} // namespace Platform
