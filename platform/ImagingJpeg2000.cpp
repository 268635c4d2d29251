// JPEG 2000 (JP2 files and bare code streams) through OpenJPEG, read from a QIODevice. With a
// wanted size the picture decodes at the smallest resolution level that still covers it.

#include "ImagingPrivate.h"

#include <QIODevice>

#include <climits>
#include <cstring>

#include <openjpeg.h>

namespace Platform::ImagingDetail {

namespace {

// Reads a JPEG 2000 header into an ImageInfo, or decodes the picture into an 8-bit QImage. Both
// entry points put a Decoder on the stack and call Open, which ties the OpenJPEG callbacks to the
// QIODevice through an OpjContext and reads the header. Jpeg2000ReadInfo stops there;
// Jpeg2000Decode then picks a resolution level, checks the pixel limits, decodes and converts the
// samples row by row. The context also carries the error text, filled by OnError or Open and read
// back through Decoder::Error.
struct OpjContext
{
    QIODevice* device = nullptr;
    QString error;
};

// A short read is passed on as it is. End of data and failure both give -1, which OpenJPEG takes
// as the end of the stream; it does not expect 0 there.
OPJ_SIZE_T OnRead(void* buffer, OPJ_SIZE_T size, void* user)
{
    auto* ctx = static_cast<OpjContext*>(user);
    const qint64 n = ReadFully(ctx->device, static_cast<char*>(buffer), qint64(size));
    return n <= 0 ? OPJ_SIZE_T(-1) : OPJ_SIZE_T(n);
}

// Moves relative to the current position and reports the distance really moved: at 90 of 100
// bytes, a skip of 50 stops at 100 and returns 10.
OPJ_OFF_T OnSkip(OPJ_OFF_T count, void* user)
{
    auto* ctx = static_cast<OpjContext*>(user);
    const qint64 from = ctx->device->pos();
    const qint64 to = std::clamp<qint64>(from + count, 0, ctx->device->size());
    if (!ctx->device->seek(to))
        return -1;
    return OPJ_OFF_T(to - from);
}

// The offset is absolute in the device. One equal to the size is accepted, as it stands just
// behind the last byte.
OPJ_BOOL OnSeek(OPJ_OFF_T offset, void* user)
{
    auto* ctx = static_cast<OpjContext*>(user);
    if (offset < 0 || offset > ctx->device->size())
        return OPJ_FALSE;
    return ctx->device->seek(offset) ? OPJ_TRUE : OPJ_FALSE;
}

void OnError(const char* message, void* user)
{
    auto* ctx = static_cast<OpjContext*>(user);
    // The first message is kept, since later ones are often mere consequences of it.
    if (ctx->error.isEmpty())
        ctx->error = QString::fromLatin1(message).trimmed();
}

// Takes warnings and notes, so that they cannot end up as the error text.
void OnQuiet(const char*, void*) { }

// Does no bounds check: the caller makes sure that at + size lies within the bytes, with size at
// most 8. The quint8 cast keeps bytes from 0x80 up from being sign-extended into the higher bits.
// Bytes 00 00 01 2C give 300.
quint64 BigEndian(const QByteArray& bytes, qsizetype at, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | quint8(bytes[at + i]);
    return value;
}

// The number of tiles the code stream's SIZ marker claims, read from the first bytes of a JPEG
// 2000 picture (a bare code stream, or a JP2 file whose "jp2c" box starts within them); 0 when
// they do not show it.
qint64 ClaimedTiles(const QByteArray& head)
{
    qsizetype stream = 0;
    if (!head.startsWith("\xFF\x4F\xFF\x51")) {
        stream = -1;
        qsizetype at = 0;
        // Walks the JP2 boxes: a 4-byte length that counts the header too, a 4-byte type, then the
        // content.
        while (at + 8 <= head.size()) {
            quint64 length = BigEndian(head, at, 4);
            qsizetype header = 8;
            // Length 1 means that the real length follows the type as 8 bytes, which makes the
            // header 16 bytes long.
            if (length == 1) {
                if (at + 16 > head.size())
                    return 0;
                length = BigEndian(head, at + 8, 8);
                header = 16;
            }
            // Tested before the length is checked, because the code stream's box usually runs past
            // the end of head, or has length 0 for "to the end of the file"; the check below would
            // refuse both.
            if (head.mid(at + 4, 4) == "jp2c") {
                stream = at + header;
                break;
            }
            // A length below the header's would also leave the walk standing still or going back
            // into the same box.
            if (length < quint64(header) || length > quint64(head.size() - at))
                return 0;
            at += qsizetype(length);
        }
        if (stream < 0)
            return 0;
    }
    // SOC, SIZ, Lsiz, Rsiz, then Xsiz, Ysiz, XOsiz, YOsiz, XTsiz, YTsiz, XTOsiz, YTOsiz.
    if (stream + 40 > head.size() || head.mid(stream, 4) != "\xFF\x4F\xFF\x51")
        return 0;
    // Skips four 2-byte fields. The eight 4-byte fields from here end at stream + 40, the bound
    // checked above.
    const qsizetype siz = stream + 8;
    const quint64 width = BigEndian(head, siz, 4), height = BigEndian(head, siz + 4, 4);
    const quint64 tileWidth = BigEndian(head, siz + 16, 4);
    const quint64 tileHeight = BigEndian(head, siz + 20, 4);
    const quint64 tileX = BigEndian(head, siz + 24, 4), tileY = BigEndian(head, siz + 28, 4);
    // Keeps the divisions below from dividing by zero and the unsigned differences from wrapping.
    if (tileWidth == 0 || tileHeight == 0 || width <= tileX || height <= tileY)
        return 0;
    // Rounds up in both directions: 1000 x 600 with 256 x 256 tiles and no offset gives 1255 / 256
    // = 4 by 855 / 256 = 3, so 12 tiles.
    return qint64((width - tileX + tileWidth - 1) / tileWidth)
        * qint64((height - tileY + tileHeight - 1) / tileHeight);
}

// Owns the OpenJPEG handles. The destructor frees whichever were made, so Open may return at any
// step without cleaning up. Copying one would free the handles twice.
struct Decoder
{
    // The stream and the codec keep a pointer to this, so a Decoder must stay where it is once
    // Open has run.
    OpjContext ctx;
    opj_stream_t* stream = nullptr;
    opj_codec_t* codec = nullptr;
    opj_image_t* image = nullptr;

