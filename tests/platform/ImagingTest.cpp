/*
 * Tests reading, decoding, encoding, scaling and losslessly turning pictures, largely by playing
 * these against each other. Many tests draw a picture with TestPicture, turn it into bytes with
 * Encode, read these back with DecodeImageData or ReadImageInfoFromData and compare through
 * MaxDifference; others use camera files from the corpus folder. The tests on damaged files run
 * inside RunBounded, which ends the whole process on a hang. PNG files that state false lengths
 * are built chunk by chunk, and the memory they cost is read from Linux's /proc, where the peak
 * counts for the whole process and must be reset before each measurement.
 */
#include "Imaging.h"
#include "ImagingPrivate.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <random>

using namespace Platform;

namespace {

std::string S(const QString& text)
{
    return text.toStdString();
}

QString ExifDir()
{
    return TestSupport::CorpusDir() + QStringLiteral("/exif-samples/jpg");
}

// A picture with a colour gradient and a few sharp blocks, so that turns and mix-ups show.
QImage TestPicture(int w, int h, bool alpha = false)
{
    QImage img(w, h, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // A picture one pixel wide or high has no gradient; the test keeps the divisor from
            // being zero.
            int r = w > 1 ? 255 * x / (w - 1) : 0;
            int g = h > 1 ? 255 * y / (h - 1) : 0;
            // Blue is 40 in the upper left and lower right quarters and 220 in the other two. A
            // half turn leaves that pattern alone, but red and green, which grow along the two
            // axes, still show it.
            int b = (x < w / 2) == (y < h / 2) ? 40 : 220;
            // Alpha runs from 55 to 255. It stays above zero, where the colour could be lost in a
            // premultiplied format and the comparison would mean nothing.
            const int a = alpha ? 55 + (200 * x) / std::max(1, w - 1) : 255;
            img.setPixelColor(x, y, QColor(r, g, b, a));
        }
    }
    return img;
}

// An encoder error is recorded as a test failure, yet the bytes written so far are still returned,
// so a test that builds on them can fail a second time further on.
QByteArray Encode(const QImage& image, ImageSaveFormat format, const ImageSaveOptions& options = {})
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadWrite);
    const QString error = EncodeImage(image, format, &buffer, options);
    EXPECT_TRUE(error.isEmpty()) << S(error);
    return bytes;
}

// The largest difference of one colour channel (or alpha) between two pictures of one size.
int MaxDifference(const QImage& a, const QImage& b)
{
    // A channel can differ by 255 at most, so 1000 fails whatever tolerance a caller compares
    // with.
    if (a.size() != b.size())
        return 1000;
    // One common format lets gray, RGB and alpha pictures be compared by value. Going row by row
    // over width * 4 bytes leaves out padding at the end of a scan line.
    const QImage x = a.convertToFormat(QImage::Format_RGBA8888);
    const QImage y = b.convertToFormat(QImage::Format_RGBA8888);
    int worst = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 4; ++i)
            worst = std::max(worst, std::abs(int(p[i]) - int(q[i])));
    }
    return worst;
}

// A device that sets a cancel flag once it has handed out `after` bytes.
class TrippingBuffer : public QBuffer
{
public:
    TrippingBuffer(QByteArray* data, std::atomic<bool>* flag, qint64 after)
        : QBuffer(data)
        , m_flag(flag)
        , m_after(after)
    {
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        // Handing out at most 4096 bytes per call breaks up a large read, so that the flag can
        // rise in the middle of the file even when a decoder asks for all of it.
        const qint64 n = QBuffer::readData(data, std::min<qint64>(maxSize, 4096));
        // A failed read returns -1, which must not lower the count.
        m_read += std::max<qint64>(n, 0);
        if (m_read >= m_after)
            m_flag->store(true);
        return n;
    }

private:
    // Borrowed from the test, so the flag has to outlive this buffer.
    std::atomic<bool>* m_flag;
    qint64 m_after;
    qint64 m_read = 0;
};

// Runs `work` on its own thread and fails the whole run when it does not end in time: a decoder
// that hangs on damaged data must not pass.
void RunBounded(const std::string& what, const std::function<void()>& work)
{
    // The work may capture local variables of the caller by reference: this function returns after
    // the work has ended, or not at all.
    auto future = std::async(std::launch::async, work);
    // A future from std::async waits for its thread when it is destroyed. Returning after a
    // timeout would therefore hang here just as the decoder does, which is why the process is
    // ended outright.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "no end within 60 s: " << what;
        // _Exit does not flush streams, and without this the failure message could be lost.
        std::fflush(stdout);
        std::_Exit(1);
    }
    // Rethrows on the test's thread whatever the work threw.
    future.get();
}

// Puts the highest byte first, as PNG wants it: 300 is 0x0000012C and becomes 00 00 01 2C.
QByteArray BigEndian32(quint32 v)
{
    const char b[4] = { char(v >> 24), char(v >> 16), char(v >> 8), char(v) };
    return QByteArray(b, 4);
}

// PNG chunks made by hand: length, type, data, CRC-32 of type and data.
QByteArray PngChunk(const char* type, const QByteArray& data, qint64 statedLength = -1)
{
    // The type belongs to the checksum, the length does not. A false length therefore leaves the
    // CRC as it is.
    QByteArray body = QByteArray(type, 4) + data;
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : body) {
        crc ^= uchar(c);
        // Computes the CRC bit by bit. 0 - (crc & 1) is all ones when the low bit is set and zero
        // otherwise, so the polynomial is mixed in exactly in the first case.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    // A statedLength of zero or more replaces the true one, which makes a chunk that claims more
    // than it carries. The default of -1 states the real size.
    return BigEndian32(quint32(statedLength >= 0 ? statedLength : data.size())) + body
        + BigEndian32(crc);
}

const QByteArray PngSignature("\x89PNG\r\n\x1a\n", 8);

// The data is 4 + 4 + 5 = 13 bytes. With length, type and CRC the chunk takes 25 bytes, a number
// that the tests on chunks count on.
QByteArray PngHeaderChunk(quint32 width, quint32 height)
{
    QByteArray ihdr;
    for (const quint32 v : { width, height })
        ihdr += BigEndian32(v);
    ihdr += QByteArray("\x08\x02\x00\x00\x00", 5); // 8-bit RGB, not interlaced
    return PngChunk("IHDR", ihdr);
}

// The peak resident memory of this process in KB since the last ResetPeakMemory.
qint64 PeakMemoryKb()
{
    // The line holds the label, blanks, a number and "kB". mid(6) drops the label, and the first
    // word of the rest is the number. A result of -1 means that it could not be read.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

bool ResetPeakMemory()
{
    // Writing 5 to this file sets the kernel's peak mark back to the memory in use now. QFile
    // buffers what is written, so the flush is what brings it to the kernel and shows whether it
    // was accepted.
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1 && refs.flush();
}

} // namespace

