// Picking file lists from a browser's thumbs by pick mode and condition, and grouping thumbs into
// date folder nodes.

#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_Const.h"
#include "KVRComps_ThumbsBrowser_ShellProcessor.h"
#include "KVRComps_ThumbsBrowser_Thumbs.h"

#include "DateTime.h"
#include "Prompts.h"

#include <QImage>

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

// Sets up thumbs with known types, dates and marks, then checks which of them the shell processor
// returns as file names or groups into date nodes. The first tests share a fixture browser whose
// nine thumbs go by the letters a to i, so an expected pick is a short string such as "daf",
// turned into paths before the comparison. The tree tests mostly pass a plain thumb list straight
// to the grouping call and compare the indexes in the resulting nodes. The last two tests go
// through an attached browser, where an index counts visible thumbs. Order matters in both halves:
// picks are compared as ordered lists, and nodes are expected in the order their first thumbs
// appear.
TDateTime DT(int y, int m, int d, int h = 0, int n = 0)
{
    return Platform::EncodeDateTime(y, m, d, h, n, 0, 0).value();
}

// One row of the fixture's table. An exifDate of 0 or -1.0 stands for a thumb without a usable
// EXIF date, so the EXIF modes are expected to fall back to fileDate for it.
struct Spec
{
    char letter;
    TTB_SourceType type;
    TDateTime fileDate;
    TDateTime exifDate;
};

// A browser holding the thumbs a..i in this display order.
class PickFixture : public ::testing::Test
{
protected:
    // The dates are chosen so that the modes give different answers. For example, d is 2016 by
    // file date but 2017 by EXIF, so it is in the file-year pick and not in the EXIF-year pick.
    // Changing one row can change the expected letters of many cases.
    void SetUp() override
    {
        // Has to come before the thumbs are created: the checked cases expect d, a and f alone to
        // be checked.
        browser.SetThumbDefaultChecked(false);
        const std::vector<Spec> specs = {
            { 'a', st_File, DT(2016, 5, 12, 10), DT(2016, 5, 12, 9) },
            { 'b', st_File, DT(2015, 5, 20), DT(1969, 1, 1) }, // EXIF below 1970: file date
            { 'c', st_File, DT(2016, 2, 5, 23, 59), 0 },
            { 'd', st_File, DT(2016, 2, 20), DT(2017, 2, 20) },
            { 'e', st_File, DT(2016, 5, 3), DT(2016, 3, 10, 18) },
            { 'f', st_Folder, DT(2016, 5, 12, 10), -1.0 },
            { 'g', st_WIA, DT(2010, 1, 1), 0 },
            { 'h', st_WPDFile, DT(2010, 1, 1), 0 },
            { 'i', st_URL, DT(2010, 1, 1), 0 },
        };
        for (const Spec& s : specs) {
            TThumbEx* t = browser.CreateThumb(tborig_Manual, true, [&](TThumbEx* x) {
                x->SetSourceType(s.type);
                // The letter goes into the name, so a wrong pick can be read from the failure
                // message.
                x->SetSourceFileName(s.type == st_URL ? QString("http://host/%1.jpg").arg(s.letter)
                                                      : QString("/p/%1.jpg").arg(s.letter));
                x->SetSourceFileDate(s.fileDate);
                x->SetSourceExifFileDate(s.exifDate);
            });
            ASSERT_NE(t, nullptr);
            thumbs[s.letter] = t;
        }
        ASSERT_EQ(browser.VisibleThumbs().Count(), 9);
        // Proves that display order equals letter order, which the expected strings of the
        // omPickAll and date modes rely on.
        for (int i = 0; i < 9; ++i)
            ASSERT_EQ(browser.VisibleThumbs().Items(i), thumbs['a' + i]);
        // Checked out of display order on purpose: omPickChecked must give "daf", the order of
        // checking, while omPickAll with IfChecked must give "adf".
        for (char c : { 'd', 'a', 'f' })
            browser.CheckThumb(thumbs[c], true);
        // Selected as c, then b, to tell selection order ("cb") from display order ("bc").
        for (char c : { 'c', 'b' })
            browser.SelectThumb(thumbs[c], true);
        browser.RotateMarkThumb(thumbs['e'], tRmRight);
        p.SetAttachedBrowser(&browser);
        // Matches the file time of a and f to the minute, which omPickSameDatetime needs. The EXIF
        // time of a is an hour earlier.
        p.Compare_Date = DT(2016, 5, 12, 10);
        p.Compare_DateRange_Start = DT(2016, 1, 15, 12);
        // Ends at 08:00 although the EXIF time of e is 18:00 that day. The EXIF range case still
        // expects e, so it fails if times of day are compared.
        p.Compare_DateRange_End = DT(2016, 3, 10, 8);
    }

