// Which entries become thumbs (acceptance tests), the visibility pass after exploring and after
// a filter setting changed, the search filter, and the sort of the view.

#include "KVRComps_ThumbsBrowser.h"

#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Construction and finishSetup are two steps because a test may have to put something in between
// them. The refresh test builds its browser by hand for that reason, to install a cache first.
std::unique_ptr<TThumbsBrowser> NewBrowser()
{
    auto b = std::make_unique<TThumbsBrowser>();
    b->finishSetup();
    return b;
}

// The search record is made up from the path, so the file need not exist on disk: "/p/b.jpg"
// becomes the name "b.jpg" in the folder "/p/". A record can express just a file or a folder, the
// latter by its attribute; the other source types are set on the thumb afterwards.
TThumbEx* AddThumb(TThumbsBrowser& b, const QString& path, TTB_SourceType type = st_File,
                   TTB_Thumb_Originator origin = tborig_Auto)
{
    // The callback captures path and type by reference, so it relies on CreateThumb running it
    // before this function returns.
    return b.CreateThumb(origin, true, [&](TThumbEx* t) {
        TSearchRec sr;
        sr.Name = QFileInfo(path).fileName();
        sr.Size = 1;
        if (type == st_Folder)
            sr.Attr = faDirectory;
        t->InitFromSearchRecord(sr, QFileInfo(path).path() + "/");
        if (type != st_File && type != st_Folder)
            t->SetSourceType(type);
    });
}

// The names come in view order and without hidden thumbs, so one comparison checks both the filter
// and the sort.
QStringList VisibleNames(const TThumbsBrowser& b)
{
    QStringList out;
    for (const TThumbEx* t : b.VisibleThumbs().List())
        out << t->SourceFileNameShort();
    return out;
}

// With attr left at 0 the entry is a plain file; faDirectory makes it a folder.
TSearchRec Rec(const QString& name, int attr = 0)
{
    TSearchRec sr;
    sr.Name = name;
    sr.Attr = attr;
    sr.Size = 1;
    return sr;
}

// Stands in for a real cache: it reports itself active, so the browser has a reason to call it,
// and it notes deletions instead of storing anything.
class RecordingCache : public TThumbsBrowser_CacheLink
{
public:
    explicit RecordingCache(QStringList* deleted)
        : fDeleted(deleted)
    {
    }
    bool Active() const override { return true; }
    void DeleteRcd(const QString& uniqueName, const QUuid& session) override
    {
        // Deletions made for a particular session are left out of the list.
        if (session.isNull())
            *fDeleted << uniqueName;
    }

private:
    // Not owned. The list has to outlive the browser that owns this cache, so the test declares it
    // first.
    QStringList* fDeleted;
};

} // namespace

TEST(BrowserAcceptance, MasksExcludesAndHiddenEntries)
{
    struct Case
    {
        const char* filter;
        const char* exclude;
        const char* name;
        bool hiddenFiles;
        bool accepted;
    };
    const Case cases[] = {
        { "*.*", "", "x.jpg", false, true },
        { "*.*", "", "x.xyz", false, false }, // unknown extension
        { "[*.*]", "", "x.xyz", false, true },
        { "[*.*]", "", "..", false, false },
        { "*.JPG", "", "x.jpg", false, true }, // masks fold A-Z
        { "*.jpg", "", "x.png", false, false },
        { "*.jpg;*.png", "", "x.png", false, true }, // a list of masks matches by containment
        { "*.jpg;*.png", "*.png", "x.png", false, false },
        { "*.jpg;*.png", "*.png", "x.jpg", false, true },
        { "*.*", "*.tif", "x.TIF", false, false },
        { "[RAW FILES]", "", "x.cr2", false, true },
        { "[RAW FILES]", "", "x.jpg", false, false },
        { "*.*", "", ".hidden.jpg", false, false },
        { "*.*", "", ".hidden.jpg", true, true },
    };
    for (const Case& c : cases) {
        // A new browser for each case keeps the filter, the exclude mask and the hidden setting of
        // one row from leaking into the next.
        auto b = NewBrowser();
        b->SetFilter(c.filter);
        b->SetFilterExclude(c.exclude);
        b->FileOptions().HiddenFiles = c.hiddenFiles;
        const QString name = c.name;
        // The extension starts at the last dot and includes it: ".hidden.jpg" gives ".jpg", and
        // ".." gives a lone ".".
        const int dot = int(name.lastIndexOf('.'));
        const QString ext = dot >= 0 ? name.mid(dot) : QString();
        EXPECT_EQ(b->AcceptFile(Rec(name), name, ext), c.accepted)
            << c.filter << " / " << c.exclude << " / " << c.name;
    }

    // With "[*.*]" a folder entry passes the file test too, even without folder thumbs.
    auto b = NewBrowser();
    b->SetFilter("[*.*]");
    EXPECT_TRUE(b->AcceptFile(Rec("dir", faDirectory), "dir", ""));
    // Switching file thumbs off outranks the filter: even "[*.*]" no longer lets a file through.
    b->SetFileThumbs(false);
    EXPECT_FALSE(b->AcceptFile(Rec("x.jpg"), "x.jpg", ".jpg"));
}

