// Adding, moving, duplicating, deleting and clearing thumbs through the browser's public
// operations, exporting their pictures as one multi-page file, and the full-picture loader.

#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_LoadPicThread.h"

#include "Imaging.h"
#include "MediaFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <chrono>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

std::unique_ptr<TThumbsBrowser> NewBrowser()
{
    auto b = std::make_unique<TThumbsBrowser>();
    b->finishSetup();
    return b;
}

// The serials (UserTag) of the visible thumbs in display order.
std::vector<int> Shown(const TThumbsBrowser& b)
{
    std::vector<int> out;
    for (const TThumbEx* t : b.VisibleThumbs().List())
        out.push_back(t->UserTag());
    return out;
}

// Every list consistent, and the selected index naming a selected thumb.
::testing::AssertionResult Consistent(const TThumbsBrowser& b)
{
    QString why;
    if (!b.CheckListInvariants(&why))
        return ::testing::AssertionFailure() << why.toStdString();
    const int sel = b.SelectedIndex();
    if (sel >= 0 && !b.Thumbat(sel)->Selected())
        return ::testing::AssertionFailure() << "selected index " << sel << " names no selection";
    return ::testing::AssertionSuccess();
}

QImage Flat(int w, int h, QColor c)
{
    QImage image(w, h, QImage::Format_RGB888);
    image.fill(c);
    return image;
}

} // namespace

// Each letter is one step, checked against a model of the visible order: a add at the end,
// z add at 0, m move the first to the end, M move the last to 1, d duplicate the first to 1,
// x delete visible 1, X delete the last, h hide the first then delete it hidden, S select
// visible 1, k clear the checked ones (after unchecking the first), u clear the unchecked,
// s clear the selected, g clear every shown general thumb, C clear all.
TEST(ThumbListOps, ListsAndViewOrderFollowEveryOperation)
{
    const char* sequences[]
        = { "aaamx",     "zzzaMd", "aaaSxX",   "aaSmzhX", "aaadkud", "aaaSsaas", "aazgaa",
            "aaaaSdxxx", "aadCaz", "zazazSxM", "aSaSaSs", "aaaahhh", "aaSMMmd" };
    for (const char* seq : sequences) {
        auto b = NewBrowser();
        b->SetMultiSelect(true);
        std::vector<int> model;
        int serial = 0;
        for (const char* p = seq; *p; ++p) {
            const int n = int(model.size());
            switch (*p) {
            case 'a':
            case 'z': {
                TThumbEx* t = b->Add_a_Thumb({}, *p == 'z' ? 0 : -1);
                ASSERT_NE(t, nullptr);
                t->SetUserTag(serial);
                if (*p == 'z')
                    model.insert(model.begin(), serial);
                else
                    model.push_back(serial);
                ++serial;
                break;
            }
            case 'm':
                b->Move_a_Thumb(0, n - 1);
                if (n > 1)
                    std::rotate(model.begin(), model.begin() + 1, model.end());
                break;
            case 'M':
                b->Move_a_Thumb(n - 1, 1);
                if (n > 1)
                    std::rotate(model.begin() + 1, model.end() - 1, model.end());
                break;
            case 'd': {
                TThumbEx* copy = b->Duplicate_a_Thumb(0, 1);
                if (n > 0) {
                    ASSERT_NE(copy, nullptr);
                    copy->SetUserTag(serial);
                    model.insert(model.begin() + 1, serial++);
                }
                break;
            }
            case 'x':
                EXPECT_EQ(b->Delete_a_Thumb(1), n > 1);
                if (n > 1)
                    model.erase(model.begin() + 1);
                break;
            case 'X':
                EXPECT_EQ(b->Delete_a_Thumb(n - 1), n > 0);
                if (n > 0)
                    model.pop_back();
                break;
            case 'h':
                if (n > 0) {
                    TThumbEx* t = b->Thumbat(0);
                    b->HideThumb(t, TThumbsBrowser::VisCause_User);
                    EXPECT_EQ(b->GetThumbIdx(t), -1);
                    EXPECT_TRUE(b->DeleteThumb(t));
                    model.erase(model.begin());
                }
                break;
            case 'S':
                if (n > 1)
                    b->SelectThumb(1);
                break;
            case 'k':
                if (n > 0)
                    b->CheckMarkThumb(0, false);
                b->ClearThumbs_Checked();
                model.resize(n > 0 ? 1 : 0);
                break;
            case 'u':
                b->ClearThumbs_UnChecked();
                model.clear();
                break;
            case 's': {
                std::vector<int> kept;
                for (int i = 0; i < n; ++i)
                    if (!b->Thumbat(i)->Selected())
                        kept.push_back(model[size_t(i)]);
                b->ClearThumbs_Selected();
                model = kept;
                break;
            }
            case 'g':
                b->ClearThumbs(false, TTB_SourceTypes { st_General }, IfNo_condition, false);
                model.clear();
                break;
            case 'C':
                b->ClearThumbs_All();
                model.clear();
                break;
            }
            ASSERT_TRUE(Consistent(*b)) << seq << " at '" << *p << "'";
            ASSERT_EQ(Shown(*b), model) << seq << " at '" << *p << "'";
        }
    }
}

