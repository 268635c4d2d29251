// Makes the seed files of the fuzz targets whose formats the pictures in tests/data do not cover:
// PNG, JPEG 2000, DNG, DICOM, movies of one flat colour, the pictures of Qt's plug-ins, colour
// profiles, pictures with EXIF, IPTC and XMP in every format whose structure the metadata layer
// walks itself, settings hives, preset files, cache thumbnails, mount tables and hand-over
// messages, each into a folder named after its target below the folder given. The extension
// byte of the Qt plug-in target's seeds is written here; the steering bytes of the targets that
// take them before or after the file (tiff, exif_edit, transform_jpeg, thumb_cache_record) are
// added by scripts/fuzz, to these seeds and to the files of tests/data alike.
//
//     cv_fuzz_seeds OUTPUT_FOLDER

#include "FuzzSupport.h"
#include "HandOver.h"
#include "Imaging.h"
#include "IniFile.h"
#include "MediaFixtures.h"
#include "Metadata.h"
#include "ReaderPrivate.h"
#include "Registry.h"

#include "CV_Engine.h"
#include "CV_Types.h"
#include "KVRComps_ThumbsBrowser_DB.h"

#include <QBuffer>
#include <QColor>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QImageWriter>

#include <cstdio>
#include <cstring>

#include <exiv2/exiv2.hpp>
#include <lcms2.h>
#include <zlib.h>

using namespace Platform;

