#pragma once

#include "common/state/subscription.h"

#include <QCoroTask>
#include <QList>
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
    // Rises whenever stored takes change; views that show which text has
    // audio ask again when it moves.
    int revision = 0;
    // Why the last pass or request made no audio, as one sentence; none
    // after a pass without failures.
    std::optional<QString> problem;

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
    // What is spoken (its pieces joined by one blank), its voice (none: the
    // narrator's) and its store key.
    QString text = {};
    std::optional<QString> voice = std::nullopt;
    QString key = {};

    // A copy with the number of stored takes.
    SegmentAt withTakes(int count) const
    {
        SegmentAt copy = *this;
        copy.takes = count;
        return copy;
    }

    bool operator==(const SegmentAt &) const = default;
};

// A stretch of the open document whose segment has stored takes: node id,
// [start, end) in UTF-16 code units, and parity 0 or 1 alternating by the
// segment's position, so neighbouring segments can be told apart.
struct RenderedSpan
{
    QString nodeId;
    int start = 0;
    int end = 0;
    int parity = 0;

    bool operator==(const RenderedSpan &) const = default;
};

// The background audio rendering as the Contents tab shows and drives it,
// as the Write screen asks it to remake a paragraph at once, and as the
// Write editor shows which text has audio.
class AudioPrerendererPort
{
public:
    virtual ~AudioPrerendererPort() = default;

    virtual const AudioPrerendererState &state() const = 0;
    virtual Subscription listen(std::function<void(const AudioPrerendererState &)> listener) = 0;
    // Why no scene audio can be made in this set-up (no engine, no narrator
    // voice...), as one sentence that says what to do; none when it can.
    virtual std::optional<QString> unavailable() const { return std::nullopt; }
    // Puts the ids not yet waiting at the front of the queue and starts a
    // pass; gives the number of ids it was given. `from`, a node id, is where
    // each of those scenes starts rendering. A request that cannot be served
    // (`unavailable` gives a reason, or the pass that takes it fails) ends:
    // its ids leave the queue and `problem` says why.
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

    // The open document's segments that have stored takes, in segment order;
    // empty when pre-rendering cannot run.
    virtual QCoro::Task<QList<RenderedSpan>> renderedSpans(std::shared_ptr<editor::EditorOps> ops, QString docId) = 0;
    // The segment of the document whose node is `nodeId` and whose start <=
    // offset <= end, with its number of stored takes; none when
    // pre-rendering cannot run, there is no audio store, or no segment covers
    // the place.
    virtual QCoro::Task<std::optional<SegmentAt>> segmentAt(std::shared_ptr<editor::EditorOps> ops, QString nodeId,
                                                            int offset, QString docId) = 0;
    // True while the document waits in the queue of scenes to render first
    // or is the one being rendered.
    virtual bool isMaking(const QString &docId) const = 0;
};

} // namespace tolvi::narration
