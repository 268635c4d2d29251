// The browser control: construction, locks, browsing folders and trees, exploring into thumbs,
// navigation memory, list invariants and destruction with running threads. Offscreen, real files.

#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_RES.h"
#include "KVRComps_ThumbsBrowser_utils.h"
#include "KVRComps_Types.h"

#include "Shell.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

using namespace std::chrono_literals;

namespace {

// The assertion sits in a void helper, so a failed write marks the test as failed but returns only
// from here; the test body carries on. Several tests pass paths whose folders nobody has made yet,
// such as "/d/x.jpg", and so rely on TestSupport::WriteFile making the parent folders.
void Touch(const QString& path, const QByteArray& bytes = "x")
{
    ASSERT_TRUE(TestSupport::WriteFile(path, bytes));
}

// Sets the access and the modification time to the same whole second. Writing to a file moves its
// modification time to now, so a test that wants a fixed date has to call this after Touch, not
// before.
void SetMTime(const QString& path, time_t t)
{
    struct utimbuf ub
    {
        t, t
    };
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &ub), 0);
}

// Setup has two steps, the constructor and then finishSetup(), and the tests work with a browser
// that has had both. The caller owns the result, which lets a test destroy the browser at a moment
// of its choosing with reset().
std::unique_ptr<TThumbsBrowser> NewBrowser()
{
    auto b = std::make_unique<TThumbsBrowser>();
    b->finishSetup();
    return b;
}

// Reads the visible thumbs, so a hidden thumb or one moved to the navigation memory does not
// appear. The names are sorted here to keep expectations independent of the browser's own sort
// order. The sort is case-sensitive, which is why "IMG_1.JPG" is expected before "img_1.jpg".
QStringList Names(const TThumbsBrowser& b)
{
    QStringList out;
    for (const TThumbEx* t : b.VisibleThumbs().List())
        out << t->SourceFileNameShort();
    out.sort();
    return out;
}

} // namespace

TEST(ThumbsBrowser, ANewBrowserIsEmptyWithItsDefaults)
{
    auto b = NewBrowser();
    EXPECT_EQ(b->AllThumbsCount(), 0);
    EXPECT_EQ(b->SelectedIndex(), -1);
    EXPECT_FALSE(b->Scroller()->isVisible());
    EXPECT_FALSE(b->BrowseFoldersProgressPanel()->isVisible());
    EXPECT_EQ(b->BrowseFoldersProgressButton()->text(), "Abort");
    EXPECT_EQ(b->FileScanner_MaxTransfer(), 250);
    EXPECT_EQ(b->Filter(), "*.*");
    EXPECT_EQ(b->NavMemoryMaxThumbs(), 4000);
    EXPECT_EQ(b->ThumbCaption_Info()[0].capIdx, cap_ShowFileName);
    EXPECT_EQ(b->ThumbCaption_Info()[2].capIdx, cap_ShowDateTime);
    EXPECT_EQ(b->ThumbCaption_Info()[28].capIdx, cap_Other4);
    EXPECT_EQ(b->ThumbCaption_Info()[7].ColPercWidth, -1);
    // The transfer size is held between 10 and 5000: 5 is raised to 10 and 99999 is lowered to
    // 5000, with no error reported in either case.
    b->SetFileScanner_MaxTransfer(5);
    EXPECT_EQ(b->FileScanner_MaxTransfer(), 10);
    b->SetFileScanner_MaxTransfer(99999);
    EXPECT_EQ(b->FileScanner_MaxTransfer(), 5000);
    ASSERT_NE(b->Loader(), nullptr); // the first loader is made and never started
    EXPECT_FALSE(b->Loader()->Started());
}

TEST(ThumbsBrowser, DragDropOptionsDefaultsAndTargets)
{
    TThumbsBrowser_DragDropOptions o;
    EXPECT_TRUE(o.IS_DragSource_TB());
    EXPECT_TRUE(o.IS_DropTarget_TB());
    EXPECT_FALSE(o.IS_DragSource_Explorer());
    EXPECT_FALSE(o.IS_DropTarget_Explorer());
    EXPECT_EQ(o.TransferMode_TB(), dd_DetectShiftState);
    EXPECT_EQ(o.TransferMode_Exp(), dd_Copy);
    EXPECT_EQ(o.DropBehavior(), ddb_Thumbs);
    int changed = 0;
    o.OnPropertyChanged = [&](TThumbsBrowser_DragDropOptions*) { ++changed; };
    o.SetIS_DropTarget_Explorer(true);
    EXPECT_EQ(changed, 1);
    // Dragging to the Explorer is off by default, so switching off the browser's own drag source
    // leaves no source at all and IsDDSource() turns false.
    o.SetIS_DragSource_TB(false);
    EXPECT_FALSE(o.IsDDSource());
    QWidget w;
    // A null target must be tolerated, and registering the same widget twice must count as once:
    // the single UnRegisterTarget below is enough to remove it.
    o.RegisterTarget(nullptr);
    o.RegisterTarget(&w);
    o.RegisterTarget(&w);
    EXPECT_TRUE(o.IsRegistered(&w));
    // The flag was switched off a few lines above and nobody set it back by hand; registering a
    // target is what turned it on again.
    EXPECT_TRUE(o.IS_DragSource_TB());
    o.UnRegisterTarget(&w);
    EXPECT_FALSE(o.IsRegistered(&w));
}

TEST(ThumbsBrowser, LockCountersNeverGoBelowZero)
{
    auto b = NewBrowser();
    b->UnlockFolderMonitor(); // an extra unlock is ignored...
    b->LockFolderMonitor();
    EXPECT_EQ(b->FolderMonitorLocked(), 1); // ...so the next lock still locks
    {
        TThumbsBrowser::FolderMonitorLockGuard g(b.get());
        EXPECT_EQ(b->FolderMonitorLocked(), 2);
    }
    EXPECT_EQ(b->FolderMonitorLocked(), 1);

    // Redraws are checked as differences from this value, because building the browser may already
    // have counted some.
    const int before = b->RefreshCount();
    b->UnlockUpdate();
    EXPECT_EQ(b->UpdateLocked(), 0);
    EXPECT_EQ(b->RefreshCount(), before);
    {
        TThumbsBrowser::UpdateLockGuard g(b.get());
        // With the update lock held, the request is remembered rather than carried out: the count
        // stays put until the guard leaves its scope and then rises by one.
        b->RefreshDisplay();
        EXPECT_EQ(b->RefreshCount(), before);
    }
    EXPECT_EQ(b->RefreshCount(), before + 1); // redrawn once, when the count went 1 -> 0
    b->LockUpdate();
    // This variant lets go of the lock without the redraw that UnlockUpdate makes on the way from
    // 1 to 0, so the count is still before + 1.
    b->UnlockUpdateEx();
    EXPECT_EQ(b->RefreshCount(), before + 1);
    b->UnLockLoading();
    EXPECT_EQ(b->LoadingLocked(), 0);
}