namespace {

// The output folder as an absolute path ending in "/". main sets it before the first Save, which
// joins target names to it without a separator of its own.
QString gOut;

// Makes the target's folder when it is missing and replaces a file of the same name. An empty
// array still makes an empty file, so a caller that wants no seed for a failed encoding has to
// test for it first, as SaveQt does.
bool Save(const char* target, const QString& name, const QByteArray& bytes)
{
    const QString folder = gOut + QLatin1String(target) + QLatin1Char('/');
    QDir().mkpath(folder);
    QFile file(folder + name);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

// Red rises from left to right and green from top to bottom: at w = 16, x = 5 gives 255 * 5 / 15 =
// 85. Both sides must be at least 2, because the ramps divide by w - 1 and h - 1. Alpha stays
// between 128 and 255, so formats that keep it get varied but never fully clear pixels.
QImage Gradient(int w, int h, QImage::Format format)
{
    QImage img(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixelColor(x, y, QColor(255 * x / (w - 1), 255 * y / (h - 1), (x * y) % 256,
                                           128 + x % 128));
    return img.convertToFormat(format);
}

QByteArray Encode(const QImage& image, ImageSaveFormat format, const ImageSaveOptions& options = {})
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadWrite); // TIFF reads back what it wrote
    // A non-empty answer counts as failure and gives an empty array, even if part of the picture
    // already went into the buffer.
    if (!EncodeImage(image, format, &buffer, options).isEmpty())
        return {};
    return bytes;
}

// A file that cannot be opened and a file with no bytes both give an empty array; callers cannot
// tell them apart.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray Jpeg2000(const QImage& picture, bool jp2)
{
    // The writer takes a path, so the picture goes through a file. Each call uses the same name,
    // which works because the bytes are read back before the function returns.
    const QString path = FuzzSupport::Root() + QStringLiteral("files/seed.j2");
    return TestSupport::WriteJpeg2000(path, picture, jp2, 3) ? ReadAll(path) : QByteArray();
}

// Writes tag, two-letter type, 16-bit length and value, low bytes first. This suits only types
// with the short length form and values under 64 KiB; a sequence (SQ) has a longer header and is
// written by hand in Dicom.
void AppendDicomElement(QByteArray& out, quint16 group, quint16 element, const char* vr,
                        QByteArray value)
{
    auto put16 = [&](quint16 v) {
        out.append(char(v & 0xFF));
        out.append(char(v >> 8));
    };
    put16(group);
    put16(element);
    out.append(vr, 2);
    if (value.size() % 2)
        value.append(std::strcmp(vr, "UI") == 0 ? '\0' : ' ');
    put16(quint16(value.size()));
    out.append(value);
}

QByteArray Dicom()
{
    QByteArray file(128, '\0');
    file.append("DICM");
    // This identifier names the explicit, little-endian form, so it has to agree with the way
    // AppendDicomElement lays out what follows.
    AppendDicomElement(file, 0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
    AppendDicomElement(file, 0x0008, 0x0060, "CS", "OT");
    // The sequence and the item inside it both carry the undefined length FFFFFFFF. A reader finds
    // their ends only by the two delimiters written after the nested element: the item's first,
    // then the sequence's.
    file.append(QByteArray("\x08\x00\x40\x11SQ\0\0\xFF\xFF\xFF\xFF", 12));
    file.append(QByteArray("\xFE\xFF\x00\xE0\xFF\xFF\xFF\xFF", 8));
    AppendDicomElement(file, 0x0008, 0x1150, "UI", "1.2.3.4");
    file.append(QByteArray("\xFE\xFF\x0D\xE0\0\0\0\0", 8));
    file.append(QByteArray("\xFE\xFF\xDD\xE0\0\0\0\0", 8));
    // An odd group number marks a private element. It stands between groups 0008 and 0010 because
    // the tags of a data set ascend.
    AppendDicomElement(file, 0x0009, 0x0010, "LO", "ACME PRIVATE");
    AppendDicomElement(file, 0x0010, 0x0010, "PN", "Rossi^Mario");
    // A binary value, not text: the number 16 with its low byte first. The explicit length keeps
    // the zero byte.
    AppendDicomElement(file, 0x0028, 0x0010, "US", QByteArray("\x10\x00", 2));
    return file;
}

// A snapshot of the hive file as it is on disk at the call, so the place of each call in Settings
// decides what its seed holds.
QByteArray HiveText()
{
    return ReadAll(DefaultHivePath());
}

QByteArray Be32(quint32 v)
{
    // The highest byte comes first: i = 0 shifts by 24, i = 3 by 0, so 108 becomes 00 00 00 6C.
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char((v >> (24 - 8 * i)) & 0xFF);
    return out;
}

QByteArray Le16(quint16 v)
{
    return QByteArray { char(v & 0xFF), char(v >> 8) };
}

QByteArray Le32(quint32 v)
{
    return Le16(quint16(v & 0xFFFF)) + Le16(quint16(v >> 16));
}

// The picture with EXIF (orientation 6, a date, GPS), IPTC where the format takes it, and an XMP
// packet, written by exiv2 in the form exiv2 gives the format; empty when exiv2 refuses.
QByteArray WithMetadata(const QByteArray& picture)
{
    // Lets a failed encoding pass through as empty, so callers can nest the encoder call without a
    // test of their own.
    if (picture.isEmpty())
        return {};
    try {
        auto image = Exiv2::ImageFactory::open(
            reinterpret_cast<const Exiv2::byte*>(picture.constData()), long(picture.size()));
        if (!image.get())
            return {};
        // Reads what the picture already holds before anything is added, since writeMetadata
        // stores the image object's whole set and would otherwise drop it.
        image->readMetadata();
        if (image->supportsMetadata(Exiv2::mdExif)) {
            Exiv2::ExifData& exif = image->exifData();
            exif["Exif.Image.Make"] = std::string("Corvella");
            exif["Exif.Image.Model"] = std::string("Seed 1");
            // The cast picks exiv2's 16-bit assignment, the type this tag has in EXIF; a plain int
            // would not say which integer type is meant.
            exif["Exif.Image.Orientation"] = uint16_t(6);
            exif["Exif.Photo.DateTimeOriginal"] = std::string("2008:05:30 15:56:01");
            exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 60);
            exif["Exif.GPSInfo.GPSLatitudeRef"] = std::string("N");
            // exiv2 parses this text into three fractions: 45 degrees, 30 minutes, 0 seconds.
            exif["Exif.GPSInfo.GPSLatitude"] = std::string("45/1 30/1 0/1");
        }
        if (image->supportsMetadata(Exiv2::mdIptc)) {
            Exiv2::IptcData& iptc = image->iptcData();
            iptc["Iptc.Application2.Caption"] = std::string("A seed");
            iptc["Iptc.Application2.Keywords"] = std::string("seed");
        }
        if (image->supportsMetadata(Exiv2::mdXmp)) {
            Exiv2::XmpData& xmp = image->xmpData();
            // The title is a language alternative in XMP; the prefix names the language entry that
            // the rest of the text goes to.
            xmp["Xmp.dc.title"] = std::string("lang=\"x-default\" Seed");
            xmp["Xmp.xmp.Rating"] = std::string("3");
            xmp["Xmp.tiff.Orientation"] = std::string("6");
        }
        // Writes into the image's own memory stream, not into the caller's array, so the result
        // has to be copied out of io().
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        // The stream's position after a write is not the start, or need not be; without the seek
        // the read below could come up short and the seed would be lost.
        io.seek(0, Exiv2::BasicIo::beg);
        QByteArray out(qsizetype(io.size()), '\0');
        if (io.read(reinterpret_cast<Exiv2::byte*>(out.data()), long(out.size())) != long(out.size()))
            return {};
        return out;
    } catch (const std::exception&) {
        // A format or tag that exiv2 refuses costs this one picture; the run goes on with the
        // next.
        return {};
    }
}

// A PNG chunk: length, type, data and checksum.
QByteArray PngChunk(const char* type, const QByteArray& body)
{
    // The checksum covers type and body but not the length, and the length counts the body alone.
    // Both are therefore taken from different arrays: a body of 10 bytes gives a length of 10 and
    // a checksum over 14.
    QByteArray typed = QByteArray(type, 4) + body;
    const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(typed.constData()),
                            uInt(typed.size()));
    return Be32(quint32(body.size())) + typed + Be32(quint32(crc));
}