TEST(BrowserAcceptance, FoldersAndPaths)
{
    // One browser serves the whole test and its settings add up, so the order of the checks
    // matters: each switch is tested off before it is turned on.
    auto b = NewBrowser();
    EXPECT_FALSE(b->AcceptFolder(Rec("sub", faDirectory), true)); // FolderThumbs is off
    b->SetFolderThumbs(true);
    EXPECT_TRUE(b->AcceptFolder(Rec("sub", faDirectory), true));
    EXPECT_FALSE(b->AcceptFolder(Rec("sub"), true)); // not a folder
    EXPECT_FALSE(b->AcceptFolder(Rec(".", faDirectory), true));
    EXPECT_FALSE(b->AcceptFolder(Rec(".git", faDirectory), true));
    b->FileOptions().HiddenFolders = true;
    EXPECT_TRUE(b->AcceptFolder(Rec(".git", faDirectory), true));
    // HiddenFolders is already on here, so it is not the leading dot that keeps ".." out.
    EXPECT_FALSE(b->AcceptFolder(Rec("..", faDirectory), true)); // no folder navigation
    b->SetFolderNavigation(true);
    EXPECT_TRUE(b->AcceptFolder(Rec("..", faDirectory), true));
    // The second argument can still refuse the up folder while navigation is on.
    EXPECT_FALSE(b->AcceptFolder(Rec("..", faDirectory), false));

    QTemporaryDir tmp;
    ASSERT_TRUE(TestSupport::WriteFile(tmp.path() + "/a.jpg", "x"));
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/d"));
    EXPECT_TRUE(b->AcceptFilePath(tmp.path() + "/a.jpg", false));
    // The second argument tells whether a missing path may pass. With true the name alone decides,
    // so gone.jpg passes and gone.txt does not.
    EXPECT_FALSE(b->AcceptFilePath(tmp.path() + "/gone.jpg", false));
    EXPECT_TRUE(b->AcceptFilePath(tmp.path() + "/gone.jpg", true));
    EXPECT_FALSE(b->AcceptFilePath(tmp.path() + "/gone.txt", true));
    EXPECT_TRUE(b->AcceptFolderPath(tmp.path() + "/d", false));
    EXPECT_FALSE(b->AcceptFolderPath(tmp.path() + "/a.jpg", true)); // a file is no folder
    EXPECT_FALSE(b->AcceptFolderPath(tmp.path() + "/gone", false));
    // With no folder on disk to look at, the text decides: "gone/" counts as a folder, "gone.d"
    // does not.
    EXPECT_TRUE(b->AcceptFolderPath(tmp.path() + "/gone/", true));
    EXPECT_FALSE(b->AcceptFolderPath(tmp.path() + "/gone.d", true));
}

TEST(BrowserVisibility, FilterSettingsHideAndShowByKindAndPath)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(TestSupport::WriteFile(tmp.path() + "/a.jpg", "x"));
    ASSERT_TRUE(TestSupport::WriteFile(tmp.path() + "/b.png", "x"));
    auto b = NewBrowser();
    b->StartBrowsing(tmp.path());
    // Three thumbs that browsing did not find join the two files on disk, which makes the five
    // counted below. They differ in type, originator and folder, the things the visibility pass
    // has to tell apart.
    TThumbEx* url = AddThumb(*b, "/web/u.jpg", st_URL, tborig_Manual);
    TThumbEx* wpd = AddThumb(*b, "/dev/w.jpg", st_WPDFile);
    TThumbEx* away = AddThumb(*b, "/elsewhere/e.jpg");
    ASSERT_EQ(b->ThumbsCount(), 5);

    // Hiding is not deleting: the count of the view falls to 0 while the thumbs live on, and the
    // pointers taken above are used again below.
    b->SetFileThumbs(false);
    b->ApplyVisibility(tblt_None, nullptr);
    EXPECT_EQ(b->ThumbsCount(), 0);
    EXPECT_TRUE(b->FilterUpdated());

    b->SetFileThumbs(true);
    b->SetFilter("*.jpg");
    b->ApplyVisibility(tblt_None, nullptr);
    QStringList names = VisibleNames(*b);
    // Sorted here because this test is about which thumbs are visible, not about their order.
    names.sort();
    // The browsed path's files that pass the mask and the host's URL; neither the device file
    // nor a file outside the browsed paths.
    EXPECT_EQ(names, (QStringList { "a.jpg", "u.jpg" }));
    EXPECT_TRUE(url->Visible());
    EXPECT_FALSE(wpd->Visible());
    EXPECT_FALSE(away->Visible());
    QString why;
    EXPECT_TRUE(b->CheckListInvariants(&why)) << why.toStdString();
}