TEST(ThumbsBrowser, BrowsingUnderTheLoadingLockExploresAndUnlockStartsTheLoader)
{
    QTemporaryDir tmp;
    Touch(tmp.path() + "/a.jpg");
    Touch(tmp.path() + "/b.jpg");
    auto b = NewBrowser();
    int started = 0;
    b->OnStartedLoading = [&](TThumbsBrowser*) { ++started; };
    // The lock holds back the loader's thread, not the exploring. StartBrowsing therefore returns
    // with both thumbs in place and OnStartedLoading already called once, while the loader exists
    // but reports that it has not started. Releasing the lock is what starts it.
    b->LockLoading();
    b->StartBrowsing(tmp.path());
    EXPECT_EQ(started, 1);
    EXPECT_EQ(Names(*b), (QStringList { "a.jpg", "b.jpg" }));
    ASSERT_NE(b->Loader(), nullptr);
    EXPECT_FALSE(b->Loader()->Started());
    b->UnLockLoading();
    EXPECT_TRUE(b->Loader()->Started());
    EXPECT_EQ(b->LastLoadingType(), tblt_FileSystem);
    EXPECT_EQ(b->CurrentFolder(), tmp.path() + "/");
}

TEST(ThumbsBrowser, ExploringKeepsNamesApartByCaseAndSkipsWhatIsNotAFile)
{
    QTemporaryDir tmp;
    Touch(tmp.path() + "/IMG_1.JPG");
    Touch(tmp.path() + "/img_1.jpg");
    Touch(tmp.path() + "/notes.txt");
    // The pipe carries a picture's extension on purpose: the name filter lets it through, so what
    // keeps it out must be a look at the kind of entry. The text file, in contrast, falls to its
    // extension.
    ASSERT_EQ(::mkfifo(QFile::encodeName(tmp.path() + "/pipe.jpg").constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/sub"));
    auto b = NewBrowser();
    b->StartBrowsing(tmp.path());
    EXPECT_EQ(Names(*b), (QStringList { "IMG_1.JPG", "img_1.jpg" }));
    QString why;
    EXPECT_TRUE(b->CheckListInvariants(&why)) << why.toStdString();

    // A folder that does not exist must not empty the view, so the two thumbs of the previous
    // browse are still there afterwards.
    b->StartBrowsing(tmp.path() + "/missing"); // nothing happens
    EXPECT_EQ(b->ThumbsCount(), 2);
}

TEST(ThumbsBrowser, ReExploringReusesUnchangedAndRefillsChangedThumbs)
{
    QTemporaryDir tmp;
    const QString a = tmp.path() + "/a.jpg";
    const QString c = tmp.path() + "/c.jpg";
    Touch(a);
    Touch(c);
    SetMTime(a, 1600000000);
    SetMTime(c, 1600000000);
    auto b = NewBrowser();
    b->StartBrowsing(tmp.path());
    ASSERT_EQ(b->AllThumbsCount(), 2);
    TThumbEx* ta = b->AllThumbs().GetItems(a);
    TThumbEx* tc = b->AllThumbs().GetItems(c);
    // Marking both thumbs as explored by hand makes a refill visible: a thumb that was filled
    // again falls back to thbNotExplored, and one that was reused untouched keeps thbExplored.
    ta->SetExploringStatus(thbExplored);
    tc->SetExploringStatus(thbExplored);

    SetMTime(a, 1600000100); // new date
    Touch(c, "bigger"); // same date, new size
    // Rewriting the file gave it a new date, so the old one is put back. What remains different is
    // the size, 1 byte before and 6 now, and the refresh has to notice the change by that alone.
    SetMTime(c, 1600000000);
    b->RefreshFolders();
    EXPECT_EQ(b->AllThumbsCount(), 2); // a changed size is a changed thumb, not a second one
    // The pointers are compared, not just the names: a changed file keeps its thumb object, so
    // code holding a pointer to it stays valid across a refresh.
    EXPECT_EQ(b->AllThumbs().GetItems(a), ta);
    EXPECT_EQ(b->AllThumbs().GetItems(c), tc);
    EXPECT_EQ(ta->ExploringStatus(), thbNotExplored);
    EXPECT_EQ(tc->ExploringStatus(), thbNotExplored);
    EXPECT_EQ(tc->SourceFileSize(), 6);

    tc->SetExploringStatus(thbExplored);
    b->StartBrowsing(tmp.path());
    EXPECT_EQ(b->AllThumbs().GetItems(c), tc);
    EXPECT_EQ(tc->ExploringStatus(), thbExplored); // unchanged: kept as it is

    ASSERT_TRUE(QFile::remove(a));
    b->RefreshFolders(); // a vanished file loses its thumb
    EXPECT_EQ(b->AllThumbs().GetItems(a), nullptr);
    EXPECT_EQ(Names(*b), QStringList { "c.jpg" });
}

// A large folder explored into a browser without thumbs is listed with several threads at once;
// the thumbs must be those of a browser that already holds thumbs and explores entry by entry.
TEST(ThumbsBrowser, ALargeFolderGetsTheSameThumbsWhetherTheBrowserWasEmptyOrNot)
{
    QTemporaryDir tmp;
    const QString big = tmp.path() + "/big";
    const QString seed = tmp.path() + "/seed";
    ASSERT_TRUE(QDir().mkpath(big + "/sub") && QDir().mkpath(seed));
    Touch(seed + "/s.jpg");
    // The count has to be large enough to take the path with several threads. Lowering it could
    // make both browsers explore entry by entry, and the comparison below would then prove
    // nothing.
    constexpr int pictures = 4500;
    for (int i = 0; i < pictures; ++i) {
        Touch(big + QStringLiteral("/P_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
        // Nine of the files, numbers 0, 500 and so on up to 4000, get dates of their own, so that
        // a date given to the wrong thumb shows up in the comparison.
        if (i % 500 == 0)
            SetMTime(big + QStringLiteral("/P_%1.jpg").arg(i, 4, 10, QLatin1Char('0')), 1600000000 + i);
    }
    Touch(big + "/notes.txt");
    Touch(big + "/.hidden.jpg");
    // The link to an existing picture counts as a picture and gets a thumb. The dangling link and
    // the pipe below have a fitting extension too, but get none.
    ASSERT_EQ(::symlink("P_0001.jpg", QFile::encodeName(big + "/link.jpg").constData()), 0);
    ASSERT_EQ(::symlink("gone.jpg", QFile::encodeName(big + "/dangling.jpg").constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(big + "/pipe.jpg").constData(), 0600), 0);

    struct Run
    {
        std::unique_ptr<TThumbsBrowser> b = NewBrowser();
        QStringList added;
    };
    // Both runs use the same settings and differ in whether the browser already holds thumbs when
    // the large folder is opened. The loading lock keeps the loader from touching the thumbs, so
    // their exploring status can be compared.
    const auto browse = [&](Run& r, bool seeded) {
        r.b->SetFolderThumbs(true);
        r.b->SetFolderNavigation(true);
        r.b->SetFolderUpNavThumb(true);
        r.b->LockLoading();
        if (seeded)
            r.b->StartBrowsing(seed);
        // The callbacks are installed after the seed folder was browsed, so r.added lists the
        // thumbs of the large folder alone. The refusal hits names ending in "7.jpg", one number
        // in ten: P_0007, P_0017 and so on, 450 of 4,500.
        r.b->OnThumbCanAdd = [](TThumbsBrowser*, TThumbEx* t, bool& cancel) {
            cancel = t->SourceFileName().endsWith("7.jpg");
        };
        r.b->OnThumbAdded = [&r](TThumbsBrowser*, TThumbEx* t, int) {
            r.added << t->SourceFileName();
        };
        r.b->StartBrowsing(big);
    };
    Run fresh, seeded;
    browse(fresh, false);
    browse(seeded, true);

    // 4,500 pictures less the 450 refused, the link to a picture, the folder and the up-folder.
    EXPECT_EQ(fresh.b->AllThumbsCount(), pictures - pictures / 10 + 3);
    // Comparing the lists checks the order as well as the content, so results gathered by several
    // threads must be put back into the order of the one-by-one exploring before OnThumbAdded is
    // called.
    EXPECT_EQ(fresh.added, seeded.added); // the folder's order, once each
    EXPECT_EQ(seeded.b->AllThumbsCount(), fresh.b->AllThumbsCount() + 2); // s.jpg, seed's up
    ASSERT_NE(fresh.b->NavigatorThumb(), nullptr);
    EXPECT_EQ(fresh.b->NavigatorThumb()->SourceFileName(), big + "/..");
    // The thumbs are paired by full path and compared field by field, so a field that one of the
    // two ways of exploring forgets to fill is named together with its file. The identity is the
    // exception: it has to differ between the two browsers.
    for (const QString& name : fresh.added) {
        const TThumbEx* a = fresh.b->AllThumbs().GetItems(name);
        const TThumbEx* c = seeded.b->AllThumbs().GetItems(name);
        ASSERT_TRUE(a && c) << name.toStdString();
        EXPECT_EQ(a->SourceType(), c->SourceType()) << name.toStdString();
        EXPECT_EQ(a->SourceFileNameShort(), c->SourceFileNameShort());
        EXPECT_EQ(a->SourceFilePath(), c->SourceFilePath());
        EXPECT_EQ(a->SourceFileExtension(), c->SourceFileExtension());
        EXPECT_EQ(a->SourceFileDate(), c->SourceFileDate()) << name.toStdString();
        EXPECT_EQ(a->SourceFileSize(), c->SourceFileSize());
        EXPECT_EQ(a->Unique_Name(), c->Unique_Name());
        EXPECT_EQ(a->Checked(), c->Checked());
        EXPECT_EQ(a->Visible(), c->Visible());
        EXPECT_EQ(a->ExploringStatus(), thbNotExplored);
        EXPECT_EQ(a->ShowSettings(), c->ShowSettings());
        EXPECT_EQ(a->TotalWidth(), c->TotalWidth());
        EXPECT_EQ(a->TotalHeight(), c->TotalHeight());
        EXPECT_NE(a->UniqueID(), c->UniqueID());
    }
    // The seeded browser has two thumbs more but one check mark more: s.jpg is checked, while the
    // up-folder thumb of the seed folder is not.
    EXPECT_EQ(fresh.b->CheckedThumbs().size(), seeded.b->CheckedThumbs().size() - 1);
    // Every thumb has an identity of its own: a random identifier of the standard form.
    QSet<QUuid> ids;
    for (const TThumbEx* t : fresh.b->AllThumbs().List()) {
        ids.insert(t->UniqueID());
        EXPECT_EQ(t->UniqueID().version(), QUuid::Random);
        EXPECT_EQ(t->UniqueID().variant(), QUuid::DCE);
    }
    // The set drops duplicates, so equal counts mean that no two thumbs share an identifier. That
    // matters most where several threads make them at the same time.
    EXPECT_EQ(ids.size(), fresh.b->AllThumbsCount());
    QString why;
    EXPECT_TRUE(fresh.b->CheckListInvariants(&why)) << why.toStdString();
    EXPECT_TRUE(seeded.b->CheckListInvariants(&why)) << why.toStdString();
}

TEST(ThumbsBrowser, IsThumbUpdatedSeesAChangeOnce)
{
    QTemporaryDir tmp;
    const QString a = tmp.path() + "/a.jpg";
    Touch(a);
    auto b = NewBrowser();
    b->StartBrowsing(tmp.path());
    TThumbEx* t = b->AllThumbs().GetItems(a);
    ASSERT_TRUE(t);
    EXPECT_TRUE(b->IsThumbUpdated(t));
    Touch(a, "longer content");
    // The answer is true when the thumb still matches its file. A mismatch is reported once, and
    // the same call brings the thumb up to date, so the next call says true again. The size goes
    // from 1 to 14 bytes, so the change shows even if both writes fall within the same tick of the
    // clock.
    EXPECT_FALSE(b->IsThumbUpdated(t));
    EXPECT_TRUE(b->IsThumbUpdated(t));
}

TEST(ThumbsBrowser, AReloadedFileIsTurnedUprightByItsOrientation)
{
    QTemporaryDir tmp;
    const QString corpus = TestSupport::CorpusDir() + "/orientation/";
    for (const char* name : { "Landscape_1.jpg", "Landscape_6.jpg" })
        ASSERT_TRUE(QFile::copy(corpus + name, tmp.path() + "/" + name)) << name;
    auto b = NewBrowser();
    b->LockLoading(); // only ReloadFile loads
    b->StartBrowsing(tmp.path());
    TThumbEx* upright = b->AllThumbs().GetItems(tmp.path() + "/Landscape_1.jpg");
    TThumbEx* turned = b->AllThumbs().GetItems(tmp.path() + "/Landscape_6.jpg");
    ASSERT_TRUE(upright && turned);
    b->ReloadFile(upright);
    b->ReloadFile(turned);
    ASSERT_FALSE(upright->IEBitmap().isNull());
    // The reference must be wider than high. If it were square, the size check below would also
    // accept a picture left lying on its side.
    ASSERT_GT(upright->IEBitmap().width(), upright->IEBitmap().height());
    EXPECT_EQ(turned->IEBitmap().size(), upright->IEBitmap().size());
    // Equal sizes do not rule out a picture turned the wrong way, which would stand on its head.
    // Comparing the content does, and the margin below 1 leaves room for the small differences of
    // two separately compressed files.
    EXPECT_GT(TB_ImageSimilarity(turned->IEBitmap(), upright->IEBitmap()), 0.9);
}

TEST(ThumbsBrowser, AnExtensionIsThatOfTheLastNameWhereverItIsAsked)
{
    // The thumb's extension, the name filter and the scanned folder agree on every name.
    struct Case
    {
        const char* name;
        const char* ext;
    };
    const Case cases[] = {
        { "IMG_1.JPG", ".JPG" }, { "a.b.jpg", ".jpg" },  { ".hidden.jpg", ".jpg" },
        { ".jpg", "" },          { "..jpg", "" },        { "archive.tar.gz", ".gz" },
        { "name.", "." },        { "no_extension", "" },
    };
    QTemporaryDir tmp;
    // The dot in the folder's name is a trap: for "no_extension", a search for the last dot of the
    // whole path would find ".jpg" in the folder and take the file for a picture.
    const QString folder = tmp.path() + "/holiday.jpg"; // a folder that looks like a picture
    ASSERT_TRUE(QDir().mkpath(folder));
    auto b = NewBrowser();
    // Needed for ".hidden.jpg" to be accepted and shown, since a name with a leading dot is a
    // hidden file and a folder browse leaves those out by default.
    b->FileOptions().HiddenFiles = true;
    QStringList shown;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder + "/" + c.name;
        Touch(path);
        // Three of the eight names count as pictures: "IMG_1.JPG", "a.b.jpg" and ".hidden.jpg". In
        // ".jpg" and "..jpg" nothing but dots stands before the last dot, so the extension is
        // empty and the filter must refuse them.
        const bool picture = QString(c.ext).compare(".jpg", Qt::CaseInsensitive) == 0;
        if (picture)
            shown << c.name;
        EXPECT_EQ(b->AcceptFilePath(path, false), picture);
        EXPECT_EQ(b->AcceptFilePath(path, true), picture);
    }
    b->LockLoading();
    b->StartBrowsing(folder);
    shown.sort();
    EXPECT_EQ(Names(*b), shown);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto thumb = std::make_unique<TBrowserThumb>(tborig_Auto, b.get(), true);
        thumb->SetSourceFileName(folder + "/" + c.name);
        EXPECT_EQ(thumb->SourceFileExtension(), QString(c.ext));
    }
}

TEST(ThumbsBrowser, NewThumbsTakeTheCheckMarkAndLayoutOfTheirKind)
{
    QTemporaryDir tmp;
    const QString root = tmp.path() + "/root";
    ASSERT_TRUE(QDir().mkpath(root + "/sub"));
    Touch(root + "/a.jpg");
    auto b = NewBrowser();
    b->SetFolderThumbs(true);
    b->SetFolderNavigation(true);
    b->SetFolderUpNavThumb(true);
    // Starts from every show setting switched on, so whatever is absent from a thumb later was
    // taken away by the rules of its kind and not missing from the start.
    TTB_Thumb_ShowSettings all;
    for (int i = 0; i < Platform::EnumCount<TTB_Thumb_ShowSetting>(); ++i)
        all.Include(TTB_Thumb_ShowSetting(i));
    // New thumbs take their layout from the sample thumb, so it has to be set up before the folder
    // is browsed.
    b->SampleThumb()->SetShowSettings(all);
    b->SampleThumb()->SetCaptionSettings({ cap_ShowFileName, cap_ShowDateTime });
    std::vector<TThumbEx*> specialCases;
    b->OnThumbCheckSpecialCase
        = [&](TThumbsBrowser*, TThumbEx* t, int) { specialCases.push_back(t); };
    b->LockLoading();
    b->StartBrowsing(root);
    TThumbEx* file = b->AllThumbs().GetItems(root + "/a.jpg");
    TThumbEx* folder = b->AllThumbs().GetItems(root + "/sub");
    TThumbEx* up = b->NavigatorThumb();
    ASSERT_TRUE(file && folder && up);
    ASSERT_EQ(folder->SourceType(), st_Folder);
    ASSERT_EQ(up->SourceType(), st_FolderNav);
    // One call for each new thumb: the file, the folder and the up-folder.
    EXPECT_EQ(specialCases.size(), 3u);

    // A file keeps everything; an up-folder thumb is never checked and keeps only its caption.
    EXPECT_TRUE(file->Checked());
    EXPECT_EQ(file->ShowSettings(), all);
    EXPECT_FALSE(up->Checked());
    EXPECT_EQ(up->ShowSettings(), TTB_Thumb_ShowSettings { th_ShowCaption });
    // The sample's two captions are not passed on to the up-folder thumb, although its caption
    // area stays on.
    EXPECT_EQ(up->CaptionSettings(), TTB_Thumb_CaptionsSettings {});
    // A folder loses its rotate buttons, info box and rating, and its titles without folder
    // titles; with folder check boxes it stays checked and keeps its check box.
    TTB_Thumb_ShowSettings folderShows = all;
    for (auto e : { th_ShowRotateButtons, th_ShowInfoBox, th_ShowRatingBox, th_ShowTopTitle,
                    th_ShowBottomTitle })
        folderShows.Exclude(e);
    EXPECT_TRUE(folder->Checked());
    EXPECT_EQ(folder->ShowSettings(), folderShows);
    // The vectors are compared in order, so the list of checked thumbs has to hold the file before
    // the folder.
    EXPECT_EQ(b->CheckedThumbs(), (std::vector<TThumbEx*> { file, folder }));

    // Without folder check boxes a folder is unchecked and shows none; folder titles bring the
    // titles back.
    b->SetFolderCheckBoxes(false);
    EXPECT_FALSE(folder->Checked());
    EXPECT_FALSE(folder->ShowSettings().Contains(th_ShowCheckBox));
    EXPECT_EQ(b->CheckedThumbs(), std::vector<TThumbEx*> { file });
    b->SetFolderTitles(true);
    EXPECT_TRUE(folder->ShowSettings().Contains(th_ShowTopTitle));
    EXPECT_TRUE(folder->ShowSettings().Contains(th_ShowBottomTitle));
    EXPECT_FALSE(folder->ShowSettings().Contains(th_ShowRatingBox));
    EXPECT_FALSE(up->Checked());

    // Switching the browser's check boxes and rotate buttons on keeps the rules of each kind.
    b->SetShowCheckBoxes(false);
    b->SetShowCheckBoxes(true);
    b->SetShowRotateButtons(false);
    b->SetShowRotateButtons(true);
    EXPECT_TRUE(file->Checked());
    EXPECT_FALSE(folder->Checked());
    EXPECT_FALSE(up->Checked());
    EXPECT_FALSE(folder->ShowSettings().Contains(th_ShowCheckBox));
    EXPECT_FALSE(folder->ShowSettings().Contains(th_ShowRotateButtons));
    EXPECT_EQ(up->ShowSettings(), TTB_Thumb_ShowSettings { th_ShowCaption });

    // A folder added by hand takes the same rules once its kind is known.
    ASSERT_TRUE(QDir().mkpath(root + "/added"));
    // The kind is found out from the path during the call, and the settings in force now apply:
    // with folder check boxes off, the new thumb comes back unchecked and without a check box.
    TThumbEx* added = b->Add_a_Thumb(root + "/added", {}, -1, false);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->SourceType(), st_Folder);
    EXPECT_FALSE(added->Checked());
    EXPECT_FALSE(added->ShowSettings().Contains(th_ShowRotateButtons));
    EXPECT_FALSE(added->ShowSettings().Contains(th_ShowCheckBox));
    QString why;
    EXPECT_TRUE(b->CheckListInvariants(&why)) << why.toStdString();
}

TEST(ThumbsBrowser, FollowsTheGlobalLanguageWhileItLives)
{
    TKVRComps* global = KVRCompsGlobal();
    const TKVRCompsLanguage before = global->Language();
    // The language belongs to the whole process, so a change left behind would reach the tests
    // that run later. The guard puts it back even when a failed assertion leaves the test early.
    const auto restore = qScopeGuard([&] { global->SetLanguage(before); });
    global->SetLanguage(kvrLng_EN);
    // Called ahead of the count below. Were it first made while the browser is built, the number
    // of subscribers would rise by two instead of one.
    TB_GlobalResStrManager(); // the other subscriber, made on first use
    const int subscribers = global->SubscriberCount();

    auto b = NewBrowser();
    EXPECT_EQ(b->Language(), kvrLng_EN);
    EXPECT_EQ(global->SubscriberCount(), subscribers + 1);
    // The title: its description is that of its first XMP tag, in the browser's language.
    const TTBCommonTag* title = b->MetaTags()->CommonTags()->Tag(0);
    const int titleId = title->LinkedXMPTags()->Tag(0)->LangStrId();
    // A precondition of the checks that follow: if the Italian and English texts were the same, a
    // title that never changed its language would go unnoticed.
    ASSERT_NE(TB_GetResStrLang(kvrLng_IT, titleId), TB_GetResStrLang(kvrLng_EN, titleId));

    global->SetLanguage(kvrLng_IT);
    EXPECT_EQ(b->Language(), kvrLng_IT);
    EXPECT_EQ(title->Desc(), TB_GetResStrLang(kvrLng_IT, titleId));
    // A browser set to another language by hand follows the next global change again.
    b->SetLanguage(kvrLng_ES);
    EXPECT_EQ(title->Desc(), TB_GetResStrLang(kvrLng_ES, titleId));
    global->SetLanguage(kvrLng_DE);
    EXPECT_EQ(b->Language(), kvrLng_DE);

    // A destroyed browser has left the list and is not called (the sanitizer build checks it).
    b.reset();
    EXPECT_EQ(global->SubscriberCount(), subscribers);
    global->SetLanguage(kvrLng_IT);
}

TEST(ThumbsBrowser, NavigatingToTheParentKeepsTheChildsThumbsInTheNavigationMemory)
{
    QTemporaryDir tmp;
    const QString child = tmp.path() + "/B";
    Touch(child + "/one.jpg");
    Touch(child + "/two.jpg");
    Touch(tmp.path() + "/top.jpg");
    auto b = NewBrowser();
    QString navigated;
    b->OnNavigateFolder = [&](TThumbsBrowser*, const QString& f) { navigated = f; };
    b->NavigateToFolder(child);
    ASSERT_EQ(Names(*b), (QStringList { "one.jpg", "two.jpg" }));
    // Kept to compare objects rather than names: the thumb has to move to the navigation memory
    // and back without being destroyed and made anew.
    TThumbEx* one = b->AllThumbs().GetItems(child + "/one.jpg");

    // The ".." is resolved before the folder is reported, so OnNavigateFolder receives the plain
    // parent path with a closing slash.
    b->NavigateToFolder(child + "/..");
    EXPECT_EQ(navigated, tmp.path() + "/");
    EXPECT_EQ(Names(*b), QStringList { "top.jpg" });
    EXPECT_EQ(b->NavMemThumbs().Count(), 2);
    EXPECT_EQ(b->NavMemThumbs().GetItems(child + "/one.jpg"), one);
    QString why;
    EXPECT_TRUE(b->CheckListInvariants(&why)) << why.toStdString();

    b->NavigateToFolder(child); // back: the very thumb objects are shown again
    EXPECT_EQ(b->AllThumbs().GetItems(child + "/one.jpg"), one);
    EXPECT_TRUE(one->Visible());
    // Once shown again, the thumb has to be gone from the navigation memory. One left in both
    // lists would have two places that count it as theirs.
    EXPECT_EQ(b->NavMemThumbs().GetItems(child + "/one.jpg"), nullptr);
    EXPECT_TRUE(b->CheckListInvariants(&why)) << why.toStdString();
}

TEST(ThumbsBrowser, FileListsBrowseFilesAndFolderContent)
{
    QTemporaryDir tmp;
    Touch(tmp.path() + "/d/x.jpg");
    Touch(tmp.path() + "/d/y.txt");
    Touch(tmp.path() + "/single.jpg");
    auto b = NewBrowser();
    // One entry of each sort: a folder, which stands for the pictures in it, a single file, and a
    // path that does not exist and is passed over. "y.txt" is dropped by the name filter.
    const QStringList list { tmp.path() + "/d", tmp.path() + "/single.jpg",
                             tmp.path() + "/nothing" };
    b->StartBrowsing(&list, true);
    EXPECT_EQ(Names(*b), (QStringList { "single.jpg", "x.jpg" }));
    b->Remove_File(tmp.path() + "/single.jpg");
    EXPECT_EQ(Names(*b), QStringList { "x.jpg" });
    // With single.jpg removed, no thumb comes from the upper folder any more, so clearing the
    // unused paths leaves the folder of x.jpg.
    b->Paths_ClearUnused();
    EXPECT_EQ(b->BrowsedPaths(), QStringList { tmp.path() + "/d/" });
}

TEST(ThumbsBrowser, AFolderTreeArrivesInBatchesOfTheTransferSize)
{
    QTemporaryDir tmp;
    QDir().mkpath(tmp.path() + "/root/sub");
    for (int i = 0; i < 2500; ++i)
        Touch(tmp.path() + QStringLiteral("/root/sub/p%1.jpg").arg(i));
    auto b = NewBrowser();
    b->SetFileScanner_MaxTransfer(1000);
    int runs = 0;
    std::vector<bool> recursingAtRun;
    // Records at each run whether the browser still counts as recursing. The 2,500 files come as
    // 1000, 1000 and 500, and the flag has to be down by the time the last batch starts its run,
    // which gives true, true, false.
    b->OnStartedLoading = [&](TThumbsBrowser* s) {
        ++runs;
        recursingAtRun.push_back(s->BrowsingRecursively());
    };
    ASSERT_TRUE(b->StartBrowsingRecursively(tmp.path() + "/root"));
    // Both conditions are needed: before the walk has handed over its folders no scanner is
    // running either, so that half alone could end the wait too early.
    ASSERT_TRUE(TestSupport::WaitUntil(
        [&] { return !b->FileScannerRunning() && b->AllThumbsCount() == 2500; }, 60s));
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(recursingAtRun, (std::vector<bool> { true, true, false }));
    EXPECT_FALSE(b->BrowsingRecursively());
    EXPECT_EQ(b->ThumbsCount(), 2500);
    EXPECT_TRUE(b->FolderRecursionList().endsWith(tmp.path() + "/root"));
    EXPECT_TRUE(b->BrowsedPaths().contains(tmp.path() + "/root/sub/"));
    // An ended walk stays in the list until UpdateRecursiveProgressPanel frees it, so the wait has
    // to call it on each pass; waiting alone would not bring the count to zero.
    EXPECT_TRUE(TestSupport::WaitUntil([&] {
        b->UpdateRecursiveProgressPanel();
        return b->RecursionThreadCount() == 0;
    }));
    EXPECT_FALSE(b->BrowseFoldersProgressPanel()->isVisible());
}

TEST(ThumbsBrowser, AnAbortedCollectionStartsNoScanner)
{
    QTemporaryDir tmp;
    Touch(tmp.path() + "/root/a/x.jpg");
    auto b = NewBrowser();
    int runs = 0;
    b->OnStartedLoading = [&](TThumbsBrowser*) { ++runs; };
    ASSERT_TRUE(b->StartBrowsingRecursively(tmp.path() + "/root"));
    // The walk's end waits for the main thread, which aborts first.
    b->AbortBrowsingRecursively();
    ASSERT_TRUE(TestSupport::WaitUntil([&] {
        b->UpdateRecursiveProgressPanel();
        return b->RecursionThreadCount() == 0;
    }));
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(b->FileScannerRunning());
    EXPECT_EQ(b->AllThumbsCount(), 0);
    EXPECT_FALSE(b->BrowseFoldersProgressPanel()->isVisible());
}

TEST(ThumbsBrowser, AnEmptyLastBatchStartsNoRunButStillEndsTheScan)
{
    // Batches of 10: 20 files end with an empty batch, no file at all gives only that one; 25
    // end with a batch of 5.
    struct Case
    {
        int files;
        int runs;
        std::vector<bool> growingAtInitialized;
    };
    // The list holds one entry per batch, empty ones included, while runs leaves those out. With
    // 20 files the batches are 10, 10 and 0, so there are three entries but two runs; with 25 they
    // are 10, 10 and 5, three of each.
    const Case cases[] = { { 20, 2, { true, true, false } },
                           { 0, 0, { false } },
                           { 25, 3, { true, true, false } } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files);
        QTemporaryDir tmp;
        ASSERT_TRUE(QDir().mkpath(tmp.path() + "/root/sub"));
        for (int i = 0; i < c.files; ++i)
            Touch(tmp.path() + QStringLiteral("/root/sub/p%1.jpg").arg(i));
        auto b = NewBrowser();
        b->SetFileScanner_MaxTransfer(10);
        int runs = 0;
        std::vector<bool> growing;
        b->OnStartedLoading = [&](TThumbsBrowser*) { ++runs; };
        b->OnInitialized = [&](TThumbsBrowser* s, TTB_Browser_CurrentBrowsingMode) {
            // What the import looks at before it starts: is the file list still growing?
            growing.push_back(s->BrowsingRecursively() || s->FileScannerRunning());
        };
        ASSERT_TRUE(b->StartBrowsingRecursively(tmp.path() + "/root"));
        // The first condition guards against ending before anything has happened: until the first
        // batch arrives, growing is empty and the two flags alone could already look finished.
        ASSERT_TRUE(TestSupport::WaitUntil([&] {
            return !growing.empty() && !b->BrowsingRecursively() && !b->FileScannerRunning();
        }));
        EXPECT_EQ(runs, c.runs);
        EXPECT_EQ(growing, c.growingAtInitialized);
        EXPECT_EQ(b->AllThumbsCount(), c.files);
        // The empty batch must not pass for a reload, so the loading type is checked even where no
        // run was started.
        EXPECT_NE(b->LastLoadingType(), tblt_Reload);
        EXPECT_FALSE(b->BrowsingRecursively());
        EXPECT_FALSE(b->FileScannerRunning());
    }
}

