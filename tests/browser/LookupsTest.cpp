// Lookups of a browser's thumbs by file name and by pick condition, the index conversions and
// the folder prompt.

#include "KVRComps_ThumbsBrowser.h"

#include "Prompts.h"
#include "TestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Checks how a browser finds its thumbs: by exact file name, by visible or absolute index, by mark
// and by pick condition. Each test builds its own browser and fills it either from a temporary
// folder through StartBrowsing or with AddFile, which makes thumbs for paths that need not exist.
// Two numberings run through the tests: absolute indices count hidden thumbs too, while visible
// indices skip them, so the two part once a thumb is hidden. The folder prompt is answered from a
// script queued before the call.
std::unique_ptr<TThumbsBrowser> NewBrowser()
{
    auto b = std::make_unique<TThumbsBrowser>();
    b->finishSetup();
    return b;
}

// A thumb of a file that need not exist.
TThumbEx* AddFile(TThumbsBrowser& b, const QString& path, bool visible = true)
{
    // The callback fills in the thumb from a search record, with name and folder apart and the
    // folder ending in a slash: "/p/f1.jpg" becomes "f1.jpg" in "/p/".
    return b.CreateThumb(tborig_Auto, visible, [&](TThumbEx* t) {
        TSearchRec sr;
        sr.Name = QFileInfo(path).fileName();
        sr.Size = 1;
        t->InitFromSearchRecord(sr, QFileInfo(path).path() + "/");
    });
}

} // namespace

// Needs a file system that tells a.jpg from A.JPG. Where case is folded, the second write replaces
// the first file and the count of 2 fails.
TEST(BrowserLookups, FileNamesCompareExactlySoEachCaseFindsItsOwnThumb)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(TestSupport::WriteFile(tmp.path() + "/a.jpg", "x"));
    ASSERT_TRUE(TestSupport::WriteFile(tmp.path() + "/A.JPG", "y"));
    auto b = NewBrowser();
    b->StartBrowsing(tmp.path());
    ASSERT_EQ(b->ThumbsCount(), 2);
    const QString lower = tmp.path() + "/a.jpg";
    const QString upper = tmp.path() + "/A.JPG";
    TThumbEx* tl = b->Thumbat(lower);
    TThumbEx* tu = b->Thumbat(upper);
    ASSERT_NE(tl, nullptr);
    ASSERT_NE(tu, nullptr);
    EXPECT_NE(tl, tu);
    EXPECT_EQ(tl->SourceFileName(), lower);
    EXPECT_EQ(tu->SourceFileName(), upper);
    // A third spelling matches neither file exactly, so there is no fallback to a near match.
    EXPECT_EQ(b->Thumbat(tmp.path() + "/A.jpg"), nullptr);
    EXPECT_EQ(b->GetThumbIdxbyFileName(upper), b->GetThumbIdx(tu));
    // The list starts with tl in it to show what the last argument does: false appends to what is
    // there, true empties the list first.
    std::vector<TThumbEx*> found { tl };
    b->GetThumbsByFileName(upper, found, false);
    EXPECT_EQ(found, (std::vector<TThumbEx*> { tl, tu }));
    b->GetThumbsByFileName(upper, found, true);
    EXPECT_EQ(found, std::vector<TThumbEx*> { tu });

    // Hiding by name hides only the exact name.
    b->HideThumbs(QStringList { upper });
    EXPECT_TRUE(tl->Visible());
    EXPECT_FALSE(tu->Visible());
    EXPECT_EQ(b->Thumbat(upper), nullptr); // lookups by name see visible thumbs only
    // A hidden thumb loses its visible index but keeps its absolute one.
    EXPECT_EQ(b->GetThumbIdx(tu), -1);
    EXPECT_GE(b->GetAbsoluteIdx(tu), 0);

    EXPECT_TRUE(b->InPaths(lower));
    EXPECT_FALSE(b->InPaths(tmp.path().toUpper() + "/a.jpg"));
    EXPECT_FALSE(b->InPaths(tmp.path() + "/sub/a.jpg"));
    EXPECT_TRUE(b->InPaths(tl, true));
    EXPECT_EQ(b->BrowsedFoldersCount(), 1);
    EXPECT_EQ(b->GetBrowsedFolders(0), tmp.path() + "/");
    // With one browsed folder, index 1 is just past the end and yields an empty string.
    EXPECT_EQ(b->GetBrowsedFolders(1), QString());

    // A thumb pointed at another file (an import's copy) is keyed by its new name.
    const QString elsewhere = tmp.path() + "/out/a.jpg";
    // The rename must drop the old key as well as add the new one, or the old name would still
    // lead to this thumb. No file exists at the new path.
    tl->SetSourceFileName(elsewhere);
    EXPECT_EQ(b->AllThumbs().IndexOf(elsewhere), b->GetAbsoluteIdx(tl));
    EXPECT_EQ(b->AllThumbs().IndexOf(lower), -1);
    tl->SetSourceFileName(lower);
    EXPECT_EQ(b->AllThumbs().IndexOf(lower), b->GetAbsoluteIdx(tl));
}

