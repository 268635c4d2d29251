#pragma once

// TThumbsBrowser_LoadPicThread: loads one picture at full size on a thread of its own, so that
// the windows that show a picture stay responsive while a large photo or a camera RAW file is
// decoded. A movie gives the frame in its middle. Each loader runs one task and lets go of
// itself when it ends; the caller holds it only as long as it wants the result.
//
// Threads: the decode runs on the loader's thread (registered, so the program's exit joins it).
// Both events run on the main thread through synchronised calls, and only while the loader is not
// aborted and its receiver (when one is set) is alive: both are checked again on the main thread
// right before an event is raised, so a caller that aborts, or whose receiver is destroyed, is
// never called again. Abort may be called at any time from the main thread; the decode stops at
// its next progress step.
//
// A file that cannot be decoded, a movie without a readable frame and a picture above the imaging
// layer's pixel limit give an empty picture; LoadError tells why.
//
// Two steps for a window that shows the picture at once: given the size of its view (SetViewSize),
// the loader first delivers a stand-in where the format yields one quickly (a JPEG decoded at the
// smallest DCT scale that covers the view, a JPEG 2000 at the smallest resolution level that does,
// the embedded preview of a camera RAW file) through threadStandInEvent, together with the size of
// the full picture, and then the full picture through threadTerminatedEvent. When the stand-in
// already is the whole picture (it fits the view unscaled) it is the result and no second decode
// runs. Without a view size, or without a handler for the stand-in, only the full picture comes.

#include "MainThread.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class TThumbsBrowser_LoadPicThread;

using TThumbsBrowser_LoadPicThreadTerminatedEvent
    = std::function<void(const QImage& theIeBitmap, const QString& thefilename)>;
// The stand-in picture, the file and the size of the full picture it stands for.
using TThumbsBrowser_LoadPicThreadStandInEvent = std::function<void(
    const QImage& picture, const QString& thefilename, const QSize& fullSize)>;
using TThumbsBrowser_LoadPicThreadProgressEvent
    = std::function<void(TThumbsBrowser_LoadPicThread* sender, int percentage)>;

class TThumbsBrowser_LoadPicThread
    : public std::enable_shared_from_this<TThumbsBrowser_LoadPicThread>
{
public:
    // A loader not started yet. The registry is the one the thread registers in (the program's
    // own unless a test gives another).
    static std::shared_ptr<TThumbsBrowser_LoadPicThread>
    Create(Platform::ThreadRegistry& registry = Platform::ThreadRegistry::Instance());
    ~TThumbsBrowser_LoadPicThread();
    TThumbsBrowser_LoadPicThread(const TThumbsBrowser_LoadPicThread&) = delete;
    TThumbsBrowser_LoadPicThread& operator=(const TThumbsBrowser_LoadPicThread&) = delete;

    // Stores the name and starts the thread (once; false when it was started before or could
    // not start).
    bool Launch(const QString& fname);
    // The caller no longer wants the result (main thread).
    void Abort();
    bool Aborted() const { return fAborted.load(); }
    // The last percentage reported.
    int Percentage() const { return fper.load(); }

    // Set before Launch. The picture handed to threadTerminatedEvent is the loader's: the
    // receiver copies it (QImage copies share the pixels) during the event.
    TThumbsBrowser_LoadPicThreadTerminatedEvent threadTerminatedEvent;
    TThumbsBrowser_LoadPicThreadProgressEvent threadProgressEvent;
    TThumbsBrowser_LoadPicThreadStandInEvent threadStandInEvent;
    // The view the picture is shown in (set before Launch); empty: no stand-in.
    void SetViewSize(const QSize& size) { fViewSize = size; }
    // Why the picture is empty ("" when it loaded); valid from threadTerminatedEvent on (main
    // thread).
    QString LoadError() const { return fError; }
    // The life the events depend on (a window's alive token, which the window ends first thing
    // in its destructor); once it has ended no event is raised. None: only Abort stops them.
    void SetReceiver(const Platform::AliveToken& receiver)
    {
        fReceiver = receiver;
        fHasReceiver = true;
    }

private:
    explicit TThumbsBrowser_LoadPicThread(Platform::ThreadRegistry& registry);
    void Execute();
    void Progress(int percentage);
    void Finish();
    // The first, quick step; true when it gave the whole picture already.
    bool LoadStandIn(const QString& ext);
    // Not aborted and the receiver (when one was set) alive; main thread.
    bool Wanted() const;

    std::atomic<bool> fAborted { false };
    QString ffilename;
    QImage fiebmp;
    QString fError;
    QSize fViewSize;
    bool fWantStandIn = false; // a stand-in handler and a view size were set when the load began
    std::atomic<int> fper { 0 };
    Platform::AliveToken fReceiver;
    bool fHasReceiver = false;
    bool fLaunched = false;
    bool fReportProgress = false; // a progress handler was set when the load began
    Platform::ThreadRegistry& fRegistry;
};
