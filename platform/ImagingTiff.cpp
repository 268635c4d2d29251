// TIFF through libtiff, read and written through a QIODevice. Every page decodes through
// libtiff's RGBA reader (all photometric kinds, strips and tiles) in bands of rows, so a decode
// can stop between bands. Errors and warnings go to this handle's own handlers, never to the
// process-wide ones.

#include "ImagingPrivate.h"
#include "TiffIo.h"

#include <QIODevice>

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include <tiffio.h>

namespace Platform::ImagingDetail {

namespace {

using TiffIo::Open;
using TiffIo::TiffContext;
using TiffIo::TiffHandle;

// Rows asked of libtiff in one call, and so the step at which TiffDecode looks for a cancel and
// reports progress. A larger value makes a cancel wait longer.
constexpr uint32_t BandRows = 256;

// Prefers the text that the handle's handlers left in `ctx.error`; `fallback` is used only when
// libtiff failed without giving a reason.
QString TiffError(const TiffContext& ctx, const char* fallback)
{
    return QStringLiteral("TIFF: %1")
        .arg(ctx.error.isEmpty() ? QString::fromLatin1(fallback) : ctx.error);
}

} // namespace

// Fills in the description from tags alone, without decoding pixels. The order matters: everything
// from the main directory is read before the EXIF directory is opened, because opening that one
// makes it the current directory.
ImageInfo TiffReadInfo(QIODevice* device, const ImageInfoOptions&)
{
    ImageInfo info;
    info.codec = ImageCodec::Tiff;
    info.formatName = QStringLiteral("TIFF");
    // TIFF directories and pixel data are found through file offsets, so the device must be able
    // to seek.
    if (device->isSequential()) {
        info.error = QStringLiteral("TIFF: the data cannot be read in place");
        return info;
    }
    TiffContext ctx;
    ctx.device = device;
    TiffHandle h;
    // In libtiff's mode letters "m" turns memory mapping off, so the file is read through I/O
    // calls.
    h.tif = Open(&ctx, "rm");
    if (!h.tif) {
        info.error = TiffError(ctx, "not a readable TIFF file");
        return info;
    }
    TIFF* tif = h.tif;
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0, unit = 0, orientation = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    // The tags are unsigned 32-bit while the result holds int. A width of 3000000000 is reported
    // as INT_MAX instead of turning negative.
    info.width = int(std::min<uint32_t>(width, INT_MAX));
    info.height = int(std::min<uint32_t>(height, INT_MAX));
    info.bitsPerSample = bits;
    info.samplesPerPixel = samples;
    float xres = 0, yres = 0;
    // The defaulted getter supplies inches when the file has no unit tag, so `unit` is set before
    // either resolution is converted.
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres))
        info.dpiX = DotsPerInch(xres, unit);
    if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres))
        info.dpiY = DotsPerInch(yres, unit);
    // The standard defines orientations 1 to 8; a value outside them, such as 9, is reported as 0.
    if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation))
        info.orientation = orientation >= 1 && orientation <= 8 ? orientation : 0;
    uint32_t iccLength = 0;
    void* icc = nullptr;
    // The profile bytes belong to libtiff and last only as long as its current directory, so they
    // are copied here, before the EXIF directory replaces it.
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc && iccLength > 0)
        info.iccProfile = QByteArray(static_cast<const char*>(icc), qsizetype(iccLength));
    info.bigTiff = TIFFIsBigTIFF(tif);
    info.pageCount = std::max<int>(1, TIFFNumberOfDirectories(tif));
    toff_t exifOffset = 0;
    // From here on `tif` answers for the EXIF directory, so a main-page tag read added below this
    // point would look in the wrong place.
    if (TIFFGetField(tif, TIFFTAG_EXIFIFD, &exifOffset) && exifOffset > 0
        && TIFFReadEXIFDirectory(tif, exifOffset)) {
        info.hasExif = true;
        char* date = nullptr;
        if (TIFFGetField(tif, EXIFTAG_DATETIMEORIGINAL, &date) && date) {
            // The length is capped at 64 characters, so a long text is cut there before the blanks
            // around it are trimmed.
            info.exifDateTimeOriginalText = QString::fromLatin1(date, qstrnlen(date, 64)).trimmed();
            info.exifDateTimeOriginal = ParseExifDateTime(info.exifDateTimeOriginalText);
        }
    }
    // Checked last, on the values kept in locals, so the caller gets the other fields along with
    // the error.
    if (width == 0 || height == 0)
        info.error = QStringLiteral("TIFF: the picture has no size");
    return info;
}

