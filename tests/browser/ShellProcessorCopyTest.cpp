// Copy and move of picked files under new names: name clashes, type folders, file dates,
// case-only renames, aborts and injected file-system faults. Real files in temporary folders;
// the thumbs come from a browser browsing the source folder with loading locked.

#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_ShellProcessor.h"

#include "DateTime.h"
#include "Shell.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/resource.h>

using Processor = TThumbsBrowserShellProcessor;

namespace {

struct Event
{
    QString kind; // "copied", "moved", "folder", "progress"
    QString a;
    QString b;
};

class CopyMoveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        src = tmp.path() + "/src";
        dst = tmp.path() + "/dst";
        ASSERT_TRUE(QDir().mkpath(src));
        ASSERT_TRUE(QDir().mkpath(dst));
        p.OnRenamedCopiedFile = [this](const QString& a, const QString& b) {
            events.push_back({ "copied", a, b });
        };
        p.OnRenamedFile = [this](const QString& a, const QString& b) {
            events.push_back({ "moved", a, b });
        };
        p.OnCreatedFolder = [this](QObject*, const QString& f) {
            events.push_back({ "folder", f, {} });
        };
        p.OnProgress = [this](QObject*, int per, const QString& caption) {
            events.push_back({ "progress", QString::number(per), caption });
        };
        rule.RenameOptions = rf_donotrename;
    }

    // Writes the source files and browses them (the loader never starts, so the thumbs keep
    // what the tests give them).
    void Browse(const QStringList& names)
    {
        for (const QString& n : names)
            ASSERT_TRUE(TestSupport::WriteFile(src + "/" + n, ("content of " + n).toUtf8()));
        browser = std::make_unique<TThumbsBrowser>();
        browser->finishSetup();
        browser->LockLoading();
        browser->StartBrowsing(src);
        ASSERT_EQ(browser->ThumbsCount(), names.size());
        p.SetAttachedBrowser(browser.get());
    }

    TThumbEx* Thumb(const QString& name) { return browser->Thumbat(src + "/" + name); }

    Processor::TTB_Shell_EntryReports CopyAll(const QString& to, bool typeFolder = false,
                                              bool dates = false, bool changeNames = false)
    {
        return p.SH_OP_CopyRename(false, rule, folderRule, to, typeFolder, dates, omPickAll,
                                  IfNo_condition, changeNames);
    }

    std::vector<Event> Events(const QString& kind) const
    {
        std::vector<Event> out;
        for (const Event& e : events)
            if (e.kind == kind)
                out.push_back(e);
        return out;
    }

    QTemporaryDir tmp;
    QString src, dst;
    std::unique_ptr<TThumbsBrowser> browser;
    Processor p;
    TTB_Shell_FileRenameFormat rule;
    TTB_Shell_FolderRenameFormat folderRule;
    std::vector<Event> events;
};

QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                  QDir::Name);
}

} // namespace

TEST_F(CopyMoveTest, ANameClashTakesTheNextFreeNameAndNeverOverwrites)
{
    Browse({ "IMG_1.jpg" });
    ASSERT_TRUE(TestSupport::WriteFile(dst + "/IMG_1.jpg", "older import"));

    auto r1 = CopyAll(dst);
    auto r2 = CopyAll(dst);
    ASSERT_EQ(r1.size(), 1u);
    EXPECT_EQ(r1[0].Outcome, Processor::eo_Done);
    EXPECT_EQ(r1[0].Target, dst + "/IMG_1_1.jpg");
    EXPECT_EQ(r2[0].Target, dst + "/IMG_1_2.jpg");
    EXPECT_EQ(TestSupport::ReadFile(dst + "/IMG_1.jpg"), "older import");
    EXPECT_EQ(TestSupport::ReadFile(dst + "/IMG_1_2.jpg"), "content of IMG_1.jpg");
    const auto copied = Events("copied");
    ASSERT_EQ(copied.size(), 2u);
    EXPECT_EQ(copied[0].a, src + "/IMG_1.jpg");
    EXPECT_EQ(copied[0].b, dst + "/IMG_1_1.jpg");
    // The thumbs still show the sources unless asked otherwise.
    EXPECT_EQ(Thumb("IMG_1.jpg")->SourceFileName(), src + "/IMG_1.jpg");

    // A name that appears after any check, at the moment the copy creates it, is left alone:
    // the exclusive creation itself moves on to the next name.
    {
        Platform::ShellFaultInjector appear(Platform::ShellStep::OpenTarget, 0, 1, [&] {
            TestSupport::WriteFile(dst + "/IMG_1_3.jpg", "appeared meanwhile");
        });
        auto r3 = CopyAll(dst);
        EXPECT_EQ(r3[0].Target, dst + "/IMG_1_4.jpg");
    }
    EXPECT_EQ(TestSupport::ReadFile(dst + "/IMG_1_3.jpg"), "appeared meanwhile");

    // With bChangeThumbsNames the thumb follows its copy.
    TThumbEx* thumb = Thumb("IMG_1.jpg");
    auto r4 = CopyAll(dst, false, false, true);
    EXPECT_EQ(thumb->SourceFileName(), r4[0].Target);
    EXPECT_EQ(thumb->SourceFileNameShort(), "IMG_1_5.jpg");
}

