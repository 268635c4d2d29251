// The full-picture loader's thread body and its two synchronised steps.

#include "KVRComps_ThumbsBrowser_LoadPicThread.h"

#include "KVRComps_ThumbsBrowser_utils.h"

#include "Imaging.h"
#include "Paths.h"

#include <algorithm>

namespace {

// A stand-in larger than this is not worth its decode, since the whole picture follows anyway:
// far above what a screen shows, far below what a picture that claims an absurd size would cost.
constexpr qint64 kStandInMaxPixels = 16'000'000;

} // namespace

std::shared_ptr<TThumbsBrowser_LoadPicThread>
TThumbsBrowser_LoadPicThread::Create(Platform::ThreadRegistry& registry)
{
    return std::shared_ptr<TThumbsBrowser_LoadPicThread>(
        new TThumbsBrowser_LoadPicThread(registry));
}

TThumbsBrowser_LoadPicThread::TThumbsBrowser_LoadPicThread(Platform::ThreadRegistry& registry)
    : fRegistry(registry)
{
}

TThumbsBrowser_LoadPicThread::~TThumbsBrowser_LoadPicThread() = default;

bool TThumbsBrowser_LoadPicThread::Launch(const QString& fname)
{
    if (fLaunched)
        return false;
    fLaunched = true;
    ffilename = fname;
    fReportProgress = bool(threadProgressEvent);
    fWantStandIn = bool(threadStandInEvent) && !fViewSize.isEmpty();
    // The thread keeps the loader alive until its last step; the caller may forget it at once.
    std::shared_ptr<TThumbsBrowser_LoadPicThread> self = shared_from_this();
    return Platform::StartSelfFreeingThread([self] { self->Execute(); },
                                            Platform::ThreadPriority::Lower, fRegistry);
}

void TThumbsBrowser_LoadPicThread::Abort()
{
    fAborted.store(true);
}

bool TThumbsBrowser_LoadPicThread::Wanted() const
{
    return !fAborted.load() && (!fHasReceiver || fReceiver.IsAlive());
}

void TThumbsBrowser_LoadPicThread::Execute()
{
    const QString ext = Platform::ExtractFileExt(ffilename);
    Platform::DecodeOptions options;
    options.cancel = &fAborted;
    options.progress = [this](int percentage) { Progress(percentage); };
    // The whole picture: camera RAW files are developed at full size with the camera's white
    // balance and the quick interpolation, not taken from their embedded preview.
    options.rawPreferEmbeddedPreview = false;
    options.rawHalfSize = false;
    options.rawQuickInterpolation = true;
    Platform::DecodeResult decoded;
    if (TB_IsMovieExt(ext)) {
        Platform::MovieReader movie;
        if (movie.Open(ffilename, &fAborted) && movie.FrameCount() > 0)
            decoded = movie.DecodeFrame(movie.FrameCount() / 2, options);
        else
            decoded.error = movie.Error();
        movie.Close();
    } else if (!(fWantStandIn && LoadStandIn(ext)) && !fAborted.load()) {
        decoded = Platform::DecodeImage(ffilename, options);
    }
    if (fiebmp.isNull()) {
        if (decoded.ok())
            fiebmp = std::move(decoded.image);
        else
            fError = decoded.error.isEmpty()
                ? QStringLiteral("The picture could not be decoded.")
                : decoded.error;
    }
    if (fAborted.load())
        return;
    Platform::RunOnMainAndWait([this] { Finish(); });
}

bool TThumbsBrowser_LoadPicThread::LoadStandIn(const QString& ext)
{
    Platform::DecodeOptions options;
    options.cancel = &fAborted;
    options.maxPixels = kStandInMaxPixels;
    // The view's longer side both ways, so that the picture still covers the view once it is
    // turned upright.
    const int side = std::max(fViewSize.width(), fViewSize.height());
    options.wantedWidth = side;
    options.wantedHeight = side;

    Platform::DecodeResult standIn;
    QSize fullSize;
    switch (Platform::CodecForExtension(ext)) {
    case Platform::ImageCodec::Jpeg:
    case Platform::ImageCodec::Jpeg2000:
        standIn = Platform::DecodeImage(ffilename, options);
        fullSize = QSize(standIn.fullWidth, standIn.fullHeight);
        if (standIn.ok() && standIn.scaleNumerator == standIn.scaleDenominator) {
            fiebmp = std::move(standIn.image); // unscaled: the whole picture already
            return true;
        }
        break;
    case Platform::ImageCodec::Raw:
        // Only the embedded preview: developing the sensor data is the slow step itself.
        options.rawPreferEmbeddedPreview = true;
        options.rawPreviewOnly = true;
        standIn = Platform::DecodeImage(ffilename, options);
        fullSize = QSize(standIn.fullWidth, standIn.fullHeight);
        break;
    default:
        return false;
    }
    if (!standIn.ok() || fullSize.isEmpty() || fAborted.load())
        return false;
    const QImage picture = std::move(standIn.image);
    Platform::RunOnMainAndWait([this, &picture, fullSize] {
        if (Wanted() && threadStandInEvent)
            threadStandInEvent(picture, ffilename, fullSize);
    });
    return false;
}

void TThumbsBrowser_LoadPicThread::Progress(int percentage)
{
    if (fAborted.load())
        return; // the decoder stops at this step: its cancel flag is the same one
    fper.store(percentage);
    if (!fReportProgress)
        return;
    Platform::RunOnMainAndWait([this, percentage] {
        if (Wanted() && threadProgressEvent)
            threadProgressEvent(this, percentage);
    });
}

void TThumbsBrowser_LoadPicThread::Finish()
{
    if (Wanted() && threadTerminatedEvent)
        threadTerminatedEvent(fiebmp, ffilename);
}
