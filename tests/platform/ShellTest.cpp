#include "Shell.h"

#include "MainThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "TestSupport.h"

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Platform;

namespace {

QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

// Bytes that differ from chunk to chunk, so that a misplaced chunk shows.
QByteArray Pattern(qint64 size, int seed = 1)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + (i >> 12) * 13 + seed) & 0xff);
    return bytes;
}

bool Lexists(const QString& path)
{
    struct stat st = {};
    return ::lstat(Native(path).constData(), &st) == 0;
}

struct stat Lstat(const QString& path)
{
    struct stat st = {};
    ::lstat(Native(path).constData(), &st);
    return st;
}

mode_t CurrentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

const timespec kPictureTime { 1463040000, 123456789 }; // 2016-05-12, with nanoseconds
const timespec kOtherTime { 1262304000, 987654321 };

class ShellTest : public ::testing::Test
{
protected:
    QString Path(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }

    // A file with given content, mode and times.
    QString Make(const QString& name, const QByteArray& bytes, mode_t mode = 0640)
    {
        const QString path = Path(name);
        EXPECT_TRUE(TestSupport::WriteFile(path, bytes));
        ::chmod(Native(path).constData(), mode);
        const timespec times[2] = { kOtherTime, kPictureTime };
        ::utimensat(AT_FDCWD, Native(path).constData(), times, 0);
        return path;
    }

    QStringList Entries() const
    {
        return QDir(m_dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Name);
    }

    QTemporaryDir m_dir;
};

// A fault set up by a table row.
struct FaultSpec
{
    ShellStep step;
    int error;
    int nth = 1;
};

std::vector<std::unique_ptr<ShellFaultInjector>> Inject(const std::vector<FaultSpec>& specs)
{
    std::vector<std::unique_ptr<ShellFaultInjector>> made;
    for (const FaultSpec& spec : specs)
        made.push_back(std::make_unique<ShellFaultInjector>(spec.step, spec.error, spec.nth));
    return made;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Copy

TEST_F(ShellTest, CopyKeepsContentTimesToTheNanosecondAndPermissions)
{
    const QByteArray bytes = Pattern(2 * 1024 * 1024 + 1234);
    const QString source = Make("IMG_0001.JPG", bytes, 0640);
    const QString target = Path("copy.jpg");

    std::vector<std::pair<qint64, qint64>> steps;
    CopyOptions options;
    options.progress = [&](qint64 done, qint64 total) { steps.emplace_back(done, total); };
    FileIdentity copied;
    const ShellResult result = CopyFileNoReplace(source, target, options, &copied);
    ASSERT_TRUE(result.IsOk()) << result.Message().toStdString();

    const struct stat st = Lstat(target); // before a read of it moves its access time
    EXPECT_EQ(TestSupport::ReadFile(target), bytes);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mtim.tv_sec, kPictureTime.tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, kPictureTime.tv_nsec);
    // The source's access time as it was before the copy read it (a read may move an access time
    // older than the modification time).
    EXPECT_EQ(st.st_atim.tv_sec, kOtherTime.tv_sec);
    EXPECT_EQ(st.st_atim.tv_nsec, kOtherTime.tv_nsec);
    EXPECT_EQ(copied.atime.tv_sec, kOtherTime.tv_sec);
    EXPECT_EQ(copied.atime.tv_nsec, kOtherTime.tv_nsec);
    EXPECT_EQ(copied.mtime.tv_sec, kPictureTime.tv_sec);
    EXPECT_EQ(copied.mtime.tv_nsec, kPictureTime.tv_nsec);
    EXPECT_EQ(st.st_mode & 07777, 0640u & ~CurrentUmask());
    // Three chunks of 1 MiB, the last one short; 64-bit totals.
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps.front(), std::make_pair(qint64(1024 * 1024), qint64(bytes.size())));
    EXPECT_EQ(steps.back(), std::make_pair(qint64(bytes.size()), qint64(bytes.size())));
    EXPECT_EQ(TestSupport::ReadFile(source), bytes);
}

TEST_F(ShellTest, CopyFollowsASymlinkToAFileButRefusesOtherKinds)
{
    const QByteArray bytes = Pattern(5000);
    const QString file = Make("real.jpg", bytes);
    ASSERT_TRUE(QFile::link(file, Path("link.jpg")));
    ASSERT_TRUE(CopyFileNoReplace(Path("link.jpg"), Path("fromlink.jpg")).IsOk());
    EXPECT_TRUE(S_ISREG(Lstat(Path("fromlink.jpg")).st_mode));
    EXPECT_EQ(TestSupport::ReadFile(Path("fromlink.jpg")), bytes);

    ASSERT_TRUE(QDir().mkdir(Path("folder")));
    ASSERT_EQ(::mkfifo(Native(Path("fifo")).constData(), 0600), 0);
    const struct
    {
        const char* source;
        int error;
    } cases[] = { { "folder", EISDIR }, { "fifo", EINVAL }, { "missing.jpg", ENOENT } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const ShellResult result = CopyFileNoReplace(Path(c.source), Path("out"));
        EXPECT_EQ(result.Error(), c.error);
        EXPECT_FALSE(result.Message().isEmpty());
        EXPECT_FALSE(Lexists(Path("out")));
    }
}

// A copy that fails at any step leaves the source as it was and no trace of the target.
TEST_F(ShellTest, FailedCopyLeavesSourceIntactAndNoPartialTarget)
{
    const QByteArray bytes = Pattern(300 * 1024);
    const QString source = Make("IMG_0002.JPG", bytes);
    const struct
    {
        FaultSpec fault;
    } cases[] = {
        { { ShellStep::Write, ENOSPC, 2 } }, // half-way: the second chunk
        { { ShellStep::Read, EIO, 3 } },       { { ShellStep::OpenTarget, EACCES } },
        { { ShellStep::Utimens, EIO } },       { { ShellStep::FsyncFile, EIO } },
        { { ShellStep::Verify, EIO } },        { { ShellStep::Close, EIO } },
        { { ShellStep::FsyncFolder, EIO } },   { { ShellStep::OpenSource, EACCES } },
        { { ShellStep::StatSource, ENOENT } }, // a vanished source
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.fault.step));
        const auto faults = Inject({ c.fault });
        CopyOptions options;
        options.chunkSize = 64 * 1024;
        const ShellResult result = CopyFileNoReplace(source, Path("copy.jpg"), options);
        EXPECT_FALSE(result.IsOk());
        EXPECT_EQ(result.Error(), c.fault.error);
        EXPECT_EQ(result.Step(), c.fault.step);
        EXPECT_EQ(TestSupport::ReadFile(source), bytes);
        EXPECT_EQ(Lstat(source).st_mtim.tv_nsec, kPictureTime.tv_nsec);
        EXPECT_EQ(Entries(), QStringList { "IMG_0002.JPG" });
    }
}

TEST_F(ShellTest, AbortMidCopyRemovesThePartialTarget)
{
    const QByteArray bytes = Pattern(256 * 1024);
    const QString source = Make("IMG_0003.JPG", bytes);
    int asked = 0;
    qint64 lastDone = 0;
    CopyOptions options;
    options.chunkSize = 64 * 1024;
    options.abortRequested = [&] { return ++asked == 3; };
    options.progress = [&](qint64 done, qint64) { lastDone = done; };
    const ShellResult result = CopyFileNoReplace(source, Path("copy.jpg"), options);
    EXPECT_EQ(result.Error(), ECANCELED);
    EXPECT_EQ(result.Step(), ShellStep::Abort);
    EXPECT_EQ(lastDone, 2 * 64 * 1024); // two chunks were written before the abort
    EXPECT_FALSE(Lexists(Path("copy.jpg")));
    EXPECT_EQ(TestSupport::ReadFile(source), bytes);
}

// ---------------------------------------------------------------------------------------------
// A copy takes its name only when it is complete