// A Photoshop file of w x h RGB pixels, uncompressed, with no resources.
QByteArray Psd(int w, int h)
{
    QByteArray file("8BPS");
    file += QByteArray("\x00\x01", 2) + QByteArray(6, '\0');
    file += QByteArray("\x00\x03", 2); // channels
    // Height comes before width in this header.
    file += Be32(quint32(h)) + Be32(quint32(w));
    file += QByteArray("\x00\x08\x00\x03", 4); // depth 8, RGB
    file += Be32(0) + Be32(0) + Be32(0); // colour mode data, resources, layers
    file += QByteArray("\x00\x00", 2); // raw planes
    // The planes follow one another, the whole of one channel before the next. The factor c + 3
    // gives each its own slope: pixel 10 is 30, 40 and 50 in the three planes.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < w * h; ++i)
            file += char((i * (c + 3)) & 0xFF);
    return file;
}

// A Minolta raw: the MRM header, a PRD block and the TTW block holding a TIFF structure, then a
// few bytes standing for the sensor data.
QByteArray Mrw(const QByteArray& tiff)
{
    // The block names begin with a zero byte, so each literal needs its length of 4. The size in
    // the file header counts both blocks with their 8-byte heads, here 32 + 8 + the TIFF's size,
    // but not the 64 bytes after them.
    QByteArray blocks = QByteArray("\0PRD", 4) + Be32(24) + QByteArray(24, '\0');
    blocks += QByteArray("\0TTW", 4) + Be32(quint32(tiff.size())) + tiff;
    return QByteArray("\0MRM", 4) + Be32(quint32(blocks.size())) + blocks + QByteArray(64, '\x55');
}

// A Fujifilm raw: its header, the embedded JPEG (an EXIF segment first) and the TIFF part (or a
// bare sensor stream) where the header's offsets say.
QByteArray Raf(const QByteArray& jpegWithExif, const QByteArray& tiffOrStream)
{
    QByteArray file("FUJIFILMCCD-RAW 0201FF383501");
    file += QByteArray("Seed 1").leftJustified(32, '\0');
    file = file.leftJustified(84, '\0');
    // The header is padded to 84 bytes and followed by six 4-byte numbers: 84 + 24 = 108, the
    // first byte after them. A number added to or taken from the header has to change this offset
    // too.
    const quint32 jpeg = 108;
    // The second part starts where the JPEG ends: with a JPEG of 1000 bytes, at 1108.
    const quint32 cfa = jpeg + quint32(jpegWithExif.size());
    file += Be32(jpeg) + Be32(quint32(jpegWithExif.size()));
    file += Be32(0) + Be32(0);
    file += Be32(cfa) + Be32(quint32(tiffOrStream.size()));
    return file + jpegWithExif + tiffOrStream;
}

// A JPEG whose first segment is an EXIF segment holding `tiff` (a TIFF structure), then the
// segments of `jpeg` but its JFIF one.
QByteArray JpegWithExifFirst(const QByteArray& jpeg, const QByteArray& tiff)
{
    // Drops the two-byte start marker, which is written again in front of the new segment.
    QByteArray rest = jpeg.mid(2);
    // E0 marks the JFIF segment. Its length counts its own two bytes but not the marker, so a
    // length of 16 means 18 bytes to skip. The casts matter where char is signed: E0 would compare
    // as a negative number.
    if (rest.size() > 4 && quint8(rest[1]) == 0xE0)
        rest = rest.mid(2 + ((quint8(rest[2]) << 8) | quint8(rest[3])));
    // The length written below adds 2 for the length field itself, and it has only 16 bits, so the
    // body may hold at most 65533 bytes.
    const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
    return QByteArray("\xFF\xD8\xFF\xE1", 4) + char((body.size() + 2) >> 8)
        + char((body.size() + 2) & 0xFF) + body + rest;
}

