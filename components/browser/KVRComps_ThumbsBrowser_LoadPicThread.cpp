// The full-picture loader's thread body and its two synchronised steps.

#include "KVRComps_ThumbsBrowser_LoadPicThread.h"

#include "KVRComps_ThumbsBrowser_utils.h"

#include "Imaging.h"
#include "Paths.h"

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
    Platform::DecodeOptions options;
    options.cancel = &fAborted;
    options.progress = [this](int percentage) { Progress(percentage); };
    // The whole picture: camera RAW files are developed at full size with the camera's white
    // balance and the quick interpolation, not taken from their embedded preview.
    options.rawPreferEmbeddedPreview = false;
    options.rawHalfSize = false;
    options.rawQuickInterpolation = true;
    Platform::DecodeResult decoded;
    if (TB_IsMovieExt(Platform::ExtractFileExt(ffilename))) {
        Platform::MovieReader movie;
        if (movie.Open(ffilename, &fAborted) && movie.FrameCount() > 0)
            decoded = movie.DecodeFrame(movie.FrameCount() / 2, options);
        movie.Close();
    } else {
        decoded = Platform::DecodeImage(ffilename, options);
    }
    if (decoded.ok())
        fiebmp = std::move(decoded.image);
    if (fAborted.load())
        return;
    Platform::RunOnMainAndWait([this] { Finish(); });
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
