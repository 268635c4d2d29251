// JPEG 2000 pictures, camera RAW (DNG) files and movies, made here with OpenJPEG, libtiff and
// FFmpeg themselves.

#include "Imaging.h"

#include "MediaFixtures.h"
#include "Metadata.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include <tiffio.h>


using namespace Platform;
using TestSupport::WriteDng;
using TestSupport::WriteMovie;

namespace {

// Gives googletest a text that it can print in its failure messages.
std::string S(const QString& text)
{
    return text.toStdString();
}

// Red grows from left to right, green from top to bottom, and blue follows the product of both.
// Width and height must be at least 2, because the divisors are w - 1 and h - 1. At 64 pixels
// wide, x = 63 gives 255 * 63 / 63 = 255.
QImage Gradient(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixelColor(x, y, QColor(255 * x / (w - 1), 255 * y / (h - 1), (x * y) % 256));
    return img;
}

// Averages the gray values with an integer division. The sum is 64-bit so that large pictures do
// not overflow it, and the divisor of at least 1 makes a null image give 0 instead of dividing by
// zero.
int MeanGray(const QImage& image)
{
    qint64 sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += qGray(image.pixel(x, y));
    return int(sum / std::max(1, image.width() * image.height()));
}

} // namespace

TEST(ImagingJpeg2000, DecodesFilesAndStreamsAtReducedResolution)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QImage picture = Gradient(64, 48);
    const QString jp2 = dir.filePath("picture.jp2");
    const QString j2k = dir.filePath("picture.j2k");
    ASSERT_TRUE(TestSupport::WriteJpeg2000(jp2, picture, true, 4));
    ASSERT_TRUE(TestSupport::WriteJpeg2000(j2k, picture, false, 4));

    // The same checks run on the boxed JP2 file and on the bare code stream.
    for (const QString& path : { jp2, j2k }) {
        SCOPED_TRACE(S(path));
        const ImageInfo info = ReadImageInfo(path);
        ASSERT_TRUE(info.ok()) << S(info.error);
        EXPECT_EQ(info.codec, ImageCodec::Jpeg2000);
        EXPECT_EQ(info.width, 64);
        EXPECT_EQ(info.height, 48);
        EXPECT_EQ(info.samplesPerPixel, 3);
        EXPECT_EQ(info.bitsPerSample, 8);

        const DecodeResult full = DecodeImage(path);
        ASSERT_TRUE(full.ok()) << S(full.error);
        EXPECT_EQ(full.image.convertToFormat(QImage::Format_RGB888), picture); // lossless

        DecodeOptions thumb;
        // JPEG 2000 stores resolutions that halve each time: 64 x 48, 32 x 24, 16 x 12. The last
        // one fills the 16 x 16 box, hence the denominator 4.
        thumb.wantedWidth = thumb.wantedHeight = 16;
        const DecodeResult small = DecodeImageData(TestSupport::ReadFile(path), thumb);
        ASSERT_TRUE(small.ok()) << S(small.error);
        EXPECT_EQ(small.image.size(), QSize(16, 12));
        EXPECT_EQ(small.scaleDenominator, 4);
        EXPECT_EQ(small.fullWidth, 64);

        DecodeOptions limited;
        // The whole picture has 64 * 48 = 3072 pixels and is refused. The reduced one below has
        // 192 and passes, so the limit counts the pixels that are produced, not those of the file.
        limited.maxPixels = 1000;
        EXPECT_FALSE(DecodeImage(path, limited).ok());
        limited.wantedWidth = limited.wantedHeight = 16; // 16 x 12 after reduction
        EXPECT_TRUE(DecodeImage(path, limited).ok());

        // The flag is set before the decode starts, so no picture may come back, only the fixed
        // text for a cancelled call.
        std::atomic<bool> cancelled { true };
        DecodeOptions cancel;
        cancel.cancel = &cancelled;
        EXPECT_EQ(S(DecodeImage(path, cancel).error), S(ImagingCancelledError()));
    }

    // Damaged code streams end in an error or a picture, never in a crash or a hang.
    const QByteArray bytes = TestSupport::ReadFile(jp2);
    // The fixed seed makes each run damage the same bytes, so a failing round can be repeated.
    std::mt19937 random(7);
    // The first cut is 0, which also covers empty input. The results are dropped, since either
    // outcome is accepted.
    for (int cut = 0; cut < bytes.size(); cut += 97)
        DecodeImageData(bytes.left(cut));
    // Four bytes are overwritten anywhere in the file, so headers are hit as well as picture data.
    for (int round = 0; round < 150; ++round) {
        QByteArray broken = bytes;
        for (int i = 0; i < 4; ++i)
            broken[int(random() % broken.size())] = char(random() & 0xff);
        ReadImageInfoFromData(broken);
        DecodeImageData(broken);
    }
}

