/*
 * Test doubles for a voice studio that needs no models, downloads or sound card. ScriptedStudio
 * hands out real speed and output objects over the test's preferences, while its packs, flags and
 * engine are plain fields that a test sets and counters that it reads. Downloads go through
 * ScriptedPacks, which can be stopped at a latch between steps, and audio ends in the static
 * Speaker. Speaker's state is shared by the whole process and reset when a studio is built, so a
 * second studio in the same test wipes what the first one played.
 */
#pragma once

#include "common/canceltoken.h"
#include "common/clock.h"
#include "common/errors.h"
#include "common/preferences/preferencesstore.h"
#include "voices/zezuzezovoiceengineport.h"
#include "voices/basicvoice.h"
#include "voices/httpmodeldownloader.h"
#include "voices/streamaudioout.h"
#include "voices/streamplayer.h"
#include "voices/voicespeed.h"
#include "voices/voicestudioport.h"

#include "latch.h"

#include <QList>
#include <QTimer>

#include <coroutine>
#include <ostream>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Readable failures.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace tolvi::voicelib::test {

using fixtures::Latch;

// The output device behind the studio's audio out: it keeps every sample
// written and has played them only when the test says so (or at once with
// `instant`).
struct Speaker
{
    // Grows with every write and is kept by clear(), so a test can still look at audio that was
    // cut off.
    inline static QList<float> heard;
    // The number of samples counted as played; it matters just while `instant` is off.
    inline static std::int64_t position = 0;
    inline static bool instant = true;

    static void reset()
    {
        heard.clear();
        position = 0;
        instant = true;
    }
    // Counts everything written so far as played. Samples written later are pending again until
    // the next call.
    static void finish() { position = heard.size(); }

    static voices::StreamPlayer::Functions functions()
    {
        voices::StreamPlayer::Functions f;
        // The device handle is ignored by all of these functions, as the state is static.
        f.write = [](void *, const float *samples, std::int32_t n) {
            for (std::int32_t i = 0; i < n; ++i)
                heard.append(samples[i]);
        };
        f.setTempo = [](void *, double) {};
        f.written = [](void *) -> std::int64_t { return heard.size(); };
        // With `instant` on, the position equals the amount written, so the player sees nothing
        // left to wait for.
        f.position = [](void *) -> std::int64_t { return instant ? heard.size() : position; };
        // Dropping pending audio is shown by moving the position to the end: with 100 samples
        // written and 40 played, it goes from 40 to 100 and nothing is pending.
        f.clear = [](void *) { position = heard.size(); };
        return f;
    }
};

// The built-in voice, with its assets there or not.
class FakeBuiltin : public pronunciation::ZezuZezoVoiceEnginePort
{
public:
    explicit FakeBuiltin(bool present = false) : m_present(present) {}

    QCoro::Task<voices::VoiceAudio> design(QString, int, QString, QString) override
    {
        // The co_return below can't be reached, but it makes this function a coroutine. The
        // exception therefore comes out where the task is awaited and not at the call.
        throw voices::VoiceEngineException(QStringLiteral("The basic voice can’t make new voices."));
        co_return voices::VoiceAudio({}, 24000);
    }
    QCoro::Task<voices::VoiceAudio> speak(QString, voices::VoiceReference, voices::SpeakOptions) override
    {
        co_return voices::VoiceAudio({}, 24000);
    }
    QCoro::Task<> releaseDesign() override { co_return; }
    QCoro::Task<> close() override { co_return; }
    pronunciation::ZezuZezoVoice defaultVoice() const override { return pronunciation::ZezuZezoVoice::m2; }
    void setDefaultVoice(pronunciation::ZezuZezoVoice) override {}
    QCoro::Task<bool> assetsPresent() override { co_return m_present; }
    QCoro::Task<void> startWorker() override { co_return; }

private:
    bool m_present;
};

// Packs whose downloads follow a script: each progress step (and the end)
// waits for `pause` when one is set; a cancelled token ends with
// DownloadCancelled; `failure` ends it with that exception's text.
class ScriptedPacks : public voices::VoicePacksRepositoryPort
{
public:
    QList<voices::VoicePack> installed;
    // Pairs of bytes done and total, reported in this order.
    QList<std::pair<qint64, qint64>> steps;
    Latch *pause = nullptr;
    std::function<void()> failure; // throws
    QList<voices::VoicePack> removed;
    // Counts calls, including those for a pack that is already installed.
    int downloads = 0;

    bool isInstalled(voices::VoicePack pack) const override { return installed.contains(pack); }
    QCoro::Task<void> download(voices::VoicePack pack, ai::CancelToken token,
                               std::function<void(qint64, qint64)> onProgress) override
    {
        ++downloads;
        if (installed.contains(pack))
            co_return;
        // A copy, because a test may change `steps` while the download waits at the latch, which
        // would upset the loop over the list.
        const QList<std::pair<qint64, qint64>> script = steps;
        for (const auto &[done, total] : script) {
            if (pause)
                co_await *pause;
            // Checked after the wait, so a download cancelled while it is stopped reports no
            // further progress.
            if (token.isCancelled())
                throw voices::DownloadCancelled();
            onProgress(done, total);
        }
        // One more wait after the last step: with two steps the latch is awaited three times. A
        // test can so cancel after full progress but before the pack counts as installed.
        if (pause)
            co_await *pause;
        if (token.isCancelled())
            throw voices::DownloadCancelled();
        // The function throws, so the pack isn't added.
        if (failure)
            failure();
        installed.append(pack);
    }
    QCoro::Task<void> remove(voices::VoicePack pack) override
    {
        removed.append(pack);
        installed.removeAll(pack);
        co_return;
    }
};

