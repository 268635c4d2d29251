#include "Metadata.h"

#include "Imaging.h"
#include "MediaFixtures.h"
#include "MetadataPatch.h"
#include "MetadataPrivate.h"
#include "Shell.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include <sys/stat.h>

using namespace Platform;

namespace {

QString JpgDir()
{
    return TestSupport::CorpusDir() + QStringLiteral("/exif-samples/jpg");
}

// A small JPEG made by Qt, with no metadata of its own.
QByteArray MakeJpeg(int width = 64, int height = 48)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y, qRgb(x * 4, y * 5, (x + y) * 2));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "JPEG", 90));
    return bytes;
}

QByteArray MakeImage(const char* format)
{
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(qRgb(10, 200, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

struct JpegSegment
{
    int marker = 0;
    QByteArray bytes; // the whole segment, marker included
};

// The segments of a JPEG up to the start of scan, then the rest (scan data) as one last entry
// with marker 0xDA.
std::vector<JpegSegment> JpegSegments(const QByteArray& jpeg)
{
    std::vector<JpegSegment> segments;
    qsizetype pos = 2;
    while (pos + 4 <= jpeg.size() && quint8(jpeg.at(pos)) == 0xFF) {
        const int marker = quint8(jpeg.at(pos + 1));
        if (marker == 0xDA) {
            segments.push_back({ marker, jpeg.mid(pos) });
            break;
        }
        const int length = (quint8(jpeg.at(pos + 2)) << 8) | quint8(jpeg.at(pos + 3));
        segments.push_back({ marker, jpeg.mid(pos, length + 2) });
        pos += length + 2;
    }
    return segments;
}

QByteArray XmpSegment(const QByteArray& jpeg)
{
    for (const auto& segment : JpegSegments(jpeg)) {
        if (segment.marker == 0xE1 && segment.bytes.mid(4).startsWith("http://ns.adobe.com/xap/")) {
            return segment.bytes;
        }
    }
    return {};
}

// Every segment but the EXIF APP1 and the Photoshop APP13 (the blocks a write may change).
QList<QByteArray> UntouchedSegments(const QByteArray& jpeg)
{
    QList<QByteArray> kept;
    for (const auto& segment : JpegSegments(jpeg)) {
        const bool exif = segment.marker == 0xE1 && segment.bytes.mid(4).startsWith("Exif");
        if (!exif && segment.marker != 0xED) {
            kept.append(segment.bytes);
        }
    }
    return kept;
}

FileMetadata ReadBytes(const QByteArray& bytes)
{
    FileMetadata metadata;
    QString error;
    EXPECT_TRUE(ReadMetadata(bytes, metadata, &error)) << error.toStdString();
    return metadata;
}

QByteArray Write(const QByteArray& in, const FileMetadata& record, bool exif = true,
                 bool iptc = true)
{
    QByteArray out;
    QString error;
    EXPECT_TRUE(WriteMetadata(in, record, exif, iptc, out, &error)) << error.toStdString();
    return out;
}

class MetadataTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InitMetadataLibrary(); }
};

} // namespace

// ---- Real camera files ----------------------------------------------------------------------

// Values as exiftool reports them (EXIF group only; "" where the file has no such item).
struct CameraCase
{
    const char* file;
    const char* original;
    int orientation;
    const char* make;
    const char* model;
};

const CameraCase CameraCases[] = {
    { "Canon_40D.jpg", "2008:05:30 15:56:01", 1, "Canon", "Canon EOS 40D" },
    { "Canon_40D_photoshop_import.jpg", "", 1, "", "" },
    { "Canon_DIGITAL_IXUS_400.jpg", "2004:08:27 13:52:55", 0, "Canon", "Canon DIGITAL IXUS 400" },
    { "Canon_PowerShot_S40.jpg", "2003:12:14 12:01:44", 1, "Canon", "Canon PowerShot S40" },
    { "Fujifilm_FinePix6900ZOOM.jpg", "2001:02:19 06:40:05", 1, "FUJIFILM", "FinePix6900ZOOM" },
    { "Fujifilm_FinePix_E500.jpg", "2006:08:17 09:24:48", 1, "FUJIFILM", "FinePix E500" },
    { "Kodak_CX7530.jpg", "2005:08:13 09:47:23", 1, "EASTMAN KODAK COMPANY",
      "KODAK CX7530 ZOOM DIGITAL CAMERA" },
    { "Konica_Minolta_DiMAGE_Z3.jpg", "2005:03:10 15:10:48", 1, "KONICA MINOLTA", "DiMAGE Z3" },
    { "Nikon_COOLPIX_P1.jpg", "2008:03:07 09:55:46", 1, "NIKON", "COOLPIX P1" },
    { "Nikon_D70.jpg", "2008:03:15 09:52:01", 1, "NIKON CORPORATION", "NIKON D70" },
    { "Olympus_C8080WZ.jpg", "2006:10:22 15:44:29", 1, "OLYMPUS CORPORATION", "C8080WZ" },
    { "PaintTool_sample.jpg", "", 1, "", "" },
    { "Panasonic_DMC-FZ30.jpg", "2008:07:16 11:33:20", 1, "Panasonic", "DMC-FZ30" },
    { "Pentax_K10D.jpg", "2008:05:04 16:47:24", 1, "PENTAX Corporation", "PENTAX K10D" },
    { "Reconyx_HC500_Hyperfire.jpg", "", 0, "", "" },
    { "Ricoh_Caplio_RR330.jpg", "2004:08:31 19:52:58", 0, "Caplio", "RR330" },
    { "Samsung_Digimax_i50_MP3.jpg", "2006:08:15 17:50:57", 1, "Samsung Techwin",
      "<Digimax i50 MP3, Samsung #1 MP3>" },
    { "Sony_HDR-HC3.jpg", "2007:06:15 04:42:32", 1, "SONY", "HDR-HC3" },
    { "WWL_(Polaroid)_ION230.jpg", "2026:11:24 14:41:16", 1, "WWL", "ION230" },
    { "long_description.jpg", "", 1, "", "" },
    { "mobile/HMD_Nokia_8.3_5G.jpg", "2022:08:14 14:12:31", 1, "HMD Global", "Nokia 8.3 5G" },
    { "mobile/jolla.jpg", "2014:09:21 16:00:56", 1, "Jolla", "Jolla" },
    { "hdr/canon_hdr_NO.jpg", "2015:02:09 22:47:44", 6, "Canon", "Canon PowerShot SX60 HS" },
    { "hdr/iphone_hdr_YES.jpg", "2015:04:10 20:12:23", 1, "Apple", "iPhone 6" },
    { "exif-org/canon-ixus.jpg", "2001:06:09 15:17:32", 1, "Canon", "Canon DIGITAL IXUS" },
    { "exif-org/fujifilm-dx10.jpg", "2001:04:12 20:33:14", 1, "FUJIFILM", "DX-10" },
    { "exif-org/fujifilm-finepix40i.jpg", "2000:08:04 18:22:57", 1, "FUJIFILM", "FinePix40i" },
    { "exif-org/fujifilm-mx1700.jpg", "2000:09:02 14:30:10", 1, "FUJIFILM", "MX-1700ZOOM" },
    { "exif-org/kodak-dc210.jpg", "2000:10:26 16:46:51", 1, "Eastman Kodak Company",
      "DC210 Zoom (V05.00)" },
    { "exif-org/kodak-dc240.jpg", "1999:05:25 21:00:09", 1, "EASTMAN KODAK COMPANY",
      "KODAK DC240 ZOOM DIGITAL CAMERA" },
    { "exif-org/nikon-e950.jpg", "2001:04:06 11:51:40", 1, "NIKON", "E950" },
    { "exif-org/olympus-c960.jpg", "2000:11:07 10:41:43", 1, "OLYMPUS OPTICAL CO.,LTD",
      "C960Z,D460Z" },
    // These two keep their dates in maker blocks of their own, not in EXIF.
    { "exif-org/olympus-d320l.jpg", "", 0, "", "" },
    { "exif-org/sony-powershota5.jpg", "", 0, "", "" },
    { "exif-org/ricoh-rdc5300.jpg", "2000:05:31 21:50:40", 1, "RICOH", "RDC-5300" },
    { "exif-org/sanyo-vpcg250.jpg", "1998:01:01 00:00:00", 1, "SANYO Electric Co.,Ltd.", "SR6" },
    { "exif-org/sanyo-vpcsx550.jpg", "2000:11:18 21:14:19", 1, "SANYO Electric Co.,Ltd.", "SX113" },
    { "exif-org/sony-cybershot.jpg", "2000:09:30 10:59:45", 1, "SONY", "CYBERSHOT" },
    { "exif-org/sony-d700.jpg", "1998:12:01 14:22:36", 1, "SONY", "DSC-D700" },
    { "gps/DSCN0010.jpg", "2008:10:22 16:28:39", 1, "NIKON", "COOLPIX P6000" },
    { "gps/DSCN0042.jpg", "2008:10:22 17:00:07", 1, "NIKON", "COOLPIX P6000" },
    { "hdr/canon_hdr_YES.jpg", "2015:02:09 22:48:10", 6, "Canon", "Canon PowerShot SX60 HS" },
    { "hdr/iphone_hdr_NO.jpg", "2015:04:10 20:12:23", 1, "Apple", "iPhone 6" },
    { "orientation/landscape_1.jpg", "", 1, "", "" },
    { "orientation/landscape_2.jpg", "", 2, "", "" },
    { "orientation/landscape_3.jpg", "", 3, "", "" },
    { "orientation/landscape_4.jpg", "", 4, "", "" },
    { "orientation/landscape_5.jpg", "", 5, "", "" },
    { "orientation/landscape_6.jpg", "", 6, "", "" },
    { "orientation/landscape_7.jpg", "", 7, "", "" },
    { "orientation/portrait_8.jpg", "", 8, "", "" },
    { "xmp/no_exif.jpg", "", 1, "", "" },
};

TEST_F(MetadataTest, CameraFilesReadAsExiftoolReportsThem)
{
    for (const CameraCase& c : CameraCases) {
        SCOPED_TRACE(c.file);
        const QString path = JpgDir() + QLatin1Char('/') + QLatin1String(c.file);
        FileMetadata fromFile;
        QString error;
        ASSERT_TRUE(ReadMetadataFromFile(path, fromFile, &error)) << error.toStdString();
        EXPECT_EQ(fromFile.ImageType(), MetadataImageType::Jpeg);
        EXPECT_EQ(fromFile.ExifString(QStringLiteral("Exif.Photo.DateTimeOriginal")),
                  QLatin1String(c.original));
        EXPECT_EQ(fromFile.ExifOrientation(), c.orientation);
        EXPECT_EQ(fromFile.ExifString(QStringLiteral("Exif.Image.Make")), QLatin1String(c.make));
        EXPECT_EQ(fromFile.ExifString(QStringLiteral("Exif.Image.Model")), QLatin1String(c.model));
        // The numbered fields name the same items.
        EXPECT_EQ(ExifFieldText(fromFile, 7), QLatin1String(c.original));
        EXPECT_EQ(ExifFieldText(fromFile, 2), QLatin1String(c.make));
        EXPECT_EQ(ExifFieldText(fromFile, 3), QLatin1String(c.model));
        EXPECT_EQ(fromFile.ExifDateTimeOriginal().has_value(), *c.original != '\0');

        // Reading the bytes gives the same record.
        const FileMetadata fromBytes = ReadBytes(TestSupport::ReadFile(path));
        EXPECT_EQ(fromBytes.ExifKeys(), fromFile.ExifKeys());
        EXPECT_EQ(fromBytes.ExifString(QStringLiteral("Exif.Image.Model")), QLatin1String(c.model));
    }
}

TEST_F(MetadataTest, OriginalDateTakesTheSubSecondMilliseconds)
{
    const FileMetadata canon = ReadBytes(TestSupport::ReadFile(JpgDir() + "/Canon_40D.jpg"));
    EXPECT_EQ(canon.ExifDateTimeOriginal(), EncodeDateTime(2008, 5, 30, 15, 56, 1, 0));
    const FileMetadata iphone
        = ReadBytes(TestSupport::ReadFile(JpgDir() + "/hdr/iphone_hdr_YES.jpg"));
    EXPECT_EQ(iphone.ExifDateTimeOriginal(), EncodeDateTime(2015, 4, 10, 20, 12, 23, 550));

    FileMetadata zero;
    ASSERT_TRUE(zero.SetExifString(QStringLiteral("Exif.Photo.DateTimeOriginal"),
                                   QStringLiteral("0000:00:00 00:00:00")));
    EXPECT_FALSE(zero.ExifDateTimeOriginal().has_value());
}

TEST_F(MetadataTest, DisplayTextOfInterpretedFields)
{
    const FileMetadata canon = ReadBytes(TestSupport::ReadFile(JpgDir() + "/Canon_40D.jpg"));
    EXPECT_EQ(ExifFieldText(canon, 11), QStringLiteral("1/160 s")); // exposure time
    EXPECT_EQ(ExifFieldText(canon, 12), QStringLiteral("F7.1"));
    EXPECT_EQ(ExifFieldText(canon, 4), QStringLiteral("72 inch"));
    EXPECT_EQ(ExifFieldText(canon, 99), QString());
    EXPECT_EQ(ExifFieldText(canon, 57), QString()); // no XP title

    const FileMetadata gps = ReadBytes(TestSupport::ReadFile(JpgDir() + "/gps/DSCN0010.jpg"));
    EXPECT_TRUE(ExifFieldText(gps, 47).endsWith(QStringLiteral(" North")))
        << ExifFieldText(gps, 47).toStdString();
    EXPECT_TRUE(ExifFieldText(gps, 53).startsWith(QStringLiteral("2008:10:23 ")))
        << ExifFieldText(gps, 53).toStdString();
}

