#pragma once

#include "audioprerendererport.h"
#include "audiostore.h"
#include "cast.h"
#include "segments.h"

#include "common/state/cubit.h"
#include "common/state/lifetime.h"
#include "data/appsettings.h"
#include "format/bindernode.h"
#include "voicelib/stores/pronunciations.h"
#include "voices/voiceaudio.h"
#include "voices/voicecancel.h"
#include "voices/voicereference.h"
#include "common/state/wakeup.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tolvi {
class Clock;
class ClockTimer;
}

namespace tolvi::data {
class ProjectSession;
}

namespace tolvi::voicelib {
class VoiceLibraries;
}

namespace tolvi::voices {
class VoiceStudioPort;
}

namespace tolvi::narration {

// What the background rendering shows: the scene being voiced and its
// counts, whether it waits for the reader, and every scene's counts. Fields
// compare in the order they are declared.
struct PrerenderState
{
    std::optional<QString> scene;   // title of the scene being rendered
    std::optional<QString> sceneId; // its binder id
    int done = 0;                   // its segments that have a take
    int total = 0;                  // its segments
    bool waiting = false;           // the pass waits for the reader
    int revision = 0;               // grows whenever stored audio changes
    QMap<QString, SceneAudio> scenes;
    QSet<QString> queued; // asked for and not yet started
    bool paused = false;
    std::optional<QString> problem; // the last failure of a pass
    bool live = false;              // live speech is being read aloud

    // Each field given replaces its value; the three optional texts can be
    // set to none with an empty inner value.
    struct Changes
    {
        std::optional<std::optional<QString>> scene = std::nullopt;
        std::optional<std::optional<QString>> sceneId = std::nullopt;
        std::optional<int> done = std::nullopt;
        std::optional<int> total = std::nullopt;
        std::optional<bool> waiting = std::nullopt;
        std::optional<int> revision = std::nullopt;
        std::optional<QMap<QString, SceneAudio>> scenes = std::nullopt;
        std::optional<QSet<QString>> queued = std::nullopt;
        std::optional<bool> paused = std::nullopt;
        std::optional<std::optional<QString>> problem = std::nullopt;
        std::optional<bool> live = std::nullopt;
    };
    PrerenderState copyWith(const Changes &changes) const;

    bool operator==(const PrerenderState &) const = default;
};

// A voice as the passes use it: its store key part and its reference.
struct ResolvedVoice
{
    QString key; // voice id, ":", 8 hex digits of the clip's SHA-1
    voices::VoiceReference reference;
};

// Renders the open project's narration in the background, segment by
// segment, into the project's audio store, so that reading aloud and the
// audiobook play stored takes. Work happens in passes, one at a time; a pass
// gives way to anything else that speaks (and waits 30 s after it), leaves
// pages edited in the last 180 s alone unless asked for, and is skipped when
// nothing changed since the last complete pass. It also holds the operations
// through which reading aloud, the editor and the performances find, wait
// for, order, make and play stored takes.
//
// UI thread. Close it and let its running pass end (passDone) before it is
// destroyed; destroyed earlier, its pass ends quietly at its next resume.
// Everything it is given must outlive it.
class AudioPrerenderer : public AudioPrerendererPort
{
public:
    using Settings = std::function<data::AppSettings()>;
    // A non-cryptographic source of seeds; any 32-bit value.
    using Random = std::function<quint32()>;

    static constexpr std::chrono::seconds period{30};
    static constexpr std::chrono::seconds dueAge{180};
    static constexpr std::chrono::seconds afterRelease{30};
    static constexpr std::chrono::seconds waitStep{1};
    static constexpr std::chrono::seconds madeWait{180};
    static constexpr std::chrono::seconds renderingWait{5};
    static const QString titlesId;

