// PNG through libpng. Like libjpeg, libpng reports errors by longjmp: every call runs inside a
// small function that arms the jump and holds nothing with a destructor.
//
// A PNG is a run of chunks, each a length, a type, the data and a check sum. libpng takes memory
// for an ancillary chunk's stated length (and clears it) before it reads the data, and a chunk
// longer than its limits is only a warning once benign errors are allowed. So the read function
// follows the chunk framing of the bytes it hands over and refuses a chunk that states more bytes
// than the picture holds before libpng acts on it; libpng's own limits bound what a chunk may
// inflate to.

#include "ImagingPrivate.h"

#include <QIODevice>

#include <cmath>
#include <cstdio>
#include <cstring>

#include <png.h>

namespace Platform::ImagingDetail {

namespace {

// libpng's limits. No camera or screenshot PNG comes near them:
// - a side of a million pixels (libpng's default), far beyond the widest stitched panoramas; the
//   pixel limit of the decode options bounds the area;
// - 128 stored ancillary chunks of the kinds libpng keeps (sPLT and unknown ones; text is not
//   kept at all, below), where such files hold a few;
// - 8 MB for one chunk's data and for what a compressed chunk (a colour profile) inflates to:
//   the largest colour profiles in use (printer profiles with large tables) hold a few MB, the
//   profiles of cameras and screens a few KB, and an EXIF block stays below 64 KB.
constexpr png_uint_32 MaxPngSide = 1'000'000;
constexpr png_uint_32 MaxPngStoredChunks = 128;
constexpr png_alloc_size_t MaxPngChunkBytes = png_alloc_size_t(8) << 20;
// A chunk's length field, type and check sum.
constexpr qint64 PngChunkOverhead = 12;
constexpr qint64 PngSignatureSize = 8;
constexpr quint32 MaxPngChunkLength = 0x7FFFFFFF;

// Follows the chunk framing of the bytes handed to libpng. The length of each chunk is checked
// against the bytes the picture holds when its header passes, before libpng sees it.
struct ChunkFraming
{
    qint64 size = -1; // bytes of the picture from its start; -1 when the device cannot tell
    qint64 passed = 0; // bytes handed over so far
    qint64 nextChunk = PngSignatureSize; // where the next chunk's length field stands
    uchar length[4] = {};
    int lengthHave = 0;

