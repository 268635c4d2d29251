/*
 * Builds small media inputs from fixed values, so that the tests know what they contain. Movies,
 * DNG and JPEG 2000 pictures go to a path through FFmpeg, libtiff and OpenJPEG and report success
 * as a bool, while the PNG and the DICOM file are put together byte by byte in memory and
 * returned. Both WriteMovie overloads hand a paint callback to one encoding routine; the PNG is
 * stacked from checksummed chunks, the DICOM file from tagged elements with hand-written sequence
 * markers between them.
 */
#include "MediaFixtures.h"

#include <QColor>
#include <QFile>
#include <QImage>

#include <cstring>
#include <functional>
#include <vector>

#include <openjpeg.h>
#include <tiffio.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace TestSupport {

namespace {

// Encodes `frames` frames of w x h in the encoder's first pixel format (MJPEG: full-range 4:2:0)
// into the container; `fill` paints frame i's planes.
bool EncodeMovie(const QString& path, const char* container, const char* encoder, int w, int h,
                 int frames, int fps, const QString& creationTime,
                 const std::function<void(AVFrame*, int)>& fill)
{
    const QByteArray name = QFile::encodeName(path);
    AVFormatContext* oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, container, name.constData()) < 0 || !oc)
        return false;
    // Has to be on the context before the header is written, as a muxer may store it there.
    if (!creationTime.isEmpty())
        av_dict_set(&oc->metadata, "creation_time", creationTime.toUtf8().constData(), 0);
    // A missing encoder leaves codec, st and c null in turn, so the check of c below covers all
    // three and control still reaches the clean-up at the end.
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    AVStream* st = codec ? avformat_new_stream(oc, nullptr) : nullptr;
    AVCodecContext* c = st ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    bool ok = c && frame && packet;
    if (ok) {
        c->width = w;
        c->height = h;
        c->pix_fmt = codec->id == AV_CODEC_ID_MJPEG ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
        // One tick per frame, so the frame number serves as the time stamp: at 10 fps frame 3 is
        // shown at 0.3 s.
        c->time_base = AVRational { 1, fps };
        c->framerate = AVRational { fps, 1 };
        c->thread_count = 1;
        // Containers such as MP4 keep the codec headers once, beside the stream, not in the
        // packets. The flag must be set before avcodec_open2, which produces those headers.
        if (oc->oformat->flags & AVFMT_GLOBALHEADER)
            c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (codec->id == AV_CODEC_ID_H264)
            av_opt_set(c->priv_data, "preset", "ultrafast", 0);
        // Only a wish: avformat_write_header may choose another time base, which is why drain
        // converts every packet.
        st->time_base = c->time_base;
        // The order matters: opening the encoder fills in its parameters, the stream copies them,
        // and the header is written from the stream to the opened file.
        ok = avcodec_open2(c, codec, nullptr) >= 0
            && avcodec_parameters_from_context(st->codecpar, c) >= 0
            && avio_open(&oc->pb, name.constData(), AVIO_FLAG_WRITE) >= 0
            && avformat_write_header(oc, nullptr) >= 0;
    }
    if (ok) {
        frame->format = c->pix_fmt;
        frame->width = c->width;
        frame->height = c->height;
        ok = av_frame_get_buffer(frame, 0) >= 0;
    }
    // Moves every finished packet to the muxer. The loop ends when the encoder wants more input
    // or, after the flush, has nothing left; both are negative results. The muxer takes over the
    // packet's data and leaves it blank, so one packet serves for all.
    auto drain = [&]() {
        while (avcodec_receive_packet(c, packet) >= 0) {
            packet->duration = 1; // one frame, so the container's duration covers the last one
            // Matroska, for example, counts in milliseconds, so at 10 fps a duration of 1 becomes
            // 100.
            av_packet_rescale_ts(packet, c->time_base, st->time_base);
            packet->stream_index = st->index;
            av_interleaved_write_frame(oc, packet);
        }
    };
    for (int i = 0; ok && i < frames; ++i) {
        // The encoder may still hold a reference to the previous picture; this gives the frame a
        // buffer of its own before it is repainted.
        ok = av_frame_make_writable(frame) >= 0;
        if (ok)
            fill(frame, i);
        frame->pts = i;
        ok = ok && avcodec_send_frame(c, frame) >= 0;
        drain();
    }
    if (ok) {
        // A null frame tells the encoder that no more input follows, so it releases the frames it
        // held back. They must be written before the trailer.
        avcodec_send_frame(c, nullptr);
        drain();
        ok = av_write_trailer(oc) >= 0;
    }
    // Null when avio_open was not reached or failed. Freeing the format context does not close the
    // file, so this comes first.
    if (oc->pb)
        avio_closep(&oc->pb);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    avformat_free_context(oc);
    return ok;
}