QByteArray WebP(const QImage& picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "webp");
    // When Qt has no WebP writer the result is empty, and WithMetadata hands that on.
    return writer.write(picture) ? bytes : QByteArray();
}

// Pictures with EXIF, IPTC and XMP in every format whose structure the metadata layer walks
// itself before exiv2 reads it.
void MetadataFormats()
{
    const QImage picture = Gradient(16, 12, QImage::Format_RGB888);
    const QByteArray jpeg = WithMetadata(Encode(picture, ImageSaveFormat::Jpeg));
    const QByteArray png = WithMetadata(Encode(picture, ImageSaveFormat::Png));
    ImageSaveOptions plain;
    // Uncompressed, as this TIFF also serves below as the structure inside the raw formats and the
    // PNG chunk.
    plain.tiffCompression = TiffCompression::None;
    const QByteArray tiff = WithMetadata(Encode(picture, ImageSaveFormat::Tiff, plain));
    const QByteArray files[][2] = {
        { "tagged.jpg", jpeg },
        { "tagged.png", png },
        { "tagged.tif", tiff },
        { "tagged.webp", WithMetadata(WebP(picture)) },
        { "tagged.psd", WithMetadata(Psd(8, 6)) },
        { "tagged.jp2", WithMetadata(Jpeg2000(picture, true)) },
    };
    for (const auto& f : files) {
        Save("metadata", QString::fromLatin1(f[0]), f[1]);
        // The JPEG and the TIFF also go to the target that edits EXIF.
        if (f[0].endsWith(".jpg") || f[0].endsWith(".tif"))
            Save("exif_edit", QString::fromLatin1(f[0]), f[1]);
    }
    if (tiff.size() > 4) {
        QByteArray orf = tiff;
        // Bytes 2 and 3, after the byte-order mark, hold the TIFF's magic number; "RO" in their
        // place makes it an Olympus raw. The change is made on a copy because the seeds after it
        // still need the plain TIFF.
        orf.replace(2, 2, "RO");
        Save("metadata", QStringLiteral("tagged.orf"), orf);
        Save("metadata", QStringLiteral("tagged.mrw"), Mrw(tiff));
        // Starts from an untagged JPEG, so the segment put in here is its only EXIF.
        const QByteArray inner = JpegWithExifFirst(Encode(picture, ImageSaveFormat::Jpeg), tiff);
        Save("metadata", QStringLiteral("tagged.raf"), Raf(inner, tiff));
        Save("metadata", QStringLiteral("bare-stream.raf"), Raf(inner, QByteArray(256, '\x33')));
        // A PNG's signature takes 8 bytes and its header chunk 25 (4 length, 4 type, 13 data, 4
        // checksum), so a chunk may be inserted at byte 33.
        if (png.size() > 33) {
            // The EXIF chunk, right after the header, in place of the raw profile.
            const QByteArray plainPng = Encode(picture, ImageSaveFormat::Png);
            Save("metadata", QStringLiteral("exif-chunk.png"),
                 plainPng.left(33) + PngChunk("eXIf", tiff) + plainPng.mid(33));
        }
    }
}

// Solid frames of even and odd sizes in the encoders the readers meet most.
void Movies()
{
    struct Clip
    {
        int w, h;
        const char* encoder;
        const char* container;
        const char* name;
    };
    // The two clips with odd sides use mpeg4 and mjpeg; the libx264 ones keep even sides, which
    // that encoder needs for 4:2:0 colour.
    const Clip clips[] = {
        { 2, 2, "libx264", "mp4", "flat-2x2.mp4" },
        { 121, 91, "mpeg4", "avi", "flat-121x91.avi" },
        { 216, 384, "libx264", "mp4", "flat-216x384.mp4" },
        { 426, 240, "libx264", "matroska", "flat-426x240.mkv" },
        { 33, 17, "mjpeg", "mov", "flat-33x17.mov" },
    };
    const QString files = FuzzSupport::Root() + QStringLiteral("files/");
    for (const Clip& c : clips) {
        TestSupport::MovieSpec spec;
        spec.width = c.w;
        spec.height = c.h;
        spec.encoder = c.encoder;
        spec.container = c.container;
        const QString path = files + QLatin1String(c.name);
        // A clip that cannot be written is left out without stopping the others. One movie feeds
        // both movie targets.
        if (TestSupport::WriteMovie(path, spec)) {
            const QByteArray movie = ReadAll(path);
            Save("movie_frame", QLatin1String(c.name), movie);
            Save("movie_info", QLatin1String(c.name), movie);
        }
    }
}