TEST(ThumbListOps, DeletionEventsTellTheIndexEachThumbHadAtItsTurn)
{
    auto b = NewBrowser();
    b->SetMultiSelect(true);
    std::vector<TThumbEx*> t;
    for (int i = 0; i < 6; ++i) {
        t.push_back(b->Add_a_Thumb());
        t.back()->SetUserTag(i);
    }
    std::vector<std::pair<int, int>> told; // serial, visible index
    b->OnThumbDelete = [&](TThumbsBrowser* sender, TThumbEx* th, int idx) {
        EXPECT_EQ(sender->GetAbsoluteIdx(th), -1); // out of every list already
        told.emplace_back(th->UserTag(), idx);
    };

    // One thumb: the visible index it had.
    ASSERT_TRUE(b->Delete_a_Thumb(2));
    EXPECT_EQ(told, (std::vector<std::pair<int, int>> { { 2, 2 } }));

    // A run: the checked ones from the last checked to the first, each with the index it has
    // once those before it in the run are gone. Checked order 1, 4, 0: deleted 0, 4, 1.
    b->CheckMarkAllThumbs(false);
    for (int serial : { 1, 4, 0 })
        b->CheckThumb(t[size_t(serial)], true);
    told.clear();
    b->ClearThumbs_Checked();
    EXPECT_EQ(told, (std::vector<std::pair<int, int>> { { 0, 0 }, { 4, 2 }, { 1, 0 } }));
    EXPECT_EQ(Shown(*b), (std::vector<int> { 3, 5 }));
    EXPECT_TRUE(Consistent(*b));

    // A handler that throws stops nothing.
    b->OnThumbDelete = [](TThumbsBrowser*, TThumbEx*, int) { throw std::runtime_error("host"); };
    EXPECT_TRUE(b->Delete_a_Thumb(0));
    EXPECT_EQ(Shown(*b), (std::vector<int> { 5 }));

    // Clearing everything raises nothing.
    int events = 0;
    b->OnThumbDelete = [&](TThumbsBrowser*, TThumbEx*, int) { ++events; };
    b->OnThumbCanDelete = [&](TThumbsBrowser*, TThumbEx*, bool&) { ++events; };
    b->Add_a_Thumb();
    b->ClearThumbs_All();
    EXPECT_EQ(events, 0);
    EXPECT_EQ(b->AllThumbsCount(), 0);
}