// A child process copies the picture and is killed part-way: after `bytes` bytes (the copy's
// byte-count hook) or on reaching `step` (its `nth` time). Nothing under the picture's name is ever
// partial, and the next copy into the folder takes the name and removes what the killed one left.
// The same holds where the file system knows neither a no-replace rename nor links (FAT through
// FUSE, the faults standing in for it): the name is then reserved by an empty file, which a kill
// may leave, and the next copy takes away with its temporary file.
TEST_F(ShellTest, ACopyKilledAnywhereLeavesNoPartialFileUnderItsName)
{
    const QByteArray bytes = Pattern(16 * 4096 + 100);
    const QString source = Make("IMG_0100.JPG", bytes);
    const QString target = Path("2016-05-12 Trip 001.jpg");
    struct KillPoint
    {
        qint64 bytes; // -1: at `step`
        ShellStep step;
        bool named; // the copy already has its name when killed there
        int nth = 1;
    };
    for (const bool fat : { false, true }) {
        std::vector<KillPoint> points { { -1, ShellStep::Read, false } }; // before the first byte
        for (qint64 at = 4096; at <= bytes.size(); at += 4096)
            points.push_back({ at, ShellStep::None, false });
        points.push_back({ bytes.size(), ShellStep::None, false }); // the short last chunk
        for (ShellStep step :
             { ShellStep::Utimens, ShellStep::FsyncFile, ShellStep::Close, ShellStep::Renameat2 })
            points.push_back({ -1, step, false });
        if (fat) {
            // The reservation made, given its times, and renamed over.
            points.push_back({ -1, ShellStep::Link, false });
            points.push_back({ -1, ShellStep::OpenTarget, false, 2 });
            points.push_back({ -1, ShellStep::Utimens, false, 2 });
            points.push_back({ -1, ShellStep::Rename, false });
        }
        points.push_back({ -1, ShellStep::FsyncFolder, true });

        for (const KillPoint& point : points) {
            SCOPED_TRACE(std::string(fat ? "FAT: " : "") + "killed at "
                         + std::to_string(point.bytes) + " bytes / step "
                         + std::to_string(int(point.step)) + " #" + std::to_string(point.nth));
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                std::unique_ptr<ShellFaultInjector> killer;
                if (point.step != ShellStep::None)
                    killer = std::make_unique<ShellFaultInjector>(point.step, 0, point.nth,
                                                                  [] { ::raise(SIGKILL); });
                const auto refused = fat ? Inject({ { ShellStep::Renameat2, EINVAL, 0 },
                                                    { ShellStep::Link, EPERM, 0 } })
                                         : Inject({});
                CopyOptions options;
                options.chunkSize = 4096;
                options.progress = [&point](qint64 done, qint64) {
                    if (point.bytes >= 0 && done >= point.bytes)
                        ::raise(SIGKILL);
                };
                const ShellResult result = CopyFileNoReplace(source, target, options);
                ::_exit(result.IsOk() ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

            if (point.named) {
                EXPECT_EQ(TestSupport::ReadFile(target), bytes);
                ASSERT_TRUE(DeleteFile(target).IsOk());
            } else if (Lexists(target)) {
                // At most the empty reservation, beside the leftover.
                EXPECT_TRUE(fat);
                EXPECT_EQ(Lstat(target).st_size, 0);
                EXPECT_EQ(Entries().size(), 3) << Entries().join(", ").toStdString();
            } else {
                EXPECT_EQ(Entries().size(), 2) << Entries().join(", ").toStdString(); // leftover
            }
            const auto refused = fat ? Inject({ { ShellStep::Renameat2, EINVAL, 0 },
                                                { ShellStep::Link, EPERM, 0 } })
                                     : Inject({});
            const ShellResult again = CopyFileNoReplace(source, target);
            ASSERT_TRUE(again.IsOk()) << again.Message().toStdString();
            EXPECT_EQ(again.Method(), fat ? MoveMethod::Reserved : MoveMethod::Renamed);
            EXPECT_EQ(TestSupport::ReadFile(target), bytes);
            EXPECT_EQ(Entries(), (QStringList { "2016-05-12 Trip 001.jpg", "IMG_0100.JPG" }));
            ASSERT_TRUE(DeleteFile(target).IsOk());
        }
    }
}

// A leftover's reservation goes with it; an empty file of the user's under such a name that was
// there before the leftover (an original whose rewrite was killed) stays, even with the
// leftover's times, and so does an empty file that is another name of the leftover itself.
TEST_F(ShellTest, OnlyAReservationGoesWithItsLeftover)
{
    Make("b.jpg", "");
    // The file system's clock moves on (its times may be a few milliseconds coarse) before the
    // leftover of b.jpg is made.
    const QString probe = Path("probe");
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(TestSupport::WriteFile(probe, "tick"));
        const struct stat made = Lstat(probe);
        const struct stat before = Lstat(Path("b.jpg"));
        if (made.st_ctim.tv_sec != before.st_ctim.tv_sec
            || made.st_ctim.tv_nsec != before.st_ctim.tv_nsec)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(DeleteFile(probe).IsOk());
    Make(".a.jpg.cvtmp-Ab3dE9xZ", "part of a killed copy");
    Make("a.jpg", ""); // the reservation, with the leftover's times
    Make(".b.jpg.cvtmp-Ab3dE9xZ", "part of another killed copy");
    Make(".c.jpg.cvtmp-Ab3dE9xZ", "");
    // An empty copy killed between its link and the removal of its temporary name.
    ASSERT_EQ(::link(Native(Path(".c.jpg.cvtmp-Ab3dE9xZ")).constData(),
                     Native(Path("c.jpg")).constData()),
              0);
    EXPECT_EQ(RemoveLeftoverTemporaryFiles(m_dir.path()), 3);
    EXPECT_EQ(Entries(), (QStringList { "b.jpg", "c.jpg" }));
}

// The name is given without replacing anything: by renameat2, by a link where that is missing
// (NFS), or, where neither exists, by a rename over an empty reservation of the name. A name taken
// in the very moment is never replaced, and nothing of the copy stays.
TEST_F(ShellTest, ACopyTakesItsNameByTheWayTheFileSystemAllows)
{
    const QByteArray bytes = Pattern(100 * 1024);
    const QByteArray newcomer = "another picture";
    const struct
    {
        const char* name;
        std::vector<FaultSpec> faults;
        ShellStep taking; // None, or the step at which another file takes the name
        MoveMethod method;
    } cases[] = {
        { "renameat2", {}, ShellStep::None, MoveMethod::Renamed },
        { "link", { { ShellStep::Renameat2, EINVAL } }, ShellStep::None, MoveMethod::Linked },
        { "link (old kernel)",
          { { ShellStep::Renameat2, ENOSYS } },
          ShellStep::None,
          MoveMethod::Linked },
        { "neither",
          { { ShellStep::Renameat2, EINVAL }, { ShellStep::Link, EPERM } },
          ShellStep::None,
          MoveMethod::Reserved },
        { "neither, taken before the reservation",
          { { ShellStep::Renameat2, EINVAL }, { ShellStep::Link, EPERM } },
          ShellStep::OpenTarget, // its second occurrence, below
          MoveMethod::None },
        { "taken before renameat2", {}, ShellStep::Renameat2, MoveMethod::None },
        { "taken before link",
          { { ShellStep::Renameat2, EINVAL } },
          ShellStep::Link,
          MoveMethod::None },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = Make("IMG_0101.JPG", bytes, 0640);
        const QString target = Path("copy.jpg");
        const auto faults = Inject(c.faults);
        std::unique_ptr<ShellFaultInjector> taker;
        if (c.taking != ShellStep::None)
            taker = std::make_unique<ShellFaultInjector>(
                c.taking, 0, c.taking == ShellStep::OpenTarget ? 2 : 1,
                [&] { ASSERT_TRUE(TestSupport::WriteFile(target, newcomer)); });

        const ShellResult result = CopyFileNoReplace(source, target);
        if (c.taking != ShellStep::None) {
            EXPECT_EQ(result.Error(), EEXIST) << result.Message().toStdString();
            EXPECT_EQ(TestSupport::ReadFile(target), newcomer);
        } else {
            ASSERT_TRUE(result.IsOk()) << result.Message().toStdString();
            EXPECT_EQ(result.Method(), c.method);
            EXPECT_EQ(TestSupport::ReadFile(target), bytes);
            const struct stat st = Lstat(target);
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_EQ(st.st_mtim.tv_nsec, kPictureTime.tv_nsec);
            EXPECT_EQ(st.st_mode & 07777, 0640u & ~CurrentUmask());
        }
        EXPECT_EQ(Entries(), (QStringList { "IMG_0101.JPG", "copy.jpg" }));
        EXPECT_EQ(TestSupport::ReadFile(source), bytes);
        ASSERT_TRUE(DeleteFile(target).IsOk());
    }
}

// A temporary file whose writer still runs is never taken for a leftover.
TEST_F(ShellTest, LeftoversGoButATemporaryFileStillBeingWrittenStays)
{
    const QByteArray bytes = Pattern(8 * 4096);
    const QString source = Make("IMG_0102.JPG", bytes);
    ASSERT_TRUE(TestSupport::WriteFile(Path(".a.jpg.cvtmp-Ab3dE9xZ"), "left by a killed copy"));
    ASSERT_TRUE(TestSupport::WriteFile(Path(".a.jpg.cvtmp-short"), "not ours"));
    ASSERT_TRUE(TestSupport::WriteFile(Path(".hidden"), "the user's"));

    QStringList duringFirst;
    bool second = false;
    CopyOptions options;
    options.chunkSize = 4096;
    options.progress = [&](qint64 done, qint64) {
        if (done != 4096)
            return;
        // Half-way through the first copy, a second one into the same folder sweeps it.
        second = CopyFileNoReplace(source, Path("b.jpg")).IsOk();
        duringFirst = Entries();
    };
    const ShellResult first = CopyFileNoReplace(source, Path("a.jpg"), options);
    ASSERT_TRUE(first.IsOk()) << first.Message().toStdString();
    ASSERT_TRUE(second);
    // The first copy's own temporary file was there, and the leftover was not.
    EXPECT_EQ(duringFirst.filter(".cvtmp-").size(), 2) << duringFirst.join(", ").toStdString();
    EXPECT_FALSE(duringFirst.contains(".a.jpg.cvtmp-Ab3dE9xZ"));
    EXPECT_EQ(TestSupport::ReadFile(Path("a.jpg")), bytes);
    EXPECT_EQ(TestSupport::ReadFile(Path("b.jpg")), bytes);
    EXPECT_EQ(Entries(),
              (QStringList { ".a.jpg.cvtmp-short", ".hidden", "IMG_0102.JPG", "a.jpg", "b.jpg" }));
    EXPECT_EQ(RemoveLeftoverTemporaryFiles(m_dir.path()), 0);
}

// A copy records what it copied; the source is deleted later only while it is still that file.
TEST_F(ShellTest, ASourceIsDeletedOnlyWhileItIsStillTheFileThatWasCopied)
{
    const QByteArray bytes = Pattern(20000);
    const struct
    {
        const char* name;
        std::function<void(const QString& source)> meanwhile;
        int error; // of the delete; 0: deleted
    } cases[] = {
        { "unchanged", [](const QString&) {}, 0 },
        { "replaced by a file of the same size and time",
          [&](const QString& source) {
              const QString other = source + ".new";
              ASSERT_TRUE(TestSupport::WriteFile(other, Pattern(20000, 9)));
              const timespec times[2] = { kOtherTime, kPictureTime };
              ::utimensat(AT_FDCWD, Native(other).constData(), times, 0);
              ASSERT_EQ(::rename(Native(other).constData(), Native(source).constData()), 0);
          },
          EAGAIN },
        { "written to",
          [](const QString& source) {
              QFile f(source);
              ASSERT_TRUE(f.open(QIODevice::Append));
              f.write("x");
          },
          EAGAIN },
        { "touched",
          [](const QString& source) {
              const timespec times[2] = { kOtherTime, kOtherTime };
              ::utimensat(AT_FDCWD, Native(source).constData(), times, 0);
          },
          EAGAIN },
        { "vanished", [](const QString& source) { ::unlink(Native(source).constData()); }, ENOENT },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = Make("IMG_0103.JPG", bytes);
        FileIdentity copied;
        ASSERT_TRUE(CopyFileNoReplace(source, Path("copy.jpg"), {}, &copied).IsOk());
        ASSERT_TRUE(copied.valid);
        EXPECT_TRUE(copied.Matches(FileIdentityOf(source)));
        c.meanwhile(source);
        const ShellResult deleted = DeleteFileIfUnchanged(source, copied);
        EXPECT_EQ(deleted.Error(), c.error) << deleted.Message().toStdString();
        EXPECT_EQ(Lexists(source), c.error == EAGAIN);
        EXPECT_EQ(TestSupport::ReadFile(Path("copy.jpg")), bytes);
        ASSERT_TRUE(DeleteFile(Path("copy.jpg")).IsOk());
        (void)DeleteFile(source);
    }
    EXPECT_EQ(DeleteFileIfUnchanged(Make("x.jpg", "x"), FileIdentity {}).Error(), EINVAL);
    EXPECT_TRUE(Lexists(Path("x.jpg")));
}

// ---------------------------------------------------------------------------------------------
// Copies made durable together

// A batch names nothing before Commit; a name meant twice or taken meanwhile goes to the next
// name given; a failed file-system sync leaves the decision to a flush of each copy.
TEST_F(ShellTest, ABatchNamesItsCopiesOnlyOnceTheyAreDurable)
{
    const QByteArray a = Pattern(3 * 4096 + 7, 1);
    const QByteArray b = Pattern(5000, 2);
    const QString sourceA = Make("IMG_0001.JPG", a);
    const QString sourceB = Make("IMG_0002.JPG", b);
    ASSERT_TRUE(QDir().mkpath(Path("dest")));
    const QString dest = Path("dest/");
    const auto hidden = [&] {
        return QDir(dest)
            .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)
            .filter(".cvtmp-");
    };

    CopyBatch batch;
    int first = -1;
    int second = -1;
    ASSERT_TRUE(batch.Add(sourceA, dest + "trip.jpg", {}, &first).IsOk());
    EXPECT_EQ(batch.Add(sourceB, dest + "trip.jpg").Error(), EEXIST); // meant for the first
    ASSERT_TRUE(batch.Add(sourceB, dest + "trip_1.jpg", {}, &second).IsOk());
    EXPECT_EQ(batch.Count(), 2);
    EXPECT_EQ(batch.Bytes(), a.size() + b.size());
    // Written, not named.
    EXPECT_FALSE(Lexists(dest + "trip.jpg"));
    EXPECT_EQ(hidden().size(), 2);
    // Meanwhile another program takes the first name.
    ASSERT_TRUE(TestSupport::WriteFile(dest + "trip.jpg", "someone else's"));
    {
        ShellFaultInjector syncFails(ShellStep::SyncFileSystem, EIO);
        ShellFaultInjector flushes(ShellStep::FsyncFile, 0, 0);
        // No copy takes a name before every copy of the batch is on disk.
        int flushedBeforeFirstName = -1;
        ShellFaultInjector naming(ShellStep::Renameat2, 0, 1,
                                  [&] { flushedBeforeFirstName = flushes.Hits(); });
        batch.Commit([&](int entry, int attempt) {
            return QStringLiteral("%1trip_%2.jpg").arg(dest).arg(entry == first ? 1 + attempt : 0);
        });
        EXPECT_EQ(syncFails.Hits(), 1);
        EXPECT_EQ(flushes.Hits(), 2); // each copy flushed alone after the failed sync
        EXPECT_EQ(flushedBeforeFirstName, 2);
    }
    ASSERT_TRUE(batch.Result(first).IsOk()) << batch.Result(first).Message().toStdString();
    ASSERT_TRUE(batch.Result(second).IsOk());
    // trip_1 was meant for the second copy: the first takes trip_2.
    EXPECT_EQ(batch.Target(first), dest + "trip_2.jpg");
    EXPECT_EQ(batch.Target(second), dest + "trip_1.jpg");
    EXPECT_EQ(TestSupport::ReadFile(dest + "trip.jpg"), "someone else's");
    EXPECT_EQ(TestSupport::ReadFile(dest + "trip_2.jpg"), a);
    EXPECT_EQ(TestSupport::ReadFile(dest + "trip_1.jpg"), b);
    EXPECT_EQ(Lstat(dest + "trip_2.jpg").st_mtim.tv_nsec, kPictureTime.tv_nsec);
    EXPECT_TRUE(batch.CopiedSource(first).Matches(FileIdentityOf(sourceA)));
    EXPECT_TRUE(hidden().isEmpty());

    // A copy taken back goes only while it is still the copy made.
    ASSERT_TRUE(batch.Discard(second).IsOk());
    EXPECT_FALSE(Lexists(dest + "trip_1.jpg"));
    batch.Clear();

    // A flush that fails after a failed sync: the copy fails and leaves nothing.
    {
        ShellFaultInjector syncFails(ShellStep::SyncFileSystem, EIO);
        ShellFaultInjector flushFails(ShellStep::FsyncFile, EIO);
        int entry = -1;
        ASSERT_TRUE(batch.Add(sourceB, dest + "late.jpg", {}, &entry).IsOk());
        batch.Commit();
        EXPECT_EQ(batch.Result(entry).Error(), EIO);
        EXPECT_EQ(batch.Result(entry).Step(), ShellStep::FsyncFile);
    }
    EXPECT_FALSE(Lexists(dest + "late.jpg"));
    EXPECT_TRUE(hidden().isEmpty());
    // Copies never committed go with the batch.
    {
        CopyBatch dropped;
        ASSERT_TRUE(dropped.Add(sourceB, dest + "never.jpg").IsOk());
    }
    EXPECT_TRUE(hidden().isEmpty());
    EXPECT_FALSE(Lexists(dest + "never.jpg"));
}

