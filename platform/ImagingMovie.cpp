// Movie frames through FFmpeg (libavformat, libavcodec, libswscale).

#include "ImagingPrivate.h"

#include <QDateTime>
#include <QFile>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace Platform {

using namespace ImagingDetail;

namespace {

// Packets read while looking for one frame before giving up on a damaged movie.
constexpr int MaxPacketsPerFrame = 20000;
// The longest an opening or a frame's decode may take: many times what a camera's movie needs,
// even on a slow card or a network folder. libavformat asks at every read and in its own loops
// whether to give up.
constexpr std::chrono::seconds MovieReadTimeLimit(30);

QString AvError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

// The frame scaled to w x h as RGB888. swscale writes its rows in blocks of its own SIMD width
// and may need padding beyond a row's last pixel, so it scales into a buffer laid out by FFmpeg
// itself, and each row's w x 3 bytes are copied into the picture from there.
QImage ConvertFrame(const AVFrame* frame, int w, int h, QString* error)
{
    SwsContext* sws = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), w,
                                     h, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    AVFrame* rgb = av_frame_alloc();
    struct Free
    {
        SwsContext* sws;
        AVFrame** rgb;
        ~Free()
        {
            sws_freeContext(sws);
            av_frame_free(rgb);
        }
    } freeAll { sws, &rgb };
    if (!sws) {
        *error = QStringLiteral("The movie's pictures cannot be converted.");
        return {};
    }
    if (!rgb) {
        *error = QStringLiteral("Not enough memory to decode the movie.");
        return {};
    }
    rgb->format = AV_PIX_FMT_RGB24;
    rgb->width = w;
    rgb->height = h;
    QImage image(w, h, QImage::Format_RGB888);
    if (av_frame_get_buffer(rgb, 0) < 0 || image.isNull()) {
        *error = QStringLiteral("Not enough memory to decode the movie.");
        return {};
    }
    const int rows = sws_scale(sws, frame->data, frame->linesize, 0, frame->height, rgb->data,
                               rgb->linesize);
    if (rows <= 0) {
        *error = QStringLiteral("The movie's pictures cannot be converted.");
        return {};
    }
    const size_t rowBytes = size_t(w) * 3;
    for (int y = 0; y < h; ++y)
        std::memcpy(image.scanLine(y), rgb->data[0] + qsizetype(y) * rgb->linesize[0], rowBytes);
    return image;
}

// "creation_time" as libavformat gives it (ISO 8601, UTC) in local time; invalid when absent
// or not after 1970 (a camera whose clock was never set writes 1904 or 1970).
QDateTime CreationTimeOf(const AVDictionary* metadata)
{
    const AVDictionaryEntry* entry = av_dict_get(metadata, "creation_time", nullptr, 0);
    if (!entry || !entry->value)
        return {};
    QDateTime time = QDateTime::fromString(QString::fromLatin1(entry->value), Qt::ISODateWithMs);
    if (!time.isValid() || time.toSecsSinceEpoch() <= 0)
        return {};
    return time.toLocalTime();
}

} // namespace

struct MovieReader::State
{
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    int stream = -1;
    qint64 frameCount = 0;
    double frameRate = 0;
    double duration = 0;
    QDateTime created;
    QString error;
    const std::atomic<bool>* cancel = nullptr;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();

    ~State() { Close(); }

    // Watches the caller's flag and the time limit for the length of one call.
    void Watch(const std::atomic<bool>* flag)
    {
        cancel = flag;
        deadline = std::chrono::steady_clock::now() + MovieReadTimeLimit;
    }
    void Unwatch()
    {
        cancel = nullptr;
        deadline = std::chrono::steady_clock::time_point::max();
    }
    bool TimedOut() const { return std::chrono::steady_clock::now() > deadline; }
    static int OnInterrupt(void* data)
    {
        const auto* state = static_cast<const State*>(data);
        return IsCancelled(state->cancel) || state->TimedOut() ? 1 : 0;
    }
    // The error of a call that libavformat gave up on, or `otherwise`.
    QString GiveUpError(const QString& otherwise) const
    {
        if (IsCancelled(cancel))
            return ImagingCancelledError();
        if (TimedOut())
            return QStringLiteral("The movie could not be read within %1 seconds.")
                .arg(MovieReadTimeLimit.count());
        return otherwise;
    }

    void Close()
    {
        if (codec)
            avcodec_free_context(&codec);
        if (format)
            avformat_close_input(&format);
        stream = -1;
        frameCount = 0;
        frameRate = 0;
        duration = 0;
        created = QDateTime();
    }
};