TEST(ThumbsBrowser, ABrowseStoppingAFolderWalkGetsNothingOfItsTree)
{
    QTemporaryDir tmp;
    const QString old = tmp.path() + "/old";
    for (const char* f : { "/p0.jpg", "/a/p1.jpg", "/b/c/p2.jpg" })
        Touch(old + f);
    Touch(tmp.path() + "/new/n.jpg");
    Platform::MainCallQueue& queue = Platform::MainCallQueue::Instance();
    // Gathers the paths a walk could leave behind, from the browsed paths, the recursion list, the
    // current folder and the thumbs' files, and keeps those that contain the old root. An empty
    // text means no trace; otherwise the failure message prints the paths themselves.
    auto touchesOldTree = [&](const TThumbsBrowser& b) {
        QStringList seen
            = b.BrowsedPaths() + b.FolderRecursionList() + QStringList { b.FolderCurrent() };
        for (const TThumbEx* t : b.AllThumbs().List())
            seen << t->SourceFileName();
        return seen.filter(old).join(QLatin1Char(' ')).toStdString();
    };
    // Two moments for the new browse: right after the walk was started, and after the walk has
    // reported its end but before its result was taken over.
    for (const bool afterTheWalksEnd : { false, true }) {
        int stoppedInTheWindow = 0;
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE(testing::Message()
                         << "after the end " << afterTheWalksEnd << ", round " << round);
            auto b = NewBrowser();
            ASSERT_TRUE(b->StartBrowsingRecursively(old));
            if (afterTheWalksEnd) {
                // Served up to the walk's end (the panel hides), not its hand-back: the walk
                // then asks the main thread for its next call, past any look at its abort flag.
                ASSERT_TRUE(Platform::WaitServingMainQueue(
                    [&] { return b->BrowseFoldersProgressPanel()->isHidden(); }, 10s));
                // This loop yields without serving the queue, on purpose. The walk can then post
                // its next call while the main thread leaves it waiting, and the new browse below
                // meets a call that is already queued.
                const auto deadline = std::chrono::steady_clock::now() + 10s;
                while (queue.PendingCount() == 0 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
                ASSERT_GT(queue.PendingCount(), 0);
                if (!b->FolderRecursionList().isEmpty())
                    continue; // the hand-back was served in the same pass: not this case
            }
            ++stoppedInTheWindow;
            b->StartBrowsing(tmp.path() + "/new");
            // Waiting here also serves the queue, so the old walk's late call has really run by
            // the time the checks look for its traces.
            ASSERT_TRUE(TestSupport::WaitUntil([&] {
                b->UpdateRecursiveProgressPanel();
                return b->RecursionThreadCount() == 0 && !b->FileScannerRunning();
            }));
            EXPECT_EQ(Names(*b).join(QLatin1Char(' ')).toStdString(), "n.jpg");
            EXPECT_EQ(touchesOldTree(*b), "");
            EXPECT_FALSE(b->BrowsingRecursively());
        }
        // Rounds that missed the moment were skipped. Without this check the test could pass
        // although not one round had tried the case.
        EXPECT_GT(stoppedInTheWindow, 0);
    }
}