TEST(ThumbListOps, ARefusedDeletionChangesNothing)
{
    auto b = NewBrowser();
    b->SetMultiSelect(true);
    for (int i = 0; i < 4; ++i)
        b->Add_a_Thumb()->SetUserTag(i);
    b->SelectThumb(2);
    b->MarkRotatedThumb(2, tRmLeft);
    TThumbEx* kept = b->Thumbat(2);
    b->OnThumbCanDelete = [&](TThumbsBrowser*, TThumbEx* t, bool& cancel) { cancel = t == kept; };
    int told = 0;
    b->OnThumbDelete = [&](TThumbsBrowser*, TThumbEx*, int) { ++told; };

    const auto shown = Shown(*b);
    const auto selected = b->SelectedThumbs();
    const auto checked = b->CheckedThumbs();
    const auto rotated = b->RotatedThumbs();
    EXPECT_FALSE(b->Delete_a_Thumb(2));
    EXPECT_FALSE(b->Delete_a_Thumb(kept));
    EXPECT_FALSE(b->Delete_a_Thumb_byAbsoluteIdx(b->GetAbsoluteIdx(kept)));
    EXPECT_EQ(told, 0);
    EXPECT_EQ(Shown(*b), shown);
    EXPECT_EQ(b->SelectedThumbs(), selected);
    EXPECT_EQ(b->CheckedThumbs(), checked);
    EXPECT_EQ(b->RotatedThumbs(), rotated);
    EXPECT_EQ(b->SelectedIndex(), 2);

    // In a run the refused one stays and the others go.
    b->ClearThumbs(true, false);
    EXPECT_EQ(Shown(*b), (std::vector<int> { 2 }));
    EXPECT_EQ(told, 3);
    EXPECT_EQ(b->SelectedIndex(), 0);
    EXPECT_TRUE(Consistent(*b));
}

TEST(ThumbListOps, HandlersThatDeleteDuringARunDeleteNothingTwice)
{
    auto b = NewBrowser();
    std::vector<TThumbEx*> t;
    for (int i = 0; i < 6; ++i) {
        t.push_back(b->Add_a_Thumb());
        t.back()->SetUserTag(i);
    }
    int told = 0;
    b->OnThumbDelete = [&](TThumbsBrowser*, TThumbEx*, int) { ++told; };
    bool nested = false;
    // The run goes from the last to the first; asked last, for 0, the handler deletes the thumbs
    // at index 3 twice over (3, then 4), both already agreed to in the run, and starts an empty
    // run of its own.
    b->OnThumbCanDelete = [&](TThumbsBrowser* sender, TThumbEx* th, bool&) {
        if (th->UserTag() == 0 && !nested) {
            nested = true;
            sender->ClearThumbs_Selected();
            sender->Delete_a_Thumb(3);
            sender->Delete_a_Thumb(3);
        }
    };
    b->ClearThumbs_UnChecked(); // all are checked: nothing
    EXPECT_EQ(b->AllThumbsCount(), 6);
    b->CheckMarkAllThumbs(false);
    b->ClearThumbs_UnChecked();
    EXPECT_EQ(b->AllThumbsCount(), 0);
    EXPECT_EQ(told, 6);
    EXPECT_TRUE(Consistent(*b));

    // A handler clearing everything in the middle of a run.
    for (int i = 0; i < 4; ++i)
        b->Add_a_Thumb()->SetUserTag(i);
    int asked = 0;
    b->OnThumbCanDelete = [&](TThumbsBrowser* sender, TThumbEx*, bool&) {
        if (++asked == 2)
            sender->ClearThumbs_All();
    };
    b->ClearThumbs(true, false);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(b->AllThumbsCount(), 0);
    EXPECT_TRUE(Consistent(*b));
}

TEST(ThumbListOps, DeletingAThumbClearsEveryReferenceToIt)
{
    auto b = NewBrowser();
    b->SetMultiSelect(true);
    for (int i = 0; i < 5; ++i)
        b->Add_a_Thumb()->SetUserTag(i);
    TThumbEx* selected = b->Thumbat(3);
    b->SelectThumb(3);
    b->EvaluateThumbClick(b->Thumbat(4), Qt::LeftButton, Qt::NoModifier, QPoint(1, 1), HitOutside);
    ASSERT_EQ(b->LastClickedThumb(), b->Thumbat(4));

    // A thumb before the selected one: the index follows the thumb it names.
    ASSERT_TRUE(b->Delete_a_Thumb(0));
    EXPECT_EQ(b->Thumbat(b->SelectedIndex()), selected);
    // The last clicked thumb goes: nothing keeps pointing at it.
    ASSERT_TRUE(b->Delete_a_Thumb(b->LastClickedThumb()));
    EXPECT_EQ(b->LastClickedThumb(), nullptr);
    // The selected one goes: no index names a thumb in its place.
    ASSERT_TRUE(b->Delete_a_Thumb(selected));
    EXPECT_EQ(b->SelectedIndex(), -1);
    EXPECT_TRUE(Consistent(*b));
}

