// Makes the seed files of the fuzz targets whose formats the pictures in tests/data do not cover:
// PNG, JPEG 2000, DNG, DICOM, movies, settings hives, preset files and cache thumbnails, each
// into a folder named after its target below the folder given.
//
//     cv_fuzz_seeds OUTPUT_FOLDER

#include "FuzzSupport.h"
#include "Imaging.h"
#include "IniFile.h"
#include "MediaFixtures.h"
#include "Registry.h"

#include "CV_Engine.h"
#include "CV_Types.h"
#include "KVRComps_ThumbsBrowser_DB.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>


#include <cstdio>
#include <cstring>

using namespace Platform;

namespace {

QString gOut;

bool Save(const char* target, const QString& name, const QByteArray& bytes)
{
    const QString folder = gOut + QLatin1String(target) + QLatin1Char('/');
    QDir().mkpath(folder);
    QFile file(folder + name);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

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
    if (!EncodeImage(image, format, &buffer, options).isEmpty())
        return {};
    return bytes;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray Jpeg2000(const QImage& picture, bool jp2)
{
    const QString path = FuzzSupport::Root() + QStringLiteral("files/seed.j2");
    return TestSupport::WriteJpeg2000(path, picture, jp2, 3) ? ReadAll(path) : QByteArray();
}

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
    AppendDicomElement(file, 0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
    AppendDicomElement(file, 0x0008, 0x0060, "CS", "OT");
    file.append(QByteArray("\x08\x00\x40\x11SQ\0\0\xFF\xFF\xFF\xFF", 12));
    file.append(QByteArray("\xFE\xFF\x00\xE0\xFF\xFF\xFF\xFF", 8));
    AppendDicomElement(file, 0x0008, 0x1150, "UI", "1.2.3.4");
    file.append(QByteArray("\xFE\xFF\x0D\xE0\0\0\0\0", 8));
    file.append(QByteArray("\xFE\xFF\xDD\xE0\0\0\0\0", 8));
    AppendDicomElement(file, 0x0009, 0x0010, "LO", "ACME PRIVATE");
    AppendDicomElement(file, 0x0010, 0x0010, "PN", "Rossi^Mario");
    AppendDicomElement(file, 0x0028, 0x0010, "US", QByteArray("\x10\x00", 2));
    return file;
}

QByteArray HiveText()
{
    return ReadAll(DefaultHivePath());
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
        tiff.tiffCompression = c;
        Save("tiff", QStringLiteral("written-%1.tif").arg(int(c)),
             Encode(Gradient(16, 12, QImage::Format_RGB888), ImageSaveFormat::Tiff, tiff));
    }
    QByteArray pages;
    {
        QBuffer buffer(&pages);
        buffer.open(QIODevice::ReadWrite);
        EncodeMultiPageTiff({ Gradient(8, 8, QImage::Format_RGB888),
                              Gradient(6, 4, QImage::Format_Grayscale8) },
                            &buffer);
    }
    Save("tiff", "pages.tif", pages);
    const QString files = FuzzSupport::Root() + QStringLiteral("files/");
    for (const bool preview : { true, false }) {
        const QString path = files + QStringLiteral("seed.dng");
        if (TestSupport::WriteDng(path, preview))
            Save("raw", preview ? "preview.dng" : "mosaic.dng", ReadAll(path));
    }
    for (const char* container : { "avi", "mov", "mp4", "matroska" }) {
        const QString path = files + QStringLiteral("seed.") + QLatin1String(container);
        if (TestSupport::WriteMovie(path, 3, 10, container)) {
            const QByteArray movie = ReadAll(path);
            Save("movie_frame", QLatin1String(container), movie);
            Save("movie_info", QLatin1String(container), movie);
        }
    }
    Save("dicom", "scan.dcm", Dicom());
    TThumbsBrowser_DB cache;
    Save("thumb_cache_record", "thumb.jpg",
         cache.EncodeThumb(Gradient(100, 75, QImage::Format_RGB888)) + QByteArray(256, '\x01'));
}

void Settings()
{
    QDir().mkpath(QFileInfo(DefaultHivePath()).path());
    TCV_Engine engine;
    engine.Reg_Write(QStringLiteral("TCV_Observer"));
    QString key;
    if (engine.RegPresets().NewPresetAcquireKey(key, QStringLiteral("Trip")))
        engine.Params().Reg_Write(key);
    TCV_FileFormats formats;
    formats.Add(QStringLiteral("pdf"), QStringLiteral("PDF"), true);
    formats.Add(QStringLiteral(".xcf"), QStringLiteral("Gimp"), false);
    formats.Reg_Write(QStringLiteral("TCV_Observer\\Custom File Formats"), false);
    TCV_RegPresets_Filters filters;
    if (filters.NewPresetAcquireKey(key, QStringLiteral("Recent"))) {
        TCV_SearchCompareFilter filter;
        filter.ManualFilter_EnableSizes = true;
        filter.Reg_Write(key);
        formats.Reg_Write(key + QStringLiteral("\\Filter File Formats"), false);
    }
    Save("settings_hive", "full.reg", HiveText());
    Save("custom_formats", "full.reg", HiveText());
    TCV_FileFormats simple;
    simple.Add(QStringLiteral("psd"), QStringLiteral("Photoshop"), true);
    simple.Reg_Write(QStringLiteral("TCV_Observer\\Custom File Formats"), true);
    Save("custom_formats", "simple.reg", HiveText());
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
    gOut = QDir(QString::fromLocal8Bit(argv[1])).absolutePath() + QLatin1Char('/');
    FuzzSupport::Init(&argc, &argv, true);
    Pictures();
    Settings();
    return 0;
}