TEST(ThumbsBrowser, ACallServedWhileAFinishedWalkIsFreedMayStartANewWalk)
{
    // Freeing an ended walk joins its thread, which serves the main queue: a queued call served
    // there starts a walk, growing (and moving) the list the freeing goes through.
    QTemporaryDir tmp;
    for (const char* d : { "/a/x", "/b/y", "/c/z" })
        ASSERT_TRUE(QDir().mkpath(tmp.path() + d));
    Touch(tmp.path() + "/c/z/n.jpg");
    Platform::MainCallQueue& queue = Platform::MainCallQueue::Instance();
    // Waits without serving the queue, so the calls counted here are still unserved when it
    // returns. The deadline turns a call that never comes into a failure instead of a hang.
    const auto waitForPendingAbove = [&](int count) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (queue.PendingCount() <= count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return queue.PendingCount() > count;
    };
    // Other calls may join the queue meanwhile: a round counts when the call was served inside.
    int servedInside = 0;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        auto b = NewBrowser();
        ASSERT_TRUE(b->StartBrowsingRecursively(tmp.path() + "/a"));
        // UpdateRecursiveProgressPanel is left out of this wait on purpose: the first walk has to
        // be ended but not yet freed. That is why two walks are counted further down, of which one
        // is running.
        ASSERT_TRUE(Platform::WaitServingMainQueue(
            [&] {
                return b->RunningRecursionThreadCount() == 0 && !b->FileScannerRunning()
                    && queue.PendingCount() == 0;
            },
            30s));
        // A second walk stays running, aborted, its first report waiting for the main thread.
        ASSERT_TRUE(b->StartBrowsingRecursively(tmp.path() + "/b"));
        ASSERT_TRUE(waitForPendingAbove(0));
        b->AbortBrowsingRecursively();
        ASSERT_EQ(b->RecursionThreadCount(), 2);
        ASSERT_EQ(b->RunningRecursionThreadCount(), 1);

        // Written and read on the main thread alone, since RunOnMainAndWait runs the call there
        // while the caller thread waits. So it needs no lock.
        bool started = false;
        const int pending = queue.PendingCount();
        std::thread caller([&] {
            Platform::RunOnMainAndWait(
                [&] { started = b->StartBrowsingRecursively(tmp.path() + "/c"); });
        });
        // The result is kept and asserted after the join. Leaving the test here with the thread
        // still joinable would end the whole process through std::terminate.
        const bool queued = waitForPendingAbove(pending);
        b->UpdateRecursiveProgressPanel(); // frees the ended walk, serving the queue
        servedInside += started ? 1 : 0;
        // Covers the round in which the call was not served during the freeing: it is served now,
        // since otherwise the caller thread would wait for good and the join would never return.
        Platform::WaitServingMainQueue([&] { return started; }, 10s);
        caller.join();
        ASSERT_TRUE(queued);
        ASSERT_TRUE(started);

        ASSERT_TRUE(TestSupport::WaitUntil([&] {
            b->UpdateRecursiveProgressPanel();
            return b->RecursionThreadCount() == 0 && !b->FileScannerRunning();
        }));
        EXPECT_EQ(Names(*b), QStringList { "n.jpg" });
        EXPECT_FALSE(b->BrowseFoldersProgressPanel()->isVisible());
    }
    EXPECT_GT(servedInside, 0);
}

