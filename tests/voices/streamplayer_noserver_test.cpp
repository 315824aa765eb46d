// Runs with no sound server and no ALSA device.
#include "voices/streamplayer.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tolvi::voices;

TEST(StreamPlayerWithoutOutput, GivesNoPlayer)
{
    // The library loads, but no output opens.
    EXPECT_FALSE(StreamPlayer::open(std::nullopt));
    EXPECT_FALSE(StreamPlayer::open(QCoreApplication::applicationDirPath()));
    // No library at all in the folder.
    QTemporaryDir empty;
    EXPECT_FALSE(StreamPlayer::open(empty.path()));
}