// A batch with writers writes its copies on them, several at once, and tells each copy as Add
// would have told it: refusals at once, a writing that fails at the latest when the writers are
// idle, with nothing of it left and its name free again. A fault injected at a step of the writing
// counts in the order of the copies.
TEST_F(ShellTest, ABatchWithWritersWritesOnThemAndTellsEachCopyAsItsAddWould)
{
    constexpr int kFiles = 12;
    std::vector<QByteArray> bytes;
    QStringList sources;
    for (int i = 0; i < kFiles; ++i) {
        bytes.push_back(Pattern(3 * 4096 + 500 * i, i + 1));
        sources << Make(QStringLiteral("IMG_%1.JPG").arg(i), bytes.back());
    }
    ASSERT_TRUE(QDir().mkpath(Path("dest")));
    const QString dest = Path("dest/");
    const auto name = [&dest](int i) { return dest + QStringLiteral("copy %1.jpg").arg(i); };
    const auto hidden = [&] {
        return QDir(dest)
            .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)
            .filter(".cvtmp-");
    };
    constexpr int kStopped = 5; // its writing is aborted
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> onCaller { 0 };
    std::atomic<int> chunks { 0 };

    CopyBatch batch(4);
    std::vector<int> entries;
    for (int i = 0; i < kFiles; ++i) {
        CopyOptions options;
        options.chunkSize = 4096;
        options.abortRequested = [i] { return i == kStopped; };
        options.progress = [&](qint64, qint64) {
            ++chunks;
            if (std::this_thread::get_id() == caller)
                ++onCaller;
        };
        int entry = -1;
        ASSERT_TRUE(batch.Add(sources[i], name(i), options, &entry).IsOk()) << i;
        EXPECT_EQ(entry, i);
    }
    // Refused at once: a name meant for another copy, a source that is not there.
    EXPECT_EQ(batch.Add(sources[0], name(3)).Error(), EEXIST);
    EXPECT_EQ(batch.Add(Path("missing.jpg"), dest + "other.jpg").Error(), ENOENT);
    EXPECT_EQ(batch.Count(), kFiles);

    batch.WaitWritten();
    EXPECT_GT(chunks.load(), 0);
    EXPECT_EQ(onCaller.load(), 0); // every byte was written by a writer
    EXPECT_EQ(batch.Result(kStopped).Error(), ECANCELED);
    EXPECT_EQ(batch.Result(kStopped).Step(), ShellStep::Abort);
    EXPECT_EQ(hidden().size(), kFiles - 1); // the stopped copy left nothing
    // Its name is free again.
    int again = -1;
    ASSERT_TRUE(batch.Add(sources[kStopped], name(kStopped), {}, &again).IsOk());

    ShellFaultInjector syncs(ShellStep::SyncFileSystem, 0, 0);
    batch.Commit();
    EXPECT_EQ(syncs.Hits(), 1);
    for (int i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(i);
        const int entry = i == kStopped ? again : i;
        ASSERT_TRUE(batch.Result(entry).IsOk()) << batch.Result(entry).Message().toStdString();
        EXPECT_EQ(batch.Target(entry), name(i));
        EXPECT_EQ(TestSupport::ReadFile(name(i)), bytes[size_t(i)]);
        EXPECT_EQ(Lstat(name(i)).st_mtim.tv_nsec, kPictureTime.tv_nsec);
        EXPECT_TRUE(batch.CopiedSource(entry).Matches(FileIdentityOf(sources[i])));
    }
    EXPECT_TRUE(hidden().isEmpty());
    batch.Clear();

    // With a fault at a step of the writing, the N-th write is that of the N-th copy's chunk,
    // and the copy it hits fails in its Add.
    ShellFaultInjector full(ShellStep::Write, ENOSPC, 3);
    for (int i = 0; i < 4; ++i) {
        CopyOptions options;
        options.chunkSize = 1024 * 1024; // one chunk a copy
        const ShellResult added
            = batch.Add(sources[i], dest + QStringLiteral("late %1.jpg").arg(i), options);
        EXPECT_EQ(added.Error(), i == 2 ? ENOSPC : 0) << i;
    }
    EXPECT_EQ(batch.Count(), 3);
    batch.Clear();
    EXPECT_TRUE(hidden().isEmpty());
}