    AudioPrerenderer(voicelib::VoiceLibraries *libraries, data::ProjectSession &session, Settings settings,
                     voices::VoiceStudioPort *studio, Clock *clock = nullptr, Random random = {});
    ~AudioPrerenderer() override;
    AudioPrerenderer(const AudioPrerenderer &) = delete;
    AudioPrerenderer &operator=(const AudioPrerenderer &) = delete;

    const PrerenderState &current() const { return m_holder.state(); }
    [[nodiscard]] Subscription watch(std::function<void(const PrerenderState &)> listener);
    bool isClosed() const { return m_holder.isClosed(); }

    // The reason no scene audio can be made, or none.
    std::optional<QString> unavailable() const override;
    bool canStartNow() const;
    // The open project's store; none without a project, studio or library
    // folder. One store per project path.
    std::shared_ptr<AudioStore> store();

    void start();
    // Starts a pass unless one runs, and completes when the running pass has.
    QCoro::Task<void> tick();
    QCoro::Task<void> passDone();
    bool isRunning() const { return m_running; }
    void pause();
    void resume();
    void startNow();
    void rescan();
    // The audiobook wants every line now: while on, passes run although
    // rendering is off or paused, do not wait after a release and treat
    // every page as due. Switching on starts a pass at once.
    void forExport(bool on);
    void hold() override;
    void release() override;
    QCoro::Task<void> clearAll();
    void close();

    // The voice key and reference of a voice id; none asks for the narrator.
    QCoro::Task<std::optional<ResolvedVoice>> voice(std::optional<QString> id);
    static QString voiceKey(const QString &id, const QList<float> &clip);

    // The port.
    const AudioPrerendererState &state() const override { return m_view.state(); }
    Subscription listen(std::function<void(const AudioPrerendererState &)> listener) override;
    int renderNow(QStringList ids, std::optional<QString> from = std::nullopt) override;
    QCoro::Task<std::optional<SegmentAt>> whenMade(std::shared_ptr<editor::EditorOps> ops, QString nodeId,
                                                   int offset, QString docId) override;
    void play(SegmentAt segment) override;
    QCoro::Task<QList<RenderedSpan>> renderedSpans(std::shared_ptr<editor::EditorOps> ops, QString docId) override;
    QCoro::Task<std::optional<SegmentAt>> segmentAt(std::shared_ptr<editor::EditorOps> ops, QString nodeId,
                                                    int offset, QString docId) override;
    bool isMaking(const QString &docId) const override;

    // The open document's segments in document order, with no takes counted.
    QCoro::Task<QList<SegmentAt>> segmentsIn(std::shared_ptr<editor::EditorOps> ops, QString docId);
    QCoro::Task<void> playSegment(SegmentAt segment);
    // Makes one more take of the segment without choosing it: (its index, its
    // audio), or none when cancelled or nothing can speak it.
    QCoro::Task<std::optional<std::pair<int, voices::VoiceAudio>>> perform(SegmentAt segment,
                                                                          voices::VoiceCancel cancel);
    // Every stored take (none where its file is gone) and the chosen index.
    QCoro::Task<std::pair<QList<std::optional<voices::VoiceAudio>>, int>> performances(SegmentAt segment);
    QCoro::Task<void> use(SegmentAt segment, int index);
    QCoro::Task<void> listenTo(voices::VoiceAudio audio, std::chrono::microseconds from,
                               std::function<void(std::chrono::microseconds)> onProgress);
    QCoro::Task<void> stopListening();
    // Plays audio on the studio's output at a tempo.
    QCoro::Task<void> playAudio(voices::VoiceAudio audio, double rate);
    void liveStarting();
    void liveEnded();
    void readingAt(const QString &docId, const QString &nodeId);
    void readingStopped();
    // The take being made for the key once its attempt ends; none at once
    // when it is not the one being made.
    QCoro::Task<std::optional<voices::VoiceAudio>> renderingNow(QString key);

private:
    struct Keyed
    {
        AudioSegment segment;
        QString key;
    };
    struct Choice
    {
        format::BinderNode page;
        QList<Keyed> pending;
        int count = 0;
    };
    // Completes once; any number may wait.
    struct Signal
    {
        bool done = false;
        voices::Wakeup wakeup;
        void complete()
        {
            done = true;
            wakeup.wake();
        }
    };
    class Holder : public Cubit<PrerenderState>
    {
    public:
        using Cubit::Cubit;
        void publish(PrerenderState next) { emitState(std::move(next)); }
    };
    class ViewHolder : public Cubit<AudioPrerendererState>
    {
    public:
        using Cubit::Cubit;
        void publish(AudioPrerendererState next) { emitState(std::move(next)); }
    };

