/*
 * Connects reading aloud with the pre-renderer, looking it up again for each call. find and
 * rendering turn the asked voice into a resolved one and build a store key from it and the text;
 * find reads the store, rendering waits for a take in the making. The other calls are passed on,
 * or do nothing without a pre-renderer.
 */
#include "prerenderedplayback.h"

#include "audioprerenderer.h"

#include "common/clock.h"

namespace tolvi::narration {

PrerenderedPlayback::PrerenderedPlayback(std::function<AudioPrerenderer *()> prerenderer, Clock *clock)
    : m_prerenderer(std::move(prerenderer)), m_clock(clock ? *clock : systemClock())
{
}

QCoro::Task<std::optional<voices::VoiceAudio>> PrerenderedPlayback::find(QString text, std::optional<QString> voice)
{
    AudioPrerenderer *p = m_prerenderer();
    if (!p || p->unavailable())
        co_return std::nullopt;
    // The shared pointer keeps the store alive across the waits below.
    const std::shared_ptr<AudioStore> store = p->store();
    if (!store)
        co_return std::nullopt;
    auto resolving = p->voice(voice);
    const std::optional<ResolvedVoice> resolved = co_await resolving;
    if (!resolved)
        co_return std::nullopt;
    // The key holds the resolved voice's key, so the same text read by another voice is another
    // take.
    const QString key = AudioSegment::keyOf(text, resolved->key);
    auto checking = store->has(key);
    if (!co_await checking)
        co_return std::nullopt;
    auto reading = store->audio(key);
    co_return co_await reading;
}

QCoro::Task<std::optional<voices::VoiceAudio>> PrerenderedPlayback::rendering(QString text,
                                                                              std::optional<QString> voice)
{
    AudioPrerenderer *p = m_prerenderer();
    if (!p)
        co_return std::nullopt;
    auto resolving = p->voice(voice);
    const std::optional<ResolvedVoice> resolved = co_await resolving;
    if (!resolved)
        co_return std::nullopt;
    struct Race
    {
        // Set by whichever comes first, the take or the time limit; a take that comes later is
        // dropped here.
        bool over = false;
        std::optional<voices::VoiceAudio> audio;
        voices::Wakeup wakeup;
    };
    const auto race = std::make_shared<Race>();
    // The take goes on being made when the wait gives up.
    [](AudioPrerenderer *p, QString key, std::shared_ptr<Race> race) -> QCoro::Task<void> {
        // A failed rendering leaves this empty and still ends the race, so the caller gets none at
        // once and not after the full wait. The lambda captures nothing: its parameters are copied
        // into its own frame, which goes on after this call returns.
        std::optional<voices::VoiceAudio> audio;
        try {
            auto waiting = p->renderingNow(key);
            audio = co_await waiting;
        } catch (const std::exception &) {
        }
        if (!race->over) {
            race->audio = std::move(audio);
            race->over = true;
            race->wakeup.wake();
        }
    }(p, AudioSegment::keyOf(text, resolved->key), race);
    // The task above starts running at once and may already be done, and then no timer is needed.
    if (!race->over) {
        m_clock.singleShot(AudioPrerenderer::renderingWait, &m_context, [race] {
            race->over = true;
            race->wakeup.wake();
        });
    }
    // The flag decides, not the wakeup, so a race that ended before this line does not wait.
    while (!race->over)
        co_await race->wakeup.next();
    co_return race->audio;
}

QCoro::Task<void> PrerenderedPlayback::play(voices::VoiceAudio audio, double rate)
{
    if (AudioPrerenderer *p = m_prerenderer()) {
        auto playing = p->playAudio(std::move(audio), rate);
        co_await playing;
    }
}

QCoro::Task<void> PrerenderedPlayback::stop()
{
    if (AudioPrerenderer *p = m_prerenderer()) {
        auto stopping = p->stopListening();
        co_await stopping;
    }
}

void PrerenderedPlayback::readingAt(const QString &docId, const QString &nodeId)
{
    if (AudioPrerenderer *p = m_prerenderer())
        p->readingAt(docId, nodeId);
}

void PrerenderedPlayback::liveStarting()
{
    if (AudioPrerenderer *p = m_prerenderer())
        p->liveStarting();
}

void PrerenderedPlayback::liveEnded()
{
    if (AudioPrerenderer *p = m_prerenderer())
        p->liveEnded();
}

void PrerenderedPlayback::readingStopped()
{
    if (AudioPrerenderer *p = m_prerenderer())
        p->readingStopped();
}

} // namespace tolvi::narration
