// Delete, recycle, copy and move to a folder, cut, copy and paste, and copies of internet
// addresses, on real folders below the test's private home (the trash is chosen by file system,
// so the files live on the home's one), through the real system clipboard and a local HTTP
// server. The thumbs come from a browser browsing the source folder with loading locked.

#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_RES.h"
#include "KVRComps_ThumbsBrowser_ShellProcessor.h"

#include "Clipboard.h"
#include "Prompts.h"
#include "Shell.h"
#include "TestSupport.h"
#include "TinyHttpServer.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <cerrno>

using Processor = TThumbsBrowserShellProcessor;
using Platform::PromptButton;
using TestSupport::FilesBelow;
using TestSupport::ReadFile;

namespace {

// Runs a TThumbsBrowserShellProcessor on real files and checks its answers from several sides: the
// per-entry reports, the disk, the thumbs of an attached browser, the system clipboard, the
// questions asked and the progress captions. Each test first calls Browse, which writes the source
// files, fills the browser and attaches it to the processor; scripted answers are queued before
// the operation that will ask. Expected file contents rest on Put, which by default writes a
// file's own path into it, so a file found elsewhere still tells where it came from. The fixture's
// source and target folders sit side by side in one temporary folder, so a file that escapes the
// target can be looked for next to it.
class FileOpsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        src = tmp.path() + "/src";
        dst = tmp.path() + "/dst";
        ASSERT_TRUE(QDir().mkpath(src));
        ASSERT_TRUE(QDir().mkpath(dst));
        // Keeps each caption once, in the order first seen. A test that compares with a
        // one-element list therefore demands that no other caption appeared since the list was
        // last empty, however many progress calls came.
        p.OnProgress = [this](QObject*, int, const QString& caption) {
            if (!caption.isEmpty() && !captions.contains(caption))
                captions << caption;
        };
        // The system clipboard outlives a single test, so entries left by an earlier one would
        // otherwise be seen here.
        QGuiApplication::clipboard()->clear();
    }

    // Empty bytes mean "write the path itself", so this helper cannot make an empty file. The path
    // as content makes files tell apart: a.jpg found in the target must still hold the source path
    // of a.jpg.
    void Put(const QString& path, const QByteArray& bytes = {})
    {
        ASSERT_TRUE(TestSupport::WriteFile(path, bytes.isEmpty() ? path.toUtf8() : bytes));
    }

    // Writes the files into the source folder and browses it (the loader never starts).
    void Browse(const QStringList& names)
    {
        for (const QString& n : names)
            Put(src + "/" + n);
        // The files are written before the browser starts, and the thumb count must equal the
        // number of names. Extra folders and files are therefore added by the tests only after
        // Browse.
        browser = std::make_unique<TThumbsBrowser>();
        browser->finishSetup();
        // The lock has to be in place before StartBrowsing, otherwise loading could begin with the
        // first thumbs.
        browser->LockLoading();
        browser->StartBrowsing(src);
        ASSERT_EQ(browser->ThumbsCount(), names.size());
        p.SetAttachedBrowser(browser.get());
        p.Loaded();
    }

    // Looks only below the source folder. A thumb that followed its file to another folder has to
    // be found through the browser with its new path, or through a pointer taken before the move.
    TThumbEx* Thumb(const QString& name) const { return browser->Thumbat(src + "/" + name); }

    void Select(const QStringList& names)
    {
        // Clearing first makes the selection exactly the given names; an empty list just deselects
        // everything.
        browser->DeselectAllThumbs();
        for (const QString& n : names)
            browser->SelectThumb(Thumb(n), true);
    }

    // Turns the reports into words, in report order, so that a failed comparison is readable. The
    // outcome's numeric value is the index into the table, so the words must stay in the order of
    // the enumeration's values, and a new value needs a new word.
    static QStringList Outcomes(const Processor::TTB_Shell_EntryReports& reports)
    {
        static const char* const names[] = { "done", "copied", "failed", "skipped", "notdone" };
        QStringList out;
        for (const auto& r : reports)
            out << names[int(r.Outcome)];
        return out;
    }

    // The home's file system: where the user's trash is.
    QTemporaryDir tmp { QDir::homePath() + "/fileops-XXXXXX" };
    QString src, dst;
    // Declared before the processor, so it is destroyed after the processor that is attached to
    // it.
    std::unique_ptr<TThumbsBrowser> browser;
    Processor p;
    QStringList captions;
    // Declared before the scope object that refers to it, so the scope ends while the script still
    // exists.
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped { prompts };
};