TEST_F(MetadataTest, EmbeddedThumbnailIsTheStoredJpeg)
{
    const FileMetadata canon = ReadBytes(TestSupport::ReadFile(JpgDir() + "/Canon_40D.jpg"));
    const QByteArray thumb = canon.ExifThumbnail();
    ASSERT_EQ(thumb.size(), 1378);
    const QImage image = QImage::fromData(thumb, "JPEG");
    EXPECT_EQ(image.size(), QSize(68, 46)); // as exiftool reports it

    // A new thumbnail replaces it and survives a write.
    FileMetadata record = canon;
    const QByteArray small = MakeJpeg(32, 24);
    ASSERT_TRUE(record.SetExifThumbnail(small));
    EXPECT_FALSE(record.SetExifThumbnail(QByteArray("not a jpeg")));
    const QByteArray written
        = Write(TestSupport::ReadFile(JpgDir() + "/Canon_40D.jpg"), record, true, false);
    EXPECT_EQ(ReadBytes(written).ExifThumbnail(), small);

    record.RemoveExifThumbnail();
    EXPECT_TRUE(record.ExifThumbnail().isEmpty());
    EXPECT_TRUE(ReadBytes(MakeJpeg()).ExifThumbnail().isEmpty());
}

// ---- Broken files ---------------------------------------------------------------------------

TEST_F(MetadataTest, BrokenFilesGiveAnErrorOrAnEmptyResult)
{
    QStringList files { JpgDir() + "/corrupted.jpg" };
    for (const char* folder : { "/invalid", "/tests" }) {
        QDirIterator it(JpgDir() + QLatin1String(folder), QDir::Files);
        while (it.hasNext()) {
            files.append(it.next());
        }
    }
    ASSERT_GE(files.size(), 19);
    for (const QString& path : files) {
        SCOPED_TRACE(path.toStdString());
        FileMetadata metadata;
        QString error;
        if (!ReadMetadataFromFile(path, metadata, &error)) {
            EXPECT_FALSE(error.isEmpty());
            EXPECT_FALSE(metadata.HasExif());
        }
        // Every reader path is exercised: the accessors of whatever was read must hold up too.
        for (int i = 0; i < ExifFieldCount; ++i) {
            (void)ExifFieldText(metadata, i);
        }
        (void)metadata.ExifThumbnail();
        (void)metadata.ExifDateTimeOriginal();
        (void)metadata.IptcText(2, 25);
        (void)metadata.XmpText(QStringLiteral("dc:title"));

        const QByteArray bytes = TestSupport::ReadFile(path);
        FileMetadata fromBytes;
        error.clear();
        if (!ReadMetadata(bytes, fromBytes, &error)) {
            EXPECT_FALSE(error.isEmpty());
        }
        // Writing into a broken file either works or says why; no output on failure.
        fromBytes.SetExifString(QStringLiteral("Exif.Image.XPTitle"), QStringLiteral("t"));
        QByteArray out;
        error.clear();
        if (!WriteMetadata(bytes, fromBytes, true, true, out, &error)) {
            EXPECT_TRUE(out.isEmpty());
            EXPECT_FALSE(error.isEmpty());
        }
    }
}

TEST_F(MetadataTest, TruncatedAndDamagedCopiesOfACameraFileAreSurvived)
{
    const QByteArray original = TestSupport::ReadFile(JpgDir() + "/gps/DSCN0010.jpg");
    ASSERT_GT(original.size(), 10000);
    for (qsizetype length : { 0, 1, 3, 12, 40, 200, 1000, 4000, 9000 }) {
        FileMetadata metadata;
        QString error;
        if (!ReadMetadata(original.left(length), metadata, &error)) {
            EXPECT_FALSE(error.isEmpty()) << length;
        }
        QByteArray out;
        if (!WriteMetadata(original.left(length), metadata, true, true, out, &error)) {
            EXPECT_TRUE(out.isEmpty());
        }
    }
    // Overwrite stretches of the EXIF block with 0xFF and 0x00.
    for (qsizetype at = 20; at < 9000; at += 613) {
        QByteArray damaged = original;
        for (qsizetype i = at; i < at + 24; ++i) {
            damaged[i] = char(i % 2 ? 0xFF : 0x00);
        }
        FileMetadata metadata;
        ReadMetadata(damaged, metadata);
        (void)ExifFieldText(metadata, 11);
        (void)metadata.ExifThumbnail();
    }
}

TEST_F(MetadataTest, MetadataAndParametersFromOneReadMatchTheTwoReaders)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray camera = TestSupport::ReadFile(JpgDir() + "/gps/DSCN0010.jpg");
    ASSERT_GT(camera.size(), 10000);
    const QString truncated = dir.path() + "/truncated.jpg";
    ASSERT_TRUE(TestSupport::WriteFile(truncated, camera.left(3000)));
    const QString empty = dir.path() + "/empty.jpg";
    ASSERT_TRUE(TestSupport::WriteFile(empty, {}));
    const QStringList files = {
        JpgDir() + "/Canon_40D.jpg", JpgDir() + "/gps/DSCN0010.jpg",
        TestSupport::CorpusDir() + "/orientation/Landscape_6.jpg",
        TestSupport::CorpusDir() + "/exif-samples/tiff/Arbitro.tiff", truncated, empty,
        dir.path() + "/missing.jpg",
    };
    for (const QString& path : files) {
        SCOPED_TRACE(path.toStdString());
        FileMetadata alone;
        const bool aloneRead = ReadMetadataFromFile(path, alone);
        const ImageInfo infoAlone = ReadImageInfo(path);
        FileMetadata together;
        ImageInfo info;
        EXPECT_EQ(ReadMetadataAndImageInfo(path, together, info), aloneRead);
        EXPECT_EQ(together.ExifKeys(), alone.ExifKeys());
        EXPECT_EQ(together.ExifThumbnail(), alone.ExifThumbnail());
        EXPECT_EQ(together.HasIptc(), alone.HasIptc());
        EXPECT_EQ(together.XmpPacket(), alone.XmpPacket());
        EXPECT_EQ(info.ok(), infoAlone.ok());
        EXPECT_EQ(info.formatName, infoAlone.formatName);
        EXPECT_EQ(QSize(info.width, info.height), QSize(infoAlone.width, infoAlone.height));
        EXPECT_EQ(info.orientation, infoAlone.orientation);
        EXPECT_EQ(info.hasExif, infoAlone.hasExif);
        EXPECT_EQ(info.exifDateTimeOriginalText, infoAlone.exifDateTimeOriginalText);
        EXPECT_EQ(info.exifThumbnail, infoAlone.exifThumbnail);
        EXPECT_EQ(info.dpiX, infoAlone.dpiX);
        EXPECT_EQ(info.iccProfile, infoAlone.iccProfile);
    }
}