TEST(ThumbListOps, ClearingByKindTakesOnlyWhatItNames)
{
    auto b = NewBrowser();
    auto add = [&](TTB_SourceType st, const QString& file, bool hidden) {
        TThumbEx* t = b->CreateThumb(tborig_Manual, true, [&](TThumbEx* x) {
            if (!file.isEmpty()) {
                TSearchRec sr;
                sr.Name = QFileInfo(file).fileName();
                sr.Size = 1;
                x->InitFromSearchRecord(sr, QFileInfo(file).path() + "/");
            }
        });
        t->SetSourceType(st);
        if (hidden)
            b->HideThumb(t, TThumbsBrowser::VisCause_User);
        return t;
    };
    TThumbEx* hiddenPhone = add(st_WPDFile, {}, true);
    add(st_WPDFile, {}, false);
    add(st_WPDFolder, {}, false);
    TThumbEx* camera = add(st_WIA, {}, false);
    add(st_File, "/x/a.jpg", true);
    add(st_File, "/x/b.jpg", false);
    TThumbEx* other = add(st_File, "/y/c.jpg", false);
    ASSERT_TRUE(b->Paths_Add("/x"));
    ASSERT_TRUE(b->Paths_Add("/y"));

    b->ClearThumbs(false, TTB_SourceTypes { st_WPDFile, st_WPDFolder, st_WPDFolderNav },
                   IfNo_condition, false);
    EXPECT_EQ(b->AllThumbsCount(), 5);
    EXPECT_EQ(b->GetAbsoluteIdx(hiddenPhone), 0); // hidden: not asked for
    b->ClearThumbsInPath("/x//");
    EXPECT_EQ(b->AllThumbsCount(), 3); // hidden or not, both of /x/ went
    EXPECT_EQ(b->BrowsedPaths(), QStringList { "/y/" });
    b->ClearThumbs_WPD();
    EXPECT_EQ(b->AllThumbsCount(), 2);
    b->ClearThumbs_NotInWIA();
    ASSERT_EQ(b->AllThumbsCount(), 1);
    EXPECT_EQ(b->ThumbAtAbsolute(0), camera);
    (void)other;
    b->ClearThumbs_WIA();
    EXPECT_EQ(b->AllThumbsCount(), 0);
    EXPECT_TRUE(Consistent(*b));
}

TEST(ThumbListOps, ThumbsOutsideTheBrowsedPathsGoAsThePathsChange)
{
    auto b = NewBrowser();
    auto add = [&](const QString& file) {
        b->CreateThumb(tborig_Manual, true, [&](TThumbEx* x) {
            TSearchRec sr;
            sr.Name = QFileInfo(file).fileName();
            sr.Size = 1;
            x->InitFromSearchRecord(sr, QFileInfo(file).path() + "/");
        });
    };
    add("/a/b/x.jpg");
    add("/d/y.jpg");
    add("/e/z.jpg");
    auto files = [&] {
        QStringList names;
        for (const TThumbEx* t : b->AllThumbs().List())
            names << t->SourceFileName();
        return names;
    };
    ASSERT_TRUE(b->Paths_Add("/a/b"));
    ASSERT_TRUE(b->Paths_Add("/a//b/")); // another spelling of the same folder
    ASSERT_TRUE(b->Paths_Add("/c/../d"));
    EXPECT_TRUE(b->InPaths("/a/./b/x.jpg"));
    EXPECT_TRUE(b->InPaths("/d/y.jpg"));
    EXPECT_FALSE(b->InPaths("/a/x.jpg"));
    EXPECT_FALSE(b->InPaths("/a/b/c/x.jpg"));
    b->ClearThumbs_NotInPaths();
    EXPECT_EQ(files(), (QStringList { "/a/b/x.jpg", "/d/y.jpg" }));

    // The paths no thumb names as written go; a folder stays while one spelling of it is left.
    b->Paths_ClearUnused();
    EXPECT_EQ(b->BrowsedPaths(), QStringList { "/a/b/" });
    EXPECT_TRUE(b->InPaths("/a/b/x.jpg"));
    EXPECT_FALSE(b->InPaths("/d/y.jpg"));
    b->ClearThumbs_NotInPaths();
    EXPECT_EQ(files(), QStringList { "/a/b/x.jpg" });

    b->ClearThumbsInPath("/a/b");
    EXPECT_TRUE(b->BrowsedPaths().isEmpty());
    EXPECT_FALSE(b->InPaths("/a/b/x.jpg"));
    b->Paths_Add("/a/b/");
    EXPECT_TRUE(b->InPaths("/a/b/x.jpg"));
    b->Paths_Clear();
    EXPECT_FALSE(b->InPaths("/a/b/x.jpg"));
    EXPECT_TRUE(Consistent(*b));
}

