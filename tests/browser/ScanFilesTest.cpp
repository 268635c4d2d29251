// File scanner and folder collection threads, on real folders.

#include "KVRComps_ThumbsBrowser_ScanFilesThread.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The ASSERT ends only this helper: after a failed write the calling test goes on with fewer
// files. Every file gets one byte and a numbered name, so a count of 2 gives f0.jpg and f1.jpg.
void MakeFiles(const QString& folder, int count, const QString& ext = QStringLiteral(".jpg"))
{
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(TestSupport::WriteFile(folder + QStringLiteral("/f%1").arg(i) + ext, "x"));
}

// sizes and finals grow together, one entry per hand-over, while names runs on across all
// hand-overs in arrival order. 25 files in steps of 10 give three sizes and three flags but 25
// names.
struct Batches
{
    std::vector<int> sizes;
    std::vector<bool> finals;
    QStringList names;
};

// The extension arrives with its dot and in the file's own case, so the comparison includes the
// dot and ignores case. The flag is written on both outcomes, so its value on entry does not
// matter.
TThumbsBrowser_ScanFiles_CheckFileExt_InFilter JpegOnly()
{
    return [](bool& in, const QString&, const QString& ext) {
        in = ext.compare(QStringLiteral(".jpg"), Qt::CaseInsensitive) == 0;
    };
}

// Runs a scanner over the folders and collects its hand-overs.
Batches Scan(const QStringList& folders, int step, bool files = true, bool dirs = false)
{
    // Declared before the scanner because the progress handler writes to it by reference: locals
    // are destroyed in reverse order, so the batches outlive the scanner.
    Batches b;
    auto lock = std::make_shared<std::mutex>();
    TThumbsBrowser_ScanFilesThread scanner(false, lock);
    scanner.AssignFileScanParams(folders, step);
    scanner.SetScanfiles_CheckFileExt_InFilter(JpegOnly());
    // The handler only reads the names and leaves the records in the list. Returning true tells
    // the scanner that the batch is taken; on false the same records would come again with the
    // next one.
    scanner.SetScanfiles_ProgressEvent([&b](TThumbsBrowser_ScanFilesThread_FileList& list, bool f) {
        b.sizes.push_back(int(list.size()));
        b.finals.push_back(f);
        for (const auto& r : list)
            b.names.append(r->fname);
        return true;
    });
    scanner.Start(files, dirs);
    // These checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    // The result is read only after the wait for the end and after Running() has turned false.
    EXPECT_TRUE(scanner.WaitFor(10s));
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return !scanner.Running(); }));
    return b;
}

} // namespace

// 25 files in steps of 10 leave a rest of 5, and only the hand-over of that rest carries the final
// flag.
TEST(ScanFilesThread, HandsOverInBatchesOfTheStepAndAFinalRest)
{
    QTemporaryDir tmp;
    MakeFiles(tmp.path() + "/a", 25);
    const Batches b = Scan({ tmp.path() + "/a" }, 10);
    EXPECT_EQ(b.sizes, (std::vector<int> { 10, 10, 5 }));
    EXPECT_EQ(b.finals, (std::vector<bool> { false, false, true }));
}

// The step of 100 is larger than the five files, so batching plays no part. Names 0 and 1 must
// come from /a and names 2 to 4 from /c; the order inside a folder is left open, and the empty
// path is passed over like the missing one.
TEST(ScanFilesThread, SkipsMissingFoldersAndKeepsFolderOrder)
{
    QTemporaryDir tmp;
    MakeFiles(tmp.path() + "/a", 2);
    MakeFiles(tmp.path() + "/c", 3);
    const Batches b
        = Scan({ tmp.path() + "/a", tmp.path() + "/missing", "", tmp.path() + "/c" }, 100);
    ASSERT_EQ(b.names.size(), 5);
    EXPECT_TRUE(b.names.at(0).startsWith(tmp.path() + "/a/"));
    EXPECT_TRUE(b.names.at(4).startsWith(tmp.path() + "/c/"));
}