// A batch with one writer: the caller's Add waits (serving the main queue) while a copy already
// waits for the writer, so that what the caller does between its copies follows the writing; and
// a copy that fails on the writer gives back its partial file before the next copy is written, not
// when the batch ends.
TEST_F(ShellTest, ABatchWithWritersKeepsTheCallerInStepAndDropsAFailedCopyAtOnce)
{
    constexpr int kLag = CopyBatch::WaitingPerWriter + 1; // copies the writer may be behind
    constexpr int kFiles = kLag + 3;
    constexpr int kFailed = 1; // aborted after its first chunk
    const QByteArray bytes = Pattern(3 * 4096);
    QStringList sources;
    for (int i = 0; i < kFiles; ++i)
        sources << Make(QStringLiteral("IMG_%1.JPG").arg(i), bytes);
    ASSERT_TRUE(QDir().mkpath(Path("dest")));
    const QString dest = Path("dest/");
    const auto name = [&dest](int i) { return dest + QStringLiteral("copy %1.jpg").arg(i); };

    std::vector<std::atomic<bool>> finished(kFiles); // every byte written
    int adding = -1; // the Add under way (main thread only)
    int servedIn = -2; // the Add during which the first copy's call on the main thread ran
    std::atomic<int> failedLeftovers { -1 }; // seen by the copy after the failed one
    CopyBatch batch(1);
    for (int i = 0; i < kFiles; ++i) {
        CopyOptions options;
        options.chunkSize = 4096;
        options.abortRequested = [i, calls = 0]() mutable { return i == kFailed && ++calls > 1; };
        options.progress = [&, i](qint64 done, qint64 total) {
            if (i == 0 && done == 4096) {
                EXPECT_TRUE(RunOnMainAndWait([&] { servedIn = adding; }));
            }
            if (i == kFailed + 1 && done == 4096)
                failedLeftovers = int(QDir(dest)
                                          .entryList(QDir::Files | QDir::Hidden)
                                          .filter(QStringLiteral(".copy %1.jpg").arg(kFailed))
                                          .size());
            if (done == total)
                finished[size_t(i)] = true;
        };
        adding = i;
        ASSERT_TRUE(batch.Add(sources[i], name(i), options).IsOk()) << i;
        adding = -1;
        // The writer took copy i - kLag + 1 (the others after it wait for it), so it had written
        // copy i - kLag whole.
        if (i >= kLag && i - kLag != kFailed) {
            EXPECT_TRUE(finished[size_t(i - kLag)].load()) << i;
        }
    }
    // The first copy waited for the main thread until an Add served it, not until the batch was
    // awaited.
    EXPECT_GE(servedIn, 1);
    batch.WaitWritten();
    EXPECT_EQ(failedLeftovers.load(), 0);
    EXPECT_EQ(batch.Result(kFailed).Error(), ECANCELED);
    batch.Commit();
    for (int i = 0; i < kFiles; ++i) {
        if (i != kFailed) {
            EXPECT_EQ(TestSupport::ReadFile(name(i)), bytes) << i;
        }
    }
    EXPECT_FALSE(Lexists(name(kFailed)));
}