// The extension byte of the Qt plug-in target, in its order of extensions.
char QtExtensionByte(const char* extension)
{
    // The position in this list is the byte, so "gif" is 0 and "webp" is 3. The target reads the
    // byte by the same order; an entry put in the middle would turn later seeds into other
    // formats.
    static const char* const order[] = { "gif", "bmp", "dib", "webp", "tga", "ico", "cur",
                                         "pbm", "pgm", "ppm", "xbm", "xpm", "wbmp", "icns",
                                         "mng", "svg" };
    for (size_t i = 0; i < std::size(order); ++i) {
        if (std::strcmp(order[i], extension) == 0)
            return char(i);
    }
    // No entry matches, so the byte is 16, one past the last index. SaveQt passes an empty
    // extension to get it.
    return char(std::size(order)); // bytes in memory
}

void SaveQt(const char* extension, const QByteArray& bytes)
{
    // A format Qt cannot write gives no bytes; leaving here avoids a seed made of the extension
    // byte alone.
    if (bytes.isEmpty())
        return;
    Save("qt_plugins", QStringLiteral("picture.") + QLatin1String(extension),
         QtExtensionByte(extension) + bytes);
    // The same bytes from memory, as an EXIF thumbnail or a device picture comes.
    Save("qt_plugins", QStringLiteral("memory.") + QLatin1String(extension),
         QtExtensionByte("") + bytes);
}

QByteArray QtWritten(const QImage& picture, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format has to be named, since a buffer has no file name to take it from.
    QImageWriter writer(&buffer, format);
    return writer.write(picture) ? bytes : QByteArray();
}

void QtPictures()
{
    const QImage colour = Gradient(13, 7, QImage::Format_RGBA8888);
    for (const char* format : { "bmp", "ico", "cur", "ppm", "xpm", "webp", "icns" })
        SaveQt(format, QtWritten(colour, format));
    // The grey and the black-and-white formats get a picture already reduced to their depth, so
    // the writer has no colours to convert.
    SaveQt("pgm", QtWritten(colour.convertToFormat(QImage::Format_Grayscale8), "pgm"));
    const QImage mono = colour.convertToFormat(QImage::Format_Mono);
    for (const char* format : { "pbm", "xbm", "wbmp" })
        SaveQt(format, QtWritten(mono, format));
    // A GIF of 2 x 2 pixels in two frames, and TARGA files plain and run-length coded.
    const QByteArray frame = QByteArray("\x2C\0\0\0\0\x02\0\x02\0\0\x02\x02\x44\x01\0", 15);
    // Each literal is given with its length, because a C string would end at the first zero byte.
    // Both frames use the same pixels, each after its own control block.
    SaveQt("gif", QByteArray("GIF89a\x02\0\x02\0\x80\0\0", 13)
                      + QByteArray("\0\0\0\xFF\xFF\xFF", 6)
                      + QByteArray("\x21\xF9\x04\x04\x0A\0\0\0", 8) + frame
                      + QByteArray("\x21\xF9\x04\x04\x0A\0\0\0", 8) + frame + ";");
    QByteArray tga = QByteArray("\0\0\x02", 3) + QByteArray(9, '\0') + Le16(3) + Le16(2)
        + QByteArray("\x18\x20", 2);
    for (int i = 0; i < 6; ++i)
        tga += QByteArray("\x10\x80\xF0", 3);
    SaveQt("tga", tga);
    QByteArray rle = QByteArray("\0\0\x0A", 3) + QByteArray(9, '\0') + Le16(3) + Le16(2)
        + QByteArray("\x20\x28", 2);
    rle += QByteArray("\x82\x10\x80\xF0\xFF", 5) + QByteArray("\x02", 1)
        + QByteArray(12, '\x40');
    SaveQt("tga", rle);
    SaveQt("svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"12\" height=\"8\">"
                  "<rect x=\"1\" y=\"1\" width=\"10\" height=\"6\" fill=\"#c04020\"/>"
                  "<text x=\"2\" y=\"7\" font-size=\"6\">A</text></svg>");
}

// Takes over the profile and closes it whether or not it could be saved, so callers may pass a
// fresh handle straight in. A null handle gives an empty array.
QByteArray SavedProfile(cmsHPROFILE profile)
{
    QByteArray bytes;
    cmsUInt32Number size = 0;
    // The first call has no buffer and only asks for the size; the second fills an array of that
    // size.
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(qsizetype(size));
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size))
            bytes.clear();
    }
    if (profile)
        cmsCloseProfile(profile);
    return bytes;
}