// Looks up formats by extension and checks what each claims to be able to do, then the two shorter
// lookups that share these extensions.
TEST(Imaging, FormatRegistry)
{
    const std::vector<CodecFormat> formats = SupportedImageFormats();
    // Returns a pointer into the list above, or null when no format has the extension.
    auto find = [&formats](const char* ext) -> const CodecFormat* {
        for (const CodecFormat& f : formats)
            if (f.extensions.contains(QLatin1String(ext)))
                return &f;
        return nullptr;
    };
    struct Row
    {
        const char* ext;
        ImageCodec codec;
        bool write, raw, movie;
    };
    const Row rows[] = {
        { "jpg", ImageCodec::Jpeg, true, false, false },
        { "jpeg", ImageCodec::Jpeg, true, false, false },
        { "tif", ImageCodec::Tiff, true, false, false },
        { "png", ImageCodec::Png, true, false, false },
        { "bmp", ImageCodec::QtPlugin, true, false, false },
        { "gif", ImageCodec::QtPlugin, false, false, false },
        { "jp2", ImageCodec::Jpeg2000, false, false, false },
        { "cr2", ImageCodec::Raw, false, true, false },
        { "nef", ImageCodec::Raw, false, true, false },
        { "dng", ImageCodec::Raw, false, true, false },
        { "mp4", ImageCodec::Movie, false, false, true },
        { "avi", ImageCodec::Movie, false, false, true },
    };
    for (const Row& r : rows) {
        const CodecFormat* f = find(r.ext);
        // Ends the test before a missing format is dereferenced.
        ASSERT_NE(f, nullptr) << r.ext;
        EXPECT_EQ(f->codec, r.codec) << r.ext;
        EXPECT_TRUE(f->canRead) << r.ext;
        EXPECT_EQ(f->canWrite, r.write) << r.ext;
        EXPECT_EQ(f->isRaw, r.raw) << r.ext;
        EXPECT_EQ(f->isMovie, r.movie) << r.ext;
        EXPECT_FALSE(f->description.isEmpty()) << r.ext;
    }
    EXPECT_EQ(S(find("jpeg")->name), "JPEG");
    EXPECT_EQ(S(find("cr2")->name), "CR2");
    for (const CodecFormat& f : formats)
        EXPECT_FALSE(f.name.isEmpty() || f.extensions.isEmpty());
    // A leading dot and the case of the letters do not matter to the lookup.
    EXPECT_EQ(CodecForExtension(".JPG"), ImageCodec::Jpeg);
    EXPECT_EQ(CodecForExtension("Cr2"), ImageCodec::Raw);
    EXPECT_EQ(CodecForExtension("xyz"), ImageCodec::None);
    EXPECT_EQ(CodecForExtension(""), ImageCodec::None);
    // Only A-Z fold: a dotless capital I is not an "i".
    EXPECT_EQ(CodecForExtension(QStringLiteral("T\u0130F")), ImageCodec::None);

    ImageSaveFormat f;
    EXPECT_TRUE(SaveFormatForExtension(".JPEG", &f));
    EXPECT_EQ(f, ImageSaveFormat::Jpeg);
    EXPECT_TRUE(SaveFormatForExtension("tiff", &f));
    EXPECT_EQ(f, ImageSaveFormat::Tiff);
    // GIF and NEF can be read but not written, so they have no save format.
    EXPECT_FALSE(SaveFormatForExtension("gif", &f));
    EXPECT_FALSE(SaveFormatForExtension("nef", &f));
}

TEST(Imaging, RoundTripEveryWrittenFormat)
{
    const QByteArray icc = QColorSpace(QColorSpace::SRgb).iccProfile();
    // tolerance is the largest channel difference allowed: 0 where the pixels must come back
    // exactly. keepsIcc says whether the colour profile has to survive.
    struct Row
    {
        const char* name;
        ImageSaveFormat format;
        bool alpha;
        bool gray;
        int tolerance;
        TiffCompression tiff;
        ImageCodec codec;
        bool keepsIcc;
    };
    // The rows that are not TIFF name Lzw just to fill the column.
    const Row rows[] = {
        { "jpeg", ImageSaveFormat::Jpeg, false, false, 12, TiffCompression::Lzw, ImageCodec::Jpeg,
          true },
        { "jpeg gray", ImageSaveFormat::Jpeg, false, true, 6, TiffCompression::Lzw,
          ImageCodec::Jpeg, true },
        { "png", ImageSaveFormat::Png, false, false, 0, TiffCompression::Lzw, ImageCodec::Png,
          true },
        { "png alpha", ImageSaveFormat::Png, true, false, 0, TiffCompression::Lzw, ImageCodec::Png,
          true },
        { "png gray", ImageSaveFormat::Png, false, true, 0, TiffCompression::Lzw, ImageCodec::Png,
          false },
        { "bmp", ImageSaveFormat::Bmp, false, false, 0, TiffCompression::Lzw, ImageCodec::QtPlugin,
          false },
        { "tiff lzw", ImageSaveFormat::Tiff, false, false, 0, TiffCompression::Lzw,
          ImageCodec::Tiff, true },
        { "tiff none", ImageSaveFormat::Tiff, false, false, 0, TiffCompression::None,
          ImageCodec::Tiff, true },
        { "tiff deflate alpha", ImageSaveFormat::Tiff, true, false, 3, TiffCompression::Deflate,
          ImageCodec::Tiff, true },
        { "tiff packbits gray", ImageSaveFormat::Tiff, false, true, 0, TiffCompression::PackBits,
          ImageCodec::Tiff, true },
        { "tiff jpeg", ImageSaveFormat::Tiff, false, false, 12, TiffCompression::Jpeg,
          ImageCodec::Tiff, true },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QImage picture = TestPicture(67, 45, r.alpha); // odd sizes: partial blocks and strips
        if (r.gray)
            picture = picture.convertToFormat(QImage::Format_Grayscale8);
        ImageSaveOptions options;
        options.jpegQuality = 95;
        // With halved colour resolution the sharp steps of the blue channel would smear over their
        // neighbours and exceed the tolerance of 12.
        options.jpegSubsampling = JpegSubsampling::S444;
        options.tiffCompression = r.tiff;
        options.dpiX = 300;
        options.dpiY = 300;
        options.iccProfile = icc;
        const QByteArray bytes = Encode(picture, r.format, options);
        ASSERT_FALSE(bytes.isEmpty());

        const ImageInfo info = ReadImageInfoFromData(bytes);
        ASSERT_TRUE(info.ok()) << S(info.error);
        EXPECT_EQ(info.codec, r.codec);
        EXPECT_EQ(info.width, 67);
        EXPECT_EQ(info.height, 45);
        // PNG stores the resolution in whole pixels per metre: 300 dpi becomes 11811 and reads
        // back as 299.9994, hence the tolerance. The formats read by Qt's plugins are left out of
        // this check.
        if (r.codec != ImageCodec::QtPlugin) {
            EXPECT_NEAR(info.dpiX, 300, 0.5);
            EXPECT_NEAR(info.dpiY, 300, 0.5);
        }
        if (r.keepsIcc) {
            EXPECT_EQ(info.iccProfile, icc);
        }

        const DecodeResult decoded = DecodeImageData(bytes);
        ASSERT_TRUE(decoded.ok()) << S(decoded.error);
        EXPECT_EQ(decoded.codec, r.codec);
        // A picture saved without alpha must not gain a channel, nor may one with alpha lose it.
        EXPECT_EQ(decoded.image.hasAlphaChannel(), r.alpha);
        EXPECT_EQ(decoded.fullWidth, 67);
        EXPECT_LE(MaxDifference(decoded.image, picture), r.tolerance);
        if (r.keepsIcc) {
            EXPECT_EQ(decoded.iccProfile, icc);
        }
    }
}

