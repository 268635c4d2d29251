// Thumb objects: defaults, display size, identity, marks and their events, copying.

#include "KVRComps_ThumbsBrowser_DB.h"
#include "KVRComps_ThumbsBrowser_Thumbs.h"
#include "KVRComps_ThumbsBrowser_utils.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include <set>

namespace {

// The device texts are measured for; any paint device serves.
QImage& Canvas()
{
    // The canvas is a function-local static because the thumbs take its address: it is made on the
    // first call and stays in place until the program ends, so no thumb is left holding a dead
    // pointer.
    static QImage canvas(4, 4, QImage::Format_RGB32);
    return canvas;
}

std::unique_ptr<TBrowserThumb> NewThumb()
{
    return std::make_unique<TBrowserThumb>(tborig_Auto, &Canvas(), true);
}

// The format matters as much as the colour, since QImage equality also compares formats. Tests
// that compare IEBitmap() with a fresh Filled() image rely on the thumb keeping RGB888.
QImage Filled(int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_RGB888);
    image.fill(color);
    return image;
}

// The 7 is read back through the copy in the Assign test after the other owners have gone, which
// shows that the object itself is still alive.
struct UserThing : TThumbUserObject
{
    int value = 7;
};

} // namespace

TEST(Thumbs, NewThumbHasItsDefaults)
{
    auto thumb = NewThumb();
    EXPECT_TRUE(thumb->Checked());
    EXPECT_FALSE(thumb->Selected());
    EXPECT_EQ(thumb->RotateMode(), TRmNone);
    EXPECT_TRUE(thumb->ShowSettings().IsEmpty());
    EXPECT_EQ(thumb->CaptionSettings(),
              TTB_Thumb_CaptionsSettings({ cap_ShowFileName, cap_ShowDateTime }));
    EXPECT_TRUE(thumb->CanSaveToDB());
    EXPECT_FALSE(thumb->Adjourned());
    EXPECT_EQ(thumb->ExploringStatus(), thbNotExplored);
    EXPECT_EQ(thumb->StoreType(), tbstore_Thumb);
    EXPECT_EQ(thumb->SourceType(), st_General);
    EXPECT_EQ(thumb->FileType(), ft_Other);
    // A size of -1 marks a search record that has not been filled in. SetSourceType(st_WIA) is
    // expected to bring this value back.
    EXPECT_EQ(thumb->SearchRec().Size, -1);
    EXPECT_EQ(thumb->SourceFileRes(), 150);
    EXPECT_EQ(thumb->SourceExifFileDate(), -1.0);
    EXPECT_EQ(thumb->CreationDate(), -700000.0);
    EXPECT_EQ(thumb->SizeOffScreen(), 100);
    EXPECT_EQ(thumb->SizeOffScreenW(), -1);
    // The total is the box plus 4, as in the RefreshDimensions test: 100 + 4 = 104.
    EXPECT_EQ(thumb->TotalWidth(), 104u);
    EXPECT_EQ(thumb->CaptionMissingText(), QStringLiteral("????"));
    EXPECT_EQ(thumb->ClickPoint(), QPoint(-1, -1));
    EXPECT_EQ(thumb->LastVisibleIdx(), -1);
    EXPECT_EQ(thumb->Colors().CaptionBackSelectedColor, QColor(218, 234, 252));
    EXPECT_EQ(thumb->Colors().FrameBorderSelectedColor, QColor(125, 162, 206));
    EXPECT_TRUE(thumb->IsEmpty());
    EXPECT_FALSE(thumb->UniqueID().isNull());
    // The second thumb is a temporary that lives until the end of this statement, so the two
    // identities compared belong to thumbs that exist at the same time.
    EXPECT_NE(thumb->UniqueID(), NewThumb()->UniqueID());

    EXPECT_THROW(TBrowserThumb(tborig_Auto, nullptr, true), std::invalid_argument);
}

TEST(Thumbs, RefreshDimensionsFitsTheBufferIntoTheBox)
{
    struct Case
    {
        // A width of 0 asks the loop for a thumb with no bitmap at all, not for an image of zero
        // width.
        int w, h;
        unsigned boxW, boxH;
        unsigned wantW, wantH;
    };
    // The scale is the smaller of the two box-to-buffer ratios, capped at 1. For 400 x 300 in 100
    // x 100 it is 0.25, giving 100 x 75. The two kinds of half are both needed: 50.5 to 50 rules
    // out rounding halves up, and 51.5 to 52 rules out cutting the fraction off.
    const Case cases[] = {
        { 400, 300, 100, 100, 100, 75 }, // the width limits
        { 300, 400, 100, 100, 75, 100 }, // the height limits
        { 80, 60, 100, 100, 80, 60 }, // a small buffer is never enlarged
        { 400, 300, 0, 100, 0, 0 }, // no box
        { 400, 300, 100, 0, 0, 0 },      { 200, 101, 100, 100, 100, 50 }, // 50.5 rounds to even
        { 101, 200, 100, 100, 50, 100 }, { 200, 103, 100, 100, 100, 52 }, // 51.5 rounds to even
        { 0, 0, 100, 100, 0, 0 },
    };
    for (const Case& c : cases) {
        TThumb thumb;
        thumb.SetSizeOnScreenW(c.boxW);
        thumb.SetSizeOnScreenH(c.boxH);
        // A real image of at least 1 x 1 is assigned even in the empty case, so that SetZeroBitmap
        // has something to clear and the sizes must fall back to 0 from a picture that was there.
        thumb.AssignOffScreenBitmap(Filled(std::max(c.w, 1), std::max(c.h, 1), Qt::red));
        if (c.w == 0)
            thumb.SetZeroBitmap();
        thumb.RefreshDimensions();
        EXPECT_EQ(thumb.DisplayedWidth(), c.wantW) << c.w << "x" << c.h;
        EXPECT_EQ(thumb.DisplayedHeight(), c.wantH) << c.w << "x" << c.h;
        // The total follows the box alone, not the fitted picture: a box width of 0 still gives 4,
        // and a small or missing buffer does not shrink it.
        EXPECT_EQ(thumb.TotalWidth(), c.boxW + 4);
        EXPECT_EQ(thumb.TotalHeight(), c.boxH + 4);
    }
}