// Fetches the expected text by id from the global string manager, so the tests compare with the
// loaded resource and not with a copy of its wording.
QString Res(int id)
{
    return TB_GlobalResStrManager()->GetStr(id);
}

} // namespace

// ==== Delete and recycle =========================================================================

TEST_F(FileOpsTest, RecycleLandsInTheUsersTrashAndOnlyGoneFilesLoseTheirThumbs)
{
    Browse({ "a.jpg", "b.jpg" });
    ASSERT_TRUE(QDir().mkpath(src + "/album"));
    const auto reports
        = p.SH_OP_RecycletoBin({ src + "/a.jpg", src + "/album", "http://example.invalid/x.jpg",
                                 "***WIA***1", src + "/gone.jpg" },
                               true);

    EXPECT_EQ(Outcomes(reports),
              (QStringList { "done", "skipped", "skipped", "skipped", "skipped" }));
    // A camera entry without a camera thumb behind it is left alone.
    EXPECT_TRUE(reports[3].Error.contains("camera or device item"));
    // The trash keeps the file under files and its origin under info, in an entry of the same name
    // with .trashinfo added. Both halves are checked, because a restore needs the recorded path.
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + "/Trash";
    EXPECT_EQ(ReadFile(trash + "/files/a.jpg"), (src + "/a.jpg").toUtf8());
    const QByteArray info = ReadFile(trash + "/info/a.jpg.trashinfo");
    EXPECT_TRUE(info.contains("[Trash Info]")) << info.toStdString();
    // The path in the info entry is percent-encoded, so it is decoded before the comparison.
    EXPECT_TRUE(QUrl::fromPercentEncoding(info).contains("Path=" + src + "/a.jpg"));
    EXPECT_FALSE(QFileInfo::exists(src + "/a.jpg"));
    EXPECT_TRUE(QFileInfo(src + "/album").isDir());
    EXPECT_EQ(Thumb("a.jpg"), nullptr);
    EXPECT_NE(Thumb("b.jpg"), nullptr);
    EXPECT_TRUE(prompts.Asked().empty()); // the trash needs no confirmation
    EXPECT_EQ(captions, QStringList { Res(3002) });
}

TEST_F(FileOpsTest, WhatTheTrashRefusesIsDeletedOnlyOnTheUsersYes)
{
    Browse({ "a.jpg", "b.jpg" });
    // Makes the trash step fail with EIO, which sends both calls below to the question about
    // deleting for good.
    Platform::ShellFaultInjector noTrash(Platform::ShellStep::Trash, EIO, 0);

    prompts.AnswerButton(PromptButton::No);
    auto reports = p.SH_OP_RecycletoBin({ src + "/a.jpg", src + "/b.jpg" }, true);
    EXPECT_EQ(Outcomes(reports), (QStringList { "failed", "failed" }));
    // One question covers both files. No leaves each of them in place and reported as failed,
    // since the trash did refuse them.
    ASSERT_EQ(prompts.Asked().size(), 1u);
    // The preset button is No, so simply confirming the dialog does not destroy files.
    EXPECT_EQ(prompts.Asked()[0].defaultButton, PromptButton::No);
    EXPECT_TRUE(QFileInfo::exists(src + "/a.jpg"));
    EXPECT_TRUE(QFileInfo::exists(src + "/b.jpg"));
    EXPECT_EQ(browser->ThumbsCount(), 2);

    prompts.AnswerButton(PromptButton::Yes);
    // Only b.jpg is selected, so the Yes must not reach a.jpg, which was refused by the trash in
    // the first round too.
    Select({ "b.jpg" });
    reports = p.SH_OP_RecycletoBin_Selected();
    EXPECT_EQ(Outcomes(reports), QStringList { "done" });
    EXPECT_FALSE(QFileInfo::exists(src + "/b.jpg"));
    EXPECT_EQ(Thumb("b.jpg"), nullptr);
    EXPECT_NE(Thumb("a.jpg"), nullptr);
    EXPECT_TRUE(prompts.Clean());
}