TEST(BrowserVisibility, ARefreshDropsAVanishedFileWithItsCacheRecord)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(TestSupport::WriteFile(tmp.path() + "/a.jpg", "x"));
    ASSERT_TRUE(TestSupport::WriteFile(tmp.path() + "/b.jpg", "x"));
    QStringList deleted;
    auto b = std::make_unique<TThumbsBrowser>();
    // The cache goes in before finishSetup, which NewBrowser would already have run.
    b->SetCache(std::make_unique<RecordingCache>(&deleted));
    b->finishSetup();
    b->StartBrowsing(tmp.path());
    TThumbEx* a = b->Thumbat(tmp.path() + "/a.jpg");
    ASSERT_NE(a, nullptr);
    // Read now because the refresh destroys this thumb; the pointer must not be used after it.
    const QString uniqueName = a->Unique_Name();
    // The selection sits on the file that stays. Once a.jpg is gone, b.jpg is the one thumb left,
    // so the selected index has to end up as 0.
    b->SelectThumb(b->GetThumbIdx(b->Thumbat(tmp.path() + "/b.jpg")));
    ASSERT_TRUE(QFile::remove(tmp.path() + "/a.jpg"));
    b->RefreshFolders();
    EXPECT_EQ(VisibleNames(*b), QStringList { "b.jpg" });
    // Counts hidden thumbs too, so it shows that a.jpg was removed and not merely hidden.
    EXPECT_EQ(b->AllThumbsCount(), 1);
    EXPECT_TRUE(deleted.contains(uniqueName));
    EXPECT_EQ(b->SelectedIndex(), 0);
}

TEST(BrowserSort, FoldersFirstWithTheUpFolderThumbInFront)
{
    QTemporaryDir tmp;
    const QString root = tmp.path() + "/root";
    for (const char* f : { "/a.jpg", "/z.jpg", "/m.jpg" })
        ASSERT_TRUE(TestSupport::WriteFile(root + f, "x"));
    ASSERT_TRUE(QDir().mkpath(root + "/Alpha"));
    ASSERT_TRUE(QDir().mkpath(root + "/zulu"));
    auto b = NewBrowser();
    b->SetFolderThumbs(true);
    b->SetFolderNavigation(true);
    b->StartBrowsing(root);
    // Setting the type sorts at once; no SortThumbs call is needed before the names are checked.
    b->SetSortType(stNameD);
    // The direction applies inside the folder group and inside the file group, but not to the
    // groups themselves: folders stay ahead of files, and ".." stays first in both directions.
    EXPECT_EQ(VisibleNames(*b), (QStringList { "..", "zulu", "Alpha", "z.jpg", "m.jpg", "a.jpg" }));
    EXPECT_TRUE(b->SortUpdated());
    b->SetSortType(stNameA);
    EXPECT_EQ(VisibleNames(*b), (QStringList { "..", "Alpha", "zulu", "a.jpg", "m.jpg", "z.jpg" }));

    // Without folder thumbs the folders leave the view and the rest sorts as one list.
    b->SetFolderThumbs(false);
    b->SortThumbs(false, stNameD);
    EXPECT_EQ(VisibleNames(*b), (QStringList { "z.jpg", "m.jpg", "a.jpg" }));
}

