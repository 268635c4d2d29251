#pragma once

// A widget that plays one movie file: Qt Multimedia's media player drawing into a video widget,
// with sound through the default audio output when the system has one (without one the movie
// plays silently). The windows that show pictures put it in place of their picture view while a
// movie plays.
//
// Life of a movie: Play connects the file and starts it at its beginning; Pause and Resume hold
// and continue it; at the end of the stream, and on an error, the player disconnects the file by
// itself and tells so (OnEnded, OnError); Stop disconnects it at once. Main thread only.

#include <QString>
#include <QWidget>

#include <functional>

class QAudioOutput;
class QMediaPlayer;
class QVideoWidget;

namespace Platform {

class MoviePlayer : public QWidget
{
    Q_OBJECT
public:
    explicit MoviePlayer(QWidget* parent = nullptr);
    ~MoviePlayer() override;

    // Connects the file and plays it from position 0; a movie connected before is stopped first.
    void Play(const QString& file);
    // Continues the connected movie where it was paused; false when none is connected.
    bool Resume();
    void Pause();
    // Stops and disconnects the movie (nothing is raised).
    void Stop();

    // The connected file ("" when none).
    QString File() const { return fFile; }
    bool IsPlaying() const;
    bool IsPaused() const;
    // Frames shown since the last Play.
    int FramesShown() const { return fFrames; }

    // Raised after the player disconnected at the end of the stream, or because of an error
    // (with its text).
    std::function<void(MoviePlayer* sender)> OnEnded;
    std::function<void(MoviePlayer* sender, const QString& error)> OnError;
    // Raised for every frame shown.
    std::function<void(MoviePlayer* sender)> OnNewFrame;

private:
    void Disconnect();

    QMediaPlayer* fPlayer = nullptr;
    QAudioOutput* fAudio = nullptr;
    QVideoWidget* fVideo = nullptr;
    QString fFile;
    quint64 fGeneration = 0; // counts the movies played, so that a late signal finds its own
    int fFrames = 0;
    bool fPausePending = false; // paused while the stream was starting up
};

} // namespace Platform