// A child process copies a batch of pictures and, as a move does, deletes each source once its
// copy is committed; it is killed part-way: after some bytes of some copy (the copy's byte-count
// hook, run on whichever thread writes it: after its first chunk, and after its last write before
// it is closed) or on reaching a step of the commit or of the deletes. Whatever it reached, no
// source is gone whose copy is not complete under its name, and nothing under a real name is
// partial.
TEST_F(ShellTest, ABatchKilledAnywhereNeverLeavesASourceDeletedWithoutItsCopy)
{
    constexpr int kFiles = 3;
    std::vector<QByteArray> bytes;
    for (int i = 0; i < kFiles; ++i)
        bytes.push_back(Pattern(2 * 4096 + 100 * (i + 1), i + 3));
    const QString dest = Path("dest/");
    struct KillPoint
    {
        int file = -1; // killed after `bytes` bytes of this copy
        qint64 bytes = 0;
        ShellStep step = ShellStep::None; // or on the nth occurrence of this step
        int nth = 1;
        int writers = 0; // of the batch
    };
    std::vector<KillPoint> points;
    for (int file = 0; file < kFiles; ++file)
        for (qint64 at : { qint64(4096), qint64(bytes[size_t(file)].size()) })
            points.push_back({ file, at });
    for (ShellStep step : { ShellStep::Utimens, ShellStep::Close, ShellStep::SyncFileSystem,
                            ShellStep::Renameat2, ShellStep::FsyncFolder, ShellStep::Unlink })
        for (int nth = 1;
             nth <= (step == ShellStep::Renameat2 || step == ShellStep::Unlink ? 3 : 1); ++nth)
            points.push_back({ -1, 0, step, nth });

    // Each point with the copies written one after the other, and by writers of the batch.
    const size_t alone = points.size();
    for (size_t k = 0; k < alone; ++k) {
        points.push_back(points[k]);
        points.back().writers = 4;
    }

    for (const KillPoint& point : points) {
        SCOPED_TRACE("killed at file " + std::to_string(point.file) + " byte "
                     + std::to_string(point.bytes) + " / step " + std::to_string(int(point.step))
                     + " #" + std::to_string(point.nth) + ", " + std::to_string(point.writers)
                     + " writers");
        QStringList sources;
        for (int i = 0; i < kFiles; ++i)
            sources << Make(QStringLiteral("IMG_%1.JPG").arg(i), bytes[size_t(i)]);
        ASSERT_TRUE(QDir().mkpath(dest));

        // A fault at a step of the writing has the copies written by the caller; otherwise a batch
        // with writers writes every byte on them (a child that finds otherwise ends with 3).
        const bool onWriters = point.writers > 0 && point.step != ShellStep::Utimens
            && point.step != ShellStep::Close;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const std::thread::id caller = std::this_thread::get_id();
            std::unique_ptr<ShellFaultInjector> killer;
            if (point.step != ShellStep::None)
                killer = std::make_unique<ShellFaultInjector>(point.step, 0, point.nth,
                                                              [] { ::raise(SIGKILL); });
            CopyBatch batch(point.writers);
            std::vector<int> entries;
            for (int i = 0; i < kFiles; ++i) {
                CopyOptions options;
                options.chunkSize = 4096;
                options.progress = [&point, i, onWriters, caller](qint64 done, qint64) {
                    if (onWriters && std::this_thread::get_id() == caller)
                        ::_exit(3);
                    if (point.file == i && done >= point.bytes)
                        ::raise(SIGKILL);
                };
                int entry = -1;
                if (!batch
                         .Add(sources[i], dest + QStringLiteral("copy %1.jpg").arg(i), options,
                              &entry)
                         .IsOk())
                    ::_exit(1);
                entries.push_back(entry);
            }
            batch.Commit();
            for (int i = 0; i < kFiles; ++i) {
                if (!batch.Result(entries[size_t(i)]).IsOk())
                    ::_exit(1);
                (void)DeleteFileIfUnchanged(sources[i], batch.CopiedSource(entries[size_t(i)]));
            }
            ::raise(SIGKILL); // past the last point: killed all the same
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

        for (int i = 0; i < kFiles; ++i) {
            const QString copy = dest + QStringLiteral("copy %1.jpg").arg(i);
            if (!Lexists(sources[i])) {
                EXPECT_EQ(TestSupport::ReadFile(copy), bytes[size_t(i)]) << i;
            }
            if (Lexists(copy)) {
                EXPECT_EQ(TestSupport::ReadFile(copy), bytes[size_t(i)]) << i;
            }
        }
        // What the killed batch left hidden goes with the next copy into the folder.
        RemoveLeftoverTemporaryFiles(dest);
        for (const QString& name :
             QDir(dest).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
            EXPECT_FALSE(name.startsWith('.')) << name.toStdString();
        ASSERT_TRUE(QDir(dest).removeRecursively());
        for (const QString& source : sources)
            (void)DeleteFile(source);
    }
}

// ---------------------------------------------------------------------------------------------
// Never replacing a name, for a copy and for each road of a move

TEST_F(ShellTest, CopyAndMoveNeverReplaceAnExistingName)
{
    const QByteArray bytes = Pattern(10000);
    const QByteArray kept = "existing picture";
    enum Kind { File, Folder, DanglingLink, LinkToFile };
    const struct
    {
        const char* name;
        std::function<ShellResult(const QString&, const QString&)> operation;
        std::vector<FaultSpec> faults;
    } operations[] = {
        { "copy", [](const QString& s, const QString& t) { return CopyFileNoReplace(s, t); }, {} },
        { "move (rename)",
          [](const QString& s, const QString& t) { return MoveFileNoReplace(s, t); },
          {} },
        { "move (link)",
          [](const QString& s, const QString& t) { return MoveFileNoReplace(s, t); },
          { { ShellStep::Renameat2, EINVAL } } },
        { "move (copy)",
          [](const QString& s, const QString& t) { return MoveFileNoReplace(s, t); },
          { { ShellStep::Renameat2, EXDEV } } },
    };
    for (const auto& op : operations) {
        for (Kind kind : { File, Folder, DanglingLink, LinkToFile }) {
            SCOPED_TRACE(std::string(op.name) + " onto kind " + std::to_string(kind));
            QTemporaryDir dir;
            const QString source = dir.path() + "/IMG_0004.JPG";
            const QString target = dir.path() + "/taken.jpg";
            const QString other = dir.path() + "/other.jpg";
            ASSERT_TRUE(TestSupport::WriteFile(source, bytes));
            ASSERT_TRUE(TestSupport::WriteFile(other, kept));
            switch (kind) {
            case File:
                ASSERT_TRUE(TestSupport::WriteFile(target, kept));
                break;
            case Folder:
                ASSERT_TRUE(QDir().mkdir(target));
                break;
            case DanglingLink:
                ASSERT_TRUE(QFile::link(dir.path() + "/nowhere", target));
                break;
            case LinkToFile:
                ASSERT_TRUE(QFile::link(other, target));
                break;
            }
            const struct stat before = Lstat(target);
            const auto faults = Inject(op.faults);

            const ShellResult result = op.operation(source, target);
            EXPECT_EQ(result.Error(), EEXIST) << result.Message().toStdString();
            EXPECT_EQ(TestSupport::ReadFile(source), bytes);
            const struct stat after = Lstat(target);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
            if (kind == File) {
                EXPECT_EQ(TestSupport::ReadFile(target), kept);
            }
            EXPECT_EQ(TestSupport::ReadFile(other), kept);
            EXPECT_FALSE(Lexists(dir.path() + "/nowhere"));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Move

TEST_F(ShellTest, MoveTakesTheRoadTheFileSystemAllows)
{
    const QByteArray bytes = Pattern(200 * 1024);
    const struct
    {
        const char* name;
        std::vector<FaultSpec> faults;
        MoveMethod method;
    } cases[] = {
        { "rename", {}, MoveMethod::Renamed },
        { "no renameat2 (NFS)", { { ShellStep::Renameat2, EINVAL } }, MoveMethod::Linked },
        { "no renameat2 (old kernel)", { { ShellStep::Renameat2, ENOSYS } }, MoveMethod::Linked },
        { "across file systems", { { ShellStep::Renameat2, EXDEV } }, MoveMethod::Copied },
        { "no links (FAT)",
          { { ShellStep::Renameat2, EINVAL }, { ShellStep::Link, EPERM } },
          MoveMethod::Copied },
        { "no links (other)",
          { { ShellStep::Renameat2, EINVAL }, { ShellStep::Link, EOPNOTSUPP } },
          MoveMethod::Copied },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = Make("IMG_0005.JPG", bytes, 0644);
        const QString target = Path("moved.jpg");
        const auto faults = Inject(c.faults);
        const ShellResult result = MoveFileNoReplace(source, target);
        ASSERT_TRUE(result.IsOk()) << result.Message().toStdString();
        EXPECT_EQ(result.Method(), c.method);
        EXPECT_FALSE(Lexists(source));
        EXPECT_EQ(TestSupport::ReadFile(target), bytes);
        EXPECT_EQ(Lstat(target).st_mtim.tv_nsec, kPictureTime.tv_nsec);
        EXPECT_EQ(Lstat(target).st_nlink, 1u);
        ASSERT_TRUE(DeleteFile(target).IsOk());
    }
}

// The source goes only after its copy or second name was verified; any failure before keeps it
// and takes back what the move made.
TEST_F(ShellTest, FailedMoveKeepsTheSource)
{
    const QByteArray bytes = Pattern(200 * 1024);
    const struct
    {
        const char* name;
        std::vector<FaultSpec> faults;
        int error;
    } cases[] = {
        { "copy fails half-way",
          { { ShellStep::Renameat2, EXDEV }, { ShellStep::Write, ENOSPC, 2 } },
          ENOSPC },
        { "copy does not verify",
          { { ShellStep::Renameat2, EXDEV }, { ShellStep::Verify, EIO } },
          EIO },
        { "move check fails after the copy",
          { { ShellStep::Renameat2, EXDEV }, { ShellStep::Verify, EIO, 2 } },
          EIO },
        { "link does not verify",
          { { ShellStep::Renameat2, EINVAL }, { ShellStep::Verify, EIO } },
          EIO },
        { "link's folder not on disk",
          { { ShellStep::Renameat2, EINVAL }, { ShellStep::FsyncFolder, EIO } },
          EIO },
        { "link refused for lack of rights",
          { { ShellStep::Renameat2, EINVAL }, { ShellStep::Link, EACCES } },
          EACCES },
        { "copy after refused link fails",
          { { ShellStep::Renameat2, EINVAL },
            { ShellStep::Link, EPERM },
            { ShellStep::FsyncFile, EIO } },
          EIO },
        { "renameat2 refused", { { ShellStep::Renameat2, EACCES } }, EACCES },
        { "source vanished", { { ShellStep::StatSource, ENOENT } }, ENOENT },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = Make("IMG_0006.JPG", bytes);
        const auto faults = Inject(c.faults);
        CopyOptions options;
        options.chunkSize = 64 * 1024;
        const ShellResult result = MoveFileNoReplace(source, Path("moved.jpg"), options);
        EXPECT_EQ(result.Error(), c.error) << result.Message().toStdString();
        EXPECT_FALSE(result.TargetComplete());
        EXPECT_EQ(TestSupport::ReadFile(source), bytes);
        EXPECT_EQ(Lstat(source).st_nlink, 1u);
        EXPECT_EQ(Entries(), QStringList { "IMG_0006.JPG" });
    }
}

TEST_F(ShellTest, MoveAcrossFileSystemsKeepsTheSourceWhenItChangesDuringTheCopy)
{
    const QByteArray bytes = Pattern(200 * 1024);
    const QString source = Make("IMG_0007.JPG", bytes);
    ShellFaultInjector exdev(ShellStep::Renameat2, EXDEV);
    // While the second chunk is written, a camera tool appends to the source.
    ShellFaultInjector grow(ShellStep::Write, 0, 2, [&] {
        QFile f(source);
        f.open(QIODevice::Append);
        f.write("more");
    });
    CopyOptions options;
    options.chunkSize = 64 * 1024;
    const ShellResult result = MoveFileNoReplace(source, Path("moved.jpg"), options);
    EXPECT_EQ(result.Error(), EIO);
    EXPECT_EQ(result.Step(), ShellStep::Verify);
    EXPECT_EQ(TestSupport::ReadFile(source), bytes + "more");
    EXPECT_EQ(Entries(), QStringList { "IMG_0007.JPG" });
}

TEST_F(ShellTest, MoveWhoseSourceCannotBeRemovedSaysBothFilesExist)
{
    const QByteArray bytes = Pattern(100 * 1024);
    const struct
    {
        FaultSpec road;
        MoveMethod method;
    } cases[] = { { { ShellStep::Renameat2, EXDEV }, MoveMethod::Copied },
                  { { ShellStep::Renameat2, EINVAL }, MoveMethod::Linked } };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.method));
        const QString source = Make("IMG_0008.JPG", bytes);
        const auto faults = Inject({ c.road, { ShellStep::UnlinkSource, EROFS } });
        const ShellResult result = MoveFileNoReplace(source, Path("moved.jpg"));
        EXPECT_EQ(result.Error(), EROFS);
        EXPECT_EQ(result.Step(), ShellStep::UnlinkSource);
        EXPECT_TRUE(result.TargetComplete());
        EXPECT_EQ(result.Method(), c.method);
        EXPECT_EQ(TestSupport::ReadFile(source), bytes);
        EXPECT_EQ(TestSupport::ReadFile(Path("moved.jpg")), bytes);
        ASSERT_TRUE(DeleteFile(Path("moved.jpg")).IsOk());
    }
}

TEST_F(ShellTest, MoveRefusesSymlinksAndFolders)
{
    ASSERT_TRUE(QFile::link(Make("real.jpg", "x"), Path("link.jpg")));
    ASSERT_TRUE(QDir().mkdir(Path("folder")));
    EXPECT_EQ(MoveFileNoReplace(Path("link.jpg"), Path("out")).Error(), ELOOP);
    EXPECT_EQ(MoveFileNoReplace(Path("folder"), Path("out")).Error(), EISDIR);
    EXPECT_EQ(MoveFileNoReplace(Path("real.jpg"), Path("real.jpg")).Error(), EEXIST);
    EXPECT_EQ(Entries(), (QStringList { "folder", "link.jpg", "real.jpg" }));
}

TEST_F(ShellTest, MoveToAnotherFileSystemForReal)
{
    QTemporaryDir other(QStringLiteral("/dev/shm/cvshell-XXXXXX"));
    if (!other.isValid() || Lstat(other.path()).st_dev == Lstat(m_dir.path()).st_dev)
        GTEST_SKIP() << "no second file system to move to";
    const QByteArray bytes = Pattern(1500 * 1024);
    const QString source = Make("IMG_0009.JPG", bytes);
    const QString target = other.path() + "/IMG_0009.JPG";
    const ShellResult result = MoveFileNoReplace(source, target);
    ASSERT_TRUE(result.IsOk()) << result.Message().toStdString();
    EXPECT_EQ(result.Method(), MoveMethod::Copied);
    EXPECT_FALSE(Lexists(source));
    EXPECT_EQ(TestSupport::ReadFile(target), bytes);
    EXPECT_EQ(Lstat(target).st_mtim.tv_nsec, kPictureTime.tv_nsec);
}

// ---------------------------------------------------------------------------------------------
// Rewrite in place

TEST_F(ShellTest, RewriteKeepsPermissionsAndTimesWhenAsked)
{
    const QString path = Make("IMG_0010.JPG", Pattern(5000), 0604);
    const QByteArray fresh = Pattern(7000, 9);
    const ShellResult result = RewriteFile(path, fresh, RewriteOptions { true });
    ASSERT_TRUE(result.IsOk()) << result.Message().toStdString();
    const struct stat st = Lstat(path); // before reading, which may touch the access time
    EXPECT_EQ(TestSupport::ReadFile(path), fresh);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(st.st_mtim.tv_sec, kPictureTime.tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, kPictureTime.tv_nsec);
    EXPECT_EQ(st.st_atim.tv_nsec, kOtherTime.tv_nsec);
    EXPECT_EQ(Entries(), QStringList { "IMG_0010.JPG" });

    // Without keeping the times the file shows when it was changed.
    ASSERT_TRUE(RewriteFile(path, fresh).IsOk());
    EXPECT_GT(Lstat(path).st_mtim.tv_sec, kPictureTime.tv_sec);
}

TEST_F(ShellTest, RewriteWritersThroughADeviceAndADescriptor)
{
    const QString path = Make("IMG_0011.JPG", "old");
    ASSERT_TRUE(RewriteFile(path, [](QIODevice& out, QString*) {
                    return out.write("device") == 6;
                }).IsOk());
    EXPECT_EQ(TestSupport::ReadFile(path), "device");
    ASSERT_TRUE(
        RewriteFileFd(path, [](int fd, QString*) { return ::write(fd, "fd", 2) == 2; }).IsOk());
    EXPECT_EQ(TestSupport::ReadFile(path), "fd");

    // Through a symlink: the file it leads to changes, the link stays a link.
    ASSERT_TRUE(QFile::link(path, Path("link.jpg")));
    ASSERT_TRUE(RewriteFile(Path("link.jpg"), QByteArray("via link")).IsOk());
    EXPECT_TRUE(S_ISLNK(Lstat(Path("link.jpg")).st_mode));
    EXPECT_EQ(TestSupport::ReadFile(path), "via link");
    EXPECT_EQ(Entries(), (QStringList { "IMG_0011.JPG", "link.jpg" }));
}

TEST_F(ShellTest, FailedRewriteLeavesTheOriginalUntouched)
{
    const QByteArray original = Pattern(3 * 1024 * 1024);
    const QString path = Make("IMG_0012.JPG", original, 0640);
    const struct
    {
        FaultSpec fault;
    } cases[] = {
        { { ShellStep::OpenTarget, EACCES } }, { { ShellStep::Write, ENOSPC, 2 } },
        { { ShellStep::Fchmod, EIO } },        { { ShellStep::Utimens, EIO } },
        { { ShellStep::FsyncFile, EIO } },     { { ShellStep::Close, EIO } },
        { { ShellStep::Rename, EXDEV } },      { { ShellStep::StatSource, ENOENT } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.fault.step));
        const auto faults = Inject({ c.fault });
        const ShellResult result = RewriteFile(path, Pattern(3 * 1024 * 1024, 5), { true });
        EXPECT_EQ(result.Error(), c.fault.error);
        EXPECT_EQ(result.Step(), c.fault.step);
        EXPECT_EQ(TestSupport::ReadFile(path), original);
        EXPECT_EQ(Lstat(path).st_mode & 07777, 0640u);
        EXPECT_EQ(Lstat(path).st_mtim.tv_nsec, kPictureTime.tv_nsec);
        EXPECT_EQ(Entries(), QStringList { "IMG_0012.JPG" });
    }

    // A writer that cannot make the content.
    const ShellResult refused = RewriteFile(path, [](QIODevice& out, QString* error) {
        out.write("half");
        *error = QStringLiteral("cannot encode");
        return false;
    });
    EXPECT_FALSE(refused.IsOk());
    EXPECT_TRUE(refused.Message().contains("cannot encode"));
    EXPECT_EQ(TestSupport::ReadFile(path), original);
    EXPECT_EQ(Entries(), QStringList { "IMG_0012.JPG" });
}