TEST(Thumbs, StoreTypeAndSourceTypeWriters)
{
    auto thumb = NewThumb();
    // The flag is raised first so that the writer which clears it can be told apart: the
    // unspecified type and the type already set leave it up, and a real change of store type takes
    // it down.
    thumb->SetAdjournedTrue();
    thumb->SetStoreType(tbStore_Unspecified);
    EXPECT_TRUE(thumb->Adjourned());
    thumb->SetStoreType(tbstore_Thumb); // unchanged
    EXPECT_TRUE(thumb->Adjourned());
    thumb->SetStoreType(tbstore_FullImage);
    EXPECT_EQ(thumb->StoreType(), tbstore_FullImage);
    EXPECT_FALSE(thumb->Adjourned());

    TSearchRec rec;
    rec.Size = 1234;
    thumb->SetSearchRec(rec);
    // Both settings are put in so that the switch to a folder can be seen to remove the rotate
    // buttons and leave the check box alone.
    thumb->SetShowSettings({ th_ShowCheckBox, th_ShowRotateButtons });
    thumb->SetSourceType(st_File);
    EXPECT_EQ(thumb->SearchRec().Size, 1234);
    EXPECT_TRUE(thumb->ShowSettings().Contains(th_ShowRotateButtons));
    thumb->SetSourceType(st_Folder);
    EXPECT_FALSE(thumb->ShowSettings().Contains(th_ShowRotateButtons));
    EXPECT_TRUE(thumb->ShowSettings().Contains(th_ShowCheckBox));
    // Unlike the switches to a file and a folder above, this one is checked for emptying the
    // search record: the size goes from 1234 back to -1.
    thumb->SetSourceType(st_WIA);
    EXPECT_EQ(thumb->SearchRec().Size, -1);
}