TEST(Imaging, JpegEncoderOptions)
{
    const QImage picture = TestPicture(320, 240);
    // The other three differ from this one in a single option each, so a difference in size can be
    // laid to that option.
    ImageSaveOptions plain;
    plain.jpegQuality = 90;
    ImageSaveOptions optimized = plain;
    optimized.jpegOptimizeHuffman = true;
    ImageSaveOptions progressive = plain;
    progressive.jpegProgressive = true;
    ImageSaveOptions low = plain;
    low.jpegQuality = 20;

    const QByteArray a = Encode(picture, ImageSaveFormat::Jpeg, plain);
    const QByteArray b = Encode(picture, ImageSaveFormat::Jpeg, optimized);
    const QByteArray c = Encode(picture, ImageSaveFormat::Jpeg, progressive);
    const QByteArray d = Encode(picture, ImageSaveFormat::Jpeg, low);
    EXPECT_LT(b.size(), a.size()); // optimised tables are smaller
    EXPECT_LT(d.size(), a.size());
    // FF C2 opens a progressive frame. In compressed JPEG data an FF is followed by 00 or a
    // restart marker, so the pair does not turn up there by chance.
    EXPECT_FALSE(a.contains(QByteArray("\xff\xc2", 2)));
    EXPECT_TRUE(c.contains(QByteArray("\xff\xc2", 2))); // progressive frame
    for (const QByteArray& bytes : { b, c, d }) {
        const DecodeResult r = DecodeImageData(bytes);
        ASSERT_TRUE(r.ok()) << S(r.error);
        EXPECT_EQ(r.image.size(), picture.size());
    }
    // A transparent picture goes onto white.
    QImage clear(8, 8, QImage::Format_RGBA8888);
    // Qt::transparent is black with alpha 0. Merely dropping the alpha channel would give black
    // here instead of white.
    clear.fill(Qt::transparent);
    const DecodeResult white = DecodeImageData(Encode(clear, ImageSaveFormat::Jpeg, plain));
    ASSERT_TRUE(white.ok());
    EXPECT_GE(qGray(white.image.pixel(4, 4)), 250);
}

TEST(Imaging, EncodeToReadOnlyDeviceFails)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // EncodeImage reports by its text: empty means success, so an error is a text that is not
    // empty.
    EXPECT_FALSE(EncodeImage(TestPicture(8, 8), ImageSaveFormat::Png, &buffer).isEmpty());
    EXPECT_FALSE(EncodeImage(QImage(), ImageSaveFormat::Png, nullptr).isEmpty());
}

TEST(Imaging, SmoothScaleOnTheCallingThreadLooksAsQtsOwn)
{
    QImage picture(500, 375, QImage::Format_RGB888);
    {
        // The painter is destroyed at the end of this block, which finishes the drawing before the
        // picture is scaled.
        QPainter p(&picture);
        QLinearGradient gradient(0, 0, 500, 375);
        gradient.setColorAt(0, QColor(200, 40, 30));
        gradient.setColorAt(1, QColor(20, 90, 220));
        p.fillRect(picture.rect(), gradient);
        p.setBrush(QColor(250, 250, 120));
        p.drawEllipse(QPoint(260, 180), 90, 60);
    }
    // The first size keeps the 4:3 shape, the second squeezes the picture, and the third is close
    // to half but not an exact divisor of the height: 375 / 187 is about 2.005.
    for (const QSize size : { QSize(160, 120), QSize(120, 160), QSize(250, 187) }) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        const QImage ours = ScaledSmooth(picture, size.width(), size.height());
        // Qt may return another pixel format, so its result is brought to RGB888 before bytes are
        // compared.
        const QImage qts = picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                               .convertToFormat(QImage::Format_RGB888);
        ASSERT_EQ(ours.size(), size);
        ASSERT_EQ(ours.format(), QImage::Format_RGB888);
        // Alike but for the pen's one-pixel outline, which may fall into the next sample.
        long total = 0;
        int far = 0;
        for (int y = 0; y < size.height(); ++y) {
            // Walks over bytes, three per pixel, and stops before any padding of the row.
            for (int x = 0; x < size.width() * 3; ++x) {
                const int d
                    = std::abs(int(ours.constScanLine(y)[x]) - int(qts.constScanLine(y)[x]));
                total += d;
                far += d > 16 ? 1 : 0;
            }
        }
        const int values = size.width() * size.height() * 3;
        // On average the values may differ by 2, and one in fifty may be off by more than 16. At
        // 160 x 120 that is 1152 of 57600 values.
        EXPECT_LE(double(total) / values, 2.0);
        EXPECT_LE(far, values / 50);
    }
    // A flat colour stays exactly that colour; the same size is the picture itself; a larger
    // size is Qt's.
    QImage flat(333, 251, QImage::Format_RGB888);
    // Weights that do not add up to the whole would shift this colour, most likely by a step here
    // and there, so every pixel is checked for equality.
    flat.fill(QColor(17, 200, 91));
    const QImage flatScaled = ScaledSmooth(flat, 97, 61);
    ASSERT_EQ(flatScaled.size(), QSize(97, 61));
    for (int y = 0; y < 61; ++y) {
        for (int x = 0; x < 97; ++x)
            ASSERT_EQ(flatScaled.pixelColor(x, y), QColor(17, 200, 91)) << x << "," << y;
    }
    EXPECT_EQ(ScaledSmooth(flat, 333, 251), flat);
    // Each new pixel is the exact mean of what it covers, at any ratio.
    auto grey = [](const std::vector<int>& values) {
        QImage row(int(values.size()), 1, QImage::Format_RGB888);
        for (int x = 0; x < int(values.size()); ++x)
            row.setPixelColor(x, 0,
                              QColor(values[size_t(x)], values[size_t(x)], values[size_t(x)]));
        return row;
    };
    auto greys = [](const QImage& row) {
        std::vector<int> values;
        for (int x = 0; x < row.width(); ++x)
            values.push_back(row.pixelColor(x, 0).red());
        return values;
    };
    // 0 and 100 give 50, and 200 and 40 give 120. In the 7 to 3 case below, the first result is
    // (210 + 210 + 0 / 3) / (7/3) = 180 and the last is (0 / 3 + 90 + 90) / (7/3) = 77.1, rounded
    // to 77.
    EXPECT_EQ(greys(ScaledSmooth(grey({ 0, 100, 200, 40 }), 2, 1)), (std::vector<int> { 50, 120 }));
    // 7 to 3: each covers 7/3 pixels.
    EXPECT_EQ(greys(ScaledSmooth(grey({ 210, 210, 0, 0, 0, 90, 90 }), 3, 1)),
              (std::vector<int> { 180, 0, 77 }));
    // A thousand pixels shrink to one, so errors from rounding each small share would pile up. The
    // two cases show that the final mean goes to the nearest whole number, down from 0.255 and up
    // from 254.7.
    std::vector<int> wide(1000, 0);
    wide[0] = 255;
    EXPECT_EQ(greys(ScaledSmooth(grey(wide), 1, 1)), (std::vector<int> { 0 })); // 0.255
    wide.assign(1000, 255);
    wide[999] = 0;
    EXPECT_EQ(greys(ScaledSmooth(grey(wide), 1, 1)), (std::vector<int> { 255 })); // 254.7
    EXPECT_EQ(ScaledSmooth(flat, 400, 300).size(), QSize(400, 300));
}