TEST(ThumbListOps, AddedFilesGoInOrderAtTheEndOrReversedAtTheFront)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    QStringList files;
    for (const char* name : { "one.png", "two.png", "three.png" }) {
        const QString path = tmp.path() + "/" + name;
        ASSERT_TRUE(Flat(8, 6, Qt::red).save(path));
        files << path;
    }
    auto names = [](const TThumbsBrowser& b) {
        QStringList out;
        for (const TThumbEx* t : b.VisibleThumbs().List())
            out << t->SourceFileNameShort();
        return out;
    };

    auto b = NewBrowser();
    b->Add_a_Thumb(Flat(4, 4, Qt::blue), "held");
    auto marker = std::make_shared<TThumbUserObject>();
    const std::vector<std::shared_ptr<TThumbUserObject>> objects { marker };
    b->Add_Files(files, &objects, 0, false, false);
    EXPECT_EQ(names(*b), (QStringList { "three.png", "two.png", "one.png", "" }));
    EXPECT_EQ(b->Thumbat(2)->UserObject(), marker);
    EXPECT_EQ(b->Thumbat(1)->UserObject(), nullptr);
    EXPECT_EQ(b->Thumbat(0)->Originator(), tborig_Manual);
    EXPECT_TRUE(b->Thumbat(0)->Checked());
    EXPECT_FALSE(b->Thumbat(0)->IsEmpty());
    EXPECT_TRUE(Consistent(*b));

    auto c = NewBrowser();
    c->Add_Files(files, nullptr, -1, false, false);
    EXPECT_EQ(names(*c), (QStringList { "one.png", "two.png", "three.png" }));
    c->Add_Files({}, nullptr, 0, false, true);
    EXPECT_EQ(c->ThumbsCount(), 3);
}

TEST(ThumbListOps, ANewContentGivesANewIdentityButKeepsTheCacheName)
{
    QTemporaryDir tmp;
    const QString path = tmp.path() + "/p.png";
    ASSERT_TRUE(Flat(20, 10, Qt::green).save(path));
    auto b = NewBrowser();
    TThumbEx* t = b->Add_a_Thumb(path, {}, -1, false);
    ASSERT_NE(t, nullptr);
    const QUuid oldId = t->UniqueID();
    const QString cacheName = t->Unique_Name();
    ASSERT_FALSE(cacheName.isEmpty());

    EXPECT_EQ(b->Set_a_Thumb(0, Flat(6, 6, Qt::black), "new"), t);
    EXPECT_NE(t->UniqueID(), oldId);
    EXPECT_EQ(b->ThumbByUniqueID(oldId), nullptr); // a late result for the old one finds nothing
    EXPECT_EQ(b->ThumbByUniqueID(t->UniqueID()), t);
    EXPECT_EQ(t->Unique_Name(), cacheName);
    EXPECT_EQ(t->GetCaption(), "new");
    EXPECT_EQ(b->Set_a_Thumb(5, Flat(6, 6, Qt::black), "none"), nullptr);
}

TEST(ThumbListOps, AUrlNameIsCleanedAndRefusedOnlyWhenNothingValidIsLeft)
{
    struct Case
    {
        const char* url;
        const char* name; // "" when the name is refused
    };
    const Case cases[] = {
        { "http://host/dir/a%0Ab%09c.jpg", "abc.jpg" },
        { "https://host/dir/..%2Fup.jpg", "up.jpg" },
        { "http://host/dir/%2E%2E", "" },
        { "http://host/dir/.", "" },
        { "ftp://host/dir/%2F", "" },
        { "http://host/dir/%01%02", "" },
    };
    auto b = NewBrowser();
    b->LockLoading(); // the thumbs are only named here, never fetched
    for (const Case& c : cases) {
        TThumbEx* t = b->Add_a_Thumb(QString::fromLatin1(c.url), {}, -1, true);
        ASSERT_NE(t, nullptr) << c.url;
        if (*c.name) {
            EXPECT_EQ(t->SourceFileNameShort(), QString::fromLatin1(c.name)) << c.url;
            EXPECT_EQ(t->SourceType(), st_URL) << c.url;
        } else {
            EXPECT_TRUE(t->SourceFileName().isEmpty()) << c.url;
            EXPECT_NE(t->SearchRec().Attr, faUrlRecord) << c.url;
        }
    }
    EXPECT_TRUE(Consistent(*b));
    b->ClearThumbs_All();
    b->UnLockLoading();
}