MovieReader::MovieReader()
    : d(std::make_unique<State>())
{
}

MovieReader::~MovieReader() = default;

bool MovieReader::Open(const QString& path, const std::atomic<bool>* cancel)
{
    d->Close();
    d->error.clear();
    // The flag is the caller's: it is watched only for the length of this call.
    d->Watch(cancel);
    struct Forget
    {
        State* d;
        ~Forget() { d->Unwatch(); }
    } forget { d.get() };
    auto fail = [this](const QString& message) {
        d->error = message;
        d->Close();
        return false;
    };
    d->format = avformat_alloc_context();
    if (!d->format)
        return fail(QStringLiteral("Not enough memory to open the movie."));
    d->format->interrupt_callback.callback = State::OnInterrupt;
    d->format->interrupt_callback.opaque = d.get();
    int rc = avformat_open_input(&d->format, QFile::encodeName(path).constData(), nullptr, nullptr);
    if (rc < 0) {
        d->format = nullptr; // freed by avformat_open_input on failure
        return fail(
            d->GiveUpError(QStringLiteral("The movie could not be opened: %1").arg(AvError(rc))));
    }
    rc = avformat_find_stream_info(d->format, nullptr);
    if (rc < 0)
        return fail(
            d->GiveUpError(QStringLiteral("The movie could not be read: %1").arg(AvError(rc))));
    const AVCodec* decoder = nullptr;
    for (unsigned i = 0; i < d->format->nb_streams; ++i) {
        const AVStream* s = d->format->streams[i];
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO
            && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            const AVCodec* c = avcodec_find_decoder(s->codecpar->codec_id);
            if (c && s->codecpar->width > 0 && s->codecpar->height > 0) {
                d->stream = int(i);
                decoder = c;
                break;
            }
        }
    }
    if (d->stream < 0 || !decoder)
        return fail(QStringLiteral("The movie holds no video that can be shown."));
    AVStream* st = d->format->streams[d->stream];

    AVRational rate = st->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = st->r_frame_rate;
    d->frameRate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        d->duration = double(st->duration) * av_q2d(st->time_base);
    else if (d->format->duration != AV_NOPTS_VALUE && d->format->duration > 0)
        d->duration = double(d->format->duration) / AV_TIME_BASE;
    if (st->nb_frames > 0)
        d->frameCount = st->nb_frames;
    else if (d->duration > 0 && d->frameRate > 0)
        d->frameCount = qint64(std::nearbyint(d->duration * d->frameRate));
    if (d->frameCount < 1)
        return fail(QStringLiteral("The movie holds no frame."));
    d->created = CreationTimeOf(d->format->metadata);
    if (!d->created.isValid())
        d->created = CreationTimeOf(st->metadata);

    d->codec = avcodec_alloc_context3(decoder);
    if (!d->codec)
        return fail(QStringLiteral("Not enough memory to open the movie."));
    if ((rc = avcodec_parameters_to_context(d->codec, st->codecpar)) < 0)
        return fail(QStringLiteral("The movie's video cannot be decoded: %1").arg(AvError(rc)));
    d->codec->thread_count = 1; // thumbnails already load on many threads at once
    // A frame's buffers are taken for its stated size: no frame beyond the pixel limit.
    d->codec->max_pixels = std::min<qint64>(DefaultMaxImagePixels, INT_MAX);
    if ((rc = avcodec_open2(d->codec, decoder, nullptr)) < 0)
        return fail(QStringLiteral("The movie's video cannot be decoded: %1").arg(AvError(rc)));
    return true;
}

void MovieReader::Close()
{
    d->Close();
}

bool MovieReader::IsOpen() const
{
    return d->codec != nullptr;
}

QString MovieReader::Error() const
{
    return d->error;
}

qint64 MovieReader::FrameCount() const
{
    return d->frameCount;
}

int MovieReader::Width() const
{
    return IsOpen() ? d->codec->width : 0;
}

int MovieReader::Height() const
{
    return IsOpen() ? d->codec->height : 0;
}

double MovieReader::DurationSeconds() const
{
    return d->duration;
}

QDateTime MovieReader::CreationTime() const
{
    return d->created;
}

