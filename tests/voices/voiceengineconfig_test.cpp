/*
 * Checks how the engine settings become a Message, a list of typed items, and how a
 * ZonosEngineConfig is rebuilt from one. Items are known by their position, so their order, number
 * and kinds are what these tests hold fixed.
 */
#include "voices/voiceengine.h"
#include "voices/voiceengineconfig.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi::voices;

TEST(ZonosEngineConfig, ThreadsForProcessorCounts)
{
    // A quarter and a half of the processors, at least 2 each and at most 4 and 8. So 6 gives 2
    // and 3, 12 gives 3 and 6, and 20 gives 4 and 8 instead of 5 and 10.
    const QList<std::tuple<int, int, int>> cases = {{1, 2, 2},  {4, 2, 2},  {6, 2, 3},  {8, 2, 4},
                                                    {12, 3, 6}, {16, 4, 8}, {20, 4, 8}, {64, 4, 8}};
    for (const auto &[processors, quarter, half] : cases)
        EXPECT_EQ(ZonosEngineConfig::threadsFor(processors), std::make_pair(quarter, half)) << processors;
}

TEST(LocalVoiceEngineConfig, WithoutModelsTheLastThreeItemsAreAbsent)
{
    const LocalVoiceEngineConfig config{u"/app"_s, u"/m/codec.gguf"_s, std::nullopt, std::nullopt};
    const Message expected{u"/app"_s, u"/m/codec.gguf"_s, Absent{}, Absent{}, Absent{}};
    EXPECT_EQ(config.toMessage(), expected);
    const LocalVoiceEngineConfig full{u"/app"_s, u"/m/codec.gguf"_s, u"/m/design.gguf"_s, u"/m/speak.gguf"_s};
    // The fifth item stays absent even when both models are given.
    const Message fullExpected{u"/app"_s, u"/m/codec.gguf"_s, u"/m/design.gguf"_s, u"/m/speak.gguf"_s, Absent{}};
    EXPECT_EQ(full.toMessage(), fullExpected);
}

TEST(ZonosEngineConfig, RoundTripsThroughItsMessageAndRefusesWrongKinds)
{
    ZonosEngineConfig config{u"/app"_s, u"/m/backbone.gguf"_s, u"/m/décodeur.gguf"_s, u"/m/encoder.gguf"_s, 3, 6,
                             true, 0.75, 1, 15};
    const Message message = config.toMessage();
    ASSERT_EQ(message.size(), 10u);
    // get returns null for another kind, so this shows that 0.75 travels as a real and the thread
    // count as an integer.
    EXPECT_NE(message[7].get<double>(), nullptr);
    EXPECT_NE(message[4].get<qint64>(), nullptr);
    EXPECT_EQ(ZonosEngineConfig::fromMessage(message), config);
    // A path left out must come back as left out, not as an empty text.
    config.speakerEncoderPath.reset();
    config.initOption = false;
    EXPECT_EQ(ZonosEngineConfig::fromMessage(config.toMessage()), config);

    // A real where an integer belongs, a missing item, a text for the flag.
    const QList<std::pair<size_t, MessageItem>> broken = {{4, 3.0}, {6, u"true"_s}, {7, qint64(1)}, {0, Absent{}}};
    for (const auto &[index, item] : broken) {
        // A fresh message each time, so only the one replaced item can cause the error.
        Message bad = config.toMessage();
        bad[index] = item;
        EXPECT_THROW(ZonosEngineConfig::fromMessage(bad), VoiceEngineException) << index;
    }
    Message shortMessage = config.toMessage();
    shortMessage.pop_back();
    EXPECT_THROW(ZonosEngineConfig::fromMessage(shortMessage), VoiceEngineException);
}