// Decodes one page in three steps: libtiff fills a premultiplied RGBA image band by band, a scan
// finds out whether any pixel is transparent, and the result is converted to the smallest fitting
// format. `result.image` is set only at the very end, so a failed or cancelled decode carries no
// partial picture.
DecodeResult TiffDecode(QIODevice* device, const DecodeOptions& options)
{
    DecodeResult result;
    result.codec = ImageCodec::Tiff;
    if (device->isSequential()) {
        result.error = QStringLiteral("TIFF: the data cannot be read in place");
        return result;
    }
    TiffContext ctx;
    ctx.device = device;
    TiffHandle h;
    h.tif = Open(&ctx, "rm");
    if (!h.tif) {
        result.error = TiffError(ctx, "not a readable TIFF file");
        return result;
    }
    TIFF* tif = h.tif;
    // `options.page` counts from 0, and page 0 is already current after opening. The message
    // counts from 1: asking for page 2 of a two-page file reports that there is no page 3.
    if (options.page > 0 && !TIFFSetDirectory(tif, tdir_t(options.page))) {
        result.error = QStringLiteral("The picture has no page %1.").arg(options.page + 1);
        return result;
    }
    // libtiff writes its reason into this buffer and expects room for 1024 characters.
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif, message)) {
        result.error = QStringLiteral("TIFF: %1").arg(QString::fromLatin1(message));
        return result;
    }
    TIFFRGBAImage img;
    std::memset(&img, 0, sizeof img);
    // The 0 tells libtiff not to stop at the first read error, so a picture with some damaged
    // strips or tiles can still be shown in part.
    if (!TIFFRGBAImageBegin(&img, tif, 0, message)) {
        result.error = QStringLiteral("TIFF: %1").arg(QString::fromLatin1(message));
        return result;
    }
    // Releases the RGBA reader's state on each return below. `end` is declared after `h`, so it is
    // destroyed first, while the TIFF handle is still open.
    struct ImageEnd
    {
        TIFFRGBAImage* img;
        ~ImageEnd() { TIFFRGBAImageEnd(img); }
    } end { &img };
    // Rows as stored: the orientation tag is the caller's to apply.
    img.req_orientation = img.orientation;
    const uint32_t width = img.width;
    const uint32_t height = img.height;
    result.fullWidth = int(std::min<uint32_t>(width, INT_MAX));
    result.fullHeight = int(std::min<uint32_t>(height, INT_MAX));
    uint32_t iccLength = 0;
    void* icc = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc && iccLength > 0)
        result.iccProfile = QByteArray(static_cast<const char*>(icc), qsizetype(iccLength));
    // Must come before the image is allocated: the size is only what the header claims. The full
    // size and the colour profile are already in the result, so the caller has them even when the
    // picture is refused.
    if (!FitsPixelLimit(width, height, options.maxPixels)) {
        result.error = PixelLimitError(width, height, options.maxPixels);
        return result;
    }
    // libtiff's RGBA raster carries its alpha premultiplied.
    QImage image(int(width), int(height), QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull()) {
        result.error = QStringLiteral("Not enough memory to load the picture.");
        return result;
    }
    // The RGBA raster is packed ABGR words: R, G, B, A in memory on a little-endian machine.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "TIFF raster layout assumes little endian");
    ProgressReporter reporter(options);
    // The last band may be shorter: a height of 600 gives bands of 256, 256 and 88 rows, starting
    // at rows 0, 256 and 512.
    for (uint32_t y = 0; y < height; y += BandRows) {
        if (IsCancelled(options.cancel)) {
            result.error = ImagingCancelledError();
            return result;
        }
        reporter.Report(y, height);
        const uint32_t rows = std::min(BandRows, height - y);
        // Tells libtiff which picture row the next call starts at; without it each band would
        // repeat the top of the picture.
        img.row_offset = int(y);
        // libtiff writes the whole band as one block of width * rows words. That fits the QImage
        // because four-byte pixels leave no padding between its lines.
        auto* raster = reinterpret_cast<uint32_t*>(image.scanLine(int(y)));
        if (!TIFFRGBAImageGet(&img, raster, width, rows)) {
            result.error = TiffError(ctx, "the picture data is damaged");
            return result;
        }
    }
    // The loop reports a band's first row before decoding it, so it never reaches the full height;
    // this marks the end.
    reporter.Report(1, 1);
    // Looks at the alpha byte, the fourth of each pixel, and stops at the first one below 255.
    // Only a fully opaque picture is read to its end.
    bool opaque = true;
    for (uint32_t y = 0; y < height && opaque; ++y) {
        const uchar* line = image.constScanLine(int(y));
        for (uint32_t x = 0; x < width; ++x) {
            if (line[4 * x + 3] != 255) {
                opaque = false;
                break;
            }
        }
    }
    // Fewer than three samples means grey, with or without alpha, except for palette pictures:
    // they have one sample per pixel, but it selects a colour. Opaque colour drops the alpha byte,
    // and the rest is converted from premultiplied to plain alpha.
    if (opaque && img.samplesperpixel < 3 && img.photometric != PHOTOMETRIC_PALETTE)
        image = image.convertToFormat(QImage::Format_Grayscale8);
    else if (opaque)
        image = image.convertToFormat(QImage::Format_RGB888);
    else
        image = image.convertToFormat(QImage::Format_RGBA8888);
    if (image.isNull()) {
        result.error = QStringLiteral("Not enough memory to load the picture.");
        return result;
    }
    result.image = std::move(image);
    return result;
}