TEST_F(ShellTest, RewriteOnAFileSystemWithoutPermissionsStillWorks)
{
    const QString path = Make("IMG_0013.JPG", "old");
    ShellFaultInjector fat(ShellStep::Fchmod, EPERM);
    const ShellResult result = RewriteFile(path, QByteArray("new"));
    ASSERT_TRUE(result.IsOk()) << result.Message().toStdString();
    EXPECT_EQ(fat.Hits(), 1);
    EXPECT_EQ(TestSupport::ReadFile(path), "new");
}

// ---------------------------------------------------------------------------------------------
// Delete, folders, trash, times

TEST_F(ShellTest, DeleteGivesOneResultPerEntryAndRefusesFolders)
{
    const QString file = Make("a.jpg", "a");
    const QString target = Make("target.jpg", "t");
    ASSERT_TRUE(QDir().mkdir(Path("folder")));
    ASSERT_TRUE(QFile::link(target, Path("link.jpg")));
    ASSERT_TRUE(QFile::link(Path("folder"), Path("folderlink")));
    ASSERT_EQ(::mkfifo(Native(Path("fifo")).constData(), 0600), 0);

    const QStringList list {
        file,         Path("folder"), Path("missing.jpg"), Path("link.jpg"), Path("folderlink"),
        Path("fifo"), QString()
    };
    const std::vector<ShellResult> results = DeleteFiles(list);
    const int expected[] = { 0, EISDIR, ENOENT, 0, 0, EINVAL, EINVAL };
    ASSERT_EQ(results.size(), size_t(list.size()));
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i].Error(), expected[i]) << list[int(i)].toStdString();
    // The links went, never what they lead to.
    EXPECT_EQ(Entries(), (QStringList { "fifo", "folder", "target.jpg" }));

    ShellFaultInjector denied(ShellStep::Unlink, EACCES);
    EXPECT_EQ(DeleteFile(target).Error(), EACCES);
    EXPECT_TRUE(Lexists(target));
}