TEST_F(FileOpsTest, DeleteAsksFirstAndNoDeletesNothing)
{
    Browse({ "a.jpg", "b.jpg" });
    Select({ "a.jpg" });
    prompts.AnswerButton(PromptButton::No);
    auto reports = p.SH_OP_Delete_Selected();
    // A refused delete is "notdone", unlike the "failed" of a file that the trash would not take.
    EXPECT_EQ(Outcomes(reports), QStringList { "notdone" });
    EXPECT_TRUE(QFileInfo::exists(src + "/a.jpg"));
    EXPECT_NE(Thumb("a.jpg"), nullptr);

    const QDir trash(qEnvironmentVariable("XDG_DATA_HOME") + "/Trash/files");
    // Counted before the delete and compared afterwards, not expected to be zero, because other
    // tests can leave files in the same trash. An equal count shows that the file was deleted and
    // not recycled.
    const qsizetype inTrash = trash.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size();
    prompts.AnswerButton(PromptButton::Yes);
    reports = p.SH_OP_Delete_Selected();
    EXPECT_EQ(Outcomes(reports), QStringList { "done" });
    EXPECT_FALSE(QFileInfo::exists(src + "/a.jpg"));
    EXPECT_EQ(Thumb("a.jpg"), nullptr);
    EXPECT_EQ(trash.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), inTrash);
    EXPECT_EQ(prompts.Asked().size(), 2u);
    // The progress says what is done.
    EXPECT_EQ(captions, QStringList { Res(3001) });
    EXPECT_TRUE(prompts.Clean());
}

// ==== Copy and move to a folder ==================================================================

TEST_F(FileOpsTest, CopyAndMoveOfAMixedListReportEachEntry)
{
    Browse({ "a.jpg", "b.jpg" });
    ASSERT_TRUE(QDir().mkpath(src + "/album"));
    // A plain file, a folder, a missing file and another plain file: the last one shows that the
    // skipped entries do not stop the rest of the list.
    const QStringList list { src + "/a.jpg", src + "/album", src + "/vanished.jpg",
                             src + "/b.jpg" };
    struct Case
    {
        bool move;
        QString caption;
        bool sourcesStay;
    };
    // The copy must run first, because the move takes the source files away.
    for (const Case& c : { Case { false, Res(3004), true }, Case { true, Res(3003), false } }) {
        SCOPED_TRACE(c.move ? "move" : "copy");
        // Starts each round with an empty target. Without it the move would meet the copies of the
        // first round and ask about the clashes.
        QDir(dst).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dst));
        captions.clear();
        const auto reports
            = c.move ? p.SH_OP_MovetoFolder(dst, list) : p.SH_OP_CopytoFolder(dst, list);
        EXPECT_EQ(Outcomes(reports), (QStringList { "done", "skipped", "skipped", "done" }));
        EXPECT_EQ(reports[0].Target, dst + "/a.jpg");
        // The folder and the missing file are both "skipped"; the error code ENOENT marks the
        // missing one.
        EXPECT_EQ(reports[2].ErrorCode, ENOENT);
        EXPECT_EQ(FilesBelow(dst), (QStringList { "a.jpg", "b.jpg" }));
        EXPECT_EQ(ReadFile(dst + "/b.jpg"), (src + "/b.jpg").toUtf8());
        EXPECT_EQ(QFileInfo::exists(src + "/a.jpg"), c.sourcesStay);
        EXPECT_EQ(captions, QStringList { c.caption });
    }
    EXPECT_TRUE(prompts.Clean());
}