TEST(ThumbsBrowser, AnEmptyRootIsRefused)
{
    auto b = NewBrowser();
    // An empty root is turned down before any thread is made, so there is nothing to wait for or
    // to free afterwards.
    EXPECT_FALSE(b->StartBrowsingRecursively(QString()));
    EXPECT_EQ(b->RecursionThreadCount(), 0);
}

TEST(ThumbsBrowser, DestroyingABrowserWhileItsThreadsRunEndsCleanly)
{
    QTemporaryDir tmp;
    for (int d = 0; d < 20; ++d)
        for (int i = 0; i < 50; ++i)
            Touch(tmp.path() + QStringLiteral("/t/d%1/p%2.jpg").arg(d).arg(i));
    for (int round = 0; round < 3; ++round) {
        auto b = NewBrowser();
        // The smallest transfer size cuts the 1,000 files into many small batches, so the browser
        // is likely to be destroyed in the middle of a hand-over.
        b->SetFileScanner_MaxTransfer(10);
        ASSERT_TRUE(b->StartBrowsingRecursively(tmp.path() + "/t"));
        // The second root lies inside the first tree, so two walks are under way together when the
        // browser goes away.
        ASSERT_TRUE(b->StartBrowsingRecursively(tmp.path() + "/t/d1"));
        // The first round destroys the browser at once, while the walks are starting. The later
        // ones wait for the first thumbs, so that scanning and loading are under way as well. The
        // result of the wait is ignored, because either state is worth destroying.
        if (round > 0)
            TestSupport::WaitUntil([&] { return b->AllThumbsCount() > 0; }, 5s);
        b.reset(); // collection threads, scanner and loader are stopped and joined or detached
    }
    // Threads that were detached may outlive their browser; here they have to come to an end
    // within ten seconds.
    EXPECT_TRUE(Platform::ThreadRegistry::Instance().JoinAll(10s));
}