TEST(Imaging, ScaledJpegDecodeChoosesSmallestCoveringFactor)
{
    QImage big(6000, 4000, QImage::Format_RGB888);
    big.fill(QColor(90, 140, 200));
    ImageSaveOptions options;
    options.jpegQuality = 50;
    const QByteArray bytes = Encode(big, ImageSaveFormat::Jpeg, options);
    // The size asked for, the factor expected in lowest terms, and the size that comes out.
    struct Row
    {
        int wantW, wantH;
        int num, den;
        int outW, outH;
    };
    // The factors are eighths. The picture has to cover its own size fitted into the box, not the
    // whole box: 750 x 500 is enough for 750 x 750, because the width alone binds. For 2000 x
    // 2000, 2/8 gives a width of only 1500, so 3/8 with 2250 is taken. A zero side sets no demand.
    const Row rows[] = {
        { 160, 160, 1, 8, 750, 500 }, // thumbnail: 1/8
        { 750, 750, 1, 8, 750, 500 }, // exactly covered at 1/8
        { 751, 751, 1, 4, 1500, 1000 }, // one pixel more: 2/8
        { 2000, 2000, 3, 8, 2250, 1500 }, // 3/8
        { 0, 0, 1, 1, 6000, 4000 }, // no wanted size: full
        { 9000, 9000, 1, 1, 6000, 4000 }, // never enlarged
        { 0, 500, 1, 8, 750, 500 }, // height only
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.wantW << "x" << r.wantH);
        DecodeOptions o;
        o.wantedWidth = r.wantW;
        o.wantedHeight = r.wantH;
        const DecodeResult d = DecodeImageData(bytes, o);
        ASSERT_TRUE(d.ok()) << S(d.error);
        EXPECT_EQ(d.scaleNumerator, r.num);
        EXPECT_EQ(d.scaleDenominator, r.den);
        EXPECT_EQ(d.image.width(), r.outW);
        EXPECT_EQ(d.image.height(), r.outH);
        // The full size stays that of the file, so a caller can tell how far the picture was
        // reduced.
        EXPECT_EQ(d.fullWidth, 6000);
        EXPECT_EQ(d.fullHeight, 4000);
    }
}

TEST(Imaging, ExifFactsFromCameraFiles)
{
    struct Row
    {
        const char* file;
        int width, height, orientation;
        const char* date; // "" when none
        int thumbW, thumbH; // 0 when none
        double dpi;
    };
    // Width and height are those stored in the file: the HDR picture is 2048 x 1536 although its
    // orientation 6 shows it upright as 1536 x 2048. A dpi of 0 means that the resolution is not
    // checked.
    const Row rows[] = {
        { "Canon_40D.jpg", 100, 68, 1, "2008:05:30 15:56:01", 68, 46, 72 },
        { "Nikon_D70.jpg", 100, 66, 1, "2008:03:15 09:52:01", 66, 43, 240 },
        { "hdr/canon_hdr_NO.jpg", 2048, 1536, 6, "2015:02:09 22:47:44", 160, 120, 0 },
        { "orientation/landscape_6.jpg", 450, 600, 6, "", 0, 0, 72 },
        { "orientation/portrait_3.jpg", 450, 600, 3, "", 0, 0, 72 },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        const ImageInfo info = ReadImageInfo(ExifDir() + "/" + r.file);
        ASSERT_TRUE(info.ok()) << S(info.error);
        EXPECT_EQ(info.codec, ImageCodec::Jpeg);
        EXPECT_EQ(info.width, r.width);
        EXPECT_EQ(info.height, r.height);
        EXPECT_TRUE(info.hasExif);
        EXPECT_EQ(info.orientation, r.orientation);
        EXPECT_EQ(S(info.exifDateTimeOriginalText), r.date);
        // The first character is the terminating zero when the row has no date.
        if (*r.date) {
            // Qt parses the same text on its own, which gives a second opinion on the parsed time.
            const QDateTime expected = QDateTime::fromString(r.date, "yyyy:MM:dd HH:mm:ss");
            EXPECT_EQ(info.exifDateTimeOriginal, FromQDateTime(expected));
        } else {
            EXPECT_FALSE(info.exifDateTimeOriginal);
        }
        if (r.dpi > 0) {
            EXPECT_NEAR(info.dpiX, r.dpi, 0.01);
        }
        if (r.thumbW) {
            // The embedded thumbnail is a picture file of its own and goes through the ordinary
            // decoder.
            const DecodeResult thumb = DecodeImageData(info.exifThumbnail);
            ASSERT_TRUE(thumb.ok()) << S(thumb.error);
            EXPECT_EQ(thumb.image.width(), r.thumbW);
            EXPECT_EQ(thumb.image.height(), r.thumbH);
        } else {
            EXPECT_TRUE(info.exifThumbnail.isEmpty());
        }
        // The option leaves out the thumbnail; the other facts must not change with it.
        const ImageInfo noThumb = ReadImageInfo(ExifDir() + "/" + r.file, { false });
        EXPECT_TRUE(noThumb.exifThumbnail.isEmpty());
        EXPECT_EQ(noThumb.orientation, r.orientation);
    }
    const ImageInfo plain = ReadImageInfoFromData(Encode(TestPicture(8, 8), ImageSaveFormat::Jpeg));
    ASSERT_TRUE(plain.ok());
    EXPECT_FALSE(plain.hasExif);
    // 0 means that the file states no orientation, as distinct from 1, which says upright.
    EXPECT_EQ(plain.orientation, 0);
}

TEST(Imaging, ExifDateTexts)
{
    using ImagingDetail::ParseExifDateTime;
    EXPECT_EQ(ParseExifDateTime("2008:05:30 15:56:01"), EncodeDateTime(2008, 5, 30, 15, 56, 1, 0));
    // Dashes serve as well as colons in the date. Missing seconds count as 0, and a date alone
    // stands for midnight.
    EXPECT_EQ(ParseExifDateTime("2008-05-30 15:56"), EncodeDateTime(2008, 5, 30, 15, 56, 0, 0));
    EXPECT_EQ(ParseExifDateTime("2008:05:30"), EncodeDateTime(2008, 5, 30, 0, 0, 0, 0));
    // The wall-clock time as the camera wrote it, also where local time skips an hour (clocks
    // go forward at 02:00 on 26 March 2023 in Rome) or repeats one (29 October).
    EXPECT_EQ(ParseExifDateTime("2023:03:26 02:30:00"), EncodeDateTime(2023, 3, 26, 2, 30, 0, 0));
    // A detour through local time could move such an hour or make it ambiguous, so the digits are
    // taken over as they stand.
    EXPECT_EQ(ParseExifDateTime("2023:10:29 02:30:00"), EncodeDateTime(2023, 10, 29, 2, 30, 0, 0));
    // Empty, all zeros, blanks, month 13, hour 25, 30 February, minute 61 and plain words. None
    // may be rounded or rolled over into a neighbouring valid time.
    for (const char* bad : { "", "0000:00:00 00:00:00",
                             "    :  :     :  :  ", "2008:13:01 10:00:00", "2008:05:30 25:00:00",
                             "2008:02:30 10:00:00", "2008:05:30 10:61", "garbage text here!!" })
        EXPECT_FALSE(ParseExifDateTime(bad)) << bad;
}