TEST_F(CopyMoveTest, ACopyOntoItsOwnSourceIsSkippedAndReported)
{
    // Into the folder it reads from, named or reached through a link: no second file appears.
    Browse({ "IMG_1.jpg", "IMG_2.jpg" });
    const QString link = tmp.path() + "/link";
    ASSERT_TRUE(QFile::link(src, link));
    for (const QString& into : { src, link }) {
        SCOPED_TRACE(into.toStdString());
        events.clear();
        const auto reports = CopyAll(into);
        ASSERT_EQ(reports.size(), 2u);
        for (const auto& r : reports) {
            EXPECT_EQ(r.Outcome, Processor::eo_Skipped);
            EXPECT_FALSE(r.Error.isEmpty());
            EXPECT_TRUE(r.Source.startsWith(src + "/IMG_"));
        }
        EXPECT_EQ(Entries(src), (QStringList { "IMG_1.jpg", "IMG_2.jpg" }));
        EXPECT_TRUE(Events("copied").empty());
        EXPECT_EQ(Events("progress").size(), 2u);
    }
    // The same copy that names another place is made.
    const auto typed = CopyAll(src, true);
    EXPECT_EQ(typed[0].Outcome, Processor::eo_Done);
    EXPECT_EQ(Entries(src + "/jpg"), (QStringList { "IMG_1.jpg", "IMG_2.jpg" }));
}

