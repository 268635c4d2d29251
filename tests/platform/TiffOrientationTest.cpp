/*
 * Builds small TIFFs with libtiff, passes their bytes to TurnTiff together with the orientation
 * they carry, and reads the result back to see that pixels, tags and metadata survived. One test
 * follows a 16-bit picture through a quarter turn and a later metadata write, another checks which
 * inputs are refused and how, and the last turns a file whose EXIF directory shares bytes with its
 * pixels. Pictures go through temporary files because libtiff opens them by path, so each writer
 * must be closed before its file is read.
 */
#include "TiffOrientation.h"

#include "Imaging.h"
#include "Metadata.h"
#include "MetadataPatch.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QTemporaryDir>

#include <tiffio.h>

#include <vector>

using namespace Platform;

namespace {

// Owns a libtiff handle and closes it at the end of the scope. For a file being written, closing
// also puts the directory on disk, so the scope has to end before the file is complete. Copying it
// would close the same handle twice.
struct Tiff
{
    TIFF* tif = nullptr;
    ~Tiff()
    {
        if (tif)
            TIFFClose(tif);
    }
};

const char kXmp[] = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta "
                    "xmlns:x='adobe:ns:meta/'><rdf:RDF "
                    "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
                    "xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title>Tower</dc:title>"
                    "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";

// A 16-bit RGB picture, LZW with the horizontal predictor, colour profile, XMP and orientation 8:
// the sample at (x, y) of channel c is x * 1000 + y * 10 + c.
QByteArray Make16Bit(const QString& path, int w, int h, const QByteArray& icc)
{
    {
        Tiff t { TIFFOpen(QFile::encodeName(path).constData(), "w") };
        EXPECT_TRUE(t.tif);
        // TIFFSetField is variadic, so nothing converts the values at the call; each must already
        // have the type its tag expects.
        TIFFSetField(t.tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
        TIFFSetField(t.tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
        TIFFSetField(t.tif, TIFFTAG_BITSPERSAMPLE, uint16_t(16));
        TIFFSetField(t.tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
        TIFFSetField(t.tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t.tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t.tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        // The predictor belongs to the LZW codec, so libtiff knows this tag only after the
        // compression has been set.
        TIFFSetField(t.tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        TIFFSetField(t.tif, TIFFTAG_ORIENTATION, uint16_t(8));
        // The two resolutions differ so that a swap of the axes shows up in the result.
        TIFFSetField(t.tif, TIFFTAG_XRESOLUTION, 300.0f);
        TIFFSetField(t.tif, TIFFTAG_YRESOLUTION, 200.0f);
        TIFFSetField(t.tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t.tif, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.constData());
        // sizeof counts the terminating zero; taking 1 off keeps it out of the packet, which is
        // later compared with the plain text.
        TIFFSetField(t.tif, TIFFTAG_XMLPACKET, uint32_t(sizeof kXmp - 1), kXmp);
        TIFFSetField(t.tif, TIFFTAG_ARTIST, "Anna");
        // One interleaved RGB scanline. The formula gives each sample its own value: (2, 1) in
        // channel 1 holds 2011, and the largest in a 5 x 3 picture is 4022, well inside 16 bits.
        std::vector<uint16_t> row(size_t(w) * 3);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    row[size_t(x) * 3 + c] = uint16_t(x * 1000 + y * 10 + c);
            EXPECT_GE(TIFFWriteScanline(t.tif, row.data(), uint32_t(y), 0), 0);
        }
    }
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

TEST(TiffOrientationTest, TurnKeepsDepthCompressionProfileAndXmp)
{
    QTemporaryDir dir;
    // Unequal sides make a missing swap of width and height visible.
    const int w = 5, h = 3;
    const QByteArray icc = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    const QByteArray source = Make16Bit(dir.filePath(QStringLiteral("in.tif")), w, h, icc);

    const TiffTurnResult turned = TurnTiff(source, 8);
    ASSERT_TRUE(turned.ok()) << turned.error.toStdString();
    const QString outPath = dir.filePath(QStringLiteral("out.tif"));
    {
        // The inner scope closes the file, flushing its data before libtiff opens the same path.
        QFile out(outPath);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(turned.data);
    }
    Tiff t { TIFFOpen(QFile::encodeName(outPath).constData(), "r") };
    ASSERT_TRUE(t.tif);
    uint32_t ow = 0, oh = 0;
    uint16_t bps = 0, compression = 0, predictor = 0, orientation = 0;
    float xres = 0, yres = 0;
    TIFFGetField(t.tif, TIFFTAG_IMAGEWIDTH, &ow);
    TIFFGetField(t.tif, TIFFTAG_IMAGELENGTH, &oh);
    TIFFGetField(t.tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetField(t.tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(t.tif, TIFFTAG_PREDICTOR, &predictor);
    TIFFGetField(t.tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetField(t.tif, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(t.tif, TIFFTAG_YRESOLUTION, &yres);
    // A quarter turn swaps the sides: 5 x 3 stored becomes 3 x 5 upright.
    EXPECT_EQ(ow, uint32_t(h));
    EXPECT_EQ(oh, uint32_t(w));
    EXPECT_EQ(bps, 16);
    EXPECT_EQ(compression, COMPRESSION_LZW);
    EXPECT_EQ(predictor, PREDICTOR_HORIZONTAL);
    // The pixels are now upright, so keeping 8 would make a viewer turn them a second time.
    EXPECT_EQ(orientation, 1);
    // The resolutions follow their axes: the 300 that ran across the stored picture now runs down.
    EXPECT_FLOAT_EQ(xres, 200.0f);
    EXPECT_FLOAT_EQ(yres, 300.0f);
    uint32_t count = 0;
    void* data = nullptr;
    // libtiff hands back a pointer into memory owned by the handle, valid while t is open and not
    // to be freed here.
    ASSERT_TRUE(TIFFGetField(t.tif, TIFFTAG_ICCPROFILE, &count, &data));
    EXPECT_EQ(QByteArray(static_cast<const char*>(data), int(count)), icc);
    ASSERT_TRUE(TIFFGetField(t.tif, TIFFTAG_XMLPACKET, &count, &data));
    EXPECT_EQ(QByteArray(static_cast<const char*>(data), int(count)), QByteArray(kXmp));
    char* artist = nullptr;
    ASSERT_TRUE(TIFFGetField(t.tif, TIFFTAG_ARTIST, &artist));
    EXPECT_STREQ(artist, "Anna");

    // Orientation 8: the upright (x, y) shows the stored (w - 1 - y, x).
    std::vector<uint16_t> row(size_t(ow) * 3);
    // Rows are read from the top in order, since libtiff gives no random access to scanlines
    // inside a compressed strip.
    for (uint32_t y = 0; y < oh; ++y) {
        ASSERT_GE(TIFFReadScanline(t.tif, row.data(), y, 0), 0);
        for (uint32_t x = 0; x < ow; ++x) {
            // For upright (1, 0) this gives stored (4, 1), whose channel 1 sample is 4 * 1000 + 1
            // * 10 + 1 = 4011.
            const int sx = w - 1 - int(y), sy = int(x);
            EXPECT_EQ(row[x * 3 + 1], uint16_t(sx * 1000 + sy * 10 + 1)) << x << "," << y;
        }
    }

    // Writing the EXIF and IPTC blocks afterwards keeps the XMP packet.
    FileMetadata record;
    ASSERT_TRUE(ReadMetadata(source, record));
    // The record was read from the source and still carries orientation 8, which must not be
    // written onto pixels that are already turned.
    record.SetExifOrientation(1);
    record.SetIptcText(2, 25, QStringLiteral("k"));
    QByteArray withMeta;
    QString error;
    ASSERT_TRUE(WriteMetadata(turned.data, record, true, true, withMeta, &error))
        << error.toStdString();
    FileMetadata back;
    ASSERT_TRUE(ReadMetadata(withMeta, back));
    EXPECT_EQ(back.XmpText(QStringLiteral("dc:title")), QStringLiteral("Tower"));
    EXPECT_EQ(back.ExifOrientation(), 1);
    // The width is still the turned one, 3, so the metadata write has kept the new dimensions.
    EXPECT_EQ(ReadImageInfoFromData(withMeta).width, h);
}

TEST(TiffOrientationTest, FormsItCannotKeepAreRefused)
{
    // Unreadable bytes are an ordinary failure without notPossible; that flag separates a refusal
    // from an error. Empty input with orientation 1 falls on the refusal side.
    EXPECT_FALSE(TurnTiff(QByteArray("not a tiff"), 6).ok());
    EXPECT_FALSE(TurnTiff(QByteArray("not a tiff"), 6).notPossible);
    EXPECT_TRUE(TurnTiff(QByteArray(), 1).notPossible);
    // A JPEG-compressed TIFF is left alone.
    QImage img(16, 16, QImage::Format_RGB888);
    img.fill(Qt::red);
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        ImageSaveOptions options;
        options.tiffCompression = TiffCompression::Jpeg;
        // EncodeImage returns an error text, so empty means success.
        ASSERT_TRUE(EncodeImage(img, ImageSaveFormat::Tiff, &buffer, options).isEmpty());
    }
    const TiffTurnResult r = TurnTiff(bytes, 6);
    EXPECT_TRUE(r.notPossible);
    EXPECT_TRUE(r.data.isEmpty());
}

// An 8-bit RGB TIFF of one strip, orientation 2, whose EXIF directory lies inside its strip: the
// directory (one entry, the pixel width) stands at the start of the first row, the rest of the
// picture is white. Turning writes the mirrored rows, white where the directory stood.
QByteArray MakeStripCoveringExifDirectory(const QString& path, int w, int h, quint32* exifAt)
{
    {
        Tiff t { TIFFOpen(QFile::encodeName(path).constData(), "w") };
        EXPECT_TRUE(t.tif);
        TIFFSetField(t.tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
        TIFFSetField(t.tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
        TIFFSetField(t.tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
        TIFFSetField(t.tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
        TIFFSetField(t.tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t.tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // Without compression the strip's bytes are the samples themselves, so overwriting some of
        // them changes pixels but leaves the strip decodable.
        TIFFSetField(t.tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(t.tif, TIFFTAG_ORIENTATION, uint16_t(2));
        // As many rows per strip as the picture has puts everything into one strip, 16 * 3 * 4 =
        // 192 bytes for the 16 x 4 picture used below.
        TIFFSetField(t.tif, TIFFTAG_ROWSPERSTRIP, uint32_t(h));
        std::vector<uint8_t> row(size_t(w) * 3, 0xFF);
        for (int y = 0; y < h; ++y)
            EXPECT_GE(TIFFWriteScanline(t.tif, row.data(), uint32_t(y), 0), 0);
    }
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    ExifPatcher p;
    EXPECT_TRUE(p.Load(file.readAll()));
    // The strip's start in the file becomes the place of the EXIF directory.
    const auto strip = p.Integer(ExifIfd::Image, 0x111);
    EXPECT_TRUE(strip);
    *exifAt = strip.value_or(0);
    // The directory takes 18 bytes: the entry count, tag and type as 16-bit numbers, then the
    // value count, the width and a zero for no next directory as 32-bit ones. That covers the
    // first 6 pixels of the row, so w must be at least 6 for it to fit there.
    const QByteArray directory
        = p.Encode16({ 1, 0xa002, ExifLong }) + p.Encode32({ 1, quint32(w), 0 });
    EXPECT_TRUE(p.Overwrite(*exifAt, directory));
    EXPECT_TRUE(p.Set(ExifIfd::Image, 0x8769, ExifLong, 1, p.Encode32({ *exifAt })));
    // Reading the width back proves that the new pointer leads to the directory inside the strip.
    EXPECT_EQ(p.Integer(ExifIfd::Photo, 0xa002), quint32(w));
    return p.Bytes();
}

// The turn of a TIFF whose strip covers its EXIF directory reads nothing outside its bytes, and
// gives either nothing or a whole TIFF, upright, whose pixels are the mirrored picture; what it
// gives keeps the EXIF directory.
TEST(TiffOrientationTest, StripCoveringTheExifDirectoryTurnsWholeOrNotAtAll)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int w = 16, h = 4;
    quint32 exifAt = 0;
    const QByteArray source
        = MakeStripCoveringExifDirectory(dir.filePath(QStringLiteral("in.tif")), w, h, &exifAt);
    const DecodeResult before = DecodeImageData(source);
    ASSERT_TRUE(before.ok()) << before.error.toStdString();

    const TiffTurnResult turned = TurnTiff(source, 2);
    // Refusing is an accepted outcome too, provided that no partial data comes with it.
    if (!turned.ok()) {
        EXPECT_TRUE(turned.data.isEmpty());
        return;
    }
    const ImageInfo info = ReadImageInfoFromData(turned.data);
    ASSERT_TRUE(info.ok()) << info.error.toStdString();
    EXPECT_EQ(info.codec, ImageCodec::Tiff);
    EXPECT_EQ(QSize(info.width, info.height), QSize(w, h));
    EXPECT_LE(info.orientation, 1);
    const DecodeResult after = DecodeImageData(turned.data);
    ASSERT_TRUE(after.ok()) << after.error.toStdString();
    // Orientation 2 is a left-right flip, so the size stays 16 x 4 and column x moves to 15 - x.
    EXPECT_EQ(after.image, before.image.mirrored(true, false));
    ExifPatcher p;
    ASSERT_TRUE(p.Load(turned.data));
    // The width entry must still be reachable after the pixels around the old directory were
    // rewritten.
    EXPECT_EQ(p.Integer(ExifIfd::Photo, 0xa002), quint32(w));
}

} // namespace