// Frame n of the written movie has a gray of about 20 + 20 * n, which lets the tests tell from the
// pixels which frame they were given.
TEST(ImagingMovie, CountsFramesAndDecodesTheOneAsked)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("clip.avi");
    ASSERT_TRUE(WriteMovie(path, 9, 10));

    MovieReader movie;
    ASSERT_TRUE(movie.Open(path)) << S(movie.Error());
    EXPECT_EQ(movie.FrameCount(), 9);
    EXPECT_EQ(movie.Width(), 64);
    EXPECT_EQ(movie.Height(), 48);
    // Nine frames at ten per second last 0.9 s.
    EXPECT_NEAR(movie.DurationSeconds(), 0.9, 0.05);
    // The frame asked for and the gray expected of it.
    struct Row
    {
        qint64 index;
        int gray;
    };
    // The order jumps forwards and backwards, so the reader must seek both ways. Index 100 is
    // clamped to the last frame, 8 (gray 180), and -5 to the first (gray 20).
    for (const Row& r : { Row { 4, 100 }, Row { 0, 20 }, Row { 8, 180 }, Row { 2, 60 },
                          Row { 100, 180 }, Row { -5, 20 } }) {
        const DecodeResult frame = movie.DecodeFrame(r.index);
        ASSERT_TRUE(frame.ok()) << r.index << S(frame.error);
        EXPECT_EQ(frame.codec, ImageCodec::Movie);
        EXPECT_EQ(frame.image.size(), QSize(64, 48));
        // The tolerance of 4 absorbs the loss of the video codec. Neighbouring frames lie 20
        // apart, so a frame off by one still fails.
        EXPECT_NEAR(MeanGray(frame.image), r.gray, 4) << r.index;
    }
    DecodeOptions thumb;
    thumb.wantedWidth = thumb.wantedHeight = 32;
    EXPECT_EQ(movie.DecodeFrame(4, thumb).image.size(), QSize(32, 24));
    DecodeOptions limited;
    // One frame has 64 * 48 = 3072 pixels.
    limited.maxPixels = 1000;
    EXPECT_FALSE(movie.DecodeFrame(4, limited).ok());
    std::atomic<bool> cancelled { true };
    DecodeOptions cancel;
    cancel.cancel = &cancelled;
    EXPECT_EQ(S(movie.DecodeFrame(4, cancel).error), S(ImagingCancelledError()));
    movie.Close();
    EXPECT_FALSE(movie.IsOpen());
    // A closed reader answers with an error.
    EXPECT_FALSE(movie.DecodeFrame(0).ok());

    // The picture of a movie file is its middle frame; its parameters come from the stream.
    const DecodeResult middle = DecodeImage(path);
    ASSERT_TRUE(middle.ok()) << S(middle.error);
    // Nine frames have their middle at index 4, whose gray is 20 + 20 * 4 = 100.
    EXPECT_NEAR(MeanGray(middle.image), 100, 4);
    const ImageInfo info = ReadImageInfo(path);
    ASSERT_TRUE(info.ok()) << S(info.error);
    EXPECT_EQ(info.codec, ImageCodec::Movie);
    EXPECT_EQ(info.width, 64);

    // Opening can take time of its own, so it accepts the cancel flag too and reports the same
    // text as a cancelled decode.
    MovieReader stopped;
    EXPECT_FALSE(stopped.Open(path, &cancelled));
    EXPECT_EQ(S(stopped.Error()), S(ImagingCancelledError()));
}

