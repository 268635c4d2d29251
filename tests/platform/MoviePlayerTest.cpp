// The movie player widget: a movie made by the test plays to its end without an audio device,
// and the player disconnects it by itself; pausing holds it, Stop disconnects it at once.

#include "MoviePlayer.h"

#include "MediaFixtures.h"
#include "TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

TEST(MoviePlayer, PlaysToTheEndAndDisconnects)
{
    QTemporaryDir tmp;
    const QString movie = tmp.path() + "/clip.avi";
    ASSERT_TRUE(TestSupport::WriteMovie(movie, 12, 6)); // two seconds

    Platform::MoviePlayer player;
    player.resize(160, 120);
    player.show();
    int ended = 0;
    QString error;
    player.OnEnded = [&](Platform::MoviePlayer*) { ++ended; };
    player.OnError = [&](Platform::MoviePlayer*, const QString& e) { error = e; };

    // Paused while the stream still starts up, resumed, paused and resumed while it plays,
    // played to its end.
    player.Play(movie);
    EXPECT_EQ(player.File(), movie);
    player.Pause();
    EXPECT_TRUE(player.IsPaused());
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return player.FramesShown() > 0 || !error.isEmpty(); },
                                       std::chrono::seconds(20)))
        << error.toStdString();
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_TRUE(player.IsPaused());
    ASSERT_TRUE(player.Resume());
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return player.FramesShown() > 3 || ended > 0; },
                                       std::chrono::seconds(20)));
    player.Pause();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return player.IsPaused() || ended > 0; }));
    EXPECT_TRUE(player.Resume() || ended > 0);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return ended > 0 || !error.isEmpty(); },
                                       std::chrono::seconds(20)));
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(player.File().isEmpty());
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_FALSE(player.Resume()); // nothing connected any more

    // Played again from the start, then stopped: disconnected, nothing raised.
    player.Play(movie);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return player.FramesShown() > 0; },
                                       std::chrono::seconds(20)));
    player.Stop();
    EXPECT_TRUE(player.File().isEmpty());
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_EQ(ended, 1);
}