    ~Decoder()
    {
        if (image)
            opj_image_destroy(image);
        if (codec)
            opj_destroy_codec(codec);
        if (stream)
            opj_stream_destroy(stream);
    }

    QString Error(const char* fallback) const
    {
        return QStringLiteral("JPEG 2000: %1")
            .arg(ctx.error.isEmpty() ? QString::fromLatin1(fallback) : ctx.error);
    }

    // Meant for one call per Decoder, as a second would overwrite the handles without freeing
    // them. After false, Error gives the reason.
    bool Open(QIODevice* device)
    {
        if (device->isSequential()) {
            ctx.error = QStringLiteral("the data cannot be read in place");
            return false;
        }
        ctx.device = device;
        // Peeking leaves the position alone, so OpenJPEG still reads from the first byte.
        const QByteArray head = device->peek(12);
        // A JP2 file starts with a 12-byte signature box, whose big-endian length begins with zero
        // bytes; a bare code stream starts with FF 4F.
        const bool jp2 = head.size() >= 4 && head.at(0) == 0 && head.at(1) == 0;
        stream = opj_stream_create(64 * 1024, OPJ_TRUE);
        codec = opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
        if (!stream || !codec)
            return false;
        // No free function is given, because ctx belongs to the Decoder and not to the stream.
        opj_stream_set_user_data(stream, &ctx, nullptr);
        const qint64 length = device->size() - device->pos();
        // Every tile has a tile-part of at least 14 bytes (its SOT and SOD markers). OpenJPEG
        // sets up every tile the header claims while it reads the header, so a few hundred
        // bytes claiming thousands of tiles would keep it busy for seconds.
        constexpr qint64 MinTilePartBytes = 14;
        const qint64 tiles = ClaimedTiles(device->peek(64 * 1024));
        // 4000 tiles need at least 56000 bytes, so a 300-byte file claiming them stops here. A
        // count of 0, meaning unknown, passes.
        if (tiles * MinTilePartBytes > length) {
            ctx.error = QStringLiteral("the picture data is too short for its %1 tiles").arg(tiles);
            return false;
        }
        opj_stream_set_user_data_length(stream, OPJ_UINT64(length));
        opj_stream_set_read_function(stream, OnRead);
        opj_stream_set_skip_function(stream, OnSkip);
        opj_stream_set_seek_function(stream, OnSeek);
        // The handlers are set before the setup and the header read, so that errors from those
        // steps reach ctx.
        opj_set_error_handler(codec, OnError, &ctx);
        opj_set_warning_handler(codec, OnQuiet, &ctx);
        opj_set_info_handler(codec, OnQuiet, &ctx);
        opj_dparameters_t parameters;
        opj_set_default_decoder_parameters(&parameters);
        if (!opj_setup_decoder(codec, &parameters))
            return false;
        // Callers rely on these checks: they read comps[0] and subtract the unsigned x0 and y0
        // without testing again.
        return opj_read_header(stream, codec, &image) && image && image->numcomps > 0
            && image->x1 > image->x0 && image->y1 > image->y0;
    }
};

// Expects a precision of 1 to 31, which Jpeg2000Decode checks first. Signed samples are raised by
// half their range, so 8-bit -128 becomes 0. Deeper samples lose their low bits (12-bit 4095 >> 4
// = 255), shallower ones are stretched (4-bit 15 * 255 / 15 = 255), and the clamp catches values
// outside the stated precision.
inline int To8Bit(OPJ_INT32 value, const opj_image_comp_t& c)
{
    qint64 v = value;
    if (c.sgnd)
        v += qint64(1) << (c.prec - 1);
    if (c.prec > 8)
        v >>= (c.prec - 8);
    else if (c.prec < 8 && c.prec > 0)
        v = v * 255 / ((qint64(1) << c.prec) - 1);
    return int(std::clamp<qint64>(v, 0, 255));
}

} // namespace

ImageInfo Jpeg2000ReadInfo(QIODevice* device, const ImageInfoOptions&)
{
    ImageInfo info;
    info.codec = ImageCodec::Jpeg2000;
    info.formatName = QStringLiteral("JPEG 2000");
    Decoder d;
    if (!d.Open(device)) {
        info.error = d.Error("not a readable JPEG 2000 picture");
        return info;
    }
    // The size is the full one from the header, capped because the unsigned difference may not fit
    // an int.
    info.width = int(std::min<OPJ_UINT32>(d.image->x1 - d.image->x0, INT_MAX));
    info.height = int(std::min<OPJ_UINT32>(d.image->y1 - d.image->y0, INT_MAX));
    info.samplesPerPixel = int(d.image->numcomps);
    // The first component's depth stands for the whole picture.
    info.bitsPerSample = int(d.image->comps[0].prec);
    if (d.image->icc_profile_buf && d.image->icc_profile_len > 0)
        info.iccProfile = QByteArray(reinterpret_cast<const char*>(d.image->icc_profile_buf),
                                     qsizetype(d.image->icc_profile_len));
    return info;
}

DecodeResult Jpeg2000Decode(QIODevice* device, const DecodeOptions& options)
{
    DecodeResult result;
    result.codec = ImageCodec::Jpeg2000;
    Decoder d;
    if (!d.Open(device)) {
        result.error = d.Error("not a readable JPEG 2000 picture");
        return result;
    }
    const qint64 width = qint64(d.image->x1) - d.image->x0;
    const qint64 height = qint64(d.image->y1) - d.image->y0;
    result.fullWidth = int(std::min<qint64>(width, INT_MAX));
    result.fullHeight = int(std::min<qint64>(height, INT_MAX));

    // The smallest resolution level that still covers the wanted size.
    int levels = 1;
    // Without this information levels stays 1, and the picture is decoded at full size.
    if (opj_codestream_info_v2_t* cstr = opj_get_cstr_info(d.codec)) {
        if (cstr->m_default_tile_info.tccp_info)
            levels = int(cstr->m_default_tile_info.tccp_info[0].numresolutions);
        opj_destroy_cstr_info(&cstr);
    }
    int fitW = 0, fitH = 0;
    FitWanted(result.fullWidth, result.fullHeight, options.wantedWidth, options.wantedHeight, &fitW,
              &fitH);
    int reduce = 0;
    // Each level halves the size, rounding up. For 4000 x 3000 with a fit of 900 x 675, level 2
    // gives 1000 x 750 and level 3 only 500 x 375, so reduce stays 2. The bound of 30 keeps 1 <<
    // reduce within an int.
    while (reduce + 1 < levels && reduce < 30) {
        const qint64 w = (width + (qint64(1) << (reduce + 1)) - 1) >> (reduce + 1);
        const qint64 h = (height + (qint64(1) << (reduce + 1)) - 1) >> (reduce + 1);
        if (w < fitW || h < fitH)
            break;
        ++reduce;
    }
    const qint64 outW = (width + (qint64(1) << reduce) - 1) >> reduce;
    const qint64 outH = (height + (qint64(1) << reduce) - 1) >> reduce;
    // OpenJPEG holds 32 bits per sample of every component while it decodes.
    const qint64 components = std::max<qint64>(1, d.image->numcomps);
    // Checked before opj_decode takes the memory. The second test allows four samples per
    // permitted pixel, so eight components halve the permitted area.
    if (!FitsPixelLimit(outW, outH, options.maxPixels)
        || outW * outH * components > options.maxPixels * 4) {
        result.error = PixelLimitError(outW, outH, options.maxPixels);
        return result;
    }
    // Has to come after the header is read and before decoding starts.
    if (reduce > 0 && !opj_set_decoded_resolution_factor(d.codec, OPJ_UINT32(reduce))) {
        result.error = d.Error("the resolution level cannot be chosen");
        return result;
    }
    if (IsCancelled(options.cancel)) {
        result.error = ImagingCancelledError();
        return result;
    }
    if (!opj_decode(d.codec, d.stream, d.image) || !opj_end_decompress(d.codec, d.stream)) {
        result.error = d.Error("the picture data is damaged");
        return result;
    }
    if (IsCancelled(options.cancel)) {
        result.error = ImagingCancelledError();
        return result;
    }
    result.scaleNumerator = 1;
    result.scaleDenominator = 1 << reduce;
    const opj_image_t* img = d.image;
    const opj_image_comp_t& c0 = img->comps[0];
    if (!c0.data || c0.w == 0 || c0.h == 0 || c0.prec == 0 || c0.prec > 31) {
        result.error = d.Error("the picture data is damaged");
        return result;
    }
    const int w = int(c0.w);
    const int h = int(c0.h);
    // Checked again with the decoded component's own size, which can differ from the estimate
    // through the picture's offset or subsampling.
    if (!FitsPixelLimit(w, h, options.maxPixels)) {
        result.error = PixelLimitError(w, h, options.maxPixels);
        return result;
    }
    const int n = int(img->numcomps);
    // Components after the fourth are not used. The lambda below relies on these checks for its
    // divisions by dx and dy and for its clamp to the last column and row.
    for (int c = 0; c < std::min(n, 4); ++c) {
        const opj_image_comp_t& comp = img->comps[c];
        if (!comp.data || comp.w == 0 || comp.h == 0 || comp.prec == 0 || comp.prec > 31
            || comp.dx == 0 || comp.dy == 0) {
            result.error = d.Error("the picture data is damaged");
            return result;
        }
    }
    const bool color = n >= 3;
    // Two components are read as gray with alpha, four or more as colour with alpha.
    const bool alpha = n == 2 || n >= 4;
    QImage image(w, h,
                 color ? (alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888)
                       : (alpha ? QImage::Format_RGBA8888 : QImage::Format_Grayscale8));
    if (image.isNull()) {
        result.error = QStringLiteral("Not enough memory to load the picture.");
        return result;
    }
    const bool sycc = img->color_space == OPJ_CLRSPC_SYCC && color;
    // The sample of component c under pixel (x, y) of the first component's grid.
    auto sample = [&](int c, int x, int y) {
        const opj_image_comp_t& comp = img->comps[c];
        // Maps between grids of different spacing: with c0.dx 1 and comp.dx 2, x = 5 reads column
        // 2. The minimum holds the right edge when the coarser grid ends early.
        const qint64 sx = std::min<qint64>(qint64(x) * c0.dx / comp.dx, qint64(comp.w) - 1);
        const qint64 sy = std::min<qint64>(qint64(y) * c0.dy / comp.dy, qint64(comp.h) - 1);
        return To8Bit(comp.data[sy * comp.w + sx], comp);
    };
    for (int y = 0; y < h; ++y) {
        // Asks every 64 rows, so that a cancelled conversion ends soon.
        if ((y & 63) == 0 && IsCancelled(options.cancel)) {
            result.error = ImagingCancelledError();
            return result;
        }
        uchar* line = image.scanLine(y);
        for (int x = 0; x < w; ++x) {
            int r, g, b, a = 255;
            if (color) {
                r = sample(0, x, y);
                g = sample(1, x, y);
                b = sample(2, x, y);
                if (sycc) {
                    // Full-range YCbCr with 128 as neutral chroma. The three inputs are saved
                    // first because r, g and b are overwritten in turn. Y 100, Cb 128, Cr 228
                    // gives 240, 29, 100.
                    const double yy = r, cb = g - 128.0, cr = b - 128.0;
                    r = std::clamp(int(yy + 1.402 * cr + 0.5), 0, 255);
                    g = std::clamp(int(yy - 0.344136 * cb - 0.714136 * cr + 0.5), 0, 255);
                    b = std::clamp(int(yy + 1.772 * cb + 0.5), 0, 255);
                }
                if (alpha)
                    a = sample(3, x, y);
            } else {
                r = g = b = sample(0, x, y);
                if (alpha)
                    a = sample(1, x, y);
            }
            if (image.format() == QImage::Format_Grayscale8) {
                line[x] = uchar(r);
            } else if (image.format() == QImage::Format_RGB888) {
                line[3 * x] = uchar(r);
                line[3 * x + 1] = uchar(g);
                line[3 * x + 2] = uchar(b);
            } else {
                line[4 * x] = uchar(r);
                line[4 * x + 1] = uchar(g);
                line[4 * x + 2] = uchar(b);
                line[4 * x + 3] = uchar(a);
            }
        }
    }
    if (img->icc_profile_buf && img->icc_profile_len > 0)
        result.iccProfile = QByteArray(reinterpret_cast<const char*>(img->icc_profile_buf),
                                       qsizetype(img->icc_profile_len));
    // Set last, so the error returns above leave result.image untouched.
    result.image = std::move(image);
    return result;
}

} // namespace Platform::ImagingDetail
