/*
 * Tests the TB_ functions that list, delete, trash, copy and move files, plus the clipboard
 * exchange and some small helpers, against real files on disk. Each file test builds its own tree
 * in a fresh temporary directory, runs an operation and checks both the returned per-file result
 * and what is left on disk. User answers come from a scripted prompt object and system errors from
 * fault injectors, and both act only while their enclosing block lasts. The trash checks need
 * XDG_DATA_HOME to be set, and the clipboard checks use the one clipboard of the running
 * QGuiApplication.
 */
#include "KVRComps_ThumbsBrowser_utils.h"

#include "Clipboard.h"
#include "DateTime.h"
#include "Prompts.h"
#include "Shell.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "TestSupport.h"

#include <cerrno>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace Platform;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

namespace {

// Gives each test a private directory that QTemporaryDir removes again with the fixture object.
// Helpers take names relative to it, while the functions under test get full paths through P().
class ShellOps : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works on paths built
    // from an invalid directory.
    void SetUp() override { ASSERT_TRUE(fDir.isValid()); }

    QString P(const QString& rel) const { return fDir.path() + QLatin1Char('/') + rel; }
    void Make(const QString& rel, const QByteArray& bytes = "content")
    {
        // The assertion ends only this helper, not the calling test, so a failed write shows up as
        // a failure here and perhaps more later. Tests pass names like "keep/b.jpg" without a
        // MakeDir before, so they rely on WriteFile to create parent folders.
        ASSERT_TRUE(WriteFile(P(rel), bytes)) << rel.toStdString();
    }
    void MakeDir(const QString& rel) { ASSERT_TRUE(QDir().mkpath(P(rel))); }
    static bool Exists(const QString& path)
    {
        // lstat looks at the entry itself and does not follow links, so a dangling link still
        // counts as existing. Any lstat error counts as absent.
        struct stat st = {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
    }
    // Path of an entry in the home trash, whose "files" folder holds the trashed items. Without
    // XDG_DATA_HOME the path would start at "/Trash" and the checks built on it would fail.
    static QString TrashFile(const QString& name)
    {
        return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/files/") + name;
    }

    // In the private home, so that the home trash is on the same file system.
    QTemporaryDir fDir { QDir::homePath() + QStringLiteral("/shellops-XXXXXX") };
};

// Reduces a result to its outcomes in the order of Files, so that one comparison checks the number
// of entries, their order and their outcomes.
std::vector<TTB_Shell_FileOutcome> Outcomes(const TTB_Shell_OpResult& result)
{
    std::vector<TTB_Shell_FileOutcome> outcomes;
    for (const TTB_Shell_FileResult& f : result.Files)
        outcomes.push_back(f.Outcome);
    return outcomes;
}

} // namespace

// ---- Lists ----------------------------------------------------------------------------------

TEST_F(ShellOps, ShellListKeepsExistingFilesLastFirst)
{
    Make("a.jpg");
    Make("c.jpg");
    MakeDir("folder");
    // The link targets are relative and so resolve against the folder that holds the link,
    // whatever the current directory is.
    ASSERT_EQ(::symlink("a.jpg", QFile::encodeName(P("link.jpg")).constData()), 0);
    ASSERT_EQ(::symlink("gone.jpg", QFile::encodeName(P("dangling.jpg")).constData()), 0);

    // The missing b.jpg drops out and the rest comes back reversed: a, b, c gives c, a.
    EXPECT_EQ(TB_MakeShellFileList({ P("a.jpg"), P("b.jpg"), P("c.jpg") }),
              QStringList({ P("c.jpg"), P("a.jpg") }));
    // A folder, a link to nothing and an empty name are left out. A link to a file stays, under
    // its own name and not that of its target.
    EXPECT_EQ(TB_MakeShellFileList({ P("folder"), P("link.jpg"), P("dangling.jpg"), QString() }),
              QStringList({ P("link.jpg") }));

    // The stale entry proves that the output list is replaced and not appended to.
    QStringList out = { "stale" };
    TB_FilterExistingFiles({ P("a.jpg"), P("missing"), P("c.jpg") }, out);
    EXPECT_EQ(out, QStringList({ P("c.jpg"), P("a.jpg") }));
}