TEST(Imaging, ExifBlockParserStaysInsideItsBlock)
{
    using ImagingDetail::ParseExifBlock;
    // Little-endian IFD0 with an orientation, an EXIF pointer past the end, and an IFD1 whose
    // thumbnail length runs past the end.
    QByteArray b("II*\0\x08\0\0\0", 8);
    // Appends the low byte first, as "II" at the start announces: 0x0112 becomes 12 01.
    auto u16 = [&b](int v) { b.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); };
    auto u32 = [&](quint32 v) {
        u16(v & 0xffff);
        u16(v >> 16);
    };
    // The number of entries. Each entry takes 12 bytes: tag, type, count and value. IFD0 starts at
    // 8 and takes 2 + 2 * 12 + 4 = 30 bytes, which puts IFD1 at 38.
    u16(2);
    // The orientation: one 16-bit value, 6, filled up to the four bytes of the value field.
    u16(0x0112);
    u16(3);
    u32(1);
    u16(6);
    u16(0);
    // The pointer to the EXIF IFD, aimed far behind the end of the block.
    u16(0x8769);
    u16(4);
    u32(1);
    u32(0x7fffffff);
    u32(38); // IFD1 right after
    u16(2);
    // The offset of the thumbnail. 60 lies inside the block of 88 bytes, so the length alone is at
    // fault.
    u16(0x0201);
    u16(4);
    u32(1);
    u32(60);
    // The length of the thumbnail. Taken as a signed 32-bit number it is -256, and 60 - 256 = -196
    // would slip through a test that merely asks whether the end lies behind the block.
    u16(0x0202);
    u16(4);
    u32(1);
    u32(0xffffff00);
    u32(0);
    b.append(QByteArray(20, '\xff'));
    const auto facts = ParseExifBlock(b, true);
    EXPECT_TRUE(facts.valid);
    EXPECT_EQ(facts.orientation, 6);
    // The bad pointer costs just the part it points to; the orientation read before it is kept.
    EXPECT_FALSE(facts.hasExifIfd);
    EXPECT_TRUE(facts.thumbnail.isEmpty());
    // Every cut of the block parses without reading outside it.
    for (int n = 0; n < b.size(); ++n)
        ParseExifBlock(b.left(n), true);
    // An IFD pointing at itself ends.
    QByteArray loop("MM\0*\0\0\0\x08\0\x01\x87\x69\0\x04\0\0\0\x01\0\0\0\x08\0\0\0\x08", 26);
    // This block is big-endian. Its one entry is an EXIF pointer holding 8, the offset of the IFD
    // that contains it, and the link to the next IFD says 8 as well. A parser that followed either
    // without a limit would go round for ever.
    EXPECT_TRUE(ParseExifBlock(loop, true).valid);
}

TEST(Imaging, TiffCameraFilesAndPages)
{
    const QString dir = TestSupport::CorpusDir() + "/exif-samples/tiff";
    const ImageInfo info = ReadImageInfo(dir + "/Picoawards.tiff");
    ASSERT_TRUE(info.ok()) << S(info.error);
    EXPECT_EQ(info.codec, ImageCodec::Tiff);
    EXPECT_EQ(info.width, 436);
    EXPECT_EQ(info.height, 547);
    EXPECT_EQ(info.samplesPerPixel, 3);
    EXPECT_EQ(info.bitsPerSample, 8);
    EXPECT_NEAR(info.dpiX, 96, 0.01);
    EXPECT_EQ(info.pageCount, 1);
    EXPECT_FALSE(info.bigTiff);
    for (const char* name : { "Picoawards.tiff", "Arbitro.tiff", "BSG1.tiff" }) {
        const DecodeResult d = DecodeImage(dir + "/" + name);
        ASSERT_TRUE(d.ok()) << name << S(d.error);
        // No size was asked for, so the decode is not reduced.
        EXPECT_EQ(d.image.width(), d.fullWidth);
    }
    DecodeOptions second;
    // Pages count from 0, so this asks for the second page of a file that has one. It must fail
    // and not fall back to the first.
    second.page = 1;
    EXPECT_FALSE(DecodeImage(dir + "/Picoawards.tiff", second).ok());
}

TEST(Imaging, TiffDecodesInBandsWithCorrectRows)
{
    // Taller than one band of rows and with several strips: each row must land in its place.
    const QImage picture = TestPicture(33, 700);
    // Without compression the pixels come back exactly, which permits a difference of 0 below.
    ImageSaveOptions o;
    o.tiffCompression = TiffCompression::None;
    const DecodeResult d = DecodeImageData(Encode(picture, ImageSaveFormat::Tiff, o));
    ASSERT_TRUE(d.ok()) << S(d.error);
    // Green grows by 255 over 699 rows, so rows displaced by three or more already differ by at
    // least one step.
    EXPECT_EQ(MaxDifference(d.image, picture), 0);
}

TEST(Imaging, PixelLimitRefusesAfterScaling)
{
    const QImage picture = TestPicture(200, 100);
    struct Row
    {
        ImageSaveFormat format;
        const char* name;
    };
    for (const Row& r :
         { Row { ImageSaveFormat::Jpeg, "jpeg" }, Row { ImageSaveFormat::Png, "png" },
           Row { ImageSaveFormat::Tiff, "tiff" }, Row { ImageSaveFormat::Bmp, "bmp" } }) {
        SCOPED_TRACE(r.name);
        const QByteArray bytes = Encode(picture, r.format);
        DecodeOptions o;
        // 200 * 100 is 20,000 pixels, one more than allowed. The limit of exactly 20,000 further
        // down passes.
        o.maxPixels = 19'999;
        const DecodeResult refused = DecodeImageData(bytes, o);
        EXPECT_FALSE(refused.ok());
        // A refusal hands out no picture, not even an empty canvas.
        EXPECT_TRUE(refused.image.isNull());
        EXPECT_TRUE(refused.error.contains("too large")) << S(refused.error);
        o.maxPixels = 20'000;
        EXPECT_TRUE(DecodeImageData(bytes, o).ok());
    }
    // JPEG: the limit applies to the scaled picture (1/8: 25 x 13).
    DecodeOptions scaled;
    // An eighth of 200 x 100 is 25 x 12.5, rounded up to 25 x 13 = 325 pixels. That is under 400,
    // while the full picture is far above it.
    scaled.maxPixels = 400;
    scaled.wantedWidth = scaled.wantedHeight = 20;
    const DecodeResult small = DecodeImageData(Encode(picture, ImageSaveFormat::Jpeg), scaled);
    ASSERT_TRUE(small.ok()) << S(small.error);
    EXPECT_EQ(small.image.size(), QSize(25, 13));
}

TEST(Imaging, CancelFlagStopsDecoding)
{
    const QImage picture = TestPicture(400, 1200);
    std::atomic<bool> cancelled { true };
    DecodeOptions o;
    o.cancel = &cancelled;
    for (ImageSaveFormat f : { ImageSaveFormat::Jpeg, ImageSaveFormat::Png, ImageSaveFormat::Tiff,
                               ImageSaveFormat::Bmp }) {
        const DecodeResult d = DecodeImageData(Encode(picture, f), o);
        EXPECT_EQ(S(d.error), S(ImagingCancelledError()));
        // A cancelled decode must not pass on a half-filled picture.
        EXPECT_TRUE(d.image.isNull());
    }
    // Set while the codec is reading: the decode stops part-way.
    using namespace ImagingDetail;
    using Decoder = DecodeResult (*)(QIODevice*, const DecodeOptions&);
    // The codec's own decoder is called directly, so that the tripping device can be handed to it.
    struct Row
    {
        ImageSaveFormat format;
        Decoder decode;
    };
    // Uncompressed, the TIFF holds 400 * 1200 * 3 = 1.44 million bytes, so much is left to read
    // after the flag has risen.
    ImageSaveOptions noCompression;
    noCompression.tiffCompression = TiffCompression::None;
    for (const Row& r :
         { Row { ImageSaveFormat::Jpeg, JpegDecode }, Row { ImageSaveFormat::Png, PngDecode },
           Row { ImageSaveFormat::Tiff, TiffDecode } }) {
        QByteArray bytes = Encode(picture, r.format, noCompression);
        std::atomic<bool> flag { false };
        // The flag goes up once a third of the file has been handed out: the decode has begun and
        // cannot have read everything.
        TrippingBuffer device(&bytes, &flag, bytes.size() / 3);
        device.open(QIODevice::ReadOnly);
        DecodeOptions mid;
        mid.cancel = &flag;
        const DecodeResult d = r.decode(&device, mid);
        EXPECT_EQ(S(d.error), S(ImagingCancelledError())) << int(r.format);
    }
}