    // Takes the bytes [passed, passed + count) as they are handed over; false when one of them
    // completes a length field that states more than the picture holds.
    bool Pass(const uchar* bytes, qint64 count)
    {
        const qint64 end = passed + count;
        while (nextChunk < end) {
            const qint64 from = std::max(nextChunk + lengthHave, passed);
            const qint64 upTo = std::min(nextChunk + 4, end);
            for (qint64 at = from; at < upTo; ++at)
                length[lengthHave++] = bytes[at - passed];
            if (lengthHave < 4)
                break;
            const quint32 stated = (quint32(length[0]) << 24) | (quint32(length[1]) << 16)
                | (quint32(length[2]) << 8) | quint32(length[3]);
            if (stated > MaxPngChunkLength
                || (size >= 0 && nextChunk + PngChunkOverhead + qint64(stated) > size))
                return false;
            nextChunk += PngChunkOverhead + qint64(stated);
            lengthHave = 0;
        }
        passed = end;
        return true;
    }
};

struct PngJob
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    QIODevice* device = nullptr;
    ChunkFraming framing;
    const std::atomic<bool>* cancel = nullptr;
    ProgressReporter* reporter = nullptr;
    bool cancelled = false;
    bool writeFailed = false;
    char message[256] = {};
};

void OnPngError(png_structp png, png_const_charp message)
{
    auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
    std::snprintf(job->message, sizeof job->message, "%s", message ? message : "error");
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) { }

void OnPngRead(png_structp png, png_bytep data, size_t length)
{
    auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
    if (ReadFully(job->device, reinterpret_cast<char*>(data), qint64(length)) != qint64(length))
        png_error(png, "the PNG data ends early");
    if (!job->framing.Pass(data, qint64(length)))
        png_error(png, "a chunk states more bytes than the file holds");
}

void OnPngWrite(png_structp png, png_bytep data, size_t length)
{
    auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
    if (job->device->write(reinterpret_cast<const char*>(data), qint64(length)) != qint64(length)) {
        job->writeFailed = true;
        png_error(png, "write error");
    }
}

void OnPngFlush(png_structp) { }

struct ReadHeader
{
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int channels = 0;
    double dpiX = 0;
    double dpiY = 0;
    const png_byte* icc = nullptr;
    png_uint_32 iccLength = 0;
    const png_byte* exif = nullptr;
    png_uint_32 exifLength = 0;
};

bool GuardedReadInfo(PngJob* job, ReadHeader* h)
{
    if (setjmp(png_jmpbuf(job->png)))
        return false;
    png_set_read_fn(job->png, job, OnPngRead);
    png_set_user_limits(job->png, MaxPngSide, MaxPngSide);
    png_set_chunk_cache_max(job->png, MaxPngStoredChunks);
    png_set_chunk_malloc_max(job->png, MaxPngChunkBytes);
    // Text chunks are read by nobody here: libpng passes over them in small pieces instead of
    // taking memory for each.
    static const png_byte textChunks[]
        = { 't', 'E', 'X', 't', '\0', 'z', 'T', 'X', 't', '\0', 'i', 'T', 'X', 't', '\0' };
    png_set_keep_unknown_chunks(job->png, PNG_HANDLE_CHUNK_NEVER, textChunks, 3);
    png_set_benign_errors(job->png, 1);
    png_read_info(job->png, job->info);
    int interlace = 0, compression = 0, filter = 0;
    png_get_IHDR(job->png, job->info, &h->width, &h->height, &h->bitDepth, &h->colorType,
                 &interlace, &compression, &filter);
    h->channels = png_get_channels(job->png, job->info);
    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    if (png_get_pHYs(job->png, job->info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER) {
        h->dpiX = resX * 0.0254;
        h->dpiY = resY * 0.0254;
    }
    png_charp name = nullptr;
    int iccCompression = 0;
    png_bytep icc = nullptr;
    png_uint_32 iccLength = 0;
    if (png_get_iCCP(job->png, job->info, &name, &iccCompression, &icc, &iccLength)) {
        h->icc = icc;
        h->iccLength = iccLength;
    }
    png_bytep exif = nullptr;
    png_uint_32 exifLength = 0;
    if (png_get_eXIf_1(job->png, job->info, &exifLength, &exif)) {
        h->exif = exif;
        h->exifLength = exifLength;
    }
    return true;
}

// Sets the transforms to 8-bit gray, RGB or RGBA and returns the resulting channel count.
bool GuardedPrepare(PngJob* job, int* channels, int* passes)
{
    if (setjmp(png_jmpbuf(job->png)))
        return false;
    png_structp png = job->png;
    const int colorType = png_get_color_type(png, job->info);
    const bool hasTrns = png_get_valid(png, job->info, PNG_INFO_tRNS);
    png_set_strip_16(png);
    png_set_packing(png);
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY)
        png_set_expand_gray_1_2_4_to_8(png);
    if (hasTrns)
        png_set_tRNS_to_alpha(png);
    const bool alpha = hasTrns || (colorType & PNG_COLOR_MASK_ALPHA);
    if (alpha && !(colorType & PNG_COLOR_MASK_COLOR))
        png_set_gray_to_rgb(png); // gray with alpha becomes RGBA
    *passes = png_set_interlace_handling(png);
    png_read_update_info(png, job->info);
    *channels = png_get_channels(png, job->info);
    return true;
}

bool GuardedReadRows(PngJob* job, uchar* bits, qsizetype bytesPerLine, int height, int passes)
{
    if (setjmp(png_jmpbuf(job->png)))
        return false;
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < height; ++y) {
            if ((y & 15) == 0) {
                if (IsCancelled(job->cancel)) {
                    job->cancelled = true;
                    return false;
                }
                if (job->reporter)
                    job->reporter->Report(qint64(pass) * height + y, qint64(passes) * height);
            }
            png_read_row(job->png, bits + qsizetype(y) * bytesPerLine, nullptr);
        }
    }
    return true;
}

