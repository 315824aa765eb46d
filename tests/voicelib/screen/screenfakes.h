/*
 * Stands in for the voice studio and its parts so that tests can see what was spoken and control
 * when. Speech asked of a CountingEngine is recorded, may wait at a Latch, and comes back as a
 * tone that depends on the voice. What is played through the Studio's output lands in its Speaker,
 * whose samples can be compared with those tones. Packs and the Studio's public fields are plain
 * switches that the test sets, and the overrides read them when called.
 */
#pragma once

#include "common/canceltoken.h"
#include "common/clock.h"
#include "common/errors.h"
#include "common/preferences/preferencesstore.h"
#include "voices/zezuzezovoiceengineport.h"
#include "voices/basicvoice.h"
#include "voices/streamaudioout.h"
#include "voices/streamplayer.h"
#include "voices/voiceengine.h"
#include "voices/voicepacksrepositoryport.h"
#include "voices/voicespeed.h"
#include "voices/voicestudioport.h"

#include "../latch.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QTimer>

#include <cmath>
#include <coroutine>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tolvi::voicelib::screentest {

// Half a second of a tone whose pitch follows the reference id, so that what
// was played tells which voice spoke.
inline voices::VoiceAudio toneFor(const QString &referenceId)
{
    // The pitch lies between 180 and 679 Hz. The fixed seed 7 keeps the per-process hash seed out
    // of it. Two ids can share a pitch, so ids that a test must tell apart need different
    // remainders.
    const double hz = 180.0 + double(qHash(referenceId, 7) % 500);
    // 12000 samples at 24000 per second make the half second.
    QList<float> samples(12000);
    for (qsizetype i = 0; i < samples.size(); ++i)
        samples[i] = float(0.4 * std::sin(2.0 * M_PI * hz * double(i) / 24000.0));
    return voices::VoiceAudio(samples, 24000);
}

using tolvi::voicelib::fixtures::Latch;

// An engine that counts what it is asked to speak and answers each reference
// with its tone; `failure` (which throws) fails the next calls, `pause` holds
// every call until opened.
class CountingEngine : public pronunciation::ZezuZezoVoiceEnginePort
{
public:
    int speaks = 0;
    QStringList texts;
    QStringList references;
    std::function<void()> failure;
    // Not owned: the latch must outlive the calls that wait on it.
    Latch *pause = nullptr;
    bool present = true;

    // With `designs`, a design is a second of a tone whose pitch follows the
    // seed, held by `designPause` when set; else it fails.
    bool designs = false;
    // Counts accepted designs only; a refused call throws before it gets here.
    int designCalls = 0;
    QStringList descriptions;
    Latch *designPause = nullptr;

    QCoro::Task<voices::VoiceAudio> design(QString description, int seed, QString, QString) override
    {
        // Thrown inside a coroutine, so the caller meets the exception when awaiting the task, not
        // when calling.
        if (!designs)
            throw voices::VoiceEngineException(QStringLiteral("Not a designer."));
        ++designCalls;
        descriptions.append(description);
        // The call is already recorded at this point, so a test can see that a design was asked
        // for while it is still held.
        if (designPause)
            co_await *designPause;
        // 24000 samples are one full second. The pitch is 200 Hz plus 10 Hz per seed step, so seed
        // 3 sounds at 230 Hz.
        QList<float> samples(24000);
        for (qsizetype i = 0; i < samples.size(); ++i)
            samples[i] = float(0.4 * std::sin(2.0 * M_PI * (200.0 + 10.0 * seed) * double(i) / 24000.0));
        co_return voices::VoiceAudio(samples, 24000);
    }
    QCoro::Task<voices::VoiceAudio> speak(QString text, voices::VoiceReference reference,
                                          voices::SpeakOptions) override
    {
        ++speaks;
        texts.append(text);
        references.append(reference.id);
        if (pause)
            co_await *pause;
        // Checked after the pause, so a test can hold a call, set the failure and then let go. The
        // failed call stays in the counts, and a function that returns without throwing still lets
        // the tone through.
        if (failure)
            failure();
        co_return toneFor(reference.id);
    }
    QCoro::Task<> releaseDesign() override { co_return; }
    QCoro::Task<> close() override { co_return; }
    pronunciation::ZezuZezoVoice defaultVoice() const override { return pronunciation::ZezuZezoVoice::m2; }
    void setDefaultVoice(pronunciation::ZezuZezoVoice) override {}
    QCoro::Task<bool> assetsPresent() override { co_return present; }
    QCoro::Task<void> startWorker() override { co_return; }
};

// The output device: keeps every sample written; played at once unless
// `held`, then only when the test finishes it or the output is cleared.
struct Speaker
{
    QList<float> heard;
    // Counts in samples, and is consulted only while `held` is set.
    std::int64_t position = 0;
    bool held = false;