TEST(BrowserSort, CustomAndHeaderOrders)
{
    auto b = NewBrowser();
    TThumbEx* big = AddThumb(*b, "/p/b.jpg");
    TThumbEx* small = AddThumb(*b, "/p/A.jpg");
    TThumbEx* mid = AddThumb(*b, "/p/c.jpg");
    // The low 32 bits of this size are all zero, so a compare cut to 32 bits would rank the
    // biggest file as the smallest.
    big->SetSourceFileSize(qint64(5) << 32); // beyond 32 bits
    small->SetSourceFileSize(1);
    // 2147483648 would turn negative in a signed 32-bit value and sort below the size of 1.
    mid->SetSourceFileSize(qint64(1) << 31);

    const QStringList before = VisibleNames(*b);
    // A custom sort without a compare handler throws, and it must do so before any thumb has
    // moved.
    EXPECT_THROW(b->SortThumbs(false, stCustomA), std::logic_error);
    EXPECT_EQ(VisibleNames(*b), before);

    // The handler reports the ascending order and knows nothing of the direction; stCustomD
    // reverses its A, b, c into c, b, A.
    b->OnItemCustomSortCompare = [](TThumbsBrowser*, TThumbEx* t1, TThumbEx* t2, int& r) {
        r = t1->SourceFileNameShort().compare(t2->SourceFileNameShort()); // by code: "A" first
    };
    b->SortThumbs(false, stCustomD);
    EXPECT_EQ(VisibleNames(*b), (QStringList { "c.jpg", "b.jpg", "A.jpg" }));

    // The first use of a column sorts upwards: 1, then 2^31, then 5 * 2^32.
    b->SortByHeaderColumn(cap_ShowFileSize);
    EXPECT_EQ(VisibleNames(*b), (QStringList { "A.jpg", "c.jpg", "b.jpg" }));
    b->SortByHeaderColumn(cap_ShowFileSize); // the same column again reverses
    EXPECT_TRUE(b->HeaderCaptionSortingDescending());
    EXPECT_EQ(VisibleNames(*b), (QStringList { "b.jpg", "c.jpg", "A.jpg" }));
    b->SortByHeaderColumn(cap_ShowFileName); // names fold A-Z; the direction stays
    EXPECT_EQ(VisibleNames(*b), (QStringList { "c.jpg", "b.jpg", "A.jpg" }));
    // The sort type still names the ascending kind although the view runs downwards: for header
    // sorts the direction is kept apart, in HeaderCaptionSortingDescending.
    EXPECT_EQ(b->SortType(), stNameA);

    // stNotSorted only marks the sort as done.
    AddThumb(*b, "/p/0.jpg");
    EXPECT_FALSE(b->SortUpdated());
    b->SortThumbs(false, stNotSorted);
    EXPECT_TRUE(b->SortUpdated());
    // Had a sort run, "0.jpg" would not be last by accident of its name alone; it stays where it
    // was appended.
    EXPECT_EQ(VisibleNames(*b).last(), "0.jpg");
}

TEST(BrowserSort, AResortKeepsOneSelectedThumbOnDisplay)
{
    auto b = NewBrowser();
    b->SetMultiSelect(true);
    for (const char* n : { "/p/d.jpg", "/p/b.jpg", "/p/a.jpg", "/p/c.jpg" })
        AddThumb(*b, n);
    // The view stands as d, b, a, c, so the indexes 3, 1 and 0 pick c, b and d.
    b->SelectThumb(3);
    b->SelectThumb(1);
    b->SelectThumb(0); // d, b and c selected; d is the first on display
    b->ResortThumbs();
    EXPECT_EQ(VisibleNames(*b), (QStringList { "a.jpg", "b.jpg", "c.jpg", "d.jpg" }));
    ASSERT_EQ(b->SelectedCount(), 1);
    EXPECT_EQ(b->GetSelected(0)->SourceFileNameShort(), "d.jpg");
    // The index follows the thumb: d.jpg moved from 0 to 3.
    EXPECT_EQ(b->SelectedIndex(), 3);
}

TEST(BrowserFilter, WithoutTheHostsCompareTheFilterOnlyRedraws)
{
    auto b = NewBrowser();
    AddThumb(*b, "/p/b.jpg");
    AddThumb(*b, "/p/a.jpg");
    // Adding thumbs may redraw as well, so the count is taken here and the check asks for exactly
    // one more.
    const int redraws = b->RefreshCount();
    b->FilterThumbs(true);
    EXPECT_EQ(VisibleNames(*b), (QStringList { "b.jpg", "a.jpg" })); // not even sorted
    EXPECT_EQ(b->RefreshCount(), redraws + 1);

    // With it, the view is filtered and then sorted; the host sees each thumb's visible index.
    std::vector<int> seenIdx;
    b->OnItemSearchCompare = [&](TThumbsBrowser*, TThumbEx* t, int idx, bool& accept) {
        seenIdx.push_back(idx);
        accept = t->SourceFileNameShort() != "x.jpg";
    };
    AddThumb(*b, "/p/x.jpg");
    b->Search();
    EXPECT_EQ(seenIdx, (std::vector<int> { 0, 1, 2 }));
    EXPECT_EQ(VisibleNames(*b), (QStringList { "a.jpg", "b.jpg" }));
    EXPECT_EQ(b->ThumbsCount_FilteredOut(), 1);
    seenIdx.clear();
    b->Search();
    // The second search walks b, a, x as they were created. After the first sort b stands at 1 and
    // a at 0, while x is hidden. Since hidden thumbs are asked about again, one that was filtered
    // out can come back.
    EXPECT_EQ(seenIdx, (std::vector<int> { 1, 0, -1 })); // all-thumbs order; hidden: -1
}