TEST(Imaging, DecodersReportProgressThroughTheirOwnHooks)
{
    const QImage picture = TestPicture(300, 900);
    ImageSaveOptions progressive;
    progressive.jpegProgressive = true;
    struct Row
    {
        const char* name;
        QByteArray bytes;
    };
    const Row rows[] = {
        { "jpeg", Encode(picture, ImageSaveFormat::Jpeg) },
        { "progressive jpeg", Encode(picture, ImageSaveFormat::Jpeg, progressive) },
        { "png", Encode(picture, ImageSaveFormat::Png) },
        { "tiff", Encode(picture, ImageSaveFormat::Tiff) },
    };
    for (const Row& r : rows) {
        std::vector<int> seen;
        DecodeOptions o;
        // Collects each reported percentage in the order of the calls.
        o.progress = [&seen](int p) { seen.push_back(p); };
        const DecodeResult d = DecodeImageData(r.bytes, o);
        ASSERT_TRUE(d.ok()) << r.name;
        ASSERT_GE(seen.size(), 2u) << r.name;
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << r.name;
        EXPECT_GE(seen.front(), 0) << r.name;
        EXPECT_LE(seen.back(), 100) << r.name;
        // No two neighbours are equal. Together with the sorted order this means that each report
        // is higher than the one before.
        EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << r.name;

        // A cancel set at a progress step ends the decode there.
        std::atomic<bool> cancel { false };
        int calls = 0;
        DecodeOptions c;
        c.cancel = &cancel;
        c.progress = [&](int) {
            // Must end at 1: once the flag is set, the decoder may not report any further step.
            ++calls;
            cancel = true;
        };
        const DecodeResult stopped = DecodeImageData(r.bytes, c);
        EXPECT_EQ(S(stopped.error), S(ImagingCancelledError())) << r.name;
        EXPECT_EQ(calls, 1) << r.name;
    }
}

TEST(Imaging, PicturesBecomeThePagesOfOneTiff)
{
    // The pages differ in size and in kind (colour, colour with alpha, gray), so settings carried
    // over from one page to the next would show.
    const std::vector<QImage> pages { TestPicture(40, 30), TestPicture(20, 50, true),
                                      TestPicture(10, 10).convertToFormat(
                                          QImage::Format_Grayscale8) };
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadWrite);
    std::vector<int> progress;
    ASSERT_EQ(S(EncodeMultiPageTiff(pages, &buffer, {}, [&](int p) { progress.push_back(p); })),
              "");
    // The share of finished pages in whole percent, rounded down: 100 / 3 = 33, 200 / 3 = 66, 300
    // / 3 = 100.
    EXPECT_EQ(progress, (std::vector<int> { 33, 66, 100 }));
    EXPECT_EQ(ReadImageInfoFromData(bytes).pageCount, 3);
    for (int i = 0; i < 3; ++i) {
        DecodeOptions o;
        o.page = i;
        const DecodeResult d = DecodeImageData(bytes, o);
        ASSERT_TRUE(d.ok()) << i;
        EXPECT_EQ(d.image.size(), pages[size_t(i)].size()) << i;
    }
    QByteArray none;
    QBuffer empty(&none);
    empty.open(QIODevice::ReadWrite);
    // A TIFF without pages is an error, not an empty file.
    EXPECT_NE(S(EncodeMultiPageTiff({}, &empty)), "");
}

TEST(Imaging, LosslessTransformsArePerfectOrRefused)
{
    ImageSaveOptions o;
    // At 4:4:4 the blocks are 8 x 8, so the 16 x 8 picture is made of whole blocks and can be
    // turned without loss.
    o.jpegQuality = 100;
    o.jpegSubsampling = JpegSubsampling::S444;
    const QImage even = TestPicture(16, 8);
    const QByteArray evenJpeg = Encode(even, ImageSaveFormat::Jpeg, o);
    // The reference is the decoded JPEG, not the drawn picture. That keeps the loss of the first
    // encoding out of the comparison, and a difference of 2 remains for rounding in the decoder.
    const QImage decodedEven = DecodeImageData(evenJpeg).image;

    // The JPEG operation beside the same movement expressed for QImage.
    struct Row
    {
        JpegTransform t;
        QTransform turn;
        bool mirrorH, mirrorV;
    };
    const Row rows[] = {
        { JpegTransform::Rotate90, QTransform().rotate(90), false, false },
        { JpegTransform::Rotate270, QTransform().rotate(270), false, false },
        { JpegTransform::Rotate180, QTransform().rotate(180), false, false },
        { JpegTransform::FlipHorizontal, QTransform(), true, false },
        { JpegTransform::FlipVertical, QTransform(), false, true },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.t));
        const JpegTransformResult t = TransformJpeg(evenJpeg, r.t);
        ASSERT_TRUE(t.ok()) << S(t.error);
        EXPECT_FALSE(t.notPossible);
        QImage expected = decodedEven.transformed(r.turn);
        if (r.mirrorH || r.mirrorV)
            expected = expected.mirrored(r.mirrorH, r.mirrorV);
        const DecodeResult d = DecodeImageData(t.data);
        ASSERT_TRUE(d.ok());
        EXPECT_LE(MaxDifference(d.image, expected), 2);
    }

    // 17 x 9 leaves one column and one row beyond the last whole block. Each of these operations
    // would move such a part block to the left or upper edge, where JPEG cannot hold one, so it
    // must refuse.
    const QByteArray oddJpeg = Encode(TestPicture(17, 9), ImageSaveFormat::Jpeg, o);
    for (JpegTransform t : { JpegTransform::Rotate90, JpegTransform::Rotate270,
                             JpegTransform::Rotate180, JpegTransform::FlipHorizontal,
                             JpegTransform::FlipVertical, JpegTransform::Transverse }) {
        const JpegTransformResult r = TransformJpeg(oddJpeg, t);
        EXPECT_FALSE(r.ok()) << int(t);
        // notPossible sets this case apart from a damaged file, so a caller can choose another way
        // of turning.
        EXPECT_TRUE(r.notPossible) << int(t);
        EXPECT_TRUE(r.data.isEmpty());
    }
    // Transposing keeps every block whole, so it always works.
    const JpegTransformResult transposed = TransformJpeg(oddJpeg, JpegTransform::Transpose);
    ASSERT_TRUE(transposed.ok()) << S(transposed.error);
    // The old height, 9, has become the width.
    EXPECT_EQ(ReadImageInfoFromData(transposed.data).width, 9);

    // 4:2:0 has 16 x 16 blocks: 16 x 8 cannot turn.
    ImageSaveOptions o420 = o;
    o420.jpegSubsampling = JpegSubsampling::S420;
    EXPECT_TRUE(TransformJpeg(Encode(even, ImageSaveFormat::Jpeg, o420), JpegTransform::Rotate90)
                    .notPossible);

    // A camera file keeps its EXIF block.
    const QByteArray camera = TestSupport::ReadFile(ExifDir() + "/hdr/canon_hdr_NO.jpg");
    const JpegTransformResult turned = TransformJpeg(camera, JpegTransform::Rotate90);
    ASSERT_TRUE(turned.ok()) << S(turned.error);
    const ImageInfo info = ReadImageInfoFromData(turned.data);
    EXPECT_EQ(info.width, 1536);
    EXPECT_EQ(info.height, 2048);
    // The pixels are turned but the tag still says 6. A program that honours the tag turns the
    // picture once more unless the caller rewrites it.
    EXPECT_EQ(info.orientation, 6);
    EXPECT_EQ(S(info.exifDateTimeOriginalText), "2015:02:09 22:47:44");

    EXPECT_FALSE(TransformJpeg(QByteArray(), JpegTransform::Rotate90).ok());
    EXPECT_FALSE(TransformJpeg("not a jpeg", JpegTransform::Rotate90).ok());
    // Half a file is refused as well; a turned fragment must not pass for a whole picture.
    EXPECT_FALSE(TransformJpeg(evenJpeg.left(evenJpeg.size() / 2), JpegTransform::Rotate90).ok());
}

