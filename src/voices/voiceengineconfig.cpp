/*
 * Turns the two engine configurations into flat messages whose items are told apart only by
 * position, and reads the Zonos one back. Writer and reader share no table of fields, so the order
 * in toMessage and the indexes in fromMessage must change together. A missing or mistyped item
 * ends the reading with an exception, so no half-filled configuration is returned.
 */
#include "voiceengineconfig.h"

#include "voiceengine.h"

#include <algorithm>
#include <limits>

namespace tolvi::voices {

Message LocalVoiceEngineConfig::toMessage() const
{
    return {libDir, codecPath, textOrAbsent(designPath), textOrAbsent(speakPath), Absent{}};
}

Message ZonosEngineConfig::toMessage() const
{
    // The integers travel as qint64 because that is the exact type intAt asks for on the way back.
    return {libDir,
            backbonePath,
            decoderPath,
            textOrAbsent(speakerEncoderPath),
            qint64(quarterThreads),
            qint64(halfThreads),
            initOption,
            speakScale,
            qint64(speakOption1),
            qint64(speakOption2)};
}

namespace {

[[noreturn]] void badItem(size_t index)
{
    throw VoiceEngineException(
        QStringLiteral("The light voice engine was started with a damaged configuration (item %1).").arg(index));
}

template<typename T>
const T &itemAt(const Message &message, size_t index)
{
    if (index >= message.size())
        badItem(index);
    const T *value = message[index].get<T>();
    if (!value)
        badItem(index);
    return *value;
}

// A value such as 2147483648 fits the message but not an int; it is refused here instead of being
// narrowed to another number.
int intAt(const Message &message, size_t index)
{
    const qint64 value = itemAt<qint64>(message, index);
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        badItem(index);
    return int(value);
}

} // namespace

ZonosEngineConfig ZonosEngineConfig::fromMessage(const Message &message)
{
    ZonosEngineConfig config;
    config.libDir = itemAt<QString>(message, 0);
    config.backbonePath = itemAt<QString>(message, 1);
    config.decoderPath = itemAt<QString>(message, 2);
    // The size is tested before the item is touched. A message of only three items goes on to
    // itemAt, which throws for item 3.
    if (message.size() > 3 && message[3].isAbsent())
        config.speakerEncoderPath = std::nullopt;
    else
        config.speakerEncoderPath = itemAt<QString>(message, 3);
    config.quarterThreads = intAt(message, 4);
    config.halfThreads = intAt(message, 5);
    config.initOption = itemAt<bool>(message, 6);
    config.speakScale = itemAt<double>(message, 7);
    config.speakOption1 = intAt(message, 8);
    config.speakOption2 = intAt(message, 9);
    return config;
}

std::pair<int, int> ZonosEngineConfig::threadsFor(int processors)
{
    // 2 processors give 2 and 2, 12 give 3 and 6, and 32 reach the upper bounds 4 and 8.
    return {std::clamp(processors / 4, 2, 4), std::clamp(processors / 2, 2, 8)};
}

} // namespace tolvi::voices