    void publish(const PrerenderState::Changes &changes);
    bool usable() const;
    bool on() const;
    bool yieldToReader() const;
    std::optional<QString> projectPath() const;
    QString projectStamp() const;
    QCoro::Task<Cast> cast();
    QList<format::BinderNode> pages(const Cast &cast) const;
    QCoro::Task<QList<Keyed>> keyed(format::BinderNode page, const Cast &cast,
                                    const voicelib::Pronunciations &pronunciations);
    QCoro::Task<void> refreshScenes(const Cast &cast, const voicelib::Pronunciations &pronunciations);
    QCoro::Task<std::optional<Choice>> next(const Cast &cast, const voicelib::Pronunciations &pronunciations,
                                            QSet<QString> &used, const QSet<QString> &failed,
                                            std::function<bool(const Keyed &)> filter, bool oneEngine);
    QCoro::Task<void> run();
    QCoro::Task<void> runPass();
    void setScene(const QString &id, SceneAudio audio);
    void dropQueued(const QString &id);
    // Ends every request waiting in the queue, saying why.
    void dropQueue(const QString &why);
    bool loaded(const std::optional<QString> &tag) const;
    qint64 drawSeed(const QSet<qint64> &taken);
    QCoro::Task<void> sleep(std::chrono::microseconds delay);

    voicelib::VoiceLibraries *m_libraries;
    data::ProjectSession &m_session;
    Settings m_settings;
    voices::VoiceStudioPort *m_studio;
    Clock &m_clock;
    Random m_random;
    QObject m_context;
    Holder m_holder{PrerenderState{}};
    ViewHolder m_view{AudioPrerendererState{}};
    voices::Wakeup m_published;

    std::unique_ptr<ClockTimer> m_timer;
    bool m_running = false;
    bool m_tickAfterPass = false;
    voices::Wakeup m_passEnded;
    std::shared_ptr<AudioStore> m_store;
    std::optional<QString> m_storePath;
    QStringList m_queue;
    QMap<QString, QString> m_from;
    int m_holds = 0;
    std::optional<qint64> m_releasedAt; // monotonic
    bool m_live = false;
    std::optional<voices::VoiceCancel> m_cancel;
    std::optional<QString> m_makingKey;
    std::optional<QString> m_makingScene;
    std::shared_ptr<Signal> m_making;
    std::optional<QString> m_readingDoc;
    std::optional<QString> m_readingNode;
    bool m_startNow = false;
    bool m_forExport = false;
    // Resolved in this pass, in the order first resolved.
    QList<std::pair<QString, std::optional<ResolvedVoice>>> m_voices;
    QMap<QString, std::pair<QString, QList<Keyed>>> m_sceneSegments;
    std::optional<QString> m_lastStamp;
    bool m_deferred = false;
    bool m_rescan = false;
    // Goes just after m_lifetime, while the rest still exists: whoever waits
    // for a pass or a state then resumes, finds the pre-renderer gone and
    // ends, rather than staying suspended for ever.
    struct WakeWaiters
    {
        AudioPrerenderer *self;
        ~WakeWaiters()
        {
            self->m_passEnded.wake();
            self->m_published.wake();
        }
    };
    WakeWaiters m_wakeWaiters{this};
    // Last, so that it ends first.
    Lifetime m_lifetime;
};

} // namespace tolvi::narration