struct ReadGuard
{
    PngJob* job;
    ~ReadGuard()
    {
        if (job->png)
            png_destroy_read_struct(&job->png, job->info ? &job->info : nullptr, nullptr);
    }
};

bool StartRead(PngJob* job, QIODevice* device)
{
    job->device = device;
    if (!device->isSequential())
        job->framing.size = device->size() - device->pos();
    job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job, OnPngError, OnPngWarning);
    if (!job->png)
        return false;
    job->info = png_create_info_struct(job->png);
    return job->info != nullptr;
}

QString JobError(const PngJob& job)
{
    if (job.cancelled)
        return ImagingCancelledError();
    return QStringLiteral("PNG: %1").arg(QString::fromLatin1(job.message));
}

bool GuardedWrite(PngJob* job, const uchar* bits, qsizetype bytesPerLine, int width, int height,
                  int colorType, const ImageSaveOptions* options)
{
    if (setjmp(png_jmpbuf(job->png)))
        return false;
    png_structp png = job->png;
    png_set_write_fn(png, job, OnPngWrite, OnPngFlush);
    png_set_benign_errors(png, 1);
    png_set_compression_level(png, std::clamp(options->pngCompression, 0, 9));
    png_set_IHDR(png, job->info, png_uint_32(width), png_uint_32(height), 8, colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (options->dpiX > 0 || options->dpiY > 0) {
        const double dx = options->dpiX > 0 ? options->dpiX : options->dpiY;
        const double dy = options->dpiY > 0 ? options->dpiY : options->dpiX;
        png_set_pHYs(png, job->info, png_uint_32(std::nearbyint(dx / 0.0254)),
                     png_uint_32(std::nearbyint(dy / 0.0254)), PNG_RESOLUTION_METER);
    }
    if (!options->iccProfile.isEmpty())
        png_set_iCCP(png, job->info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(options->iccProfile.constData()),
                     png_uint_32(options->iccProfile.size()));
    png_write_info(png, job->info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, bits + qsizetype(y) * bytesPerLine);
    png_write_end(png, job->info);
    return true;
}

} // namespace

ImageInfo PngReadInfo(QIODevice* device, const ImageInfoOptions& options)
{
    ImageInfo info;
    info.codec = ImageCodec::Png;
    info.formatName = QStringLiteral("PNG");
    PngJob job;
    ReadGuard guard { &job };
    if (!StartRead(&job, device)) {
        info.error = QStringLiteral("PNG: out of memory");
        return info;
    }
    ReadHeader h;
    if (!GuardedReadInfo(&job, &h)) {
        info.error = JobError(job);
        return info;
    }
    info.width = int(h.width);
    info.height = int(h.height);
    info.bitsPerSample = h.bitDepth;
    info.samplesPerPixel = h.channels;
    info.dpiX = h.dpiX;
    info.dpiY = h.dpiY;
    if (h.icc && h.iccLength > 0)
        info.iccProfile = QByteArray(reinterpret_cast<const char*>(h.icc), qsizetype(h.iccLength));
    if (h.exif && h.exifLength > 8) {
        const ExifFacts facts = ParseExifBlock(
            QByteArray(reinterpret_cast<const char*>(h.exif), qsizetype(h.exifLength)),
            options.readThumbnail);
        info.hasExif = facts.valid;
        info.orientation = facts.orientation;
        info.exifDateTimeOriginalText = facts.dateTimeOriginal;
        info.exifDateTimeOriginal = ParseExifDateTime(facts.dateTimeOriginal);
        info.exifThumbnail = facts.thumbnail;
    }
    return info;
}