TEST_F(ShellOps, ListSubFoldersIsDepthFirstAndEndsOnLinkLoops)
{
    MakeDir("a/b/c");
    Make("a/b/file.jpg");
    // Points back to the top folder by its absolute path. If links were followed, the walk would
    // go through a/b/c/loop/b/c/loop without end; the expected list does not even name the link.
    ASSERT_EQ(::symlink(QFile::encodeName(P("a")).constData(),
                        QFile::encodeName(P("a/b/c/loop")).constData()),
              0);

    QStringList out = { "stale" };
    TB_ListSubFolders(P("a"), out);
    EXPECT_EQ(out, QStringList({ P("a/b"), P("a/b/c") }));

    // A second listing starts afresh; a trailing "/" makes no difference.
    TB_ListSubFolders(P("a/"), out);
    EXPECT_EQ(out, QStringList({ P("a/b"), P("a/b/c") }));

    // Each folder is followed at once by its own sub-folders.
    MakeDir("t/x/x1");
    MakeDir("t/y");
    TB_ListSubFolders(P("t"), out);
    ASSERT_EQ(out.size(), 3);
    // The order in which a directory returns its entries is not fixed, so t/y may come before or
    // after t/x. Only the place right after t/x is checked, and value() yields an empty string if
    // that is past the end.
    const int x = int(out.indexOf(P("t/x")));
    ASSERT_GE(x, 0);
    EXPECT_EQ(out.value(x + 1), P("t/x/x1"));

    // An empty name leaves the list alone; a missing folder gives an empty list.
    TB_ListSubFolders(QString(), out);
    // Still the three folders of "t" from the listing before.
    EXPECT_EQ(out.size(), 3);
    TB_ListSubFolders(P("missing"), out);
    EXPECT_TRUE(out.isEmpty());
}

TEST_F(ShellOps, ListSubFoldersListsButSkipsUnreadableFolders)
{
    // Root may read a folder of mode 0, so the listing would also find "inner" and the check below
    // would fail.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    MakeDir("r/locked/inner");
    MakeDir("r/open");
    // Takes away all access for the time of the listing only. The mode is set back straight
    // afterwards, as the temporary directory could otherwise not be emptied and removed.
    ASSERT_EQ(::chmod(QFile::encodeName(P("r/locked")).constData(), 0), 0);
    QStringList out;
    TB_ListSubFolders(P("r"), out);
    ::chmod(QFile::encodeName(P("r/locked")).constData(), 0700);
    // Sorted because the two siblings can come in either order. The locked folder itself is
    // listed, its sub-folder "inner" is not.
    out.sort();
    EXPECT_EQ(out, QStringList({ P("r/locked"), P("r/open") }));
}

// ---- Lists of mixed names -------------------------------------------------------------------

TEST_F(ShellOps, FiltersSplitMixedListsLastFirst)
{
    Make("a.jpg");
    // One list for all four filters, each of which picks its own kind, replaces the old content of
    // the output and reverses the order. The missing file and the lower-case "***wia***1" turn up
    // in none of the results.
    const QStringList mixed
        = { "http://example.com/1.jpg",  TB_MakeWIAPath(3), P("a.jpg"),       TB_MakeWPDPath(7),
            "HTTPS://example.com/2.jpg", TB_MakeWIAPath(5), P("missing.jpg"), "***wia***1" };
    QStringList out = { "stale" };
    TB_FilterUrls(mixed, out);
    EXPECT_EQ(out, QStringList({ "HTTPS://example.com/2.jpg", "http://example.com/1.jpg" }));
    TB_FilterWIAPaths(mixed, out);
    EXPECT_EQ(out, QStringList({ TB_MakeWIAPath(5), TB_MakeWIAPath(3) }));
    TB_FilterWPDPaths(mixed, out);
    EXPECT_EQ(out, QStringList({ TB_MakeWPDPath(7) }));
    TB_FilterExistingFiles(mixed, out);
    EXPECT_EQ(out, QStringList({ P("a.jpg") }));
}

TEST_F(ShellOps, ListReadableFilesTakesPictureFilesOfOneFolder)
{
    Make("pics/a.jpg");
    Make("pics/B.JPG");
    Make("pics/notes.txt");
    Make("pics/noext");
    Make("pics/deeper/c.jpg");
    // A folder whose name looks like a picture; it must not appear among the files.
    MakeDir("pics/folder.jpg");
    // Unlike the filters, this function appends, so the entry already there has to survive at the
    // front.
    QStringList out = { "kept" };
    TB_ListReadableFiles(out, P("pics"));
    // Must be fatal, since first() and removeFirst() may not be called on an empty list.
    ASSERT_FALSE(out.isEmpty());
    EXPECT_EQ(out.first(), "kept");
    out.removeFirst();
    // The directory order is not fixed. The sort is case-sensitive, which puts "B.JPG" before
    // "a.jpg".
    out.sort();
    EXPECT_EQ(out, QStringList({ P("pics/B.JPG"), P("pics/a.jpg") }));

    TB_ListReadableFiles(out, P("nowhere"));
    // A missing folder adds nothing, and it does not clear the two names from before either.
    EXPECT_EQ(out.size(), 2);
}