TEST(BrowserLookups, IndexConversionsRoundTripAndGiveMinusOneOutside)
{
    auto b = NewBrowser();
    std::vector<TThumbEx*> t;
    for (int i = 0; i < 6; ++i)
        t.push_back(AddFile(*b, QStringLiteral("/p/f%1.jpg").arg(i)));
    // Clears the check marks so that the checked order below comes only from the two
    // CheckMarkThumb calls.
    b->CheckMarkAllThumbs(false);
    // Absolute 1 is hidden: visible and absolute indices part.
    b->HideThumb(t[1], TThumbsBrowser::VisCause_User);
    // With t[1] hidden the visible order is t[0], t[2], t[3], t[4], t[5], so a visible index above
    // 0 is one less than the absolute index.
    b->SelectThumb(4); // visible 4 = t[5]
    b->SelectThumb(0);
    b->CheckMarkThumb(2, true); // t[3]
    b->CheckMarkThumb(1, true); // t[2]
    b->MarkRotatedThumb(3, tRmLeft); // t[4]

    // Walks the five visible thumbs there and back. Visible 1, for example, gives absolute 2,
    // which must give visible 1 again.
    for (int vi = 0; vi < b->ThumbsCount(); ++vi) {
        const int abs = b->GetAbsoluteIdxFromThumbIdx(vi);
        ASSERT_GE(abs, 0);
        EXPECT_EQ(b->GetThumbIdxFromAbsoluteIdx(abs), vi);
        EXPECT_EQ(b->Thumbat_AbsoluteIdx(abs), b->Thumbat(vi));
        const int si = b->GetSelectedThumbIdxfromThumbIdx(vi);
        // A thumb without the mark gives -1, so the way back is tried only for marked ones.
        if (si >= 0) {
            EXPECT_EQ(b->GetThumbIdxbySelectedIdx(si), vi);
        }
        const int ci = b->GetCheckedThumbIdxfromThumbIdx(vi);
        if (ci >= 0) {
            EXPECT_EQ(b->GetThumbIdxbyCheckedIdx(ci), vi);
        }
    }
    // Marks keep their order of marking.
    EXPECT_EQ(b->GetSelected(0), t[5]);
    EXPECT_EQ(b->GetSelected(1), t[0]);
    // Visible 4 was selected first, so its place in the selection is 0; absolute 0 was selected
    // second and has place 1.
    EXPECT_EQ(b->GetSelectedThumbIdxfromThumbIdx(4), 0);
    EXPECT_EQ(b->GetSelectedIdxFromAbsoluteIdx(0), 1);
    EXPECT_EQ(b->GetCheckedIdxFromAbsoluteIdx(3), 0);
    EXPECT_EQ(b->GetCheckedIdxFromAbsoluteIdx(2), 1);
    EXPECT_EQ(b->GetRotatedIdxFromAbsoluteIdx(4), 0);
    EXPECT_EQ(b->GetRotated(0), t[4]);
    EXPECT_EQ(b->GetThumbIdxFromAbsoluteIdx(1), -1); // hidden
    // One index below and one above the range of the lists. Lookups must answer with -1, a null
    // pointer, no rotation or a null image instead of reading outside a list.
    for (int bad : { -1, 99 }) {
        EXPECT_EQ(b->GetThumbIdxbySelectedIdx(bad), -1);
        EXPECT_EQ(b->GetThumbIdxbyCheckedIdx(bad), -1);
        EXPECT_EQ(b->GetSelectedThumbIdxfromThumbIdx(bad), -1);
        EXPECT_EQ(b->GetAbsoluteIdxFromThumbIdx(bad), -1);
        EXPECT_EQ(b->GetThumbIdxFromAbsoluteIdx(bad), -1);
        EXPECT_EQ(b->GetRotatedIdxFromAbsoluteIdx(bad), -1);
        EXPECT_EQ(b->GetSelected(bad), nullptr);
        EXPECT_EQ(b->Thumbat(bad), nullptr);
        EXPECT_EQ(b->GetThumbRotated(bad), TRmNone);
        EXPECT_TRUE(b->GetThumbImage(bad).isNull());
    }
    EXPECT_EQ(b->GetThumbRotated(3), tRmLeft);
    EXPECT_EQ(b->GetCheckedThumbIdxfromThumbIdx(0), -1); // not checked
    QString why;
    EXPECT_TRUE(b->CheckListInvariants(&why)) << why.toStdString();
}

TEST(BrowserLookups, FindNearestPrefersTheLowerIndexAtEqualDistance)
{
    struct Case
    {
        std::vector<int> checked;
        int from;
        int expected;
    };
    // Each row gives the checked indices, the start and the expected result. From 5, 3 and 7 are
    // both 2 away and the lower wins; with 3 and 6, 6 wins at distance 1. A checked start finds
    // itself. Nothing checked gives -1, as does a start outside 0 to 9, even though 2 is checked.
    const Case cases[] = {
        { { 3, 7 }, 5, 3 }, { { 3, 6 }, 5, 6 }, { { 3, 5, 7 }, 5, 5 }, { { 0 }, 9, 0 },
        { { 9 }, 0, 9 },    { {}, 4, -1 },      { { 2 }, -1, -1 },     { { 2 }, 10, -1 },
    };
    for (const Case& c : cases) {
        // A fresh browser for each row keeps the check marks of one case out of the next.
        auto b = NewBrowser();
        for (int i = 0; i < 10; ++i)
            AddFile(*b, QStringLiteral("/p/f%1.jpg").arg(i));
        b->CheckMarkAllThumbs(false);
        for (int i : c.checked)
            b->CheckMarkThumb(i, true);
        EXPECT_EQ(b->FindNearest(c.from, IfChecked), c.expected) << "from " << c.from;
    }
}