void ColourProfiles()
{
    Save("convert_srgb", "srgb.icc", SavedProfile(cmsCreate_sRGBProfile()));
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    Save("convert_srgb", "grey.icc", SavedProfile(cmsCreateGrayProfile(cmsD50_xyY(), gamma)));
    cmsUInt16Number table[17];
    // A square curve in 17 steps: entry 8 is 65535 * 0.5 * 0.5, cut to 16383. It gives a profile
    // with a curve stored as a table beside the one with a plain gamma.
    for (int i = 0; i < 17; ++i)
        table[i] = cmsUInt16Number(65535.0 * (i / 16.0) * (i / 16.0));
    cmsToneCurve* tabulated = cmsBuildTabulatedToneCurve16(nullptr, 17, table);
    cmsCIExyYTRIPLE primaries = { { 0.64, 0.33, 1 }, { 0.21, 0.71, 1 }, { 0.15, 0.06, 1 } };
    // One curve stands for all three channels, so it is freed once below, after the profile has
    // been saved.
    cmsToneCurve* curves[3] = { tabulated, tabulated, tabulated };
    Save("convert_srgb", "tabulated.icc",
         SavedProfile(cmsCreateRGBProfile(cmsD50_xyY(), &primaries, curves)));
    Save("convert_srgb", "lab.icc", SavedProfile(cmsCreateLab4Profile(nullptr)));
    cmsFreeToneCurve(gamma);
    cmsFreeToneCurve(tabulated);
    // The same kind of data from Qt's profile writer instead of lcms2. The number in the name is
    // Qt's enum value.
    for (const auto space : { QColorSpace::AdobeRgb, QColorSpace::DisplayP3,
                              QColorSpace::ProPhotoRgb })
        Save("convert_srgb", QStringLiteral("qt-%1.icc").arg(int(space)),
             QColorSpace(space).iccProfile());
}

// Cache thumbnails as the cache codes them, and the other forms a frame header may take.
void CodedThumbs()
{
    // The object is given no folder and is not started; only its thumbnail encoder is used.
    TThumbsBrowser_DB cache;
    Save("jpeg_frame_size", "thumb.jpg", cache.EncodeThumb(Gradient(100, 75, QImage::Format_RGB888)));
    Save("jpeg_frame_size", "odd.jpg", cache.EncodeThumb(Gradient(33, 161, QImage::Format_RGB888)));
    ImageSaveOptions progressive;
    // A progressive JPEG announces its size in a frame header with another marker than a baseline
    // one.
    progressive.jpegProgressive = true;
    Save("jpeg_frame_size", "progressive.jpg",
         Encode(Gradient(40, 30, QImage::Format_RGB888), ImageSaveFormat::Jpeg, progressive));
    ImageSaveOptions grey;
    // Grey leaves a single component, so the frame header is shorter than that of a colour
    // picture.
    grey.jpegSubsampling = JpegSubsampling::Gray;
    Save("jpeg_frame_size", "grey.jpg",
         Encode(Gradient(24, 24, QImage::Format_Grayscale8), ImageSaveFormat::Jpeg, grey));
}

// Pictures the lossless turn meets: sides on and off the block grid, each subsampling, and a
// camera's EXIF with an orientation.
void TurnPictures()
{
    const JpegSubsampling kinds[] = { JpegSubsampling::S420, JpegSubsampling::S422,
                                      JpegSubsampling::S444, JpegSubsampling::Gray };
    for (const JpegSubsampling kind : kinds) {
        ImageSaveOptions options;
        options.jpegSubsampling = kind;
        // With 4:2:0 colour the smallest unit is 16 x 16 pixels. 32 x 16 is two whole units; 35 x
        // 21 leaves 3 columns and 5 rows over, edges that a lossless turn cannot simply move as
        // blocks.
        for (const QSize size : { QSize(32, 16), QSize(35, 21) }) {
            const QByteArray jpeg
                = Encode(Gradient(size.width(), size.height(), QImage::Format_RGB888),
                         ImageSaveFormat::Jpeg, options);
            Save("transform_jpeg",
                 QStringLiteral("turn-%1-%2x%3.jpg").arg(int(kind)).arg(size.width()).arg(size.height()),
                 jpeg);
        }
    }
    Save("transform_jpeg", "tagged.jpg",
         WithMetadata(Encode(Gradient(32, 16, QImage::Format_RGB888), ImageSaveFormat::Jpeg)));
}