TEST(ThumbsBrowser, ListInvariantsHoldAfterSequencesOfChanges)
{
    // Each letter is one step: a add hidden, v add visible, d delete first, l delete last,
    // h hide (filter) first visible, u hide (user) last visible, s show every hidden, S select
    // first visible, c uncheck first, r rotate-mark last, n to navigation memory, o resort,
    // x clear all.
    const char* sequences[] = { "vvvdl",    "avavhush",  "vvvSrcnd", "vvvvnvvlo",   "vSvSxvv",
                                "aaaasddl", "vvhhuussd", "vnvnvnll", "vvvvvvSdSdSd" };
    for (const char* seq : sequences) {
        auto b = NewBrowser();
        int serial = 0;
        for (const char* p = seq; *p; ++p) {
            // Gives null when nothing is visible, and in the same way 'l' passes index -1 when the
            // list is empty. Some sequences run their lists dry, so the calls below must accept
            // such arguments without harm.
            auto last
                = [&] { return b->ThumbsCount() ? b->Thumbat(b->ThumbsCount() - 1) : nullptr; };
            switch (*p) {
            case 'a':
            case 'v': {
                const QString name = QStringLiteral("/x/f%1.jpg").arg(serial++);
                // The thumb gets its name and size from a search record filled in by hand, so no
                // file has to exist. The running number keeps the names within one sequence
                // distinct.
                b->CreateThumb(tborig_Auto, *p == 'v', [&](TThumbEx* t) {
                    TSearchRec sr;
                    sr.Name = QFileInfo(name).fileName();
                    sr.Size = 1;
                    t->InitFromSearchRecord(sr, "/x/");
                });
                break;
            }
            case 'd':
                b->DeleteThumbAt(0);
                break;
            case 'l':
                b->DeleteThumbAt(b->AllThumbsCount() - 1);
                break;
            case 'h':
                b->HideThumb(b->Thumbat(0), TThumbsBrowser::VisCause_Filter);
                break;
            case 'u':
                b->HideThumb(last(), TThumbsBrowser::VisCause_User);
                break;
            case 's':
                // Walks over a copy of the list, so the loop stays valid even if showing a thumb
                // changes the browser's own lists.
                for (TThumbEx* t : std::vector<TThumbEx*>(b->AllThumbs().List()))
                    b->ShowThumb(t);
                break;
            case 'S':
                b->SelectThumb(b->Thumbat(0), true);
                break;
            case 'c':
                b->CheckThumb(b->Thumbat(0), false);
                break;
            case 'r':
                b->RotateMarkThumb(last(), tRmLeft);
                break;
            case 'n':
                b->HideThumbsToNavMemory();
                break;
            case 'o':
                b->SetSortType(b->SortType() == stNameA ? stNameD : stNameA);
                break;
            case 'x':
                b->ClearThumbs_All();
                break;
            }
            QString why;
            // Checked after each step, not at the end of the sequence, so a failure names the
            // first step that broke the lists.
            ASSERT_TRUE(b->CheckListInvariants(&why))
                << seq << " at '" << *p << "': " << why.toStdString();
        }
    }
}