TEST_F(FileOpsTest, AMovedThumbFollowsTheNameItReallyGot)
{
    Browse({ "a.jpg", "b.jpg", "c.jpg" });
    Put(dst + "/a.jpg", "older");
    Put(dst + "/b.jpg", "older");
    // The target is browsed as well, so the thumb of a moved file has a place to stay and takes
    // the new path. The last part of this test shows the other case.
    browser->Paths_Add(dst);

    // The files go from the last to the first: c (no clash), then b (skip), then a (keep both).
    prompts.AnswerButton(PromptButton::No).AnswerButton(PromptButton::Yes);
    // The pointers are taken before the move and used after it, which shows that the same thumb
    // objects changed their paths and were not replaced.
    TThumbEx* a = Thumb("a.jpg");
    TThumbEx* b = Thumb("b.jpg");
    TThumbEx* c = Thumb("c.jpg");
    Select({ "a.jpg", "b.jpg", "c.jpg" });
    const auto reports = p.SH_OP_MovetoFolder_Selected(dst);
    ASSERT_EQ(reports.size(), 3u);
    QStringList outcomes;
    // Source and outcome are joined and then sorted, so the check does not depend on the order in
    // which the files were processed.
    for (const auto& r : reports)
        outcomes << r.Source + ":" + Outcomes({ r }).first();
    outcomes.sort();
    EXPECT_EQ(outcomes,
              (QStringList { src + "/a.jpg:done", src + "/b.jpg:skipped", src + "/c.jpg:done" }));
    EXPECT_EQ(ReadFile(dst + "/a.jpg"), "older");
    // Keep both leaves the older a.jpg alone and gives the newcomer the name a_1.jpg; the thumb
    // must carry that name and not the one first asked for.
    EXPECT_EQ(ReadFile(dst + "/a_1.jpg"), (src + "/a.jpg").toUtf8());
    EXPECT_EQ(a->SourceFileName(), dst + "/a_1.jpg");
    EXPECT_EQ(b->SourceFileName(), src + "/b.jpg");
    EXPECT_TRUE(QFileInfo::exists(src + "/b.jpg"));
    EXPECT_EQ(c->SourceFileName(), dst + "/c.jpg");
    EXPECT_TRUE(prompts.Clean());

    // A folder that is not browsed: the moved file's thumb leaves.
    const QString other = tmp.path() + "/other";
    ASSERT_TRUE(QDir().mkpath(other));
    // The selection is cleared and c is then selected by pointer, because Select looks below the
    // source folder and c now belongs to the target.
    Select({});
    browser->SelectThumb(c, true);
    EXPECT_EQ(Outcomes(p.SH_OP_MovetoFolder_Selected(other)), QStringList { "done" });
    EXPECT_TRUE(QFileInfo::exists(other + "/c.jpg"));
    EXPECT_EQ(browser->Thumbat(dst + "/c.jpg"), nullptr);
    // Of three thumbs, c has left. The two others are a, now a_1.jpg in the target, and b, which
    // never moved.
    EXPECT_EQ(browser->ThumbsCount(), 2);
}

// ==== Clipboard ==================================================================================