TEST(BrowserLookups, GetThumbsListKeepsTheOrderOfAdditionNotOfDisplay)
{
    auto b = NewBrowser();
    TThumbEx* c = AddFile(*b, "/p/c.jpg");
    TThumbEx* a = AddFile(*b, "/p/a.jpg");
    TThumbEx* hidden = AddFile(*b, "/p/b.jpg", false);
    TThumbEx* folder = b->CreateThumb(tborig_Manual, true, [](TThumbEx* t) {
        TSearchRec sr;
        sr.Name = "dir";
        sr.Attr = faDirectory;
        t->InitFromSearchRecord(sr, "/p/");
    });
    ASSERT_EQ(folder->SourceType(), st_Folder);
    b->ResortThumbs(); // display order: a, c, dir
    ASSERT_EQ(b->Thumbat(0), a);

    std::vector<TThumbEx*> list;
    // An empty set of types lets files and folders through; the last argument decides whether
    // hidden thumbs are listed.
    b->GetThumbsList(&list, {}, IfNo_condition, false);
    EXPECT_EQ(list, (std::vector<TThumbEx*> { c, a, folder }));
    list.clear();
    b->GetThumbsList(&list, { st_File }, IfNo_condition, true);
    EXPECT_EQ(list, (std::vector<TThumbEx*> { c, a, hidden }));
    b->DeselectAllThumbs();
    // The folder is selected before c, yet c comes first in the result: the list follows the order
    // of addition, not that of selection.
    b->SelectThumb(b->GetThumbIdx(folder));
    b->SelectThumb(b->GetThumbIdx(c));
    list.clear();
    b->GetThumbsList(&list, {}, IfSelected, false);
    EXPECT_EQ(list, (std::vector<TThumbEx*> { c, folder }));
    EXPECT_THROW(b->GetThumbsList(nullptr, {}, IfNo_condition, false), std::invalid_argument);
    EXPECT_FALSE(b->InPaths(folder, true) && b->InPaths(folder, false)); // no browsed path
}

TEST(BrowserLookups, PromptForFolderBrowsesTheChosenFolderOrChangesNothing)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(TestSupport::WriteFile(tmp.path() + "/pick/x.jpg", "x"));
    auto b = NewBrowser();
    Platform::ScriptedPrompts prompts;
    // Declared after the prompts it refers to, so it is destroyed before them.
    Platform::ScopedPrompts scope(prompts);
    prompts.AnswerCancel();
    EXPECT_FALSE(b->PromptForFolder());
    EXPECT_EQ(b->ThumbsCount(), 0);
    // The current folder is what the next prompt offers as its starting value, checked below
    // through Asked()[1]. Index 0 is the cancelled prompt, which is recorded too.
    b->SetFolderCurrent(tmp.path() + "/");
    prompts.AnswerPath(tmp.path() + "/pick");
    EXPECT_TRUE(b->PromptForFolder());
    ASSERT_EQ(prompts.Asked().size(), 2u);
    EXPECT_EQ(prompts.Asked()[1].value, tmp.path() + "/");
    // The answer had no trailing slash; the browser adds one when it takes the folder over.
    EXPECT_EQ(b->FolderCurrent(), tmp.path() + "/pick/");
    EXPECT_NE(b->Thumbat(tmp.path() + "/pick/x.jpg"), nullptr);
    EXPECT_TRUE(prompts.Clean());
}

TEST(BrowserLookups, AThumbOfAnotherBrowserIsNotFoundAndKeepsItsPlace)
{
    auto a = NewBrowser();
    auto b = NewBrowser();
    AddFile(*b, "/p/x.jpg");
    TThumbEx* y = AddFile(*b, "/p/y.jpg");
    EXPECT_EQ(a->GetThumbIdx(y), -1);
    EXPECT_EQ(a->GetAbsoluteIdx(y), -1);
    a->SelectThumb(y, true); // not a's thumb: nothing happens
    EXPECT_FALSE(y->Selected());
    // Visibility is changed through the thumb itself, so its own browser has to update its visible
    // list. Shown again, y returns to index 1, behind x.
    y->SetVisible(false); // b still finds it in its visible list
    EXPECT_EQ(b->ThumbsCount(), 1);
    y->SetVisible(true);
    EXPECT_EQ(b->ThumbsCount(), 2);
    EXPECT_EQ(b->GetThumbIdx(y), 1);
    QString why;
    EXPECT_TRUE(b->CheckListInvariants(&why)) << why.toStdString();
}