namespace {

// One page's pixels in the layout TIFF stores them.
struct TiffPage
{
    QImage image;
    // The defaults describe plain RGB, which is what PrepareTiffPage relies on in its last branch.
    uint16_t samples = 3;
    uint16_t photometric = PHOTOMETRIC_RGB;
};

// Reduces any QImage format to one of three 8-bit layouts, so that WriteTiffPage can copy rows as
// they are. Alpha is tested first, so a picture with transparency keeps it whatever its other
// properties. A failed conversion leaves a null image, which TiffEncodePages checks.
TiffPage PrepareTiffPage(const QImage& source)
{
    TiffPage page;
    if (source.hasAlphaChannel()) {
        page.image = source.convertToFormat(QImage::Format_RGBA8888);
        page.samples = 4;
    } else if (source.format() == QImage::Format_Grayscale8
               || source.format() == QImage::Format_Mono
               || source.format() == QImage::Format_MonoLSB) {
        page.image = source.convertToFormat(QImage::Format_Grayscale8);
        page.samples = 1;
        page.photometric = PHOTOMETRIC_MINISBLACK;
    } else {
        page.image = source.convertToFormat(QImage::Format_RGB888);
    }
    return page;
}

// Writes one page as the current directory; `pageNo` of `pageCount` is marked when there are
// several.
QString WriteTiffPage(TIFF* tif, TiffContext& ctx, const TiffPage& page,
                      const ImageSaveOptions& options, int pageNo, int pageCount)
{
    const QImage& image = page.image;
    const uint16_t samples = page.samples;
    uint16_t compression = COMPRESSION_NONE;
    switch (options.tiffCompression) {
    case TiffCompression::None:
        compression = COMPRESSION_NONE;
        break;
    case TiffCompression::Lzw:
        compression = COMPRESSION_LZW;
        break;
    case TiffCompression::Deflate:
        compression = COMPRESSION_ADOBE_DEFLATE;
        break;
    case TiffCompression::PackBits:
        compression = COMPRESSION_PACKBITS;
        break;
    case TiffCompression::Jpeg:
        // A page with alpha falls back to lossless LZW, so in one document some pages may be JPEG
        // and others LZW.
        compression = samples == 4 ? COMPRESSION_LZW : COMPRESSION_JPEG;
        break;
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(image.width()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(image.height()));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT));
    // Has to precede the predictor and JPEG quality tags: libtiff knows those only once the codec
    // they belong to has been chosen.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    if (pageCount > 1) {
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, uint32_t(FILETYPE_PAGE));
        // The page number stored counts from 0, as `pageNo` does.
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(pageNo), uint16_t(pageCount));
    }
    // The predictor stores each sample as the difference from the pixel to its left, which packs
    // better: grey values 10, 12, 13 become 10, 2, 1.
    if (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, uint16_t(PREDICTOR_HORIZONTAL));
    if (compression == COMPRESSION_JPEG)
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, std::clamp(options.jpegQuality, 1, 100));
    if (samples == 4) {
        // Unassociated alpha means colours not multiplied by it, which matches the Format_RGBA8888
        // rows from PrepareTiffPage.
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), &extra);
    }
    // A single given resolution serves both directions: 300 by 0 is written as 300 by 300. With
    // neither given, no resolution tags are written.
    if (options.dpiX > 0 || options.dpiY > 0) {
        const double dx = options.dpiX > 0 ? options.dpiX : options.dpiY;
        const double dy = options.dpiY > 0 ? options.dpiY : options.dpiX;
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(dx));
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(dy));
    }
    if (!options.iccProfile.isEmpty())
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(options.iccProfile.size()),
                     options.iccProfile.constData());
    // JPEG strips need a row count that is a multiple of the codec's 8-row blocks, which 64 is.
    // The default size is worked out from the tags set above, so this stays after them.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
                 compression == COMPRESSION_JPEG ? uint32_t(64) : TIFFDefaultStripSize(tif, 0));
    // libtiff may change the row it is given (the predictor works in place): hand it a copy,
    // never the caller's pixels.
    std::vector<uchar> row(size_t(image.width()) * samples);
    for (int y = 0; y < image.height(); ++y) {
        // Copies only the bytes that hold pixels. QImage pads its lines to four bytes: five RGB
        // pixels take 15 bytes of a 16-byte line.
        std::memcpy(row.data(), image.constScanLine(y), row.size());
        if (TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) < 0)
            return TiffError(ctx, "the picture could not be written");
    }
    // Finishes this page and leaves an empty directory for the next, which is why all tags are set
    // again for each page.
    if (!TIFFWriteDirectory(tif))
        return TiffError(ctx, "the picture could not be written");
    return {};
}

} // namespace