// A studio whose packs, flags and engine the test sets; its audio out plays
// into Speaker.
class ScriptedStudio : public voices::VoiceStudioPort
{
public:
    // The two speeds share one preferences store and are kept apart by the key given to the Zonos
    // one. Basic voices are absent here, as FakeBuiltin reports no assets by default.
    explicit ScriptedStudio(data::PreferencesStore &preferences)
        : m_basic(preferences, std::make_unique<FakeBuiltin>()), m_speed(preferences),
          m_zonosSpeed(preferences, voices::VoiceSpeed::zonosKey.toString()),
          m_out(std::make_unique<voices::StreamPlayer>(&m_handle, Speaker::functions(), systemClock()))
    {
        Speaker::reset();
    }

    ScriptedPacks packs;
    // When empty there is no native library, and then no pack can speak or design even if it is
    // installed.
    std::optional<QString> nativeFolder = QStringLiteral("native");
    // Not owned; the test keeps the engine alive for as long as the studio may hand it out.
    voices::VoiceEngine *engineHere = nullptr;
    bool zonos = false;
    bool key = false;
    // While set, storing a key fails with this text and `key` keeps its value.
    std::optional<QString> keyRefusal;
    QList<QString> embedded; // reference ids, in order
    std::optional<voices::MingPackFiles> ming;
    int packChanges = 0;
    int closes = 0;
    // When set, fit() waits for it: a load then overlaps what follows.
    Latch *fitPause = nullptr;

    voices::BasicVoice &basic() override { return m_basic; }
    voices::VoiceSpeed &speed() override { return m_speed; }
    voices::VoiceSpeed &zonosSpeed() override { return m_zonosSpeed; }
    voices::StreamAudioOut &out() override { return m_out; }
    QCoro::Task<voices::VoiceFit> fit() override
    {
        if (fitPause)
            co_await *fitPause;
        // Read after the wait, so a speed recorded while fit() was stopped still counts.
        co_return m_speed.fit();
    }
    voices::VoiceEngine *engine() override { return engineHere; }
    bool readsAloud() const override { return false; }
    bool basicReads() const override { return false; }
    bool readerWarm() const override { return true; }
    std::chrono::milliseconds prebuffer(const QString &) const override { return std::chrono::milliseconds(800); }
    std::optional<voices::DecoderPreparer> decoderPreparer() const override { return std::nullopt; }
    // The first installed pack in this order wins, whatever the order of installing: with Light
    // and Natural4 installed the answer is Natural4.
    std::optional<voices::VoicePack> speakPack() const override
    {
        if (!nativeFolder)
            return std::nullopt;
        for (voices::VoicePack p : {voices::VoicePack::Natural, voices::VoicePack::Natural4, voices::VoicePack::Light,
                                    voices::VoicePack::Light4}) {
            if (packs.installed.contains(p))
                return p;
        }
        return std::nullopt;
    }
    std::optional<voices::VoicePack> chosenPack() const override { return std::nullopt; }
    void setChosenPack(std::optional<voices::VoicePack>) override {}
    std::optional<voices::VoicePack> designPack() const override
    {
        if (!nativeFolder)
            return std::nullopt;
        for (voices::VoicePack p : {voices::VoicePack::Design, voices::VoicePack::Design4}) {
            if (packs.installed.contains(p))
                return p;
        }
        return std::nullopt;
    }
    bool zonosReady() const override { return zonos; }
    // Zonos reads just when no pack can, so installing a reading pack switches this off.
    bool readsWithZonos() const override { return zonos && !speakPack(); }
    QCoro::Task<void> packsChanged() override
    {
        ++packChanges;
        co_return;
    }
    QCoro::Task<void> close() override
    {
        ++closes;
        co_return;
    }
    std::optional<QString> nativeLibraryFolder() const override { return nativeFolder; }
    voices::VoicePacksRepositoryPort *packRepository() const override
    {
        // The port is for changing packs, but this method is const. The cast is well defined as
        // long as the studio itself isn't a const object.
        return const_cast<ScriptedPacks *>(&packs);
    }
    bool zonosAvailable() const override { return zonos; }
    bool offersZonos() const override { return zonos; }
    QCoro::Task<bool> hasElevenLabsKey() override { co_return key; }
    QCoro::Task<std::optional<QString>> setElevenLabsKey(std::optional<QString> k) override
    {
        if (keyRefusal) {
            const std::optional<QString> refusal = keyRefusal;
            co_return refusal;
        }
        // No key or a key of blanks counts as removing it.
        key = k && !k->trimmed().isEmpty();
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QList<float>>> speakerEmbedding(voices::VoiceReference reference) override
    {
        // Without Zonos there is no embedding, and the reference isn't recorded either.
        if (!zonos)
            co_return std::nullopt;
        embedded.append(reference.id);
        // The same values for every voice, so tests tell voices apart by the ids in `embedded`.
        co_return QList<float>(192, 0.5f);
    }
    std::optional<voices::MingPackFiles> mingPackFiles() override { return ming; }

private:
    voices::BasicVoice m_basic;
    voices::VoiceSpeed m_speed;
    voices::VoiceSpeed m_zonosSpeed;
    // Its address is the player's device handle. It stands before m_out so that it outlives the
    // player.
    int m_handle = 0;
    voices::StreamAudioOut m_out;
};

} // namespace tolvi::voicelib::test
