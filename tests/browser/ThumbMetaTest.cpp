// Titles, rating and keywords of a thumb kept in step with its file's metadata.

#include "KVRComps_ThumbsBrowser_Thumbs.h"
#include "KVRComps_ThumbsBrowser_Utils_Types_Meta.h"

#include "Metadata.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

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
        thumb->OnSyncPropertyChanged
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