QString TiffEncode(const QImage& source, QIODevice* device, const ImageSaveOptions& options)
{
    return TiffEncodePages({ source }, device, options, {});
}

// Writes the pages in order into one file; an empty string means success. Pages are converted one
// at a time, so only one converted copy is held at once. When a later page fails, the device may
// already hold data of the earlier ones.
QString TiffEncodePages(const std::vector<QImage>& pages, QIODevice* device,
                        const ImageSaveOptions& options, const std::function<void(int)>& progress)
{
    if (device->isSequential())
        return QStringLiteral("TIFF: the target cannot be written in place");
    if (pages.empty())
        return QStringLiteral("There is no picture to save.");
    TiffContext ctx;
    ctx.device = device;
    TiffHandle h;
    h.tif = Open(&ctx, "w");
    if (!h.tif)
        return TiffError(ctx, "the target cannot be written");
    const int count = int(pages.size());
    for (int i = 0; i < count; ++i) {
        if (pages[size_t(i)].isNull())
            return QStringLiteral("There is no picture to save.");
        const TiffPage page = PrepareTiffPage(pages[size_t(i)]);
        if (page.image.isNull())
            return QStringLiteral("Not enough memory to save the picture.");
        const QString error = WriteTiffPage(h.tif, ctx, page, options, i, count);
        if (!error.isEmpty())
            return error;
        // Percent of pages done, rounded down: three pages give 33, 66 and 100. The 100 comes
        // before the file is closed, so success is known only from the return value.
        if (progress)
            progress((i + 1) * 100 / count);
    }
    // Closed by hand because closing can still write and TIFFClose returns nothing: a failure
    // shows only in `ctx.error`, read below. Clearing the pointer keeps the handle from closing it
    // a second time.
    TIFFClose(h.tif);
    h.tif = nullptr;
    if (!ctx.error.isEmpty())
        return TiffError(ctx, "");
    return {};
}

} // namespace Platform::ImagingDetail
