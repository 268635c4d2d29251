// Titles, rating and keywords of a thumb kept in step with its file's metadata.

#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_DB.h"
#include "KVRComps_ThumbsBrowser_Thumbs.h"
#include "KVRComps_ThumbsBrowser_Utils_Types_Meta.h"

#include "KVRComps_ThumbsBrowser_info.h"
#include "Metadata.h"
#include "Shell.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTableWidget>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

constexpr int CommonRating = 3;

QImage& Canvas()
{
    static QImage canvas(4, 4, QImage::Format_RGB32);
    return canvas;
}

// A JPEG carrying an EXIF block, with the rating given (none for 0).
bool WritePictureWithRating(const QString& path, int rating)
{
    QImage picture(64, 48, QImage::Format_RGB888);
    picture.fill(Qt::darkCyan);
    if (!picture.save(path, "JPEG"))
        return false;
    const QByteArray bytes = TestSupport::ReadFile(path);
    Platform::FileMetadata meta;
    Platform::ReadMetadata(bytes, meta);
    meta.SetExifString(QStringLiteral("Exif.Image.Make"), QStringLiteral("Corvella"));
    if (rating > 0)
        meta.SetExifInteger(QStringLiteral("Exif.Image.Rating"), rating);
    QByteArray out;
    if (!Platform::WriteMetadata(bytes, meta, true, false, out))
        return false;
    QFile::remove(path);
    return TestSupport::WriteFile(path, out);
}

class ThumbMeta : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fOptions.SetSyncField_Rating(fTags.CommonTags()->TagAsStr(CommonRating));
        fOptions.SetAutoSync_Rating(mdSyncOp_ReadWrite);
    }

    std::unique_ptr<TBrowserThumb> Load(const QString& path)
    {
        auto thumb = std::make_unique<TBrowserThumb>(tborig_Auto, &Canvas(), true);
        thumb->SetMetaTags(&fTags);
        thumb->SetMetaOptions(&fOptions);
        thumb->SetRating(1);
        thumb->EditHandlers().OnSyncPropertyChanged
            = [this](TThumb*, TThumbsbrowser_MetaData_SyncType) { ++fSyncEvents; };
        TSearchRec rec;
        EXPECT_TRUE(TB_FindSearchRec(path, rec));
        thumb->InitFromSearchRecord(rec, TB_ParentFolder(path));
        thumb->RetrieveFromSourceFile(path);
        return thumb;
    }

    TThumbsbrowser_MetaTags fTags { true };
    TThumbsbrowser_MetaData_Options fOptions;
    int fSyncEvents = 0;
    QTemporaryDir fDir;
};

} // namespace

TEST_F(ThumbMeta, RatingIsReadFromTheFileWithoutEvents)
{
    const QString rated = fDir.filePath(QStringLiteral("rated.jpg"));
    ASSERT_TRUE(WritePictureWithRating(rated, 3));
    auto thumb = Load(rated);
    EXPECT_EQ(thumb->Rating(), 3);
    EXPECT_EQ(fSyncEvents, 0);
    EXPECT_FALSE(thumb->EventsLocked());
    EXPECT_FALSE(thumb->LayoutLocked());

    // An empty rating tag leaves the rating as it was.
    const QString unrated = fDir.filePath(QStringLiteral("unrated.jpg"));
    ASSERT_TRUE(WritePictureWithRating(unrated, 0));
    EXPECT_EQ(Load(unrated)->Rating(), 1);

    // Synchronisation switched off reads nothing.
    fOptions.SetAutoSync_Rating(mdSyncOpNone);
    EXPECT_EQ(Load(rated)->Rating(), 1);
}

TEST_F(ThumbMeta, AThumbLetsItsMetadataRecordGoOnceTheFieldsAreTaken)
{
    const QString rated = fDir.filePath(QStringLiteral("rated.jpg"));
    ASSERT_TRUE(WritePictureWithRating(rated, 4));
    auto thumb = Load(rated);
    ASSERT_EQ(thumb->StoreType(), tbstore_Thumb);
    EXPECT_EQ(thumb->Rating(), 4);
    // The record served the synchronised field and went: thousands of thumbs keep none.
    EXPECT_FALSE(thumb->SourceHasIOParams_Full());
    // Asked for later, the file's metadata is read anew and gives the same.
    TThumbsbrowser_MetaData_Field field(fOptions.SyncField_Rating(), &fTags, mdft_Common,
                                        QString(), mdum_Replace);
    thumb->MetaData_Read(&field);
    EXPECT_EQ(field.Value().trimmed(), QStringLiteral("4"));
    ASSERT_NE(thumb->IOParams(), nullptr);
    EXPECT_EQ(thumb->IOParams()->XPRating, 4);
}