TEST_F(ShellTest, RemoveFolderRemovesOnlyAnEmptyFolder)
{
    ASSERT_TRUE(QDir().mkpath(Path("full/inner")));
    ASSERT_TRUE(QDir().mkdir(Path("empty")));
    ASSERT_TRUE(QFile::link(Path("empty"), Path("link")));
    Make("file.jpg", "x");

    EXPECT_EQ(RemoveFolder(Path("full")).Error(), ENOTEMPTY);
    EXPECT_TRUE(Lexists(Path("full/inner")));
    EXPECT_EQ(RemoveFolder(Path("file.jpg")).Error(), ENOTDIR);
    EXPECT_EQ(RemoveFolder(Path("link")).Error(), ENOTDIR);
    EXPECT_EQ(RemoveFolder(Path("missing")).Error(), ENOENT);
    EXPECT_TRUE(RemoveFolder(Path("empty")).IsOk());
    EXPECT_EQ(Entries(), (QStringList { "file.jpg", "full", "link" }));
}

TEST_F(ShellTest, TrashMovesToTheUsersTrashAndNeverDeletesInstead)
{
    const QString path = Make("IMG_0014.JPG", "picture");
    {
        ShellFaultInjector refused(ShellStep::Trash, EIO);
        const ShellResult result = MoveToTrash(path);
        EXPECT_EQ(result.Error(), EIO);
        EXPECT_EQ(TestSupport::ReadFile(path), "picture");
    }
    EXPECT_EQ(MoveToTrash(Path("missing.jpg")).Error(), ENOENT);

    const ShellResult result = MoveToTrash(path);
    if (!result.IsOk()) {
        // No trash on this file system: the file must still be there.
        EXPECT_EQ(TestSupport::ReadFile(path), "picture");
        GTEST_SKIP() << result.Message().toStdString();
    }
    EXPECT_FALSE(Lexists(path));
    const QDir trash(qEnvironmentVariable("XDG_DATA_HOME") + "/Trash/files");
    const QStringList inTrash = QDir(trash).entryList(QDir::Files);
    ASSERT_EQ(inTrash.size(), 1);
    EXPECT_EQ(TestSupport::ReadFile(trash.filePath(inTrash.first())), "picture");
}