    // Turns letters into the list a pick should return, keeping the order of the letters. An empty
    // string gives an empty list, and a letter outside a to i makes at() throw.
    QStringList Expected(const std::string& letters)
    {
        QStringList out;
        for (char c : letters) {
            const TThumbEx* t = thumbs.at(c);
            // WIA and WPD entries are expected as a path built from the position among all thumbs,
            // not from their source file name. For g, the seventh thumb, the position is 6 and the
            // path "***WIA***6".
            const int abs = browser.AllThumbs().IndexOf(t);
            if (t->SourceType() == st_WIA)
                out << TB_MakeWIAPath(abs);
            else if (t->SourceType() == st_WPDFile)
                out << TB_MakeWPDPath(abs);
            else
                out << t->SourceFileName();
        }
        return out;
    }

    // Declared before the processor, so it is destroyed after it and the attached pointer stays
    // valid for the processor's whole life.
    TThumbsBrowser browser;
    TThumbsBrowserShellProcessor p;
    // Plain pointers to the browser's thumbs; the map does not own them.
    std::map<char, TThumbEx*> thumbs;
};

} // namespace

TEST_F(PickFixture, ModesAndConditions)
{
    struct Case
    {
        TTB_Shell_PickMode mode;
        TTB_Browser_PickCondition condition;
        std::string picked;
    };
    // For the EXIF modes, work out the usable date first. With omPickSameExifYear, b falls back to
    // its 2015 file date and d counts as 2017, so both drop out; c and f have no usable EXIF date
    // and stay in by their 2016 file dates. That leaves "acef".
    const std::vector<Case> cases = {
        { omPickAll, IfNo_condition, "abcdefghi" },
        { omPickAll, IfChecked, "adf" }, // display order
        { omPickAll, IfSelected, "bc" },
        { omPickChecked, IfNo_condition, "daf" }, // checked order
        { omPickChecked, IfSelected, "" },
        { omPickSelected, IfNo_condition, "cb" },
        { omPickRotated, IfNo_condition, "e" },
        { omPicksameYear, IfNo_condition, "acdef" },
        { omPicksameMonth, IfNo_condition, "abef" }, // May of every year
        { omPicksameMonth, IfChecked, "af" },
        { omPicksameDay, IfNo_condition, "af" },
        { omPicksameYearMonth, IfNo_condition, "aef" },
        { omPickSameDate, IfNo_condition, "af" },
        { omPickSameDateRange, IfNo_condition, "cd" }, // whole dates, bounds included
        { omPickSameDatetime, IfNo_condition, "af" },
        { omPickSameExifYear, IfNo_condition, "acef" },
        { omPicksameExifMonth, IfNo_condition, "" },
        { omPicksameExifDay, IfNo_condition, "" },
        { omPickSameExifYearMonth, IfNo_condition, "af" },
        { omPickSameExifDate, IfNo_condition, "af" },
        { omPickSameExifDateRange, IfNo_condition, "ce" },
        { omPickSameExifDateRange, IfChecked, "" },
        { omPickFolders, IfNo_condition, "f" },
        { omPickFiles, IfNo_condition, "abcde" },
        { omPickFiles, IfChecked, "ad" },
        { omPickUrls, IfNo_condition, "i" },
        { omPickWia, IfNo_condition, "g" },
        { omPickWPDFolders, IfNo_condition, "" },
        { omPickWPDFiles, IfNo_condition, "h" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << int(c.mode) << " condition " << int(c.condition));
        // Starts with an entry in it, so a pick that appends instead of replacing the list fails
        // in every case.
        QStringList fl { "left over" };
        p.SH_OP_GetFilenameList(fl, c.mode, c.condition);
        EXPECT_EQ(fl, Expected(c.picked));
    }
    QStringList fl;
    p.SH_OP_GetFilenameList_Checked(fl);
    EXPECT_EQ(fl, Expected("daf"));
    // Reuses the list still holding "daf", so this call too has to replace what it is given.
    p.SH_OP_GetFilenameList_Selected(fl);
    EXPECT_EQ(fl, Expected("cb"));
    EXPECT_TRUE(fl[0].startsWith("/p/")); // sanity of the fixture
    // Pins the literal form of a WIA path, since Expected builds it with the same helper for the
    // comparisons above.
    EXPECT_EQ(Expected("g")[0], "***WIA***6");
}