TEST_F(ThumbMeta, RatingIsWrittenIntoTheFile)
{
    const QString path = fDir.filePath(QStringLiteral("pic.jpg"));
    ASSERT_TRUE(WritePictureWithRating(path, 2));
    auto thumb = Load(path);
    ASSERT_EQ(thumb->Rating(), 2);
    thumb->Events_Lock();
    thumb->SetRating(5);
    thumb->Events_UnLock();
    thumb->MetaData_SyncWrite(mdSyncRating, fOptions.SyncField_Rating());

    Platform::FileMetadata back;
    ASSERT_TRUE(Platform::ReadMetadataFromFile(path, back));
    EXPECT_EQ(back.ExifInteger(QStringLiteral("Exif.Image.Rating")).value_or(0), 5);
    EXPECT_EQ(back.ExifString(QStringLiteral("Exif.Image.Make")), QStringLiteral("Corvella"));

    // Read-only synchronisation writes nothing; an unknown tag writes nothing.
    fOptions.SetAutoSync_Rating(mdSyncOp_ReadOnly);
    thumb->SetRating(1);
    thumb->MetaData_SyncWrite(mdSyncRating, fOptions.SyncField_Rating());
    fOptions.SetAutoSync_Rating(mdSyncOp_ReadWrite);
    thumb->MetaData_SyncWrite(mdSyncRating, QStringLiteral("no such tag"));
    ASSERT_TRUE(Platform::ReadMetadataFromFile(path, back));
    EXPECT_EQ(back.ExifInteger(QStringLiteral("Exif.Image.Rating")).value_or(0), 5);
}

// ---- Through the browser ------------------------------------------------------------------------

namespace {

// The segments of a JPEG file before its picture data, each marker with its bytes, and the rest
// (the picture data from the start of scan on) as a last entry.
QList<QByteArray> JpegSegments(const QByteArray& jpeg)
{
    QList<QByteArray> segments;
    qsizetype i = 2;
    while (i + 4 <= jpeg.size() && uchar(jpeg[i]) == 0xFF) {
        if (uchar(jpeg[i + 1]) == 0xDA)
            break;
        const qsizetype length = (uchar(jpeg[i + 2]) << 8) | uchar(jpeg[i + 3]);
        segments << jpeg.mid(i, 2 + length);
        i += 2 + length;
    }
    segments << jpeg.mid(i);
    return segments;
}

bool IsExifSegment(const QByteArray& segment)
{
    return segment.startsWith("\xFF\xE1") && segment.mid(4, 6) == QByteArray("Exif\0\0", 6);
}

// A browser on a cache folder whose thumbs keep their rating in step with the files' rating tag.
struct RatingBrowser
{
    explicit RatingBrowser(const QString& cacheFolder, bool bSyncTags = true)
        : b(std::make_unique<TThumbsBrowser>())
    {
        b->finishSetup();
        TThumbsbrowser_MetaData_Options& o = *b->MetaData_Options();
        if (bSyncTags) {
            o.SetSyncField_Rating(RatingTag());
            o.SetSyncField_Keywords(b->MetaTags()->CommonTags()->TagAsStr(4));
        }
        o.SetAutoSync_Rating(mdSyncOp_ReadWrite);
        o.SetAutoSync_Keywords(mdSyncOp_ReadWrite);
        QString error;
        EXPECT_TRUE(b->SetCacheFolder(cacheFolder, "CV_DB", &error)) << error.toStdString();
        b->OnfinishedLoading = [this](TThumbsBrowser*) { ++finished; };
    }
    void Browse(const QString& folder)
    {
        const int before = finished;
        b->StartBrowsing(folder);
        EXPECT_TRUE(TestSupport::WaitUntil([&] { return finished > before; }));
    }
    QString RatingTag() const { return b->MetaTags()->CommonTags()->TagAsStr(CommonRating); }
    TThumbEx* Thumb(const QString& shortName) const
    {
        for (TThumbEx* t : b->AllThumbs().List()) {
            if (t->SourceFileNameShort() == shortName)
                return t;
        }
        return nullptr;
    }

    std::unique_ptr<TThumbsBrowser> b;
    int finished = 0;
};

QString CopyOfCorpus(const QString& from, const QString& to)
{
    EXPECT_TRUE(QDir().mkpath(QFileInfo(to).path()));
    EXPECT_TRUE(QFile::copy(TestSupport::CorpusDir() + from, to)) << from.toStdString();
    QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
    return to;
}

int RatingInFile(const QString& path)
{
    Platform::FileMetadata back;
    EXPECT_TRUE(Platform::ReadMetadataFromFile(path, back));
    return int(back.ExifInteger(QStringLiteral("Exif.Image.Rating")).value_or(-1));
}

} // namespace