void MountTables()
{
    // Lines in the form of the kernel's mountinfo. The doubled backslashes put the escapes
    // themselves into the file: \040 is a space, \011 a tab, \134 a backslash, \303\251 an
    // accented letter in UTF-8. The fields before the lone "-" vary in number (none, one or two),
    // so a parser has to look for the dash. The line with /DCIM is a bind mount, whose root is a
    // folder inside the file system.
    Save("mount_table", "table.txt",
         "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
         "27 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
         "40 27 8:17 / /media/me/MY\\040CARD rw,nosuid,nodev shared:100 master:7 - vfat /dev/sdb1 rw\n"
         "41 27 11:0 / /media/me/DVD ro - iso9660 /dev/sr0 ro\n"
         "42 27 0:50 / /mnt/nas rw - nfs4 server:/export rw\n"
         "43 27 0:51 / /mnt/ssh rw - fuse.sshfs me@host: rw\n"
         "46 27 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
         "48 27 0:60 / /media/me/Btr rw - btrfs /dev/sdb1 rw\n"
         "49 27 8:17 /DCIM /home/me/bound rw - vfat /dev/sdb1 rw\n"
         "53 27 8:49 / /media/me/caf\\303\\251\\011tab\\134back rw - vfat /dev/sdd1 rw\n");
    // Taken from the running system, so this seed differs between machines and runs.
    Save("mount_table", "this-machine.txt", ReadAll(QStringLiteral("/proc/self/mountinfo")));
}

QByteArray HandOverMessage(const QString& text)
{
    QByteArray body;
    for (const QChar c : text)
        body += Le16(c.unicode());
    return Le32(quint32(body.size())) + body;
}

void HandOverMessages()
{
    Save("hand_over", "folder.msg", HandOverMessage(QStringLiteral("\"/media/me/CARD\";")));
    // Two messages back to back in one file. The second path of the first message has a semicolon
    // inside its quotes, the same character that ends an entry.
    Save("hand_over", "two.msg",
         HandOverMessage(QStringLiteral("\"/home/me/Pictures\";\"/tmp/a;b\";"))
             + HandOverMessage(QStringLiteral("'/x'\n/y")));
    Save("hand_over", "long.msg", HandOverMessage(QString(5000, QLatin1Char('d'))));
    Save("hand_over", "odd.msg", Le32(3) + "abc");
    Save("hand_over", "too-long.msg", Le32(quint32(HandOverMaxBytes + 2)) + "ab");
}

// The records a reader helper and the program send each other, as each side writes them.
void ReaderRecords()
{
    using namespace Platform::ReaderDetail;
    Request request;
    request.path = QStringLiteral("/home/me/Pictures/IMG_0001.CR2");
    request.decode.wantedWidth = 160;
    request.decode.wantedHeight = 120;
    Save("reader", "request.rec", EncodeRequest(request));
    ImageInfo info;
    info.codec = ImageCodec::Raw;
    info.formatName = QStringLiteral("RAW");
    info.width = 6000;
    info.height = 4000;
    info.orientation = 6;
    // Only a JPEG's start and end markers, with no picture between them.
    info.exifThumbnail = QByteArray("\xFF\xD8\xFF\xD9", 4);
    Save("reader", "info.rec", EncodeInfo(info));
    DecodeResult result;
    result.codec = ImageCodec::QtPlugin;
    result.image = QImage(4, 3, QImage::Format_RGB888);
    // A new QImage has undefined pixels; filling it keeps the seed the same on every run.
    result.image.fill(Qt::red);
    Save("reader", "decode.rec", EncodeDecodeResult(result));
    DicomAnswer dicom;
    // The answer comes from a real parse of the seed made by Dicom, so tags and error text hold
    // what the reader yields. A failed parse is still encoded, with ok false.
    dicom.ok = Platform::ReadDicomBytes(Dicom(), dicom.tags, &dicom.error);
    Save("reader", "dicom.rec", EncodeDicom(dicom));
}