TEST(ShellOpsUtilities, SourceTypesAndFileFormats)
{
    EXPECT_EQ(TB_SourceTypesComplement(TB_SourceTypesLoadable()),
              TTB_SourceTypes({ st_General, st_WIA, st_WPDFolderNav }));
    // The complement of the empty set is the full set, so this leaves exactly the types that are
    // neither file nor WPD types.
    EXPECT_EQ(TB_SourceTypesComplement({}) - TB_SourceTypesFiles() - TB_SourceTypesWPD(),
              TTB_SourceTypes({ st_General, st_FolderNav, st_WIA, st_WPDFolderNav }));
    EXPECT_TRUE(TB_SourceTypesNotInPaths().Contains(st_WIA));
    EXPECT_FALSE(TB_SourceTypesNotInPaths().Contains(st_File));

    std::vector<TTB_Browser_FileFormat> formats(3);
    formats[0].Extension = ".abc";
    formats[1].Extension = ".XYZ";
    formats[2].Extension = ".xyz";
    // Both ".XYZ" at 1 and ".xyz" at 2 match when case is ignored, and the first match wins.
    EXPECT_EQ(TB_IndexOfFileFormat(formats, ".xyz"), 1);
    EXPECT_EQ(TB_IndexOfFileFormat(formats, ".jpg"), -1);

    // The fields are filled with non-default values first, so that clearing them can be seen.
    // GenericFile is the exception and keeps its value.
    TTB_Browser_FileFormat format;
    format.Extension = ".abc";
    format.Description = "ABC pictures";
    format.IsMultiPicture = true;
    format.IsVideo = true;
    format.ReaderFunction = [](bool&, QImage&, const QString&, int) { return true; };
    format.GenericFile = true;
    TB_ClearFileFormat(format);
    EXPECT_TRUE(format.Extension.isEmpty());
    EXPECT_TRUE(format.Description.isEmpty());
    EXPECT_FALSE(format.IsMultiPicture || format.IsVideo);
    EXPECT_FALSE(format.ReaderFunction);
    EXPECT_TRUE(format.GenericFile);
}

// ---- Delete and trash -----------------------------------------------------------------------

TEST_F(ShellOps, DeleteForGoodRemovesFilesOneByOneNeverFolders)
{
    Make("a.jpg");
    Make("keep/b.jpg");
    Make("target.jpg");
    ASSERT_EQ(::symlink("target.jpg", QFile::encodeName(P("link.jpg")).constData()), 0);

    // The two flags turn off the confirmation and the trash. A failing entry does not stop the
    // run: the link after two failures is still deleted.
    const TTB_Shell_OpResult result
        = TB_DeleteFiles({ P("a.jpg"), P("keep"), P("missing.jpg"), P("link.jpg") }, false, false);
    EXPECT_FALSE(result.Aborted);
    EXPECT_EQ(Outcomes(result), (std::vector { fo_Done, fo_Failed, fo_Failed, fo_Done }));
    EXPECT_EQ(result.Files[1].Result.Error(), EISDIR);
    EXPECT_EQ(result.Files[2].Result.Error(), ENOENT);
    // Success needs more than a run that was not aborted; here two failed entries are enough to
    // deny it.
    EXPECT_FALSE(result.Succeeded());
    EXPECT_EQ(result.Sources(fo_Done), QStringList({ P("a.jpg"), P("link.jpg") }));

    EXPECT_FALSE(Exists(P("a.jpg")));
    EXPECT_TRUE(Exists(P("keep/b.jpg")));
    EXPECT_FALSE(Exists(P("link.jpg")));
    EXPECT_TRUE(Exists(P("target.jpg"))); // a link goes, never what it points to
}

TEST_F(ShellOps, DeleteAsksOnceFirst)
{
    Make("a.jpg");
    Make("b.jpg");
    const QStringList list = { P("a.jpg"), P("b.jpg") };
    {
        // The block bounds the life of the prompts. ScopedPrompts is declared after the scripted
        // object it is built from, so it is destroyed first, and the second block starts with a
        // fresh script.
        ScriptedPrompts scripted;
        scripted.AnswerButton(PromptButton::No);
        ScopedPrompts scope(scripted);
        const TTB_Shell_OpResult result = TB_DeleteFiles(list, true, false);
        // Answering No counts as an abort, and both entries are reported as not done. One question
        // covers the whole list.
        EXPECT_TRUE(result.Aborted);
        EXPECT_EQ(Outcomes(result), (std::vector { fo_NotDone, fo_NotDone }));
        ASSERT_EQ(scripted.Asked().size(), 1u);
        EXPECT_EQ(scripted.Asked()[0].caption, "Delete Files");
        EXPECT_EQ(scripted.Asked()[0].text, TB_DeleteConfirmText(list, false));
        EXPECT_TRUE(scripted.Clean());
    }
    EXPECT_TRUE(Exists(P("a.jpg")));
    EXPECT_TRUE(Exists(P("b.jpg")));
    {
        ScriptedPrompts scripted;
        scripted.AnswerButton(PromptButton::Yes);
        ScopedPrompts scope(scripted);
        // Needs both files to have survived the refused attempt above; otherwise their deletion
        // would fail here.
        EXPECT_TRUE(TB_DeleteFiles(list, true, false).Succeeded());
        EXPECT_EQ(scripted.Asked().size(), 1u);
        EXPECT_TRUE(scripted.Clean());
    }
    EXPECT_FALSE(Exists(P("a.jpg")));
    EXPECT_FALSE(Exists(P("b.jpg")));
}