TEST_F(MetadataTest, UnreadableInputsSayWhy)
{
    FileMetadata metadata;
    QString error;
    EXPECT_FALSE(ReadMetadata(QByteArray(), metadata, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(ReadMetadata(QByteArray("plain text, no picture"), metadata, &error));
    EXPECT_EQ(metadata.ImageType(), MetadataImageType::Unknown);
    EXPECT_FALSE(ReadMetadataFromFile(QStringLiteral("/nonexistent/file.jpg"), metadata, &error));
    EXPECT_FALSE(error.isEmpty());
    // A FIFO is refused before anything opens it (opening it would wait for a writer).
    QTemporaryDir fifoDir;
    const QString fifo = fifoDir.filePath(QStringLiteral("pipe.jpg"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(ReadMetadataFromFile(fifo, metadata, &error));
    // exiv2 reads "-" as standard input; a file of that name is a file like any other.
    QTemporaryDir dir;
    const QString dash = dir.filePath(QStringLiteral("-"));
    ASSERT_TRUE(TestSupport::WriteFile(dash, MakeJpeg()));
    EXPECT_TRUE(QDir::setCurrent(dir.path()));
    EXPECT_TRUE(ReadMetadataFromFile(QStringLiteral("-"), metadata, &error)) << error.toStdString();
    EXPECT_EQ(metadata.ImageType(), MetadataImageType::Jpeg);
}

// ---- Writing --------------------------------------------------------------------------------

TEST_F(MetadataTest, KeywordsReachXpKeywordsAndIptcKeywords)
{
    const QByteArray jpeg = MakeJpeg();
    FileMetadata record = ReadBytes(jpeg);
    EXPECT_FALSE(record.HasExif());
    ASSERT_TRUE(SetExifFieldText(record, 60, QStringLiteral("alpha;beta; gamma")));
    ASSERT_TRUE(record.SetIptcText(2, 25, QStringLiteral("alpha;beta; gamma;")));

    const QByteArray written = Write(jpeg, record);
    const FileMetadata back = ReadBytes(written);
    EXPECT_EQ(ExifFieldText(back, 60), QStringLiteral("alpha;beta; gamma"));
    EXPECT_EQ(back.ExifString(QStringLiteral("Exif.Image.XPKeywords")),
              QStringLiteral("alpha;beta; gamma"));
    EXPECT_EQ(
        back.IptcValues(2, 25),
        (QStringList { QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("gamma") }));
    EXPECT_EQ(back.IptcText(2, 25), QStringLiteral("alpha;beta;gamma"));
    // ASCII values need no character-set marker.
    EXPECT_TRUE(back.IptcValues(1, 90).isEmpty());
    // The picture itself is untouched.
    EXPECT_EQ(JpegSegments(written).back().bytes, JpegSegments(jpeg).back().bytes);
}

TEST_F(MetadataTest, NonAsciiTextsRoundTrip)
{
    const QString title = QStringLiteral("Tramonto a Città — 日本 😀");
    const QByteArray jpeg = MakeJpeg();
    FileMetadata record;
    ASSERT_TRUE(SetExifFieldText(record, 57, title));
    ASSERT_TRUE(SetExifFieldText(record, 0, QStringLiteral("commento è")));
    ASSERT_TRUE(SetExifFieldText(record, 56, QStringLiteral("Zoë")));
    ASSERT_TRUE(record.SetIptcText(2, 5, title));
    ASSERT_TRUE(record.SetIptcText(2, 25, QStringLiteral("città;mare")));

    const QByteArray written = Write(jpeg, record);
    const FileMetadata back = ReadBytes(written);
    EXPECT_EQ(ExifFieldText(back, 57), title);
    EXPECT_EQ(back.ExifString(QStringLiteral("Exif.Image.XPTitle")), title);
    EXPECT_EQ(ExifFieldText(back, 0), QStringLiteral("commento è"));
    EXPECT_EQ(ExifFieldText(back, 56), QStringLiteral("Zoë"));
    EXPECT_EQ(back.IptcText(2, 5), title);
    EXPECT_EQ(back.IptcValues(2, 25), (QStringList { "città", "mare" }));
    EXPECT_EQ(back.IptcValues(1, 90), QStringList { QStringLiteral("\x1b%G") });

    // The XP item holds UTF-16LE with a closing NUL: "T" is 54 00.
    FileMetadata check = back;
    EXPECT_EQ(check.ExifString(QStringLiteral("Exif.Image.XPTitle")).size(), title.size());
}

// A JPEG with an IPTC block of one keyword written in Latin-1 without the UTF-8 marker, as
// older programs wrote them.
QByteArray JpegWithLatin1Keyword()
{
    const QByteArray keyword("citt\xE0", 5);
    QByteArray iptc("\x1C\x02\x19", 3);
    iptc.append(char(0)).append(char(keyword.size())).append(keyword);
    QByteArray resource("8BIM\x04\x04\0\0", 8);
    const auto size = quint32(iptc.size());
    resource.append(char(size >> 24)).append(char(size >> 16)).append(char(size >> 8));
    resource.append(char(size));
    resource.append(iptc);
    if (resource.size() % 2) {
        resource.append('\0');
    }
    QByteArray segment("Photoshop 3.0\0", 14);
    segment.append(resource);
    const int length = int(segment.size()) + 2;
    QByteArray jpeg = MakeJpeg();
    jpeg.insert(2, QByteArray("\xFF\xED", 2) + char(length >> 8) + char(length & 0xFF) + segment);
    return jpeg;
}

TEST_F(MetadataTest, Latin1IptcTextStaysReadableNextToNewUtf8Text)
{
    const QByteArray jpeg = JpegWithLatin1Keyword();
    FileMetadata record = ReadBytes(jpeg);
    ASSERT_EQ(record.IptcText(2, 25), QStringLiteral("città"));
    ASSERT_TRUE(record.SetIptcText(2, 5, QStringLiteral("日本")));
    FileMetadata back = ReadBytes(Write(jpeg, record, false, true));
    EXPECT_EQ(back.IptcValues(1, 90), QStringList { QStringLiteral("\x1b%G") });
    EXPECT_EQ(back.IptcText(2, 25), QStringLiteral("città"));
    EXPECT_EQ(back.IptcText(2, 5), QStringLiteral("日本"));

    // Written unchanged, the old text stays as it was.
    const FileMetadata untouched = ReadBytes(Write(jpeg, ReadBytes(jpeg), false, true));
    EXPECT_EQ(untouched.IptcText(2, 25), QStringLiteral("città"));
}

TEST_F(MetadataTest, IptcValuesThatAreNotRepeatableKeepTheirSemicolons)
{
    FileMetadata record;
    ASSERT_TRUE(record.SetIptcText(2, 120, QStringLiteral("one; two")));
    EXPECT_EQ(record.IptcValues(2, 120), QStringList { QStringLiteral("one; two") });
    ASSERT_TRUE(record.SetIptcText(2, 20, QStringLiteral("a;b")));
    EXPECT_EQ(record.IptcValues(2, 20).size(), 2);
    // A later write replaces; an empty text removes.
    ASSERT_TRUE(record.SetIptcText(2, 20, QStringLiteral("c")));
    EXPECT_EQ(record.IptcText(2, 20), QStringLiteral("c"));
    ASSERT_TRUE(record.SetIptcText(2, 20, QString()));
    EXPECT_TRUE(record.IptcValues(2, 20).isEmpty());
    // A date must be a date.
    EXPECT_TRUE(record.SetIptcText(2, 55, QStringLiteral("2016-05-12")));
    EXPECT_EQ(record.IptcText(2, 55), QStringLiteral("2016-05-12"));
    EXPECT_FALSE(record.SetIptcText(2, 55, QStringLiteral("tomorrow")));
    EXPECT_EQ(record.IptcText(2, 55), QStringLiteral("2016-05-12"));
    EXPECT_FALSE(record.SetIptcText(0, 5, QStringLiteral("x")));
    EXPECT_FALSE(record.SetIptcText(2, 256, QStringLiteral("x")));
}

TEST_F(MetadataTest, RatingIsTheWindowsRatingTag)
{
    FileMetadata record;
    EXPECT_FALSE(SetExifFieldText(record, 62, QStringLiteral("three")));
    ASSERT_TRUE(SetExifFieldText(record, 62, QStringLiteral(" 3 ")));
    EXPECT_EQ(record.ExifInteger(QStringLiteral("Exif.Image.0x4746")), 3);
    const FileMetadata back = ReadBytes(Write(MakeJpeg(), record));
    EXPECT_EQ(ExifFieldText(back, 62), QStringLiteral("3"));
    EXPECT_EQ(back.ExifInteger(QStringLiteral("Exif.Image.Rating")), 3);
    ASSERT_TRUE(SetExifFieldText(record, 62, QString()));
    EXPECT_FALSE(record.HasExifKey(QStringLiteral("Exif.Image.Rating")));
}

TEST_F(MetadataTest, EveryNumberedFieldNamesAKnownItem)
{
    FileMetadata record;
    for (int i = 0; i < ExifFieldCount; ++i) {
        const ExifFieldInfo* field = ExifField(i);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->index, i);
        // An empty value removes the item, which works only for a key exiv2 knows.
        EXPECT_TRUE(record.SetExifValueText(QLatin1String(field->key), QString())) << field->key;
        if (field->secondKey) {
            EXPECT_TRUE(record.SetExifValueText(QLatin1String(field->secondKey), QString()))
                << field->secondKey;
        }
    }
    EXPECT_EQ(ExifField(-1), nullptr);
    EXPECT_EQ(ExifField(ExifFieldCount), nullptr);
    EXPECT_FALSE(record.SetExifString(QStringLiteral("Exif.Nowhere.Thing"), QStringLiteral("x")));
    EXPECT_FALSE(record.SetExifString(QStringLiteral("Iptc.Application2.City"), "x"));
}

TEST_F(MetadataTest, NumberedFieldsParseTheirText)
{
    FileMetadata record;
    struct
    {
        int index;
        const char* text;
        const char* shown;
    } cases[] = {
        { 2, "Maker", "Maker" },
        { 10, "6", "right, top" },
        { 11, "1/250", "1/250 s" },
        { 12, "2.8", "F2.8" },
        { 14, "400", "400" },
        { 4, "300 inch", "300 inch" },
        { 47, "45/1 30/1 0/1 S", "45deg 30' 0\" South" },
        { 53, "2016:05:12 14:30:05", "2016:05:12 14:30:05" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        ASSERT_TRUE(SetExifFieldText(record, c.index, QLatin1String(c.text)));
        EXPECT_EQ(ExifFieldText(record, c.index), QString::fromUtf8(c.shown));
    }
    EXPECT_EQ(record.ExifOrientation(), 6);
    // Text that does not parse leaves the record alone.
    const QStringList before = record.ExifKeys();
    EXPECT_FALSE(SetExifFieldText(record, 11, QStringLiteral("fast")));
    EXPECT_FALSE(SetExifFieldText(record, 14, QStringLiteral("-5"))); // unsigned
    EXPECT_FALSE(SetExifFieldText(record, 62, QStringLiteral("-1")));
    EXPECT_FALSE(SetExifFieldText(record, 4, QStringLiteral("300 furlongs")));
    EXPECT_FALSE(SetExifFieldText(record, 53, QStringLiteral("2016:02:30 10:00:00")));
    EXPECT_EQ(record.ExifKeys(), before);
    EXPECT_EQ(ExifFieldText(record, 11), QStringLiteral("1/250 s"));
    EXPECT_FALSE(SetExifFieldText(record, 72, QStringLiteral("x")));
    EXPECT_FALSE(record.SetExifOrientation(9));
}

TEST_F(MetadataTest, XmpPacketStaysByteIdenticalAfterAnExifWrite)
{
    const QByteArray original = TestSupport::ReadFile(JpgDir() + "/xmp/BlueSquare.jpg");
    FileMetadata record = ReadBytes(original);
    ASSERT_TRUE(record.HasXmp());
    const QByteArray packet = record.XmpPacket();
    const QByteArray segment = XmpSegment(original);
    ASSERT_FALSE(segment.isEmpty());

    ASSERT_TRUE(SetExifFieldText(record, 57, QStringLiteral("new title")));
    ASSERT_TRUE(SetExifFieldText(record, 60, QStringLiteral("k1;k2")));
    ASSERT_TRUE(record.SetIptcText(2, 25, QStringLiteral("k1;k2")));
    const QByteArray written = Write(original, record);
    ASSERT_NE(written, original);

    EXPECT_EQ(XmpSegment(written), segment);
    EXPECT_EQ(ReadBytes(written).XmpPacket(), packet);
    // Everything but the EXIF and IPTC blocks is as it was, in the same order.
    EXPECT_EQ(UntouchedSegments(written), UntouchedSegments(original));
    // The IPTC caption the file had is kept next to the new keywords.
    const FileMetadata back = ReadBytes(written);
    EXPECT_TRUE(back.IptcText(2, 120).startsWith(QStringLiteral("XMPFiles BlueSquare")));
    EXPECT_EQ(back.IptcText(2, 25), QStringLiteral("k1;k2"));
    EXPECT_EQ(ExifFieldText(back, 57), QStringLiteral("new title"));
}

TEST_F(MetadataTest, OnlyTheChosenBlocksAreWritten)
{
    const QByteArray original = TestSupport::ReadFile(JpgDir() + "/xmp/BlueSquare.jpg");
    FileMetadata record = ReadBytes(original);
    ASSERT_TRUE(SetExifFieldText(record, 57, QStringLiteral("exif only")));
    ASSERT_TRUE(record.SetIptcText(2, 120, QStringLiteral("not written")));
    const FileMetadata back = ReadBytes(Write(original, record, true, false));
    EXPECT_EQ(ExifFieldText(back, 57), QStringLiteral("exif only"));
    EXPECT_TRUE(back.IptcText(2, 120).startsWith(QStringLiteral("XMPFiles BlueSquare")));

    // An IPTC write leaves the EXIF block as it was, byte for byte.
    auto exifSegment = [](const QByteArray& jpeg) {
        for (const auto& segment : JpegSegments(jpeg)) {
            if (segment.marker == 0xE1 && segment.bytes.mid(4).startsWith("Exif")) {
                return segment.bytes;
            }
        }
        return QByteArray();
    };
    const QByteArray iptcWritten = Write(original, record, false, true);
    ASSERT_FALSE(exifSegment(original).isEmpty());
    EXPECT_EQ(exifSegment(iptcWritten), exifSegment(original));
    const FileMetadata iptcOnly = ReadBytes(iptcWritten);
    EXPECT_EQ(ExifFieldText(iptcOnly, 57), QString());
    EXPECT_EQ(iptcOnly.IptcText(2, 120), QStringLiteral("not written"));
}

TEST_F(MetadataTest, XmpPropertiesMatchPrefixExactlyAndNameIgnoringCase)
{
    const FileMetadata record = ReadBytes(TestSupport::ReadFile(JpgDir() + "/xmp/BlueSquare.jpg"));
    EXPECT_EQ(record.XmpText(QStringLiteral("dc:Title")),
              QStringLiteral("Blue Square Test File - .jpg"));
    EXPECT_EQ(record.XmpText(QStringLiteral("dc:title")),
              QStringLiteral("Blue Square Test File - .jpg"));
    EXPECT_EQ(record.XmpText(QStringLiteral("DC:title")), QString());
    EXPECT_EQ(record.XmpText(QStringLiteral("dc:Subject")),
              QStringLiteral("XMP;Blue Square;test file;Photoshop;.jpg"));
    EXPECT_EQ(record.XmpText(QStringLiteral("photoshop:ColorMode")), QStringLiteral("3"));
    EXPECT_EQ(record.XmpText(QStringLiteral("xmp:CreatorTool")),
              QStringLiteral("Adobe Photoshop CS2 Macintosh"));
    // Nested properties are found too.
    EXPECT_EQ(record.XmpText(QStringLiteral("stRef:instanceID")),
              QStringLiteral("uuid:9A3B7F4F214211DAB6308A7391270C13"));
    EXPECT_EQ(record.XmpText(QStringLiteral("dc:nothing")), QString());
    EXPECT_EQ(record.XmpText(QStringLiteral("title")), QString());
}

TEST_F(MetadataTest, SinglePageTiffIsWritten)
{
    QTemporaryDir dir;
    const QString source = TestSupport::CorpusDir() + "/exif-samples/tiff/Jobagent.tiff";
    const QByteArray original = TestSupport::ReadFile(source);
    ASSERT_TRUE(CanWriteMetadata(original));
    FileMetadata record = ReadBytes(original);
    EXPECT_EQ(record.ImageType(), MetadataImageType::Tiff);
    const QByteArray packet = record.XmpPacket();
    ASSERT_TRUE(SetExifFieldText(record, 57, QStringLiteral("Tìtolo")));
    ASSERT_TRUE(record.SetIptcText(2, 25, QStringLiteral("uno;due")));
    const QByteArray written = Write(original, record);
    const FileMetadata back = ReadBytes(written);
    EXPECT_EQ(ExifFieldText(back, 57), QStringLiteral("Tìtolo"));
    EXPECT_EQ(back.IptcValues(2, 25), (QStringList { "uno", "due" }));
    EXPECT_EQ(back.XmpPacket(), packet);
    // Still a picture of the same size.
    const QImage before = QImage::fromData(original, "TIFF");
    ASSERT_FALSE(before.isNull());
    EXPECT_EQ(QImage::fromData(written, "TIFF"), before);
}

TEST_F(MetadataTest, WritesAreRefusedOutsideJpegAndSinglePageTiff)
{
    FileMetadata record;
    ASSERT_TRUE(SetExifFieldText(record, 57, QStringLiteral("t")));
    const QByteArray png = MakeImage("PNG");
    ASSERT_FALSE(png.isEmpty());
    QByteArray out = "stale";
    QString error;
    EXPECT_FALSE(WriteMetadata(png, record, true, true, out, &error));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_TRUE(error.contains(QStringLiteral("JPEG"))) << error.toStdString();

    // A TIFF of two pages: the first IFD points at a second one.
    QByteArray tiff
        = TestSupport::ReadFile(TestSupport::CorpusDir() + "/exif-samples/tiff/Jobagent.tiff");
    ASSERT_TRUE(tiff.startsWith("II") || tiff.startsWith("MM"));
    const bool little = tiff.startsWith("II");
    auto read32 = [&](qsizetype at) {
        const auto* p = reinterpret_cast<const unsigned char*>(tiff.constData()) + at;
        return little ? quint32(p[0] | p[1] << 8 | p[2] << 16 | quint32(p[3]) << 24)
                      : quint32(quint32(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
    };
    auto write32 = [&](qsizetype at, quint32 v) {
        for (int i = 0; i < 4; ++i) {
            tiff[at + i] = char(little ? (v >> (8 * i)) & 0xFF : (v >> (8 * (3 - i))) & 0xFF);
        }
    };
    const quint32 ifd0 = read32(4);
    const int entries = little ? quint8(tiff[ifd0]) | quint8(tiff[ifd0 + 1]) << 8
                               : quint8(tiff[ifd0]) << 8 | quint8(tiff[ifd0 + 1]);
    write32(ifd0 + 2 + entries * 12, ifd0 - 0); // a loop is damaged, not two pages
    EXPECT_FALSE(CanWriteMetadata(tiff, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("damaged"))) << error.toStdString();
    // Append a copy of the first IFD (entries only) as a second page.
    QByteArray secondIfd = tiff.mid(ifd0, 2 + entries * 12);
    secondIfd.append(4, '\0');
    if (tiff.size() % 2) {
        tiff.append('\0');
    }
    const quint32 second = quint32(tiff.size());
    tiff.append(secondIfd);
    write32(ifd0 + 2 + entries * 12, second);
    EXPECT_FALSE(CanWriteMetadata(tiff, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("2 pages"))) << error.toStdString();
    EXPECT_FALSE(WriteMetadata(tiff, record, true, true, out, &error));
    EXPECT_TRUE(out.isEmpty());

    QByteArray bigTiff("II\x2B\0\x08\0\0\0", 8);
    bigTiff.append(64, '\0');
    EXPECT_FALSE(CanWriteMetadata(bigTiff, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("BigTIFF")));
}

TEST_F(MetadataTest, FailedWriteProducesNothingAndLeavesTheFileAlone)
{
    // A JPEG whose EXIF segment claims more bytes than the file has.
    QByteArray damaged = MakeJpeg();
    damaged.insert(2,
                   QByteArray("\xFF\xE1\x7F\xF0"
                              "Exif\0\0II*\0",
                              14));
    FileMetadata record;
    ASSERT_TRUE(SetExifFieldText(record, 57, QStringLiteral("t")));
    QByteArray out;
    QString error;
    EXPECT_FALSE(WriteMetadata(damaged, record, true, true, out, &error));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_FALSE(error.isEmpty());

    // Through the safe rewrite, the file on disk keeps every byte.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("damaged.jpg"));
    ASSERT_TRUE(TestSupport::WriteFile(path, damaged));
    const ShellResult result = RewriteFile(path, [&](QIODevice& device, QString* why) {
        QByteArray bytes;
        if (!WriteMetadata(TestSupport::ReadFile(path), record, true, true, bytes, why)) {
            return false;
        }
        return device.write(bytes) == bytes.size();
    });
    EXPECT_FALSE(result.IsOk());
    EXPECT_EQ(TestSupport::ReadFile(path), damaged);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // And a good write through the same road replaces the file.
    const QString good = dir.filePath(QStringLiteral("good.jpg"));
    ASSERT_TRUE(TestSupport::WriteFile(good, MakeJpeg()));
    const ShellResult written = RewriteFile(good, [&](QIODevice& device, QString* why) {
        QByteArray bytes;
        if (!WriteMetadata(TestSupport::ReadFile(good), record, true, true, bytes, why)) {
            return false;
        }
        return device.write(bytes) == bytes.size();
    });
    EXPECT_TRUE(written.IsOk());
    FileMetadata back;
    ASSERT_TRUE(ReadMetadataFromFile(good, back));
    EXPECT_EQ(ExifFieldText(back, 57), QStringLiteral("t"));
}

// ---- Threads --------------------------------------------------------------------------------

TEST_F(MetadataTest, ReadsRunOnWorkerThreads)
{
    const QStringList files { JpgDir() + "/Canon_40D.jpg", JpgDir() + "/xmp/BlueSquare.jpg",
                              JpgDir() + "/Nikon_D70.jpg", JpgDir() + "/gps/DSCN0010.jpg" };
    QStringList expected;
    for (const QString& file : files) {
        FileMetadata metadata;
        ASSERT_TRUE(ReadMetadataFromFile(file, metadata));
        expected.append(ExifFieldText(metadata, 3) + metadata.XmpText("dc:title"));
    }
    std::vector<std::future<bool>> workers;
    for (int t = 0; t < 6; ++t) {
        workers.push_back(std::async(std::launch::async, [&] {
            for (int round = 0; round < 20; ++round) {
                for (qsizetype i = 0; i < files.size(); ++i) {
                    FileMetadata metadata;
                    QString error;
                    if (!ReadMetadataFromFile(files[i], metadata, &error)
                        || ExifFieldText(metadata, 3) + metadata.XmpText("dc:title")
                            != expected[i]) {
                        return false;
                    }
                }
            }
            return true;
        }));
    }
    for (auto& worker : workers) {
        ASSERT_EQ(worker.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_TRUE(worker.get());
    }
}

namespace {

QByteArray Segment(uchar marker, const QByteArray& body)
{
    QByteArray out;
    out.append(char(0xFF));
    out.append(char(marker));
    out.append(char((body.size() + 2) >> 8));
    out.append(char((body.size() + 2) & 0xFF));
    return out + body;
}

// An EXIF block whose first directory holds one entry with this tag (big- or little-endian).
QByteArray ExifWithTag(quint16 tag, bool bigEndian, quint32 ifdOffset = 8)
{
    auto put16 = [&](QByteArray& b, quint16 v) {
        b.append(char(bigEndian ? v >> 8 : v & 0xFF));
        b.append(char(bigEndian ? v & 0xFF : v >> 8));
    };
    auto put32 = [&](QByteArray& b, quint32 v) {
        for (int i = 0; i < 4; ++i)
            b.append(char(bigEndian ? (v >> (24 - 8 * i)) & 0xFF : (v >> (8 * i)) & 0xFF));
    };
    QByteArray tiff(bigEndian ? "MM" : "II");
    put16(tiff, 42);
    put32(tiff, ifdOffset);
    put16(tiff, 1);
    put16(tiff, tag);
    put16(tiff, 3); // SHORT
    put32(tiff, 1);
    put32(tiff, 1);
    put32(tiff, 0);
    return QByteArray("Exif\0\0", 6) + tiff;
}

} // namespace

namespace {

// A JPEG carrying an XMP packet with a title and one property in a namespace of its own, which
// exiv2 does not know yet and registers while it parses the packet.
QByteArray JpegWithOwnXmpNamespace(int n)
{
    const QByteArray packet = QStringLiteral(
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:own%1=\"http://example.org/own/%1/\">"
        "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Title %1</rdf:li></rdf:Alt></dc:title>"
        "<own%1:Label>Label %1</own%1:Label></rdf:Description></rdf:RDF></x:xmpmeta>")
                                  .arg(n)
                                  .toUtf8();
    const QByteArray body = QByteArray("http://ns.adobe.com/xap/1.0/", 29) + packet;
    QByteArray segment("\xFF\xE1", 2);
    segment.append(char((body.size() + 2) >> 8));
    segment.append(char((body.size() + 2) & 0xFF));
    const QByteArray jpeg = MakeJpeg();
    return jpeg.left(2) + segment + body + jpeg.mid(2);
}

} // namespace

namespace {

// An XMP packet with a rating, a title, keywords and a property in a namespace of its own.
QByteArray RatedXmpPacket()
{
    return QByteArray(
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
        "xmlns:harbour=\"http://example.org/harbour/\" xmp:Rating=\"4\" harbour:Label=\"Quay\">"
        "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Harbour at dusk</rdf:li></rdf:Alt>"
        "</dc:title><dc:subject><rdf:Bag><rdf:li>harbour</rdf:li><rdf:li>boats</rdf:li></rdf:Bag>"
        "</dc:subject></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>");
}

struct TiffEntry
{
    quint16 tag;
    quint16 type; // 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 7 UNDEFINED
    QByteArray value; // the value's bytes, little-endian
};

QByteArray Le16(quint16 v)
{
    QByteArray out;
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
    return out;
}

QByteArray Le32(quint32 v)
{
    return Le16(quint16(v & 0xFFFF)) + Le16(quint16(v >> 16));
}

// A little-endian TIFF structure of one directory holding these entries (in ascending tag
// order), values longer than four bytes laid out after the directory; `tail` follows them and
// `tailTag`, when given, is a LONG entry pointing at the tail.
QByteArray LittleTiff(std::vector<TiffEntry> entries, const QByteArray& tail = {},
                      quint16 tailTag = 0)
{
    std::sort(entries.begin(), entries.end(),
              [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
    const auto typeSize = [](quint16 type) { return type == 3 ? 2 : type == 4 ? 4 : 1; };
    const quint32 data = quint32(8 + 2 + (entries.size() + (tailTag ? 1 : 0)) * 12 + 4);
    QByteArray values;
    std::vector<QByteArray> fields;
    for (const TiffEntry& e : entries) {
        QByteArray field
            = Le16(e.tag) + Le16(e.type) + Le32(quint32(e.value.size() / typeSize(e.type)));
        if (e.value.size() <= 4) {
            field += e.value + QByteArray(4 - e.value.size(), '\0');
        } else {
            if (values.size() % 2)
                values.append('\0');
            field += Le32(data + quint32(values.size()));
            values += e.value;
        }
        fields.push_back(field);
    }
    if (values.size() % 2)
        values.append('\0');
    if (tailTag) {
        fields.push_back(Le16(tailTag) + Le16(4) + Le32(1) + Le32(data + quint32(values.size())));
        std::sort(fields.begin(), fields.end(), [](const QByteArray& a, const QByteArray& b) {
            return (quint8(a[1]) << 8 | quint8(a[0])) < (quint8(b[1]) << 8 | quint8(b[0]));
        });
    }
    QByteArray out = QByteArray("II") + Le16(42) + Le32(8) + Le16(quint16(fields.size()));
    for (const QByteArray& field : fields)
        out += field;
    return out + Le32(0) + values + tail;
}

// A JPEG whose EXIF block names the camera and carries `packet` in its first directory.
QByteArray JpegWithXmpInExif(const QByteArray& packet)
{
    const QByteArray exif = QByteArray("Exif\0\0", 6)
        + LittleTiff({ { 0x010F, 2, QByteArray("Nikon", 6) }, { 0x02BC, 1, packet } });
    const QByteArray jpeg = MakeJpeg();
    return jpeg.left(2) + Segment(0xE1, exif) + jpeg.mid(2);
}

// A JPEG with an EXIF block naming the camera and an XMP segment holding `packet`.
QByteArray JpegWithXmpSegment(const QByteArray& packet)
{
    const QByteArray exif
        = QByteArray("Exif\0\0", 6) + LittleTiff({ { 0x010F, 2, QByteArray("Canon", 6) } });
    const QByteArray jpeg = MakeJpeg();
    return jpeg.left(2) + Segment(0xE1, exif)
        + Segment(0xE1, QByteArray("http://ns.adobe.com/xap/1.0/", 29) + packet) + jpeg.mid(2);
}

// A 4 x 4 grey TIFF naming its camera and carrying `packet` in its first directory.
QByteArray TiffWithXmp(const QByteArray& packet)
{
    return LittleTiff({ { 0x0100, 3, Le16(4) },
                        { 0x0101, 3, Le16(4) },
                        { 0x0102, 3, Le16(8) },
                        { 0x0103, 3, Le16(1) },
                        { 0x0106, 3, Le16(1) },
                        { 0x010F, 2, QByteArray("Pentax", 7) },
                        { 0x0116, 3, Le16(4) },
                        { 0x0117, 4, Le32(16) },
                        { 0x02BC, 1, packet } },
                      QByteArray(16, '\x80'), 0x0111);
}

quint32 Crc32(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFF;
    for (char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

QByteArray PngChunk(const char* type, const QByteArray& data)
{
    auto be32 = [](quint32 v) {
        QByteArray out;
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(char((v >> shift) & 0xFF));
        return out;
    };
    const QByteArray body = QByteArray(type, 4) + data;
    return be32(quint32(data.size())) + body + be32(Crc32(body));
}

// A PNG made by Qt with `chunk` after its header chunk.
QByteArray PngWith(const QByteArray& chunk)
{
    const QByteArray png = MakeImage("PNG");
    return png.left(33) + chunk + png.mid(33);
}

// The XMP packet in a PNG as an international text, uncompressed.
QByteArray PngWithXmp(const QByteArray& packet)
{
    return PngWith(PngChunk("iTXt", QByteArray("XML:com.adobe.xmp\0\0\0\0\0", 22) + packet));
}

// A raw profile as ImageMagick writes it in a PNG text: the profile's name, its length, then its
// bytes in lines of hex.
QByteArray RawProfile(const char* name, const QByteArray& bytes)
{
    QByteArray text = "\n" + QByteArray(name) + "\n"
        + QByteArray::number(bytes.size()).rightJustified(8, ' ') + "\n";
    const QByteArray hex = bytes.toHex();
    for (qsizetype i = 0; i < hex.size(); i += 72)
        text += hex.mid(i, 72) + "\n";
    return text;
}

// The XMP packet in a PNG as ImageMagick keeps it: a compressed raw profile.
QByteArray RawXmpChunk(const QByteArray& profile)
{
    return PngChunk("zTXt", QByteArray("Raw profile type xmp\0\0", 22) + qCompress(profile).mid(4));
}

QByteArray PngWithRawXmp(const QByteArray& profile)
{
    return PngWith(RawXmpChunk(profile));
}

// A PNG as ImageMagick writes one made from a camera's JPEG: raw EXIF and XMP profiles.
QByteArray PngWithRawProfiles(const QByteArray& tiff, const QByteArray& packet)
{
    return PngWith(PngChunk("zTXt", QByteArray("Raw profile type exif\0\0", 23)
                                        + qCompress(RawProfile("exif", QByteArray("Exif\0\0", 6) + tiff)).mid(4))
                   + RawXmpChunk(RawProfile("xmp", packet)));
}

} // namespace

// Reads and writes of pictures with XMP run at once on many threads, each file bringing a
// namespace to register while the others parse: every result is the file's own.
TEST_F(MetadataTest, PicturesWithXmpAreReadAndWrittenConcurrently)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    constexpr int kFiles = 8;
    QStringList files;
    for (int n = 0; n < kFiles; ++n) {
        files << dir.filePath(QStringLiteral("own%1.jpg").arg(n));
        ASSERT_TRUE(TestSupport::WriteFile(files.back(), JpegWithOwnXmpNamespace(n)));
    }
    std::vector<std::future<QString>> workers;
    for (int t = 0; t < kFiles; ++t) {
        workers.push_back(std::async(std::launch::async, [&, t]() -> QString {
            for (int round = 0; round < 10; ++round) {
                const int n = (t + round) % kFiles;
                FileMetadata metadata;
                QString error;
                if (!ReadMetadataFromFile(files[n], metadata, &error))
                    return error;
                if (metadata.XmpText(QStringLiteral("dc:title")) != QStringLiteral("Title %1").arg(n)
                    || metadata.XmpText(QStringLiteral("own%1:Label").arg(n))
                        != QStringLiteral("Label %1").arg(n))
                    return QStringLiteral("file %1 read as another").arg(n);
                // A write runs beside the reads; its XMP packet goes back unchanged.
                QByteArray out;
                if (!SetExifFieldText(metadata, 57, QStringLiteral("t%1").arg(n))
                    || !WriteMetadata(TestSupport::ReadFile(files[n]), metadata, true, false, out,
                                      &error))
                    return error.isEmpty() ? QStringLiteral("no write") : error;
                if (ReadBytes(out).XmpPacket() != metadata.XmpPacket())
                    return QStringLiteral("file %1 lost its packet").arg(n);
            }
            return QString();
        }));
    }
    for (auto& worker : workers) {
        ASSERT_EQ(worker.wait_for(std::chrono::seconds(120)), std::future_status::ready);
        EXPECT_EQ(worker.get(), QString());
    }
}

namespace {

QByteArray Be16(quint16 v)
{
    QByteArray out;
    out.append(char(v >> 8));
    out.append(char(v & 0xFF));
    return out;
}

QByteArray Be32(quint32 v)
{
    return Be16(quint16(v >> 16)) + Be16(quint16(v & 0xFFFF));
}

// A 4 x 4 GIF: exiv2 reads no more than its size. (exiv2 takes no file shorter than its XMP
// sidecar header for any format checked after sidecars: a comment makes it long enough.)
QByteArray SmallGif()
{
    return QByteArray("GIF89a\x04\0\x04\0\0\0\0!\xFE\x40", 14) + QByteArray(64, 'c')
        + QByteArray("\0,\0\0\0\0\x04\0\x04\0\0\x02\x02\x04\x01\0;", 17);
}

// An Olympus raw: a TIFF structure under Olympus's header.
QByteArray OrfWithXmp(const QByteArray& packet)
{
    QByteArray orf = TiffWithXmp(packet);
    orf.replace(2, 2, "RO");
    return orf;
}

// A Minolta raw: a block of other parameters, then the "TTW" block holding the TIFF structure.
QByteArray MrwWithXmp(const QByteArray& packet)
{
    const QByteArray tiff = TiffWithXmp(packet);
    const QByteArray blocks = QByteArray("\0PRD", 4) + Be32(24) + QByteArray(24, '\0')
        + QByteArray("\0TTW", 4) + Be32(quint32(tiff.size())) + tiff;
    return QByteArray("\0MRM", 4) + Be32(quint32(blocks.size())) + blocks + QByteArray(64, '\x40');
}

// A Fujifilm raw: its header points at an embedded JPEG, whose EXIF block holds the packet, and at
// a TIFF part naming the camera.
QByteArray RafWithXmp(const QByteArray& packet)
{
    const QByteArray exif = QByteArray("Exif\0\0", 6)
        + LittleTiff({ { 0x010F, 2, QByteArray("FUJIFILM", 9) }, { 0x02BC, 1, packet } });
    const QByteArray jpeg = MakeJpeg().left(2) + Segment(0xE1, exif) + MakeJpeg().mid(2);
    const QByteArray tiff = LittleTiff({ { 0x0110, 2, QByteArray("X-T1", 5) } });
    QByteArray header = QByteArray("FUJIFILMCCD-RAW 0201FF383501") + QByteArray(132, '\0');
    const quint32 jpegAt = quint32(header.size());
    header.replace(84, 8, Be32(jpegAt) + Be32(quint32(jpeg.size())));
    header.replace(100, 8, Be32(jpegAt + quint32(jpeg.size())) + Be32(quint32(tiff.size())));
    return header + jpeg + tiff;
}

QByteArray RiffChunk(const char* type, const QByteArray& data)
{
    QByteArray out = QByteArray(type, 4) + Le32(quint32(data.size())) + data;
    if (data.size() % 2)
        out.append('\0');
    return out;
}

// A WebP file whose EXIF chunk names the camera and holds `exifPacket`, and whose XMP chunk holds
// `packet` (no chunk when empty).
QByteArray WebPWith(const QByteArray& packet, const QByteArray& exifPacket = {})
{
    std::vector<TiffEntry> entries { { 0x010F, 2, QByteArray("Google", 7) } };
    if (!exifPacket.isEmpty())
        entries.push_back({ 0x02BC, 1, exifPacket });
    QByteArray chunks = RiffChunk("VP8L", QByteArray("\x2F\x03\xC0\x00\x00", 5))
        + RiffChunk("EXIF", LittleTiff(entries));
    if (!packet.isEmpty())
        chunks += RiffChunk("XMP ", packet);
    return QByteArray("RIFF") + Le32(quint32(chunks.size() + 4)) + QByteArray("WEBP") + chunks;
}

QByteArray PsdResource(quint16 id, const QByteArray& data)
{
    QByteArray out = QByteArray("8BIM") + Be16(id) + QByteArray(2, '\0') + Be32(quint32(data.size()))
        + data;
    if (data.size() % 2)
        out.append('\0');
    return out;
}

// A 4 x 4 Photoshop file whose EXIF resource names the camera and holds the packet too, and
// whose XMP resource holds `packet`; `more` goes after those resources.
QByteArray PsdWithXmp(const QByteArray& packet, const QByteArray& more = {})
{
    const QByteArray resources = PsdResource(0x0422,
                                             LittleTiff({ { 0x010F, 2, QByteArray("Adobe", 6) },
                                                          { 0x02BC, 1, packet } }))
        + PsdResource(0x0424, packet) + more;
    return QByteArray("8BPS\0\x01", 6) + QByteArray(6, '\0') + Be16(3) + Be32(4) + Be32(4) + Be16(8)
        + Be16(3) + Be32(0) + Be32(quint32(resources.size())) + resources + Be32(0) + Be16(0)
        + QByteArray(48, '\x7F');
}

QByteArray Jp2Box(const char* type, const QByteArray& data)
{
    return Be32(quint32(data.size() + 8)) + QByteArray(type, 4) + data;
}

// A JPEG 2000 file with an EXIF box naming the camera (and holding `exifPacket`) and an XMP box
// holding `packet` (no box when empty).
QByteArray Jp2With(const QByteArray& packet, const QByteArray& exifPacket = {})
{
    std::vector<TiffEntry> entries { { 0x010F, 2, QByteArray("Kakadu", 7) } };
    if (!exifPacket.isEmpty())
        entries.push_back({ 0x02BC, 1, exifPacket });
    const QByteArray header = Jp2Box("ihdr", Be32(4) + Be32(4) + Be16(3) + QByteArray("\x07\x07\0\0", 4))
        + Jp2Box("colr", QByteArray("\x01\0\0\0\0\0\x10", 7));
    QByteArray jp2 = Jp2Box("jP  ", QByteArray("\r\n\x87\n"))
        + Jp2Box("ftyp", QByteArray("jp2 ") + Be32(0) + QByteArray("jp2 ")) + Jp2Box("jp2h", header)
        + Jp2Box("uuid", QByteArray("JpgTiffExif->JP2") + LittleTiff(entries));
    if (!packet.isEmpty())
        jp2 += Jp2Box("uuid",
                      QByteArray("\xbe\x7a\xcf\xcb\x97\xa9\x42\xe8\x9c\x71\x99\x94\x91\xe3\xaf\xac", 16)
                          + packet);
    return jp2 + Jp2Box("jp2c", QByteArray("\xFF\x4F\xFF\x51", 4));
}

// A Panasonic raw: a TIFF structure under Panasonic's header whose first directory names the
// camera and holds the preview JPEG, which names it too and holds `previewPacket` (in an XMP
// segment; none when empty).
// A PGF file whose header holds `picture` as its metadata, after the colour table of an indexed
// picture where `indexed`.
QByteArray PgfWith(const QByteArray& picture, bool indexed = false)
{
    QByteArray structure = Le32(4) + Le32(4) + QByteArray("\x01\x5A\x18\x03", 4)
        + QByteArray(1, indexed ? '\x02' : '\x01') + QByteArray(3, '\0');
    if (indexed)
        structure += QByteArray(256 * 3, '\x40');
    return "PGF6" + Le32(quint32(structure.size() + picture.size())) + structure + picture
        + QByteArray(32, '\x55');
}

// A Panasonic raw whose preview is `preview`.
QByteArray Rw2WithPreview(const QByteArray& preview)
{
    QByteArray rw2 = LittleTiff({ { 0x0002, 3, Le16(4) },
                                  { 0x0003, 3, Le16(4) },
                                  { 0x002E, 7, preview },
                                  { 0x010F, 2, QByteArray("Panasonic", 10) } });
    return rw2.replace(2, 2, QByteArray("U\0", 2));
}

// A Panasonic raw whose preview JPEG holds `previewPacket`, or EXIF items only.
QByteArray Rw2With(const QByteArray& previewPacket)
{
    const QByteArray exif = QByteArray("Exif\0\0", 6)
        + LittleTiff({ { 0x010F, 2, QByteArray("Panasonic", 10) },
                       { 0x0110, 2, QByteArray("DC-GH5", 7) },
                       { 0x0213, 3, Le16(1) } }); // dropped from a raw's items
    return Rw2WithPreview(previewPacket.isEmpty()
                              ? MakeJpeg().left(2) + Segment(0xE1, exif) + MakeJpeg().mid(2)
                              : JpegWithXmpSegment(previewPacket));
}

// The files of the XMP tests: each format the reader knows with the same packet, and files
// holding it where the reader drops it (a JPEG's EXIF block).
struct XmpFile
{
    const char* name;
    QByteArray bytes;
    bool packetRead; // the packet is the picture's XMP (a JPEG's EXIF copy of it is not)
    QByteArray exifPacket; // the EXIF item holding the packet; empty when none
};

std::vector<XmpFile> XmpFiles()
{
    const QByteArray packet = RatedXmpPacket();
    return {
        { "JPEG", JpegWithXmpSegment(packet), true, {} },
        { "TIFF", TiffWithXmp(packet), true, packet },
        { "TIFF, blanks before the packet", TiffWithXmp("  \n" + packet), true, "  \n" + packet },
        { "PNG", PngWithXmp(packet), true, {} },
        { "PNG, plain text chunk",
          PngWith(PngChunk("tEXt", QByteArray("XML:com.adobe.xmp\0", 18) + packet)),
          true,
          {} },
        { "PNG, compressed text chunk",
          PngWith(PngChunk("zTXt",
                           QByteArray("XML:com.adobe.xmp\0\0", 19) + qCompress(packet).mid(4))),
          true,
          {} },
        { "PNG, compressed international text chunk",
          PngWith(PngChunk("iTXt", QByteArray("XML:com.adobe.xmp\0\x01\0\0\0", 22)
                                       + qCompress(packet).mid(4))),
          true,
          {} },
        { "PNG, packet in a raw profile", PngWithRawXmp(RawProfile("xmp", packet)), true, {} },
        { "PNG, raw EXIF and XMP profiles",
          PngWithRawProfiles(LittleTiff({ { 0x010F, 2, QByteArray("Pentax", 7) } }), packet),
          true,
          {} },
        { "PNG, packet in a plain raw profile",
          PngWith(PngChunk("tEXt", QByteArray("Raw profile type xmp\0", 21)
                                       + RawProfile("xmp", "\n  " + packet))),
          true,
          {} },
        { "PNG, packet in its EXIF chunk",
          PngWith(PngChunk("eXIf",
                           LittleTiff({ { 0x010F, 2, QByteArray("Sony", 5) }, { 0x02BC, 1, packet } }))),
          true,
          packet },
        { "Olympus raw", OrfWithXmp(packet), true, packet },
        { "Minolta raw", MrwWithXmp(packet), true, packet },
        { "Fujifilm raw", RafWithXmp(packet), true, packet },
        { "WebP", WebPWith(packet, packet), true, packet },
        { "Photoshop", PsdWithXmp(packet), true, packet },
        { "JPEG 2000", Jp2With(packet), true, {} },
        { "JPEG 2000, packet in the EXIF box", Jp2With({}, packet), true, packet },
        { "XMP sidecar", packet, true, {} },
        { "XMP sidecar with a byte order mark", "\xEF\xBB\xBF" + packet, true, {} },
        { "WebP, packet in the EXIF chunk only", WebPWith({}, packet), false, packet },
        { "JPEG, packet in the EXIF block", JpegWithXmpInExif(packet), false, packet },
        { "Panasonic raw, packet in its preview", Rw2With(packet), false, {} },
        { "PGF", PgfWith(PngWithXmp(packet)), true, {} },
        { "PGF, indexed, its metadata in a TIFF", PgfWith(TiffWithXmp(packet), true), true,
          packet },
    };
}

QString XmpValues(const FileMetadata& m)
{
    QStringList values;
    for (const char* name : { "xmp:Rating", "dc:subject", "dc:title", "harbour:Label" })
        values << m.XmpText(QLatin1String(name));
    return values.join(QLatin1Char('|'));
}

// A reading as lines of text: the MIME type, the EXIF items by key (text values cut at their
// first NUL), the IPTC values (sorted: the record gives no other order) and the packet.
QStringList ReadingLines(const QString& mime, const QStringList& exif, const QStringList& iptc,
                         const std::string& packet)
{
    return QStringList { mime } + exif + iptc + QStringList { QString::fromStdString(packet) };
}

QString CutAtNul(const std::string& text)
{
    return QString::fromStdString(text.substr(0, text.find('\0'))).trimmed();
}

// What exiv2's reader gives for these bytes, read whole (the test runs on one thread).
QStringList Exiv2Reading(const QByteArray& bytes)
{
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
        reinterpret_cast<const Exiv2::byte*>(bytes.constData()), long(bytes.size()));
    image->readMetadata();
    QStringList exif;
    for (const Exiv2::Exifdatum& datum : image->exifData())
        exif << QString::fromStdString(datum.key()) + '=' + CutAtNul(datum.toString());
    QStringList iptc;
    for (const Exiv2::Iptcdatum& datum : image->iptcData())
        iptc << QString::fromStdString(datum.key()) + '=' + CutAtNul(datum.toString());
    iptc.sort();
    return ReadingLines(QString::fromStdString(image->mimeType()), exif, iptc,
                        image->xmpPacket());
}

QStringList OurReading(const FileMetadata& m)
{
    QStringList exif;
    for (const QString& key : m.ExifKeys())
        exif << key + '=' + m.ExifString(key);
    QStringList iptc;
    for (int record : { 1, 2 }) {
        for (int dataset = 0; dataset < 256; ++dataset) {
            for (const QString& value : m.IptcValues(record, dataset))
                iptc << QString::fromStdString(
                            Exiv2::IptcKey(quint16(dataset), quint16(record)).key())
                        + '=' + value;
        }
    }
    iptc.sort();
    return ReadingLines(m.MimeType(), exif, iptc, m.XmpPacket().toStdString());
}

} // namespace

namespace {

struct ShapeFile
{
    std::string name;
    QByteArray bytes;
};

// Files of shapes whose reading once went another way than exiv2's: the XMP packet stood in
// every place and form a reader finds it, in one place or in several, beside damage.
std::vector<ShapeFile> ShapeFiles()
{
    const QByteArray soi("\xFF\xD8", 2);
    const QByteArray sos = Segment(0xDA, QByteArray(10, '\0')) + QByteArray(64, '\x11');
    const QByteArray jfif = Segment(0xE0, QByteArray("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
    const QByteArray xmp
        = Segment(0xE1, QByteArray("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 42));
    const QByteArray packet = RatedXmpPacket();
    QByteArray rafPacketInTiffPart = RafWithXmp(packet);
    rafPacketInTiffPart.append(LittleTiff({ { 0x02BC, 1, packet } }));
    rafPacketInTiffPart.replace(100, 8,
                                Be32(quint32(RafWithXmp(packet).size()))
                                    + Be32(quint32(LittleTiff({ { 0x02BC, 1, packet } }).size())));
    // The camera name (the sixth entry) points at the packet entry (the tenth).
    QByteArray tiffNameOverPacketEntry = TiffWithXmp(packet);
    tiffNameOverPacketEntry.replace(8 + 2 + 5 * 12 + 8, 4, Le32(8 + 2 + 9 * 12));
    QByteArray twoXmpChunks = WebPWith(packet) + RiffChunk("XMP ", packet);
    twoXmpChunks.replace(4, 4, Le32(quint32(twoXmpChunks.size() - 8)));
    return {
        { "no metadata", soi + jfif + sos },
        { "EXIF orientation", soi + Segment(0xE1, ExifWithTag(0x0112, false)) + sos },
        { "EXIF orientation, big-endian", soi + Segment(0xE1, ExifWithTag(0x0112, true)) + sos },
        { "EXIF with an XMP packet", soi + Segment(0xE1, ExifWithTag(0x02BC, true)) + sos },
        { "EXIF directory outside its block",
          soi + Segment(0xE1, ExifWithTag(0x0112, false, 4000)) + sos },
        { "XMP segment", soi + xmp + sos },
        { "two XMP segments", soi + xmp + xmp + sos },
        { "Photoshop segment",
          soi + Segment(0xED, QByteArray("Photoshop 3.0\0", 14) + QByteArray(40, '\0')) + sos },
        { "empty comment before the XMP segment",
          soi + Segment(0xFE, QByteArray(4, '\0')) + xmp + sos },
        { "segment longer than the head",
          soi + jfif + Segment(0xE1, ExifWithTag(0x0112, false)).left(12) },
        { "no marker where one belongs", soi + QByteArray("garbage") },

        { "TIFF", TiffWithXmp(packet) },
        { "TIFF without a packet", LittleTiff({ { 0x010F, 2, QByteArray("Pentax", 7) } }) },
        { "TIFF whose directory lies outside the file",
          TiffWithXmp(packet).left(8) + QByteArray(4, '\0') },
        { "TIFF holding a tag a packet may be hidden under",
          LittleTiff({ { 0x02BC, 1, packet }, { 0x02BD, 1, QByteArray("x") } }) },
        { "TIFF holding every tag a packet may be hidden under",
          LittleTiff({ { 0x02BC, 1, packet },
                       { 0x02BD, 1, QByteArray("x") },
                       { 0x02BE, 1, QByteArray("x") },
                       { 0x02BF, 1, QByteArray("x") },
                       { 0x02C0, 1, QByteArray("x") },
                       { 0x02C1, 1, QByteArray("x") } }) },
        { "TIFF holding two packets", LittleTiff({ { 0x02BC, 1, packet }, { 0x02BC, 1, packet } }) },
        { "TIFF whose camera name is read from its packet entry", tiffNameOverPacketEntry },
        { "PNG", PngWithXmp(packet) },
        { "PNG without a packet", MakeImage("PNG") },
        { "PNG, packet in a compressed chunk",
          PngWith(PngChunk("zTXt", QByteArray("XML:com.adobe.xmp\0\0", 19) + qCompress(packet).mid(4))) },
        { "PNG, packet in a compressed chunk that does not inflate",
          PngWith(PngChunk("zTXt", QByteArray("XML:com.adobe.xmp\0\0", 19) + packet)) },
        { "PNG, packet in a raw profile", PngWithRawXmp(RawProfile("xmp", packet)) },
        { "PNG, raw profile longer than its text",
          PngWithRawXmp(RawProfile("xmp", packet).replace(5, 8, "99999999")) },
        { "PNG, raw profile whose hex runs out",
          PngWithRawXmp(RawProfile("xmp", packet).chopped(20)) },
        { "PNG, raw EXIF and XMP profiles",
          PngWithRawProfiles(LittleTiff({ { 0x010F, 2, QByteArray("Pentax", 7) } }), packet) },
        { "PNG, packet in its raw EXIF profile",
          PngWithRawProfiles(LittleTiff({ { 0x02BC, 1, packet } }), packet) },
        { "PNG, packets in a raw profile and a text chunk",
          PngWith(RawXmpChunk(RawProfile("xmp", packet))
                  + PngChunk("tEXt", QByteArray("XML:com.adobe.xmp\0", 18) + packet)) },
        { "PNG, packet in its EXIF chunk",
          PngWith(PngChunk("eXIf", LittleTiff({ { 0x02BC, 1, packet } }))) },
        { "PNG, packets in its EXIF and text chunks",
          PngWith(PngChunk("eXIf", LittleTiff({ { 0x02BC, 1, packet } }))
                  + PngChunk("tEXt", QByteArray("XML:com.adobe.xmp\0", 18) + packet)) },
        { "Olympus raw", OrfWithXmp(packet) },
        { "Minolta raw", MrwWithXmp(packet) },
        { "Minolta raw whose blocks run past their end",
          MrwWithXmp(packet).replace(4, 4, Be32(20)) },
        { "Fujifilm raw", RafWithXmp(packet) },
        { "Fujifilm raw, packet in its TIFF part", rafPacketInTiffPart },
        { "WebP", WebPWith(packet, packet) },
        { "WebP with two XMP chunks", twoXmpChunks },
        { "Photoshop", PsdWithXmp(packet) },
        { "Photoshop, thumbnail shorter than its header",
          PsdWithXmp(packet, PsdResource(0x040C, QByteArray(20, '\0'))) },
        { "JPEG 2000", Jp2With(packet) },
        { "JPEG 2000, packets in the XMP and EXIF boxes", Jp2With(packet, packet) },
        { "XMP sidecar", packet },
        { "PGF", PgfWith(PngWithXmp(packet)) },
        { "PGF whose header runs past its end", PgfWith(PngWithXmp(packet)).chopped(40) },
        { "PGF whose metadata are no picture", PgfWith(QByteArray(40, 'x')) },
        { "BMP", MakeImage("BMP") },
        { "GIF", SmallGif() },
        { "Panasonic raw", Rw2With({}) },
        { "Panasonic raw, packet in its preview", Rw2With(packet) },
        { "Panasonic raw, packet in its preview's EXIF block",
          Rw2WithPreview(JpegWithXmpInExif(packet)) },
    };
}

// An EPS file holding `packet`, embedded by exiv2's own writer.
QByteArray EpsWithXmp(const QByteArray& packet)
{
    const std::string blank = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 4 4\n%%EndComments\n"
                              "0 0 moveto\n%%EOF\n";
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
        reinterpret_cast<const Exiv2::byte*>(blank.data()), long(blank.size()));
    image->readMetadata();
    image->xmpPacket() = packet.toStdString();
    image->writeXmpFromPacket(true);
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    io.open();
    QByteArray bytes(qsizetype(io.size()), '\0');
    io.read(reinterpret_cast<Exiv2::byte*>(bytes.data()), long(bytes.size()));
    io.close();
    return bytes;
}

// A TIFF structure whose first directory names the camera and holds `packet`, and whose
// sub-image directory holds a value of 12 bytes lying over the first directory's packet entry.
QByteArray TiffWithSubImageOverPacketEntry(const QByteArray& packet)
{
    // The first directory's entries: Make, SubIFDs (the tail), XMLPacket; the third one's entry
    // starts at 8 + 2 + 2 * 12.
    const QByteArray subImage = Le16(1) + Le16(0x0131) + Le16(7) + Le32(12) + Le32(8 + 2 + 2 * 12)
        + Le32(0);
    return LittleTiff({ { 0x010F, 2, QByteArray("Pentax", 7) }, { 0x02BC, 1, packet } }, subImage,
                      0x014A);
}

// A JPEG holding an EXIF block, an XMP segment, four empty comments, then an IPTC block with a
// keyword, which exiv2 does not read: it stops after six segments of those kinds.
QByteArray JpegWithCommentsBeforeIptc(const QByteArray& packet)
{
    const QByteArray iptc = QByteArray("\x1C\x02\x19", 3) + Be16(7) + "harbour";
    const QByteArray resource = QByteArray("8BIM") + Be16(0x0404) + QByteArray(2, '\0')
        + Be32(quint32(iptc.size())) + iptc + QByteArray(iptc.size() % 2, '\0');
    QByteArray head = Segment(0xE1, QByteArray("Exif\0\0", 6)
                                  + LittleTiff({ { 0x010F, 2, QByteArray("Nikon", 6) } }))
        + Segment(0xE1, QByteArray("http://ns.adobe.com/xap/1.0/", 29) + packet);
    for (int i = 0; i < 4; ++i)
        head += Segment(0xFE, {});
    head += Segment(0xED, QByteArray("Photoshop 3.0\0", 14) + resource);
    const QByteArray jpeg = MakeJpeg();
    return jpeg.left(2) + head + jpeg.mid(2);
}

// A reading, item by item: the MIME type, every EXIF item (key, type, count and value), IPTC
// value and XMP item in the order the reader gives them, and the packet.
QStringList ItemLines(const std::string& mime, const Exiv2::ExifData& exif,
                      const Exiv2::IptcData& iptc, const Exiv2::XmpData& xmp,
                      const std::string& packet)
{
    QStringList lines { QString::fromStdString(mime) };
    for (const Exiv2::Exifdatum& datum : exif)
        lines << QStringLiteral("%1 %2 %3 = %4")
                     .arg(QString::fromStdString(datum.key()), QString::fromLatin1(datum.typeName()))
                     .arg(datum.count())
                     .arg(QString::fromStdString(datum.toString()));
    for (const Exiv2::Iptcdatum& datum : iptc)
        lines << QString::fromStdString(datum.key() + " = " + datum.toString());
    for (const Exiv2::Xmpdatum& datum : xmp)
        lines << QString::fromStdString(datum.key() + " " + datum.typeName() + " = "
                                        + datum.toString());
    lines << QString::fromStdString(packet);
    return lines;
}

const QStringList FailedRead { QStringLiteral("no reading") };

// exiv2's own whole read of an image (the test calls it on one thread at a time).
QStringList Exiv2Items(Exiv2::Image::AutoPtr image)
{
    try {
        if (!image.get())
            return FailedRead;
        // The movie readers are not ours (the movie reader reads movies).
        const int type = image->imageType();
        if (type == 20 || type == 21 || type == 22 || type == 24)
            return FailedRead;
        image->readMetadata();
        return ItemLines(image->mimeType(), image->exifData(), image->iptcData(), image->xmpData(),
                         image->xmpPacket());
    } catch (...) {
        return FailedRead;
    }
}

QStringList Exiv2FileItems(const QString& path)
{
    try {
        return Exiv2Items(Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString()));
    } catch (...) {
        return FailedRead;
    }
}

QStringList Exiv2BytesItems(const QByteArray& bytes)
{
    try {
        return Exiv2Items(Exiv2::ImageFactory::open(
            reinterpret_cast<const Exiv2::byte*>(bytes.constData()), long(bytes.size())));
    } catch (...) {
        return FailedRead;
    }
}

QStringList OurItems(bool read, const FileMetadata& record)
{
    if (!read)
        return FailedRead;
    const FileMetadata::Data& d = MetadataRecordAccess::Of(record);
    return ItemLines(record.MimeType().toStdString(), d.exif, d.iptc, d.xmp, d.xmpPacket);
}

// Every picture of the test data, the fixtures of the XMP tests, the shapes above, an EPS file and
// the two shapes a reader of our own once read otherwise than exiv2.
std::vector<ShapeFile> EveryTestFile()
{
    const QByteArray packet = RatedXmpPacket();
    std::vector<ShapeFile> files;
    QDirIterator it(TestSupport::CorpusDir(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString suffix = QFileInfo(path).suffix().toLower();
        if (suffix == "jpg" || suffix == "jpeg" || suffix == "tif" || suffix == "tiff"
            || suffix == "j2k")
            files.push_back({ path.toStdString(), TestSupport::ReadFile(path) });
    }
    for (const XmpFile& f : XmpFiles())
        files.push_back({ f.name, f.bytes });
    for (ShapeFile& f : ShapeFiles())
        files.push_back(std::move(f));
    files.push_back({ "EPS", EpsWithXmp(packet) });
    files.push_back({ "TIFF, sub-image value over the packet entry",
                      TiffWithSubImageOverPacketEntry(packet) });
    files.push_back({ "JPEG, sub-image value over the EXIF block's packet entry",
                      MakeJpeg().left(2)
                          + Segment(0xE1, "Exif" + QByteArray(2, '\0')
                                              + TiffWithSubImageOverPacketEntry(packet))
                          + MakeJpeg().mid(2) });
    files.push_back({ "JPEG, EXIF, XMP, four empty comments, then IPTC",
                      JpegWithCommentsBeforeIptc(packet) });
    return files;
}

} // namespace

// Our read of a file, from disk or from memory, gives what exiv2's own whole read of it gives:
// every EXIF item, IPTC value and XMP item, the packet and the MIME type; a file exiv2 cannot read
// is no read for us either.
TEST_F(MetadataTest, EveryReadEqualsExiv2sWholeReadItemByItem)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::vector<ShapeFile> files = EveryTestFile();
    ASSERT_GT(files.size(), 150u);
    int read = 0;
    for (const ShapeFile& f : files) {
        SCOPED_TRACE(f.name);
        const QString path = dir.filePath(QStringLiteral("picture"));
        QFile::remove(path);
        ASSERT_TRUE(TestSupport::WriteFile(path, f.bytes));
        const QStringList expected = Exiv2FileItems(path);
        FileMetadata fromFile;
        EXPECT_EQ(OurItems(ReadMetadataFromFile(path, fromFile), fromFile), expected);
        FileMetadata fromBytes;
        EXPECT_EQ(OurItems(ReadMetadata(f.bytes, fromBytes), fromBytes), Exiv2BytesItems(f.bytes));
        read += expected != FailedRead;
    }
    EXPECT_GT(read, 130);
    // The shapes that a reader of our own once read otherwise: the sub-image value is the first
    // directory's packet entry as the file holds it, and exiv2 finds no keyword after the
    // comments.
    FileMetadata tiff;
    ASSERT_TRUE(ReadMetadata(TiffWithSubImageOverPacketEntry(RatedXmpPacket()), tiff));
    EXPECT_TRUE(tiff.ExifString(QStringLiteral("Exif.SubImage1.Software")).startsWith("188 2 1 0 "));
    FileMetadata jpeg;
    ASSERT_TRUE(ReadMetadata(JpegWithCommentsBeforeIptc(RatedXmpPacket()), jpeg));
    EXPECT_EQ(jpeg.IptcText(2, 25), QString());
    EXPECT_EQ(XmpValues(jpeg), QStringLiteral("4|harbour;boats|Harbour at dusk|Quay"));
}

// A write of one field leaves every other item as exiv2's whole read of the original gives it.
TEST_F(MetadataTest, AWriteOfOneFieldLeavesEveryOtherItemAsItWas)
{
    const auto withoutTitle = [](QStringList lines) {
        lines.removeIf([](const QString& line) { return line.startsWith("Exif.Image.XPTitle "); });
        return lines;
    };
    int written = 0;
    for (const ShapeFile& f : EveryTestFile()) {
        FileMetadata record;
        if (!CanWriteMetadata(f.bytes) || !ReadMetadata(f.bytes, record))
            continue;
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(SetExifFieldText(record, 57, QStringLiteral("written")));
        QByteArray out;
        QString error;
        // exiv2 writes nothing into some damaged files (a JPEG without a frame header gives its
        // bytes back); those and the files it refuses are tested elsewhere.
        if (!WriteMetadata(f.bytes, record, true, false, out, &error) || out == f.bytes)
            continue;
        ++written;
        FileMetadata back;
        ASSERT_TRUE(ReadMetadata(out, back));
        EXPECT_EQ(ExifFieldText(back, 57), QStringLiteral("written"));
        EXPECT_EQ(withoutTitle(Exiv2BytesItems(out)), withoutTitle(Exiv2BytesItems(f.bytes)));
    }
    EXPECT_GT(written, 80);
}

// exiv2's readers reach the XMP toolkit through the two functions that take its lock: a read of a
// JPEG, a TIFF, a PNG and an EPS file with XMP parses the packet and serialises the items there,
// and gives them. (If a build of the library ever called the toolkit past them, this fails.)
TEST_F(MetadataTest, Exiv2sXmpParsesAndSerialisationsTakeTheToolkitLock)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray packet = RatedXmpPacket();
    const std::pair<const char*, QByteArray> files[] = {
        { "JPEG", JpegWithXmpSegment(packet) },
        { "TIFF", TiffWithXmp(packet) },
        { "PNG", PngWithXmp(packet) },
        { "EPS", EpsWithXmp(packet) },
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(TestSupport::WriteFile(path, bytes));
        std::atomic<int> parses = 0;
        std::atomic<int> serialisations = 0;
        SetMetadataReadHook([&](MetadataReadPoint point) {
            parses += point == MetadataReadPoint::XmpParse;
            serialisations += point == MetadataReadPoint::XmpSerialise;
        });
        FileMetadata metadata;
        const bool read = ReadMetadataFromFile(path, metadata);
        SetMetadataReadHook({});
        ASSERT_TRUE(read);
        EXPECT_EQ(XmpValues(metadata), QStringLiteral("4|harbour;boats|Harbour at dusk|Quay"));
        EXPECT_EQ(parses, 1);
        EXPECT_GE(serialisations, 1);
    }
}

// A reading's items without the packet that exiv2 serialises from the XMP items: the toolkit
// names a namespace in it by the prefix it took last for that namespace, which hangs on the
// packets parsed in between on other threads (the items and their keys do not).
namespace {

QStringList ItemsButThePacket(bool read, const FileMetadata& record)
{
    QStringList lines = OurItems(read, record);
    if (read)
        lines.removeLast();
    return lines;
}

} // namespace

// Reads of every format on four threads while another read is held inside the XMP toolkit: files
// holding no packet are read to their end, and so is a write of a JPEG (the main thread's star
// click); the others wait for the toolkit alone, then each gives its own values. Never do two
// threads work inside the toolkit at once.
TEST_F(MetadataTest, ReadsOnFourThreadsKeepTheirValuesWhileAReadIsHeldInTheToolkit)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString held = dir.filePath(QStringLiteral("held.jpg"));
    ASSERT_TRUE(TestSupport::WriteFile(held, JpegWithOwnXmpNamespace(99)));
    struct Entry
    {
        QString path;
        QStringList expected;
        bool packet;
    };
    std::vector<Entry> entries;
    // Which files the XMP toolkit reads: the packet may also stand where the reader drops it.
    std::atomic<int> toolkitCalls = 0;
    SetMetadataReadHook([&](MetadataReadPoint point) {
        toolkitCalls += point != MetadataReadPoint::FileOpened;
    });
    std::vector<ShapeFile> files = EveryTestFile();
    for (int n = 0; n < 8; ++n)
        files.push_back({ "own namespace", JpegWithOwnXmpNamespace(n) });
    for (const ShapeFile& f : files) {
        const QString path = dir.filePath(QStringLiteral("file%1").arg(entries.size()));
        ASSERT_TRUE(TestSupport::WriteFile(path, f.bytes));
        toolkitCalls = 0;
        FileMetadata record;
        if (ReadMetadataFromFile(path, record))
            entries.push_back({ path, ItemsButThePacket(true, record), toolkitCalls > 0 });
    }
    SetMetadataReadHook({});

    std::promise<void> inside;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding = false;
    std::atomic<int> inToolkit = 0;
    std::atomic<bool> together = false;
    SetMetadataReadHook([&](MetadataReadPoint point) {
        if (point == MetadataReadPoint::FileOpened)
            return;
        together = together || ++inToolkit > 1;
        if (!holding.exchange(true)) {
            inside.set_value();
            released.wait();
        }
        --inToolkit;
    });
    auto heldRead = std::async(std::launch::async, [&] {
        FileMetadata metadata;
        return ReadMetadataFromFile(held, metadata)
            ? metadata.XmpText(QStringLiteral("own99:Label"))
            : QString();
    });
    inside.get_future().wait();

    // Each thread reads files without a packet first, then the others, from its own start.
    const auto readAll = [&](int t, bool withPacket) {
        QStringList wrong;
        for (size_t n = 0; n < entries.size(); ++n) {
            const Entry& e = entries[(n + size_t(t) * 7) % entries.size()];
            if (e.packet != withPacket)
                continue;
            FileMetadata record;
            if (ItemsButThePacket(ReadMetadataFromFile(e.path, record), record) != e.expected)
                wrong << e.path;
        }
        return wrong;
    };
    std::vector<std::future<QStringList>> plain;
    std::vector<std::future<QStringList>> withPacket;
    for (int t = 0; t < 4; ++t) {
        plain.push_back(std::async(std::launch::async, readAll, t, false));
        withPacket.push_back(std::async(std::launch::async, readAll, t, true));
    }
    auto write = std::async(std::launch::async, [&] {
        const QByteArray jpeg = MakeJpeg();
        FileMetadata record;
        QByteArray out;
        return ReadMetadata(jpeg, record) && SetExifFieldText(record, 57, QStringLiteral("star"))
            && WriteMetadata(jpeg, record, true, true, out);
    });
    // Only a failure waits this long: the reads above take milliseconds.
    bool done = write.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    for (auto& reads : plain)
        done = done && reads.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    release.set_value();
    ASSERT_TRUE(done) << "a read or write without XMP waited for the toolkit";
    EXPECT_TRUE(write.get());
    for (auto& reads : plain)
        EXPECT_EQ(reads.get(), QStringList());
    for (auto& reads : withPacket) {
        ASSERT_EQ(reads.wait_for(std::chrono::seconds(120)), std::future_status::ready);
        EXPECT_EQ(reads.get(), QStringList());
    }
    EXPECT_EQ(heldRead.get(), QStringLiteral("Label 99"));
    SetMetadataReadHook({});
    EXPECT_FALSE(together);
}

// A file cut short by another program while it is read gives a failed read, never a signal: the
// readers that parse a file in place (TIFF, EPS) read it whole, and find it shorter than it was.
TEST_F(MetadataTest, AFileCutShortWhileItIsReadGivesAFailedRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray packet = RatedXmpPacket();
    struct Case
    {
        const char* name;
        QByteArray bytes;
        qint64 keep; // the bytes left once the file is opened
    };
    const QByteArray tiff = TiffWithXmp(packet);
    const QByteArray eps = EpsWithXmp(packet);
    const QByteArray png = PngWithXmp(packet);
    const Case cases[] = {
        { "TIFF, half", tiff, tiff.size() / 2 },
        { "TIFF, header only", tiff, 16 },
        { "TIFF, nothing", tiff, 0 },
        { "EPS, half", eps, eps.size() / 2 },
        { "PNG, half", png, png.size() / 2 },
        { "JPEG, inside its head", JpegWithXmpSegment(packet), 40 },
        { "Olympus raw, half", OrfWithXmp(packet), OrfWithXmp(packet).size() / 2 },
        { "Panasonic raw, half", Rw2With(packet), Rw2With(packet).size() / 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("picture"));
        QFile::remove(path);
        ASSERT_TRUE(TestSupport::WriteFile(path, c.bytes));
        FileMetadata whole;
        ASSERT_TRUE(ReadMetadataFromFile(path, whole));
        SetMetadataReadHook([&](MetadataReadPoint point) {
            if (point == MetadataReadPoint::FileOpened) {
                ASSERT_TRUE(QFile::resize(path, c.keep));
            }
        });
        FileMetadata metadata;
        QString error;
        const bool read = ReadMetadataFromFile(path, metadata, &error);
        SetMetadataReadHook({});
        EXPECT_FALSE(read);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(metadata.HasExif() || metadata.HasXmp());
    }
}

// The XMP packet of every format gives its rating, keywords, title and properties of a namespace
// of its own, read from disk or from memory; the first directory's packet entry stays in the EXIF
// items as it was, and a metadata write keeps the packet.
TEST_F(MetadataTest, XmpOfEveryFormatIsReadAndKeptByWrites)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString expected = QStringLiteral("4|harbour;boats|Harbour at dusk|Quay");
    for (const XmpFile& f : XmpFiles()) {
        SCOPED_TRACE(f.name);
        const QString path = dir.filePath(QStringLiteral("picture"));
        ASSERT_TRUE(TestSupport::WriteFile(path, f.bytes));
        FileMetadata fromFile;
        QString error;
        ASSERT_TRUE(ReadMetadataFromFile(path, fromFile, &error)) << error.toStdString();
        const FileMetadata fromBytes = ReadBytes(f.bytes);
        for (const FileMetadata* m : { &std::as_const(fromFile), &fromBytes }) {
            EXPECT_EQ(m->HasXmp(), f.packetRead);
            EXPECT_EQ(XmpValues(*m), f.packetRead ? expected : QStringLiteral("|||"));
            EXPECT_EQ(m->XmpPacket(), fromFile.XmpPacket());
            EXPECT_EQ(m->ExifKeys(), fromFile.ExifKeys());
        }
        // The packet stays among the EXIF items of a TIFF structure, byte for byte (a BYTE item:
        // its text is the bytes' numbers).
        if (!f.exifPacket.isEmpty()) {
            QStringList numbers;
            for (char c : f.exifPacket)
                numbers << QString::number(quint8(c));
            EXPECT_EQ(fromFile.ExifString(QStringLiteral("Exif.Image.XMLPacket")),
                      numbers.join(QLatin1Char(' ')));
        }
        // The reads leave the file as it was.
        EXPECT_EQ(TestSupport::ReadFile(path), f.bytes);
        if (!CanWriteMetadata(f.bytes))
            continue;
        FileMetadata record = fromBytes;
        ASSERT_TRUE(SetExifFieldText(record, 57, QStringLiteral("written")));
        const QByteArray written = Write(f.bytes, record);
        ASSERT_FALSE(written.isEmpty());
        const FileMetadata back = ReadBytes(written);
        EXPECT_EQ(ExifFieldText(back, 57), QStringLiteral("written"));
        EXPECT_EQ(back.XmpPacket(), fromBytes.XmpPacket());
        EXPECT_EQ(XmpValues(back), XmpValues(fromBytes));
    }
}

// Whether or not the packet was taken out of the file, the record holds what exiv2's reader of
// that format gives when it reads the file whole: every EXIF item, IPTC value (an XMP sidecar's
// are made from its packet), the packet and the MIME type.
TEST_F(MetadataTest, EveryFormatReadsAsExiv2ReadsItWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray packet = RatedXmpPacket();
    std::vector<XmpFile> files = XmpFiles();
    files.push_back({ "Olympus raw without a packet",
                      LittleTiff({ { 0x010F, 2, QByteArray("OLYMPUS", 8) } }).replace(2, 2, "RO"),
                      false,
                      {} });
    files.push_back({ "WebP without a packet", WebPWith({}), false, {} });
    files.push_back({ "JPEG 2000 without a packet", Jp2With({}), false, {} });
    files.push_back({ "BMP", MakeImage("BMP"), false, {} });
    files.push_back({ "GIF", SmallGif(), false, {} });
    files.push_back({ "TIFF holding the first tags a packet may be hidden under",
                      LittleTiff({ { 0x010F, 2, QByteArray("Pentax", 7) },
                                   { 0x02BC, 1, packet },
                                   { 0x02BD, 2, QByteArray("first") },
                                   { 0x02BE, 3, Le16(7) } }),
                      true,
                      packet });
    // Raw profiles exiv2 finds no packet in, or decodes in its own way.
    const QByteArray profile = RawProfile("xmp", packet);
    for (const auto& [name, text] : std::initializer_list<std::pair<const char*, QByteArray>> {
             { "PNG, raw profile without its header", packet.toHex() },
             { "PNG, raw profile cut short by a NUL", QByteArray(profile).insert(40, '\0') },
             { "PNG, raw profile of length nought", "\nxmp\n0\n" + packet.toHex() },
             { "PNG, raw profile with upper-case and high bytes",
               profile.left(14) + "\xE9" + packet.toHex().toUpper() + packet.toHex() },
             { "PNG, raw profile with blanks before the packet",
               RawProfile("xmp", "\r\n\t" + packet) } })
        files.push_back({ name, PngWithRawXmp(text), false, {} });
    files.push_back({ "Panasonic raw", Rw2With({}), false, {} });
    files.push_back({ "Panasonic raw, packet in its preview's EXIF block",
                      Rw2WithPreview(JpegWithXmpInExif(packet)), false, {} });
    files.push_back(
        { "Panasonic raw whose preview is no picture", Rw2WithPreview(QByteArray(64, 'x')), false, {} });
    files.push_back({ "Panasonic raw, TIFF preview with a packet",
                      Rw2WithPreview(TiffWithXmp(packet)), false, {} });
    for (const XmpFile& f : files) {
        SCOPED_TRACE(f.name);
        const QStringList expected = Exiv2Reading(f.bytes);
        const QString path = dir.filePath(QStringLiteral("picture"));
        ASSERT_TRUE(TestSupport::WriteFile(path, f.bytes));
        FileMetadata fromFile;
        QString error;
        ASSERT_TRUE(ReadMetadataFromFile(path, fromFile, &error)) << error.toStdString();
        EXPECT_EQ(OurReading(fromFile), expected);
        EXPECT_EQ(OurReading(ReadBytes(f.bytes)), expected);
    }
}

// A read of a picture with XMP never waits for another read that is still inside its file: the
// first read is held there (by the test hook) while reads of every format with XMP, on several
// threads at once, run to their end.
TEST_F(MetadataTest, ReadOfAPictureWithXmpDoesNotWaitForAReadInsideExiv2)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString held = dir.filePath(QStringLiteral("held.jpg"));
    ASSERT_TRUE(TestSupport::WriteFile(held, JpegWithXmpSegment(RatedXmpPacket())));
    const std::vector<XmpFile> files = XmpFiles();
    QStringList others;
    for (const XmpFile& f : files) {
        others << dir.filePath(QStringLiteral("other%1").arg(others.size()));
        ASSERT_TRUE(TestSupport::WriteFile(others.back(), f.bytes));
    }

    std::promise<void> inside;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The first read to open its file is held there until the others are done.
    std::atomic<bool> holding = false;
    SetMetadataReadHook([&](MetadataReadPoint point) {
        if (point == MetadataReadPoint::FileOpened && !holding.exchange(true)) {
            inside.set_value();
            released.wait();
        }
    });
    auto heldRead = std::async(std::launch::async, [&] {
        FileMetadata metadata;
        return ReadMetadataFromFile(held, metadata) ? XmpValues(metadata) : QString();
    });
    inside.get_future().wait();

    // Several threads read them at once, each from its own starting file.
    std::vector<std::future<QStringList>> otherReads;
    for (int t = 0; t < 4; ++t) {
        otherReads.push_back(std::async(std::launch::async, [&, t] {
            QStringList values(2 * others.size());
            for (qsizetype n = 0; n < others.size(); ++n) {
                const qsizetype i = (n + t * 3) % others.size();
                FileMetadata fromFile;
                FileMetadata fromBytes;
                values[2 * i] = ReadMetadataFromFile(others[i], fromFile) ? XmpValues(fromFile)
                                                                           : QString();
                values[2 * i + 1] = ReadMetadata(TestSupport::ReadFile(others[i]), fromBytes)
                    ? XmpValues(fromBytes)
                    : QString();
            }
            return values;
        }));
    }
    // Only a failure waits this long: the reads above take milliseconds.
    bool done = true;
    for (auto& reads : otherReads)
        done = done && reads.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    release.set_value();
    ASSERT_TRUE(done) << "a read waited for the read held inside exiv2";
    const QString expected = QStringLiteral("4|harbour;boats|Harbour at dusk|Quay");
    for (auto& reads : otherReads) {
        const QStringList values = reads.get();
        for (qsizetype i = 0; i < values.size(); ++i)
            EXPECT_EQ(values[i], files[size_t(i / 2)].packetRead ? expected : QStringLiteral("|||"))
                << files[size_t(i / 2)].name;
    }
    EXPECT_EQ(heldRead.get(), expected);
    SetMetadataReadHook({});
}

// ---- DICOM ----------------------------------------------------------------------------------

namespace {

const DicomTag* FindTag(const std::vector<DicomTag>& tags, const char* key)
{
    for (const DicomTag& tag : tags) {
        if (tag.key == QLatin1String(key)) {
            return &tag;
        }
    }
    return nullptr;
}

} // namespace

TEST_F(MetadataTest, DicomFieldsAreListed)
{
    const QByteArray dicom = TestSupport::MakeDicom();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scan.dcm"));
    ASSERT_TRUE(TestSupport::WriteFile(path, dicom));
    FileMetadata fromFile;
    QString error;
    ASSERT_TRUE(ReadMetadataFromFile(path, fromFile, &error)) << error.toStdString();
    const FileMetadata fromBytes = ReadBytes(dicom);
    for (const FileMetadata* metadata :
         std::initializer_list<const FileMetadata*> { &fromFile, &fromBytes }) {
        EXPECT_EQ(metadata->ImageType(), MetadataImageType::Dicom);
        EXPECT_TRUE(metadata->HasDicom());
        EXPECT_FALSE(metadata->HasExif());
        const auto& tags = metadata->DicomTags();
        const DicomTag* name = FindTag(tags, "(0010,0010)");
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->value, QStringLiteral("Rossi^Mario"));
        EXPECT_EQ(name->description, QStringLiteral("PatientName"));
        EXPECT_FALSE(name->deprecated);
        EXPECT_FALSE(name->proprietary);
        EXPECT_EQ(FindTag(tags, "(0010,0020)")->value, QStringLiteral("ID-42"));
        const DicomTag* retired = FindTag(tags, "(0008,0010)");
        ASSERT_NE(retired, nullptr);
        EXPECT_TRUE(retired->deprecated);
        EXPECT_EQ(retired->description, QStringLiteral("RecognitionCode"));
        const DicomTag* vendor = FindTag(tags, "(0009,0010)");
        ASSERT_NE(vendor, nullptr);
        EXPECT_TRUE(vendor->proprietary);
        const DicomTag* sequence = FindTag(tags, "(0008,1140)");
        ASSERT_NE(sequence, nullptr);
        ASSERT_EQ(sequence->children.size(), 1u);
        EXPECT_EQ(sequence->children[0].value, QStringLiteral("1.2.3.4"));
    }
    // A DICOM file cut in the middle of a value gives an error or what stood before the cut.
    FileMetadata broken;
    error.clear();
    const QByteArray cut = dicom.left(150) + QByteArray("\x10\x00\x10\x00PN\xFF\x7F", 8);
    if (ReadMetadata(cut, broken, &error)) {
        EXPECT_NE(FindTag(broken.DicomTags(), "(0002,0010)"), nullptr);
    } else {
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(broken.HasDicom());
    }
}

// ---- Edits keep maker notes -----------------------------------------------------------------

TEST_F(MetadataTest, EditsOfImageAndExifValuesKeepMakerNotesWhereTheyStand)
{
    for (const char* name : { "Canon_DIGITAL_IXUS_400.jpg", "Nikon_COOLPIX_P1.jpg" }) {
        SCOPED_TRACE(name);
        const QByteArray original = TestSupport::ReadFile(JpgDir() + "/" + name);
        FileMetadata record = ReadBytes(original);
        ExifPatcher before;
        qsizetype start = 0, size = 0;
        ASSERT_TRUE(FindJpegExifBlock(original, &start, &size));
        ASSERT_TRUE(before.Load(original.mid(start, size)));
        const auto makerNote = before.Get(ExifIfd::Photo, 0x927c);
        ASSERT_TRUE(makerNote);

        // The rating writer's values, a new text and a changed one.
        ASSERT_TRUE(SetExifFieldText(record, 62, QStringLiteral("4")));
        ASSERT_TRUE(record.SetExifInteger(QStringLiteral("Exif.Image.RatingPercent"), 75));
        ASSERT_TRUE(SetExifFieldText(record, 57, QStringLiteral("A longer title than before")));
        ASSERT_TRUE(record.SetExifString(QStringLiteral("Exif.Image.ImageDescription"),
                                         QStringLiteral("Described")));
        const QByteArray written = Write(original, record, true, false);

        ExifPatcher after;
        ASSERT_TRUE(FindJpegExifBlock(written, &start, &size));
        const QByteArray block = written.mid(start, size);
        ASSERT_TRUE(after.Load(block));
        // The maker note and the EXIF IFD that points at it are where they were, byte for byte.
        const QByteArray old = before.Bytes();
        const qsizetype makerAt = old.indexOf(makerNote->bytes);
        ASSERT_GT(makerAt, 0);
        EXPECT_EQ(block.mid(makerAt, makerNote->bytes.size()), makerNote->bytes);
        const bool little = old.startsWith("II");
        auto u32 = [little](const QByteArray& b, qsizetype at) {
            quint32 v = 0;
            for (int i = 0; i < 4; ++i)
                v |= quint32(quint8(b[at + (little ? i : 3 - i)])) << (8 * i);
            return v;
        };
        // The EXIF IFD's own table: found through the first IFD's pointer entry, unchanged.
        auto exifIfd = [&](const QByteArray& b) -> qsizetype {
            const qsizetype ifd0 = u32(b, 4);
            const int n = little ? quint8(b[ifd0]) | (quint8(b[ifd0 + 1]) << 8)
                                 : (quint8(b[ifd0]) << 8) | quint8(b[ifd0 + 1]);
            for (int i = 0; i < n; ++i) {
                const qsizetype at = ifd0 + 2 + 12 * i;
                const int tag = little ? quint8(b[at]) | (quint8(b[at + 1]) << 8)
                                       : (quint8(b[at]) << 8) | quint8(b[at + 1]);
                if (tag == 0x8769)
                    return u32(b, at + 8);
            }
            return -1;
        };
        const qsizetype exifAt = exifIfd(old);
        ASSERT_GT(exifAt, 0);
        EXPECT_EQ(exifIfd(block), exifAt);
        const qsizetype exifTable
            = 2 + 12 * (little ? quint8(old[exifAt]) : quint8(old[exifAt + 1])) + 4;
        EXPECT_EQ(block.mid(exifAt, exifTable), old.mid(exifAt, exifTable));

        // exiv2 reads every maker-note item as before, and the new values.
        const FileMetadata back = ReadBytes(written);
        int makerKeys = 0;
        for (const QString& key : record.ExifKeys()) {
            const QString group = key.section(QLatin1Char('.'), 1, 1);
            if (group == QLatin1String("Image") || group == QLatin1String("Photo")
                || group == QLatin1String("Thumbnail") || group == QLatin1String("Iop")
                || group == QLatin1String("GPSInfo"))
                continue;
            ++makerKeys;
            EXPECT_EQ(back.ExifString(key), record.ExifString(key)) << key.toStdString();
        }
        EXPECT_GT(makerKeys, 10);
        EXPECT_EQ(ExifFieldText(back, 62), QStringLiteral("4"));
        EXPECT_EQ(back.ExifInteger(QStringLiteral("Exif.Image.RatingPercent")), 75);
        EXPECT_EQ(ExifFieldText(back, 57), QStringLiteral("A longer title than before"));
        EXPECT_EQ(back.ExifString(QStringLiteral("Exif.Image.ImageDescription")),
                  QStringLiteral("Described"));
        EXPECT_EQ(back.ExifThumbnail(), ReadBytes(original).ExifThumbnail());
    }
}