TEST_F(FileOpsTest, CutThenPasteMovesAFolderWithItsContentAndEmptiesTheClipboard)
{
    Browse({ "a.jpg" });
    Put(src + "/album/x.jpg");
    Put(src + "/album/inner/y.jpg");

    ASSERT_TRUE(p.SH_OP_Cut_TO_ClipBoard({ src + "/album" }));
    // A file manager reads it as a cut.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    // The first line of this format is the verb, cut or copy, and the encoded file addresses
    // follow.
    const QByteArray gnome = data->data(Platform::MimeGnomeCopiedFiles);
    EXPECT_TRUE(gnome.startsWith("cut\n")) << gnome.toStdString();
    EXPECT_TRUE(gnome.contains(QUrl::fromLocalFile(src + "/album").toEncoded()));
    EXPECT_EQ(p.SH_OP_GetClipboardFileCount(), 1);

    const auto reports = p.SH_OP_Paste_FromClipboardToFolder(dst);
    EXPECT_EQ(Outcomes(reports), QStringList { "done" });
    EXPECT_EQ(FilesBelow(dst), (QStringList { "album/inner/y.jpg", "album/x.jpg" }));
    EXPECT_FALSE(QFileInfo::exists(src + "/album"));
    // Both views must be empty after a completed cut: the system clipboard here and the
    // processor's own list below. A second paste then has nothing to work on and returns no
    // reports.
    EXPECT_TRUE(Platform::ReadClipboardFiles().files.isEmpty());
    EXPECT_FALSE(p.SH_OP_ClipboardHasFiles());
    EXPECT_TRUE(p.SH_OP_Paste_FromClipboardToFolder(dst).empty());
}

TEST_F(FileOpsTest, CopyIsReadAsAFileManagerWouldAndPasteKeepsBothOnAClash)
{
    Browse({ "a.jpg", "b.jpg" });
    Select({ "a.jpg", "b.jpg" });
    ASSERT_TRUE(p.SH_OP_Copy_TO_ClipBoard_Selected());
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    QStringList uris;
    for (const QUrl& u : data->urls())
        uris << u.toLocalFile();
    // Sorted because only the set of files matters here, not their order on the clipboard.
    uris.sort();
    EXPECT_EQ(uris, (QStringList { src + "/a.jpg", src + "/b.jpg" }));
    EXPECT_TRUE(data->data(Platform::MimeGnomeCopiedFiles).startsWith("copy\n"));

    Put(dst + "/a.jpg", "older");
    // One answer is enough: only a.jpg clashes and becomes a_1.jpg, while b.jpg goes in under its
    // own name.
    prompts.AnswerButton(PromptButton::Yes);
    const auto reports = p.SH_OP_Paste_FromClipboardToFolder(dst);
    EXPECT_EQ(Outcomes(reports), (QStringList { "done", "done" }));
    EXPECT_EQ(FilesBelow(dst), (QStringList { "a.jpg", "a_1.jpg", "b.jpg" }));
    EXPECT_EQ(ReadFile(dst + "/a.jpg"), "older");
    EXPECT_TRUE(QFileInfo::exists(src + "/a.jpg"));
    // Copied entries stay for another paste, and the clipboard keeps them.
    EXPECT_TRUE(p.SH_OP_ClipboardHasFiles());
    EXPECT_EQ(Platform::ReadClipboardFiles().files.size(), 2);
    EXPECT_TRUE(prompts.Clean());
}

TEST_F(FileOpsTest, AFileManagersCutIsPastedAsAMove)
{
    Browse({ "a.jpg" });
    const QString there = tmp.path() + "/elsewhere";
    Put(there + "/m.jpg");
    Put(there + "/n.jpg");
    auto data = std::make_unique<QMimeData>();
    // Only this one format is set, with no ordinary list of addresses beside it, so both the verb
    // and the files have to be read from it.
    data->setData(Platform::MimeGnomeCopiedFiles,
                  "cut\n" + QUrl::fromLocalFile(there + "/m.jpg").toEncoded() + "\n"
                      + QUrl::fromLocalFile(there + "/n.jpg").toEncoded());
    // The clipboard takes ownership of the data, hence the release.
    QGuiApplication::clipboard()->setMimeData(data.release());
    // The processor was never told to cut anything; its record must pick up the two files from the
    // system clipboard.
    ASSERT_EQ(p.Clipboard_Rcd().Count(), 2);

    const auto reports = p.SH_OP_Paste_FromClipboardToFolder(dst);
    EXPECT_EQ(Outcomes(reports), (QStringList { "done", "done" }));
    EXPECT_EQ(FilesBelow(dst), (QStringList { "m.jpg", "n.jpg" }));
    EXPECT_TRUE(FilesBelow(there).isEmpty());
    EXPECT_FALSE(p.SH_OP_ClipboardHasFiles());
}