// Every size of frame converts whole: swscale's row blocks neither write past a row of the
// picture nor leave its right-most columns unconverted, whatever the width.
TEST(ImagingMovie, EverySizeConvertsToItsRightEdge)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // One movie to write, and the ways in which it is then decoded.
    struct Row
    {
        int width;
        int height;
        const char* encoder;
        const char* container;
        QSize thumb; // the frame's size in a 160 x 160 thumb; none when not asked
        bool full;
    };
    // The 120 x 90 frame is smaller than the thumb box and must not be enlarged. 216 x 384 is
    // bound by its height: 216 * 160 / 384 = 90. The last row has an odd width and height.
    const Row rows[] = {
        { 2, 2, "libx264", "mp4", QSize(2, 2), true },
        { 120, 90, "libx264", "mp4", QSize(120, 90), true },
        { 216, 384, "libx264", "mp4", QSize(90, 160), false },
        { 426, 240, "libx264", "mp4", QSize(), true },
        { 854, 480, "libx264", "mp4", QSize(), true },
        { 1366, 768, "libx264", "mp4", QSize(), true },
        { 121, 91, "mpeg4", "avi", QSize(121, 91), true },
    };
    const QColor colour(188, 96, 64); // Y 120, Cb 100, Cr 170
    // Allows 12 steps on each channel for the loss of the codec and of the colour conversion. A
    // column left black would miss the red value by 188.
    auto near = [&colour](QColor c) {
        return std::abs(c.red() - colour.red()) <= 12 && std::abs(c.green() - colour.green()) <= 12
            && std::abs(c.blue() - colour.blue()) <= 12;
    };
    for (const Row& r : rows) {
        const QString path
            = dir.filePath(QStringLiteral("clip-%1x%2.%3").arg(r.width).arg(r.height).arg(r.container));
        SCOPED_TRACE(S(path));
        TestSupport::MovieSpec spec;
        spec.width = r.width;
        spec.height = r.height;
        spec.encoder = r.encoder;
        spec.container = r.container;
        ASSERT_TRUE(WriteMovie(path, spec));

        // The decoded frames outlive the reader in the block below, so their pixels must stay
        // valid after it is gone.
        std::vector<std::pair<DecodeResult, QSize>> frames;
        // A default QSize is -1 x -1 and therefore not valid, which marks the rows without a
        // thumb.
        if (r.thumb.isValid()) {
            MovieReader movie;
            ASSERT_TRUE(movie.Open(path)) << S(movie.Error());
            DecodeOptions thumb;
            thumb.wantedWidth = thumb.wantedHeight = 160;
            frames.emplace_back(movie.DecodeFrame(movie.FrameCount() / 2, thumb), r.thumb);
        }
        if (r.full)
            frames.emplace_back(DecodeImage(path), QSize(r.width, r.height));
        for (const auto& [frame, size] : frames) {
            ASSERT_TRUE(frame.ok()) << S(frame.error);
            const QImage& image = frame.image;
            ASSERT_EQ(image.size(), size);
            // The right-most column shows pixels left unconverted. The left-most one shows a write
            // that ran past the end of a row into the start of the next.
            for (int y = 0; y < image.height(); ++y) {
                ASSERT_TRUE(near(image.pixelColor(image.width() - 1, y)))
                    << "row " << y << ": " << S(image.pixelColor(image.width() - 1, y).name());
                ASSERT_TRUE(near(image.pixelColor(0, y))) << "row " << y;
            }
        }
    }
}