// Paints a 4:2:0 frame flat.
void FillFlat(AVFrame* frame, int y, int cb, int cr)
{
    // Rows are filled one at a time because linesize may be wider than the picture. The chroma
    // planes have half the size, rounded up: a width of 65 gives 33 samples.
    const int w = frame->width, h = frame->height;
    for (int row = 0; row < h; ++row)
        std::memset(frame->data[0] + row * frame->linesize[0], y, size_t(w));
    for (int row = 0; row < (h + 1) / 2; ++row) {
        std::memset(frame->data[1] + row * frame->linesize[1], cb, size_t((w + 1) / 2));
        std::memset(frame->data[2] + row * frame->linesize[2], cr, size_t((w + 1) / 2));
    }
}

} // namespace

bool WriteMovie(const QString& path, int frames, int fps, const char* container)
{
    // Chroma 128 is neutral, hence grey. The greys rise up to frame 11 (20 + 220 = 240); past that
    // memset keeps just the low byte, so 260 is stored as 4.
    return EncodeMovie(path, container, "mjpeg", 64, 48, frames, fps, QString(),
                       [](AVFrame* frame, int i) { FillFlat(frame, 20 + 20 * i, 128, 128); });
}

bool WriteMovie(const QString& path, const MovieSpec& spec)
{
    // Capturing spec by reference is enough, as the callback runs only before EncodeMovie returns.
    return EncodeMovie(path, spec.container, spec.encoder, spec.width, spec.height, spec.frames,
                       spec.fps, spec.creationTime, [&spec](AVFrame* frame, int) {
                           FillFlat(frame, spec.y, spec.cb, spec.cr);
                       });
}

// Writes a small DNG: a 64 x 48 RGGB mosaic, optionally behind a 16 x 12 RGB preview.
bool WriteDng(const QString& path, bool withPreview)
{
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    const uint8_t version[4] = { 1, 4, 0, 0 };
    const float identity[9] = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
    // Called once per directory, since libtiff starts each new one without the tags of the last.
    auto common = [&]() {
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    };
    if (withPreview) {
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 12);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        common();
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 12);
        // The 0 is a placeholder. Announcing one sub-directory makes libtiff write the next
        // directory as that child and put its real offset here.
        const toff_t sub[1] = { 0 };
        TIFFSetField(tif, TIFFTAG_SUBIFD, 1, sub);
    } else {
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    }
    // From here to the colour matrix the tags go into the first directory: the preview's when
    // there is one, otherwise the mosaic's own.
    TIFFSetField(tif, TIFFTAG_MAKE, "Corvella");
    TIFFSetField(tif, TIFFTAG_MODEL, "Test");
    TIFFSetField(tif, TIFFTAG_ORIENTATION, withPreview ? 1 : 6);
    TIFFSetField(tif, TIFFTAG_DATETIME, "2020:01:02 03:04:05");
    TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Corvella Test");
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, identity);
    if (withPreview) {
        const std::vector<uint8_t> row(16 * 3, 200);
        for (int y = 0; y < 12; ++y)
            TIFFWriteScanline(tif, const_cast<uint8_t*>(row.data()), uint32_t(y), 0);
        // Finishes the preview's directory; the tags set from here on describe the mosaic.
        TIFFWriteDirectory(tif);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    }
    const uint16_t dim[2] = { 2, 2 };
    // Row by row with 0 red, 1 green, 2 blue: R G above G B.
    const uint8_t pattern[4] = { 0, 1, 1, 2 };
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 64);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 48);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 32803); // colour filter array
    common();
    TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, dim);
    TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, pattern);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 48);
    std::vector<uint16_t> row(64);
    bool ok = true;
    for (int y = 0; y < 48; ++y) {
        // A ramp from left to right, from 8000 to 8000 + 300 * 63 = 26900, well inside 16 bits.
        for (int x = 0; x < 64; ++x)
            row[size_t(x)] = uint16_t(8000 + 300 * x);
        ok = ok && TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) >= 0;
    }
    ok = ok && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return ok;
}

namespace {

// The CRC-32 that PNG uses, bit by bit. The term 0u - (crc & 1u) is all ones when a 1 is shifted
// out and zero otherwise, so the polynomial is mixed in only then. The cast to quint8 keeps bytes
// from 0x80 up from being sign-extended.
quint32 Crc32(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char ch : bytes) {
        crc ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

void AppendBigEndian(QByteArray& out, quint32 v)
{
    for (int shift : { 24, 16, 8, 0 })
        out.append(char((v >> shift) & 0xFF));
}

// The length counts the data alone, while the checksum covers type and data. The type must have
// four characters.
void AppendChunk(QByteArray& out, const char* type, const QByteArray& data)
{
    AppendBigEndian(out, quint32(data.size()));
    const QByteArray body = QByteArray(type, 4) + data;
    out += body;
    AppendBigEndian(out, Crc32(body));
}

} // namespace

// The size goes into the header unchecked and nothing is allocated from it, so even a huge claim
// costs only a few bytes here.
QByteArray PngClaimingSize(quint32 width, quint32 height)
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    AppendBigEndian(header, width);
    AppendBigEndian(header, height);
    header.append(char(8)); // bits per sample
    header.append(char(2)); // RGB
    header.append(3, char(0)); // deflate, adaptive filters, not interlaced
    // The header is 13 bytes: 4 + 4 for the size, 1 + 1 + 3 for the rest.
    AppendChunk(png, "IHDR", header);
    // A zlib stream of a few zero bytes (qCompress puts the length in front of it).
    AppendChunk(png, "IDAT", qCompress(QByteArray(16, char(0))).mid(4));
    AppendChunk(png, "IEND", QByteArray());
    return png;
}

