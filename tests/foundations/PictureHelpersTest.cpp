/*
 * Tests the picture helpers on files built in code or copied from a corpus: names and cache keys,
 * geometry, lossless turns of JPEG and TIFF, EXIF thumbnails, metadata edits, loading, saving and
 * downloads. A typical test draws a gradient picture, stores it as a camera would under an
 * orientation, encodes it, adds metadata and writes it into a temporary folder. The helper then
 * rewrites that file in place, and the test decodes it, reads its metadata and compares bytes,
 * since a refused or failed call has to leave the file as it was. Upright is the pixel reference
 * for the turns. The folder is new for each test, while the default locale and injected faults
 * reach beyond one call and must be undone before the next step.
 */
#include "KVRComps_ThumbsBrowser_utils.h"

#include "DateTime.h"
#include "Imaging.h"
#include "Metadata.h"
#include "MetadataPatch.h"
#include "Shell.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "TestSupport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include <sys/stat.h>

#include <tiffio.h>

using namespace Platform;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

namespace {

// Failure messages go into a std::ostream, which takes std::string but has no operator for
// QString.
std::string S(const QString& text)
{
    return text.toStdString();
}

// The EXIF meaning of an orientation, written out pixel by pixel: the stored pixel that shows at
// (x, y) of the upright picture.
QImage Upright(const QImage& stored, int orientation)
{
    // Both are sizes of the stored picture, and the formulas below need those, not the sizes of
    // the result.
    const int w = stored.width(), h = stored.height();
    // Orientations 5 to 8 exchange the axes: a stored 17 x 9 picture under 6 gives a 9 x 17
    // result.
    const bool swap = orientation >= 5 && orientation <= 8;
    QImage out(swap ? h : w, swap ? w : h, stored.format());
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
            int sx = x, sy = y;
            switch (orientation) {
            case 2:
                sx = w - 1 - x;
                break;
            case 3:
                sx = w - 1 - x;
                sy = h - 1 - y;
                break;
            case 4:
                sy = h - 1 - y;
                break;
            // A mirror along the main diagonal: the top left pixel stays where it is, rows become
            // columns.
            case 5:
                sx = y;
                sy = x;
                break;
            // A clockwise quarter turn: with a stored picture of 3 x 6, the upright (0, 0) comes
            // from (0, 5), the bottom left corner.
            case 6:
                sx = y;
                sy = h - 1 - x;
                break;
            // A mirror along the other diagonal: the upright (0, 0) comes from the bottom right
            // corner.
            case 7:
                sx = w - 1 - y;
                sy = h - 1 - x;
                break;
            // A counter-clockwise quarter turn: the upright (0, 0) comes from (w - 1, 0), the top
            // right corner.
            case 8:
                sx = w - 1 - y;
                sy = x;
                break;
            // 1 and values outside 1 to 8 copy the picture as it stands.
            default:
                break;
            }
            out.setPixelColor(x, y, stored.pixelColor(sx, sy));
        }
    }
    return out;
}

// How a camera stores an upright picture under an orientation (the inverse of Upright).
QImage Stored(const QImage& upright, int orientation)
{
    // The mirrors, the half turn and both diagonal mirrors undo themselves; the two quarter turns
    // undo each other, so only 6 and 8 have to be exchanged.
    const int inverse = orientation == 6 ? 8 : orientation == 8 ? 6 : orientation;
    return Upright(upright, inverse);
}

// A picture where every turn and mirror shows.
QImage Picture(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB888);
    // Red grows with x, green with y, and blue alternates between the four quarters. Picture(6, 3)
    // has (0, 0, 30) at the top left, (255, 0, 220) at the top right and (255, 255, 30) at the
    // bottom right. The max(1, ...) keeps a picture one pixel wide or high from dividing by zero.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixelColor(x, y,
                              QColor(255 * x / std::max(1, w - 1), 255 * y / std::max(1, h - 1),
                                     (x < w / 2) == (y < h / 2) ? 30 : 220));
    return img;
}

QByteArray Encode(const QImage& img, ImageSaveFormat format, ImageSaveOptions options = {})
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // EncodeImage answers with an error text, so empty means success. EXPECT is used because
    // ASSERT can't stand in a function that returns a value.
    EXPECT_TRUE(EncodeImage(img, format, &buffer, options).isEmpty());
    return bytes;
}

// Without chroma subsampling a JPEG block unit is 8 x 8 pixels, so a 16 x 8 picture is made of
// whole blocks and can be turned exactly; 4:2:0 would need multiples of 16. Quality 100 keeps the
// coding loss small enough for the tight similarity limits.
QByteArray Jpeg444(const QImage& img)
{
    ImageSaveOptions options;
    options.jpegQuality = 100;
    options.jpegSubsampling = JpegSubsampling::S444;
    return Encode(img, ImageSaveFormat::Jpeg, options);
}

// Adds EXIF (make, orientation, pixel dimensions, a thumbnail) and IPTC keywords to a picture.
QByteArray WithMetadata(const QByteArray& picture, int orientation, const QImage& thumb,
                        int pixelW = 0, int pixelH = 0)
{
    // The record starts from what the picture already holds, and the edits are laid over it before
    // it is written back.
    FileMetadata record;
    ReadMetadata(picture, record);
    EXPECT_TRUE(record.SetExifString(QStringLiteral("Exif.Image.Make"), QStringLiteral("Tester")));
    // 0 leaves the tag out. The thumbnail test uses this to see that a rewrite gives such a file
    // orientation 1.
    if (orientation > 0) {
        EXPECT_TRUE(record.SetExifOrientation(orientation));
    }
    // The sizes are written as given and not checked against the picture, so a caller passes the
    // stored width and height.
    if (pixelW > 0) {
        record.SetExifInteger(QStringLiteral("Exif.Photo.PixelXDimension"), pixelW);
        record.SetExifInteger(QStringLiteral("Exif.Photo.PixelYDimension"), pixelH);
    }
    if (!thumb.isNull()) {
        EXPECT_TRUE(record.SetExifThumbnail(Jpeg444(thumb)));
    }
    // Dataset 2:25 holds the keywords. Tests read them back to see that a turn carries the IPTC
    // block along with the EXIF one.
    record.SetIptcText(2, 25, QStringLiteral("one;two"));
    QByteArray out;
    QString error;
    EXPECT_TRUE(WriteMetadata(picture, record, true, true, out, &error)) << S(error);
    return out;
}

// A failed read marks the test as failed but still returns a record, so the caller's own
// comparisons run on.
FileMetadata MetaOf(const QString& path)
{
    FileMetadata record;
    EXPECT_TRUE(ReadMetadataFromFile(path, record));
    return record;
}

// Gives the pixels as they are stored, with no orientation applied: the tests that take a picture
// before its turn depend on that. With wanted left at 0 the picture comes in full size.
QImage Decoded(const QString& path, int wanted = 0)
{
    DecodeOptions options;
    options.wantedWidth = options.wantedHeight = wanted;
    DecodeResult r = DecodeImage(path, options);
    EXPECT_TRUE(r.ok()) << S(r.error);
    return r.image;
}

// Doesn't fail by itself: undecodable or empty bytes give a null image, whose size of 0 x 0 then
// fails the caller's size check.
QImage DecodedBytes(const QByteArray& bytes)
{
    DecodeResult r = DecodeImageData(bytes);
    return r.ok() ? r.image : QImage();
}

