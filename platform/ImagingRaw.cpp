// Camera RAW files through LibRaw: the parameters, the embedded preview, and a (half-size) decode
// with the camera's white balance.

#include "ImagingPrivate.h"

#include <QFile>

#include <memory>
#include <new>

#include <libraw/libraw.h>

namespace Platform::ImagingDetail {

namespace {

// Carries the cancel flag and the reporter through the single void pointer that LibRaw hands back
// to OnProgress. It owns neither, so both must outlive every LibRaw call that can report progress.
struct RawProgress
{
    const std::atomic<bool>* cancel;
    ProgressReporter* reporter;
};

// LibRaw's stages are single bits in the order they run: the share done is the stage's place.
constexpr int RawStageCount = 16;

// Returning nonzero makes LibRaw abandon the running step, which then fails with
// LIBRAW_CANCELLED_BY_CALLBACK; RawDecode turns that code into the cancelled error.
int OnProgress(void* data, enum LibRaw_progress stage, int, int)
{
    const auto* p = static_cast<const RawProgress*>(data);
    if (IsCancelled(p->cancel))
        return 1;
    // Counts the shifts down to the highest set bit: stage 8 gives place 3 and reports 4 of 16, or
    // 25 percent. A bit beyond the sixteenth is capped and reports 100 percent.
    int place = 0;
    for (unsigned bits = unsigned(stage); bits > 1; bits >>= 1)
        ++place;
    p->reporter->Report(std::min(place + 1, RawStageCount), RawStageCount);
    return 0;
}

// LibRaw's turn of the sensor picture as an EXIF orientation.
int OrientationFromFlip(int flip)
{
    // 3 is a half turn, 5 a quarter turn counterclockwise and 6 a quarter turn clockwise. Any
    // other value gives 0, meaning no known orientation.
    switch (flip) {
    case 0:
        return 1;
    case 3:
        return 3;
    case 5:
        return 8;
    case 6:
        return 6;
    default:
        return 0;
    }
}

QString RawError(int code)
{
    return QStringLiteral("RAW: %1").arg(QString::fromLatin1(libraw_strerror(code)));
}

// A non-empty path wins and data is then ignored. LibRaw reads the buffer in place, so the bytes
// behind data must stay alive and unchanged as long as raw is in use.
int OpenRaw(LibRaw& raw, const QString& path, const QByteArray& data)
{
    if (!path.isEmpty())
        return raw.open_file(QFile::encodeName(path).constData());
    // Empty input gets an ordinary LibRaw error code, so callers handle it like a failed open.
    if (data.isEmpty())
        return LIBRAW_IO_ERROR;
    return raw.open_buffer(const_cast<char*>(data.constData()), size_t(data.size()));
}

} // namespace

// Only opens the file and, if asked, unpacks the thumbnail. The sensor data stays packed, and no
// progress or cancel handler is installed.
ImageInfo RawReadInfo(const QString& path, const QByteArray& data, const ImageInfoOptions& options)
{
    ImageInfo info;
    info.codec = ImageCodec::Raw;
    info.formatName = QStringLiteral("RAW");
    try {
        // A LibRaw object is very large, so it lives on the heap rather than the stack. A failed
        // allocation ends in the catch below.
        auto raw = std::make_unique<LibRaw>(0);
        const int rc = OpenRaw(*raw, path, data);
        if (rc != LIBRAW_SUCCESS) {
            info.error = RawError(rc);
            return info;
        }
        // A reference, not a copy: what unpack_thumb fills in later is visible through d.
        const libraw_data_t& d = raw->imgdata;
        info.width = d.sizes.width;
        info.height = d.sizes.height;
        // Fixed values, not read from the file; RawDecode asks LibRaw for 8-bit output.
        info.bitsPerSample = 16;
        info.samplesPerPixel = 3;
        info.hasExif = true;
        info.orientation = OrientationFromFlip(d.sizes.flip);
        if (d.other.timestamp > 0) {
            // The library made the instant from the local time written in the file.
            struct timespec stamp
            {
            };
            stamp.tv_sec = time_t(d.other.timestamp);
            info.exifDateTimeOriginal = FileTimeToDateTime(stamp);
            if (info.exifDateTimeOriginal)
                info.exifDateTimeOriginalText
                    = FormatDateTime(QStringLiteral("YYYY:MM:DD HH:NN:SS"),
                                     *info.exifDateTimeOriginal, QLocale::c());
        }
        // The format and length are tested after unpack_thumb because that call loads the
        // thumbnail. The bytes are copied since LibRaw's buffer goes away with raw. A missing or
        // non-JPEG thumbnail is no error.
        if (options.readThumbnail && raw->unpack_thumb() == LIBRAW_SUCCESS
            && d.thumbnail.tformat == LIBRAW_THUMBNAIL_JPEG && d.thumbnail.thumb
            && d.thumbnail.tlength > 2)
            info.exifThumbnail = QByteArray(d.thumbnail.thumb, qsizetype(d.thumbnail.tlength));
        if (info.width <= 0 || info.height <= 0)
            info.error = QStringLiteral("RAW: the picture has no size");
    } catch (const std::exception& e) {
        info.error = QStringLiteral("RAW: %1").arg(QString::fromLocal8Bit(e.what()));
    }
    return info;
}

DecodeResult RawDecode(const QString& path, const QByteArray& data, const DecodeOptions& options,
                       bool* notRaw)
{
    DecodeResult result;
    result.codec = ImageCodec::Raw;
    if (notRaw)
        *notRaw = false;
    try {
        // The reporter and progress are declared before raw, so they are destroyed after it and
        // the handler's pointer stays valid throughout.
        ProgressReporter reporter(options);
        RawProgress progress { options.cancel, &reporter };
        auto raw = std::make_unique<LibRaw>(0);
        raw->set_progress_handler(OnProgress, &progress);
        int rc = OpenRaw(*raw, path, data);
        if (rc != LIBRAW_SUCCESS) {
            // Set only when opening fails; later failures leave it false.
            if (notRaw)
                *notRaw = true;
            result.error = RawError(rc);
            return result;
        }
        libraw_data_t& d = raw->imgdata;
        result.fullWidth = d.sizes.width;
        result.fullHeight = d.sizes.height;
        if (IsCancelled(options.cancel)) {
            result.error = ImagingCancelledError();
            return result;
        }

        if (options.rawPreferEmbeddedPreview && raw->unpack_thumb() == LIBRAW_SUCCESS
            && d.thumbnail.thumb && d.thumbnail.tlength > 0) {
            if (d.thumbnail.tformat == LIBRAW_THUMBNAIL_JPEG) {
                DecodeResult preview = DecodeImageData(
                    QByteArray(d.thumbnail.thumb, qsizetype(d.thumbnail.tlength)), options);
                // Cancelling must end the whole decode here, or the slow sensor decode would
                // start. Other preview failures fall through to the next choices.
                if (preview.ok() || preview.error == ImagingCancelledError()) {
                    preview.codec = ImageCodec::Raw;
                    preview.fromEmbeddedPreview = preview.ok();
                    // The preview's own full size is replaced by the RAW picture's, so callers see
                    // the same full size whichever way the pixels came.
                    preview.fullWidth = result.fullWidth;
                    preview.fullHeight = result.fullHeight;
                    return preview;
                }
            } else if (d.thumbnail.tformat == LIBRAW_THUMBNAIL_BITMAP && d.thumbnail.tcolors == 3
                       && d.thumbnail.twidth > 0 && d.thumbnail.theight > 0
                       && qint64(d.thumbnail.twidth) * d.thumbnail.theight * 3
                           <= qint64(d.thumbnail.tlength)
                       && FitsPixelLimit(d.thumbnail.twidth, d.thumbnail.theight,
                                         options.maxPixels)) {
                // The view borrows LibRaw's buffer, with rows packed at width times 3 bytes and no
                // padding; copy gives the result its own pixels. If that copy fails, the code goes
                // on as if there were no preview.
                const QImage view(reinterpret_cast<const uchar*>(d.thumbnail.thumb),
                                  d.thumbnail.twidth, d.thumbnail.theight,
                                  qsizetype(d.thumbnail.twidth) * 3, QImage::Format_RGB888);
                result.image = view.copy();
                result.fromEmbeddedPreview = !result.image.isNull();
                if (result.fromEmbeddedPreview)
                    return result;
            }
        }
        // rawPreviewOnly counts only together with rawPreferEmbeddedPreview; alone it does not
        // stop the sensor decode.
        if (options.rawPreferEmbeddedPreview && options.rawPreviewOnly) {
            result.error = QStringLiteral("RAW: the file holds no usable preview");
            return result;
        }

        // These must be set before unpack and dcraw_process, which read them.
        d.params.half_size = options.rawHalfSize ? 1 : 0;
        // 0 is LibRaw's fast linear interpolation, 3 the slower AHD.
        d.params.user_qual = options.rawQuickInterpolation ? 0 : 3;
        d.params.use_auto_wb = 0;
        d.params.use_camera_wb = 1;
        d.params.four_color_rgb = 0;
        d.params.output_bps = 8;
        d.params.user_flip = 0; // pixels as stored: the orientation is the caller's to apply
        // Half size merges the 2 x 2 colour cells of a mosaic sensor; other sensors keep size.
        const bool halved = options.rawHalfSize && d.idata.filters != 0;
        // Odd sides round up: 6001 becomes 3001. The limit is tested on this expected size before
        // unpack takes memory for the sensor data.
        const qint64 outW = halved ? (d.sizes.width + 1) / 2 : d.sizes.width;
        const qint64 outH = halved ? (d.sizes.height + 1) / 2 : d.sizes.height;
        if (!FitsPixelLimit(outW, outH, options.maxPixels)) {
            result.error = PixelLimitError(outW, outH, options.maxPixels);
            return result;
        }
        // dcraw_process runs only after a successful unpack, and rc keeps the code of whichever
        // step failed.
        if ((rc = raw->unpack()) != LIBRAW_SUCCESS
            || (rc = raw->dcraw_process()) != LIBRAW_SUCCESS) {
            result.error
                = rc == LIBRAW_CANCELLED_BY_CALLBACK ? ImagingCancelledError() : RawError(rc);
            return result;
        }
        int err = 0;
        libraw_processed_image_t* out = raw->dcraw_make_mem_image(&err);
        if (!out) {
            result.error = RawError(err);
            return result;
        }
        // LibRaw allocated this picture, so its own function must release it; the destructor
        // covers the early returns and exceptions below.
        struct Free
        {
            libraw_processed_image_t* p;
            ~Free() { LibRaw::dcraw_clear_mem(p); }
        } freeOut { out };
        // The stated size must fit the data: 3000 x 2000 in 3 colours needs 18,000,000 bytes. The
        // 64-bit product cannot overflow here.
        if (out->type != LIBRAW_IMAGE_BITMAP || out->bits != 8
            || (out->colors != 3 && out->colors != 1) || out->width == 0 || out->height == 0
            || qint64(out->width) * out->height * out->colors > qint64(out->data_size)) {
            result.error = QStringLiteral("RAW: unexpected picture layout");
            return result;
        }
        // Tests the size LibRaw really produced, which the earlier calculation only predicted.
        if (!FitsPixelLimit(out->width, out->height, options.maxPixels)) {
            result.error = PixelLimitError(out->width, out->height, options.maxPixels);
            return result;
        }
        const QImage view(out->data, out->width, out->height, qsizetype(out->width) * out->colors,
                          out->colors == 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
        // The deep copy is needed because freeOut releases the viewed bytes on leaving this block.
        result.image = view.copy();
        if (result.image.isNull())
            result.error = QStringLiteral("Not enough memory to load the picture.");
        if (halved) {
            result.scaleNumerator = 1;
            result.scaleDenominator = 2;
        }
    } catch (const std::exception& e) {
        // Drops any image already stored, so an exception never returns pixels along with an
        // error.
        result.image = QImage();
        result.error = QStringLiteral("RAW: %1").arg(QString::fromLocal8Bit(e.what()));
    }
    return result;
}

} // namespace Platform::ImagingDetail