void Pictures()
{
    Save("png", "rgb.png", Encode(Gradient(32, 24, QImage::Format_RGB888), ImageSaveFormat::Png));
    Save("png", "rgba.png",
         Encode(Gradient(17, 9, QImage::Format_RGBA8888), ImageSaveFormat::Png));
    Save("png", "gray.png",
         Encode(Gradient(20, 20, QImage::Format_Grayscale8), ImageSaveFormat::Png));
    Save("png", "claims.png", TestSupport::PngClaimingSize(4000, 3000));
    Save("jpeg2000", "picture.jp2", Jpeg2000(Gradient(32, 24, QImage::Format_RGB888), true));
    Save("jpeg2000", "picture.j2k", Jpeg2000(Gradient(24, 16, QImage::Format_RGB888), false));
    ImageSaveOptions tiff;
    for (const TiffCompression c : { TiffCompression::None, TiffCompression::Lzw,
                                     TiffCompression::Deflate, TiffCompression::PackBits }) {
        // One options object serves all four files; only the compression changes between them.
        tiff.tiffCompression = c;
        Save("tiff", QStringLiteral("written-%1.tif").arg(int(c)),
             Encode(Gradient(16, 12, QImage::Format_RGB888), ImageSaveFormat::Tiff, tiff));
    }
    QByteArray pages;
    {
        // The inner block ends the buffer's life before the array is saved. The two pages differ
        // in size and pixel format, so what a reader learnt from the first does not fit the
        // second.
        QBuffer buffer(&pages);
        buffer.open(QIODevice::ReadWrite);
        EncodeMultiPageTiff({ Gradient(8, 8, QImage::Format_RGB888),
                              Gradient(6, 4, QImage::Format_Grayscale8) },
                            &buffer);
    }
    Save("tiff", "pages.tif", pages);
    const QString files = FuzzSupport::Root() + QStringLiteral("files/");
    // Both variants are written to the same path, so each has to be read back before the next one
    // replaces it.
    for (const bool preview : { true, false }) {
        const QString path = files + QStringLiteral("seed.dng");
        if (TestSupport::WriteDng(path, preview))
            Save("raw", preview ? "preview.dng" : "mosaic.dng", ReadAll(path));
    }
    Save("dicom", "scan.dcm", Dicom());
    TThumbsBrowser_DB cache;
    Save("thumb_cache_record", "thumb.jpg",
         cache.EncodeThumb(Gradient(100, 75, QImage::Format_RGB888)));
}

void Settings()
{
    // The hive's folder has to exist before the first write, and HiveText later reads the file
    // from it.
    QDir().mkpath(QFileInfo(DefaultHivePath()).path());
    TCV_Engine engine;
    engine.Reg_Write(QStringLiteral("TCV_Observer"));
    QString key;
    // The key of the new preset comes back through the first argument; when none is given, nothing
    // is written. The same variable is used again for the filter preset, so the engine's values
    // have to be written before that.
    if (engine.RegPresets().NewPresetAcquireKey(key, QStringLiteral("Trip")))
        engine.Params().Reg_Write(key);
    TCV_FileFormats formats;
    formats.Add(QStringLiteral("pdf"), QStringLiteral("PDF"), true);
    // One extension has a leading dot and the other has none, so both spellings go through Add.
    formats.Add(QStringLiteral(".xcf"), QStringLiteral("Gimp"), false);
    formats.Reg_Write(QStringLiteral("TCV_Observer\\Custom File Formats"), false);
    TCV_RegPresets_Filters filters;
    if (filters.NewPresetAcquireKey(key, QStringLiteral("Recent"))) {
        TCV_SearchCompareFilter filter;
        filter.ManualFilter_EnableSizes = true;
        filter.Reg_Write(key);
        formats.Reg_Write(key + QStringLiteral("\\Filter File Formats"), false);
    }
    // Taken before the simple list is written to the same key below; later, the full list would no
    // longer be what this seed shows.
    Save("settings_hive", "full.reg", HiveText());
    Save("custom_formats", "full.reg", HiveText());
    TCV_FileFormats simple;
    simple.Add(QStringLiteral("psd"), QStringLiteral("Photoshop"), true);
    simple.Reg_Write(QStringLiteral("TCV_Observer\\Custom File Formats"), true);
    Save("custom_formats", "simple.reg", HiveText());
    // Both kinds of preset are exported into one object, so a single seed holds sections of each.
    IniFile ini;
    engine.RegPresets().ExportPresetsToIni(ini);
    filters.ExportPresetsToIni(ini);
    Save("ini_presets", "presets.cvi", ini.Text());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: cv_fuzz_seeds OUTPUT_FOLDER\n");
        return 2;
    }
    // Resolves a relative folder against the current one, so later code can use the path from
    // anywhere.
    gOut = QDir(QString::fromLocal8Bit(argv[1])).absolutePath() + QLatin1Char('/');
    // Has to come before every maker: they write helper files below Root(), and Settings writes a
    // hive, which should find the private home in the environment and not the user's.
    FuzzSupport::Init(&argc, &argv, true);
    InitMetadataLibrary();
    Pictures();
    Movies();
    MetadataFormats();
    QtPictures();
    ColourProfiles();
    CodedThumbs();
    TurnPictures();
    MountTables();
    HandOverMessages();
    ReaderRecords();
    Settings();
    return 0;
}