TEST_F(FileOpsTest, AFolderNeverGoesIntoItselfOrBelowItself)
{
    Browse({ "a.jpg" });
    Put(src + "/album/inner/y.jpg");
    // Four rounds: copy and cut, each into the folder itself and into a folder below it.
    for (const bool cut : { false, true }) {
        for (const QString& into : { src + "/album", src + "/album/inner" }) {
            SCOPED_TRACE((cut ? "cut into " : "copy into ") + into.toStdString());
            // The paste of the previous round failed and can leave its entry behind; clearing lets
            // each round start with only its own.
            p.Clipboard_Rcd().ClearClip();
            ASSERT_TRUE(cut ? p.SH_OP_Cut_TO_ClipBoard({ src + "/album" })
                            : p.SH_OP_Copy_TO_ClipBoard({ src + "/album" }));
            const auto reports = p.SH_OP_Paste_FromClipboardToFolder(into);
            EXPECT_EQ(Outcomes(reports), QStringList { "failed" });
            EXPECT_EQ(reports[0].ErrorCode, EINVAL);
            // The tree must be unchanged even after a cut: no partial copy inside it and nothing
            // removed.
            EXPECT_EQ(FilesBelow(src + "/album"), QStringList { "inner/y.jpg" });
        }
    }
}

TEST_F(FileOpsTest, ACutEntryThatWasNotMovedStaysCutForAnotherPaste)
{
    Browse({ "a.jpg" });
    Put(src + "/album/inner/y.jpg");
    ASSERT_TRUE(p.SH_OP_Cut_TO_ClipBoard({ src + "/album", src + "/a.jpg" }));
    // The folder cannot go into itself; the file can.
    const auto reports = p.SH_OP_Paste_FromClipboardToFolder(src + "/album");
    EXPECT_EQ(Outcomes(reports), (QStringList { "failed", "done" }));
    // Two entries were cut and one was moved, so one remains. The system clipboard is rewritten to
    // match: still a cut, with the folder and without the file.
    EXPECT_EQ(p.SH_OP_GetClipboardFileCount(), 1);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    const QByteArray gnome = data->data(Platform::MimeGnomeCopiedFiles);
    EXPECT_TRUE(gnome.startsWith("cut\n")) << gnome.toStdString();
    EXPECT_TRUE(gnome.contains(QUrl::fromLocalFile(src + "/album").toEncoded()));
    EXPECT_FALSE(gnome.contains(QUrl::fromLocalFile(src + "/a.jpg").toEncoded()));

    // Pasted again where it can go, it moves, and the clipboard is emptied.
    EXPECT_EQ(Outcomes(p.SH_OP_Paste_FromClipboardToFolder(dst)), QStringList { "done" });
    // The folder arrives with a.jpg inside, because the first paste had moved that file into it.
    EXPECT_EQ(FilesBelow(dst), (QStringList { "album/a.jpg", "album/inner/y.jpg" }));
    EXPECT_FALSE(p.SH_OP_ClipboardHasFiles());
    EXPECT_TRUE(Platform::ReadClipboardFiles().files.isEmpty());
}

// ==== Internet addresses =========================================================================

