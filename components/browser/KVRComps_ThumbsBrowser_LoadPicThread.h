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
// layer's pixel limit give an empty picture.

#include "MainThread.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class TThumbsBrowser_LoadPicThread;

using TThumbsBrowser_LoadPicThreadTerminatedEvent
    = std::function<void(const QImage& theIeBitmap, const QString& thefilename)>;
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
    // Not aborted and the receiver (when one was set) alive; main thread.
    bool Wanted() const;

    std::atomic<bool> fAborted { false };
    QString ffilename;
    QImage fiebmp;
    std::atomic<int> fper { 0 };
    Platform::AliveToken fReceiver;
    bool fHasReceiver = false;
    bool fLaunched = false;
    bool fReportProgress = false; // a progress handler was set when the load began
    Platform::ThreadRegistry& fRegistry;
};
