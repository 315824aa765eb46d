/*
 * Looks up, stores and counts audiobook lines in the open project's audio store. Each of these
 * turns text and voice into a store key through `keyOf`, which shares one cache of voice keys, and
 * then asks the store the pre-renderer hands out. With no store, a search finds nothing, keeping
 * does nothing and the count covers the whole list.
 */
#include "audiobookstoredtakes.h"

#include "audioprerenderer.h"
#include "segments.h"

#include <QSet>

namespace tolvi::narration {

QCoro::Task<std::optional<QString>> AudiobookStoredTakes::keyOf(QString text, std::optional<QString> voice)
{
    std::optional<QString> voiceKey;
    // A voice that resolved to nothing is cached too, with no key, so `known` and not `voiceKey`
    // tells whether the pre-renderer must be asked.
    bool known = false;
    for (const auto &[id, key] : m_voiceKeys) {
        if (id == voice) {
            voiceKey = key;
            known = true;
            break;
        }
    }
    if (!known) {
        auto resolving = m_prerenderer.voice(voice);
        const std::optional<ResolvedVoice> resolved = co_await resolving;
        if (resolved)
            voiceKey = resolved->key;
        m_voiceKeys.append(std::make_pair(voice, voiceKey));
    }
    if (!voiceKey)
        co_return std::nullopt;
    co_return AudioSegment::keyOf(text, *voiceKey);
}

QCoro::Task<std::optional<voices::VoiceAudio>> AudiobookStoredTakes::find(QString text,
                                                                             std::optional<QString> voice)
{
    const std::shared_ptr<AudioStore> store = m_prerenderer.store();
    if (!store)
        co_return std::nullopt;
    auto keying = keyOf(text, voice);
    const std::optional<QString> key = co_await keying;
    if (!key)
        co_return std::nullopt;
    auto having = store->has(*key);
    if (!co_await having)
        co_return std::nullopt;
    auto reading = store->audio(*key);
    co_return co_await reading;
}

QCoro::Task<void> AudiobookStoredTakes::keep(QString text, std::optional<QString> voice, voices::VoiceAudio audio,
                                                qint64 seed)
{
    const std::shared_ptr<AudioStore> store = m_prerenderer.store();
    if (!store)
        co_return;
    auto keying = keyOf(text, voice);
    const std::optional<QString> key = co_await keying;
    if (!key)
        co_return;
    auto adding = store->add(*key, audio, seed);
    co_await adding;
}

QCoro::Task<int> AudiobookStoredTakes::missing(QList<VoicedLine> lines)
{
    const std::shared_ptr<AudioStore> store = m_prerenderer.store();
    if (!store)
        co_return int(lines.size());
    // Lines that share a key count once, and a line without a key is left out. Keys A, A, B and
    // none ask the store for A and B; if it reports A, the answer is 1.
    QStringList keys;
    QSet<QString> seen;
    for (const auto &[text, voice] : lines) {
        auto keying = keyOf(text, voice);
        const std::optional<QString> key = co_await keying;
        if (key && !seen.contains(*key)) {
            seen.insert(*key);
            keys.append(*key);
        }
    }
    auto asking = store->rendered(keys);
    const QStringList have = co_await asking;
    co_return int(keys.size() - have.size());
}

void AudiobookStoredTakes::wantAll(bool on)
{
    // Besides setting the flag, switching this on starts a pass in the pre-renderer.
    m_prerenderer.forExport(on);
}

bool AudiobookStoredTakes::passRunning() const
{
    return m_prerenderer.isRunning();
}

bool AudiobookStoredTakes::hasProblem() const
{
    return m_prerenderer.current().problem.has_value();
}

} // namespace tolvi::narration
