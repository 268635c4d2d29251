// JPEG: parameters, scaled decoding and encoding through libjpeg-turbo's libjpeg interface, and
// lossless transforms through TurboJPEG.
//
// libjpeg reports fatal errors by longjmp. Every call into it runs inside a small function that
// arms setjmp and holds nothing with a destructor, so the jump never skips one; the objects
// that own memory live in the caller.

#include "ImagingPrivate.h"

#include <QBuffer>
#include <QIODevice>
#include <memory>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numeric>
#include <typeinfo>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>
#include <turbojpeg.h>

namespace Platform::ImagingDetail {

namespace {

// Describes, decodes, encodes and losslessly transforms JPEG data. For decoding, SetupDecompress
// ties a DecodeJob to its error handler, progress monitor and byte source; GuardedReadHeader,
// GuardedCalcOutput, GuardedStart and GuardedReadRows then run in that order, and a JobGuard
// releases the decompressor on the way out. The callbacks find their state by casting the
// library's pointers back to the enclosing struct. Failures end up as text or flags in
// ErrorManager, which JobError words for the caller. Encoding takes one guarded call and a
// buffered destination, while TransformJpeg works on whole byte arrays and test-decodes its
// result.
constexpr int IoBufferSize = 64 * 1024;
constexpr int MaxProgressiveScans = 500;

// pub must stay the first member: libjpeg holds a pointer to it, and the callbacks cast that
// pointer back to ErrorManager. jump is valid only while the function that armed it is still
// running, so each Guarded function arms it anew.
struct ErrorManager
{
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    const std::atomic<bool>* cancel;
    ProgressReporter* reporter; // null when nobody listens
    bool cancelled;
    bool tooManyScans;
};

// error_exit must not return to libjpeg, and the library's default would end the process. The text
// is formatted before the jump, which makes the armed setjmp return 1.
void OnError(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    longjmp(err->jump, 1);
}

void OnMessage(j_common_ptr, int) { } // warnings of damaged data are not printed

void OnOutputMessage(j_common_ptr) { }

void InitErrorManager(ErrorManager* err, const std::atomic<bool>* cancel)
{
    // Fills in all defaults, so the handlers of this file have to be set after it.
    jpeg_std_error(&err->pub);
    err->pub.error_exit = OnError;
    err->pub.emit_message = OnMessage;
    err->pub.output_message = OnOutputMessage;
    err->message[0] = 0;
    err->cancel = cancel;
    err->reporter = nullptr;
    err->cancelled = false;
    err->tooManyScans = false;
}

// libjpeg calls this during its passes, also while it takes in the scans of a progressive picture
// before the first row comes out, so a cancel takes effect there too. It leaves by the same jump
// as an error; the flags let JobError tell the cases apart.
void OnProgress(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (IsCancelled(err->cancel)) {
        err->cancelled = true;
        std::snprintf(err->message, sizeof err->message, "cancelled");
        longjmp(err->jump, 1);
    }
    if (cinfo->is_decompressor) {
        auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        // Scan 501 is refused. A small file can hold very many scans, and each costs work over the
        // whole picture.
        if (d->input_scan_number > MaxProgressiveScans) {
            err->tooManyScans = true;
            std::snprintf(err->message, sizeof err->message, "too many progressive scans");
            longjmp(err->jump, 1);
        }
    }
    // The share of the passes done, the current one by its counter.
    const jpeg_progress_mgr* p = cinfo->progress;
    if (err->reporter && p && p->total_passes > 0) {
        // A pass counts as 1000 steps. With one of 3 passes complete and the next at 50 of 200,
        // the report is 1250 of 3000.
        const qint64 inPass
            = p->pass_limit > 0 ? qint64(p->pass_counter) * 1000 / p->pass_limit : 0;
        err->reporter->Report(qint64(p->completed_passes) * 1000 + inPass,
                              qint64(p->total_passes) * 1000);
    }
}

// ---- Source: a QIODevice read in chunks ----

struct DeviceSource
{
    // First member, so that cinfo->src can be cast back to DeviceSource.
    jpeg_source_mgr pub;
    QIODevice* device;
    JOCTET* buffer;
};

void SourceInit(j_decompress_ptr) { }

// The result is TRUE even at the end of the data, because FALSE would tell libjpeg to suspend and
// wait for more. The device's position runs ahead of the decoder by what still lies in the buffer.
boolean SourceFill(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<DeviceSource*>(cinfo->src);
    const qint64 n = src->device->read(reinterpret_cast<char*>(src->buffer), IoBufferSize);
    if (n <= 0) {
        // Damaged or cut-off data: end the picture here, as libjpeg's own sources do.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        src->pub.bytes_in_buffer = 2;
    } else {
        src->pub.bytes_in_buffer = size_t(n);
    }
    src->pub.next_input_byte = src->buffer;
    return TRUE;
}

// With 1000 bytes left and 50000 to skip, the buffer is dropped, 49000 remain, a full refill
// brings 65536 bytes and the pointer moves on by 49000, leaving 16536.
void SourceSkip(j_decompress_ptr cinfo, long count)
{
    auto* src = reinterpret_cast<DeviceSource*>(cinfo->src);
    if (count <= 0)
        return;
    while (count > long(src->pub.bytes_in_buffer)) {
        count -= long(src->pub.bytes_in_buffer);
        src->pub.bytes_in_buffer = 0;
        // Skip the rest of the device directly when it is seekable.
        if (!src->device->isSequential() && count > IoBufferSize) {
            // The device already stands behind the buffered bytes, which were taken off count
            // above, so the rest of count is the distance from there. The buffer stays empty,
            // which makes libjpeg ask for a refill at the new place.
            const qint64 target = src->device->pos() + count;
            if (target <= src->device->size() && src->device->seek(target)) {
                count = 0;
                break;
            }
        }
        SourceFill(cinfo);
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= size_t(count);
}

void SourceTerm(j_decompress_ptr) { }

// ---- Source: bytes already in memory (a QBuffer), read where they lie ----

boolean MemoryFill(j_decompress_ptr cinfo)
{
    // The data ended: end the picture here, as libjpeg's own sources do.
    static const JOCTET eoi[2] = { 0xFF, JPEG_EOI };
    WARNMS(cinfo, JWRN_JPEG_EOF);
    cinfo->src->next_input_byte = eoi;
    cinfo->src->bytes_in_buffer = 2;
    return TRUE;
}

void MemorySkip(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    // A skip past the end switches to the end-of-image marker instead of moving the pointer. A
    // skip of exactly the rest leaves 0 bytes, and libjpeg's next request then goes to MemoryFill.
    if (size_t(count) > cinfo->src->bytes_in_buffer) {
        (void)MemoryFill(cinfo);
        return;
    }
    cinfo->src->next_input_byte += count;
    cinfo->src->bytes_in_buffer -= size_t(count);
}

// A plain QBuffer (not a class that reads its own way), whose bytes can be read in place.
QBuffer* PlainBuffer(QIODevice* device)
{
    // typeid asks for the exact class, since a subclass may read differently from what its data()
    // holds.
    return device && typeid(*device) == typeid(QBuffer) ? static_cast<QBuffer*>(device) : nullptr;
}

// The buffer a device's source reads into: none for a plain QBuffer, whose bytes are read in
// place (its position is left as it was), 64 KB otherwise.
std::unique_ptr<JOCTET[]> SourceBuffer(QIODevice* device)
{
    if (PlainBuffer(device))
        return {};
    return std::unique_ptr<JOCTET[]>(new JOCTET[IoBufferSize]);
}

// Must stay at one address once set up, because cinfo points at err, progress and source inside
// the same object.
struct DecodeJob
{
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_progress_mgr progress;
    DeviceSource source;
};

void SetupDecompress(DecodeJob* job, QIODevice* device, JOCTET* buffer,
                     const std::atomic<bool>* cancel, ProgressReporter* reporter = nullptr)
{
    // With cinfo zeroed, jpeg_destroy_decompress finds nothing to release if creating the
    // decompressor fails.
    std::memset(&job->cinfo, 0, sizeof job->cinfo);
    InitErrorManager(&job->err, cancel);
    job->err.reporter = reporter;
    job->cinfo.err = &job->err.pub;
    job->progress.progress_monitor = OnProgress;
    job->source.device = device;
    job->source.buffer = buffer;
    job->source.pub.init_source = SourceInit;
    job->source.pub.fill_input_buffer = SourceFill;
    job->source.pub.skip_input_data = SourceSkip;
    job->source.pub.resync_to_restart = jpeg_resync_to_restart;
    job->source.pub.term_source = SourceTerm;
    job->source.pub.bytes_in_buffer = 0;
    job->source.pub.next_input_byte = nullptr;
    // A null buffer goes with a plain QBuffer. The source then points straight into its bytes,
    // which must not change until decoding is over. The clamp turns a position past the end into
    // an empty source.
    if (!buffer) {
        if (QBuffer* memory = PlainBuffer(device)) {
            const QByteArray& data = memory->data();
            const qint64 pos = std::clamp<qint64>(memory->pos(), 0, data.size());
            job->source.pub.fill_input_buffer = MemoryFill;
            job->source.pub.skip_input_data = MemorySkip;
            job->source.pub.next_input_byte
                = reinterpret_cast<const JOCTET*>(data.constData()) + pos;
            job->source.pub.bytes_in_buffer = size_t(data.size() - pos);
        }
    }
}

// Creates the decompressor and reads the header (with APP1 and APP2 markers when asked).
bool GuardedReadHeader(DecodeJob* job, bool keepMarkers)
{
    if (setjmp(job->err.jump))
        return false;
    // Creation clears the struct except for a few fields such as err, so src and progress can only
    // be set after it.
    jpeg_create_decompress(&job->cinfo);
    job->cinfo.src = &job->source.pub;
    job->cinfo.progress = &job->progress;
    // Markers are kept only when this is asked before the header is read. APP1 carries EXIF, APP2
    // the pieces of the ICC profile; 0xFFFF keeps them at full length.
    if (keepMarkers) {
        jpeg_save_markers(&job->cinfo, JPEG_APP0 + 1, 0xFFFF);
        jpeg_save_markers(&job->cinfo, JPEG_APP0 + 2, 0xFFFF);
    }
    if (jpeg_read_header(&job->cinfo, TRUE) != JPEG_HEADER_OK) {
        std::snprintf(job->err.message, sizeof job->err.message, "no picture in the JPEG data");
        return false;
    }
    return true;
}

// Needs the APP2 markers saved by GuardedReadHeader. The library joins their pieces into one block
// that the caller must free. A false result can simply mean that there is no profile.
bool GuardedReadIcc(DecodeJob* job, JOCTET** data, unsigned int* length)
{
    *data = nullptr;
    *length = 0;
    if (setjmp(job->err.jump))
        return false;
    return jpeg_read_icc_profile(&job->cinfo, data, length);
}

// Works out output_width and output_height from the scale and colour space set before it. Running
// it apart from GuardedStart lets the caller check the size before the large allocations.
bool GuardedCalcOutput(DecodeJob* job)
{
    if (setjmp(job->err.jump))
        return false;
    jpeg_calc_output_dimensions(&job->cinfo);
    return true;
}

// For a picture with several scans the library reads them all in this call, so it can take longer
// than reading the rows; OnProgress handles a cancel meanwhile.
bool GuardedStart(DecodeJob* job)
{
    if (setjmp(job->err.jump))
        return false;
    return jpeg_start_decompress(&job->cinfo);
}

// Reads every scanline into `bits`; CMYK rows go through `cmykRow` and are turned into RGB.
bool GuardedReadRows(DecodeJob* job, uchar* bits, qsizetype bytesPerLine, JOCTET* cmykRow,
                     bool invertedCmyk)
{
    if (setjmp(job->err.jump))
        return false;
    jpeg_decompress_struct& cinfo = job->cinfo;
    const JDIMENSION width = cinfo.output_width;
    while (cinfo.output_scanline < cinfo.output_height) {
        // Looks at the cancel flag on rows 0, 16, 32 and so on. No jump is needed here, as no
        // library call is in progress.
        if ((cinfo.output_scanline & 15) == 0 && IsCancelled(job->err.cancel)) {
            job->err.cancelled = true;
            return false;
        }
        uchar* line = bits + qsizetype(cinfo.output_scanline) * bytesPerLine;
        // A CMYK pixel takes 4 bytes but only 3 in the image row, so such rows are decoded into a
        // buffer of their own.
        JSAMPROW row = cmykRow ? cmykRow : line;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1)
            return false;
        if (cmykRow) {
            for (JDIMENSION x = 0; x < width; ++x) {
                int c = cmykRow[4 * x], m = cmykRow[4 * x + 1], y = cmykRow[4 * x + 2],
                    k = cmykRow[4 * x + 3];
                // The formula below needs 255 to mean no ink, so values with 255 for full ink are
                // turned round first. After that, c = 200 and k = 128 give red 200 * 128 / 255 =
                // 100.
                if (!invertedCmyk) {
                    c = 255 - c;
                    m = 255 - m;
                    y = 255 - y;
                    k = 255 - k;
                }
                line[3 * x] = uchar(c * k / 255);
                line[3 * x + 1] = uchar(m * k / 255);
                line[3 * x + 2] = uchar(y * k / 255);
            }
        }
    }
    return true;
}

// The flags are tested before the text, because a cancel noticed in GuardedReadRows sets no
// message.
QString JobError(const DecodeJob& job)
{
    if (job.err.cancelled)
        return ImagingCancelledError();
    if (job.err.tooManyScans)
        return QStringLiteral("The JPEG data holds too many progressive scans.");
    return QStringLiteral("JPEG: %1").arg(QString::fromLatin1(job.err.message));
}

// Has to be declared after the job and its buffer, so that it is destroyed first, while both still
// exist.
struct JobGuard
{
    DecodeJob* job;
    ~JobGuard() { jpeg_destroy_decompress(&job->cinfo); }
};

QByteArray ReadIcc(DecodeJob* job)
{
    JOCTET* data = nullptr;
    unsigned int length = 0;
    QByteArray icc;
    if (GuardedReadIcc(job, &data, &length) && data && length > 0)
        icc = QByteArray(reinterpret_cast<const char*>(data), qsizetype(length));
    // The library allocates the profile with malloc, hence free and not delete; a null pointer is
    // fine here.
    std::free(data);
    return icc;
}

// ---- Destination: a QIODevice written in chunks ----

struct DeviceDestination
{
    // First member, so that cinfo->dest can be cast back to DeviceDestination.
    jpeg_destination_mgr pub;
    QIODevice* device;
    JOCTET* buffer;
    bool failed;
};

void DestInit(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<DeviceDestination*>(cinfo->dest);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = IoBufferSize;
}

// libjpeg calls this when the buffer is full and expects all of it to be written, whatever
// free_in_buffer says at that moment. A short write counts as a failure, and ERREXIT jumps back to
// GuardedEncode without returning here.
boolean DestEmpty(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<DeviceDestination*>(cinfo->dest);
    if (dest->device->write(reinterpret_cast<const char*>(dest->buffer), IoBufferSize)
        != IoBufferSize) {
        dest->failed = true;
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = IoBufferSize;
    return TRUE;
}

// Writes what is left: with 60000 bytes free, 65536 - 60000 = 5536 remain. jpeg_finish_compress
// calls it; after an error it does not run, and the device keeps what was written earlier.
void DestTerm(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<DeviceDestination*>(cinfo->dest);
    const qint64 n = IoBufferSize - qint64(dest->pub.free_in_buffer);
    if (n > 0 && dest->device->write(reinterpret_cast<const char*>(dest->buffer), n) != n) {
        dest->failed = true;
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
}

struct EncodeJob
{
    jpeg_compress_struct cinfo;
    ErrorManager err;
    DeviceDestination dest;
};

// The order of calls matters. jpeg_set_defaults needs the input colour space and resets the other
// settings, so quality, sampling, density and progression follow it, and all of them come before
// jpeg_start_compress.
bool GuardedEncode(EncodeJob* job, const uchar* bits, qsizetype bytesPerLine, int width, int height,
                   bool gray, const ImageSaveOptions* options, const JOCTET* icc,
                   unsigned int iccLength)
{
    if (setjmp(job->err.jump))
        return false;
    jpeg_compress_struct& cinfo = job->cinfo;
    jpeg_create_compress(&cinfo);
    cinfo.dest = &job->dest.pub;
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = gray ? 1 : 3;
    cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // TRUE limits the quantization values to 8 bits, as baseline JPEG requires.
    jpeg_set_quality(&cinfo, std::clamp(options->jpegQuality, 1, 100), TRUE);
    if (!gray) {
        // These are the luma factors against 1 x 1 for chroma: 2 x 2 stores one chroma sample per
        // 4 pixels, 2 x 1 one per 2 pixels and 1 x 1 one per pixel.
        int h = 2, v = 2;
        if (options->jpegSubsampling == JpegSubsampling::S422)
            v = 1;
        else if (options->jpegSubsampling == JpegSubsampling::S444)
            h = v = 1;
        cinfo.comp_info[0].h_samp_factor = h;
        cinfo.comp_info[0].v_samp_factor = v;
        for (int c = 1; c < 3; ++c)
            cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    }
    cinfo.optimize_coding = options->jpegOptimizeHuffman ? TRUE : FALSE;
    cinfo.smoothing_factor = std::clamp(options->jpegSmoothing, 0, 100);
    // A missing axis takes the value of the other: 300 and 0 give 300 x 300. Unit 1 means dots per
    // inch, and the fields are 16-bit whole numbers, hence the rounding and the clamp. With
    // neither set, the library's default stays.
    if (options->dpiX > 0 || options->dpiY > 0) {
        const double dx = options->dpiX > 0 ? options->dpiX : options->dpiY;
        const double dy = options->dpiY > 0 ? options->dpiY : options->dpiX;
        cinfo.density_unit = 1;
        cinfo.X_density = UINT16(std::clamp(std::nearbyint(dx), 1.0, 65535.0));
        cinfo.Y_density = UINT16(std::clamp(std::nearbyint(dy), 1.0, 65535.0));
    }
    if (options->jpegProgressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // The profile is written as APP2 markers, which have to come after jpeg_start_compress and
    // before the first row.
    if (icc && iccLength > 0)
        jpeg_write_icc_profile(&cinfo, icc, iccLength);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(bits + qsizetype(cinfo.next_scanline) * bytesPerLine);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

} // namespace

// Reads the header and the saved markers but no pixels. Missing EXIF data or a missing profile is
// no error; the fields just stay empty.
ImageInfo JpegReadInfo(QIODevice* device, const ImageInfoOptions& options)
{
    ImageInfo info;
    info.codec = ImageCodec::Jpeg;
    info.formatName = QStringLiteral("JPEG");
    const std::unique_ptr<JOCTET[]> buffer = SourceBuffer(device);
    DecodeJob job;
    SetupDecompress(&job, device, buffer.get(), nullptr);
    JobGuard guard { &job };
    if (!GuardedReadHeader(&job, true)) {
        info.error = JobError(job);
        return info;
    }
    const jpeg_decompress_struct& cinfo = job.cinfo;
    info.width = int(cinfo.image_width);
    info.height = int(cinfo.image_height);
    info.bitsPerSample = cinfo.data_precision;
    info.samplesPerPixel = cinfo.num_components;

    ExifFacts facts;
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
        // The 6-byte prefix is cut off because offsets in the block count from the TIFF header
        // behind it; more than 14 bytes leaves room for that 8-byte header. The search goes on
        // past APP1 markers with other content and past blocks that do not parse.
        if (m->marker == JPEG_APP0 + 1 && m->data_length > 14
            && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            facts = ParseExifBlock(QByteArray(reinterpret_cast<const char*>(m->data) + 6,
                                              qsizetype(m->data_length) - 6),
                                   options.readThumbnail);
            if (facts.valid)
                break;
        }
    }
    info.hasExif = facts.valid;
    info.orientation = facts.orientation;
    info.exifDateTimeOriginalText = facts.dateTimeOriginal;
    info.exifDateTimeOriginal = ParseExifDateTime(facts.dateTimeOriginal);
    info.exifThumbnail = facts.thumbnail;

    // JFIF units 1 and 2 (inch, centimetre) lie one below the EXIF units that DotsPerInch takes,
    // hence the + 1. A density of 118 per centimetre gives 299.72. Unit 0 states just an aspect
    // ratio, so EXIF is consulted then.
    if (cinfo.saw_JFIF_marker && (cinfo.density_unit == 1 || cinfo.density_unit == 2)) {
        info.dpiX = DotsPerInch(cinfo.X_density, cinfo.density_unit + 1);
        info.dpiY = DotsPerInch(cinfo.Y_density, cinfo.density_unit + 1);
    } else if (facts.valid) {
        info.dpiX = DotsPerInch(facts.xResolution, facts.resolutionUnit);
        info.dpiY = DotsPerInch(facts.yResolution, facts.resolutionUnit);
    }
    info.iccProfile = ReadIcc(&job);
    return info;
}

// The pixels come out as stored, without applying an EXIF orientation. The full size and the
// profile are set early, so they are present even when a later step fails.
DecodeResult JpegDecode(QIODevice* device, const DecodeOptions& options)
{
    DecodeResult result;
    result.codec = ImageCodec::Jpeg;
    const std::unique_ptr<JOCTET[]> buffer = SourceBuffer(device);
    DecodeJob job;
    ProgressReporter reporter(options);
    SetupDecompress(&job, device, buffer.get(), options.cancel, &reporter);
    JobGuard guard { &job };
    if (!GuardedReadHeader(&job, true)) {
        result.error = JobError(job);
        return result;
    }
    jpeg_decompress_struct& cinfo = job.cinfo;
    result.fullWidth = int(cinfo.image_width);
    result.fullHeight = int(cinfo.image_height);
    result.iccProfile = ReadIcc(&job);

    // The smallest scale m/8 whose picture still covers the picture fitted into the wanted box.
    int fitW = 0, fitH = 0;
    FitWanted(result.fullWidth, result.fullHeight, options.wantedWidth, options.wantedHeight, &fitW,
              &fitH);
    int m = 8;
    // For 4000 x 3000 and a wanted box of 1000 x 1000 the fitted size is 1000 x 750. k = 1 gives
    // 500 x 375, too small; k = 2 gives 1000 x 750, so m is 2. The + 7 rounds up, as libjpeg does
    // for scaled sizes.
    for (int k = 1; k < 8; ++k) {
        const qint64 w = (qint64(cinfo.image_width) * k + 7) / 8;
        const qint64 h = (qint64(cinfo.image_height) * k + 7) / 8;
        if (w >= fitW && h >= fitH) {
            m = k;
            break;
        }
    }
    cinfo.scale_num = unsigned(m);
    cinfo.scale_denom = 8;
    // libjpeg turns YCCK into CMYK but neither of them into RGB, so GuardedReadRows does that last
    // step.
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    if (cmyk)
        cinfo.out_color_space = JCS_CMYK;
    else if (cinfo.num_components == 1)
        cinfo.out_color_space = JCS_GRAYSCALE;
    else
        cinfo.out_color_space = JCS_RGB;
    if (!GuardedCalcOutput(&job)) {
        result.error = JobError(job);
        return result;
    }
    // Reduces the fraction: m = 2 gives 1/4, m = 8 gives 1/1.
    const int g = std::gcd(m, 8);
    result.scaleNumerator = m / g;
    result.scaleDenominator = 8 / g;
    // The limit applies to the scaled size: 4000 x 3000 at 2/8 counts as 1000 x 750 = 750000
    // pixels.
    if (!FitsPixelLimit(cinfo.output_width, cinfo.output_height, options.maxPixels)) {
        result.error = PixelLimitError(cinfo.output_width, cinfo.output_height, options.maxPixels);
        return result;
    }
    // Progressive pictures keep all coefficients in memory: bound that as well.
    cinfo.mem->max_memory_to_use = long(std::min<qint64>(
        qint64(std::numeric_limits<long>::max() / 2),
        std::max<qint64>(qint64(cinfo.image_width) * cinfo.image_height * 8, 64 << 20)));
    // The decoder's working memory is allocated in this step, so scale, colour space and memory
    // bound must be set by now.
    if (!GuardedStart(&job)) {
        result.error = JobError(job);
        return result;
    }
    QImage image(int(cinfo.output_width), int(cinfo.output_height),
                 cinfo.out_color_space == JCS_GRAYSCALE ? QImage::Format_Grayscale8
                                                        : QImage::Format_RGB888);
    if (image.isNull()) {
        result.error = QStringLiteral("Not enough memory to load the picture.");
        return result;
    }
    std::vector<JOCTET> cmykRow(cmyk ? size_t(cinfo.output_width) * 4 : 0);
    if (!GuardedReadRows(&job, image.bits(), image.bytesPerLine(), cmyk ? cmykRow.data() : nullptr,
                         cinfo.saw_Adobe_marker)) {
        result.error = JobError(job);
        return result;
    }
    result.image = std::move(image);
    return result;
}

// Returns an empty string on success and the error text otherwise.
QString JpegEncode(const QImage& source, QIODevice* device, const ImageSaveOptions& options)
{
    if (source.isNull())
        return QStringLiteral("There is no picture to save.");
    const bool gray = options.jpegSubsampling == JpegSubsampling::Gray
        || source.format() == QImage::Format_Grayscale8 || source.format() == QImage::Format_Mono
        || source.format() == QImage::Format_MonoLSB;
    QImage image;
    if (gray) {
        image = source.convertToFormat(QImage::Format_Grayscale8);
    } else if (source.hasAlphaChannel()) {
        // JPEG has no transparency: put the picture on white.
        image = QImage(source.size(), QImage::Format_RGB888);
        image.fill(Qt::white);
        image.setDevicePixelRatio(source.devicePixelRatio());
        // ARGB32 is not premultiplied, which matters because the blend multiplies by alpha itself.
        // Black at alpha 128 becomes (0 * 128 + 255 * 127) / 255 = 127, and alpha 0 gives plain
        // white.
        const QImage argb = source.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < argb.height(); ++y) {
            const QRgb* in = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
            uchar* out = image.scanLine(y);
            for (int x = 0; x < argb.width(); ++x) {
                const int a = qAlpha(in[x]);
                out[3 * x] = uchar((qRed(in[x]) * a + 255 * (255 - a)) / 255);
                out[3 * x + 1] = uchar((qGreen(in[x]) * a + 255 * (255 - a)) / 255);
                out[3 * x + 2] = uchar((qBlue(in[x]) * a + 255 * (255 - a)) / 255);
            }
        }
    } else {
        image = source.convertToFormat(QImage::Format_RGB888);
    }
    if (image.isNull())
        return QStringLiteral("Not enough memory to save the picture.");
    std::vector<JOCTET> buffer(IoBufferSize);
    EncodeJob job;
    // Zeroed because jpeg_destroy_compress below runs after a failed creation too and must then
    // find nothing to release.
    std::memset(&job.cinfo, 0, sizeof job.cinfo);
    InitErrorManager(&job.err, nullptr);
    job.cinfo.err = &job.err.pub;
    job.dest.device = device;
    job.dest.buffer = buffer.data();
    job.dest.failed = false;
    job.dest.pub.init_destination = DestInit;
    job.dest.pub.empty_output_buffer = DestEmpty;
    job.dest.pub.term_destination = DestTerm;
    const bool ok = GuardedEncode(&job, image.constBits(), image.bytesPerLine(), image.width(),
                                  image.height(), gray, &options,
                                  reinterpret_cast<const JOCTET*>(options.iccProfile.constData()),
                                  unsigned(options.iccProfile.size()));
    jpeg_destroy_compress(&job.cinfo);
    if (!ok) {
        // Only the destination callbacks set this flag, so it separates a write error, which the
        // device can explain, from an error inside libjpeg.
        if (job.dest.failed)
            return QStringLiteral("The JPEG data could not be written: %1")
                .arg(device->errorString());
        return QStringLiteral("JPEG: %1").arg(QString::fromLatin1(job.err.message));
    }
    return {};
}

} // namespace Platform::ImagingDetail

namespace Platform {

namespace {

struct TjHandle
{
    tjhandle handle = nullptr;
    ~TjHandle()
    {
        if (handle)
            tjDestroy(handle);
    }
};

struct TjBuffer
{
    unsigned char* data = nullptr;
    // The block is allocated by TurboJPEG and must go back through tjFree, which accepts null.
    ~TjBuffer() { tjFree(data); }
};

// Whether the transform keeps every pixel for a picture of this size and MCU.
bool IsPerfect(JpegTransform t, int width, int height, int mcuW, int mcuH)
{
    // The picture's last column or row may end inside an MCU. Such a partial block can lie at the
    // right or bottom edge, but not at the left or top. For 1920 x 1080 with 16 x 16 MCUs, 1920 %
    // 16 = 0 allows FlipHorizontal and Rotate270, while 1080 % 16 = 8 rules out FlipVertical,
    // Rotate90 and Rotate180.
    switch (t) {
    case JpegTransform::FlipHorizontal:
        return width % mcuW == 0;
    case JpegTransform::FlipVertical:
        return height % mcuH == 0;
    case JpegTransform::Rotate90:
        return height % mcuH == 0;
    case JpegTransform::Rotate270:
        return width % mcuW == 0;
    case JpegTransform::Rotate180:
    case JpegTransform::Transverse:
        return width % mcuW == 0 && height % mcuH == 0;
    case JpegTransform::Transpose:
        // Right and bottom edges just change places, so partial blocks stay where they are
        // allowed.
        return true;
    }
    return false;
}

// Whether the JPEG decodes whole, every scan without a warning, to width x height. The check
// decodes at the smallest scale: every coefficient is still read.
bool ReadsBackWhole(const unsigned char* jpeg, unsigned long size, int width, int height)
{
    TjHandle tj;
    tj.handle = tjInitDecompress();
    int w = 0, h = 0, subsamp = -1, colorspace = -1;
    if (!tj.handle || tjDecompressHeader3(tj.handle, jpeg, size, &w, &h, &subsamp, &colorspace) != 0
        || w != width || h != height)
        return false;
    int factorCount = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&factorCount);
    tjscalingfactor smallest { 1, 1 };
    // Compares fractions by cross-multiplying: 1/8 is below 1/4 because 1 * 4 < 1 * 8. If the
    // library returns no list, 1/1 stays and the check decodes at full size.
    for (int i = 0; factors && i < factorCount; ++i)
        if (factors[i].num * smallest.denom < smallest.num * factors[i].denom)
            smallest = factors[i];
    const int scaledW = TJSCALED(w, smallest);
    const int scaledH = TJSCALED(h, smallest);
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    const TJPF format = cmyk ? TJPF_CMYK : TJPF_RGB;
    std::vector<unsigned char> pixels(size_t(scaledW) * size_t(scaledH)
                                      * size_t(tjPixelSize[format]));
    // The pitch of 0 means rows without padding, which matches the size of pixels.
    // TJFLAG_STOPONWARNING ends the decoding at the first warning, so a cut-off scan counts as a
    // failure.
    return tjDecompress2(tj.handle, jpeg, size, pixels.data(), scaledW, 0, scaledH, format,
                         TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS)
        == 0;
}

} // namespace

JpegTransformResult TransformJpeg(const QByteArray& jpeg, JpegTransform transform)
{
    JpegTransformResult result;
    if (jpeg.isEmpty()) {
        result.error = QStringLiteral("There is no JPEG data to transform.");
        return result;
    }
    TjHandle tj;
    tj.handle = tjInitTransform();
    if (!tj.handle) {
        result.error = QStringLiteral("The JPEG transform could not start.");
        return result;
    }
    auto* src = reinterpret_cast<unsigned char*>(const_cast<char*>(jpeg.constData()));
    const unsigned long srcSize = static_cast<unsigned long>(jpeg.size());
    int width = 0, height = 0, subsamp = -1, colorspace = -1;
    if (tjDecompressHeader3(tj.handle, src, srcSize, &width, &height, &subsamp, &colorspace) != 0) {
        result.error
            = QStringLiteral("JPEG: %1").arg(QString::fromLatin1(tjGetErrorStr2(tj.handle)));
        return result;
    }
    // An unidentified subsampling comes back as -1 and must not index the MCU tables. The check is
    // then left to TJXOPT_PERFECT below.
    if (subsamp >= 0 && subsamp < TJ_NUMSAMP
        && !IsPerfect(transform, width, height, tjMCUWidth[subsamp], tjMCUHeight[subsamp])) {
        result.notPossible = true;
        result.error = QStringLiteral("The picture's size does not allow this lossless transform.");
        return result;
    }
    tjtransform xform;
    // Zeros mean no cropping region and no custom filter.
    std::memset(&xform, 0, sizeof xform);
    switch (transform) {
    case JpegTransform::FlipHorizontal:
        xform.op = TJXOP_HFLIP;
        break;
    case JpegTransform::FlipVertical:
        xform.op = TJXOP_VFLIP;
        break;
    case JpegTransform::Rotate90:
        xform.op = TJXOP_ROT90;
        break;
    case JpegTransform::Rotate180:
        xform.op = TJXOP_ROT180;
        break;
    case JpegTransform::Rotate270:
        xform.op = TJXOP_ROT270;
        break;
    case JpegTransform::Transpose:
        xform.op = TJXOP_TRANSPOSE;
        break;
    case JpegTransform::Transverse:
        xform.op = TJXOP_TRANSVERSE;
        break;
    }
    // Makes the library refuse instead of leaving partial edge blocks untransformed. As
    // TJXOPT_COPYNONE is not set, markers are copied as they are, so an EXIF orientation tag keeps
    // its old value.
    xform.options = TJXOPT_PERFECT;
    TjBuffer out;
    unsigned long outSize = 0;
    // A damaged picture is refused rather than rewritten with its damage made permanent.
    if (tjTransform(tj.handle, src, srcSize, 1, &out.data, &outSize, &xform,
                    TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS)
        != 0) {
        const QString message = QString::fromLatin1(tjGetErrorStr2(tj.handle));
        // This case is recognised by the wording of the library's message, so the test depends on
        // that text.
        if (message.contains(QLatin1String("not perfect"), Qt::CaseInsensitive)) {
            result.notPossible = true;
            result.error
                = QStringLiteral("The picture's size does not allow this lossless transform.");
        } else {
            result.error = QStringLiteral("JPEG: %1").arg(message);
        }
        return result;
    }
    // These four exchange the sides: 4000 x 3000 has to read back as 3000 x 4000.
    const bool swapsAxes = transform == JpegTransform::Rotate90
        || transform == JpegTransform::Rotate270 || transform == JpegTransform::Transpose
        || transform == JpegTransform::Transverse;
    if (!ReadsBackWhole(out.data, outSize, swapsAxes ? height : width,
                        swapsAxes ? width : height)) {
        result.error
            = QStringLiteral("The transformed JPEG does not read back as a whole picture.");
        return result;
    }
    // A copy is needed, since out frees its block on return.
    result.data = QByteArray(reinterpret_cast<const char*>(out.data), qsizetype(outSize));
    return result;
}

// Gives the transform that sets a picture with this EXIF orientation upright. Callers should pass
// 2 to 8: the default stands for 8, but 0, 1 and other values end there as well.
JpegTransform JpegTransformForOrientation(int orientation)
{
    switch (orientation) {
    case 2:
        return JpegTransform::FlipHorizontal;
    case 3:
        return JpegTransform::Rotate180;
    case 4:
        return JpegTransform::FlipVertical;
    case 5:
        return JpegTransform::Transpose;
    case 6:
        return JpegTransform::Rotate90;
    case 7:
        return JpegTransform::Transverse;
    default:
        return JpegTransform::Rotate270;
    }
}

// Hops from marker to marker without using libjpeg. An invalid QSize means that this short walk
// found no answer, not that the data is damaged.
QSize JpegFrameSize(const QByteArray& jpeg)
{
    const auto* p = reinterpret_cast<const uchar*>(jpeg.constData());
    const qsizetype n = jpeg.size();
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return {};
    qsizetype pos = 2;
    while (pos + 4 <= n) {
        if (p[pos] != 0xFF)
            return {};
        const uchar marker = p[pos + 1];
        // Extra FF bytes may stand before a marker code; they are stepped over one at a time.
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xDA))
            return {}; // image data, or a marker without a length, before the frame header
        // The length counts its own 2 bytes but not the marker, so the next marker lies at pos + 2
        // + length. The test of the end also covers the reads from body below.
        const qsizetype length = (qsizetype(p[pos + 2]) << 8) | p[pos + 3];
        const qsizetype body = pos + 4;
        if (length < 2 || pos + 2 + length > n)
            return {};
        // The frame header does not tell how EXIF may turn the picture, so an EXIF block ahead of
        // it gives no answer.
        if (marker == 0xE1 && length >= 8 && std::memcmp(p + body, "Exif\0\0", 6) == 0)
            return {};
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            // The body holds the precision, height, width and component count, then 3 bytes per
            // component, so one component needs length 11 and three need 17. The height bytes 0B
            // B8 give 11 * 256 + 184 = 3000.
            if (length < 8 || p[body] != 8)
                return {};
            const int height = (int(p[body + 1]) << 8) | p[body + 2];
            const int width = (int(p[body + 3]) << 8) | p[body + 4];
            const int components = p[body + 5];
            if (width <= 0 || height <= 0 || (components != 1 && components != 3)
                || length < 8 + 3 * components)
                return {};
            return { width, height };
        }
        // C4, C8 and CC lie in this range but are no frame headers, so they are skipped by their
        // length.
        if (marker >= 0xC3 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8
            && marker != 0xCC)
            return {}; // lossless, hierarchical or arithmetic: left to the decoder
        pos += 2 + length;
    }
    return {};
}


} // namespace Platform
