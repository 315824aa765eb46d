/*
 * Two fakes let a test steer voice code without a real engine or sound output. The engine hands
 * back audio built from an empty body at 24000, notes each reference it is asked to speak with,
 * and can hold its asset check open until the test calls answer(). The studio owns such an engine
 * through its basic voice and works out which pack speaks from the public fields and the chosen
 * pack, at the moment it is asked. A test may therefore change those fields between calls.
 */
#pragma once

#include "voices/zezuzezovoiceengineport.h"
#include "voices/basicvoice.h"
#include "voices/voicestudioport.h"

#include <QCoroSignal>
#include <QObject>

#include <memory>

namespace tolvi::voices::test {

// Lets a test decide when a waiting answer comes.
class AnswerGate : public QObject
{
    Q_OBJECT
public:
    void release() { Q_EMIT released(); }
Q_SIGNALS:
    void released();
};

// A built-in engine whose asset check answers when the test says so.
class FakeBuiltinEngine : public pronunciation::ZezuZezoVoiceEnginePort
{
public:
    explicit FakeBuiltinEngine(bool present, bool answerAtOnce = true)
        : m_present(present), m_atOnce(answerAtOnce)
    {
    }

    int asked = 0;
    // The voices it was asked to speak with, in order.
    QList<VoiceReference> spokenWith;
    // Answers every check that waits.
    void answer() { m_gate.release(); }

    QCoro::Task<VoiceAudio> design(QString, int, QString, QString) override { co_return VoiceAudio({}, 24000); }
    QCoro::Task<VoiceAudio> speak(QString, VoiceReference reference, SpeakOptions) override
    {
        spokenWith.append(reference);
        co_return VoiceAudio({}, 24000);
    }
    QCoro::Task<> releaseDesign() override { co_return; }
    QCoro::Task<> close() override { co_return; }
    pronunciation::ZezuZezoVoice defaultVoice() const override { return m_voice; }
    void setDefaultVoice(pronunciation::ZezuZezoVoice voice) override { m_voice = voice; }
    // The call is counted before any wait, so a test can see that a check is still open. A waiting
    // check listens from the moment it is made, and a release is not remembered: answer() must
    // come after the check it is meant for.
    QCoro::Task<bool> assetsPresent() override
    {
        ++asked;
        if (!m_atOnce) {
            auto released = qCoro(&m_gate, &AnswerGate::released);
            co_await released;
        }
        co_return m_present;
    }
    QCoro::Task<void> startWorker() override { co_return; }

private:
    bool m_present;
    bool m_atOnce;
    AnswerGate m_gate;
    pronunciation::ZezuZezoVoice m_voice = pronunciation::ZezuZezoVoice::f2;
};

// A studio whose packs and flags the test sets.
class FakeStudio : public VoiceStudioPort
{
public:
    // Both speeds use the same preferences, but the ZONOS one is given its own key, so the two are
    // kept apart. The built-in engine answers its check at once here.
    FakeStudio(data::PreferencesStore &preferences, bool basicPresent)
        : m_basic(preferences, std::make_unique<FakeBuiltinEngine>(basicPresent)), m_speed(preferences),
          m_zonosSpeed(preferences, VoiceSpeed::zonosKey.toString())
    {
    }

    QList<VoicePack> installed;
    bool zonos = false;
    int packChanges = 0;

    BasicVoice &basic() override { return m_basic; }
    VoiceSpeed &speed() override { return m_speed; }
    VoiceSpeed &zonosSpeed() override { return m_zonosSpeed; }
    // There is no output to return a reference to, so a test that reaches this ends the whole
    // process.
    StreamAudioOut &out() override { std::abort(); }
    QCoro::Task<VoiceFit> fit() override { co_return m_speed.fit(); }
    VoiceEngine *engine() override { return nullptr; }
    bool readsAloud() const override { return false; }
    bool basicReads() const override { return false; }
    bool readerWarm() const override { return true; }
    std::chrono::milliseconds prebuffer(const QString &) const override { return std::chrono::milliseconds(800); }
    std::optional<DecoderPreparer> decoderPreparer() const override { return std::nullopt; }
    // A chosen pack counts only while it is installed; otherwise the first installed one in the
    // order below speaks. With Light chosen but only Light4 and Natural4 installed, the answer is
    // Natural4.
    std::optional<VoicePack> speakPack() const override
    {
        if (m_chosen && installed.contains(*m_chosen))
            return m_chosen;
        for (VoicePack p : {VoicePack::Natural, VoicePack::Natural4, VoicePack::Light, VoicePack::Light4}) {
            if (installed.contains(p))
                return p;
        }
        return std::nullopt;
    }
    std::optional<VoicePack> chosenPack() const override { return m_chosen; }
    void setChosenPack(std::optional<VoicePack> pack) override { m_chosen = pack; }
    std::optional<VoicePack> designPack() const override { return std::nullopt; }
    bool zonosReady() const override { return zonos; }
    bool readsWithZonos() const override { return zonos && !speakPack(); }
    QCoro::Task<void> packsChanged() override
    {
        ++packChanges;
        co_return;
    }
    QCoro::Task<void> close() override { co_return; }

private:
    BasicVoice m_basic;
    VoiceSpeed m_speed;
    VoiceSpeed m_zonosSpeed;
    std::optional<VoicePack> m_chosen;
};

} // namespace tolvi::voices::test