TEST(ThumbListOps, ThreeThumbsExportAsAThreePageTiff)
{
    QTemporaryDir tmp;
    auto b = NewBrowser();
    b->Add_a_Thumb(Flat(40, 30, Qt::red), "r");
    b->Add_a_Thumb(Flat(30, 40, Qt::green), "g");
    b->Add_a_Thumb(Flat(20, 20, Qt::blue), "b");
    std::vector<int> progress, handlerProgress;
    b->OnProgress = [&](TThumbsBrowser*, int p) { progress.push_back(p); };
    const QString out = tmp.path() + "/pages.tif";
    ASSERT_TRUE(b->ExportToMultiFileFormat(
        IfNo_condition, out, false, [&](TThumbsBrowser*, int p) { handlerProgress.push_back(p); }));
    EXPECT_EQ(progress, (std::vector<int> { 33, 67, 100 }));
    ASSERT_FALSE(handlerProgress.empty());
    EXPECT_EQ(handlerProgress.back(), 100);
    const Platform::ImageInfo info = Platform::ReadImageInfo(out);
    ASSERT_TRUE(info.ok()) << info.error.toStdString();
    EXPECT_EQ(info.pageCount, 3);
    for (int page = 0; page < 3; ++page) {
        Platform::DecodeOptions options;
        options.page = page;
        const Platform::DecodeResult r = Platform::DecodeImage(out, options);
        ASSERT_TRUE(r.ok()) << page;
        EXPECT_EQ(r.image.pixelColor(0, 0), b->Thumbat(page)->IEBitmap().pixelColor(0, 0));
    }

    // A write that fails is told as such, and nothing is left under the name.
    EXPECT_FALSE(
        b->ExportToMultiFileFormat(IfNo_condition, tmp.path() + "/none/pages.tif", false, {}));
    // Nothing to export is no file either.
    b->DeselectAllThumbs();
    EXPECT_FALSE(b->ExportToMultiFileFormat(IfSelected, tmp.path() + "/empty.tif", false, {}));
    EXPECT_FALSE(QFile::exists(tmp.path() + "/empty.tif"));
}

TEST(ThumbListOps, EnsureImageLoadedLoadsOnlyWhatIsNotCurrent)
{
    QTemporaryDir tmp;
    const QString png = tmp.path() + "/p.png";
    ASSERT_TRUE(Flat(12, 8, Qt::red).save(png));
    auto b = NewBrowser();
    b->LockLoading(); // no loader takes the thumb
    TThumbEx* t = b->Add_a_Thumb(png, {}, -1, true);
    ASSERT_NE(t, nullptr);
    ASSERT_FALSE(t->Adjourned());
    ASSERT_TRUE(t->IsEmpty());
    b->EnsureImageLoaded(0);
    EXPECT_TRUE(t->Adjourned());
    EXPECT_FALSE(t->IsEmpty());
    // Current already: nothing is read again.
    ASSERT_TRUE(QFile::remove(png));
    b->EnsureImageLoaded(t);
    EXPECT_FALSE(t->IsEmpty());
    // A camera item waits for the device layer: nothing changes.
    TThumbEx* camera = b->Add_a_Thumb();
    camera->SetSourceType(st_WIA);
    b->EnsureImageLoaded(camera);
    EXPECT_FALSE(camera->Adjourned());
    EXPECT_TRUE(camera->IsEmpty());
    b->EnsureImageLoaded(99);
    b->ClearThumbs_All();
    b->UnLockLoading();
}

// ---- Full-picture loader ------------------------------------------------------------------------