DecodeResult MovieReader::DecodeFrame(qint64 index, const DecodeOptions& options)
{
    DecodeResult result;
    result.codec = ImageCodec::Movie;
    if (!IsOpen()) {
        result.error = QStringLiteral("The movie is not open.");
        return result;
    }
    d->Watch(options.cancel);
    struct Forget
    {
        State* d;
        ~Forget() { d->Unwatch(); }
    } forget { d.get() };
    AVStream* st = d->format->streams[d->stream];
    // A movie from outside is refused by its stated size before any frame is decoded.
    if (!FitsPixelLimit(d->codec->width, d->codec->height, options.maxPixels)) {
        result.error = PixelLimitError(d->codec->width, d->codec->height, options.maxPixels);
        return result;
    }
    index = std::clamp<qint64>(index, 0, d->frameCount - 1);

    // The frame's time in the stream's time base, counted from the stream's start.
    const qint64 start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    qint64 target = start;
    if (d->frameRate > 0 && index > 0) {
        const double seconds = double(index) / d->frameRate;
        target = start + qint64(std::floor(seconds / av_q2d(st->time_base) + 0.5));
    }
    if (index > 0 || st->start_time != AV_NOPTS_VALUE) {
        if (av_seek_frame(d->format, d->stream, target, AVSEEK_FLAG_BACKWARD) < 0)
            av_seek_frame(d->format, d->stream, start, AVSEEK_FLAG_BACKWARD);
    }
    avcodec_flush_buffers(d->codec);

    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    AVFrame* chosen = av_frame_alloc();
    struct Free
    {
        AVPacket** packet;
        AVFrame** frame;
        AVFrame** chosen;
        ~Free()
        {
            av_packet_free(packet);
            av_frame_free(frame);
            av_frame_free(chosen);
        }
    } freeAll { &packet, &frame, &chosen };
    if (!packet || !frame || !chosen) {
        result.error = QStringLiteral("Not enough memory to decode the movie.");
        return result;
    }

    bool haveFrame = false; // `chosen` holds the latest frame before the target
    bool reached = false;
    bool draining = false;
    int packets = 0;
    while (!reached) {
        if (IsCancelled(options.cancel) || d->TimedOut()) {
            result.error = d->GiveUpError({});
            return result;
        }
        int rc = 0;
        if (!draining) {
            if (++packets > MaxPacketsPerFrame)
                break;
            rc = av_read_frame(d->format, packet);
            if (rc < 0) {
                draining = true;
                avcodec_send_packet(d->codec, nullptr);
            } else {
                if (packet->stream_index == d->stream)
                    avcodec_send_packet(d->codec, packet); // damaged packets are skipped
                av_packet_unref(packet);
            }
        }
        while (true) {
            rc = avcodec_receive_frame(d->codec, frame);
            if (rc < 0)
                break;
            const qint64 pts = frame->best_effort_timestamp;
            av_frame_unref(chosen);
            av_frame_move_ref(chosen, frame);
            haveFrame = true;
            if (pts == AV_NOPTS_VALUE || pts >= target) {
                reached = true;
                break;
            }
        }
        if (draining && !reached)
            break; // the end: the last frame decoded stands for the wanted one
    }
    if (!haveFrame) {
        result.error = QStringLiteral("No frame of the movie could be decoded.");
        return result;
    }

    const int w = chosen->width;
    const int h = chosen->height;
    result.fullWidth = w;
    result.fullHeight = h;
    if (!FitsPixelLimit(w, h, options.maxPixels)) {
        result.error = PixelLimitError(w, h, options.maxPixels);
        return result;
    }
    int outW = 0, outH = 0;
    FitWanted(w, h, options.wantedWidth, options.wantedHeight, &outW, &outH);
    QImage image = ConvertFrame(chosen, outW, outH, &result.error);
    if (image.isNull())
        return result;
    result.image = std::move(image);
    return result;
}

} // namespace Platform

namespace Platform::ImagingDetail {

ImageInfo MovieReadInfo(const QString& path)
{
    ImageInfo info;
    info.codec = ImageCodec::Movie;
    info.formatName = QStringLiteral("Movie");
    MovieReader movie;
    if (!movie.Open(path)) {
        info.error = movie.Error();
        return info;
    }
    info.width = movie.Width();
    info.height = movie.Height();
    info.bitsPerSample = 8;
    info.samplesPerPixel = 3;
    info.pageCount = int(std::min<qint64>(movie.FrameCount(), INT_MAX));
    info.movieCreationTime = movie.CreationTime();
    info.movieDurationSeconds = movie.DurationSeconds();
    return info;
}

} // namespace Platform::ImagingDetail
