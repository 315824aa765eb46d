#pragma once

#include "workermessage.h"

#include <QString>

#include <optional>
#include <utility>

namespace tolvi::voices {

// Where the local engine's worker finds its libraries and models; set once by
// the studio.
struct LocalVoiceEngineConfig
{
    QString libDir;
    QString codecPath;
    std::optional<QString> designPath;
    std::optional<QString> speakPath;

    // The four fields, then a fifth item that is always absent.
    Message toMessage() const;
    bool operator==(const LocalVoiceEngineConfig &) const = default;
};

// Where the light engine's worker finds its libraries and models, and the
// values it hands the library when loading and speaking; set once by the studio.
struct ZonosEngineConfig
{
    QString libDir;
    QString backbonePath;
    QString decoderPath;
    std::optional<QString> speakerEncoderPath;
    int quarterThreads = 2;
    int halfThreads = 2;
    bool initOption = true;
    double speakScale = 1.0;
    int speakOption1 = 1;
    int speakOption2 = 15;

    // The ten fields in order.
    Message toMessage() const;
    // The reverse of toMessage; throws VoiceEngineException when an item is
    // missing or of the wrong kind.
    static ZonosEngineConfig fromMessage(const Message &message);
    // The two thread counts for a number of processors: a quarter within 2..4
    // and a half within 2..8.
    static std::pair<int, int> threadsFor(int processors);

    bool operator==(const ZonosEngineConfig &) const = default;
};

} // namespace tolvi::voices