TEST_F(CopyMoveTest, TheTypeFolderFollowsItsCapitalizationAndReportsTheFoldersItMakes)
{
    Browse({ "IMG_1.jpg" });
    const struct
    {
        bool capitalized;
        QString folder;
    } cases[] = { { true, "JPG" }, { false, "jpg" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        events.clear();
        folderRule.TypeFolder_Capitalized = c.capitalized;
        const QString day = dst + "/2016-05-12-" + c.folder;
        auto reports = CopyAll(day, true);
        ASSERT_EQ(reports.size(), 1u);
        const QString expected = day + "/" + c.folder + "/IMG_1.jpg";
        EXPECT_EQ(reports[0].Target, expected);
        EXPECT_TRUE(QFileInfo::exists(expected));
        const auto folders = Events("folder");
        ASSERT_EQ(folders.size(), 2u);
        EXPECT_EQ(folders[0].a, day); // outermost first
        EXPECT_EQ(folders[1].a, day + "/" + c.folder);
    }
    // A name without extension keeps its folder; nothing is made.
    QStringList made;
    EXPECT_EQ(Processor::InsertTypeFolder(dst + "/notes", true, true, &made), dst + "/notes");
    EXPECT_TRUE(made.isEmpty());
}

TEST_F(CopyMoveTest, CopiedFileDatesComeFromAUsableExifDateElseFromTheFile)
{
    Browse({ "exif.jpg", "none.jpg", "old.jpg" });
    const QDateTime fileTime(QDate(2020, 3, 4), QTime(5, 6, 7));
    const QDateTime exifTime(QDate(2016, 5, 12), QTime(10, 0, 0));
    for (const char* n : { "exif.jpg", "none.jpg", "old.jpg" }) {
        TThumbEx* t = Thumb(n);
        ASSERT_NE(t, nullptr);
        t->SetSourceFileDate(*Platform::FromQDateTime(fileTime));
    }
    Thumb("exif.jpg")->SetSourceHasExif(true);
    Thumb("exif.jpg")->SetSourceExifFileDate(*Platform::FromQDateTime(exifTime));
    Thumb("old.jpg")->SetSourceHasExif(true);
    Thumb("old.jpg")->SetSourceExifFileDate(
        *Platform::FromQDateTime(QDateTime(QDate(1960, 1, 1), QTime(0, 0))));
    rule.UseExifDate = true;

    CopyAll(dst, false, true);
    EXPECT_EQ(QFileInfo(dst + "/exif.jpg").lastModified(), exifTime);
    EXPECT_EQ(QFileInfo(dst + "/none.jpg").lastModified(), fileTime);
    EXPECT_EQ(QFileInfo(dst + "/old.jpg").lastModified(), fileTime); // 1960 < MinExifYear

    // Without UseExifDate the file date wins even over a usable EXIF date.
    rule.UseExifDate = false;
    auto again = CopyAll(dst, false, true);
    for (const auto& r : again)
        EXPECT_EQ(QFileInfo(r.Target).lastModified(), fileTime) << r.Target.toStdString();
}

TEST_F(CopyMoveTest, AnAbortRaisesOneFinalProgressAndNothingAfterIt)
{
    Browse({ "a.jpg", "b.jpg", "c.jpg" });
    p.OnProgress = [this](QObject*, int per, const QString& caption) {
        events.push_back({ "progress", QString::number(per), caption });
        p.AbortProcess();
    };
    auto reports = CopyAll(dst);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].Outcome, Processor::eo_Done);
    EXPECT_EQ(reports[1].Outcome, Processor::eo_NotDone);
    EXPECT_EQ(reports[2].Outcome, Processor::eo_NotDone);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, "copied");
    EXPECT_EQ(events[1].a, "33");
    EXPECT_EQ(events[1].b, "Copying Files..");
    EXPECT_EQ(events[2].a, "100");
    EXPECT_EQ(events[2].b, "");
    EXPECT_TRUE(p.Aborted());
    EXPECT_EQ(Entries(dst).size(), 1);
}

// An abort while a batch is written (the writing's progress pumps events in the program): no
// copy of the batch takes its name, nothing is told or left behind (neither a hidden copy nor the
// folder made for them), and the entry that failed before the abort keeps its failure.
TEST_F(CopyMoveTest, AnAbortWhileABatchIsWrittenNamesNoCopyAndKeepsEarlierFailures)
{
    Browse({ "a.jpg", "b.jpg", "c.jpg", "d.jpg" });
    ASSERT_TRUE(QFile::remove(src + "/b.jpg")); // gone since it was browsed: its copy fails
    std::vector<int> written;
    p.OnWriteProgress = [&](QObject*, int per, const QString&) {
        written.push_back(per);
        if (written.size() == 3)
            p.AbortProcess();
    };
    auto reports = CopyAll(dst, true);
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(written, (std::vector<int> { 25, 50, 75 }));
    EXPECT_EQ(reports[0].Outcome, Processor::eo_NotDone);
    EXPECT_EQ(reports[1].Outcome, Processor::eo_Failed);
    EXPECT_EQ(reports[1].ErrorCode, ENOENT);
    EXPECT_EQ(reports[2].Outcome, Processor::eo_NotDone);
    EXPECT_EQ(reports[3].Outcome, Processor::eo_NotDone);
    EXPECT_TRUE(Events("copied").empty());
    EXPECT_TRUE(Events("folder").empty());
    ASSERT_EQ(Events("progress").size(), 1u);
    EXPECT_EQ(Events("progress")[0].a, "100");
    EXPECT_TRUE(Entries(dst).isEmpty()) << Entries(dst).join(", ").toStdString();
    EXPECT_EQ(Entries(src), (QStringList { "a.jpg", "c.jpg", "d.jpg" }));
}