DecodeResult PngDecode(QIODevice* device, const DecodeOptions& options)
{
    DecodeResult result;
    result.codec = ImageCodec::Png;
    PngJob job;
    job.cancel = options.cancel;
    ProgressReporter reporter(options);
    job.reporter = &reporter;
    ReadGuard guard { &job };
    if (!StartRead(&job, device)) {
        result.error = QStringLiteral("PNG: out of memory");
        return result;
    }
    ReadHeader h;
    if (!GuardedReadInfo(&job, &h)) {
        result.error = JobError(job);
        return result;
    }
    result.fullWidth = int(h.width);
    result.fullHeight = int(h.height);
    if (h.icc && h.iccLength > 0)
        result.iccProfile
            = QByteArray(reinterpret_cast<const char*>(h.icc), qsizetype(h.iccLength));
    if (!FitsPixelLimit(h.width, h.height, options.maxPixels)) {
        result.error = PixelLimitError(h.width, h.height, options.maxPixels);
        return result;
    }
    int channels = 0, passes = 1;
    if (!GuardedPrepare(&job, &channels, &passes)) {
        result.error = JobError(job);
        return result;
    }
    QImage::Format format;
    switch (channels) {
    case 1:
        format = QImage::Format_Grayscale8;
        break;
    case 3:
        format = QImage::Format_RGB888;
        break;
    case 4:
        format = QImage::Format_RGBA8888;
        break;
    default:
        result.error = QStringLiteral("PNG: unsupported pixel layout");
        return result;
    }
    QImage image(int(h.width), int(h.height), format);
    if (image.isNull()) {
        result.error = QStringLiteral("Not enough memory to load the picture.");
        return result;
    }
    image.fill(0);
    if (!GuardedReadRows(&job, image.bits(), image.bytesPerLine(), image.height(), passes)) {
        result.error = JobError(job);
        return result;
    }
    reporter.Report(1, 1);
    if (h.dpiX > 0)
        image.setDotsPerMeterX(int(std::nearbyint(h.dpiX / 0.0254)));
    if (h.dpiY > 0)
        image.setDotsPerMeterY(int(std::nearbyint(h.dpiY / 0.0254)));
    result.image = std::move(image);
    return result;
}

QString PngEncode(const QImage& source, QIODevice* device, const ImageSaveOptions& options)
{
    QImage image;
    int colorType;
    if (source.hasAlphaChannel()) {
        image = source.convertToFormat(QImage::Format_RGBA8888);
        colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    } else if (source.format() == QImage::Format_Grayscale8
               || source.format() == QImage::Format_Mono
               || source.format() == QImage::Format_MonoLSB) {
        image = source.convertToFormat(QImage::Format_Grayscale8);
        colorType = PNG_COLOR_TYPE_GRAY;
    } else {
        image = source.convertToFormat(QImage::Format_RGB888);
        colorType = PNG_COLOR_TYPE_RGB;
    }
    if (image.isNull())
        return QStringLiteral("Not enough memory to save the picture.");
    PngJob job;
    job.device = device;
    job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, OnPngError, OnPngWarning);
    if (!job.png)
        return QStringLiteral("PNG: out of memory");
    job.info = png_create_info_struct(job.png);
    bool ok = job.info
        && GuardedWrite(&job, image.constBits(), image.bytesPerLine(), image.width(),
                        image.height(), colorType, &options);
    png_destroy_write_struct(&job.png, job.info ? &job.info : nullptr);
    if (!ok) {
        if (job.writeFailed)
            return QStringLiteral("The PNG data could not be written: %1")
                .arg(device->errorString());
        return JobError(job);
    }
    return {};
}

} // namespace Platform::ImagingDetail