namespace {

struct LoadResult
{
    int results = 0;
    int progressCalls = 0;
    QImage picture;
    QString name;
};

std::shared_ptr<TThumbsBrowser_LoadPicThread> StartLoad(const QString& file, LoadResult& r,
                                                        Platform::ThreadRegistry& registry)
{
    auto loader = TThumbsBrowser_LoadPicThread::Create(registry);
    loader->threadTerminatedEvent = [&r](const QImage& picture, const QString& name) {
        ++r.results;
        r.picture = picture;
        r.name = name;
    };
    EXPECT_TRUE(loader->Launch(file));
    return loader;
}

} // namespace

TEST(LoadPicThread, AMovieGivesItsMiddleFrameAndABadFileAnEmptyPicture)
{
    QTemporaryDir tmp;
    const QString movie = tmp.path() + "/nine.avi";
    ASSERT_TRUE(TestSupport::WriteMovie(movie, 9));
    const QString bad = tmp.path() + "/bad.jpg";
    ASSERT_TRUE(TestSupport::WriteFile(bad, QByteArrayLiteral("\xFF\xD8\xFF\xE0 not a picture")));
    const QString png = tmp.path() + "/p.png";
    ASSERT_TRUE(Flat(30, 20, Qt::red).save(png));
    // A card's picture that claims 65000 x 65000 pixels: refused before any decoding.
    const QString huge = tmp.path() + "/huge.jpg";
    ASSERT_TRUE(Flat(16, 16, Qt::red).save(huge, "JPEG"));
    QByteArray bytes = TestSupport::ReadFile(huge);
    const qsizetype sof = bytes.indexOf(QByteArray("\xFF\xC0", 2));
    ASSERT_GT(sof, 0);
    for (int k : { 5, 6, 7, 8 })
        bytes[sof + k] = char(k % 2 ? 0xFD : 0xE8);
    ASSERT_TRUE(QFile::remove(huge));
    ASSERT_TRUE(TestSupport::WriteFile(huge, bytes));

    Platform::ThreadRegistry registry;
    LoadResult m, x, p, h;
    StartLoad(movie, m, registry); // the caller may let go at once
    StartLoad(bad, x, registry);
    StartLoad(png, p, registry);
    StartLoad(huge, h, registry);
    ASSERT_TRUE(
        TestSupport::WaitUntil([&] { return m.results + x.results + p.results + h.results == 4; }));
    ASSERT_TRUE(registry.JoinAll(10s));
    EXPECT_TRUE(h.picture.isNull());

    ASSERT_FALSE(m.picture.isNull());
    EXPECT_EQ(m.name, movie);
    EXPECT_NEAR(qGray(m.picture.pixel(32, 24)), 20 + 20 * 4, 6); // frame 4 of 0..8
    EXPECT_TRUE(x.picture.isNull());
    EXPECT_EQ(x.name, bad);
    EXPECT_EQ(p.picture.size(), QSize(30, 20));
}

TEST(LoadPicThread, AnAbortedOrOrphanedLoadCallsNobody)
{
    QTemporaryDir tmp;
    // Many rows: the decoder reports progress, and looks at its cancel flag, many times.
    const QString big = tmp.path() + "/big.png";
    ASSERT_TRUE(Flat(64, 4000, Qt::gray).save(big));

    Platform::ThreadRegistry registry;
    // Aborted from its first progress report, while the decode runs.
    LoadResult aborted;
    {
        auto window = std::make_unique<Platform::AliveOwner>();
        auto loader = TThumbsBrowser_LoadPicThread::Create(registry);
        loader->SetReceiver(window->Token());
        loader->threadTerminatedEvent = [&](const QImage&, const QString&) { ++aborted.results; };
        loader->threadProgressEvent = [&](TThumbsBrowser_LoadPicThread* sender, int) {
            ++aborted.progressCalls;
            sender->Abort();
            window.reset(); // the window closes with it
        };
        ASSERT_TRUE(loader->Launch(big));
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return registry.Count() == 0; }));
        EXPECT_TRUE(loader->Aborted());
    }
    EXPECT_EQ(aborted.results, 0);
    EXPECT_EQ(aborted.progressCalls, 1);

    // Its window gone without an abort: neither event reaches it.
    LoadResult orphan;
    {
        auto window = std::make_unique<Platform::AliveOwner>();
        auto loader = TThumbsBrowser_LoadPicThread::Create(registry);
        loader->SetReceiver(window->Token());
        loader->threadTerminatedEvent = [&](const QImage&, const QString&) { ++orphan.results; };
        loader->threadProgressEvent
            = [&](TThumbsBrowser_LoadPicThread*, int) { ++orphan.progressCalls; };
        window.reset();
        ASSERT_TRUE(loader->Launch(big));
    }
    ASSERT_TRUE(registry.JoinAll(10s));
    EXPECT_EQ(orphan.results, 0);
    EXPECT_EQ(orphan.progressCalls, 0);
}

