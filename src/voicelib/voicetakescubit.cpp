/*
 * Runs batches of three voice designs for one voice screen at a time and publishes each take as it
 * finishes. A screen claims the state with enter(), which sets the key that describe(), make() and
 * leave() check before acting. make() awaits the engine between takes, so stop() and leave() only
 * change flags that it reads when it resumes. The shown flag decides at the end whether the
 * finished takes are announced through a callback. After each await the code checks that the
 * holder still exists before touching its members.
 */
#include "voicetakescubit.h"

#include "voicelib_p.h"

#include "common/clock.h"
#include "common/text/whitespace.h"
#include "common/preferences/preferencesstore.h"
#include "voices/elevenlabsvoiceengine.h"
#include "voices/speechmarkup.h"
#include "voices/timestretch.h"
#include "voices/voiceengine.h"
#include "voices/voicestudioport.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace tolvi::voicelib {

namespace {

// Base seeds stay below 2^30, so base + 2 is still a valid engine seed.
constexpr quint32 seedBound = 1u << 30;

QString secondsKey(const QString &tag)
{
    return VoiceTakesCubit::secondsKeyPrefix.toString() + tag;
}

// Only the engine gets this marked-up form; the take stores the plain line.
QString styledLine(const QString &line, const QString &tag)
{
    voices::SpeechStyle style;
    style.g = tag;
    return voices::SpeechMarkup::styled(line, style);
}

// Rounds to the nearest second but never below 1: 2,600,000 microseconds give 3, and 400,000 give
// 1 instead of 0.
qint64 wholeSeconds(qint64 micros)
{
    return std::max<qint64>(1, std::llround(double(micros) / 1e6));
}

// leave() drops the returned task without awaiting it, so a failure has to end here.
QCoro::Task<void> releaseQuietly(voices::VoiceEngine *engine)
{
    try {
        auto released = engine->releaseDesign();
        co_await released;
    } catch (...) {
        // Memory is freed later, when the engine closes.
    }
}

// Calls the batch's end once, on whichever path leaves the batch.
struct BatchEnd
{
    std::function<void()> end;
    void operator()()
    {
        // Emptying the member before the call lets the explicit call at the end of the batch and
        // the destructor both run while the callback fires once. An empty callback is skipped.
        if (auto fn = std::exchange(end, nullptr))
            fn();
    }
    ~BatchEnd() { (*this)(); }
};

} // namespace

VoiceTakesState VoiceTakesState::copyWith(const Change &c) const
{
    VoiceTakesState s = *this;
    if (c.takes)
        s.takes = *c.takes;
    if (c.description)
        s.description = *c.description;
    if (c.making)
        s.making = *c.making;
    if (c.made)
        s.made = *c.made;
    if (c.stopping)
        s.stopping = *c.stopping;
    if (c.error)
        s.error = *c.error;
    return s;
}

VoiceTakesCubit::VoiceTakesCubit(voices::VoiceStudioPort *studio, data::PreferencesStore &preferences,
                                 RandomDraw random, const Clock &clock, Callbacks callbacks)
    : Cubit<VoiceTakesState>(VoiceTakesState{}), m_studio(studio), m_preferences(preferences),
      m_random(std::move(random)), m_clock(clock), m_callbacks(std::move(callbacks))
{
}

VoiceTakesCubit::~VoiceTakesCubit() = default;

QString VoiceTakesCubit::failedText(const QString &reason)
{
    return u"The takes couldn’t be made. ("_s + reason + u")"_s;
}

QString VoiceTakesCubit::readyNotice(int count)
{
    if (count == 1)
        return u"A take is ready on the voice’s screen."_s;
    return QString::number(count) + u" takes are ready on the voice’s screen."_s;
}

void VoiceTakesCubit::enter(const QString &key)
{
    if (isClosed())
        return;
    // Coming back to the same key keeps its takes, even in the middle of a batch, and marks them
    // as shown again so that the batch's end is not announced.
    if (state().takesKey == key) {
        m_shown = true;
        return;
    }
    // Another key's batch keeps its takes until it ends.
    if (state().making > 0)
        return;
    m_shown = true;
    VoiceTakesState fresh;
    fresh.takesKey = key;
    emitState(fresh);
}

// During a batch this only clears the shown flag: key and takes stay, so the batch can go on
// adding to them and a later enter() with the same key finds them. Otherwise the state is reset,
// and the engine's design memory is released if there were takes.
void VoiceTakesCubit::leave(const QString &key)
{
    if (!shows(key))
        return;
    m_shown = false;
    if (state().making > 0)
        return;
    if (!state().takes.isEmpty() && m_studio) {
        if (voices::VoiceEngine *engine = m_studio->engine())
            releaseQuietly(engine);
    }
    emitState(VoiceTakesState{});
}

void VoiceTakesCubit::describe(const QString &key, const QString &description)
{
    if (!shows(key))
        return;
    VoiceTakesState::Change change;
    change.description = description;
    emitState(state().copyWith(change));
}

