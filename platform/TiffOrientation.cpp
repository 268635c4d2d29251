/*
 * Turns a TIFF in three stages. TurnTiff decodes the strips into memory and writes the turned
 * picture as a scratch TIFF, Graft moves the scratch file's strips into a copy of the original
 * bytes, and ReadsBackTurned decodes the outcome and compares it row by row with the pixels in
 * memory. The scratch file must therefore match the original in byte order, compression and
 * predictor, because the original's entries for these stay and will describe the new strips. Data
 * is returned only when all three stages succeed.
 */
#include "TiffOrientation.h"

#include "Imaging.h"
#include "MetadataPatch.h"
#include "TiffIo.h"

#include <QBuffer>

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace Platform {

namespace {

using Context = TiffIo::TiffContext;
using Handle = TiffIo::TiffHandle;
using TiffIo::Open;

// For a file or orientation that is declined before any output is made; notPossible tells the
// caller this apart from the errors that Fail reports.
TiffTurnResult Refuse(const QString& text)
{
    TiffTurnResult r;
    r.notPossible = true;
    r.error = text;
    return r;
}

// Prefers libtiff's own first message; the fallback serves when a call failed without reporting
// one.
TiffTurnResult Fail(const Context& ctx, const char* fallback)
{
    TiffTurnResult r;
    r.error = ctx.error.isEmpty() ? QString::fromLatin1(fallback) : ctx.error;
    return r;
}

// The stored pixel that lands at (x, y) of the upright picture.
void SourceOf(int orientation, int x, int y, int w, int h, int* sx, int* sy)
{
    // For 5 to 8 the upright picture is h wide and w tall, so x runs to h - 1 and y to w - 1. With
    // orientation 6 and a stored picture of 4 x 3, upright (0, 0) comes from stored (0, 2), the
    // bottom left pixel, and upright (2, 3) from stored (3, 0), the top right one.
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

// Every unsigned value of a SHORT or LONG entry.
std::vector<quint32> Integers(const ExifPatcher& p, ExifIfd ifd, quint16 tag)
{
    // A missing entry and an entry with one unreadable value both give an empty list, so callers
    // need to test only for empty.
    std::vector<quint32> values;
    const auto field = p.Get(ifd, tag);
    for (quint32 i = 0; field && i < field->count; ++i) {
        const auto v = p.Integer(ifd, tag, i);
        if (!v)
            return {};
        values.push_back(*v);
    }
    return values;
}

// Puts the strips of `turned` (the turned picture, written by libtiff in the same layout) into
// the original file in place of its own strips, and changes the entries that describe them, the
// size, the resolution, the orientation and the XMP orientation. Every other tag and block of the
// file keeps its bytes and its offset: colour tags, the colour profile, the EXIF IFD with its
// maker notes, GPS, IPTC.
TiffTurnResult Graft(const QByteArray& original, const QByteArray& turned, bool swap)
{
    TiffTurnResult r;
    ExifPatcher made;
    ExifPatcher file;
    if (!made.Load(turned) || !file.Load(original)) {
        r.error = QStringLiteral("The turned TIFF file cannot be put together.");
        return r;
    }
    // 0x111 holds the strip offsets and 0x117 the strip byte counts. The old and the new file may
    // have different numbers of strips; only the two lists of the same file have to match in
    // length.
    const std::vector<quint32> newOffsets = Integers(made, ExifIfd::Image, 0x111);
    const std::vector<quint32> newCounts = Integers(made, ExifIfd::Image, 0x117);
    const std::vector<quint32> oldOffsets = Integers(file, ExifIfd::Image, 0x111);
    const std::vector<quint32> oldCounts = Integers(file, ExifIfd::Image, 0x117);
    const auto width = made.Integer(ExifIfd::Image, 0x100);
    const auto height = made.Integer(ExifIfd::Image, 0x101);
    const auto rows = made.Integer(ExifIfd::Image, 0x116);
    if (newOffsets.empty() || newOffsets.size() != newCounts.size() || oldOffsets.empty()
        || oldOffsets.size() != oldCounts.size() || !width || !height || !rows) {
        r.error = QStringLiteral("The turned TIFF file cannot be put together.");
        return r;
    }
    QByteArray strips;
    std::vector<quint32> placed;
    for (size_t i = 0; i < newOffsets.size(); ++i) {
        // The sum is made in 64 bits, since two 32-bit values near the limit would wrap round and
        // pass the test.
        if (qint64(newOffsets[i]) + newCounts[i] > turned.size()) {
            r.error = QStringLiteral("The turned TIFF file cannot be put together.");
            return r;
        }
        // Positions are relative to the joined block until its place is known. Strips of 100 and
        // 50 bytes are placed at 0 and 100; with a base of 8 they end up at 8 and 108.
        placed.push_back(quint32(strips.size()));
        strips.append(turned.mid(newOffsets[i], newCounts[i]));
    }
    // The old strips' place takes the new ones when they form one run that is large enough;
    // otherwise the new strips go at the end.
    std::vector<std::pair<quint32, quint32>> old;
    for (size_t i = 0; i < oldOffsets.size(); ++i)
        old.emplace_back(oldOffsets[i], oldCounts[i]);
    // Strips need not be stored in picture order, so they are sorted by offset before their gaps
    // are measured.
    std::sort(old.begin(), old.end());
    // The highest strip has to end inside the file, or the run could not be overwritten in place.
    bool oneRun = qint64(old.back().first) + old.back().second <= original.size();
    for (size_t i = 1; i < old.size() && oneRun; ++i) {
        const qint64 end = qint64(old[i - 1].first) + old[i - 1].second;
        // A gap of one byte is accepted, as left by padding to an even offset. After a strip at 8
        // with 101 bytes, the next may start at 109 or 110; a start at 111 ends the run, because
        // the bytes between could belong to another block of the file. Overlapping strips end it
        // too.
        oneRun = old[i].first >= end && old[i].first <= end + 1;
    }
    const qint64 runStart = old.front().first;
    const qint64 runSize = qint64(old.back().first) + old.back().second - runStart;
    quint32 base = 0;
    // The block is filled up with zeros to the full length of the run, so no remains of the old
    // picture stay behind the new strips. If Overwrite declines, the strips are appended instead.
    if (oneRun && strips.size() <= runSize
        && file.Overwrite(runStart, strips.leftJustified(runSize, '\0'))) {
        base = quint32(runStart);
    } else {
        base = file.Append(strips);
    }
    for (quint32& offset : placed)
        offset += base;

    // The chain stops at the first entry that cannot be set, and the whole graft then fails. Rows
    // per strip (0x116) comes from the scratch file along with the strips, since it has to agree
    // with how they were cut. An orientation entry is not added where there is none: TIFF reads
    // its absence as 1.
    bool ok
        = file.Set(ExifIfd::Image, 0x111, ExifLong, quint32(placed.size()), file.Encode32(placed))
        && file.Set(ExifIfd::Image, 0x117, ExifLong, quint32(newCounts.size()),
                    file.Encode32(newCounts))
        && file.SetInteger(ExifIfd::Image, 0x116, *rows)
        && file.SetInteger(ExifIfd::Image, 0x100, *width)
        && file.SetInteger(ExifIfd::Image, 0x101, *height)
        && (!file.HasEntry(ExifIfd::Image, 0x112) || file.SetInteger(ExifIfd::Image, 0x112, 1));
    // The two resolution entries trade type, count and raw bytes, so the values are not rounded by
    // a conversion: 300 across and 200 down become 200 across and 300 down.
    if (ok && swap) {
        const auto x = file.Get(ExifIfd::Image, 0x11a);
        const auto y = file.Get(ExifIfd::Image, 0x11b);
        if (x && y)
            ok = file.Set(ExifIfd::Image, 0x11a, y->type, y->count, y->bytes)
                && file.Set(ExifIfd::Image, 0x11b, x->type, x->count, x->bytes);
    }
    // The EXIF pixel dimensions are brought into line only where the file already has them.
    for (const auto& [tag, value] : { std::pair<quint16, quint32> { 0xa002, *width },
                                      std::pair<quint16, quint32> { 0xa003, *height } }) {
        if (ok && file.HasEntry(ExifIfd::Photo, tag))
            ok = file.SetInteger(ExifIfd::Photo, tag, value);
    }
    if (const auto xmp = file.Get(ExifIfd::Image, 0x2bc); ok && xmp) {
        // The packet is edited in a copy, and the entry is rewritten only when SetXmpOrientation
        // reports success; otherwise it stays as it was.
        QByteArray packet = xmp->bytes;
        if (SetXmpOrientation(packet, 1))
            ok = file.Set(ExifIfd::Image, 0x2bc, xmp->type, quint32(packet.size()), packet);
    }
    if (!ok) {
        r.error = QStringLiteral("The turned TIFF file cannot be put together.");
        return r;
    }
    // The data is filled in only here, so the error returns above carry none.
    r.data = file.Bytes();
    return r;
}

// Whether the turned file reads back whole, as the program reads it: one page of width x height
// whose orientation is 1 (or not stated), and every row as it was turned.
bool ReadsBackTurned(const QByteArray& data, uint32_t width, uint32_t height, qint64 rowBytes,
                     const std::function<void(uint32_t, uchar*)>& turnedRow)
{
    // The program's own reader has to accept the file first; libtiff then checks the pixels.
    const ImageInfo info = ReadImageInfoFromData(data, { false });
    if (!info.ok() || info.codec != ImageCodec::Tiff || info.pageCount != 1
        || info.width != int(width) || info.height != int(height) || info.orientation > 1)
        return false;
    // QBuffer takes a pointer to a non-const array, hence the copy.
    QByteArray copy = data;
    QBuffer device(&copy);
    device.open(QIODevice::ReadOnly);
    Context ctx { &device, {} };
    Handle read { Open(&ctx, "rm") };
    // The size test also protects the buffer: TIFFReadScanline writes a full scanline into
    // `stored`, which holds rowBytes.
    if (!read.tif || TIFFScanlineSize64(read.tif) != uint64_t(rowBytes))
        return false;
    std::vector<uchar> stored(static_cast<size_t>(rowBytes));
    std::vector<uchar> turned(static_cast<size_t>(rowBytes));
    for (uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(read.tif, stored.data(), y, 0) < 0)
            return false;
        // The expected row is worked out again from the source pixels, not taken from the scratch
        // file, so a mistake in writing or grafting shows up here.
        turnedRow(y, turned.data());
        if (stored != turned)
            return false;
    }
    // libtiff can report an error and still return the row, so a recorded message also counts as a
    // failure.
    return ctx.error.isEmpty();
}

} // namespace

TiffTurnResult TurnTiff(const QByteArray& tiff, int orientation)
{
    // Orientation 1 is refused as well, as there is nothing to turn.
    if (orientation < 2 || orientation > 8)
        return Refuse(QStringLiteral("No turn for orientation %1.").arg(orientation));
    QByteArray inputCopy = tiff;
    QBuffer inDevice(&inputCopy);
    inDevice.open(QIODevice::ReadOnly);
    Context inCtx { &inDevice, {} };
    // Declared after its context and device, the handle is destroyed before them, so TIFFClose
    // still finds both. The "m" in the mode turns memory mapping off.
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
    // This tag has no default in libtiff, unlike those read with TIFFGetFieldDefaulted above.
    if (!TIFFGetField(in.tif, TIFFTAG_PHOTOMETRIC, &photometric))
        return Refuse(QStringLiteral("The TIFF file does not say its colour model."));
    const bool hasPredictor = TIFFGetField(in.tif, TIFFTAG_PREDICTOR, &predictor) != 0;

    // The product is made in 64 bits. The limit of 500 million pixels also keeps each side within
    // an int, which SourceOf takes.
    if (width == 0 || height == 0 || qint64(width) * height > 500'000'000)
        return Refuse(QStringLiteral("The TIFF picture's size is not supported."));
    // Samples of whole bytes let a pixel be moved with a plain memcpy.
    if (bps != 8 && bps != 16 && bps != 32)
        return Refuse(QStringLiteral("TIFF files of %1 bits per sample are not turned.").arg(bps));
    // With one sample per pixel, separate planes and interleaved samples are the same layout, so
    // that case goes on.
    if (planar != PLANARCONFIG_CONTIG && spp > 1)
        return Refuse(QStringLiteral("Planar TIFF files are not turned."));
    if (photometric == PHOTOMETRIC_YCBCR)
        return Refuse(QStringLiteral("YCbCr TIFF files are not turned."));
    // These methods are lossless, so packing the samples again keeps them exact; the comparison in
    // ReadsBackTurned depends on that.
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

    // Three samples of 16 bits make 6 bytes per pixel, and a width of 1000 then makes 6000 bytes
    // per row.
    const qint64 pixelBytes = qint64(bps / 8) * spp;
    const qint64 rowBytes = pixelBytes * width;
    // A different scanline size would mean that libtiff lays the row out in another way, and the
    // pixel arithmetic below would not fit it.
    if (TIFFScanlineSize64(in.tif) != uint64_t(rowBytes))
        return Refuse(QStringLiteral("The TIFF layout is not supported."));
    // The pixels grow row by row as they are read: a header that claims a huge picture over a
    // few bytes of data fails at its first missing row, before the memory for the claim is taken
    // (and cleared).
    std::vector<uchar> pixels;
    try {
        // At most 64 MiB is reserved in advance; a larger picture makes the vector grow while its
        // rows arrive.
        pixels.reserve(std::min<size_t>(size_t(rowBytes) * height, size_t(64) << 20));
        for (uint32_t y = 0; y < height; ++y) {
            pixels.resize(size_t(rowBytes) * (y + 1));
            if (TIFFReadScanline(in.tif, pixels.data() + size_t(rowBytes) * y, y, 0) < 0)
                return Fail(inCtx, "The TIFF picture cannot be read.");
        }
    } catch (const std::bad_alloc&) {
        return Fail(inCtx, "Not enough memory for the TIFF picture.");
    }

    // Orientations 5 to 8 exchange the axes, so a stored 4 x 3 becomes 3 x 4.
    const bool swap = orientation >= 5;
    const uint32_t outW = swap ? height : width;
    const uint32_t outH = swap ? width : height;
    const qint64 outRowBytes = pixelBytes * outW;
    // Row y of the upright picture.
    const auto turnedRow = [&](uint32_t y, uchar* row) {
        for (uint32_t x = 0; x < outW; ++x) {
            int sx = 0, sy = 0;
            SourceOf(orientation, int(x), int(y), int(width), int(height), &sx, &sy);
            std::memcpy(row + size_t(pixelBytes) * x,
                        pixels.data() + size_t(rowBytes) * sy + size_t(pixelBytes) * sx,
                        size_t(pixelBytes));
        }
    };

    QByteArray outBytes;
    QBuffer outDevice(&outBytes);
    outDevice.open(QIODevice::ReadWrite);
    Context outCtx { &outDevice, {} };
    {
        // The byte order has to be the original's: Graft copies the strips as raw bytes, and
        // 16-bit or 32-bit samples stored the other way round would be misread under the original
        // header.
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
        // Only LZW and Deflate use a predictor. It has to equal the original's, since Graft leaves
        // that entry untouched.
        if (hasPredictor && compression != COMPRESSION_NONE && compression != COMPRESSION_PACKBITS)
            TIFFSetField(out.tif, TIFFTAG_PREDICTOR, predictor);
        uint16_t extraCount = 0;
        uint16_t* extra = nullptr;
        if (TIFFGetField(in.tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0)
            TIFFSetField(out.tif, TIFFTAG_EXTRASAMPLES, extraCount, extra);
        // The palette written here stays in the scratch file; the result keeps the original's own
        // entry.
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (photometric == PHOTOMETRIC_PALETTE
            && TIFFGetField(in.tif, TIFFTAG_COLORMAP, &red, &green, &blue))
            TIFFSetField(out.tif, TIFFTAG_COLORMAP, red, green, blue);
        float xres = 0, yres = 0;
        uint16_t unit = 0;
        const bool hasX = TIFFGetField(in.tif, TIFFTAG_XRESOLUTION, &xres) != 0;
        const bool hasY = TIFFGetField(in.tif, TIFFTAG_YRESOLUTION, &yres) != 0;
        if (hasX || hasY) {
            // A missing value is replaced by the other one. With 300 across, 200 down and swapped
            // axes, x becomes 200 and y 300.
            const float x = swap ? (hasY ? yres : xres) : (hasX ? xres : yres);
            const float y = swap ? (hasX ? xres : yres) : (hasY ? yres : xres);
            TIFFSetField(out.tif, TIFFTAG_XRESOLUTION, x);
            TIFFSetField(out.tif, TIFFTAG_YRESOLUTION, y);
        }
        if (TIFFGetField(in.tif, TIFFTAG_RESOLUTIONUNIT, &unit))
            TIFFSetField(out.tif, TIFFTAG_RESOLUTIONUNIT, unit);
        // This comes after the size, depth and sample count, because libtiff derives the default
        // from the length of a scanline.
        TIFFSetField(out.tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(out.tif, 0));

        std::vector<uchar> row(static_cast<size_t>(outRowBytes));
        for (uint32_t y = 0; y < outH; ++y) {
            // The row is filled afresh on each pass, which matters because libtiff may alter the
            // buffer while it encodes.
            turnedRow(y, row.data());
            if (TIFFWriteScanline(out.tif, row.data(), y, 0) < 0)
                return Fail(outCtx, "The TIFF file cannot be written.");
        }
        if (!TIFFWriteDirectory(out.tif))
            return Fail(outCtx, "The TIFF file cannot be written.");
    }
    // The handle was closed at the end of the block, so outBytes is complete and an error from
    // closing is already recorded.
    if (!outCtx.error.isEmpty())
        return Fail(outCtx, "The TIFF file cannot be written.");
    TiffTurnResult grafted = Graft(tiff, outBytes, swap);
    if (grafted.ok() && !ReadsBackTurned(grafted.data, outW, outH, outRowBytes, turnedRow)) {
        // A result that fails the check is emptied, so the caller cannot store it by mistake.
        grafted.data.clear();
        grafted.error
            = QStringLiteral("The turned TIFF file does not read back as a whole picture.");
    }
    return grafted;
}

} // namespace Platform
