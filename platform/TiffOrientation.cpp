#include "TiffOrientation.h"

#include "TiffIo.h"

#include <QBuffer>

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace Platform {

namespace {

using Context = TiffIo::TiffContext;
using Handle = TiffIo::TiffHandle;
using TiffIo::Open;

TiffTurnResult Refuse(const QString& text)
{
    TiffTurnResult r;
    r.notPossible = true;
    r.error = text;
    return r;
}

TiffTurnResult Fail(const Context& ctx, const char* fallback)
{
    TiffTurnResult r;
    r.error = ctx.error.isEmpty() ? QString::fromLatin1(fallback) : ctx.error;
    return r;
}

// The stored pixel that lands at (x, y) of the upright picture.
void SourceOf(int orientation, int x, int y, int w, int h, int* sx, int* sy)
{
    switch (orientation) {
    case 2:
        *sx = w - 1 - x, *sy = y;
        break;
    case 3:
        *sx = w - 1 - x, *sy = h - 1 - y;
        break;
    case 4:
        *sx = x, *sy = h - 1 - y;
        break;
    case 5:
        *sx = y, *sy = x;
        break;
    case 6:
        *sx = y, *sy = h - 1 - x;
        break;
    case 7:
        *sx = w - 1 - y, *sy = h - 1 - x;
        break;
    default: // 8
        *sx = w - 1 - y, *sy = x;
        break;
    }
}

void CopyText(TIFF* in, TIFF* out, ttag_t tag)
{
    char* text = nullptr;
    if (TIFFGetField(in, tag, &text) && text)
        TIFFSetField(out, tag, text);
}

void CopyBlob(TIFF* in, TIFF* out, ttag_t tag)
{
    uint32_t count = 0;
    void* data = nullptr;
    if (TIFFGetField(in, tag, &count, &data) && data && count > 0)
        TIFFSetField(out, tag, count, data);
}

} // namespace

TiffTurnResult TurnTiff(const QByteArray& tiff, int orientation)
{
    if (orientation < 2 || orientation > 8)
        return Refuse(QStringLiteral("No turn for orientation %1.").arg(orientation));
    QByteArray inputCopy = tiff;
    QBuffer inDevice(&inputCopy);
    inDevice.open(QIODevice::ReadOnly);
    Context inCtx { &inDevice, {} };
    Handle in { Open(&inCtx, "rm") };
    if (!in.tif)
        return Fail(inCtx, "The TIFF file cannot be read.");
    if (TIFFNumberOfDirectories(in.tif) != 1)
        return Refuse(QStringLiteral("Only single-page TIFF files are turned."));
    if (TIFFIsTiled(in.tif))
        return Refuse(QStringLiteral("Tiled TIFF files are not turned."));

    uint32_t width = 0, height = 0;
    uint16_t bps = 0, spp = 1, compression = COMPRESSION_NONE, photometric = 0,
             planar = PLANARCONFIG_CONTIG, sampleFormat = SAMPLEFORMAT_UINT, predictor = 0;
    TIFFGetField(in.tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(in.tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(in.tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(in.tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(in.tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(in.tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(in.tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    if (!TIFFGetField(in.tif, TIFFTAG_PHOTOMETRIC, &photometric))
        return Refuse(QStringLiteral("The TIFF file does not say its colour model."));
    const bool hasPredictor = TIFFGetField(in.tif, TIFFTAG_PREDICTOR, &predictor) != 0;

    if (width == 0 || height == 0 || qint64(width) * height > 500'000'000)
        return Refuse(QStringLiteral("The TIFF picture's size is not supported."));
    if (bps != 8 && bps != 16 && bps != 32)
        return Refuse(QStringLiteral("TIFF files of %1 bits per sample are not turned.").arg(bps));
    if (planar != PLANARCONFIG_CONTIG && spp > 1)
        return Refuse(QStringLiteral("Planar TIFF files are not turned."));
    if (photometric == PHOTOMETRIC_YCBCR)
        return Refuse(QStringLiteral("YCbCr TIFF files are not turned."));
    switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS:
        break;
    default:
        return Refuse(
            QStringLiteral("TIFF files of compression %1 are not turned.").arg(compression));
    }

    const qint64 pixelBytes = qint64(bps / 8) * spp;
    const qint64 rowBytes = pixelBytes * width;
    if (TIFFScanlineSize64(in.tif) != uint64_t(rowBytes))
        return Refuse(QStringLiteral("The TIFF layout is not supported."));
    std::vector<uchar> pixels;
    try {
        pixels.resize(size_t(rowBytes) * height);
    } catch (const std::bad_alloc&) {
        return Fail(inCtx, "Not enough memory for the TIFF picture.");
    }
    for (uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(in.tif, pixels.data() + size_t(rowBytes) * y, y, 0) < 0)
            return Fail(inCtx, "The TIFF picture cannot be read.");
    }

    const bool swap = orientation >= 5;
    const uint32_t outW = swap ? height : width;
    const uint32_t outH = swap ? width : height;
    const qint64 outRowBytes = pixelBytes * outW;

    QByteArray outBytes;
    QBuffer outDevice(&outBytes);
    outDevice.open(QIODevice::ReadWrite);
    Context outCtx { &outDevice, {} };
    {
        Handle out { Open(&outCtx, TIFFIsBigEndian(in.tif) ? "wb" : "wl") };
        if (!out.tif)
            return Fail(outCtx, "The TIFF file cannot be written.");
        TIFFSetField(out.tif, TIFFTAG_IMAGEWIDTH, outW);
        TIFFSetField(out.tif, TIFFTAG_IMAGELENGTH, outH);
        TIFFSetField(out.tif, TIFFTAG_BITSPERSAMPLE, bps);
        TIFFSetField(out.tif, TIFFTAG_SAMPLESPERPIXEL, spp);
        TIFFSetField(out.tif, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(out.tif, TIFFTAG_PHOTOMETRIC, photometric);
        TIFFSetField(out.tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(out.tif, TIFFTAG_SAMPLEFORMAT, sampleFormat);
        TIFFSetField(out.tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        if (hasPredictor && compression != COMPRESSION_NONE && compression != COMPRESSION_PACKBITS)
            TIFFSetField(out.tif, TIFFTAG_PREDICTOR, predictor);
        uint16_t extraCount = 0;
        uint16_t* extra = nullptr;
        if (TIFFGetField(in.tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0)
            TIFFSetField(out.tif, TIFFTAG_EXTRASAMPLES, extraCount, extra);
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (photometric == PHOTOMETRIC_PALETTE
            && TIFFGetField(in.tif, TIFFTAG_COLORMAP, &red, &green, &blue))
            TIFFSetField(out.tif, TIFFTAG_COLORMAP, red, green, blue);
        float xres = 0, yres = 0;
        uint16_t unit = 0;
        const bool hasX = TIFFGetField(in.tif, TIFFTAG_XRESOLUTION, &xres) != 0;
        const bool hasY = TIFFGetField(in.tif, TIFFTAG_YRESOLUTION, &yres) != 0;
        if (hasX || hasY) {
            const float x = swap ? (hasY ? yres : xres) : (hasX ? xres : yres);
            const float y = swap ? (hasX ? xres : yres) : (hasY ? yres : xres);
            TIFFSetField(out.tif, TIFFTAG_XRESOLUTION, x);
            TIFFSetField(out.tif, TIFFTAG_YRESOLUTION, y);
        }
        if (TIFFGetField(in.tif, TIFFTAG_RESOLUTIONUNIT, &unit))
            TIFFSetField(out.tif, TIFFTAG_RESOLUTIONUNIT, unit);
        for (ttag_t tag : { TIFFTAG_DOCUMENTNAME, TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE,
                            TIFFTAG_MODEL, TIFFTAG_SOFTWARE, TIFFTAG_DATETIME, TIFFTAG_ARTIST,
                            TIFFTAG_HOSTCOMPUTER, TIFFTAG_COPYRIGHT, TIFFTAG_PAGENAME })
            CopyText(in.tif, out.tif, tag);
        for (ttag_t tag : { TIFFTAG_ICCPROFILE, TIFFTAG_XMLPACKET, TIFFTAG_PHOTOSHOP })
            CopyBlob(in.tif, out.tif, tag);
        {
            uint32_t count = 0;
            void* data = nullptr;
            if (TIFFGetField(in.tif, TIFFTAG_RICHTIFFIPTC, &count, &data) && data && count > 0)
                TIFFSetField(out.tif, TIFFTAG_RICHTIFFIPTC, count, data);
        }
        TIFFSetField(out.tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(out.tif, 0));

        std::vector<uchar> row(static_cast<size_t>(outRowBytes));
        for (uint32_t y = 0; y < outH; ++y) {
            for (uint32_t x = 0; x < outW; ++x) {
                int sx = 0, sy = 0;
                SourceOf(orientation, int(x), int(y), int(width), int(height), &sx, &sy);
                std::memcpy(row.data() + size_t(pixelBytes) * x,
                            pixels.data() + size_t(rowBytes) * sy + size_t(pixelBytes) * sx,
                            size_t(pixelBytes));
            }
            if (TIFFWriteScanline(out.tif, row.data(), y, 0) < 0)
                return Fail(outCtx, "The TIFF file cannot be written.");
        }
        if (!TIFFWriteDirectory(out.tif))
            return Fail(outCtx, "The TIFF file cannot be written.");
    }
    if (!outCtx.error.isEmpty())
        return Fail(outCtx, "The TIFF file cannot be written.");
    TiffTurnResult result;
    result.data = outBytes;
    return result;
}

} // namespace Platform