TEST(ScanFilesThread, AcceptsRegularFilesAndFoldersOnly)
{
    QTemporaryDir tmp;
    const QString a = tmp.path() + "/a";
    MakeFiles(a, 1);
    ASSERT_TRUE(QDir().mkpath(a + "/sub"));
    // The pipe has a .jpg name so that it passes the extension filter: only its file type can keep
    // it out of the result.
    ASSERT_EQ(::mkfifo(QFile::encodeName(a + "/pipe.jpg").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(a + "/f0.jpg", a + "/link.jpg"));
    ASSERT_TRUE(QFile::link(a + "/sub", a + "/linkdir"));
    const Batches files = Scan({ a }, 100, true, false);
    // The file system may list entries in any order, so the names are sorted before they are
    // compared.
    QStringList got = files.names;
    got.sort();
    EXPECT_EQ(got, (QStringList { a + "/f0.jpg", a + "/link.jpg" }));

    // With files off and folders on, "sub" comes through although the filter accepts nothing but
    // .jpg, so that filter does not decide about folders.
    const Batches dirs = Scan({ a }, 100, false, true);
    EXPECT_EQ(dirs.names, QStringList { a + "/sub" }); // no ".", "..", nor the linked folder
}

TEST(ScanFilesThread, RecordsCarryNameExtensionDateSizeAndFolder)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(TestSupport::WriteFile(tmp.path() + "/x/Pic.JPG", "12345"));
    auto lock = std::make_shared<std::mutex>();
    TThumbsBrowser_ScanFilesThread scanner(false, lock);
    scanner.AssignFileScanParams({ tmp.path() + "/x" }, 5);
    scanner.SetScanfiles_CheckFileExt_InFilter(JpegOnly());
    std::unique_ptr<TThumbsBrowser_ScanFilesThread_FileRcd> rec;
    scanner.SetScanfiles_ProgressEvent([&](TThumbsBrowser_ScanFilesThread_FileList& l, bool) {
        // front() on an empty list is undefined, hence the check. The record is moved out, because
        // the list owns it and the test looks at it after the scan.
        if (!l.empty())
            rec = std::move(l.front());
        return true;
    });
    scanner.Start(true, false);
    ASSERT_TRUE(scanner.WaitFor(10s));
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->fname, tmp.path() + "/x/Pic.JPG");
    // The extension keeps its dot and its upper case, although the filter matched it against
    // ".jpg".
    EXPECT_EQ(rec->fext, ".JPG");
    EXPECT_EQ(rec->fsize, 5);
    EXPECT_EQ(rec->fFolderSlashed, tmp.path() + "/x/");
    EXPECT_GT(rec->fdate, 40000.0);
    // The folder was given without a closing slash; the scanner's own list has it added.
    EXPECT_EQ(scanner.Paths(), QStringList { tmp.path() + "/x/" });
}

// Returning false leaves the records with the scanner, so each batch comes on top of the kept
// ones: 10, then 10 + 10 = 20, then 20 + 5 = 25.
TEST(ScanFilesThread, AHandlerThatKeepsTheListGetsTheRecordsAgain)
{
    QTemporaryDir tmp;
    MakeFiles(tmp.path() + "/a", 25);
    auto lock = std::make_shared<std::mutex>();
    TThumbsBrowser_ScanFilesThread scanner(false, lock);
    scanner.AssignFileScanParams({ tmp.path() + "/a" }, 10);
    scanner.SetScanfiles_CheckFileExt_InFilter(JpegOnly());
    std::vector<int> sizes;
    scanner.SetScanfiles_ProgressEvent([&](TThumbsBrowser_ScanFilesThread_FileList& l, bool) {
        sizes.push_back(int(l.size()));
        return false;
    });
    scanner.Start(true, false);
    ASSERT_TRUE(scanner.WaitFor(10s));
    EXPECT_EQ(sizes, (std::vector<int> { 10, 20, 25 }));
}

TEST(ScanFilesThread, StoppedScannerEndsAndAClearedHandlerHearsNothing)
{
    QTemporaryDir tmp;
    MakeFiles(tmp.path() + "/a", 300);
    auto lock = std::make_shared<std::mutex>();
    // The counter lives outside the inner block because the handler refers to it and the thread
    // may run on after the scanner object is gone.
    int calls = 0;
    {
        auto scanner = std::make_unique<TThumbsBrowser_ScanFilesThread>(true, lock);
        scanner->AssignFileScanParams({ tmp.path() + "/a" }, 10);
        scanner->SetScanfiles_CheckFileExt_InFilter(JpegOnly());
        scanner->SetScanfiles_ProgressEvent([&](TThumbsBrowser_ScanFilesThread_FileList&, bool) {
            ++calls;
            return true;
        });
        scanner->Start(true, false);
        // Destroyed at once: the thread runs on with its own state, reaching nobody.
    }
    // The thread must have ended before the counter is read and the folder removed. 300 files in
    // steps of 10 would make 30 hand-overs; none may reach the handler.
    EXPECT_TRUE(Platform::ThreadRegistry::Instance().JoinAll(10s));
    EXPECT_EQ(calls, 0);
}