// Counts in nanoseconds, finer than the milliseconds of QFileInfo, so that a time restored only
// roughly shows up. A failed stat leaves the zeroed struct and gives 0.
qint64 MTimeNs(const QString& path)
{
    struct stat st = {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// A time in the past with a part below the millisecond (123.456 ms): a rewrite that sets a new
// time or rounds the old one is noticed. A failing ASSERT leaves this helper, not the calling
// test.
void SetOldTime(const QString& path)
{
    timespec t { 1'000'000'000, 123'456'000 };
    ASSERT_TRUE(SetFileTimes(path, t, t).IsOk());
}

// googletest builds a new fixture object for each test, so no test sees another's files, and
// QTemporaryDir removes the folder with the object.
class Pictures : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(fDir.isValid()); }
    // Only joins the text: the name needn't exist or even be valid, which the tests for missing
    // files and bad download names use.
    QString P(const QString& rel) const { return fDir.path() + QLatin1Char('/') + rel; }
    QTemporaryDir fDir;
};

// ---- Names ------------------------------------------------------------------------------------

TEST(PictureNames, CompareNaturalOrdersLikePeopleDo)
{
    struct Case
    {
        const char* a;
        const char* b;
        // True doesn't drop the extension, which still settles a tie: a.JPG and a.jpg give -1 with
        // the flag and 0 without it.
        bool ignoreExt;
        int sign;
    };
    // The rows agree with runs of digits being compared by length first, leading zeros counted,
    // and digit by digit when the lengths are equal. So 2 (one digit) comes before 01 (two digits)
    // although it is the greater number, and img10 before img010. The runs of 11 to 20 digits
    // would overflow a comparison that turned them into 32-bit or signed 64-bit numbers.
    const Case cases[] = {
        { "img2", "img10", false, -1 },
        { "img10", "img010", false, -1 },
        { "img2", "img010", false, -1 },
        { "IMG_5", "img_5", false, 0 },
        { "a1b", "a1c", false, -1 },
        { "9", "10", false, -1 },
        { "2", "01", false, -1 },
        { "a", "a1", false, -1 },
        { "", "a", false, -1 },
        { "", "", false, 0 },
        { "a.JPG", "a.jpg", true, -1 }, // extensions by their character codes
        { "a.jpg", "a.JPG", true, 1 },
        { "a.jpg", "a.JPG", false, 0 },
        { "b.jpg", "a.png", true, 1 },
        { "img2.jpg", "img10.jpg", true, -1 },
        { "x12345678901234567890", "x12345678901234567891", false, -1 }, // runs of 20 digits
        { "x99999999999", "x100000000000", false, -1 },
        { "x55555555555y", "x55555555555y", false, 0 },
        { "photo 7", "photo 07", false, -1 },
    };
    for (const Case& c : cases) {
        const int r
            = TB_CompareNatural(QString::fromUtf8(c.a), QString::fromUtf8(c.b), c.ignoreExt);
        // Only the sign of the result counts, so it is brought down to -1, 0 or 1: a return of 7
        // gives 1 - 0 = 1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
        // Swapping the names has to swap the sign, or a sort using this comparison would have no
        // defined order.
        const int back
            = TB_CompareNatural(QString::fromUtf8(c.b), QString::fromUtf8(c.a), c.ignoreExt);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
    }
}

TEST(PictureNames, ThumbKeyIsStableAcrossLocalesAndSeesEveryChange)
{
    // A TDateTime counts in days, so the 3.0 / 86400 added further down is three seconds.
    const TDateTime date = *EncodeDateTime(2024, 3, 1, 10, 20, 30, 123);
    const QString name = QStringLiteral("/photos/IMG_0001.JPG");
    const QString key = TB_MakeThumbKey(name, 5'000'000'000LL, date);
    // The whole text is pinned: name, ISO time with milliseconds, size. A size of 5,000,000,000
    // doesn't fit into 32 bits, so a narrowed number would show here.
    EXPECT_EQ(key, QStringLiteral("/photos/IMG_0001.JPG|2024-03-01T10:20:30.123|5000000000"));

    // A default-constructed QLocale is the current default. It is kept because setDefault changes
    // the whole process and later tests would inherit the last locale set.
    const QLocale before;
    // Arabic as written in Egypt has digits of its own and German groups thousands with dots;
    // either would change the key if its numbers went through the default locale.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    EXPECT_EQ(TB_MakeThumbKey(name, 5'000'000'000LL, date), key);
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(TB_MakeThumbKey(name, 5'000'000'000LL, date), key);
    QLocale::setDefault(before);

    // A rewrite with the same size a few seconds (or milliseconds) later is another key.
    EXPECT_NE(TB_MakeThumbKey(name, 5'000'000'000LL, date + 3.0 / 86400), key);
    EXPECT_NE(TB_MakeThumbKey(name, 5'000'000'000LL, *EncodeDateTime(2024, 3, 1, 10, 20, 30, 124)),
              key);
    // One byte more is enough for another key, just as one millisecond is above.
    EXPECT_NE(TB_MakeThumbKey(name, 5'000'000'001LL, date), key);
}

// ---- Geometry ---------------------------------------------------------------------------------

TEST(PictureGeometry, SameAspectAndFitSize)
{
    EXPECT_TRUE(TB_SameAspect(160, 120, 4000, 3000));
    EXPECT_TRUE(TB_SameAspect(100, 100, 4000, 1000)); // a square first size fits anything
    EXPECT_FALSE(TB_SameAspect(160, 120, 3000, 4000));
    // A size of zero has no aspect and answers false instead of dividing by zero.
    EXPECT_FALSE(TB_SameAspect(0, 120, 4000, 3000));
    // The zero check goes before the rule for squares: 100 x 100 fits anything, but not a picture
    // of width 0.
    EXPECT_FALSE(TB_SameAspect(100, 100, 0, 10));
    // The tolerance lies between these two cases: 1.6 passes against 1.5, and 1.7 in the next line
    // doesn't.
    EXPECT_TRUE(TB_SameAspect(150, 100, 1600, 1000)); // 1.6 against 1.5
    EXPECT_FALSE(TB_SameAspect(150, 100, 1700, 1000));

    int w = 400, h = 300;
    // Changes both numbers in place. The width is the tighter side: 100 / 400 is a quarter, and
    // 300 / 4 = 75.
    TB_FitSize(w, h, 100, 100);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 75);
    w = 30, h = 60;
    // Here the height limits: 200 / 60 is 3.33, and 30 times that is 100.
    TB_FitSize(w, h, 200, 200); // enlarged too
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 200);
}

TEST(PictureGeometry, ApplyExifOrientationTurnsEveryCaseUpright)
{
    // Width and height differ, so a turn that forgets to exchange them can't pass.
    const QImage upright = Picture(6, 3);
    // 0 and 9 lie just outside the valid range and must leave the picture untouched.
    for (int o = 0; o <= 9; ++o) {
        const int valid = o >= 1 && o <= 8 ? o : 1;
        QImage img = Stored(upright, valid);
        TB_ApplyExifOrientation(img, o);
        // Stored under 1 is the picture itself, so the expected result is the upright picture in
        // both branches.
        EXPECT_EQ(img, o >= 1 && o <= 8 ? upright : Stored(upright, 1)) << "orientation " << o;
    }
}

// ---- Turning JPEG files -----------------------------------------------------------------------

TEST_F(Pictures, JpegOfEveryOrientationEndsUprightWithItsThumbnailAndTimes)
{
    // 16 x 8 is two whole blocks, and 8 x 16 too once the axes are exchanged, so none of the eight
    // orientations can be refused for its size.
    const QImage upright = Picture(16, 8);
    const QImage uprightThumb = Picture(64, 32);
    for (int o = 1; o <= 8; ++o) {
        const QImage stored = Stored(upright, o);
        const QString path = P(QStringLiteral("o%1.jpg").arg(o));
        // The EXIF dimensions are those of the stored picture, 8 x 16 for orientations 5 to 8, so
        // the turn has to exchange them to reach the 16 x 8 expected below.
        ASSERT_TRUE(WriteFile(path,
                              WithMetadata(Jpeg444(stored), o, Stored(uprightThumb, o),
                                           stored.width(), stored.height())));
        // Has to come after the write, which sets a new time. The time is then read back, so the
        // later comparison is with what the file system really kept.
        SetOldTime(path);
        const qint64 before = MTimeNs(path);
        const QByteArray original = ReadFile(path);

        QString error;
        const TTB_OrientationFix r = TB_FixJpegOrientation(path, o, true, &error);
        // An upright file isn't rewritten at all: the same bytes, not just the same picture.
        if (o == 1) {
            EXPECT_EQ(r, ofx_NotNeeded);
            EXPECT_EQ(ReadFile(path), original);
            continue;
        }
        ASSERT_EQ(r, ofx_Turned) << "orientation " << o << ": " << S(error);
        EXPECT_EQ(MTimeNs(path), before);
        const QImage result = Decoded(path);
        ASSERT_EQ(result.size(), upright.size()) << o;
        // Compared by similarity, since the JPEG coding before the turn has already moved some
        // pixel values a little.
        EXPECT_GT(TB_ImageSimilarity(result, upright), 0.98) << o;

        const FileMetadata meta = MetaOf(path);
        EXPECT_EQ(meta.ExifOrientation(), 1);
        EXPECT_EQ(meta.ExifString(QStringLiteral("Exif.Image.Make")), QStringLiteral("Tester"));
        EXPECT_EQ(meta.ExifInteger(QStringLiteral("Exif.Photo.PixelXDimension")), 16);
        EXPECT_EQ(meta.ExifInteger(QStringLiteral("Exif.Photo.PixelYDimension")), 8);
        EXPECT_EQ(meta.IptcText(2, 25), QStringLiteral("one;two"));
        const QImage thumb = DecodedBytes(meta.ExifThumbnail());
        ASSERT_EQ(thumb.size(), uprightThumb.size()) << o;
        EXPECT_GT(TB_ImageSimilarity(thumb, uprightThumb), 0.95) << o;

        // Done once: a second call finds the file upright and leaves it alone.
        const QByteArray fixed = ReadFile(path);
        // The call still passes the old value o, so the answer must come from the tag in the file,
        // which is 1 by now. Going by the argument would turn the picture a second time.
        EXPECT_EQ(TB_FixJpegOrientation(path, o), ofx_NotNeeded);
        EXPECT_EQ(ReadFile(path), fixed);
    }
}

TEST_F(Pictures, JpegWhoseEdgeBlocksWouldMoveIsLeftAlone)
{
    const QImage upright = Picture(9, 17);
    // Orientation 6 needs the height (9) in whole blocks: refused, the file as it was.
    const QString six = P(QStringLiteral("six.jpg"));
    // 9 rows are one block row and a single row more. A clockwise turn brings the bottom to the
    // left edge, but a JPEG can have incomplete blocks only at the right and the bottom.
    const QImage stored6 = Stored(upright, 6);
    ASSERT_EQ(stored6.size(), QSize(17, 9));
    ASSERT_TRUE(WriteFile(six, WithMetadata(Jpeg444(stored6), 6, QImage())));
    const QByteArray original = ReadFile(six);
    EXPECT_EQ(TB_FixJpegOrientation(six, 6), ofx_NotPossible);
    EXPECT_EQ(ReadFile(six), original);
    // The tag has to survive the refusal, since it is what still makes viewers show the picture
    // upright.
    EXPECT_EQ(MetaOf(six).ExifOrientation(), 6);

    // Orientation 5 is a transpose, always exact.
    const QString five = P(QStringLiteral("five.jpg"));
    // A transpose brings the right edge to the bottom and the bottom to the right, so incomplete
    // blocks stay at edges where they are allowed.
    const QImage stored5 = Stored(upright, 5);
    ASSERT_EQ(stored5.size(), QSize(17, 9));
    ASSERT_TRUE(WriteFile(five, WithMetadata(Jpeg444(stored5), 5, QImage())));
    EXPECT_EQ(TB_FixJpegOrientation(five, 5), ofx_Turned);
    const QImage result = Decoded(five);
    ASSERT_EQ(result.size(), upright.size());
    EXPECT_GT(TB_ImageSimilarity(result, upright), 0.98);
    EXPECT_EQ(MetaOf(five).ExifOrientation(), 1);

    // Other files are not the routine's business.
    EXPECT_EQ(TB_FixJpegOrientation(P(QStringLiteral("x.png")), 6), ofx_NotNeeded);
    // Neither of the two files exists, so the different answers come from the names alone: another
    // extension needs nothing, an absent JPEG is a failure.
    EXPECT_EQ(TB_FixJpegOrientation(P(QStringLiteral("missing.jpg")), 6), ofx_Failed);
}

TEST_F(Pictures, CorpusPicturesTurnWhereTheirBlocksAllow)
{
    // The corpus pictures are 1800 x 1200 (or 1200 x 1800) in 4:2:0, so 16 x 16 blocks: 1800 is
    // no whole number of blocks. Which turns stay exact follows from that.
    const QDir corpus(TestSupport::CorpusDir() + QStringLiteral("/orientation"));
    // 1200 is 75 blocks of 16, 1800 is 112.5. A side must be whole if the turn brings its far edge
    // to the left or top: the height for 4 and 6, the width for 2 and 8, both for 3 and 7, none
    // for 5. Landscape_8 is stored 1200 x 1800 and needs its width, 1200: it turns. Landscape_6
    // has the same size but needs its height, 1800: it doesn't.
    const QStringList turnable = { QStringLiteral("Landscape_4"), QStringLiteral("Landscape_5"),
                                   QStringLiteral("Landscape_8"), QStringLiteral("Portrait_2"),
                                   QStringLiteral("Portrait_5"),  QStringLiteral("Portrait_6") };
    for (const QString& kind : { QStringLiteral("Landscape"), QStringLiteral("Portrait") }) {
        const QImage reference = Decoded(corpus.filePath(kind + QStringLiteral("_1.jpg")), 150);
        for (int i = 0; i <= 8; ++i) {
            const QString base = kind + QStringLiteral("_%1").arg(i);
            const QString path = P(base + QStringLiteral(".jpg"));
            // The helper rewrites its file in place, so it gets a copy and the corpus stays as it
            // is.
            ASSERT_TRUE(
                CopyFileNoReplace(corpus.filePath(base + QStringLiteral(".jpg")), path).IsOk());
            const QByteArray original = ReadFile(path);
            // The orientation comes from the file's tag and not from the number in its name.
            const int orientation = MetaOf(path).ExifOrientation();
            const TTB_OrientationFix r = TB_FixJpegOrientation(path, orientation);
            if (turnable.contains(base)) {
                EXPECT_EQ(r, ofx_Turned) << S(base);
                const QImage result = Decoded(path, 150);
                ASSERT_EQ(result.size(), reference.size()) << S(base);
                EXPECT_GT(TB_ImageSimilarity(result, reference), 0.95) << S(base);
                EXPECT_EQ(MetaOf(path).ExifOrientation(), 1) << S(base);
            } else {
                EXPECT_NE(r, ofx_Turned) << S(base);
                // An orientation of 0 or 1 asks for no turn; the others get here because their
                // blocks don't allow one.
                EXPECT_EQ(r, orientation <= 1 ? ofx_NotNeeded : ofx_NotPossible) << S(base);
                EXPECT_EQ(ReadFile(path), original) << S(base);
            }
        }
    }
}

// ---- Turning TIFF files -----------------------------------------------------------------------
// (exiv2 keeps a TIFF's EXIF thumbnail in a second IFD of the main chain, which makes the file
// count as two pages: such files are not rewritten, so these pictures carry no thumbnail.)

TEST_F(Pictures, TiffTurnsUprightKeepingProfileMetadataAndThumbnail)
{
    // A TIFF is turned pixel by pixel, so sizes that are no multiple of 8 are fine here: 12 x 7,
    // stored as 7 x 12.
    const QImage upright = Picture(12, 7);
    const QImage stored = Stored(upright, 6);
    ImageSaveOptions options;
    options.tiffCompression = TiffCompression::Deflate;
    // A profile other than sRGB, so a turn that drops it or puts a default in its place is
    // noticed.
    options.iccProfile = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    // Two different resolutions: a quarter turn must exchange them too, and 300 x 150 is expected
    // back as 150 x 300.
    options.dpiX = 300;
    options.dpiY = 150;
    const QString path = P(QStringLiteral("t.tif"));
    ASSERT_TRUE(WriteFile(
        path, WithMetadata(Encode(stored, ImageSaveFormat::Tiff, options), 6, QImage(), 7, 12)));
    SetOldTime(path);
    QString error;
    ASSERT_EQ(TB_FixTiffOrientation(path, 6, true, &error), ofx_Turned) << S(error);
    // The time from SetOldTime in nanoseconds. One factor is made a qint64 first because the
    // product, 10 to the power of 18, overflows an int.
    EXPECT_EQ(MTimeNs(path), qint64(1'000'000'000) * 1'000'000'000 + 123'456'000);
    const ImageInfo info = ReadImageInfo(path);
    ASSERT_TRUE(info.ok()) << S(info.error);
    EXPECT_EQ(info.width, 12);
    EXPECT_EQ(info.height, 7);
    EXPECT_EQ(info.iccProfile, options.iccProfile);
    EXPECT_DOUBLE_EQ(info.dpiX, 150);
    EXPECT_DOUBLE_EQ(info.dpiY, 300);
    EXPECT_EQ(Decoded(path), upright); // lossless compression: exact
    const FileMetadata meta = MetaOf(path);
    EXPECT_EQ(meta.ExifOrientation(), 1);
    EXPECT_EQ(meta.ExifString(QStringLiteral("Exif.Image.Make")), QStringLiteral("Tester"));
    EXPECT_EQ(meta.ExifInteger(QStringLiteral("Exif.Photo.PixelXDimension")), 12);
    EXPECT_EQ(meta.IptcText(2, 25), QStringLiteral("one;two"));
}

// ---- EXIF thumbnails --------------------------------------------------------------------------

TEST_F(Pictures, RebuildAndRotateTheExifThumbnail)
{
    const QString path = P(QStringLiteral("r.jpg"));
    const QImage picture = Picture(600, 400);
    ASSERT_TRUE(WriteFile(path, WithMetadata(Jpeg444(picture), 0, Picture(160, 120))));
    const QByteArray original = ReadFile(path);
    // Aspects 1.5 and 1.33 are close enough: left alone unless forced.
    EXPECT_FALSE(TB_RebuildExifThumbnail(path, false));
    // The false above means that nothing was written, as the unchanged bytes confirm.
    EXPECT_EQ(ReadFile(path), original);

    ASSERT_TRUE(WriteFile(P(QStringLiteral("tall.jpg")),
                          WithMetadata(Jpeg444(picture), 0, Picture(120, 160))));
    // An upright thumbnail (0.75) can't belong to a wide picture (1.5), so it is rebuilt without
    // being forced.
    ASSERT_TRUE(TB_RebuildExifThumbnail(P(QStringLiteral("tall.jpg")), false));
    FileMetadata meta = MetaOf(P(QStringLiteral("tall.jpg")));
    const QImage thumb = DecodedBytes(meta.ExifThumbnail());
    // 160 wide, and 160 x 400 / 600 = 106.67 rounds to 107 high.
    EXPECT_EQ(thumb.size(), QSize(160, 107));
    EXPECT_EQ(meta.ExifOrientation(), 1); // never 0
    EXPECT_GT(TB_ImageSimilarity(thumb, picture.scaled(160, 107)), 0.95);

    // Turning by 90 degrees counter-clockwise.
    ASSERT_TRUE(TB_RotateExifThumbnail(path, 90));
    // The refused rebuild left this file with its 160 x 120 thumbnail, and that is what is turned
    // to 120 x 160 here.
    meta = MetaOf(path);
    const QImage turned = DecodedBytes(meta.ExifThumbnail());
    EXPECT_EQ(turned.size(), QSize(120, 160));
    // Orientation 8 is shown by a counter-clockwise quarter turn, so Upright with 8 gives the
    // expected picture.
    EXPECT_GT(TB_ImageSimilarity(turned, Upright(Picture(160, 120), 8)), 0.95);
    EXPECT_EQ(meta.ExifOrientation(), 1);

    // No thumbnail at all: one is made.
    const QString none = P(QStringLiteral("none.jpg"));
    ASSERT_TRUE(WriteFile(none, WithMetadata(Jpeg444(picture), 0, QImage())));
    ASSERT_TRUE(TB_RotateExifThumbnail(none, 90));
    // The new thumbnail has the 3:2 shape of the 600 x 400 picture and lies as the picture does:
    // the 90 degrees aren't applied to it.
    EXPECT_EQ(DecodedBytes(MetaOf(none).ExifThumbnail()).size(), QSize(150, 100));
}

TEST_F(Pictures, CheckExifThumbnailAgainstPictureAndBitmap)
{
    const QImage picture = Picture(400, 300);
    const QString good = P(QStringLiteral("good.jpg"));
    const QString sideways = P(QStringLiteral("side.jpg"));
    // 400 x 300 and 160 x 120 are both 4:3, so this thumbnail agrees in shape and in content.
    ASSERT_TRUE(WriteFile(good, WithMetadata(Jpeg444(picture), 1, picture.scaled(160, 120))));
    ASSERT_TRUE(WriteFile(sideways,
                          WithMetadata(Jpeg444(picture), 1, Upright(picture.scaled(160, 120), 6))));
    TTB_ImageIO io;
    EXPECT_TRUE(TB_CheckExifThumbnail(io, good, false, nullptr));
    EXPECT_TRUE(TB_CheckExifThumbnail(io, good, false, &picture));
    // A half turn keeps the size and the aspect, so only a comparison of the pixels can tell this
    // bitmap from the picture.
    QImage other = picture.mirrored(true, true);
    EXPECT_FALSE(TB_CheckExifThumbnail(io, good, false, &other));
    // The thumbnail is 120 x 160 for a wide picture, and that is noticed without a bitmap to
    // compare with.
    EXPECT_FALSE(TB_CheckExifThumbnail(io, sideways, false, nullptr));
    EXPECT_FALSE(TB_ThumbMatchesBitmap(QImage(), picture));
    EXPECT_FALSE(TB_CheckExifThumbnail(io, P(QStringLiteral("missing.jpg")), true, nullptr));
}

// ---- Failures leave the original ----------------------------------------------------------------

TEST_F(Pictures, AFailureDuringAnyRewriteLeavesTheOriginal)
{
    const QImage upright = Picture(16, 8);
    // One way to rewrite a file. Its run returns true when the rewrite was done, so the same entry
    // serves for the failures and for the success after them.
    struct Op
    {
        const char* name;
        const char* file;
        std::function<bool(const QString&)> run;
    };
    const std::vector<Op> ops = {
        { "jpeg orientation", "a.jpg",
          [](const QString& p) { return TB_FixJpegOrientation(p, 6) == ofx_Turned; } },
        { "tiff orientation", "a.tif",
          [](const QString& p) { return TB_FixTiffOrientation(p, 6) == ofx_Turned; } },
        { "metadata", "a.jpg",
          [](const QString& p) {
              return TB_SaveMetaFields(p, true, true, true, true, [](FileMetadata& m) {
                  m.SetExifString(QStringLiteral("Exif.Image.Artist"), QStringLiteral("Me"));
              });
          } },
        { "tiff metadata", "a.tif",
          [](const QString& p) {
              return TB_SaveMetaFields(p, true, true, true, true, [](FileMetadata& m) {
                  m.SetIptcText(2, 25, QStringLiteral("x"));
              });
          } },
        { "rotate thumbnail", "a.jpg",
          [](const QString& p) { return TB_RotateExifThumbnail(p, 90); } },
        { "rebuild thumbnail", "a.jpg",
          [](const QString& p) { return TB_RebuildExifThumbnail(p, true); } },
    };
    // A rewrite passes through these steps in this order: the new content goes into a file of its
    // own, is flushed to disk, and then takes the original's name. A failure before the rename has
    // finished therefore can't touch the original.
    const ShellStep steps[]
        = { ShellStep::OpenTarget, ShellStep::Write, ShellStep::FsyncFile, ShellStep::Rename };
    for (const Op& op : ops) {
        const QString path = P(QString::fromLatin1(op.file));
        // Several operations share a file name, so each one starts from a file made anew.
        QFile::remove(path);
        const QImage stored = Stored(upright, 6);
        const QByteArray bytes = QString::fromLatin1(op.file).endsWith(QLatin1String(".tif"))
            ? Encode(stored, ImageSaveFormat::Tiff)
            : Jpeg444(stored);
        const bool tiff = QString::fromLatin1(op.file).endsWith(QLatin1String(".tif"));
        // The TIFF gets no thumbnail, since a second IFD would make it count as two pages and its
        // turn would be refused even without a fault.
        ASSERT_TRUE(
            WriteFile(path, WithMetadata(bytes, 6, tiff ? QImage() : Stored(Picture(8, 4), 6))));
        const QByteArray original = ReadFile(path);
        for (ShellStep step : steps) {
            // The fault lasts as long as this object, one pass of the loop, and is gone before the
            // run that must succeed.
            ShellFaultInjector fault(step, ENOSPC);
            EXPECT_FALSE(op.run(path)) << op.name << " step " << int(step);
            // This also lets the next step begin with the same file: had one failure changed it,
            // the later ones would prove nothing.
            EXPECT_EQ(ReadFile(path), original) << op.name << " step " << int(step);
        }
        // Counts hidden files too, because temporary files have names that start with a dot: only
        // the original may remain.
        EXPECT_EQ(QDir(fDir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << op.name;
        EXPECT_TRUE(op.run(path)) << op.name; // and without a fault it works
        QFile::remove(path);
    }
}

// ---- Metadata -----------------------------------------------------------------------------------

TEST_F(Pictures, SaveMetaFieldsWritesOnlyWhatChanged)
{
    const QString path = P(QStringLiteral("m.jpg"));
    ASSERT_TRUE(WriteFile(path, WithMetadata(Jpeg444(Picture(16, 8)), 1, QImage())));
    // Changes both blocks of the record, so that what reaches the file depends on the flags of the
    // call alone.
    const auto apply = [](FileMetadata& m) {
        m.SetExifString(QStringLiteral("Exif.Image.Artist"), QStringLiteral("Anna"));
        m.SetIptcText(2, 25, QStringLiteral("sea;sun"));
    };
    // Only the IPTC block was edited: the EXIF change is not written.
    ASSERT_TRUE(TB_SaveMetaFields(path, true, true, false, true, apply));
    FileMetadata meta = MetaOf(path);
    EXPECT_TRUE(meta.ExifString(QStringLiteral("Exif.Image.Artist")).isEmpty());
    EXPECT_EQ(meta.IptcText(2, 25), QStringLiteral("sea;sun"));
    // The flags are exchanged. Going by the two results, the third argument lets the IPTC block
    // through and the fourth the EXIF block.
    ASSERT_TRUE(TB_SaveMetaFields(path, true, false, true, true, apply));
    EXPECT_EQ(MetaOf(path).ExifString(QStringLiteral("Exif.Image.Artist")), QStringLiteral("Anna"));

    // An address is no local file that could be rewritten in place, so it is refused.
    EXPECT_FALSE(TB_SaveMetaFields(QStringLiteral("http://example.com/a.jpg"), true, true, true,
                                   true, apply));
    EXPECT_FALSE(
        TB_SaveMetaFields(P(QStringLiteral("missing.jpg")), true, true, true, true, apply));
    const QString png = P(QStringLiteral("p.png"));
    ASSERT_TRUE(WriteFile(png, Encode(Picture(4, 4), ImageSaveFormat::Png)));
    // PNG is refused before the edit, in line with TB_CanWriteMetadata answering false for it
    // below.
    EXPECT_FALSE(TB_SaveMetaFields(png, true, true, true, true, apply));

    TTB_ImageIO io;
    // Without parameters the name decides, whatever its case; no file a.JPG exists here.
    EXPECT_TRUE(TB_CanWriteMetadata(QStringLiteral("a.JPG"), nullptr, true));
    EXPECT_FALSE(TB_CanWriteMetadata(QStringLiteral("a.png"), nullptr, true));
    // Fills io from this file. The next two answers depend on io belonging to the file that is
    // asked about.
    ASSERT_TRUE(TB_ReadImageParams(io, path));
    EXPECT_TRUE(TB_CanWriteMetadata(path, &io, false));
    EXPECT_FALSE(TB_CanWriteMetadata(png, &io, false)); // parameters of another file
}

// ---- Loading and saving -------------------------------------------------------------------------

TEST_F(Pictures, LoadThumbnailOrPictureInSrgbAndSave)
{
    const QImage picture = Picture(40, 30);
    ImageSaveOptions options;
    // With a profile wider than sRGB the same numbers mean other colours, so the conversion has to
    // change the pixel values.
    options.iccProfile = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    const QString path = P(QStringLiteral("l.png"));
    ASSERT_TRUE(WriteFile(path, Encode(picture, ImageSaveFormat::Png, options)));
    TTB_ImageIO io;
    ASSERT_TRUE(TB_LoadImageFile(io, path, true)) << S(io.Error);
    EXPECT_EQ(io.Bitmap.size(), picture.size());
    EXPECT_EQ(io.FileName, path);
    EXPECT_NE(io.Bitmap.convertToFormat(QImage::Format_RGB888), picture); // converted to sRGB
    // The lower bound goes with the check above: the values must differ, but the picture must
    // still be recognisable.
    EXPECT_GT(TB_ImageSimilarity(io.Bitmap, picture), 0.8);

    const QString jpeg = P(QStringLiteral("t.jpg"));
    ASSERT_TRUE(WriteFile(jpeg, WithMetadata(Jpeg444(picture), 1, Picture(16, 12))));
    // From here on io prefers the embedded thumbnail, so the 16 x 12 picture arrives and not the
    // 40 x 30 one.
    io.GetThumbnail = true;
    ASSERT_TRUE(TB_LoadImageFile(io, jpeg, true));
    EXPECT_TRUE(io.ThumbnailUsed);
    EXPECT_EQ(io.Bitmap.size(), QSize(16, 12));
    EXPECT_TRUE(io.HasExifData());
    QImage bitmap;
    EXPECT_TRUE(TB_LoadBitmapFromFile(bitmap, jpeg, false));
    // The same file gives its full picture here, for no thumbnail was asked for.
    EXPECT_EQ(bitmap.size(), picture.size());
    EXPECT_FALSE(TB_LoadBitmapFromFile(bitmap, P(QStringLiteral("nothing.jpg")), false));

    // Saving: a new file, then the same name replaced; no colour profile goes with it.
    TTB_ImageIO saver;
    saver.Bitmap = picture;
    saver.SaveOptions.iccProfile = options.iccProfile;
    const QString out = P(QStringLiteral("out.png"));
    ASSERT_TRUE(TB_SaveImageFile(saver, out));
    EXPECT_EQ(Decoded(out), picture);
    EXPECT_TRUE(ReadImageInfo(out).iccProfile.isEmpty());
    // The mirrored picture makes the replacement visible: had the old file stayed, the comparison
    // would fail.
    saver.Bitmap = picture.mirrored(true, false);
    ASSERT_TRUE(TB_SaveImageFile(saver, out));
    EXPECT_EQ(Decoded(out), picture.mirrored(true, false));
    // The format is taken from the extension, and an unknown one is an error.
    EXPECT_FALSE(TB_SaveImageFile(saver, P(QStringLiteral("out.xyz"))));

    // A failure while a new file is put in place leaves neither it nor a temporary file.
    for (ShellStep step : { ShellStep::Renameat2, ShellStep::StatSource }) {
        // A new name is put in place by another step than an existing one: Renameat2 here, Rename
        // for the replacement further down.
        ShellFaultInjector fault(step, ENOSPC, 1);
        EXPECT_FALSE(TB_SaveImageFile(saver, P(QStringLiteral("new.png"))));
    }
    EXPECT_FALSE(QFileInfo::exists(P(QStringLiteral("new.png"))));
    // Temporary files are hidden and end in part, so the listing has to ask for hidden files.
    EXPECT_TRUE(QDir(fDir.path())
                    .entryList({ QStringLiteral(".*part") }, QDir::Files | QDir::Hidden)
                    .isEmpty());
    // An existing file replaced under a fault stays as it was.
    const QByteArray kept = ReadFile(out);
    {
        ShellFaultInjector fault(ShellStep::Rename, EIO);
        EXPECT_FALSE(TB_SaveImageFile(saver, out));
    }
    EXPECT_EQ(ReadFile(out), kept);
}

// A tiny HTTP server on 127.0.0.1 serving one body at every path but /missing.
class TinyServer
{
public:
    // The handlers capture this, so the object must stay where it was built. They run in the
    // thread that owns the server, and that thread must not itself block in a download.
    explicit TinyServer(QByteArray body)
        : m_body(std::move(body))
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // Taking the socket over keeps it alive until the server object goes, as the read
                // handler still uses it after this loop.
                m_sockets.emplace_back(socket);
                QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] {
                    const QByteArray request = socket->readAll();
                    // The blank after the path keeps longer paths that merely begin with it from
                    // matching.
                    const bool missing = request.startsWith("GET /missing ");
                    const QByteArray body = missing ? QByteArray("no") : m_body;
                    // The length and the announced close tell the client where the body ends; a
                    // 404 has a body too, which must not end up in a file.
                    socket->write((missing ? "HTTP/1.1 404 X\r\n" : "HTTP/1.1 200 OK\r\n")
                                  + QByteArray("Connection: close\r\nContent-Length: ")
                                  + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    // disconnectFromHost sends what is still waiting to be written before it
                    // closes, so the body isn't cut off.
                    socket->disconnectFromHost();
                });
            }
        });
        // With no port given the system picks a free one, and Url reads it back; tests running
        // side by side don't collide.
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
    }
    QString Url(const char* path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2")
            .arg(m_server.serverPort())
            .arg(QLatin1String(path));
    }

private:
    QTcpServer m_server;
    // Declared after m_server and so destroyed before it: each socket leaves its parent's list of
    // children first. In the other order the server would delete the sockets and the pointers here
    // would delete them again.
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
    QByteArray m_body;
};

// Runs a blocking call in a second thread while the test's thread waits in WaitUntil and can serve
// the requests. Called directly, a download would wait for a server that never gets its turn.
template<class F> auto OnWorker(F f)
{
    auto future = std::async(std::launch::async, f);
    EXPECT_TRUE(TestSupport::WaitUntil(
        [&] { return future.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
        std::chrono::seconds(20)));
    // After a timeout this still waits for the worker to end, so what f captured by reference
    // outlives its use.
    return future.get();
}

TEST_F(Pictures, UrlsLoadAndDownloadIntoCheckedNames)
{
    const QByteArray png = Encode(Picture(20, 10), ImageSaveFormat::Png);
    TinyServer server(png);
    TTB_ImageIO io;
    EXPECT_TRUE(OnWorker([&] { return TB_LoadFromUrl(io, server.Url("/a.png")); })) << S(io.Error);
    EXPECT_EQ(io.Bitmap.size(), QSize(20, 10));
    EXPECT_FALSE(OnWorker([&] { return TB_LoadFromUrl(io, server.Url("/missing")); }));
    // Addresses other than web ones are refused before anything is requested, so no worker is
    // needed for these two.
    EXPECT_FALSE(TB_LoadFromUrl(io, QStringLiteral("/etc/passwd")));
    EXPECT_FALSE(TB_LoadFromUrl(io, QStringLiteral("file:///etc/passwd")));

    const QString target = P(QStringLiteral("d.png"));
    EXPECT_TRUE(OnWorker([&] {
        return TB_DownloadFile(server.Url("/d.png"), target, QString(), QString(), QString());
    }));
    EXPECT_EQ(ReadFile(target), png);
    // An existing file is no obstacle: the download takes its place.
    ASSERT_TRUE(WriteFile(P(QStringLiteral("old.png")), "old"));
    EXPECT_TRUE(OnWorker([&] {
        return TB_DownloadFile(server.Url("/x"), P(QStringLiteral("old.png")), {}, {}, {});
    }));
    EXPECT_EQ(ReadFile(P(QStringLiteral("old.png"))), png);
    // A failed download leaves nothing behind.
    EXPECT_FALSE(OnWorker([&] {
        return TB_DownloadFile(server.Url("/missing"), P(QStringLiteral("m.png")), {}, {}, {});
    }));
    EXPECT_FALSE(QFileInfo::exists(P(QStringLiteral("m.png"))));
    // In turn: a path with a parent step in it, a name that is the parent folder, a folder that
    // doesn't exist, a relative path, and a line break in the name. All are refused before the
    // server is asked, so the calls can run in this thread.
    for (const QString& bad : { P(QStringLiteral("sub/../d2.png")), P(QStringLiteral("..")),
                                P(QStringLiteral("nofolder/x.png")), QStringLiteral("rel.png"),
                                P(QStringLiteral("a\nb.png")) })
        EXPECT_FALSE(TB_DownloadFile(server.Url("/d.png"), bad, {}, {}, {})) << S(bad);
    // Just d.png and old.png: neither the failed download nor the refused names left a file.
    EXPECT_EQ(QDir(fDir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

} // namespace

namespace {

// Real TIFF files of many forms (fax, palette, grey, colour): each one tagged with orientation 6
// is either turned exactly or left as it was and reported not turned.
TEST_F(Pictures, CorpusTiffsTurnExactlyOrStayAsTheyWere)
{
    const QDir corpus(TestSupport::CorpusDir() + QStringLiteral("/exif-samples/tiff"));
    int turned = 0;
    for (const QString& name : corpus.entryList({ QStringLiteral("*.tiff") }, QDir::Files)) {
        const QByteArray source = ReadFile(corpus.filePath(name));
        // Some forms can't take metadata at all and so can't be tagged for this test.
        if (!CanWriteMetadata(source))
            continue;
        FileMetadata record;
        ASSERT_TRUE(ReadMetadata(source, record)) << S(name);
        // Replaces whatever orientation the file had, so each file asks for the same clockwise
        // turn.
        record.SetExifOrientation(6);
        QByteArray tagged;
        if (!WriteMetadata(source, record, true, false, tagged))
            continue;
        const QString path = P(name);
        ASSERT_TRUE(WriteFile(path, tagged));
        // Taken before the turn, these are the stored pixels; turned in memory below, they give
        // the exact result to expect.
        const QImage before = Decoded(path);
        QString error;
        const TTB_OrientationFix r = TB_FixTiffOrientation(path, 6, false, &error);
        if (r == ofx_Turned) {
            ++turned;
            QImage expected = before;
            TB_ApplyExifOrientation(expected, 6);
            EXPECT_EQ(Decoded(path), expected) << S(name);
            EXPECT_EQ(MetaOf(path).ExifOrientation(), 1) << S(name);
        } else {
            // Refusing a form is allowed, failing halfway is not: hence this one outcome and
            // unchanged bytes.
            EXPECT_EQ(r, ofx_NotPossible) << S(name) << ": " << S(error);
            EXPECT_EQ(ReadFile(path), tagged) << S(name);
        }
        QFile::remove(path);
    }
    // Without this the test would pass even if all files had been skipped or refused.
    EXPECT_GT(turned, 0);
}

} // namespace

// ---- Turns leave the metadata in place -------------------------------------------------------

namespace {

// A TIFF file's structure read by hand: where an entry of an IFD stands.
struct TiffLayout
{
    QByteArray bytes;
    bool little = true;

    // 0 past the end: a damaged layout ends the walk instead of reading beyond the bytes.
    quint32 U16(qint64 at) const
    {
        if (at < 0 || at + 2 > bytes.size())
            return 0;
        // Through quint8 first: a plain char may be signed, and 0xFF would then become -1 and fill
        // the upper bits.
        const quint32 a = quint8(bytes.at(at));
        const quint32 b = quint8(bytes.at(at + 1));
        // The bytes 12 01 are 0x0112 in a little-endian file and 0x1201 in a big-endian one.
        return little ? a | (b << 8) : (a << 8) | b;
    }
    quint32 U32(qint64 at) const
    {
        // Built from two halves, so the bounds check of U16 covers it: in a little-endian file the
        // low half comes first.
        return little ? U16(at) | (U16(at + 2) << 16) : (U16(at) << 16) | U16(at + 2);
    }
    // An IFD is a count of two bytes followed by entries of 12 bytes, each starting with its tag;
    // the third entry stands at ifd + 2 + 24. Gives the entry's position, or -1 if the tag isn't
    // there or ifd is 0 or negative.
    qint64 Entry(qint64 ifd, quint16 tag) const
    {
        for (quint32 i = 0; ifd > 0 && i < U16(ifd); ++i)
            if (U16(ifd + 2 + 12 * i) == tag)
                return ifd + 2 + 12 * i;
        return -1;
    }
    // The header keeps the position of the first IFD in its bytes 4 to 7.
    qint64 Ifd0() const { return U32(4); }
    // The position of the next IFD follows the last entry; 0 means there is none, and Entry then
    // finds nothing.
    qint64 Ifd1() const { return U32(Ifd0() + 2 + 12 * U16(Ifd0())); }
    qint64 ExifIfd() const
    {
        const qint64 at = Entry(Ifd0(), 0x8769);
        // The value field is the last four of the 12 bytes, after the tag (2), the type (2) and
        // the count (4).
        return at < 0 ? -1 : U32(at + 8);
    }
};

// The block begins with its TIFF header, so positions inside it are the ones TiffLayout works
// with. No block gives empty bytes.
QByteArray ExifBlockOf(const QByteArray& jpeg)
{
    qsizetype start = 0, size = 0;
    return FindJpegExifBlock(jpeg, &start, &size) ? jpeg.mid(start, size) : QByteArray();
}

QByteArray XmpPacketOf(const QByteArray& jpeg)
{
    qsizetype start = 0, size = 0;
    return FindJpegXmpPacket(jpeg, &start, &size) ? jpeg.mid(start, size) : QByteArray();
}

// The packets for two one-digit values differ in that digit alone, so a test can expect exactly
// the packet for 1 after a turn. The run of blanks is the usual XMP padding, which lets an editor
// change a packet without moving what follows it.
QByteArray XmpWithOrientation(const char* value)
{
    return QByteArray(
               "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
               "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
               "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
               "<rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" "
               "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><tiff:Orientation>")
        + value
        + "</tiff:Orientation><dc:format>image/x</dc:format></rdf:Description></rdf:RDF>"
          "</x:xmpmeta>\n"
        + QByteArray(200, ' ') + "\n<?xpacket end=\"w\"?>";
}

// A JPEG with an XMP packet right after its start marker.
QByteArray WithXmp(const QByteArray& jpeg, const QByteArray& packet)
{
    // 29 bytes are the 28 characters of the name and the zero byte that ends it, which a plain
    // conversion from the literal would leave out.
    const QByteArray body = QByteArray("http://ns.adobe.com/xap/1.0/", 29) + packet;
    QByteArray segment("\xFF\xE1");
    // The length goes high byte first and counts its own two bytes but not the marker. With two
    // bytes it can't exceed 65535, so the packet has to stay small.
    segment.append(char((body.size() + 2) >> 8)).append(char((body.size() + 2) & 0xFF));
    // The first two bytes are the start marker, which must remain at the front.
    return jpeg.left(2) + segment + body + jpeg.mid(2);
}

// Writes a 6 x 4 RGB TIFF stored for `orientation` with colour tags, a colour profile and XMP.
bool WriteTaggedTiff(const QString& path, const QImage& stored, int orientation,
                     const QByteArray& icc, const QByteArray& xmp)
{
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    // Gives three bytes per pixel in RGB order, the layout the tags below describe, whatever
    // format came in.
    const QImage rgb = stored.convertToFormat(QImage::Format_RGB888);
    float white[2] = { 0.3127f, 0.329f };
    float primaries[6] = { 0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f };
    // TIFFSetField takes a variable argument list and can't convert anything, so each number is
    // cast to the type libtiff reads for that tag.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(rgb.width()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(rgb.height()));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_LZW));
    TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(orientation));
    TIFFSetField(tif, TIFFTAG_WHITEPOINT, white);
    TIFFSetField(tif, TIFFTAG_PRIMARYCHROMATICITIES, primaries);
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.constData());
    TIFFSetField(tif, TIFFTAG_XMLPACKET, uint32_t(xmp.size()), xmp.constData());
    // The first failed row ends the loop and also skips the directory. The file is closed in
    // either case.
    bool ok = true;
    for (int row = 0; row < rgb.height() && ok; ++row)
        ok = TIFFWriteScanline(tif, const_cast<uchar*>(rgb.constScanLine(row)), uint32_t(row), 0)
            == 1;
    ok = ok && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return ok;
}

} // namespace

TEST_F(Pictures, TiffTurnsKeepEveryTagAndBlockAndTheXmpOrientationFollows)
{
    const QByteArray icc = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    const QImage upright = Picture(6, 4);
    // The mode is a turn on top of the one the tag asks for: TRmNone just makes the picture
    // upright.
    struct
    {
        int tag;
        TTB_Thumb_RotationMode mode;
    } cases[] = { { 6, TRmNone }, { 8, tRmRight } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        // A tag-8 picture turned right shows its pixels as they are stored: only its tags change.
        const QImage stored = Stored(upright, c.tag);
        const QByteArray xmp = XmpWithOrientation(c.tag == 6 ? "6" : "8");
        const QString path = P(QStringLiteral("w%1.tif").arg(c.tag));
        ASSERT_TRUE(WriteTaggedTiff(path, stored, c.tag, icc, xmp));
        QString error;
        ASSERT_EQ(TB_TurnTiffFile(path, c.mode, false, &error), ofx_Turned) << S(error);

        EXPECT_EQ(Decoded(path), c.mode == TRmNone ? upright : stored);
        // Reads the tags with libtiff itself, so the check doesn't lean on the helpers that wrote
        // them.
        TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
        ASSERT_NE(tif, nullptr);
        // TIFFGetField hands out pointers into memory that tif owns, so the arrays and blocks are
        // compared or copied before TIFFClose.
        float* white = nullptr;
        float* primaries = nullptr;
        uint32_t iccSize = 0, xmpSize = 0;
        void* iccData = nullptr;
        void* xmpData = nullptr;
        uint16_t orientation = 0;
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_WHITEPOINT, &white));
        EXPECT_FLOAT_EQ(white[0], 0.3127f);
        EXPECT_FLOAT_EQ(white[1], 0.329f);
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_PRIMARYCHROMATICITIES, &primaries));
        EXPECT_FLOAT_EQ(primaries[5], 0.06f);
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccSize, &iccData));
        EXPECT_EQ(QByteArray(static_cast<const char*>(iccData), iccSize), icc);
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_XMLPACKET, &xmpSize, &xmpData));
        const QByteArray packet(static_cast<const char*>(xmpData), xmpSize);
        // The defaulted form gives 1 when the tag is absent, which means upright as well.
        TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
        TIFFClose(tif);
        EXPECT_EQ(orientation, 1);
        EXPECT_EQ(XmpOrientation(packet), 1);
        // Only the orientation's text changed in the packet.
        EXPECT_EQ(packet, XmpWithOrientation("1"));
    }
}