void VoiceTakesCubit::stop()
{
    if (state().making <= 0)
        return;
    // Only raises the flag. make() reads it before each take, so the design in progress still
    // finishes and is added.
    VoiceTakesState::Change change;
    change.stopping = true;
    emitState(state().copyWith(change));
}

QCoro::Task<void> VoiceTakesCubit::make(QString key, QString description, QString engineTag)
{
    voices::VoiceEngine *engine = m_studio ? m_studio->engine() : nullptr;
    // Nothing is awaited between this check and publishing `making` as 3, so a second call on the
    // UI thread finds the batch already running.
    if (!engine || isClosed() || state().making >= 1 || !shows(key))
        co_return;
    const std::weak_ptr<int> alive = m_alive;
    const QString trimmed = text::trim(description);
    const QString line = voices::designLineFor(engineTag);
    const QString spoken = styledLine(line, engineTag);
    // One draw serves the whole batch: a base of 500 gives the seeds 500, 501 and 502.
    const int base = int(m_random(seedBound));
    {
        VoiceTakesState::Change start;
        start.description = trimmed;
        start.making = 3;
        start.made = 0;
        start.stopping = false;
        // Set outside and empty inside, which clears the error of the previous batch; a plain
        // unset member would keep it.
        start.error = Clearable<QString>(std::optional<QString>());
        emitState(state().copyWith(start));
    }
    // Kept here: the holder may be gone when the batch ends.
    BatchEnd batchEnd{m_callbacks.onBatchEnd};
    if (m_callbacks.onBatchStart)
        m_callbacks.onBatchStart();

    for (int i = 0; i < 3; ++i) {
        // The expiry test must come first, because isClosed() and state() read the holder itself.
        if (alive.expired() || isClosed() || state().stopping)
            break;
        std::optional<QString> failure;
        try {
            // With an empty description each take draws its own, so the three differ in more than
            // their seed. The state's description stays empty; the drawn text is kept in the take.
            const QString used = trimmed.isEmpty() ? randomVoiceDescription(m_random) : trimmed;
            const qint64 started = m_clock.monotonicMicros();
            auto designing = engine->design(used, base + i, spoken);
            const voices::VoiceAudio audio = co_await designing;
            if (alive.expired())
                co_return;
            const qint64 elapsed = m_clock.monotonicMicros() - started;
            // Each finished take overwrites the engine tag's earlier time, so the stored value is
            // the latest one and not an average.
            m_preferences.setValue(secondsKey(engineTag), json::Value(wholeSeconds(elapsed)));
            if (isClosed())
                co_return;
            VoiceTake take;
            // Numbers run on across batches while `made` restarts: with three takes present, the
            // next batch's first take is number 4 and `made` is 1.
            take.number = int(state().takes.size()) + 1;
            take.description = used;
            take.seed = base + i;
            take.line = line;
            take.engine = engineTag;
            take.audio = voices::normaliseVoice(audio);
            QList<VoiceTake> takes = state().takes;
            takes.append(take);
            VoiceTakesState::Change made;
            made.takes = takes;
            made.made = i + 1;
            emitState(state().copyWith(made));
        } catch (const voices::VoiceEngineException &error) {
            // An engine's message is shown unchanged; other exceptions are wrapped in the
            // failedText() sentence.
            failure = error.message();
        } catch (const std::exception &error) {
            failure = failedText(failureText(error));
        }
        // Published outside the try, so an exception from emitState() here is not caught by the
        // handlers above. Takes already made stay in the state.
        if (failure) {
            if (alive.expired() || isClosed())
                co_return;
            VoiceTakesState::Change failed;
            failed.error = Clearable<QString>(*failure);
            emitState(state().copyWith(failed));
            break;
        }
    }
    // Runs before the expiry check so that the end is reported even when the holder is gone; it
    // uses only the local copy of the callback.
    batchEnd();
    if (alive.expired() || isClosed())
        co_return;
    VoiceTakesState::Change end;
    end.making = 0;
    end.stopping = false;
    emitState(state().copyWith(end));
    const int made = state().made;
    // `made` counts this batch alone: stopped during the second take after its screen was left, it
    // reports 2.
    if (!m_shown && made > 0 && m_callbacks.onTakesReady)
        m_callbacks.onTakesReady(made);
}

std::optional<QString> VoiceTakesCubit::madeWith() const
{
    return m_preferences.getString(madeWithKey.toString());
}

QCoro::Task<void> VoiceTakesCubit::setMadeWith(QString engineId)
{
    m_preferences.setValue(madeWithKey.toString(), json::Value(engineId));
    co_return;
}

std::optional<qint64> VoiceTakesCubit::secondsPerTake(const QString &engineTag) const
{
    return m_preferences.getInt(secondsKey(engineTag));
}

} // namespace tolvi::voicelib
