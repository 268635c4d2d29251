// Movie playback over Qt Multimedia.

#include "MoviePlayer.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoSink>
#include <QVideoWidget>

namespace Platform {

// Builds the player once for all movies. A non-empty fFile is the mark of a connected movie, and
// the signal handlers below do nothing without it.
MoviePlayer::MoviePlayer(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    fVideo = new QVideoWidget(this);
    layout->addWidget(fVideo);

    fPlayer = new QMediaPlayer(this);
    fPlayer->setVideoOutput(fVideo);
    // Sound on where there is somewhere to play it; a system without audio plays the picture.
    if (!QMediaDevices::defaultAudioOutput().isNull()) {
        // The audio device is looked up only here, so one that appears later does not give this
        // player sound.
        fAudio = new QAudioOutput(this);
        fPlayer->setAudioOutput(fAudio);
    }

    connect(fVideo->videoSink(), &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame&) {
        if (fFile.isEmpty())
            return;
        ++fFrames;
        if (OnNewFrame)
            OnNewFrame(this);
    });
    // The player is disconnected after its own signal has returned, never inside it.
    connect(fPlayer, &QMediaPlayer::mediaStatusChanged, this,
            [this](QMediaPlayer::MediaStatus status) {
                // Disconnect clears fFile before it stops the player, so the status changes it
                // causes itself end here.
                if (fFile.isEmpty())
                    return;
                // Carries out a pause that Pause() had to put off.
                if (fPausePending && status == QMediaPlayer::BufferedMedia) {
                    fPausePending = false;
                    fPlayer->pause();
                }
                if (status != QMediaPlayer::EndOfMedia)
                    return;
                // The end of this movie, not of one played after it meanwhile.
                const quint64 generation = fGeneration;
                // With this as the context object, Qt drops the queued call if the player is
                // destroyed first.
                QMetaObject::invokeMethod(
                    this,
                    [this, generation] {
                        // If movie 1 ends and Play starts movie 2 before this runs, the captured 1
                        // no longer matches fGeneration 2 and movie 2 goes on.
                        if (fFile.isEmpty() || generation != fGeneration)
                            return;
                        // Disconnecting before the callback lets OnEnded call Play at once; the
                        // other way round, the new movie would be stopped.
                        Disconnect();
                        if (OnEnded)
                            OnEnded(this);
                    },
                    Qt::QueuedConnection);
            });
    connect(fPlayer, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error error, const QString& text) {
                if (error == QMediaPlayer::NoError || fFile.isEmpty())
                    return;
                const quint64 generation = fGeneration;
                // The same delay and generation check as at the end of a movie. The text is
                // captured by value because the signal's reference does not outlive the signal.
                QMetaObject::invokeMethod(
                    this,
                    [this, text, generation] {
                        if (fFile.isEmpty() || generation != fGeneration)
                            return;
                        Disconnect();
                        if (OnError)
                            OnError(this, text);
                    },
                    Qt::QueuedConnection);
            });
}

MoviePlayer::~MoviePlayer()
{
    // The callbacks go first, so that nothing reaches the owner during the teardown.
    OnEnded = nullptr;
    OnError = nullptr;
    OnNewFrame = nullptr;
    Disconnect();
}

void MoviePlayer::Play(const QString& file)
{
    // The old movie is dropped before the name is checked, so an empty name acts like Stop.
    Disconnect();
    if (file.isEmpty())
        return;
    // The name and generation are set before the source, so that signals raised while it loads are
    // already taken as this movie's.
    fFile = file;
    ++fGeneration;
    fFrames = 0;
    fPlayer->setSource(QUrl::fromLocalFile(file));
    fPlayer->setPosition(0);
    fPlayer->play();
}

bool MoviePlayer::Resume()
{
    if (fFile.isEmpty())
        return false;
    // Also cancels a pause still waiting for the stream.
    fPausePending = false;
    fPlayer->play();
    return true;
}

void MoviePlayer::Pause()
{
    if (fFile.isEmpty())
        return;
    // A movie paused while its stream still starts up never moves again when it is resumed: the
    // pause waits until the stream is ready.
    if (fPlayer->mediaStatus() == QMediaPlayer::LoadingMedia
        || fPlayer->mediaStatus() == QMediaPlayer::LoadedMedia) {
        fPausePending = true;
        return;
    }
    fPlayer->pause();
}

// Ends the movie without calling OnEnded.
void MoviePlayer::Stop()
{
    Disconnect();
}

bool MoviePlayer::IsPlaying() const
{
    // A movie with a waiting pause counts as paused, even while the player still runs.
    return !fFile.isEmpty() && !fPausePending
        && fPlayer->playbackState() == QMediaPlayer::PlayingState;
}

bool MoviePlayer::IsPaused() const
{
    return !fFile.isEmpty()
        && (fPausePending || fPlayer->playbackState() == QMediaPlayer::PausedState);
}

void MoviePlayer::Disconnect()
{
    if (fFile.isEmpty())
        return;
    // Must come before stop(), whose signals the handlers would otherwise take for the movie's
    // own.
    fFile.clear();
    fPausePending = false;
    fPlayer->stop();
    fPlayer->setSource(QUrl());
}

} // namespace Platform