TEST_F(Pictures, JpegTurnsSetTheXmpOrientationLikeTheExifOne)
{
    // A picture tagged 6 turned upright; a camera picture whose size allows no lossless quarter
    // turn, turned right by its tags.
    const QString made = P(QStringLiteral("made.jpg"));
    ASSERT_TRUE(WriteFile(made,
                          WithXmp(WithMetadata(Jpeg444(Stored(Picture(32, 16), 6)), 6, QImage()),
                                  XmpWithOrientation("6"))));
    const QString camera = P(QStringLiteral("camera.jpg"));
    ASSERT_TRUE(QFile::copy(
        TestSupport::CorpusDir() + "/exif-samples/jpg/Canon_DIGITAL_IXUS_400.jpg", camera));
    struct
    {
        QString path;
        TTB_Thumb_RotationMode mode;
        TTB_OrientationFix outcome;
        // The tag expected afterwards: 1 when the pixels were turned, 6 when they stayed and the
        // tag alone asks for a turn to the right.
        int tag;
    } cases[] = { { made, TRmNone, ofx_Turned, 1 }, { camera, tRmRight, ofx_Tagged, 6 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(S(c.path));
        const QByteArray packetBefore = XmpPacketOf(ReadFile(c.path));
        // The packet has to name an orientation before the turn, or the comparison after it would
        // prove nothing.
        ASSERT_GT(XmpOrientation(packetBefore), 0);
        QString error;
        ASSERT_EQ(TB_TurnJpegFile(c.path, c.mode, false, &error), c.outcome) << S(error);
        const QByteArray after = ReadFile(c.path);
        EXPECT_EQ(MetaOf(c.path).ExifOrientation(), c.tag);
        const QByteArray packet = XmpPacketOf(after);
        EXPECT_EQ(XmpOrientation(packet), c.tag);
        EXPECT_EQ(packet.size(), packetBefore.size()); // changed in place
    }
}

// Compares the EXIF block byte by byte. Maker notes often hold positions counted from the start of
// the block, so a rewrite that moves them can make them unreadable even with all tags present.
TEST_F(Pictures, TurnedCameraPictureKeepsItsExifBlockButForWhatTheTurnChanges)
{
    // 480 x 360 in 4:2:0 blocks: a left turn is exact. The file has maker notes.
    const QString path = P(QStringLiteral("s40.jpg"));
    ASSERT_TRUE(
        QFile::copy(TestSupport::CorpusDir() + "/exif-samples/jpg/Canon_PowerShot_S40.jpg", path));
    const QByteArray before = ExifBlockOf(ReadFile(path));
    const FileMetadata metaBefore = MetaOf(path);
    QString error;
    ASSERT_EQ(TB_TurnJpegFile(path, tRmLeft, false, &error), ofx_Turned) << S(error);
    const QByteArray after = ExifBlockOf(ReadFile(path));
    // The block may grow, for instance by a longer thumbnail, but not shrink: the loop below reads
    // after at each position of before.
    ASSERT_GE(after.size(), before.size());

    // The bytes the turn may change: the value fields of the orientation, the pixel dimensions
    // and the thumbnail's place, and the old thumbnail itself.
    TiffLayout layout { before, before.startsWith("II") };
    std::vector<std::pair<qint64, qint64>> allowed;
    for (const auto& [ifd, tag] : { std::pair<qint64, quint16> { layout.Ifd0(), 0x112 },
                                    { layout.ExifIfd(), 0xa002 },
                                    { layout.ExifIfd(), 0xa003 },
                                    { layout.Ifd1(), 0x201 },
                                    { layout.Ifd1(), 0x202 } }) {
        // An absent entry simply allows nothing. From a present one the tag number itself must
        // stay, while type, count and value (bytes 2 to 11) may change.
        const qint64 at = layout.Entry(ifd, tag);
        if (at >= 0)
            allowed.emplace_back(at + 2, at + 12);
    }
    const qint64 thumb = layout.U32(layout.Entry(layout.Ifd1(), 0x201) + 8);
    const qint64 thumbSize = layout.U32(layout.Entry(layout.Ifd1(), 0x202) + 8);
    allowed.emplace_back(thumb, thumb + thumbSize);
    qint64 changedOutside = 0;
    // The ranges exclude their end. Differences are counted and checked once, so one shifted block
    // doesn't give thousands of messages.
    for (qint64 i = 0; i < before.size(); ++i) {
        const bool mayChange = std::any_of(allowed.begin(), allowed.end(), [i](const auto& r) {
            return i >= r.first && i < r.second;
        });
        if (!mayChange && before[i] != after[i])
            ++changedOutside;
    }
    EXPECT_EQ(changedOutside, 0);

    // The maker notes read as before; the thumbnail and the dimensions follow the turn.
    const FileMetadata metaAfter = MetaOf(path);
    int makerNoteKeys = 0;
    for (const QString& key : metaBefore.ExifKeys()) {
        if (key.startsWith(QLatin1String("Exif.Canon"))) {
            ++makerNoteKeys;
            EXPECT_EQ(metaAfter.ExifString(key), metaBefore.ExifString(key)) << S(key);
        }
    }
    // Makes sure that the loop really compared maker notes and didn't just find none.
    EXPECT_GT(makerNoteKeys, 20);
    // The stored width was 480, and a quarter turn makes the old height of 360 the new width.
    EXPECT_EQ(metaAfter.ExifInteger(QStringLiteral("Exif.Photo.PixelXDimension")), 360);
    const QImage turnedThumb = DecodedBytes(metaAfter.ExifThumbnail());
    // Upright like the turned picture; a thumbnail that can't be decoded is 0 x 0 and fails here
    // too.
    EXPECT_LT(turnedThumb.width(), turnedThumb.height());
}

// An upright turn is taken back losslessly: a JPEG gets its stored pixels, its EXIF block (with
// its thumbnail) and its XMP packet back as they were; a TIFF its stored pixels, its orientation
// and every other tag. A file that does not stand upright now is left alone, and so is a JPEG
// whose blocks were not kept.
TEST_F(Pictures, AnUprightTurnIsTakenBackLosslessly)
{
    const QByteArray icc = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    // A half turn, both quarter turns and one mirrored orientation. 1 is left out, for such a file
    // has no turn to take back.
    for (const int tag : { 3, 6, 8, 5 }) {
        SCOPED_TRACE(tag);
        const QString jpeg = P(QStringLiteral("back%1.jpg").arg(tag));
        ASSERT_TRUE(WriteFile(
            jpeg, WithXmp(WithMetadata(Jpeg444(Stored(Picture(32, 16), tag)), tag,
                                       Picture(16, 8)),
                          XmpWithOrientation(QByteArray::number(tag).constData()))));
        const QString tiff = P(QStringLiteral("back%1.tif").arg(tag));
        ASSERT_TRUE(WriteTaggedTiff(tiff, Stored(Picture(6, 4), tag), tag, icc,
                                    XmpWithOrientation(QByteArray::number(tag).constData())));
        for (const QString& path : { jpeg, tiff }) {
            SCOPED_TRACE(S(path));
            const QByteArray before = ReadFile(path);
            const QImage stored = Decoded(path);
            int orientation = 0;
            QByteArray exif, xmp;
            // Has to come before the turn, which changes these blocks: what is read here is the
            // sole record of how the file was.
            ASSERT_TRUE(TB_ReadUprightBlocks(path, orientation, exif, xmp));
            EXPECT_EQ(orientation, tag);
            QString error;
            // The file still has its old tag and so isn't upright: turning it back now would turn
            // it the wrong way once more.
            ASSERT_FALSE(TB_TurnBackUpright(path, orientation, exif, xmp, &error));
            EXPECT_EQ(ReadFile(path), before);

            const bool isJpeg = path == jpeg;
            ASSERT_EQ(isJpeg ? TB_FixJpegOrientation(path, tag, true, &error)
                             : TB_FixTiffOrientation(path, tag, true, &error),
                      ofx_Turned)
                << S(error);
            if (isJpeg) {
                // Without its EXIF block a JPEG is refused and stays turned, so the proper call
                // below can still work on it.
                EXPECT_FALSE(TB_TurnBackUpright(path, orientation, QByteArray(), xmp, &error));
            }
            ASSERT_TRUE(TB_TurnBackUpright(path, orientation, exif, xmp, &error)) << S(error);
            // Exact even for the JPEG: a lossless turn moves the coded blocks without coding them
            // again, so going there and back gives the same pixels.
            EXPECT_EQ(Decoded(path), stored);
            const QByteArray after = ReadFile(path);
            if (isJpeg) {
                // The whole block is compared, so the old thumbnail has to return byte for byte
                // and not as a newly coded picture.
                EXPECT_EQ(ExifBlockOf(after), ExifBlockOf(before));
                EXPECT_EQ(XmpPacketOf(after), XmpPacketOf(before));
                EXPECT_EQ(MetaOf(path).ExifOrientation(), tag);
            } else {
                TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
                ASSERT_NE(tif, nullptr);
                uint16_t back = 0;
                uint32_t iccSize = 0, xmpSize = 0;
                void* iccData = nullptr;
                void* xmpData = nullptr;
                TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &back);
                ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccSize, &iccData));
                EXPECT_EQ(QByteArray(static_cast<const char*>(iccData), iccSize), icc);
                ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_XMLPACKET, &xmpSize, &xmpData));
                EXPECT_EQ(QByteArray(static_cast<const char*>(xmpData), xmpSize),
                          XmpWithOrientation(QByteArray::number(tag).constData()));
                TIFFClose(tif);
                // A plain number copied out of the file's structure, so it may be read after the
                // close, unlike the profile and the packet above.
                EXPECT_EQ(back, tag);
            }
        }
    }
}