// A run longer than one batch of durable copies tells every copy once, in list order, each
// followed by its own progress, and leaves nothing hidden behind.
TEST_F(CopyMoveTest, ARunOfManyCopiesTellsEachInOrderAsItsOwnStep)
{
    QStringList names;
    for (int i = 0; i < 150; ++i)
        names << QStringLiteral("IMG_%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
    Browse(names);
    // A batch holds a quarter of the descriptors the process may open: under a limit of 400 the
    // run takes two batches.
    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const struct rlimit lowered { 400, limit.rlim_max };
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    auto reports = [&] {
        const auto restore = qScopeGuard([&limit] { (void)::setrlimit(RLIMIT_NOFILE, &limit); });
        EXPECT_EQ(Platform::CopyBatch::MostCopies(), 100);
        Platform::ShellFaultInjector syncs(Platform::ShellStep::SyncFileSystem, 0, 0);
        auto run = CopyAll(dst);
        EXPECT_EQ(syncs.Hits(), 2); // one for each batch's copies
        return run;
    }();
    ASSERT_EQ(reports.size(), size_t(names.size()));
    ASSERT_EQ(events.size(), 2 * reports.size());
    for (size_t k = 0; k < reports.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(reports[k].Outcome, Processor::eo_Done);
        EXPECT_EQ(events[2 * k].kind, "copied");
        EXPECT_EQ(events[2 * k].a, reports[k].Source);
        EXPECT_EQ(events[2 * k].b, reports[k].Target);
        EXPECT_EQ(TestSupport::ReadFile(reports[k].Target),
                  "content of " + QFileInfo(reports[k].Source).fileName().toUtf8());
        EXPECT_EQ(events[2 * k + 1].kind, "progress");
        EXPECT_EQ(events[2 * k + 1].a,
                  QString::number(Processor::ProgressPercent(int(k), int(reports.size()))));
    }
    EXPECT_EQ(Entries(dst).size(), names.size()); // no hidden file stays
}

TEST_F(CopyMoveTest, AFailedCopyLeavesNoPartialFileAndRaisesNoEvent)
{
    Browse({ "a.jpg" });
    {
        Platform::ShellFaultInjector full(Platform::ShellStep::Write, ENOSPC);
        auto reports = CopyAll(dst);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].Outcome, Processor::eo_Failed);
        EXPECT_FALSE(reports[0].Error.isEmpty());
    }
    EXPECT_TRUE(Entries(dst).isEmpty());
    EXPECT_TRUE(Events("copied").empty());
    EXPECT_EQ(Events("progress").size(), 1u); // the progress still advances
    EXPECT_TRUE(QFileInfo::exists(src + "/a.jpg"));
}

// The bytes of a copy are written by the batch's writers while the run goes on: a copy whose
// writing fails there (its type folder could not be made: a file holds that name) is told in its
// place as a failure, with no event and nothing left, and the copies around it as done, in order.
TEST_F(CopyMoveTest, ACopyThatFailsWhileWrittenIsToldInItsPlace)
{
    Browse({ "a.jpg", "b.png", "c.jpg" });
    folderRule.TypeFolder_Capitalized = false;
    ASSERT_TRUE(TestSupport::WriteFile(dst + "/png", "a file where the folder would go"));
    const auto reports = CopyAll(dst, true);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].Outcome, Processor::eo_Done);
    EXPECT_EQ(reports[1].Outcome, Processor::eo_Failed);
    EXPECT_EQ(reports[1].ErrorCode, ENOTDIR);
    EXPECT_FALSE(reports[1].Error.isEmpty());
    EXPECT_EQ(reports[2].Outcome, Processor::eo_Done);
    std::vector<QString> told;
    for (const Event& e : events)
        if (e.kind != "folder")
            told.push_back(e.kind + " " + (e.kind == "copied" ? QFileInfo(e.b).fileName() : e.a));
    EXPECT_EQ(told,
              (std::vector<QString> { "copied a.jpg", "progress 33", "progress 67", "copied c.jpg",
                                      "progress 100" }));
    EXPECT_EQ(Entries(dst + "/jpg"), (QStringList { "a.jpg", "c.jpg" }));
    EXPECT_EQ(Entries(dst), (QStringList { "jpg", "png" }));
}

