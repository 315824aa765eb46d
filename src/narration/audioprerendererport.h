#pragma once

#include "common/state/subscription.h"

#include <QCoroTask>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tolvi::editor {
class EditorOps;
}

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

// One pre-render segment of the open document: a stretch of one node's
// text and how many takes of it are stored.
struct SegmentAt
{
    QString nodeId;
    int start = 0;
    int end = 0; // exclusive
    int takes = 0;

    bool operator==(const SegmentAt &) const = default;
};

// The background audio rendering as the Contents tab shows and drives it,
// and as the Write screen asks it to remake a paragraph at once.
class AudioPrerendererPort
{
public:
    virtual ~AudioPrerendererPort() = default;

    virtual const AudioPrerendererState &state() const = 0;
    virtual Subscription listen(std::function<void(const AudioPrerendererState &)> listener) = 0;
    // Puts the ids not yet waiting at the front of the queue and starts a
    // pass; gives the number of ids it was given. `from`, a node id, is where
    // each of those scenes starts rendering.
    virtual int renderNow(QStringList ids, std::optional<QString> from = std::nullopt) = 0;
    // Waits until the segment of the document at (node, offset) has a take
    // and gives it; none at once when no segment covers the place or
    // pre-rendering is off, and none after 180 s or when the pre-renderer
    // closes.
    virtual QCoro::Task<std::optional<SegmentAt>> whenMade(std::shared_ptr<editor::EditorOps> ops, QString nodeId,
                                                           int offset, QString docId) = 0;
    // Plays the segment's chosen stored take at the playback speed; nothing
    // when none is stored.
    virtual void play(SegmentAt segment) = 0;
    // Pauses background rendering (one more hold; the take being rendered is
    // cancelled) until the matching release. Holds nest.
    virtual void hold() = 0;
    virtual void release() = 0;
};

} // namespace tolvi::narration