// Writes a lossless JPEG 2000 picture (a JP2 file or a bare code stream).
bool WriteJpeg2000(const QString& path, const QImage& picture, bool jp2, int resolutions)
{
    const int w = picture.width(), h = picture.height();
    opj_image_cmptparm_t parts[3];
    std::memset(parts, 0, sizeof parts);
    for (auto& p : parts) {
        // Each component has a sample at every pixel, so no chroma is subsampled.
        p.dx = p.dy = 1;
        p.w = OPJ_UINT32(w);
        p.h = OPJ_UINT32(h);
        p.prec = 8;
        p.sgnd = 0;
    }
    opj_image_t* image = opj_image_create(3, parts, OPJ_CLRSPC_SRGB);
    if (!image)
        return false;
    image->x0 = image->y0 = 0;
    image->x1 = OPJ_UINT32(w);
    image->y1 = OPJ_UINT32(h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // pixelColor copes with any pixel format of the picture; alpha is dropped.
            const QColor c = picture.pixelColor(x, y);
            image->comps[0].data[y * w + x] = c.red();
            image->comps[1].data[y * w + x] = c.green();
            image->comps[2].data[y * w + x] = c.blue();
        }
    opj_cparameters_t params;
    opj_set_default_encoder_parameters(&params);
    params.tcp_numlayers = 1;
    // A rate of 0 means no compression target, which together with the default reversible wavelet
    // keeps the picture lossless.
    params.tcp_rates[0] = 0;
    params.cp_disto_alloc = 1;
    // Each further level halves the size: 3 levels of a 64 pixel wide picture give 64, 32 and 16.
    params.numresolution = resolutions;
    params.tcp_mct = 1;
    opj_codec_t* codec = opj_create_compress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    bool ok = codec && opj_setup_encoder(codec, &params, image);
    opj_stream_t* stream = ok
        ? opj_stream_create_default_file_stream(QFile::encodeName(path).constData(), OPJ_FALSE)
        : nullptr;
    // The first failing step skips the others, and the clean-up below frees whatever had been
    // made.
    ok = ok && stream && opj_start_compress(codec, image, stream) && opj_encode(codec, stream)
        && opj_end_compress(codec, stream);
    if (stream)
        opj_stream_destroy(stream);
    if (codec)
        opj_destroy_codec(codec);
    opj_image_destroy(image);
    return ok;
}

namespace {

// Writes tag, two-letter type, 16-bit length and value, numbers low byte first. The value must
// therefore stay below 64 KiB, and types with a 32-bit length, such as SQ, need another layout.
void AppendElement(QByteArray& out, quint16 group, quint16 element, const char* vr,
                   const QByteArray& value)
{
    auto put16 = [&](quint16 v) {
        out.append(char(v & 0xFF));
        out.append(char(v >> 8));
    };
    put16(group);
    put16(element);
    out.append(vr, 2);
    QByteArray padded = value;
    if (padded.size() % 2) {
        padded.append(std::strcmp(vr, "UI") == 0 ? '\0' : ' ');
    }
    put16(quint16(padded.size()));
    out.append(padded);
}

} // namespace

QByteArray MakeDicom()
{
    // A DICOM file begins with a 128-byte preamble and the mark "DICM"; the elements follow in
    // ascending tag order.
    QByteArray file(128, '\0');
    file.append("DICM");
    AppendElement(file, 0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
    AppendElement(file, 0x0008, 0x0010, "SH", "OLDCODE"); // retired
    AppendElement(file, 0x0008, 0x0060, "CS", "OT");
    // A sequence of undefined length with one item.
    file.append(QByteArray("\x08\x00\x40\x11SQ\0\0\xFF\xFF\xFF\xFF", 12));
    // The item's length is undefined too, so a reader finds its end only by the delimiter after
    // the UID. The explicit byte counts are needed because some of these literals contain zero
    // bytes.
    file.append(QByteArray("\xFE\xFF\x00\xE0\xFF\xFF\xFF\xFF", 8));
    AppendElement(file, 0x0008, 0x1150, "UI", "1.2.3.4");
    // Ends the item; the next marker ends the sequence, and they must come in this order.
    file.append(QByteArray("\xFE\xFF\x0D\xE0\0\0\0\0", 8));
    file.append(QByteArray("\xFE\xFF\xDD\xE0\0\0\0\0", 8));
    // An odd group number marks private data; this element names its owner.
    AppendElement(file, 0x0009, 0x0010, "LO", "ACME PRIVATE");
    AppendElement(file, 0x0010, 0x0010, "PN", "Rossi^Mario");
    // Already 8 characters, so no padding is added and the outer spaces are the value's own.
    AppendElement(file, 0x0010, 0x0020, "LO", "  ID-42 ");
    return file;
}

} // namespace TestSupport