TEST(Thumbs, ThumbKeyIsLocaleFreeAndSixtyFourBit)
{
    const TDateTime date = *Platform::EncodeDateTime(2024, 3, 5, 7, 8, 9, 123);
    // The key is the path, the date in ISO form to the millisecond, and the size in bytes, joined
    // by bars. The size here does not fit in 32 bits, so a narrowed value would show up in the
    // text.
    EXPECT_EQ(TB_MakeThumbKey(QStringLiteral("/p/a.mov"), 5'000'000'000LL, date),
              QStringLiteral("/p/a.mov|2024-03-05T07:08:09.123|5000000000"));
    EXPECT_NE(TB_MakeThumbKey(QStringLiteral("/p/a.mov"), 5'000'000'000LL, date),
              TB_MakeThumbKey(QStringLiteral("/p/a.mov"), 5'000'000'001LL, date));
    // Dates count in days, so 1 / 86400000 is one millisecond. Two versions of a file that far
    // apart must still get different keys.
    EXPECT_NE(TB_MakeThumbKey(QStringLiteral("/p/a.mov"), 1, date),
              TB_MakeThumbKey(QStringLiteral("/p/a.mov"), 1, date + 1.0 / 86400000.0));
}

TEST(Thumbs, InitFromSearchRecordSetsKindNameAndKey)
{
    struct Case
    {
        QString name;
        int attr;
        TTB_SourceType want;
    };
    // The attribute decides between file, folder and URL, and the name matters for a directory:
    // ".." becomes the navigation entry, while any other directory name here is a plain folder.
    const Case cases[] = {
        { QStringLiteral("IMG_1.JPG"), 0, st_File },
        { QStringLiteral("Holidays"), faDirectory, st_Folder },
        { QStringLiteral(".."), faDirectory, st_FolderNav },
        { QStringLiteral("pic.png"), faUrlRecord, st_URL },
    };
    const TDateTime date = *Platform::EncodeDateTime(2023, 12, 31, 23, 59, 58, 0);
    for (const Case& c : cases) {
        auto thumb = NewThumb();
        // Raised beforehand so that the check at the end of the loop shows the flag being cleared
        // by InitFromSearchRecord, not merely left at its default.
        thumb->SetAdjournedTrue();
        TSearchRec rec;
        rec.Name = c.name;
        rec.Attr = c.attr;
        rec.Time = date;
        // 3 GiB is 3221225472, above the largest signed 32-bit value of 2147483647, so a size cut
        // down to an int on the way through would fail the checks below.
        rec.Size = 3LL * 1024 * 1024 * 1024; // a 3 GiB movie
        thumb->InitFromSearchRecord(rec, QStringLiteral("/media/card/DCIM/"));
        EXPECT_EQ(thumb->SourceType(), c.want) << c.name.toStdString();
        // The full name is the folder and the record's name put together as they are, which is why
        // the folder is passed with its closing slash.
        EXPECT_EQ(thumb->SourceFileName(), QStringLiteral("/media/card/DCIM/") + c.name);
        EXPECT_EQ(thumb->SourceFileNameShort(), c.name);
        EXPECT_EQ(thumb->SourceFilePath(), QStringLiteral("/media/card/DCIM/"));
        EXPECT_EQ(thumb->SourceFileDate(), date);
        EXPECT_EQ(thumb->SourceFileSize(), 3LL * 1024 * 1024 * 1024);
        EXPECT_EQ(thumb->Unique_Name(),
                  TB_MakeThumbKey(thumb->SourceFileName(), rec.Size, rec.Time));
        EXPECT_FALSE(thumb->Adjourned());
    }
    auto file = NewThumb();
    TSearchRec rec;
    rec.Name = QStringLiteral("clip.Final.MOV");
    rec.Size = 10;
    file->InitFromSearchRecord(rec, QStringLiteral("/x/"));
    // The extension starts at the last dot, includes that dot and keeps its case: "clip.Final.MOV"
    // gives ".MOV", neither ".Final.MOV" nor ".mov".
    EXPECT_EQ(file->SourceFileExtension(), QStringLiteral(".MOV"));
}

TEST(Thumbs, MarkWritersRaiseTheirEventEvenWhenUnchanged)
{
    auto thumb = NewThumb();
    int visible = 0, selected = 0, checked = 0, rotated = 0;
    thumb->EditHandlers().OnVisibleChange = [&](TThumb* sender) {
        EXPECT_EQ(sender, thumb.get());
        ++visible;
    };
    thumb->EditHandlers().OnSelectedChange = [&](TThumb*) { ++selected; };
    thumb->EditHandlers().OnCheckedChange = [&](TThumb*) { ++checked; };
    thumb->EditHandlers().OnRotatedChange = [&](TThumb*) { ++rotated; };

    // The values written here are the ones the thumb already has, yet each handler is to run once.
    // Code that listens to these events cannot take a call as proof of a change.
    thumb->SetChecked(true); // already checked
    thumb->SetVisible(true);
    thumb->SetSelected(false);
    thumb->SetRotateMode(TRmNone);
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(visible, 1);
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(rotated, 1);

    // Under the lock the values are still stored but their events are dropped, not saved up: the
    // total is the same 4 after the unlock as before it.
    thumb->Events_Lock();
    thumb->SetChecked(false);
    thumb->SetVisible(false);
    thumb->SetSelected(true);
    thumb->SetRotateMode(tRmLeft);
    thumb->Events_UnLock();
    EXPECT_EQ(checked + visible + selected + rotated, 4);
    EXPECT_FALSE(thumb->Checked());
    EXPECT_TRUE(thumb->Selected());
    EXPECT_EQ(thumb->RotateMode(), tRmLeft);
    EXPECT_FALSE(thumb->EventsLocked());

    // The conditions read the current marks, including those written while events were locked.
    EXPECT_TRUE(thumb->SatisfiesCondition(IfSelected));
    EXPECT_FALSE(thumb->SatisfiesCondition(IfChecked));
    EXPECT_TRUE(thumb->SatisfiesCondition(IfNo_condition));
}

TEST(Thumbs, TitleRatingAndKeywordWritersRaiseTheSyncEvent)
{
    auto thumb = NewThumb();
    // One list for all four writers records the order of the events as well as their kinds, which
    // separate counters would lose.
    std::vector<int> kinds;
    thumb->EditHandlers().OnSyncPropertyChanged
        = [&](TThumb*, TThumbsbrowser_MetaData_SyncType kind) { kinds.push_back(int(kind)); };
    thumb->SetTopTitle(QStringLiteral("top"));
    thumb->SetBottomTitle(QStringLiteral("bottom"));
    thumb->SetRating(4);
    thumb->SetKeywords(QStringLiteral("sea;sun"));
    thumb->SetRating(4); // unchanged, raised again
    EXPECT_EQ(kinds,
              (std::vector<int> { mdSyncTopTitle, mdSyncBottomTitle, mdSyncRating, mdSyncKeywords,
                                  mdSyncRating }));
    thumb->Events_Lock();
    thumb->SetRating(1);
    thumb->Events_UnLock();
    // The locked write adds no sixth entry, although the rating itself does become 1.
    EXPECT_EQ(kinds.size(), 5u);
    EXPECT_EQ(thumb->Rating(), 1);
}

TEST(Thumbs, AssignCopiesPixelsNameAndHandlersButNotIdentity)
{
    auto source = NewThumb();
    source->AssignOffScreenBitmap(Filled(40, 30, Qt::blue));
    TSearchRec rec;
    rec.Name = QStringLiteral("a.jpg");
    rec.Size = 99;
    source->InitFromSearchRecord(rec, QStringLiteral("/pics/"));
    source->SetSelected(true);
    source->SetTopTitle(QStringLiteral("title"));
    source->SetSizeOffScreen(160);
    source->SetCaption(QStringLiteral("host text"));
    auto user = std::make_shared<UserThing>();
    source->SetUserObject(user);
    int checkedEvents = 0, loadedEvents = 0;
    source->EditHandlers().OnCheckedChange = [&](TThumb*) { ++checkedEvents; };
    source->OnPictureLoaded = [&](TThumb*) { ++loadedEvents; };

    auto copy = NewThumb();
    copy->Assign(source.get());
    EXPECT_EQ(copy->IEBitmap(), source->IEBitmap());
    // The two names play different parts. Unique_Name is the key made from the file's path, date
    // and size, so a copy shares it; UniqueID belongs to the single thumb object, so a copy keeps
    // its own.
    EXPECT_EQ(copy->Unique_Name(), source->Unique_Name());
    EXPECT_NE(copy->UniqueID(), source->UniqueID());
    EXPECT_TRUE(copy->Selected());
    EXPECT_EQ(copy->TopTitle(), QStringLiteral("title"));
    EXPECT_EQ(copy->SizeOffScreen(), 160);
    EXPECT_EQ(copy->SourceFileName(), QStringLiteral("/pics/a.jpg"));
    EXPECT_EQ(copy->GetCaption(), QStringLiteral("host text"));
    EXPECT_EQ(copy->UserObject(), user);
    // The copy holds the same shared object as the source but does not count as its owner.
    EXPECT_FALSE(copy->OwnUserObject());

    copy->SetChecked(true);
    // The event comes from the copy but is counted by the source's handler, so the handler set was
    // carried over by Assign.
    EXPECT_EQ(checkedEvents, 1);
    // OnPictureLoaded sits on the thumb itself, outside EditHandlers(), and is not carried over.
    // The copy can therefore take a new picture below without the source's listener being called.
    EXPECT_FALSE(copy->OnPictureLoaded);

    // The copy's pixels are its own: changing them leaves the source as it was.
    copy->RetrieveFromBitmap(Filled(10, 10, Qt::green));
    // QImage shares its pixels between copies until one is written, so equal images after Assign
    // are fine as long as a later picture in the copy does not reach the source.
    EXPECT_EQ(source->IEBitmap().pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_EQ(loadedEvents, 0);

    // The user object outlives the source that held it.
    source.reset();
    // With the source and this pointer gone, the copy's shared pointer is the one left holding the
    // object.
    user.reset();
    ASSERT_TRUE(copy->UserObject());
    EXPECT_EQ(std::static_pointer_cast<UserThing>(copy->UserObject())->value, 7);

    EXPECT_THROW(copy->Assign(nullptr), std::invalid_argument);
}

TEST(Thumbs, CopiesShareColoursAndHandlersUntilOneSetsItsOwn)
{
    auto sample = NewThumb();
    // The colours and the handler are set before the two copies are made, so that all three thumbs
    // start from the same values.
    sample->EditColors().FrameBgColor = QColor(1, 2, 3);
    sample->EditColors().CaptionOpacity = 77;
    int sampleCalls = 0;
    sample->EditHandlers().OnCheckedChange = [&](TThumb*) { ++sampleCalls; };
    auto a = NewThumb();
    auto b = NewThumb();
    a->Assign(sample.get());
    b->Assign(sample.get());
    EXPECT_EQ(a->Colors().FrameBgColor, QColor(1, 2, 3));
    EXPECT_EQ(b->Colors().CaptionOpacity, 77);

    // A colour or a handler of one's own leaves the others as they were, either way round.
    a->EditColors().FrameBgColor = QColor(9, 9, 9);
    int aCalls = 0;
    a->EditHandlers().OnCheckedChange = [&](TThumb*) { ++aCalls; };
    // This is the other direction: the sample is edited after it was copied. Both copies must
    // still read 77 and not 5.
    sample->EditColors().CaptionOpacity = 5;
    EXPECT_EQ(a->Colors().FrameBgColor, QColor(9, 9, 9));
    // Only the frame background was changed on this thumb. Its opacity must still be the 77 taken
    // from the sample, so taking its own set of colours may not reset the rest to defaults.
    EXPECT_EQ(a->Colors().CaptionOpacity, 77);
    EXPECT_EQ(b->Colors().FrameBgColor, QColor(1, 2, 3));
    EXPECT_EQ(b->Colors().CaptionOpacity, 77);
    EXPECT_EQ(sample->Colors().FrameBgColor, QColor(1, 2, 3));
    a->SetChecked(true);
    b->SetChecked(true);
    // Both thumbs raise the event, but each through the handler it holds: one was given its own,
    // the other still calls the sample's. Each counter therefore ends at 1.
    EXPECT_EQ(aCalls, 1);
    EXPECT_EQ(sampleCalls, 1);

    // The colours go with the layout, not with the information.
    auto c = NewThumb();
    c->AssignInfo(a.get(), false);
    // AssignInfo leaves the colours at their defaults, and AssignLayout then brings them over,
    // including the 77 that first came from the sample by way of the second thumb.
    EXPECT_EQ(c->Colors().FrameBgColor, TTB_Thumb_Colors().FrameBgColor);
    c->AssignLayout(a.get(), false);
    EXPECT_EQ(c->Colors().FrameBgColor, QColor(9, 9, 9));
    EXPECT_EQ(c->Colors().CaptionOpacity, 77);
}

TEST(Thumbs, ManyThumbsMadeAndFreedInAnyOrderKeepTheirOwnFields)
{
    // Enough thumbs for several blocks, freed out of order and made again into the holes.
    std::vector<std::unique_ptr<TBrowserThumb>> thumbs;
    // The number goes into both the name and the size, so that a thumb whose fields were
    // overwritten by a neighbour can be recognised later.
    const auto make = [](int i) {
        auto t = NewThumb();
        TSearchRec rec;
        rec.Name = QStringLiteral("n%1.jpg").arg(i);
        rec.Size = i;
        t->InitFromSearchRecord(rec, QStringLiteral("/f/"));
        return t;
    };
    for (int i = 0; i < 3000; ++i)
        thumbs.push_back(make(i));
    // Every second thumb is freed, which leaves gaps between live ones. The new thumbs get numbers
    // from 100000 on, so old contents left in a reused place would not pass: index 4 must now read
    // n100004.jpg.
    for (size_t i = 0; i < thumbs.size(); i += 2)
        thumbs[i].reset();
    for (size_t i = 0; i < thumbs.size(); i += 2)
        thumbs[i] = make(int(i) + 100000);
    // A set keeps one entry per address. If two live thumbs had been given the same place, it
    // would end up smaller than the list.
    std::set<const void*> places;
    for (size_t i = 0; i < thumbs.size(); ++i) {
        const int n = i % 2 == 0 ? int(i) + 100000 : int(i);
        EXPECT_EQ(thumbs[i]->SourceFileNameShort(), QStringLiteral("n%1.jpg").arg(n));
        EXPECT_EQ(thumbs[i]->SourceFileSize(), n);
        places.insert(thumbs[i].get());
    }
    EXPECT_EQ(places.size(), thumbs.size());
    thumbs.clear();
    // One more thumb is made after all the others were freed, to show that creation still works
    // from an empty start.
    EXPECT_EQ(make(1)->SourceFileSize(), 1);
}

TEST(Thumbs, WorkerCopyCallsNothingBack)
{
    auto source = NewThumb();
    int calls = 0;
    // The handler answers by position, with file size for row 0 and file name for the others, so
    // the copy's answers can be traced back to it.
    source->EditHandlers().OnGetCaptionIdx = [&](int position, TTB_Thumb_CaptionsSetting& kind) {
        ++calls;
        kind = position == 0 ? cap_ShowFileSize : cap_ShowFileName;
    };
    source->EditHandlers().OnCheckedChange = [&](TThumb*) { ++calls; };
    source->EditHandlers().OnSyncPropertyChanged
        = [&](TThumb*, TThumbsbrowser_MetaData_SyncType) { ++calls; };
    source->OnBufferLoaded = [&](TThumb*, int, int, bool&, int&, int&) { ++calls; };

    auto copy = TB_MakeWorkerCopy(*source);
    // Making the copy may itself call the source's handlers, so the count is taken afterwards.
    // From here on it must not move.
    const int afterCopy = calls;
    // A worker copy stands for the same thumb and keeps its UniqueID, where Assign leaves the
    // target its own.
    EXPECT_EQ(copy->UniqueID(), source->UniqueID());
    // The copy gives the handler's answers without calling it, as the count at the end shows, so
    // they must have been gathered while the copy was being made.
    EXPECT_EQ(copy->CaptionKindAt(0), cap_ShowFileSize);
    EXPECT_EQ(copy->CaptionKindAt(1), cap_ShowFileName);
    copy->SetChecked(false);
    copy->SetRating(5);
    copy->RetrieveFromBitmap(Filled(20, 20, Qt::red));
    EXPECT_EQ(calls, afterCopy);
}

TEST(Thumbs, GeneralCaptionRows)
{
    auto thumb = NewThumb();
    thumb->Captions()->Add(QStringLiteral("one"), cap_General);
    thumb->Captions()->Add(QStringLiteral("name"), cap_ShowFileName);
    thumb->Captions()->Add(QStringLiteral("two"), cap_General);
    // The general rows are joined with CR LF and the file name row between them is passed over.
    EXPECT_EQ(thumb->GetCaption(), QStringLiteral("one\r\ntwo"));
    thumb->SetCaption(QStringLiteral("only"));
    EXPECT_EQ(thumb->GetCaption(), QStringLiteral("only"));
    // SetCaption puts one general row in place of the two and leaves the file name row: 3 - 2 + 1
    // = 2.
    EXPECT_EQ(thumb->Captions()->Count(), 2);
}

TEST(Thumbs, LayoutLockDefersTheLayout)
{
    // Declared before the thumb, so that it is destroyed after the thumb that holds its address.
    TTB_GraphicResources resources;
    auto thumb = NewThumb();
    thumb->SetResources(&resources);
    thumb->AssignOffScreenBitmap(Filled(400, 300, Qt::red));
    // The picture fits the thumb area inside the frame: 94 x 94 for a 100 x 100 box.
    EXPECT_EQ(thumb->DisplayedWidth(), 94u);
    thumb->Layout_Lock();
    thumb->SetSizeOnScreenW(50);
    // The new box is stored but the old layout still stands. Several sizes can be set under the
    // lock at the cost of one layout, but sizes read in between are the old ones.
    EXPECT_EQ(thumb->DisplayedWidth(), 94u);
    thumb->Layout_UnLock();
    // The frame takes 6 from each side, so the area is 44 x 94. The width limits: 44 / 400 = 0.11,
    // and 300 x 0.11 = 33.
    EXPECT_EQ(thumb->DisplayedWidth(), 44u); // a 44 x 94 thumb area
    EXPECT_EQ(thumb->DisplayedHeight(), 33u);
}

TEST(Thumbs, SavesItsPictureByTheFileExtensionAndReplacesAnOldFile)
{
    QTemporaryDir tmp;
    const auto thumb = NewThumb();
    thumb->RetrieveFromBitmap(Filled(24, 16, Qt::blue));
    EXPECT_FALSE(NewThumb()->SaveThumbToFile(tmp.path() + "/empty.png", 80)); // nothing to save
    for (const char* name : { "/t.jpg", "/t.png", "/t.tif", "/t.bmp" }) {
        const QString file = tmp.path() + QString::fromLatin1(name);
        ASSERT_TRUE(thumb->SaveThumbToFile(file, 80)) << name;
        // Reading the file back shows that a picture a decoder accepts was written, not just that
        // the call reported success.
        EXPECT_EQ(QImage(file).size(), QSize(24, 16)) << name;
    }
    // An old file of that name is replaced whole.
    thumb->RetrieveFromBitmap(Filled(8, 8, Qt::red));
    ASSERT_TRUE(thumb->SaveThumbToFile(tmp.path() + "/t.png", 80));
    // The smaller picture goes over the 24 x 16 file already there. Its own size must come back.
    EXPECT_EQ(QImage(tmp.path() + "/t.png").size(), QSize(8, 8));
    EXPECT_FALSE(thumb->SaveThumbToFile(tmp.path() + "/t.xyz", 80)); // no writer for it
}

// ---- Pictures kept coded ------------------------------------------------------------------------

namespace {

// A picture with detail in it, so that a JPEG coding loses something.
QImage Pattern(int w, int h)
{
    // The factors make each channel climb and wrap round at 256. Red reaches 252 at x = 36 and
    // falls to 3 at x = 37, and such sharp edges are what JPEG cannot keep exactly.
    QImage image(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            image.setPixelColor(x, y, QColor((x * 7) % 256, (y * 5) % 256, ((x + y) * 3) % 256));
    }
    return image;
}

QImage Painted(TThumbEx& t)
{
    // Four pixels of white are left on each side, which is why the thumb is painted at 4, 4.
    // Anything drawn outside its area then also enters the comparison.
    QImage canvas(int(t.TotalWidth()) + 8, int(t.TotalHeight()) + 8, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    t.PaintToCanvas(canvas, 4, 4, false, false);
    return canvas;
}

// A 160 x 120 pattern on a thumb of the given pixel buffers, coded as the cache codes it, then
// turned upright by an orientation of 6 after the coding, as a load does.
std::unique_ptr<TBrowserThumb> CodedTurnedThumb(const std::shared_ptr<TThumbPixelBuffers>& buffers,
                                                QByteArray* coded = nullptr)
{
    // The order of the steps counts. The coding is set after the bitmap, because a new bitmap
    // drops it, and before the turn, so the bytes hold 160 x 120 while the pixels become 120 x
    // 160. A later decode has to repeat the turn.
    auto t = NewThumb();
    t->SetPixelBuffers(buffers);
    t->SetSizeOnScreenW(160);
    t->SetSizeOnScreenH(160);
    t->AssignOffScreenBitmap(Pattern(160, 120));
    TThumbsBrowser_DB cache;
    const QByteArray bytes = cache.EncodeThumb(t->IEBitmap());
    t->SetCodedPicture(bytes);
    if (coded)
        *coded = bytes;
    t->SetSourceExif_Orientation(6);
    t->TurnBufferUpright();
    return t;
}

} // namespace

TEST(ThumbsCoded, AThumbKeptCodedPaintsWhatItPaintedBeforeWithinOneJpegCoding)
{
    // The set has room for two decoded pictures, so the two other thumbs below are just enough to
    // push this one out.
    auto buffers = std::make_shared<TThumbPixelBuffers>(2);
    auto t = CodedTurnedThumb(buffers);
    TThumbsBrowser_DB cache;
    const QImage pixels = t->IEBitmap();
    const QImage painted = Painted(*t);
    ASSERT_EQ(pixels.size(), QSize(120, 160));

    t->KeepCodedOnly();
    ASSERT_TRUE(t->KeepsCodedOnly());
    // The size and the non-empty state must be those of the turned picture, even though the thumb
    // has given up its own pixels.
    EXPECT_EQ(t->PictureSize(), QSize(120, 160));
    EXPECT_FALSE(t->IsEmpty());
    EXPECT_EQ(t->IEBitmap(), pixels); // still in the set of pixel buffers

    // Two other thumbs push it out of the set: it is decoded again from its coding.
    std::vector<std::unique_ptr<TBrowserThumb>> others;
    for (int i = 0; i < 2; ++i) {
        auto& other = others.emplace_back(NewThumb());
        other->SetPixelBuffers(buffers);
        other->AssignOffScreenBitmap(Filled(16, 16, Qt::red));
        other->SetCodedPicture(cache.EncodeThumb(other->IEBitmap()));
        other->KeepCodedOnly();
        ASSERT_FALSE(other->IEBitmap().isNull());
    }
    EXPECT_EQ(buffers->Count(), 2);
    const QImage decoded = t->IEBitmap();
    ASSERT_EQ(decoded.size(), pixels.size()); // turned the same way
    // Had the original pixels still been held somewhere, the two images would be equal. The loss
    // from the coding proves that a decode took place, and the 0.97 below allows for that loss.
    EXPECT_NE(decoded, pixels); // it did come from the coding
    EXPECT_GT(TB_ImageSimilarity(decoded, pixels), 0.97);
    const QImage paintedAgain = Painted(*t);
    ASSERT_EQ(paintedAgain.size(), painted.size());
    EXPECT_GT(TB_ImageSimilarity(paintedAgain, painted), 0.97);

    // A copy carries the picture and its coding; a new picture drops the coding.
    auto copy = NewThumb();
    copy->Assign(t.get());
    EXPECT_GT(TB_ImageSimilarity(copy->IEBitmap(), pixels), 0.97);
    EXPECT_FALSE(copy->CodedPicture().isEmpty());
    t->AssignOffScreenBitmap(Filled(20, 10, Qt::blue));
    EXPECT_FALSE(t->KeepsCodedOnly());
    EXPECT_TRUE(t->CodedPicture().isEmpty());
    EXPECT_EQ(t->IEBitmap(), Filled(20, 10, Qt::blue));
    t->KeepCodedOnly(); // nothing coded: the pixels stay
    // KeepCodedOnly gives up the pixels only where there is a coding to restore them from. Without
    // one it leaves the thumb as it is.
    EXPECT_FALSE(t->KeepsCodedOnly());
}

TEST(ThumbsCoded, AThumbLetsItsCodingGoOnlyWithAReaderAndReadsItBackWhenAskedFor)
{
    // Four places are more than this test needs, so a picture that leaves the set does so because
    // of a call made here and not for lack of room.
    auto buffers = std::make_shared<TThumbPixelBuffers>(4);
    QByteArray coded;
    auto t = CodedTurnedThumb(buffers, &coded);
    TThumbsBrowser_DB cache;
    const QImage pixels = t->IEBitmap();
    t->KeepCodedOnly();
    EXPECT_EQ(buffers->KeptCount(), 1);

    // No reader: the coding stays.
    EXPECT_FALSE(t->LetCodedGo());
    // Without a reader there would be no way to get the bytes back, so LetCodedGo refuses and
    // changes nothing.
    EXPECT_FALSE(t->CodedLetGo());

    // The reader's lambda takes this by reference, so changing it later changes what the store
    // returns without a new reader being set.
    QByteArray record = coded; // what the reader's store holds for the thumb
    int reads = 0, lost = 0;
    TThumbPixelBuffers::TCodedReader reader;
    reader.Read = [&](const TThumb&) {
        ++reads;
        return record;
    };
    reader.Lost = [&](const TThumb&) { ++lost; };
    buffers->SetCodedReader(reader);
    ASSERT_TRUE(t->LetCodedGo());
    EXPECT_TRUE(t->CodedLetGo());
    EXPECT_EQ(buffers->KeptCount(), 0);
    EXPECT_EQ(buffers->Count(), 0); // its decoded picture went with it
    // The size is remembered apart from the bytes, so the layout can go on without a read: the
    // counter is still 0 after this.
    EXPECT_EQ(t->PictureSize(), pixels.size());
    EXPECT_EQ(reads, 0);

    // Read back, turned as before, and kept decoded among the pixel buffers.
    const QImage back = t->IEBitmap();
    ASSERT_EQ(back.size(), pixels.size());
    EXPECT_GT(TB_ImageSimilarity(back, pixels), 0.97);
    EXPECT_EQ(t->IEBitmap(), back);
    // Two calls of IEBitmap() cost one read, because the second is answered from the pixel
    // buffers. The count is checked before CodedPicture() is asked for the bytes.
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(t->CodedPicture(), coded);

    // A copy reads it back from the same place, also only when asked for.
    auto copy = NewThumb();
    reads = 0;
    copy->Assign(t.get());
    EXPECT_EQ(reads, 0);
    EXPECT_TRUE(copy->CodedLetGo());
    EXPECT_EQ(copy->PictureSize(), pixels.size());
    EXPECT_EQ(copy->CodedPicture(), coded);
    EXPECT_EQ(copy->IEBitmap(), back);

    // The store gives nothing, or another picture: nothing is shown in its place, and it is told.
    for (const QByteArray& other : { QByteArray(), cache.EncodeThumb(Filled(30, 20, Qt::red)) }) {
        record = other;
        // The decoded picture has to leave the set first. Otherwise IEBitmap() would answer from
        // it and the changed record would not be looked at.
        buffers->Drop(t.get());
        lost = 0;
        EXPECT_TRUE(t->IEBitmap().isNull());
        // Each failed read is reported once. The second record decodes well but is 30 x 20 where
        // the thumb's coding is 160 x 120, so it is refused too. The remembered size stays, and
        // with it the layout.
        EXPECT_EQ(lost, 1);
        EXPECT_EQ(t->PictureSize(), pixels.size());
    }

    // A new picture ends it.
    t->AssignOffScreenBitmap(Filled(20, 10, Qt::blue));
    EXPECT_FALSE(t->CodedLetGo());
    EXPECT_FALSE(t->KeepsCodedOnly());
    EXPECT_EQ(t->IEBitmap(), Filled(20, 10, Qt::blue));
}

TEST(ThumbsCoded, APictureTakenCodedFromTheCacheMatchesOneDecodedThereInSizeTurnAndPixels)
{
    TThumbsBrowser_DB cache;
    const QByteArray jpeg = cache.EncodeThumb(Pattern(160, 120));
    ASSERT_FALSE(jpeg.isEmpty());
    // Takes the thumb over, gives it a 100 x 100 box and hands it back, so that the thumbs being
    // compared have the same layout.
    auto sized = [](std::unique_ptr<TBrowserThumb> t) {
        t->SetSizeOnScreenW(100);
        t->SetSizeOnScreenH(100);
        return t;
    };
    // In EXIF terms 1 is upright, 3 a half turn, and 6 and 8 the two quarter turns. The last two
    // swap width and height, so 160 x 120 has to be reported as 120 x 160 before anything is
    // painted.
    for (const int orientation : { 1, 3, 6, 8 }) {
        SCOPED_TRACE(orientation);
        TTB_DB_ThumbValues record;
        record.Jpeg = jpeg;
        record.SourceExif_Orientation = orientation;
        record.SourceFileWidth = 4000;
        record.SourceFileHeight = 3000;

        auto decoded = sized(NewThumb());
        // Each way of taking the record gets a fresh copy of it, so nothing the first does to its
        // values can affect the second.
        TTB_DB_ThumbValues values = record;
        ASSERT_TRUE(decoded->TakeFromDB(values));
        const QImage upright = decoded->IEBitmap();

        auto buffers = std::make_shared<TThumbPixelBuffers>(4);
        auto coded = sized(NewThumb());
        coded->SetPixelBuffers(buffers);
        values = record;
        ASSERT_TRUE(coded->TakeCodedFromDB(values));
        // The thumb taken in coded form is marked adjourned here, while a refused record, at the
        // end of this test, leaves the mark down.
        EXPECT_TRUE(coded->Adjourned());
        EXPECT_TRUE(coded->KeepsCodedOnly());
        EXPECT_EQ(coded->SourceFileWidth(), 4000);
        EXPECT_EQ(coded->PictureSize(), upright.size());
        EXPECT_EQ(coded->DisplayedWidth(), decoded->DisplayedWidth());
        EXPECT_EQ(coded->DisplayedHeight(), decoded->DisplayedHeight());
        EXPECT_EQ(coded->CodedPicture(), jpeg);

        // Handed over to the shown thumb, it stays coded until its picture is asked for.
        auto shown = sized(NewThumb());
        shown->SetPixelBuffers(buffers);
        shown->AssignFileLoadingInfo(coded.get());
        shown->KeepCodedOnly();
        // Both the loading thumb and the shown one are alive, yet one coding is counted as kept.
        // No decoded picture is in the set until IEBitmap() is called below.
        EXPECT_EQ(buffers->KeptCount(), 1);
        EXPECT_EQ(buffers->Count(), 0);
        EXPECT_EQ(shown->PictureSize(), upright.size());
        // Exact equality is right here, with no allowance for loss: both pictures come from the
        // same bytes, decoded and turned the same way.
        EXPECT_EQ(shown->IEBitmap(), upright);
        EXPECT_EQ(buffers->Count(), 1);
    }

    // A frame header over coded data that does not decode: taken, but when its picture is asked
    // for nothing is shown in its place and the thumb is reported lost, to be loaded again.
    {
        // FF C0 opens the baseline frame header, which holds the picture's size. With three colour
        // components it is 2 marker bytes and 17 more, hence the 19 below: the cut falls right
        // behind the header, and FF D9 closes the image with no picture data in it.
        const int sof = int(jpeg.indexOf("\xFF\xC0"));
        ASSERT_GT(sof, 0);
        TTB_DB_ThumbValues values;
        values.Jpeg = jpeg.left(sof + 19) + QByteArray("\xFF\xD9");
        auto buffers = std::make_shared<TThumbPixelBuffers>(4);
        int lost = 0;
        TThumbPixelBuffers::TCodedReader reader;
        // The store has nothing either, so there is no second source to fall back on once the held
        // bytes fail to decode.
        reader.Read = [](const TThumb&) { return QByteArray(); };
        reader.Lost = [&](const TThumb&) { ++lost; };
        buffers->SetCodedReader(reader);
        auto t = sized(NewThumb());
        t->SetPixelBuffers(buffers);
        ASSERT_TRUE(t->TakeCodedFromDB(values));
        // The size comes from the frame header alone, unturned since no orientation was set. This
        // is why the record can be accepted before the damage is noticed.
        EXPECT_EQ(t->PictureSize(), QSize(160, 120));
        EXPECT_TRUE(t->IEBitmap().isNull());
        EXPECT_EQ(lost, 1);
    }

    // Bytes without a JPEG frame are refused as a decode refuses them.
    for (const QByteArray& bad : { QByteArray("not a picture"), jpeg.left(20) }) {
        auto t = sized(NewThumb());
        TTB_DB_ThumbValues values;
        values.Jpeg = bad;
        EXPECT_FALSE(t->TakeCodedFromDB(values));
        // A refused record leaves the thumb as it was, neither adjourned nor marked as keeping a
        // coding.
        EXPECT_FALSE(t->Adjourned());
        EXPECT_FALSE(t->KeepsCodedOnly());
    }
}