TEST(Imaging, DamagedCorpusIsSurvived)
{
    QStringList files;
    for (const char* sub : { "invalid", "tests" }) {
        QDirIterator it(ExifDir() + "/" + sub, { "*.jpg", "*.jpeg" }, QDir::Files);
        while (it.hasNext())
            files << it.next();
    }
    files << ExifDir() + "/corrupted.jpg";
    // Without this check a missing corpus would leave the loop empty and the test would pass
    // without testing anything.
    ASSERT_GE(files.size(), 20);
    for (const QString& file : files) {
        RunBounded(S(file), [&file] {
            // Their damage lies in the metadata: the pictures themselves still show.
            const ImageInfo info = ReadImageInfo(file);
            EXPECT_TRUE(info.ok()) << S(file) << S(info.error);
            const DecodeResult full = DecodeImage(file);
            EXPECT_TRUE(full.ok()) << S(file) << S(full.error);
            EXPECT_EQ(full.image.size(), QSize(info.width, info.height)) << S(file);
            DecodeOptions scaled;
            scaled.wantedWidth = scaled.wantedHeight = 160;
            const DecodeResult thumb = DecodeImage(file, scaled);
            EXPECT_TRUE(thumb.ok()) << S(file) << S(thumb.error);
            // The reduced picture still covers the 160 asked for on its longer side. A smaller
            // picture is not enlarged: for 100 x 68 the bound is min(160, 100) = 100.
            EXPECT_GE(std::max(thumb.image.width(), thumb.image.height()),
                      std::min(160, std::max(info.width, info.height)));
            if (!info.exifThumbnail.isEmpty())
                DecodeImageData(info.exifThumbnail);
            // The result does not matter here; the call just has to come to an end.
            TransformJpeg(TestSupport::ReadFile(file), JpegTransform::Rotate90);
        });
    }
    // The folder's text file is no picture.
    EXPECT_FALSE(DecodeImage(ExifDir() + "/invalid/README").ok());
    EXPECT_FALSE(ReadImageInfo(ExifDir() + "/invalid/README").ok());
    const ImageInfo corrupted = ReadImageInfo(ExifDir() + "/corrupted.jpg");
    EXPECT_EQ(S(corrupted.exifDateTimeOriginalText), "2015:09:08 11:02:17");
    EXPECT_EQ(corrupted.width, 3648);
}

TEST(Imaging, DamagedOwnFilesAreSurvived)
{
    // One generator serves all four formats, so each gets other damage, and the fixed seed repeats
    // the whole sequence on every run. RunBounded waits for each worker, so two threads do not use
    // it at the same time.
    std::mt19937 random(12345);
    const QImage picture = TestPicture(48, 40, false);
    for (ImageSaveFormat f : { ImageSaveFormat::Jpeg, ImageSaveFormat::Png, ImageSaveFormat::Tiff,
                               ImageSaveFormat::Bmp }) {
        ImageSaveOptions o;
        o.jpegProgressive = true;
        o.iccProfile = QColorSpace(QColorSpace::SRgb).iccProfile();
        const QByteArray bytes = Encode(picture, f, o);
        RunBounded("damaged " + std::to_string(int(f)), [&] {
            // Makes about 40 cuts over the length of the file. The step is at least 1, since a
            // file of under 40 bytes would give a step of 0 and a loop without end.
            for (int cut = 0; cut < bytes.size(); cut += std::max<int>(1, bytes.size() / 40)) {
                ReadImageInfoFromData(bytes.left(cut));
                DecodeImageData(bytes.left(cut));
            }
            for (int round = 0; round < 200; ++round) {
                QByteArray broken = bytes;
                // Overwrites one to eight bytes.
                const int flips = 1 + int(random() % 8);
                for (int i = 0; i < flips; ++i)
                    broken[int(random() % broken.size())] = char(random() & 0xff);
                ReadImageInfoFromData(broken);
                DecodeImageData(broken);
                if (f == ImageSaveFormat::Jpeg)
                    TransformJpeg(broken, JpegTransform::Rotate180);
            }
        });
    }
    // Empty data and missing files must give an error too.
    EXPECT_FALSE(DecodeImageData(QByteArray()).ok());
    EXPECT_FALSE(ReadImageInfoFromData(QByteArray()).ok());
    EXPECT_FALSE(DecodeImage("/nonexistent/picture.jpg").ok());
    EXPECT_FALSE(ReadImageInfo("/nonexistent/picture.jpg").ok());
}

TEST(Imaging, RawExtensionFallsBackToContent)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QImage picture = TestPicture(64, 48);
    // A JPEG under a RAW name still shows; garbage under a RAW name gives an error.
    const QString jpegAsRaw = dir.filePath("picture.NEF");
    ASSERT_TRUE(TestSupport::WriteFile(jpegAsRaw, Encode(picture, ImageSaveFormat::Jpeg)));
    const DecodeResult d = DecodeImage(jpegAsRaw);
    ASSERT_TRUE(d.ok()) << S(d.error);
    // The codec names what was found in the file, not what its extension promised.
    EXPECT_EQ(d.codec, ImageCodec::Jpeg);
    EXPECT_EQ(ReadImageInfo(jpegAsRaw).width, 64);

    const QString garbage = dir.filePath("broken.cr2");
    ASSERT_TRUE(TestSupport::WriteFile(garbage, QByteArray(5000, '\x17')));
    EXPECT_FALSE(DecodeImage(garbage).ok());
    EXPECT_FALSE(ReadImageInfo(garbage).ok());
    // Calls the RAW decoder directly, so that no fallback to another codec can account for the
    // result.
    EXPECT_FALSE(ImagingDetail::RawDecode({}, QByteArray(5000, '\x17'), {}).ok());
}