TEST_F(PickFixture, DateRangeEdgesAndHiddenThumbs)
{
    QStringList fl;
    // 2016-01-15..2016-03-10 picks 02-05 and 02-20 alike.
    p.SH_OP_GetFilenameList(fl, omPickSameDateRange, IfNo_condition);
    EXPECT_EQ(fl, Expected("cd"));
    // One day: the bounds hold the whole day, whatever their time.
    p.Compare_DateRange_Start = DT(2016, 2, 5, 23, 59);
    // Taken as times, the start is now almost a day after the end. The pick still has to find c,
    // because both bounds fall on 5 February.
    p.Compare_DateRange_End = DT(2016, 2, 5, 0, 0);
    p.SH_OP_GetFilenameList(fl, omPickSameDateRange, IfNo_condition);
    EXPECT_EQ(fl, Expected("c"));
    // A start after the end picks nothing.
    p.Compare_DateRange_Start = DT(2016, 3, 10);
    p.Compare_DateRange_End = DT(2016, 1, 15);
    p.SH_OP_GetFilenameList(fl, omPickSameDateRange, IfNo_condition);
    EXPECT_TRUE(fl.isEmpty());
    // The EXIF year limit moves the usable date.
    p.MinExifYear = 2018;
    p.SH_OP_GetFilenameList(fl, omPickSameExifYear, IfNo_condition);
    EXPECT_EQ(fl, Expected("acdef"));

    // Hidden thumbs are not offered by the visible list.
    browser.HideThumb(thumbs['a'], TThumbsBrowser::VisCause_User);
    p.SH_OP_GetFilenameList(fl, omPicksameDay, IfNo_condition);
    // Before the hiding this mode gave "af".
    EXPECT_EQ(fl, Expected("f"));

    // No browser: an empty list.
    p.SetAttachedBrowser(nullptr);
    // Filled again first, because the list must be emptied even when there is no browser to pick
    // from.
    fl = QStringList { "x" };
    p.SH_OP_GetFilenameList(fl, omPickAll, IfNo_condition);
    EXPECT_TRUE(fl.isEmpty());
}

// ==== Date folder tree ==========================================================================

namespace {

// One image shared by the thumbs built without a browser. It is static, so the pointer handed to
// them stays valid for as long as any test keeps a ThumbSet.
QImage& Canvas()
{
    static QImage img(16, 16, QImage::Format_RGB32);
    return img;
}

// Thumbs made without a browser, for the grouping calls that take a plain list. The raw pointers
// in list stay valid while owned grows, because a reallocation moves the unique_ptrs and not the
// thumbs. Both vectors keep the same order, so an index in a node is also the order of the Add
// calls.
struct ThumbSet
{
    std::vector<std::unique_ptr<TThumbEx>> owned;
    std::vector<TThumbEx*> list;