// On a new account there is no data home yet: it is made (private to the user) and the file
// lands in its Trash with its record, and nothing of a trash appears in the working folder.
TEST_F(ShellTest, TrashOnANewAccountMakesTheDataHomeFirst)
{
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    const QString savedCwd = QDir::currentPath();
    const auto restore = qScopeGuard([&] {
        qputenv("HOME", savedHome);
        qputenv("XDG_DATA_HOME", savedData);
        QDir::setCurrent(savedCwd);
    });
    ASSERT_TRUE(QDir().mkpath(Path("home")));
    ASSERT_TRUE(QDir().mkpath(Path("work")));
    qputenv("HOME", Native(Path("home")));
    qunsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(QDir::setCurrent(Path("work")));

    const QString path = Make("IMG_0016.JPG", "picture");
    const ShellResult result = MoveToTrash(path);
    ASSERT_TRUE(result.IsOk()) << result.Message().toStdString();
    EXPECT_FALSE(Lexists(path));
    const QString trash = Path("home/.local/share/Trash");
    EXPECT_EQ(TestSupport::ReadFile(trash + "/files/IMG_0016.JPG"), "picture");
    EXPECT_TRUE(QFileInfo(trash + "/info/IMG_0016.JPG.trashinfo").isFile());
    for (const char* level : { "home/.local", "home/.local/share" })
        EXPECT_EQ(Lstat(Path(level)).st_mode & 07777, 0700u) << level;
    EXPECT_TRUE(QDir(Path("work")).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// A rewrite killed part-way (a rating save, a settings save) leaves its hidden temporary file; the
// next rewrite in that folder removes it, and the leftovers of other files with it, while a
// temporary file whose writer still runs stays.
TEST_F(ShellTest, TheNextRewriteOfAFileRemovesWhatAKilledOneLeft)
{
    const QString path = Make("IMG_0017.JPG", "rated 3");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ShellFaultInjector killer(ShellStep::FsyncFile, 0, 1, [] { ::raise(SIGKILL); });
        (void)RewriteFile(path, QByteArray("rated 4"));
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const QStringList left = Entries().filter(".cvtmp-");
    ASSERT_EQ(left.size(), 1) << Entries().join(", ").toStdString();
    EXPECT_EQ(TestSupport::ReadFile(path), "rated 3");

    // A writer of the same file that still runs holds its lock.
    const QString running = Make(".IMG_0017.JPG.cvtmp-RunNing1", "being written");
    const int held = ::open(Native(running).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    Make(".other.jpg.cvtmp-Ab3dE9xZ", "another file's");

    ASSERT_TRUE(RewriteFile(path, QByteArray("rated 4"), { true }).IsOk());
    EXPECT_EQ(TestSupport::ReadFile(path), "rated 4");
    EXPECT_EQ(Entries(), (QStringList { ".IMG_0017.JPG.cvtmp-RunNing1", "IMG_0017.JPG" }));
    ::close(held);
    EXPECT_EQ(Lstat(path).st_mtim.tv_nsec, kPictureTime.tv_nsec); // times kept as asked
}

TEST_F(ShellTest, SetFileTimesSetsOnlyTheTimesGiven)
{
    const QString path = Make("IMG_0015.JPG", "x");
    const timespec when { 1700000000, 5 };
    ASSERT_TRUE(SetFileTimes(path, std::nullopt, when).IsOk());
    struct stat st = Lstat(path);
    EXPECT_EQ(st.st_mtim.tv_sec, when.tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, when.tv_nsec);
    EXPECT_EQ(st.st_atim.tv_sec, kOtherTime.tv_sec);

    ASSERT_TRUE(SetFileTimes(path, when, std::nullopt).IsOk());
    st = Lstat(path);
    EXPECT_EQ(st.st_atim.tv_nsec, when.tv_nsec);
    EXPECT_EQ(st.st_mtim.tv_nsec, when.tv_nsec);
    EXPECT_EQ(SetFileTimes(Path("missing"), when, when).Error(), ENOENT);
}

TEST(ShellFaultInjector, CountsOccurrencesAndLeavesNoTraceWhenGone)
{
    QTemporaryDir dir;
    const QString source = dir.path() + "/a";
    ASSERT_TRUE(TestSupport::WriteFile(source, Pattern(10 * 4096)));
    CopyOptions options;
    options.chunkSize = 4096;
    {
        ShellFaultInjector third(ShellStep::Write, ENOSPC, 3);
        EXPECT_EQ(CopyFileNoReplace(source, dir.path() + "/b", options).Error(), ENOSPC);
        EXPECT_EQ(third.Hits(), 3);
    }
    {
        ShellFaultInjector count(ShellStep::Write, 0, 0); // counts, never fails
        EXPECT_TRUE(CopyFileNoReplace(source, dir.path() + "/b", options).IsOk());
        EXPECT_EQ(count.Hits(), 10);
    }
    EXPECT_TRUE(CopyFileNoReplace(source, dir.path() + "/c", options).IsOk());
}

// Operations on several threads read the fault table at once (run under TSan to see races).
TEST(ShellFaultInjector, IsReadSafelyFromSeveralThreads)
{
    QTemporaryDir dir;
    const QString source = dir.path() + "/a";
    ASSERT_TRUE(TestSupport::WriteFile(source, Pattern(8 * 4096)));
    ShellFaultInjector count(ShellStep::Write, 0, 0);
    std::vector<std::thread> threads;
    std::atomic<int> copied { 0 };
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            CopyOptions options;
            options.chunkSize = 4096;
            for (int i = 0; i < 5; ++i) {
                const QString target = dir.path() + QStringLiteral("/c%1-%2").arg(t).arg(i);
                if (CopyFileNoReplace(source, target, options).IsOk())
                    ++copied;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(copied.load(), 20);
    EXPECT_EQ(count.Hits(), 20 * 8);
}

TEST_F(ShellTest, MoveFolderNeverReplacesAndStaysOnItsFileSystem)
{
    const struct
    {
        const char* name;
        std::vector<FaultSpec> faults;
        int error;
    } cases[] = {
        { "rename", {}, 0 },
        { "no renameat2", { { ShellStep::Renameat2, EINVAL } }, 0 },
        { "no renameat2, rename fails",
          { { ShellStep::Renameat2, EINVAL }, { ShellStep::Rename, EACCES } },
          EACCES },
        { "across file systems", { { ShellStep::Renameat2, EXDEV } }, EXDEV },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(TestSupport::WriteFile(dir.path() + "/DCIM/100CANON/IMG_1.JPG", "pic"));
        const auto faults = Inject(c.faults);
        const ShellResult result = MoveFolderNoReplace(dir.path() + "/DCIM", dir.path() + "/moved");
        EXPECT_EQ(result.Error(), c.error) << result.Message().toStdString();
        const QString kept = c.error == 0 ? "/moved" : "/DCIM";
        EXPECT_EQ(TestSupport::ReadFile(dir.path() + kept + "/100CANON/IMG_1.JPG"), "pic");
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList { kept.mid(1) });
    }

    // Taken names: a folder (empty or not), a file, a dangling link; with and without renameat2.
    for (bool fallback : { false, true }) {
        SCOPED_TRACE(fallback);
        QTemporaryDir dir;
        ASSERT_TRUE(TestSupport::WriteFile(dir.path() + "/src/a.jpg", "a"));
        ASSERT_TRUE(QDir().mkdir(dir.path() + "/empty"));
        ASSERT_TRUE(TestSupport::WriteFile(dir.path() + "/full/b.jpg", "b"));
        ASSERT_TRUE(TestSupport::WriteFile(dir.path() + "/file", "f"));
        ASSERT_TRUE(QFile::link(dir.path() + "/nowhere", dir.path() + "/dangling"));
        const auto faults
            = Inject(fallback ? std::vector<FaultSpec> { { ShellStep::Renameat2, EINVAL, 0 } }
                              : std::vector<FaultSpec> {});
        for (const char* taken : { "/empty", "/full", "/file", "/dangling" }) {
            SCOPED_TRACE(taken);
            EXPECT_EQ(MoveFolderNoReplace(dir.path() + "/src", dir.path() + taken).Error(), EEXIST);
        }
        EXPECT_EQ(TestSupport::ReadFile(dir.path() + "/src/a.jpg"), "a");
        EXPECT_EQ(TestSupport::ReadFile(dir.path() + "/full/b.jpg"), "b");
        EXPECT_TRUE(QDir(dir.path() + "/empty").isEmpty());
        EXPECT_TRUE(QFileInfo(dir.path() + "/dangling").isSymLink());
        EXPECT_EQ(MoveFolderNoReplace(dir.path() + "/dangling", dir.path() + "/x").Error(), ELOOP);
    }
}

TEST(ShellWriteNewFile, NeverReplacesAndLeavesNothingOnFailure)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/settings.ini";
    ASSERT_TRUE(Platform::WriteNewFile(path, "one", 0600).IsOk());
    EXPECT_EQ(TestSupport::ReadFile(path), "one");
    EXPECT_EQ(QFile::permissions(path) & (QFile::ReadOther | QFile::ReadGroup),
              QFile::Permissions());

    const Platform::ShellResult again = Platform::WriteNewFile(path, "two");
    EXPECT_FALSE(again.IsOk());
    EXPECT_EQ(again.Error(), EEXIST);
    EXPECT_EQ(TestSupport::ReadFile(path), "one");

    {
        Platform::ShellFaultInjector full(Platform::ShellStep::Write, ENOSPC);
        EXPECT_EQ(Platform::WriteNewFile(dir.path() + "/other.ini", "x").Error(), ENOSPC);
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({ "settings.ini" }));

    // SaveFile writes a new file or replaces the program's own one whole.
    ASSERT_TRUE(Platform::SaveFile(path, "three").IsOk());
    EXPECT_EQ(TestSupport::ReadFile(path), "three");
}