TEST(Imaging, EveryOrientationValueIsRead)
{
    const QString dir = TestSupport::CorpusDir() + "/orientation";
    for (int n = 0; n <= 8; ++n) {
        for (const char* kind : { "Landscape", "Portrait" }) {
            const QString file = QStringLiteral("%1/%2_%3.jpg").arg(dir, kind).arg(n);
            const ImageInfo info = ReadImageInfo(file);
            ASSERT_TRUE(info.ok()) << S(file) << S(info.error);
            EXPECT_EQ(info.orientation, n) << S(file); // 0: the tag holds no valid value
            // Stored turned for 5..8: the stored size is the upright size swapped.
            const bool landscapeStored = (std::string(kind) == "Landscape") == (n < 5);
            EXPECT_EQ(info.width > info.height, landscapeStored) << S(file);
        }
    }
}

TEST(Imaging, DecodersRunSideBySide)
{
    // Load workers decode on many threads at once; nothing may be shared between the calls.
    const QImage picture = TestPicture(120, 90);
    std::vector<QByteArray> files;
    for (ImageSaveFormat f : { ImageSaveFormat::Jpeg, ImageSaveFormat::Png, ImageSaveFormat::Tiff,
                               ImageSaveFormat::Bmp })
        files.push_back(Encode(picture, f));
    // Decoded one after the other before the threads start, as the measure for the parallel runs.
    std::vector<QImage> expected;
    for (const QByteArray& bytes : files)
        expected.push_back(DecodeImageData(bytes).image);
    std::vector<std::future<int>> runs;
    for (int t = 0; t < 8; ++t) {
        // The two lists are shared and only read. t is copied, because the loop goes on changing
        // it while the worker runs.
        runs.push_back(std::async(std::launch::async, [&files, &expected, t] {
            // Failures are counted and returned, so the assertions stay on the test's own thread.
            int mismatches = 0;
            for (int round = 0; round < 20; ++round) {
                // Each worker starts at another file, so different codecs overlap in time as well
                // as equal ones.
                const size_t i = size_t(t + round) % files.size();
                DecodeOptions o;
                if (round % 2)
                    o.wantedWidth = o.wantedHeight = 40;
                const DecodeResult d = DecodeImageData(files[i], o);
                // Odd rounds ask for a reduced size and are checked for success alone, since the
                // expected pictures are at full size.
                if (!d.ok() || (round % 2 == 0 && d.image != expected[i]))
                    ++mismatches;
                if (ReadImageInfoFromData(files[i]).width != 120)
                    ++mismatches;
            }
            return mismatches;
        }));
    }
    for (auto& run : runs) {
        ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(run.get(), 0);
    }
}

// A chunk whose length states more than the file holds is refused as its header passes, before
// libpng takes memory for the stated length: the 47-byte file of an iTXt chunk claiming 553 MB,
// and one of a few whole chunks followed by a zTXt claiming 2 GB. Read from memory and from disk,
// the read fails at once and the process grows by no more than a few MB.
TEST(Imaging, PngChunkClaimingMoreThanTheFileHoldsIsRefusedAtOnce)
{
    // 8 bytes of signature and 25 of header chunk make 33.
    const QByteArray header = PngSignature + PngHeaderChunk(1, 1);
    struct Row
    {
        const char* what;
        QByteArray bytes;
    };
    // left(14) keeps the length, the type and the six data bytes and drops the CRC: 33 + 14 = 47
    // bytes. The second file is complete but for its last chunk, which holds 90 bytes and states
    // 0x7FFFFFFF.
    const std::vector<Row> rows {
        { "iTXt of 553 MB", header + PngChunk("iTXt", "abcdef", 553'648'128).left(14) },
        { "zTXt of 2 GB",
          header + PngChunk("pHYs", QByteArray("\0\0\x0b\x13\0\0\x0b\x13\x01", 9))
              + PngChunk("tEXt", "Software\0a camera")
              + PngChunk("zTXt", QByteArray(90, 'z'), 0x7FFFFFFF) },
    };
    ASSERT_EQ(rows[0].bytes.size(), 47);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Row& row : rows) {
        const QString path = dir.filePath(QStringLiteral("claim.png"));
        ASSERT_TRUE(TestSupport::WriteFile(path, row.bytes));
        // Earlier tests may have needed far more memory. Without the reset their peak would hide
        // any growth here.
        ASSERT_TRUE(ResetPeakMemory());
        // Taken after the reset and before the reads, so the difference covers the four calls
        // below.
        const qint64 before = PeakMemoryKb();
        const ImageInfo fromBytes = ReadImageInfoFromData(row.bytes);
        const ImageInfo fromFile = ReadImageInfo(path);
        const DecodeResult decodedBytes = DecodeImageData(row.bytes);
        const DecodeResult decodedFile = DecodeImage(path);
        const qint64 grown = PeakMemoryKb() - before;
        // The signature is intact, so the format is still named although the reading fails.
        EXPECT_EQ(fromBytes.codec, ImageCodec::Png) << row.what;
        EXPECT_FALSE(fromBytes.ok()) << row.what;
        EXPECT_FALSE(fromFile.ok()) << row.what;
        EXPECT_FALSE(decodedBytes.ok()) << row.what;
        EXPECT_FALSE(decodedFile.ok()) << row.what;
        EXPECT_TRUE(fromFile.error.contains(QLatin1String("more bytes than the file holds")))
            << row.what << " " << S(fromFile.error);
        // The peak is counted in KB, so the bound is 4 MB. Memory taken and filled for even one of
        // the claimed lengths would exceed it many times over.
        EXPECT_LT(grown, 4 * 1024) << row.what;
    }
}

// Whole chunks around the picture read as before: text chunks of every kind (which libpng passes
// over), a colour profile and an EXIF block with its orientation.
TEST(Imaging, PngWithTextProfileAndExifChunksReads)
{
    const QImage picture = TestPicture(24, 16);
    ImageSaveOptions options;
    options.iccProfile = QColorSpace(QColorSpace::SRgb).iccProfile();
    const QByteArray plain = Encode(picture, ImageSaveFormat::Png, options);
    // An EXIF block holding only the orientation 6.
    const QByteArray exif("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 26);
    // The signature has 8 bytes and the header chunk 4 + 4 + 13 + 4 = 25. The new chunks go in
    // right behind it, because a PNG must begin with its header chunk.
    const qsizetype afterHeader = 8 + 25;
    // qCompress puts four bytes with the original length before its zlib stream; mid(4) removes
    // them, as PNG expects the bare stream. The two zeros after "Comment" end the keyword and name
    // the compression method. The five zeros in the iTXt chunk end its keyword, mark the text as
    // uncompressed and leave language and translated keyword empty.
    const QByteArray png = plain.left(afterHeader) + PngChunk("tEXt", "Title\0one")
        + PngChunk("zTXt", QByteArray("Comment\0\0", 9) + qCompress("two").mid(4))
        + PngChunk("iTXt", QByteArray("XML:com.adobe.xmp") + QByteArray(5, '\0') + "<x:xmpmeta/>")
        + PngChunk("eXIf", exif) + plain.mid(afterHeader);
    const ImageInfo info = ReadImageInfoFromData(png);
    ASSERT_TRUE(info.ok()) << S(info.error);
    EXPECT_EQ(info.orientation, 6);
    // The profile chunk now comes after the inserted ones and must still be found.
    EXPECT_EQ(info.iccProfile, options.iccProfile);
    const DecodeResult decoded = DecodeImageData(png);
    ASSERT_TRUE(decoded.ok()) << S(decoded.error);
    // PNG is lossless, so the added chunks may not change a single value.
    EXPECT_EQ(MaxDifference(decoded.image, picture), 0);
}