TEST_F(ShellOps, RecycleTrashesAndNeverDeletesWhenTheTrashFails)
{
    Make("bin1.jpg", "one");
    Make("binfolder/x.jpg");

    // A folder goes to the trash as a whole, unlike a permanent delete, which refuses folders with
    // EISDIR.
    TTB_Shell_OpResult result = TB_RecycleFiles({ P("bin1.jpg"), P("binfolder") });
    EXPECT_TRUE(result.Succeeded());
    EXPECT_FALSE(Exists(P("bin1.jpg")));
    EXPECT_FALSE(Exists(P("binfolder")));
    EXPECT_EQ(ReadFile(TrashFile("bin1.jpg")), "one");
    EXPECT_TRUE(Exists(TrashFile("binfolder/x.jpg")));

    // Through TB_DeleteFiles with undo allowed, when the trash refuses: the file stays.
    Make("bin2.jpg", "two");
    Make("bin3.jpg", "three");
    {
        // The count 1 makes only the first trash step fail with EIO. The second file is then
        // trashed normally, which shows that a refusal affects just its own entry.
        ShellFaultInjector fault(ShellStep::Trash, EIO, 1);
        result = TB_DeleteFiles({ P("bin2.jpg"), P("bin3.jpg") }, false, true);
    }
    EXPECT_EQ(Outcomes(result), (std::vector { fo_Failed, fo_Done }));
    EXPECT_EQ(result.Files[0].Result.Step(), ShellStep::Trash);
    EXPECT_EQ(ReadFile(P("bin2.jpg")), "two");
    EXPECT_FALSE(Exists(P("bin3.jpg")));
}

TEST_F(ShellOps, DeleteReportsProgressAndStopsOnAbort)
{
    for (const char* name : { "1.jpg", "2.jpg", "3.jpg", "4.jpg" })
        Make(name);
    std::vector<std::pair<int, QString>> progress;
    TTB_Shell_OpOptions options;
    options.OnProgress
        = [&](int percent, const QString& caption) { progress.emplace_back(percent, caption); };
    int asked = 0;
    // Counts its own calls and asks to stop from the third one on. The expected two finished files
    // therefore depend on being asked once for each entry, before it is touched.
    options.AbortRequested = [&] { return ++asked > 2; };

    const TTB_Shell_OpResult result
        = TB_DeleteFiles({ P("1.jpg"), P("2.jpg"), P("3.jpg"), P("4.jpg") }, false, false, options);
    EXPECT_TRUE(result.Aborted);
    EXPECT_EQ(Outcomes(result), (std::vector { fo_Done, fo_Done, fo_NotDone, fo_NotDone }));
    EXPECT_TRUE(Exists(P("3.jpg")));
    // Two of four entries finished give 25 and 50. The closing report of 100 with an empty caption
    // comes even though the run was aborted.
    const std::vector<std::pair<int, QString>> expected
        = { { 25, "Deleting Files.." }, { 50, "Deleting Files.." }, { 100, "" } };
    EXPECT_EQ(progress, expected);
}

// ---- Copy and move --------------------------------------------------------------------------