    TThumbEx* Add(TDateTime fileDate, TDateTime exifDate, bool checked = true)
    {
        owned.push_back(std::make_unique<TThumbEx>(tborig_Manual, &Canvas(), true));
        TThumbEx* t = owned.back().get();
        t->SetSourceType(st_File);
        // The size is read after the push, so names count from 1 while indexes count from 0: the
        // thumb at index 0 is /p/1.jpg.
        t->SetSourceFileName(QString("/p/%1.jpg").arg(owned.size()));
        t->SetSourceFileDate(fileDate);
        t->SetSourceExifFileDate(exifDate);
        t->SetChecked(checked);
        list.push_back(t);
        return t;
    }
};

// Reads as many entries as FilesCount says, so the count must not exceed the size of Files.
std::vector<int> FileIdx(const TTB_Shell_Tree_Folder_Node& n)
{
    std::vector<int> out;
    for (int i = 0; i < n.FilesCount; ++i)
        out.push_back(int(n.Files[size_t(i)].idx));
    return out;
}

} // namespace

TEST(ShellProcessorTree, GroupingModesNodeDatesAndExif)
{
    ThumbSet s;
    s.Add(DT(2015, 5, 12), 0); // 0
    s.Add(DT(2016, 5, 12, 8), DT(2016, 6, 12, 9)); // 1: EXIF dated June
    s.Add(DT(2016, 5, 13), DT(1960, 5, 13)); // 2: EXIF below the minimum
    s.Add(DT(2016, 6, 12), 0); // 3
    TThumbsBrowserShellProcessor p;
    struct Case
    {
        TTB_Shell_FolderNodes_PickMode mode;
        bool ignoreExif;
        std::vector<std::vector<int>> nodes;
    };
    // Nodes are listed by first appearance, not by date. With EXIF in use and grouping by year and
    // month, thumb 1 opens the June 2016 node, thumb 2 then opens May 2016, and thumb 3 joins
    // June, giving { 0 }, { 1, 3 }, { 2 }.
    const std::vector<Case> cases = {
        { fn_PicksameYear, true, { { 0 }, { 1, 2, 3 } } },
        { fn_PicksameMonth, true, { { 0, 1, 2 }, { 3 } } },
        { fn_PicksameDay, true, { { 0, 1, 3 }, { 2 } } },
        { fn_PicksameYearMonth, true, { { 0 }, { 1, 2 }, { 3 } } },
        { fn_PickSameDate, true, { { 0 }, { 1 }, { 2 }, { 3 } } },
        { fn_PickNone, true, { { 0 }, { 1 }, { 2 }, { 3 } } },
        { fn_PicksameYearMonth, false, { { 0 }, { 1, 3 }, { 2 } } }, // thumb 1 by its EXIF date
        { fn_PickSameDate, false, { { 0 }, { 1, 3 }, { 2 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << int(c.mode) << " ignoreExif " << c.ignoreExif);
        TTB_Shell_Tree_Folders_NodeArray dl(3); // replaced
        p.SH_GetTreeNodes_byDate(dl, s.list, c.mode, c.ignoreExif, IfNo_condition);
        // Must stop the test on a mismatch, since the loop below indexes both lists by the same
        // number.
        ASSERT_EQ(dl.size(), c.nodes.size());
        for (size_t i = 0; i < dl.size(); ++i) {
            EXPECT_EQ(FileIdx(dl[i]), c.nodes[i]);
            EXPECT_EQ(dl[i].FolderIdx, -1);
        }
    }
    // A node's dates are its first thumb's; EXIF-dated entries fill Date_EXIF, others Date.
    TTB_Shell_Tree_Folders_NodeArray dl;
    p.SH_GetTreeNodes_byDate(dl, s.list, fn_PicksameYearMonth, false, IfNo_condition);
    EXPECT_EQ(dl[1].node_info.Date_Used, DT(2016, 6, 12, 9));
    EXPECT_EQ(dl[1].node_info.Date_EXIF, DT(2016, 6, 12, 9));
    // Thumb 3 sits in the node opened by thumb 1 but keeps its own date, without the 09:00 of the
    // node.
    EXPECT_EQ(dl[1].Files[1].node_info.Date, DT(2016, 6, 12));
    EXPECT_EQ(dl[1].Files[1].node_info.Date_Used, DT(2016, 6, 12));
    EXPECT_EQ(dl[2].node_info.Date_Used, DT(2016, 5, 13));
    EXPECT_EQ(dl[2].node_info.Date, DT(2016, 5, 13));
}

TEST(ShellProcessorTree, ThousandThumbsOverThreeDaysAndConditions)
{
    ThumbSet s;
    // i % 3 gives the days 10, 11 and 12 in turn, and the hour must not split a day. From 0 to 999
    // there are 334 multiples of 3, so the first day holds 334 thumbs and the others 333. The
    // checked thumbs are exactly those of the second day.
    for (int i = 0; i < 1000; ++i)
        s.Add(DT(2016, 5, 10 + i % 3, i % 24), 0, i % 3 == 1);
    TThumbsBrowserShellProcessor p;
    for (TTB_Browser_PickCondition cond : { IfNo_condition, IfChecked, IfSelected }) {
        TTB_Shell_Tree_Folders_NodeArray dl;
        p.SH_GetTreeNodes_byDate(dl, s.list, fn_PickSameDate, false, cond);
        // The condition filters files, not nodes: three nodes are expected even under IfSelected,
        // where no thumb qualifies and each node is empty.
        ASSERT_EQ(dl.size(), 3u);
        const int expected[3][3] = { { 334, 333, 333 }, { 0, 333, 0 }, { 0, 0, 0 } };
        const int row = cond == IfNo_condition ? 0 : cond == IfChecked ? 1 : 2;
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(dl[size_t(k)].FilesCount, expected[row][k]);
            EXPECT_EQ(int(dl[size_t(k)].Files.size()), dl[size_t(k)].FilesCount);
        }
    }
}

TEST(ShellProcessorTree, HashedGroupingMatchesTheNodeSearch)
{
    // A fixed seed, so a failure can be repeated with the same build.
    std::mt19937 rng(7);
    ThumbSet s;
    const TDateTime base = DT(2014, 1, 1);
    // Dates spread over 1200 days, a little more than three years, so months and days of the month
    // recur in different years and the modes group differently. About a third of the thumbs get an
    // EXIF date of their own.
    for (int i = 0; i < 400; ++i)
        s.Add(base + double(rng() % 1200) + (rng() % 1000) / 1000.0,
              rng() % 3 == 0 ? base + double(rng() % 1200) : 0, rng() % 2 == 0);
    TThumbsBrowserShellProcessor p;
    for (int m = 0; m <= int(fn_PickSameDate); ++m) {
        const auto mode = TTB_Shell_FolderNodes_PickMode(m);
        SCOPED_TRACE(m);
        TTB_Shell_Tree_Folders_NodeArray fast;
        p.SH_GetTreeNodes_byDate(fast, s.list, mode, false, IfChecked);
        // The plain search: every thumb's candidate through SH_Nodes_CheckAddFolder.
        TTB_Shell_Tree_Folders_NodeArray slow;
        std::vector<std::vector<int>> members;
        for (size_t i = 0; i < s.list.size(); ++i) {
            TTB_Shell_Tree_Folder_Node cand
                = TThumbsBrowserShellProcessor::SH_Node_Folder_DefineNew("");
            // The same date rule as the grouping call with EXIF in use, so the two sides can
            // differ only in how they search for a node.
            cand.node_info.Date_Used = p.UsableDate(s.list[i]);
            // Gives the index of the matching node, adding the candidate when none matches. It
            // runs for unchecked thumbs too, so a node whose thumbs all fail the condition exists
            // on both sides and takes its date from its first thumb, checked or not.
            const int k = TThumbsBrowserShellProcessor::SH_Nodes_CheckAddFolder(slow, cand, mode);
            // Has to follow the call above, which may have added a node that needs its own member
            // list before it is indexed.
            members.resize(slow.size());
            if (s.list[i]->Checked())
                members[size_t(k)].push_back(int(i));
        }
        ASSERT_EQ(fast.size(), slow.size());
        for (size_t k = 0; k < fast.size(); ++k) {
            EXPECT_EQ(fast[k].node_info.Date_Used, slow[k].node_info.Date_Used);
            EXPECT_EQ(FileIdx(fast[k]), members[k]);
        }
    }
}

TEST(ShellProcessorTree, FromTheAttachedBrowser)
{
    TThumbsBrowser browser;
    TThumbsBrowserShellProcessor p;
    Platform::ScriptedPrompts scripted;
    Platform::ScopedPrompts scope(scripted);
    // Prepared before the call, which asks a prompt when no browser is attached.
    scripted.AnswerButton(Platform::PromptButton::Ok);
    TTB_Shell_Tree_Folders_NodeArray dl(2);
    p.SH_OP_GetTreeNodes_byDate(dl, fn_PickSameDate, false, IfNo_condition); // no browser
    EXPECT_TRUE(dl.empty());
    ASSERT_EQ(scripted.Asked().size(), 1u);
    EXPECT_EQ(scripted.Asked()[0].text, "Attached Browser not assigned");
    p.SetAttachedBrowser(&browser);
    for (int i = 0; i < 4; ++i)
        browser.CreateThumb(tborig_Manual, true, [&](TThumbEx* x) {
            x->SetSourceType(st_File);
            x->SetSourceFileName(QString("/p/%1.jpg").arg(i));
            // i / 2 is an integer division: thumbs 0 and 1 are dated the 12th, 2 and 3 the 13th.
            x->SetSourceFileDate(DT(2016, 5, 12 + i / 2));
        });
    // Leaves one thumb on the 12th and two on the 13th, and moves the visible indexes down by one.
    // The nodes must then hold 0 and 1, 2 rather than 1 and 2, 3.
    browser.HideThumb(browser.VisibleThumbs().Items(0), TThumbsBrowser::VisCause_User);
    p.SH_OP_GetTreeNodes_byDate(dl, fn_PickSameDate, false, IfNo_condition);
    ASSERT_EQ(dl.size(), 2u);
    EXPECT_EQ(FileIdx(dl[0]), std::vector<int> { 0 }); // visible indexes
    EXPECT_EQ(FileIdx(dl[1]), (std::vector<int> { 1, 2 }));
}

TEST(ShellProcessorTree, FoldersAndUpFolderEntriesAreNeverFilesToImport)
{
    TThumbsBrowser browser;
    TThumbsBrowserShellProcessor p;
    p.SetAttachedBrowser(&browser);
    // Files stand at the positions 2, 5 and 6, between folder entries, so the expected indexes
    // also show that skipped entries still count in the numbering.
    const std::vector<TTB_SourceType> types
        = { st_FolderNav, st_Folder, st_File, st_WPDFolderNav, st_WPDFolder, st_WPDFile, st_File };
    for (size_t i = 0; i < types.size(); ++i) {
        TThumbEx* t = browser.CreateThumb(tborig_Auto, true, [&](TThumbEx* x) {
            x->SetSourceType(types[i]);
            x->SetSourceFileName(QString("/p/%1").arg(i));
            // One date for all, so a folder wrongly let in would join the files' node under
            // fn_PickSameDate and make a node of its own under fn_PickNone.
            x->SetSourceFileDate(DT(2016, 5, 12));
        });
        ASSERT_NE(t, nullptr);
        browser.CheckThumb(t, true); // even when checked
    }
    for (const TTB_Browser_PickCondition condition : { IfNo_condition, IfChecked }) {
        for (const TTB_Shell_FolderNodes_PickMode mode : { fn_PickSameDate, fn_PickNone }) {
            SCOPED_TRACE(testing::Message()
                         << "condition " << int(condition) << " mode " << int(mode));
            TTB_Shell_Tree_Folders_NodeArray dl;
            p.SH_OP_GetTreeNodes_byDate(dl, mode, true, condition);
            std::vector<int> picked;
            for (const auto& node : dl) {
                // Unlike a thumb that fails the condition, which may leave an empty node behind, a
                // folder entry must not create a node at all.
                EXPECT_GT(node.FilesCount, 0); // no node made by a folder alone
                for (int k : FileIdx(node))
                    picked.push_back(k);
            }
            // Holds for both modes because the indexes are joined across nodes: one node of three
            // files or three nodes of one file give the same list.
            EXPECT_EQ(picked, (std::vector<int> { 2, 5, 6 }));
        }
    }
}