TEST_F(FileOpsTest, AddressesAreDownloadedUnderTheirDecodedNameInsideTheFolderOnly)
{
    Browse({ "a.jpg" });
    const QByteArray body(3000, 'p');
    QByteArray jpeg;
    {
        // The buffer writes into the byte array and is gone at the end of this block, before the
        // server hands the bytes out.
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QImage picture(32, 24, QImage::Format_RGB32);
        picture.fill(Qt::darkRed);
        ASSERT_TRUE(picture.save(&buffer, "JPEG"));
    }
    // The handler refers to the bodies above by reference, so they must be declared before the
    // server and outlive it. The space after each path makes the whole path match; other requests
    // get the 3000-byte body.
    TestSupport::TinyHttpServer server([&](const QByteArray& line) -> QByteArray {
        if (line.startsWith("GET /pic.jpg "))
            return TestSupport::TinyHttpServer::Response(200, jpeg);
        if (line.startsWith("GET /big "))
            return TestSupport::TinyHttpServer::Response(200, QByteArray(5000, 'b'));
        return TestSupport::TinyHttpServer::Response(200, body);
    });
    // Four names to decode: "My Photo.jpg"; "/../x.jpg", which appended as it stands would land
    // beside the target folder; "..", which names no file; and a plain name whose body is too
    // large.
    const QStringList urls { server.Url("/pics/My%20Photo.jpg"), server.Url("/x/%2F..%2Fx.jpg"),
                             server.Url("/y/%2E%2E"), server.Url("/big") };
    p.UrlDownloadOptions.timeoutMs = 10000;
    // The limit lies between the two body sizes: 3000 bytes pass, 5000 bytes end in EFBIG.
    p.UrlDownloadOptions.maxBytes = 4000;
    const auto reports = p.SH_OP_CopytoFolder(dst, urls);

    EXPECT_EQ(Outcomes(reports), (QStringList { "done", "done", "skipped", "failed" }));
    EXPECT_EQ(reports[0].Target, dst + "/My Photo.jpg");
    EXPECT_EQ(ReadFile(dst + "/My Photo.jpg"), body);
    // The exact name chosen for the second address is left open; what counts is that it lies
    // inside the folder and holds the served bytes.
    EXPECT_TRUE(Processor::SH_IsTargetInsideFolder(reports[1].Target, dst))
        << reports[1].Target.toStdString();
    EXPECT_EQ(ReadFile(reports[1].Target), body);
    EXPECT_EQ(reports[3].ErrorCode, EFBIG);
    // Nothing else, not even a hidden leftover, and nothing outside the folder.
    EXPECT_EQ(QDir(dst).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
              2);
    // This is where "/../x.jpg" would have ended up if it had been joined to the target unchanged.
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/x.jpg"));
    EXPECT_EQ(captions, QStringList { Res(3004) });

    // A move can only copy them: asked first, and No downloads nothing.
    QDir(dst).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(dst));
    prompts.AnswerButton(PromptButton::No);
    // Refusing the question gives "skipped" and not "failed", and the folder stays empty.
    EXPECT_EQ(Outcomes(p.SH_OP_MovetoFolder(dst, { urls[0] })), QStringList { "skipped" });
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(prompts.Asked()[0].text, Res(3010));
    EXPECT_TRUE(FilesBelow(dst).isEmpty());

    // A pasted address is saved in its own format.
    ASSERT_TRUE(p.SH_OP_Copy_TO_ClipBoard({ server.Url("/pic.jpg") }));
    const auto pasted = p.SH_OP_Paste_FromClipboardToFolder(dst);
    EXPECT_EQ(Outcomes(pasted), QStringList { "done" });
    EXPECT_EQ(FilesBelow(dst), QStringList { "pic.jpg" });
    // Decoding the saved file and finding 32 by 24 pixels shows that the picture arrived whole
    // enough to be read as an image.
    EXPECT_EQ(QImage(dst + "/pic.jpg").size(), QSize(32, 24));
    EXPECT_TRUE(prompts.Clean());
}
