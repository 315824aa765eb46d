#pragma once

#include "common/state/subscription.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tolvi::narration {

// How much of a scene has stored audio.
struct SceneAudio
{
    int done = 0;  // segments with stored audio
    int total = 0; // all segments

    bool operator==(const SceneAudio &) const = default;
};

struct AudioPrerendererState
{
    // Binder id to its rendering progress.
    QMap<QString, SceneAudio> scenes;
    // The scene being rendered now.
    std::optional<QString> sceneId;
    // Ids waiting to be rendered next.
    QSet<QString> queued;

    bool operator==(const AudioPrerendererState &) const = default;
};

// The background audio rendering as the Contents tab shows and drives it.
class AudioPrerendererPort
{
public:
    virtual ~AudioPrerendererPort() = default;

    virtual const AudioPrerendererState &state() const = 0;
    virtual Subscription listen(std::function<void(const AudioPrerendererState &)> listener) = 0;
    // Puts the ids not yet waiting at the front of the queue and starts a
    // pass; gives the number of ids it was given.
    virtual int renderNow(QStringList ids) = 0;
};

} // namespace tolvi::narration