// A movie's size, length and date are libavformat's; exiv2's movie readers never see it, not
// even under a picture's name.
TEST(ImagingMovie, SizeLengthAndDateComeFromTheMovieReader)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDateTime made(QDate(2021, 6, 5), QTime(10, 20, 30), Qt::UTC);
    for (const char* container : { "mov", "mp4" }) {
        const QString path = dir.filePath(QStringLiteral("clip.%1").arg(container));
        SCOPED_TRACE(S(path));
        TestSupport::MovieSpec spec;
        spec.width = 96;
        spec.height = 64;
        spec.container = container;
        spec.frames = 10;
        // The trailing Z marks the time as UTC. The expected value is built in UTC as well and
        // then turned to local time for the comparison.
        spec.creationTime = QStringLiteral("2021-06-05T10:20:30.000000Z");
        ASSERT_TRUE(WriteMovie(path, spec));

        FileMetadata meta;
        ImageInfo info;
        QString error;
        EXPECT_TRUE(ReadMetadataAndImageInfo(path, meta, info, &error)) << S(error);
        ASSERT_TRUE(info.ok()) << S(info.error);
        EXPECT_EQ(info.codec, ImageCodec::Movie);
        EXPECT_EQ(info.width, 96);
        EXPECT_EQ(info.height, 64);
        EXPECT_EQ(info.movieCreationTime, made.toLocalTime());
        // Ten frames are to last one second.
        EXPECT_NEAR(info.movieDurationSeconds, 1.0, 0.05);
        EXPECT_FALSE(meta.HasXmp()); // exiv2's movie readers put their findings into XMP
        EXPECT_FALSE(meta.HasExif());

        // The copy keeps the movie's bytes under a picture's name, so a check of the extension
        // alone would hand it to exiv2.
        const QString disguised = dir.filePath(QStringLiteral("%1.jpg").arg(container));
        ASSERT_TRUE(QFile::copy(path, disguised));
        FileMetadata none;
        EXPECT_FALSE(ReadMetadataFromFile(disguised, none, &error));
        EXPECT_FALSE(none.HasXmp());
    }
    // A movie that does not say when it was made has no date.
    const QString plain = dir.filePath("plain.avi");
    ASSERT_TRUE(WriteMovie(plain, 3));
    // A missing date shows as an invalid QDateTime, not as some default day.
    EXPECT_FALSE(ReadImageInfo(plain).movieCreationTime.isValid());
}

TEST(ImagingMovie, FrameCountFromDurationWhenTheStreamHasNone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("clip.mkv"); // Matroska keeps no frame count
    // Twelve frames at four per second last 3 s, and the reader has to get back from there to 3 *
    // 4 = 12.
    ASSERT_TRUE(WriteMovie(path, 12, 4, "matroska"));
    MovieReader movie;
    ASSERT_TRUE(movie.Open(path)) << S(movie.Error());
    EXPECT_EQ(movie.FrameCount(), 12);
    const DecodeResult frame = movie.DecodeFrame(6);
    ASSERT_TRUE(frame.ok()) << S(frame.error);
    // Frame 6 has a gray of 20 + 20 * 6 = 140.
    EXPECT_NEAR(MeanGray(frame.image), 140, 4);
}

TEST(ImagingMovie, BrokenMoviesFailCleanly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString good = dir.filePath("clip.avi");
    ASSERT_TRUE(WriteMovie(good, 9, 10));
    const QByteArray bytes = TestSupport::ReadFile(good);

    // Three ways to fail at opening: a file without bytes, a file of one repeated byte, and a file
    // that does not exist.
    const QString empty = dir.filePath("empty.mp4");
    ASSERT_TRUE(TestSupport::WriteFile(empty, QByteArray()));
    const QString garbage = dir.filePath("garbage.avi");
    ASSERT_TRUE(TestSupport::WriteFile(garbage, QByteArray(4096, '\x5a')));
    for (const QString& path : { empty, garbage, dir.filePath("missing.avi") }) {
        MovieReader movie;
        EXPECT_FALSE(movie.Open(path)) << S(path);
        // A failed Open must leave a reason behind, and the reader must not count as open.
        EXPECT_FALSE(movie.Error().isEmpty());
        EXPECT_FALSE(movie.IsOpen());
        EXPECT_FALSE(DecodeImage(path).ok());
    }

    std::mt19937 random(99);
    const QString broken = dir.filePath("broken.avi");
    // Rounds 0 to 9 keep 0 to 9 tenths of the file, so round 0 is empty. Rounds 10 to 39 keep the
    // full length and overwrite six bytes.
    for (int round = 0; round < 40; ++round) {
        QByteArray damaged = round < 10 ? bytes.left(bytes.size() * round / 10) : bytes;
        if (round >= 10)
            for (int i = 0; i < 6; ++i)
                damaged[int(random() % damaged.size())] = char(random() & 0xff);
        ASSERT_TRUE(TestSupport::WriteFile(broken, damaged));
        MovieReader movie;
        // Damage may go unnoticed by Open. The reader must then report at least one frame, which
        // keeps the middle index valid: a count of 1 gives index 0.
        if (movie.Open(broken)) {
            EXPECT_GE(movie.FrameCount(), 1);
            movie.DecodeFrame(movie.FrameCount() / 2);
        } else {
            EXPECT_FALSE(movie.Error().isEmpty());
        }
    }
}