// Two copies of a corpus picture, one of them rated 3 (written with exiv2 through the metadata
// layer).
void RatedAndPlainPictures(const QString& pictures)
{
    const QString rated = CopyOfCorpus("/exif-samples/jpg/Canon_40D.jpg", pictures + "/rated.jpg");
    CopyOfCorpus("/exif-samples/jpg/Canon_40D.jpg", pictures + "/plain.jpg");
    const QByteArray bytes = TestSupport::ReadFile(rated);
    Platform::FileMetadata meta;
    ASSERT_TRUE(Platform::ReadMetadata(bytes, meta));
    ASSERT_TRUE(meta.SetExifInteger(QStringLiteral("Exif.Image.Rating"), 3));
    QByteArray out;
    ASSERT_TRUE(Platform::WriteMetadata(bytes, meta, true, false, out));
    ASSERT_TRUE(QFile::remove(rated));
    ASSERT_TRUE(TestSupport::WriteFile(rated, out));
}

// A rating the file holds shows on its thumb after a browse, from the file and then from the
// cache; a file without one shows none.
TEST(BrowserMetaSync, RatingsStoredInFilesShowAfterABrowse)
{
    QTemporaryDir dir;
    const QString pictures = dir.filePath("pictures");
    RatedAndPlainPictures(pictures);
    for (const char* pass : { "from the files", "from the cache" }) {
        SCOPED_TRACE(pass);
        RatingBrowser browser(dir.filePath("CV_DB"));
        browser.Browse(pictures);
        ASSERT_TRUE(browser.Thumb("rated.jpg") && browser.Thumb("plain.jpg"));
        EXPECT_EQ(browser.Thumb("rated.jpg")->Rating(), 3);
        EXPECT_EQ(browser.Thumb("plain.jpg")->Rating(), 0);
    }
}

// A rating set by a click on the stars goes into the file (its other blocks and its picture data
// byte for byte as they were) and into the cache, and so survives a new browser on the same
// cache; keywords follow the same way.
TEST(BrowserMetaSync, AClickedRatingIsWrittenIntoTheFileAndTheCache)
{
    QTemporaryDir dir;
    const QString pictures = dir.filePath("pictures");
    const QString path
        = CopyOfCorpus("/exif-samples/jpg/xmp/BlueSquare.jpg", pictures + "/square.jpg");
    const QList<QByteArray> before = JpegSegments(TestSupport::ReadFile(path));
    ASSERT_GE(before.size(), 6);

    QString keyAfterClick;
    {
        RatingBrowser browser(dir.filePath("CV_DB"));
        browser.Browse(pictures);
        TThumbEx* thumb = browser.Thumb("square.jpg");
        ASSERT_TRUE(thumb);
        ASSERT_EQ(thumb->Rating(), 0);
        browser.b->EvaluateThumbClick(thumb, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1),
                                      HitRatingBox, 4);
        EXPECT_EQ(thumb->Rating(), 4);
        EXPECT_EQ(RatingInFile(path), 4);

        const QList<QByteArray> after = JpegSegments(TestSupport::ReadFile(path));
        ASSERT_EQ(after.size(), before.size());
        for (qsizetype i = 0; i < before.size(); ++i) {
            if (IsExifSegment(before[i]))
                EXPECT_TRUE(IsExifSegment(after[i])) << "segment " << i;
            else
                EXPECT_EQ(after[i], before[i]) << "segment " << i;
        }

        // The thumb follows its rewritten file, and so does its cache record.
        TSearchRec now;
        ASSERT_TRUE(TB_FindSearchRec(path, now));
        EXPECT_EQ(thumb->SourceFileSize(), now.Size);
        keyAfterClick = thumb->Unique_Name();
        const auto cache = browser.b->DB()->Database();
        ASSERT_TRUE(cache);
        TTB_DB_ThumbValues record;
        record.Unique_Name = keyAfterClick;
        record.SizeOffScreen = thumb->SizeOffScreen();
        ASSERT_TRUE(cache->ThumbRetrieveFromDB({}, record, true));
        EXPECT_EQ(record.Rating, 4);

        thumb->SetKeywords(QStringLiteral("sea;sun"));
    }
    Platform::FileMetadata back;
    ASSERT_TRUE(Platform::ReadMetadataFromFile(path, back));
    EXPECT_EQ(back.IptcValues(2, 25), (QStringList { "sea", "sun" }));
    EXPECT_EQ(back.ExifInteger(QStringLiteral("Exif.Image.Rating")).value_or(-1), 4);

    RatingBrowser reopened(dir.filePath("CV_DB"));
    reopened.Browse(pictures);
    TThumbEx* thumb = reopened.Thumb("square.jpg");
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->Rating(), 4);
    EXPECT_EQ(thumb->Keywords(), QStringLiteral("sea;sun"));
}

