#pragma once

#include "voicesstate.h"

#include "common/state/cubit.h"
#include "voices/voiceaudio.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tolvi {
class Clock;
}
namespace tolvi::data {
class PreferencesStore;
}
namespace tolvi::voices {
class VoiceStudioPort;
}

namespace tolvi::voicelib {

// One candidate voice of a batch.
struct VoiceTake
{
    // 1-based among the takes of the key; later batches continue the count.
    int number = 0;
    QString description;
    int seed = 0;
    // The sentence it speaks; a saved voice's transcript.
    QString line;
    // The engine tag that made it.
    QString engine;
    // Loudness-normalised.
    voices::VoiceAudio audio{{}, 24000};

    // The audio takes no part: one take is one description, seed and engine.
    bool operator==(const VoiceTake &other) const
    {
        return number == other.number && description == other.description && seed == other.seed &&
               engine == other.engine;
    }
};

struct VoiceTakesState
{
    // The screen the takes belong to; none when no screen holds them.
    std::optional<QString> takesKey;
    QList<VoiceTake> takes;
    QString description;
    // 3 while a batch runs, else 0.
    int making = 0;
    // Takes finished in the running (or last) batch.
    int made = 0;
    bool stopping = false;
    // Why the last batch ended early.
    std::optional<QString> error;

    bool operator==(const VoiceTakesState &) const = default;

    // Each set member replaces its field; the key is never changed here.
    struct Change
    {
        std::optional<QList<VoiceTake>> takes;
        std::optional<QString> description;
        std::optional<int> making;
        std::optional<int> made;
        std::optional<bool> stopping;
        Clearable<QString> error;
    };
    VoiceTakesState copyWith(const Change &change) const;
};

// The one holder that makes new voices from a description, three takes at a
// time with neighbouring seeds, for whichever voice screen holds them (named
// by its key). It lives as long as the application, so a batch finishes
// when its screen is left and reports through onTakesReady. It also keeps,
// in the preferences, the engine that makes voices ("voiceMadeWith") and how
// long one take took per engine tag ("voiceTakeSeconds." + tag).
//
// One batch at a time for the whole application; stop() and leave() act
// between takes, never on the design in progress. onBatchEnd follows every
// onBatchStart, on every path out. Once closed, a batch ends at its next step
// and nothing is published. UI thread only; the studio, the store and the
// clock must outlive the holder.
class VoiceTakesCubit : public Cubit<VoiceTakesState>
{
public:
    struct Callbacks
    {
        std::function<void()> onBatchStart;
        std::function<void()> onBatchEnd;
        // The count of a batch that finished while no screen showed it.
        std::function<void(int count)> onTakesReady;
    };

    static constexpr QStringView madeWithKey = u"voiceMadeWith";
    static constexpr QStringView secondsKeyPrefix = u"voiceTakeSeconds.";

    // `random` draws the seeds and the random descriptions; `clock`'s
    // monotonic time times each take.
    VoiceTakesCubit(voices::VoiceStudioPort *studio, data::PreferencesStore &preferences, RandomDraw random,
                    const Clock &clock, Callbacks callbacks);
    ~VoiceTakesCubit() override;

    void enter(const QString &key);
    void leave(const QString &key);
    bool shows(const QString &key) const { return state().takesKey == key; }
    void describe(const QString &key, const QString &description);
    // Makes one batch; does nothing without a studio engine, while a batch
    // runs or for a key that does not hold the takes. A failure to publish
    // the error passes on, after onBatchEnd.
    QCoro::Task<void> make(QString key, QString description, QString engineTag);
    void stop();

    std::optional<QString> madeWith() const;
    // Throws UserError when the preferences cannot be written.
    QCoro::Task<void> setMadeWith(QString engineId);
    std::optional<qint64> secondsPerTake(const QString &engineTag) const;

    static QString failedText(const QString &reason);
    // "A take is ready on the voice’s screen." or "<n> takes are ready on the
    // voice’s screen.".
    static QString readyNotice(int count);

private:
    voices::VoiceStudioPort *m_studio;
    data::PreferencesStore &m_preferences;
    RandomDraw m_random;
    const Clock &m_clock;
    Callbacks m_callbacks;
    bool m_shown = false;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace tolvi::voicelib