TEST_F(CopyMoveTest, AMoveWhoseSourceCannotGoIsReportedAsACopy)
{
    Browse({ "a.jpg", "b.jpg" });
    TThumbEx* a = Thumb("a.jpg");
    TThumbEx* b = Thumb("b.jpg");
    {
        // Across file systems, and the source then refuses to be removed: both files exist.
        Platform::ShellFaultInjector otherDisk(Platform::ShellStep::Renameat2, EXDEV, 1);
        Platform::ShellFaultInjector stuck(Platform::ShellStep::UnlinkSource, EACCES, 1);
        browser->SelectThumb(a, true);
        auto reports
            = p.SH_OP_Rename(false, rule, folderRule, dst, false, omPickSelected, IfNo_condition);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].Outcome, Processor::eo_Copied);
    }
    EXPECT_TRUE(QFileInfo::exists(src + "/a.jpg"));
    EXPECT_EQ(TestSupport::ReadFile(dst + "/a.jpg"), "content of a.jpg");
    ASSERT_EQ(Events("copied").size(), 1u);
    EXPECT_EQ(Events("copied")[0].b, dst + "/a.jpg");
    EXPECT_TRUE(Events("moved").empty());

    // A plain move: the source goes, the thumb follows, OnRenamedFile is raised.
    EXPECT_EQ(a->SourceFileName(), dst + "/a.jpg"); // the thumb follows the copy
    browser->SelectThumb(a, false);
    browser->SelectThumb(b, true);
    auto moved
        = p.SH_OP_Rename(false, rule, folderRule, dst, false, omPickSelected, IfNo_condition);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].Outcome, Processor::eo_Done);
    EXPECT_FALSE(QFileInfo::exists(src + "/b.jpg"));
    EXPECT_EQ(b->SourceFileName(), dst + "/b.jpg");
    ASSERT_EQ(Events("moved").size(), 1u);
    EXPECT_EQ(Events("moved")[0].a, src + "/b.jpg");
}

TEST_F(CopyMoveTest, ACaseOnlyRenameNeverDestroysAnotherFileOfThatName)
{
    Browse({ "a.jpg", "A.JPG", "b.jpg" });
    rule.CapitalizeOptions = fc_CapitalizeAll;
    browser->SelectThumb(Thumb("a.jpg"), true);
    browser->SelectThumb(Thumb("b.jpg"), true);
    auto reports
        = p.SH_OP_Rename(false, rule, folderRule, QString(), false, omPickSelected, IfNo_condition);
    ASSERT_EQ(reports.size(), 2u);
    // A.JPG is another file here: a.jpg takes the next free name of its series.
    EXPECT_EQ(reports[0].Target, src + "/A_1.JPG");
    EXPECT_EQ(TestSupport::ReadFile(src + "/A.JPG"), "content of A.JPG");
    EXPECT_EQ(TestSupport::ReadFile(src + "/A_1.JPG"), "content of a.jpg");
    // b.jpg has no other file in the way and ends as B.JPG.
    EXPECT_EQ(reports[1].Target, src + "/B.JPG");
    EXPECT_EQ(Entries(src), (QStringList { "A.JPG", "A_1.JPG", "B.JPG" }));
    EXPECT_EQ(Events("moved").size(), 2u);
}

TEST_F(CopyMoveTest, TheListFormLooksEachThumbUpAgainAndNumbersByPosition)
{
    Browse({ "a.jpg", "b.jpg", "c.jpg" });
    const std::vector<QUuid> ids { Thumb("a.jpg")->UniqueID(), Thumb("b.jpg")->UniqueID(),
                                   Thumb("c.jpg")->UniqueID() };
    rule.RenameOptions = rf_usenumeration;
    rule.FixedStr = "Holiday";
    rule.Sep_Main = "_";
    // The progress handler (which pumps events in the program) removes a thumb meanwhile.
    p.OnProgress = [this](QObject*, int per, const QString&) {
        if (per < 50)
            browser->DeleteThumb(Thumb("b.jpg"));
    };
    auto reports = p.SH_OP_CopyRename_List(false, rule, folderRule, dst, false, false, ids, true);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].Target, dst + "/Holiday_1.jpg");
    EXPECT_EQ(reports[1].Outcome, Processor::eo_Skipped);
    EXPECT_EQ(reports[2].Target, dst + "/Holiday_3.jpg");
    EXPECT_EQ(Entries(dst), (QStringList { "Holiday_1.jpg", "Holiday_3.jpg" }));
    EXPECT_EQ(p.ThumbByUniqueID(ids[2])->SourceFileName(), dst + "/Holiday_3.jpg");
}