// The function drops parts from the middle of a path until it fits, so the cases are those where a
// loop might not end: no separator, a lone separator, and a width of zero or less. A text without
// a separator comes back whole even if too wide. At widths too small for the ellipsis itself, the
// result may be as wide as that one character.
TEST(ShortenPathForDisplay, EndsOnEveryInputAndFitsTheWidth)
{
    const QFont font;
    EXPECT_EQ(TB_ShortenPathForDisplay("no-separator", font, 5), "no-separator");
    EXPECT_TRUE(TB_ShortenPathForDisplay("/", font, 0).size() <= 1);
    EXPECT_TRUE(TB_ShortenPathForDisplay("/", font, 1).size() <= 1);
    EXPECT_TRUE(TB_ShortenPathForDisplay("/a/b/c", font, -10).size() <= 6);
    const QString longPath = "/home/user/Pictures/2024/Holidays/Seaside/Day one/raw";
    const QString s = TB_ShortenPathForDisplay(longPath, font, 120);
    EXPECT_LE(QFontMetrics(font).horizontalAdvance(s), 120);
    EXPECT_TRUE(s.contains("...") || s.contains(QChar(0x2026)));
    EXPECT_TRUE(s.startsWith("/home/") && s.endsWith("/raw")) << s.toStdString(); // ends kept
    EXPECT_EQ(TB_ShortenPathForDisplay(longPath, font, 5000), longPath);
    // Narrow widths still end.
    for (int w : { 1, 2, 5, 10, 30 })
        EXPECT_LE(QFontMetrics(font).horizontalAdvance(TB_ShortenPathForDisplay(longPath, font, w)),
                  std::max(w, QFontMetrics(font).horizontalAdvance(QChar(0x2026))));
}