TEST(FoldersRecursiveWalk, CollectsPreOrderOncePerPathAndEndsOnSymlinkLoops)
{
    QTemporaryDir tmp;
    const QString r = tmp.path();
    for (const char* d : { "/A/A1/A11", "/A/A2", "/B" })
        ASSERT_TRUE(QDir().mkpath(r + d));
    // If the walk followed this link it would go through /A/loop/A/loop without end. The link must
    // not be listed either.
    ASSERT_TRUE(QFile::link(r, r + "/A/loop")); // a folder link back to the root
    ASSERT_TRUE(TestSupport::WriteFile(r + "/A/file.jpg", "x"));
    // The two lists start filled to show how they differ: "stale" has to vanish from folders,
    // while the entry already in paths stays and is not doubled. The four other folders bring
    // paths to 5, and /B is still listed in folders.
    QStringList folders { "stale" };
    QStringList paths { r + "/B/" };
    std::atomic<bool> aborted { false };
    QStringList reported;
    TThumbsBrowser_BrowseFoldersRecursiveThread::Walk(r, folders, paths, aborted,
                                                      [&](const QString& f) { reported << f; });
    QStringList sorted = folders;
    sorted.sort();
    EXPECT_EQ(sorted,
              (QStringList { r + "/A", r + "/A/A1", r + "/A/A1/A11", r + "/A/A2", r + "/B" }));
    // Each folder is followed at once by its own sub-folders.
    const int a1 = int(folders.indexOf(r + "/A/A1"));
    EXPECT_EQ(folders.at(a1 + 1), r + "/A/A1/A11");
    EXPECT_LT(folders.indexOf(r + "/A"), a1);
    EXPECT_EQ(paths.count(r + "/B/"), 1);
    EXPECT_EQ(paths.size(), 5);
    ASSERT_FALSE(reported.isEmpty());
    // The root is reported first although it is not among the collected folders.
    EXPECT_EQ(reported.first(), r);
}

// The flag is set before the call, so not even the root's own entries are collected. The empty
// callback shows that reporting is optional.
TEST(FoldersRecursiveWalk, AWalkAbortedBeforeItBeginsCollectsNothing)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/A/deep"));
    std::atomic<bool> aborted { true };
    QStringList folders, paths;
    TThumbsBrowser_BrowseFoldersRecursiveThread::Walk(tmp.path(), folders, paths, aborted, {});
    EXPECT_TRUE(folders.isEmpty());
}

TEST(FoldersRecursiveWalk, AnAbortedWalkStillListsTheRootsEntriesButEntersNothing)
{
    QTemporaryDir tmp;
    const QString r = tmp.path();
    for (const char* d : { "/A/A1", "/B/B1/B11", "/C" })
        ASSERT_TRUE(QDir().mkpath(r + d));
    std::atomic<bool> aborted { false };
    QStringList folders, paths;
    // The root is reported as soon as it is entered: the abort comes while it is being listed.
    TThumbsBrowser_BrowseFoldersRecursiveThread::Walk(r, folders, paths, aborted,
                                                      [&](const QString&) { aborted = true; });
    folders.sort();
    paths.sort();
    EXPECT_EQ(folders, (QStringList { r + "/A", r + "/B", r + "/C" }));
    EXPECT_EQ(paths, (QStringList { r + "/A/", r + "/B/", r + "/C/" }));
}

TEST(FoldersRecursiveThread, CallsCheckDoneOnTheMainThreadAndDoneWithTheLists)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/A/B"));
    auto lock = std::make_shared<std::mutex>();
    std::atomic<bool> checkDoneOnMain { false };
    std::atomic<bool> done { false };
    // Starts as true so that the later check for false also proves that the done callback ran.
    bool abortedSeen = true;
    QStringList got;
    // The constructor starts the collection, so everything the callbacks refer to has to be
    // declared before this object.
    TThumbsBrowser_BrowseFoldersRecursiveThread t(
        tmp.path(),
        [&](TThumbsBrowser_BrowseFoldersRecursiveThread*, bool ab, const QString&,
            const QStringList& list, const QStringList&) {
            abortedSeen = ab;
            got = list;
            done = true;
        },
        {},
        [&](TThumbsBrowser_BrowseFoldersRecursiveThread*) {
            checkDoneOnMain = Platform::IsMainThread();
        },
        lock);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return !t.Running(); }));
    EXPECT_TRUE(done);
    EXPECT_TRUE(checkDoneOnMain);
    EXPECT_FALSE(abortedSeen);
    EXPECT_TRUE(t.Success());
    // No sorting is needed: each folder has one child, which leaves a single possible order.
    EXPECT_EQ(got, (QStringList { tmp.path() + "/A", tmp.path() + "/A/B" }));
}

TEST(FoldersRecursiveThread, AnAbortedCollectionStillReportsDoneAsAborted)
{
    QTemporaryDir tmp;
    auto lock = std::make_shared<std::mutex>();
    lock->lock(); // holds the walk back until it is aborted
    std::atomic<int> checkDone { 0 };
    // Counts only the done calls that report an abort, so a call with the flag false would leave
    // it at 0.
    std::atomic<int> abortedDone { 0 };
    TThumbsBrowser_BrowseFoldersRecursiveThread t(
        tmp.path(),
        [&](TThumbsBrowser_BrowseFoldersRecursiveThread*, bool ab, const QString&,
            const QStringList&, const QStringList&) { abortedDone += ab ? 1 : 0; },
        {}, [&](TThumbsBrowser_BrowseFoldersRecursiveThread*) { ++checkDone; }, lock);
    // Abort has to come before the unlock. The other way round, the walk over this empty folder
    // could finish first and report a normal end.
    t.Abort();
    lock->unlock();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return !t.Running(); }));
    EXPECT_EQ(checkDone, 1);
    EXPECT_EQ(abortedDone, 1);
    EXPECT_FALSE(t.Success());
}