// Given the view's size, a picture that decodes smaller quickly comes first as a stand-in (with
// the full picture's size), then whole; a stand-in that is already whole is the only result; a
// RAW file's embedded preview is at most a stand-in, its developed sensor data the result; a
// picture that claims an absurd size gives an empty picture with the cause, and no stand-in.
TEST(LoadPicThread, AStandInComesBeforeTheWholePicture)
{
    QTemporaryDir tmp;
    const QString large = tmp.path() + "/large.jpg";
    ASSERT_TRUE(Flat(1600, 1200, Qt::blue).save(large, "JPEG"));
    const QString small = tmp.path() + "/small.jpg";
    ASSERT_TRUE(Flat(100, 80, Qt::blue).save(small, "JPEG"));
    const QString png = tmp.path() + "/p.png";
    ASSERT_TRUE(Flat(1600, 1200, Qt::green).save(png));
    const QString dng = tmp.path() + "/shot.dng";
    ASSERT_TRUE(TestSupport::WriteDng(dng, true));
    const QString bareDng = tmp.path() + "/bare.dng";
    ASSERT_TRUE(TestSupport::WriteDng(bareDng, false));
    const QString huge = tmp.path() + "/huge.png";
    ASSERT_TRUE(TestSupport::WriteFile(huge, TestSupport::PngClaimingSize(100000, 100000)));

    struct Case
    {
        QString file;
        QSize standIn; // empty: no stand-in
        QSize whole; // empty: an empty picture
        const char* error; // part of LoadError
    };
    const Case cases[] = {
        { large, QSize(400, 300), QSize(1600, 1200), "" }, // 2/8 covers the 300 x 300 view
        { small, QSize(), QSize(100, 80), "" },
        { png, QSize(), QSize(1600, 1200), "" },
        { dng, QSize(16, 12), QSize(64, 48), "" },
        { bareDng, QSize(), QSize(64, 48), "" }, // no preview: developed once, not twice
        { huge, QSize(), QSize(), "too large" },
    };
    Platform::ThreadRegistry registry;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        std::vector<std::string> events;
        QSize standIn, standInFull, whole;
        QString error;
        auto loader = TThumbsBrowser_LoadPicThread::Create(registry);
        loader->SetViewSize(QSize(300, 200));
        loader->threadStandInEvent = [&](const QImage& p, const QString&, const QSize& full) {
            events.push_back("stand-in");
            standIn = p.size();
            standInFull = full;
        };
        loader->threadTerminatedEvent = [&](const QImage& p, const QString&) {
            events.push_back("whole");
            whole = p.size();
            error = loader->LoadError();
        };
        ASSERT_TRUE(loader->Launch(c.file));
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return !events.empty() && events.back() == "whole"; }));
        ASSERT_TRUE(registry.JoinAll(10s));
        if (c.standIn.isEmpty()) {
            EXPECT_EQ(events, std::vector<std::string>({ "whole" }));
        } else {
            EXPECT_EQ(events, std::vector<std::string>({ "stand-in", "whole" }));
            EXPECT_EQ(standIn, c.standIn);
            EXPECT_EQ(standInFull, c.whole);
        }
        if (c.whole.isEmpty())
            EXPECT_TRUE(whole.isEmpty());
        else
            EXPECT_EQ(whole, c.whole);
        EXPECT_TRUE(error.contains(QLatin1String(c.error))) << error.toStdString();
        EXPECT_EQ(error.isEmpty(), !c.whole.isEmpty());
    }
}