    // The player must be created with the address of a Speaker, since the callbacks cast the
    // handle back to one.
    static voices::StreamPlayer::Functions functions()
    {
        voices::StreamPlayer::Functions f;
        f.write = [](void *p, const float *samples, std::int32_t n) {
            auto *s = static_cast<Speaker *>(p);
            for (std::int32_t i = 0; i < n; ++i)
                s->heard.append(samples[i]);
        };
        f.setTempo = [](void *, double) {};
        f.written = [](void *p) -> std::int64_t { return static_cast<Speaker *>(p)->heard.size(); };
        // Unheld output reports as much played as was written, so nothing is ever pending. With
        // `held` set and 12000 samples written, it stays at 0 until the test moves it.
        f.position = [](void *p) -> std::int64_t {
            auto *s = static_cast<Speaker *>(p);
            return s->held ? s->position : s->heard.size();
        };
        // Dropping the queue counts as having played it: the position jumps to the end, while the
        // samples stay in `heard` for the test to inspect.
        f.clear = [](void *p) {
            auto *s = static_cast<Speaker *>(p);
            s->position = s->heard.size();
        };
        return f;
    }
};

class Packs : public voices::VoicePacksRepositoryPort
{
public:
    QList<voices::VoicePack> installed;
    bool isInstalled(voices::VoicePack pack) const override { return installed.contains(pack); }
    // Finishes at once without reporting progress or adding to `installed`; a test that wants the
    // pack there has to add it.
    QCoro::Task<void> download(voices::VoicePack, ai::CancelToken, std::function<void(qint64, qint64)>) override
    {
        co_return;
    }
};

// A studio whose packs and flags the test sets; its engine graph and basic
// voice are counting engines and its output plays into `speaker`.
class Studio : public voices::VoiceStudioPort
{
public:
    // The raw pointer is initialised first and then handed to the basic voice, which owns the
    // engine. This relies on m_basicEngine being declared before m_basic, because members are
    // initialised in the order of declaration.
    explicit Studio(data::PreferencesStore &preferences)
        : m_basicEngine(new CountingEngine),
          m_basic(preferences, std::unique_ptr<pronunciation::ZezuZezoVoiceEnginePort>(m_basicEngine)),
          m_speed(preferences),
          m_zonosSpeed(preferences, voices::VoiceSpeed::zonosKey.toString()),
          m_out(std::make_unique<voices::StreamPlayer>(&speaker, Speaker::functions(), systemClock()))
    {
    }

    // Declared before m_out, which is given its address, so it is destroyed after the output that
    // writes to it.
    Speaker speaker;
    Packs packs;
    // Separate from the basic voice's engine, so the counts tell which of the two was asked to
    // speak.
    CountingEngine graph;
    bool hasGraph = true;
    std::optional<voices::VoicePack> speak;
    // Switches zonosReady(), zonosAvailable() and speakerEmbedding() together; whether Zonos is
    // the reader is set separately.
    bool zonos = false;
    bool zonosReads = false;
    QStringList embedded;

    // Gives access to the engine inside the basic voice; valid as long as this studio lives.
    CountingEngine &builtin() { return *m_basicEngine; }

    voices::BasicVoice &basic() override { return m_basic; }
    voices::VoiceSpeed &speed() override { return m_speed; }
    voices::VoiceSpeed &zonosSpeed() override { return m_zonosSpeed; }
    voices::StreamAudioOut &out() override { return m_out; }
    QCoro::Task<voices::VoiceFit> fit() override { co_return m_speed.fit(); }
    voices::VoiceEngine *engine() override { return hasGraph ? &graph : nullptr; }
    bool readsAloud() const override { return false; }
    bool basicReads() const override { return false; }
    bool readerWarm() const override { return true; }
    std::chrono::milliseconds prebuffer(const QString &) const override { return std::chrono::milliseconds(800); }
    std::optional<voices::DecoderPreparer> decoderPreparer() const override { return std::nullopt; }
    // Shares `speak` with chosenPack(), and setChosenPack() ignores its argument, so the test's
    // assignment is what changes the pack.
    std::optional<voices::VoicePack> speakPack() const override { return speak; }
    std::optional<voices::VoicePack> chosenPack() const override { return speak; }
    void setChosenPack(std::optional<voices::VoicePack>) override {}
    // Follows the installed list, but for the Design pack alone; with just Design4 installed there
    // is still no design pack.
    std::optional<voices::VoicePack> designPack() const override
    {
        return packs.installed.contains(voices::VoicePack::Design) ? std::optional(voices::VoicePack::Design)
                                                                   : std::nullopt;
    }
    bool zonosReady() const override { return zonos; }
    bool readsWithZonos() const override { return zonosReads; }
    QCoro::Task<void> packsChanged() override { co_return; }
    QCoro::Task<void> close() override { co_return; }
    std::optional<QString> nativeLibraryFolder() const override { return QStringLiteral("native"); }
    // A const method has to return a mutable pointer here, hence the cast. It is valid because the
    // studio object itself is not const.
    voices::VoicePacksRepositoryPort *packRepository() const override { return const_cast<Packs *>(&packs); }
    bool zonosAvailable() const override { return zonos; }
    QCoro::Task<std::optional<QList<float>>> speakerEmbedding(voices::VoiceReference reference) override
    {
        // Noted even when no embedding can be made, so a test can see the request in either case.
        embedded.append(reference.id);
        if (!zonos)
            co_return std::nullopt;
        // The same 16 values for any voice, so an embedding does not tell voices apart; `embedded`
        // does.
        co_return QList<float>(16, 0.5f);
    }

private:
    CountingEngine *m_basicEngine;
    voices::BasicVoice m_basic;
    voices::VoiceSpeed m_speed;
    voices::VoiceSpeed m_zonosSpeed;
    voices::StreamAudioOut m_out;
};

} // namespace tolvi::voicelib::screentest