// A picture without an EXIF date is filed by its file date. A star click (3 -> 4) and a save of
// the information window (5) write the rating and leave that date as it was, to the nanosecond;
// the thumb shows what was written at once, and a new browser on the same cache shows it too,
// although the file kept its date and size (the cache's key).
TEST(BrowserMetaSync, WritingARatingKeepsTheFileDateAndTheCacheFollows)
{
    QTemporaryDir dir;
    const QString pictures = dir.filePath("pictures");
    ASSERT_TRUE(QDir().mkpath(pictures));
    const QString path = pictures + "/Landscape_0.jpg";
    ASSERT_TRUE(WritePictureWithRating(path, 3));
    const timespec filed { 1656669600, 123456789 }; // 2022-07-01, with nanoseconds
    ASSERT_TRUE(Platform::SetFileTimes(path, filed, filed).IsOk());
    const auto keptItsDate = [&path, &filed] {
        struct stat st = {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0
            && st.st_mtim.tv_sec == filed.tv_sec && st.st_mtim.tv_nsec == filed.tv_nsec;
    };
    {
        RatingBrowser browser(dir.filePath("CV_DB"));
        browser.Browse(pictures);
        TThumbEx* thumb = browser.Thumb("Landscape_0.jpg");
        ASSERT_TRUE(thumb);
        ASSERT_EQ(thumb->Rating(), 3);
        const TDateTime date = thumb->SourceFileDate();

        browser.b->EvaluateThumbClick(thumb, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1),
                                      HitRatingBox, 4);
        EXPECT_EQ(RatingInFile(path), 4);
        EXPECT_TRUE(keptItsDate());
        EXPECT_EQ(thumb->SourceFileDate(), date);
    }
    {
        RatingBrowser browser(dir.filePath("CV_DB"));
        browser.Browse(pictures);
        TThumbEx* thumb = browser.Thumb("Landscape_0.jpg");
        ASSERT_TRUE(thumb);
        EXPECT_EQ(thumb->Rating(), 4);

        browser.b->ShowInfo(thumb);
        TThumbsbrowser_InfoForm* f = browser.b->InfoForm();
        ASSERT_NE(f, nullptr);
        QTableWidget* grid = f->ExifIptcPanel1->Grid(mdft_Common);
        int row = -1;
        for (int r = 0; r < grid->rowCount(); ++r)
            if (grid->item(r, 2)->text().toInt() == CommonRating)
                row = r;
        ASSERT_GE(row, 0);
        grid->item(row, 1)->setText(QStringLiteral("5"));
        f->Button_saveClick();
        EXPECT_EQ(RatingInFile(path), 5);
        EXPECT_TRUE(keptItsDate());
        thumb = browser.Thumb("Landscape_0.jpg");
        ASSERT_TRUE(thumb);
        EXPECT_EQ(thumb->Rating(), 5);
        f->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    RatingBrowser reopened(dir.filePath("CV_DB"));
    reopened.Browse(pictures);
    ASSERT_TRUE(reopened.Thumb("Landscape_0.jpg"));
    EXPECT_EQ(reopened.Thumb("Landscape_0.jpg")->Rating(), 5);
}

// Naming the rating tag (or switching its synchronisation on) once thumbs are loaded reads the
// ratings into them; a file that already holds the thumb's value is not rewritten.
TEST(BrowserMetaSync, ChoosingTheRatingTagLaterReadsItIntoLoadedThumbs)
{
    QTemporaryDir dir;
    const QString pictures = dir.filePath("pictures");
    RatedAndPlainPictures(pictures);
    const QByteArray rated = TestSupport::ReadFile(pictures + "/rated.jpg");
    const QByteArray plain = TestSupport::ReadFile(pictures + "/plain.jpg");

    RatingBrowser browser(dir.filePath("CV_DB"), false);
    browser.Browse(pictures);
    ASSERT_TRUE(browser.Thumb("rated.jpg") && browser.Thumb("plain.jpg"));
    EXPECT_EQ(browser.Thumb("rated.jpg")->Rating(), 0);

    TThumbsbrowser_MetaData_Options& o = *browser.b->MetaData_Options();
    o.SetSyncField_Rating(browser.RatingTag());
    EXPECT_EQ(browser.Thumb("rated.jpg")->Rating(), 3);
    EXPECT_EQ(browser.Thumb("plain.jpg")->Rating(), 0);

    o.SetAutoSync_Rating(mdSyncOpNone);
    browser.Thumb("rated.jpg")->Events_Lock();
    browser.Thumb("rated.jpg")->SetRating(0);
    browser.Thumb("rated.jpg")->Events_UnLock();
    o.SetAutoSync_Rating(mdSyncOp_ReadWrite);
    EXPECT_EQ(browser.Thumb("rated.jpg")->Rating(), 3);

    EXPECT_EQ(TestSupport::ReadFile(pictures + "/rated.jpg"), rated);
    EXPECT_EQ(TestSupport::ReadFile(pictures + "/plain.jpg"), plain);
}