TEST(ThumbsBrowser, HiddenFilesShowInAFolderTreeButNotInAFolderBrowse)
{
    QTemporaryDir tmp;
    Touch(tmp.path() + "/r/.hidden.jpg");
    Touch(tmp.path() + "/r/seen.jpg");
    auto b = NewBrowser();
    b->StartBrowsing(tmp.path() + "/r");
    EXPECT_EQ(Names(*b), QStringList { "seen.jpg" });

    auto tree = NewBrowser();
    ASSERT_TRUE(tree->StartBrowsingRecursively(tmp.path() + "/r"));
    // The count of two is part of the wait because the scanner is not yet running right after the
    // start, when its flag alone would already look finished.
    ASSERT_TRUE(TestSupport::WaitUntil(
        [&] { return !tree->FileScannerRunning() && tree->AllThumbsCount() == 2; }));
    EXPECT_EQ(Names(*tree), (QStringList { ".hidden.jpg", "seen.jpg" }));
}

// A rewrite killed part-way (a rating save) leaves its hidden temporary file beside the picture:
// a browse of the folder, or of a tree that holds it, removes it. The temporary file of a rewrite
// still under way stays, and so does everything else.
TEST(ThumbsBrowser, ABrowseRemovesWhatAKilledRewriteLeftButNotAWriteUnderWay)
{
    for (const bool tree : { false, true }) {
        SCOPED_TRACE(tree ? "tree" : "folder");
        QTemporaryDir tmp;
        const QString folder = tmp.path() + "/r";
        Touch(folder + "/rated.jpg", "rated 3");
        Touch(folder + "/other.jpg", "other 1");
        Touch(folder + "/.hidden", "the user's");
        const auto entries = [&] {
            return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                          QDir::Name);
        };

        // Another picture's rewrite, held while it flushes its temporary file.
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false;
        bool release = false;
        // The callback runs on the writer's thread and keeps it inside the flush, at a point where
        // the temporary file exists and the picture has not been replaced. Waiting on the
        // condition gives up the mutex, so the main thread can see holding and later set release.
        // The time limit keeps a failed test from hanging.
        Platform::ShellFaultInjector hold(Platform::ShellStep::FsyncFile, 0, 1, [&] {
            std::unique_lock<std::mutex> lock(mutex);
            holding = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
        });
        bool rewritten = false;
        std::thread writer([&] {
            rewritten = Platform::RewriteFile(folder + "/other.jpg", QByteArray("other 2")).IsOk();
        });
        // May run twice, once by hand near the end and once from the guard; the joinable() check
        // makes the second call harmless. The lock is given up before the join, because the writer
        // needs the mutex to wake up and would otherwise never finish.
        const auto releaseWriter = [&] {
            {
                std::lock_guard<std::mutex> lock(mutex);
                release = true;
                changed.notify_all();
            }
            if (writer.joinable())
                writer.join();
        };
        // Declared after the mutex, the condition and the thread, so it runs before they are
        // destroyed. An assertion that leaves early thus still releases and joins the writer.
        const auto onExit = qScopeGuard(releaseWriter);
        {
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return holding; }));
        }
        // Noted while the held rewrite is the only one with a temporary file. The name tells the
        // two files apart later, when one must stay and the other must go.
        const QStringList underWay = entries().filter(".cvtmp-");
        ASSERT_EQ(underWay.size(), 1) << entries().join(", ").toStdString();

        // A rating save of the first picture, killed while it flushes (its own sweep first
        // leaves the rewrite under way alone).
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Platform::ShellFaultInjector killer(Platform::ShellStep::FsyncFile, 0, 1,
                                                [] { ::raise(SIGKILL); });
            (void)Platform::RewriteFile(folder + "/rated.jpg", QByteArray("rated 4"));
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        ASSERT_EQ(entries().filter(".cvtmp-").size(), 2) << entries().join(", ").toStdString();

        auto b = NewBrowser();
        if (tree) {
            ASSERT_TRUE(b->StartBrowsingRecursively(tmp.path()));
            ASSERT_TRUE(TestSupport::WaitUntil(
                [&] { return !b->FileScannerRunning() && b->AllThumbsCount() >= 2; }));
        } else {
            b->StartBrowsing(folder);
        }
        // Naming the surviving temporary file matters: a count alone would also accept a browse
        // that removed the live one and kept the dead one.
        EXPECT_EQ(entries(), (QStringList { ".hidden", underWay[0], "other.jpg", "rated.jpg" }));
        // The killed rewrite had not yet replaced the picture, so the old content is still whole.
        EXPECT_EQ(TestSupport::ReadFile(folder + "/rated.jpg"), "rated 3");

        // The final proof that the live temporary file was left alone: the rewrite goes on from
        // where it was held, succeeds, and leaves the new content with no temporary file behind.
        releaseWriter();
        EXPECT_TRUE(rewritten);
        EXPECT_EQ(TestSupport::ReadFile(folder + "/other.jpg"), "other 2");
        EXPECT_EQ(entries(), (QStringList { ".hidden", "other.jpg", "rated.jpg" }));
    }
}