TEST_F(ShellOps, CopyFileIsExclusiveAndKeepsTheModificationTime)
{
    Make("src.jpg", "picture");
    // A fixed moment in the past, in whole seconds. A copy stamped with the current time could not
    // match it by chance.
    const timespec old = { 1'500'000'000, 0 };
    ASSERT_TRUE(SetFileTimes(P("src.jpg"), old, old).IsOk());

    ASSERT_TRUE(TB_CopyFile(P("src.jpg"), P("copy.jpg")).IsOk());
    EXPECT_EQ(ReadFile(P("copy.jpg")), "picture");
    EXPECT_EQ(QFileInfo(P("copy.jpg")).lastModified().toSecsSinceEpoch(), 1'500'000'000);

    Make("taken.jpg", "mine");
    // An existing target is an error and keeps its content; TB_CopyFile neither overwrites nor
    // picks another name.
    const ShellResult clash = TB_CopyFile(P("src.jpg"), P("taken.jpg"));
    EXPECT_EQ(clash.Error(), EEXIST);
    EXPECT_EQ(ReadFile(P("taken.jpg")), "mine");

    EXPECT_FALSE(TB_CopyFile(P("missing.jpg"), P("new.jpg")).IsOk());
    // A copy that fails for want of a source must not leave an empty target behind.
    EXPECT_FALSE(Exists(P("new.jpg")));
}

TEST_F(ShellOps, CopyIntoAFolderTakesUniqueNamesWhenAsked)
{
    Make("src/a.jpg", "new a");
    Make("src/b.jpg", "new b");
    Make("src/tree/sub/c.jpg", "c");
    Make("dst/a.jpg", "old a");
    Make("dst/a_1.jpg", "old a_1");
    MakeDir("dst/tree");

    TTB_Shell_OpOptions options;
    options.NameClash = ncm_UniqueName;
    const TTB_Shell_OpResult result
        = TB_CopyFilesTo({ P("src/a.jpg"), P("src/b.jpg"), P("src/tree/") }, P("dst"), options);
    EXPECT_TRUE(result.Succeeded());
    // a.jpg and a_1.jpg are taken, so a.jpg becomes a_2.jpg, while b.jpg is free and keeps its
    // name. The trailing "/" of the source folder is ignored, and the existing folder "tree" is
    // not merged into but gives tree_1.
    EXPECT_EQ(result.Targets(fo_Done),
              QStringList({ P("dst/a_2.jpg"), P("dst/b.jpg"), P("dst/tree_1") }));
    EXPECT_EQ(ReadFile(P("dst/a.jpg")), "old a");
    EXPECT_EQ(ReadFile(P("dst/a_1.jpg")), "old a_1");
    EXPECT_EQ(ReadFile(P("dst/a_2.jpg")), "new a");
    EXPECT_EQ(ReadFile(P("dst/tree_1/sub/c.jpg")), "c");
    EXPECT_EQ(ReadFile(P("src/a.jpg")), "new a"); // a copy leaves its source
}

TEST_F(ShellOps, CopyAsksAtANameClash)
{
    // One scripted run over three files, of which x.jpg and y.jpg clash and z.jpg does not. The
    // answers are used in turn, so an answer for all covers both clashes alone. Cancel leaves even
    // z.jpg undone, although it would never have raised a question.
    struct Case
    {
        const char* what;
        std::vector<PromptButton> answers;
        std::vector<TTB_Shell_FileOutcome> outcomes;
        bool aborted;
    };
    const std::vector<Case> cases = {
        { "keep both, then skip",
          { PromptButton::Yes, PromptButton::No },
          { fo_Done, fo_Skipped, fo_Done },
          false },
        { "keep all", { PromptButton::YesToAll }, { fo_Done, fo_Done, fo_Done }, false },
        { "skip all", { PromptButton::NoToAll }, { fo_Skipped, fo_Skipped, fo_Done }, false },
        { "cancel the rest",
          { PromptButton::Cancel },
          { fo_NotDone, fo_NotDone, fo_NotDone },
          true },
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new target folder for each case. In a reused one, x_1.jpg would be left from the case
        // before and the next free name would differ from the one checked below.
        const QString dst = QStringLiteral("dst%1").arg(++run);
        Make("s/x.jpg", "new x");
        Make("s/y.jpg", "new y");
        Make("s/z.jpg", "new z");
        Make(dst + "/x.jpg", "old x");
        Make(dst + "/y.jpg", "old y");
        ScriptedPrompts scripted;
        for (PromptButton answer : c.answers)
            scripted.AnswerButton(answer);
        ScopedPrompts scope(scripted);

        // No options are passed, so this also shows that asking is the default at a name clash.
        const TTB_Shell_OpResult result
            = TB_CopyFilesTo({ P("s/x.jpg"), P("s/y.jpg"), P("s/z.jpg") }, P(dst));
        EXPECT_EQ(Outcomes(result), c.outcomes);
        EXPECT_EQ(result.Aborted, c.aborted);
        EXPECT_TRUE(scripted.Clean());
        ASSERT_FALSE(scripted.Asked().empty());
        EXPECT_EQ(scripted.Asked()[0].caption, "Copy Files To " + P(dst));
        // The question names the free name that keeping both would use.
        EXPECT_EQ(scripted.Asked()[0].text, TB_NameClashText("x.jpg", P(dst), "x_1.jpg"));
        // Nothing of the folder is ever replaced.
        EXPECT_EQ(ReadFile(P(dst + "/x.jpg")), "old x");
        EXPECT_EQ(ReadFile(P(dst + "/y.jpg")), "old y");
        // The copy under the new name exists only in the cases where x.jpg was kept.
        if (c.outcomes[0] == fo_Done) {
            EXPECT_EQ(ReadFile(P(dst + "/x_1.jpg")), "new x");
        }
    }
}

TEST_F(ShellOps, AFolderIsNeverCopiedIntoItself)
{
    Make("tree/sub/a.jpg");
    // The folder itself, a folder inside it and the same with a trailing "/" must all be
    // recognised. Otherwise the copy would create tree/tree and could go on finding its own
    // output.
    for (const QString& into : { P("tree"), P("tree/sub"), P("tree/sub/") }) {
        SCOPED_TRACE(into.toStdString());
        const TTB_Shell_OpResult result = TB_CopyFilesTo({ P("tree") }, into);
        ASSERT_EQ(result.Files.size(), 1u);
        EXPECT_EQ(result.Files[0].Outcome, fo_Failed);
        EXPECT_EQ(result.Files[0].Result.Error(), EINVAL);
    }
    const TTB_Shell_OpResult moved = TB_MoveFilesTo({ P("tree") }, P("tree/sub"));
    EXPECT_EQ(moved.Files[0].Result.Error(), EINVAL);
    // Lists the source tree to prove that no attempt left a partial copy inside it; only the
    // original sub-folder remains.
    QStringList folders;
    TB_ListSubFolders(P("tree"), folders);
    EXPECT_EQ(folders, QStringList({ P("tree/sub") }));

    // A missing target folder fails every entry and creates nothing.
    const TTB_Shell_OpResult missing = TB_CopyFilesTo({ P("tree/sub/a.jpg") }, P("nowhere"));
    EXPECT_EQ(missing.Files[0].Result.Error(), ENOENT);
    EXPECT_FALSE(Exists(P("nowhere")));
}

TEST_F(ShellOps, CopyOfAFolderReportsWhatItCouldNotCopy)
{
    Make("tree/a.jpg", "a");
    Make("tree/deep/b.jpg", "b");
    Make("tree/deep/c.jpg", "c");
    MakeDir("out");
    TTB_Shell_OpResult result;
    {
        // The second file copy fails for lack of space.
        ShellFaultInjector fault(ShellStep::Write, ENOSPC, 2);
        result = TB_CopyFilesTo({ P("tree") }, P("out"));
    }
    // A copied folder is one entry, however many files it holds. The error of a single file inside
    // it becomes the error of that entry, and the target name is set although the copy failed.
    ASSERT_EQ(result.Files.size(), 1u);
    EXPECT_EQ(result.Files[0].Outcome, fo_Failed);
    EXPECT_EQ(result.Files[0].Result.Error(), ENOSPC);
    EXPECT_EQ(result.Files[0].Target, P("out/tree"));
    // Which file meets the failing second write depends on the directory order, so the files are
    // counted and not named. Two copies mean that the run went on to the third file after the
    // failure.
    int copied = 0;
    for (const char* rel : { "out/tree/a.jpg", "out/tree/deep/b.jpg", "out/tree/deep/c.jpg" })
        copied += Exists(P(rel)) ? 1 : 0;
    EXPECT_EQ(copied, 2); // the failed copy left no partial file behind
    EXPECT_EQ(ReadFile(P("tree/deep/b.jpg")), "b");
}

TEST_F(ShellOps, MoveRenamesOnOneFileSystem)
{
    Make("m/a.jpg", "a");
    Make("m/tree/b.jpg", "b");
    MakeDir("to");
    Make("to/here2.jpg");
    const TTB_Shell_OpResult result
        = TB_MoveFilesTo({ P("m/a.jpg"), P("m/tree"), P("to/here2.jpg") }, P("to"));
    // here2.jpg already lies in the target folder, so its move is skipped and it stays where it
    // is.
    EXPECT_EQ(Outcomes(result), (std::vector { fo_Done, fo_Done, fo_Skipped }));
    EXPECT_EQ(result.Files[0].Result.Method(), MoveMethod::Renamed);
    EXPECT_EQ(ReadFile(P("to/a.jpg")), "a");
    EXPECT_EQ(ReadFile(P("to/tree/b.jpg")), "b");
    EXPECT_FALSE(Exists(P("m/a.jpg")));
    EXPECT_FALSE(Exists(P("m/tree")));
    EXPECT_TRUE(Exists(P("to/here2.jpg")));
}

TEST_F(ShellOps, MoveAcrossFileSystemsRemovesSourcesOnlyAfterTheirCopy)
{
    Make("x/tree/a.jpg", "a");
    Make("x/tree/deep/b.jpg", "b");
    Make("x/tree/deep/c.jpg", "c");
    Make("x/single.jpg", "single");
    MakeDir("y");
    TTB_Shell_OpResult result;
    {
        // Every rename crosses a file system boundary.
        ShellFaultInjector crossing(ShellStep::Renameat2, EXDEV, 0);
        result = TB_MoveFilesTo({ P("x/tree"), P("x/single.jpg") }, P("y"));
    }
    EXPECT_TRUE(result.Succeeded());
    EXPECT_EQ(result.Files[1].Result.Method(), MoveMethod::Copied);
    EXPECT_EQ(ReadFile(P("y/tree/deep/b.jpg")), "b");
    EXPECT_EQ(ReadFile(P("y/single.jpg")), "single");
    EXPECT_FALSE(Exists(P("x/tree")));
    EXPECT_FALSE(Exists(P("x/single.jpg")));

    // A copy that fails on the way keeps its source and the folder that holds it.
    Make("x/t2/a.jpg", "a");
    Make("x/t2/deep/b.jpg", "b");
    {
        ShellFaultInjector crossing(ShellStep::Renameat2, EXDEV, 0);
        // Both faults act together: renames never work, and the second file copy runs out of
        // space.
        ShellFaultInjector full(ShellStep::Write, ENOSPC, 2);
        result = TB_MoveFilesTo({ P("x/t2") }, P("y"));
    }
    EXPECT_EQ(result.Files[0].Outcome, fo_Failed);
    EXPECT_EQ(result.Files[0].Result.Error(), ENOSPC);
    // The directory order decides which file is copied first. If it is a.jpg, it ends up in y/t2
    // while b.jpg stays in x/t2/deep; otherwise it is the other way round, so the checks accept
    // both.
    const bool aMoved = Exists(P("y/t2/a.jpg"));
    // Each file is at exactly one of the two places, whole.
    EXPECT_NE(aMoved, Exists(P("x/t2/a.jpg")));
    EXPECT_NE(Exists(P("y/t2/deep/b.jpg")), Exists(P("x/t2/deep/b.jpg")));
    // One file could not be moved, so in either order the source folder has to stay.
    EXPECT_TRUE(Exists(P("x/t2")));
}

TEST_F(ShellOps, CopyProgressCountsFilesAndAbortStops)
{
    Make("p/one.jpg");
    Make("p/tree/1.jpg");
    Make("p/tree/2.jpg");
    Make("p/two.jpg");
    MakeDir("q");
    std::vector<int> percents;
    QStringList captions;
    TTB_Shell_OpOptions options;
    // The callbacks refer to local variables, which have to outlive each operation that uses these
    // options.
    options.OnProgress = [&](int percent, const QString& caption) {
        percents.push_back(percent);
        captions.append(caption);
    };
    TTB_Shell_OpResult result
        = TB_CopyFilesTo({ P("p/one.jpg"), P("p/tree"), P("p/two.jpg") }, P("q"), options);
    EXPECT_TRUE(result.Succeeded());
    ASSERT_FALSE(percents.empty());
    // Only the direction is checked: the percentage may repeat but never falls, and it ends at
    // 100.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.back(), 100);
    EXPECT_EQ(captions.back(), "Copying Files..");

    // An abort between entries: what is done stays, the rest is not tried.
    percents.clear();
    captions.clear();
    MakeDir("q2");
    bool stop = false;
    // Replaces the first callback while the rest of the options is reused. The stop flag it sets
    // is read by AbortRequested, which the first run left unset.
    options.OnProgress = [&](int percent, const QString& caption) {
        percents.push_back(percent);
        captions.append(caption);
        stop = true; // after the first entry
    };
    options.AbortRequested = [&] { return stop; };
    result = TB_CopyFilesTo({ P("p/one.jpg"), P("p/two.jpg") }, P("q2"), options);
    EXPECT_TRUE(result.Aborted);
    EXPECT_EQ(Outcomes(result), (std::vector { fo_Done, fo_NotDone }));
    EXPECT_FALSE(Exists(P("q2/two.jpg")));
    EXPECT_EQ(percents.back(), 100);
    // An aborted run closes with an empty caption, whereas the complete run above ended with its
    // normal one.
    EXPECT_EQ(captions.back(), "");
}

// ---- Clipboard ------------------------------------------------------------------------------

TEST_F(ShellOps, ClipboardCutAndCopyReadBack)
{
    // None of these files is created, so the clipboard functions have to work on names alone. The
    // trailing "/" of the folder is gone when it is read back.
    const QStringList files = { P("a.jpg"), P("folder/") };
    ASSERT_TRUE(TB_CutFilesToClipboard(files));
    QStringList read = { "stale" };
    // Starts as the opposite of the expected value, so a true can only come from the call. The
    // copy further down reverses this, as the flag is still true from the cut.
    bool isMove = false;
    TB_GetClipboardFiles(read, isMove);
    EXPECT_EQ(read, QStringList({ P("a.jpg"), P("folder") }));
    EXPECT_TRUE(isMove);

    ASSERT_TRUE(TB_CopyFilesToClipboard({ P("b.jpg") }));
    TB_GetClipboardFiles(read, isMove);
    EXPECT_EQ(read, QStringList({ P("b.jpg") }));
    EXPECT_FALSE(isMove);

    // An empty list is refused.
    EXPECT_FALSE(TB_FilesToClipboard({}, true));

    // A file manager's cut, as KDE writes it.
    auto data = std::make_unique<QMimeData>();
    // The list holds file URLs, each ended by CR LF, which are turned back into plain paths. The
    // file does not have to exist.
    data->setData(MimeUriList, "file:///home/u/DCIM/IMG_0001.JPG\r\n");
    data->setData(MimeKdeCutSelection, "1");
    // The clipboard takes ownership of the data, so the unique_ptr has to release it or it would
    // be deleted twice.
    QGuiApplication::clipboard()->setMimeData(data.release());
    TB_GetClipboardFiles(read, isMove);
    EXPECT_EQ(read, QStringList({ "/home/u/DCIM/IMG_0001.JPG" }));
    EXPECT_TRUE(isMove);

    // Nothing usable on the clipboard.
    QGuiApplication::clipboard()->setText("just text");
    TB_GetClipboardFiles(read, isMove);
    EXPECT_TRUE(read.isEmpty());
    EXPECT_FALSE(isMove);
}

// ---- Small utilities ------------------------------------------------------------------------

TEST(ShellOpsUtilities, RectanglesAndPercentages)
{
    // QRect counts both corners as inside, so x from 10 to 19 is 10 wide and y from 20 to 24 is 5
    // high.
    const QRect r(QPoint(10, 20), QPoint(19, 24));
    EXPECT_EQ(TB_RectWidth(r), 10);
    EXPECT_EQ(TB_RectHeight(r), 5);
    // The drawing rectangle moves the right and bottom edges one further, to 20 and 25, and keeps
    // the top left corner.
    const QRect draw = TB_RectToDrawRect(r);
    EXPECT_EQ(draw.right(), 20);
    EXPECT_EQ(draw.bottom(), 25);
    EXPECT_EQ(draw.topLeft(), r.topLeft());
    EXPECT_TRUE(TB_PtInRectIncl({ 19, 24 }, r));
    EXPECT_TRUE(TB_PtInRectIncl({ 10, 20 }, r));
    EXPECT_FALSE(TB_PtInRectIncl({ 20, 24 }, r));

    struct Case
    {
        int pos, min, max, percent;
    };
    // The position itself counts as done: 3 in 1..4 is 3 of 4, or 75, and 0 in 0..7 is 1 of 8,
    // where 12.5 becomes 12. A maximum below the minimum gives 0.
    for (const Case& c : { Case { 3, 1, 4, 75 }, Case { 1, 1, 1, 100 }, Case { 5, 4, 1, 0 },
                           Case { 0, 0, 7, 12 }, Case { 0, 0, 3, 25 }, Case { 1, 0, 7, 25 } }) {
        EXPECT_EQ(TB_PercentOf(c.pos, c.min, c.max), c.percent)
            << c.pos << " in " << c.min << ".." << c.max;
    }
}

TEST(ShellOpsUtilities, TextsListsAndDates)
{
    QStringList folders;
    // Folders are stored with a trailing "/", so both spellings of /a/b are the same entry. Case
    // makes a difference, and an empty name is not added.
    EXPECT_TRUE(TB_AddUniqueFolder(folders, "/a/b"));
    EXPECT_FALSE(TB_AddUniqueFolder(folders, "/a/b/"));
    EXPECT_TRUE(TB_AddUniqueFolder(folders, "/a/B")); // another folder here
    EXPECT_FALSE(TB_AddUniqueFolder(folders, ""));
    EXPECT_EQ(folders, QStringList({ "/a/b/", "/a/B/" }));

    QStringList sorted = { "/m/a/", "/m/a/b/", "/m/", "/m/c/" };
    // With true the order is descending, which puts sub-folders before the folder that holds them.
    // Ascending order puts the parent first.
    TB_SortStrings(sorted, true);
    EXPECT_EQ(sorted, QStringList({ "/m/c/", "/m/a/b/", "/m/a/", "/m/" }));
    TB_SortStrings(sorted);
    EXPECT_EQ(sorted, QStringList({ "/m/", "/m/a/", "/m/a/b/", "/m/c/" }));

    // Case and surrounding spaces are ignored on both sides, but the whole text has to match.
    EXPECT_TRUE(TB_TextInArray(" .jpg ", { ".png", " .JPG" }));
    EXPECT_FALSE(TB_TextInArray(".jpeg", { ".jpg" }));

    EXPECT_EQ(TB_CaptionsSettingsCount({}), 0);
    EXPECT_EQ(TB_CaptionsSettingsCount({ cap_ShowFileName, cap_Other4, cap_ShowRating }), 3);

    const TDateTime date = *EncodeDateTime(2016, 5, 7, 1, 2, 3, 4);
    const TDateTime time = *EncodeDateTime(1999, 1, 1, 13, 14, 15, 16);
    EXPECT_EQ(TB_DateWithTime(date, time), *EncodeDateTime(2016, 5, 7, 13, 14, 15, 16));
    // With day zero at 1899-12-30 this date is -1. For negative values the fraction still counts
    // as time of day, so 13:14:15 is about -1.55; simply adding 0.55 would give another day.
    const TDateTime early = *EncodeDateTime(1899, 12, 29, 0, 0, 0, 0); // a negative value
    EXPECT_EQ(TB_DateWithTime(early, time), *EncodeDateTime(1899, 12, 29, 13, 14, 15, 16));

    QStringList target = { "old" };
    // The function takes this pointer by reference and can change it. A null source sets the
    // pointer itself to null instead of emptying the list, and as the list is a local object, it
    // must not be deleted through it.
    QStringList* targetRef = &target;
    const QStringList source = { "x", "y" };
    TB_CopyStrings(&source, targetRef);
    EXPECT_EQ(target, source);
    TB_CopyStrings(nullptr, targetRef);
    EXPECT_EQ(targetRef, nullptr);

    // A plain colour passes unchanged, while a system colour is resolved to one that is no longer
    // a system colour.
    EXPECT_EQ(TB_ColorToRGB(clRed), clRed);
    EXPECT_FALSE(IsSystemTColor(TB_ColorToRGB(clBtnFace)));
}