TEST(ImagingRaw, PreviewFirstElseHalfSizeDecode)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The suffix is in upper case here and in lower case below; both files must be taken as RAW.
    const QString plain = dir.filePath("mosaic.DNG");
    const QString previewed = dir.filePath("previewed.dng");
    ASSERT_TRUE(WriteDng(plain, false));
    ASSERT_TRUE(WriteDng(previewed, true));

    const ImageInfo info = ReadImageInfo(plain);
    ASSERT_TRUE(info.ok()) << S(info.error);
    EXPECT_EQ(info.codec, ImageCodec::Raw);
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.height, 48);
    EXPECT_TRUE(info.hasExif);
    // The orientation is reported as the file states it, while width and height stay those of the
    // stored pixels.
    EXPECT_EQ(info.orientation, 6);
    EXPECT_EQ(info.exifDateTimeOriginal, EncodeDateTime(2020, 1, 2, 3, 4, 5, 0));
    EXPECT_EQ(info.exifDateTimeOriginalText, QStringLiteral("2020:01:02 03:04:05"));

    // No preview: a half-size decode, pixels as stored (the orientation is not applied).
    const DecodeResult half = DecodeImage(plain);
    ASSERT_TRUE(half.ok()) << S(half.error);
    EXPECT_EQ(half.codec, ImageCodec::Raw);
    EXPECT_FALSE(half.fromEmbeddedPreview);
    // Half of 64 x 48. Turned upright by orientation 6 it would be 24 x 32.
    EXPECT_EQ(half.image.size(), QSize(32, 24));
    EXPECT_EQ(half.scaleDenominator, 2);
    EXPECT_EQ(half.fullWidth, 64);
    DecodeOptions full;
    // Without the half-size shortcut the decode gives all 64 x 48 pixels.
    full.rawHalfSize = false;
    full.rawQuickInterpolation = false;
    EXPECT_EQ(DecodeImage(plain, full).image.size(), QSize(64, 48));

    // With a preview: the preview, unless it is declined.
    const DecodeResult preview = DecodeImage(previewed);
    ASSERT_TRUE(preview.ok()) << S(preview.error);
    EXPECT_TRUE(preview.fromEmbeddedPreview);
    EXPECT_EQ(preview.image.size(), QSize(16, 12));
    // The preview has a known red of 200, so this shows that the pixels come from it and not just
    // that its size fits.
    EXPECT_EQ(qRed(preview.image.pixel(5, 5)), 200);
    DecodeOptions noPreview;
    noPreview.rawPreferEmbeddedPreview = false;
    const DecodeResult decoded = DecodeImage(previewed, noPreview);
    ASSERT_TRUE(decoded.ok()) << S(decoded.error);
    EXPECT_FALSE(decoded.fromEmbeddedPreview);
    EXPECT_EQ(decoded.image.size(), QSize(32, 24));

    DecodeOptions limited;
    limited.maxPixels = 700; // 32 x 24 = 768
    EXPECT_TRUE(DecodeImage(plain, limited).error.contains("too large"));
    std::atomic<bool> cancelled { true };
    DecodeOptions cancel;
    cancel.cancel = &cancelled;
    EXPECT_EQ(S(DecodeImage(plain, cancel).error), S(ImagingCancelledError()));

    // Damaged RAW data ends in an error or a picture.
    const QByteArray bytes = TestSupport::ReadFile(previewed);
    const QString broken = dir.filePath("broken.dng");
    std::mt19937 random(3);
    // Rounds 0 to 19 cut the file to that many twentieths, and rounds 20 to 59 overwrite four
    // bytes.
    for (int round = 0; round < 60; ++round) {
        QByteArray damaged = round < 20 ? bytes.left(bytes.size() * round / 20) : bytes;
        if (round >= 20)
            for (int i = 0; i < 4; ++i)
                damaged[int(random() % damaged.size())] = char(random() & 0xff);
        ASSERT_TRUE(TestSupport::WriteFile(broken, damaged));
        ReadImageInfo(broken);
        DecodeImage(broken);
        // Declining the preview sends the same damaged file through the decoding of the sensor
        // data, which an intact preview would otherwise spare it.
        DecodeImage(broken, noPreview);
    }
}
