/*
 * Stands in for voice design, the voice studio, the voice library and the holder of saved voices,
 * without models, files or a sound device. The studio wires real speed, basic-voice and output
 * objects to an engine that refuses and a player that does nothing. The library keeps its records
 * in a list and tests its failure switch before each operation, so a failing call leaves the
 * records as they were. The holder passes changes on to listeners whose subscriptions may outlive
 * it.
 */
#include "fakevoices.h"

#include "common/clock.h"
#include "common/errors.h"
#include "voices/streamplayer.h"

#include <QDateTime>

#include <cmath>
#include <numbers>

namespace tolvi::doubles {

namespace {

// Absent built-in voice assets: the studio double has no basic voice.
class AbsentBuiltinEngine : public pronunciation::ZezuZezoVoiceEnginePort
{
public:
    QCoro::Task<voices::VoiceAudio> design(QString, int, QString, QString) override
    {
        throw voices::VoiceEngineException(QStringLiteral("The basic voice makes no voices."));
        // Never reached, but it makes the function a coroutine: the exception is then kept in the
        // task and surfaces where the caller awaits it, not at the call itself.
        co_return voices::VoiceAudio({}, 24000);
    }
    QCoro::Task<voices::VoiceAudio> speak(QString, voices::VoiceReference, voices::SpeakOptions) override
    {
        throw voices::VoiceEngineException(QStringLiteral("The basic voice is not installed."));
        co_return voices::VoiceAudio({}, 24000);
    }
    QCoro::Task<> releaseDesign() override { co_return; }
    QCoro::Task<> close() override { co_return; }
    pronunciation::ZezuZezoVoice defaultVoice() const override { return m_voice; }
    void setDefaultVoice(pronunciation::ZezuZezoVoice voice) override { m_voice = voice; }
    QCoro::Task<bool> assetsPresent() override { co_return false; }
    QCoro::Task<void> startWorker() override { co_return; }

private:
    pronunciation::ZezuZezoVoice m_voice = pronunciation::ZezuZezoVoice::f2;
};

} // namespace

QCoro::Task<voices::VoiceAudio> FakeDesignEngine::design(QString description, int seed, QString text, QString)
{
    // Recorded before the failure test, so a design that fails is listed too.
    designs.append({description, seed, text});
    if (failure)
        throw voices::VoiceEngineException(*failure);
    constexpr int rate = 24000;
    // Half of 24000 gives 12000 samples, which is 0.5 s and holds 110 full cycles of the 220 Hz
    // tone at a peak of 0.5.
    QList<float> samples(rate / 2);
    for (int i = 0; i < samples.size(); ++i)
        samples[i] = float(0.5 * std::sin(2 * std::numbers::pi * 220.0 * i / rate));
    co_return voices::VoiceAudio(std::move(samples), rate);
}

QCoro::Task<voices::VoiceAudio> FakeDesignEngine::speak(QString, voices::VoiceReference, voices::SpeakOptions)
{
    throw voices::VoiceEngineException(QStringLiteral("This engine only designs voices."));
    co_return voices::VoiceAudio({}, 24000);
}

QCoro::Task<> FakeDesignEngine::releaseDesign()
{
    ++releases;
    co_return;
}

QCoro::Task<> FakeDesignEngine::close()
{
    co_return;
}

// A player with no device: everything written has been heard at once.
static voices::StreamPlayer::Functions instantPlayer()
{
    voices::StreamPlayer::Functions f;
    f.write = [](void *, const float *, std::int32_t) {};
    f.setTempo = [](void *, double) {};
    // Both counts stay at 0 whatever is written, so the position never lags behind and no sound is
    // left waiting to be heard.
    f.written = [](void *) -> std::int64_t { return 0; };
    f.position = [](void *) -> std::int64_t { return 0; };
    f.clear = [](void *) {};
    return f;
}

// The player gets the address of m_playerHandle as its handle, which the instant functions ignore.
// That member is declared before m_out, so it is still there while the output is being destroyed.
FakeVoiceStudio::FakeVoiceStudio(data::PreferencesStore &preferences)
    : m_basic(std::make_unique<voices::BasicVoice>(preferences, std::make_unique<AbsentBuiltinEngine>())),
      m_speed(preferences), m_zonosSpeed(preferences, voices::VoiceSpeed::zonosKey.toString()),
      m_out(std::make_unique<voices::StreamAudioOut>(
          std::make_unique<voices::StreamPlayer>(&m_playerHandle, instantPlayer(), systemClock())))
{
}

FakeVoiceStudio::~FakeVoiceStudio() = default;

QCoro::Task<voices::VoiceFit> FakeVoiceStudio::fit()
{
    co_return m_speed.fit();
}

QCoro::Task<void> FakeVoiceStudio::packsChanged()
{
    co_return;
}

QCoro::Task<void> FakeVoiceStudio::close()
{
    co_return;
}

// Throws inside the calling coroutine, so the caller meets the error on awaiting the task. Call it
// before changing anything.
void InMemoryVoiceLibrary::check() const
{
    if (failure)
        throw UserError(*failure);
}

QCoro::Task<QList<voicelib::SavedVoice>> InMemoryVoiceLibrary::all()
{
    check();
    // Sorts a copy, so `voices` keeps the order of saving. The sort ignores case and is stable:
    // "anna" saved before "Anna" stays before it.
    QList<voicelib::SavedVoice> sorted = voices;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) {
        return a.name.toLower() < b.name.toLower();
    });
    co_return sorted;
}

QCoro::Task<std::optional<voicelib::SavedVoice>> InMemoryVoiceLibrary::find(std::optional<QString> id)
{
    check();
    // Without an id nothing matches, and the result is the same as for an unknown id.
    for (const voicelib::SavedVoice &v : voices) {
        if (id && v.id == *id)
            co_return v;
    }
    co_return std::nullopt;
}

QCoro::Task<voices::VoiceReference> InMemoryVoiceLibrary::reference(voicelib::SavedVoice voice)
{
    check();
    voices::VoiceReference r;
    r.id = voice.id;
    r.transcript = voice.transcript;
    co_return r;
}

namespace {

// 2026-01-01 00:00 UTC.
constexpr qint64 madeAt = 1767225600LL * 1000000;

QByteArray silentWav()
{
    return voices::VoiceAudio(QList<float>(1, 0.0f), 24000).toWav();
}

} // namespace

QCoro::Task<QByteArray> InMemoryVoiceLibrary::sampleWav(voicelib::SavedVoice)
{
    // The voice is not looked up, so one that this library does not hold gets a sample as well.
    check();
    co_return silentWav();
}

QCoro::Task<voicelib::SavedVoice> InMemoryVoiceLibrary::save(QString description, QString name,
                                                            voices::VoiceAudio audio, qint64 seed,
                                                            QString transcript, std::optional<QString> readBy)
{
    check();
    // The number comes from a counter, not from the list's size, so ids are not reused: after v1
    // and v2 are saved and v2 is removed, the next is v3.
    voicelib::SavedVoice v{QStringLiteral("v%1").arg(++m_made), name, description, transcript, seed, madeAt,
                           readBy};
    voices.append(v);
    // Copying adds no clip and removing takes none away, so after either of them a position in
    // `clips` need not match the one in `voices`.
    clips.append(std::move(audio));
    co_return v;
}

QCoro::Task<voicelib::SavedVoice> InMemoryVoiceLibrary::copyFrom(voicelib::SavedVoice voice,
                                                                voicelib::VoiceLibraryPort &source, QString name,
                                                                std::function<std::optional<QString>()> readBy)
{
    check();
    // The sample's bytes are not kept, but the wait comes before the counter moves: if the source
    // fails, no record is added and no number is used up. `readBy` is called after the wait and so
    // gives the reader as of then; an empty function gives none.
    auto sampling = source.sampleWav(voice);
    co_await sampling;
    voicelib::SavedVoice v{QStringLiteral("v%1").arg(++m_made), name, voice.description, voice.transcript,
                           voice.seed, madeAt, readBy ? readBy() : std::nullopt};
    voices.append(v);
    co_return v;
}

QCoro::Task<void> InMemoryVoiceLibrary::remove(QString id)
{
    check();
    // An unknown id removes nothing and is no error; renaming and setting the reader pass over it
    // in the same way.
    voices.removeIf([&id](const voicelib::SavedVoice &v) { return v.id == id; });
    co_return;
}

QCoro::Task<void> InMemoryVoiceLibrary::rename(QString id, QString name)
{
    check();
    for (voicelib::SavedVoice &v : voices) {
        if (v.id == id)
            v.name = name;
    }
    co_return;
}

QCoro::Task<void> InMemoryVoiceLibrary::setReadBy(QString id, std::optional<QString> readBy)
{
    check();
    for (voicelib::SavedVoice &v : voices) {
        if (v.id == id)
            v.readBy = readBy;
    }
    co_return;
}

QCoro::Task<void> FakeVoices::load()
{
    ++loads;
    changed();
    co_return;
}

void FakeVoices::changed()
{
    // Runs over a copy because a listener may subscribe or unsubscribe while it is called, which
    // would upset a loop over the member. The shared pointers keep each function alive for the
    // round, so one removed midway is still called this once.
    const auto listeners = m_listeners;
    for (const auto &l : listeners)
        (*l)();
}

Subscription FakeVoices::listen(std::function<void()> listener)
{
    // A std::function cannot be compared with another, so the shared pointer serves as the
    // listener's identity when its subscription ends.
    auto shared = std::make_shared<std::function<void()>>(std::move(listener));
    m_listeners.push_back(shared);
    return Subscription([this, alive = std::weak_ptr(m_alive), weak = std::weak_ptr(shared)] {
        // Must come before m_listeners is touched, since `this` may be gone. m_alive is declared
        // last and so is destroyed first, which makes this hold even while the listeners
        // themselves are being destroyed.
        if (alive.expired())
            return;
        std::erase_if(m_listeners, [&weak](const auto &l) { return l == weak.lock(); });
    });
}

} // namespace tolvi::doubles
