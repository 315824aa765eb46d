#pragma once

#include "common/errors.h"
#include "narration/renderedaudio.h"
#include "voices/ttsservice.h"

#include <QCoroTimer>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace tolvi::doubles {

// A read-aloud service the test speaks through: every text is recorded, and
// its speech lasts until the test ends it (`finishSpeech`) or a stop does.
// With `failWith` set a speak fails at once with that sentence, as a voice
// that cannot start does.
class ScriptedTts : public voices::TtsService
{
public:
    QStringList spoken;
    int stops = 0;
    std::optional<QString> failWith;

    // A speech is under way, waiting for its end.
    bool isSpeaking() const { return m_speech != nullptr; }
    void finishSpeech() { end(); }

    QCoro::Task<void> speak(QString text, double rate = 1.0) override
    {
        (void)rate;
        spoken.append(text);
        if (failWith)
            throw UserError(*failWith);
        end(); // one speech at a time: a newer one ends the one before
        const auto over = std::make_shared<bool>(false);
        m_speech = over;
        // Polled: an end given twice before the loop runs must not resume
        // the speech twice.
        while (!*over) {
            auto nap = QCoro::sleepFor(std::chrono::milliseconds(2));
            co_await nap;
        }
    }
    QCoro::Task<void> stop() override
    {
        ++stops;
        end();
        co_return;
    }
    data::Broadcast<voices::TtsProgress> &progress() override { return m_progress; }

private:
    void end()
    {
        if (m_speech)
            *std::exchange(m_speech, nullptr) = true;
    }

    std::shared_ptr<bool> m_speech;
    data::Broadcast<voices::TtsProgress> m_progress;
};

// Stored audio with no take of anything, so every group is read live; it
// counts the stops of reading it hears.
class NoStoredAudio : public narration::RenderedAudio
{
public:
    int readingStops = 0;

    QCoro::Task<std::optional<voices::VoiceAudio>> find(QString, std::optional<QString>) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<voices::VoiceAudio>> rendering(QString, std::optional<QString>) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<void> play(voices::VoiceAudio, double) override { co_return; }
    QCoro::Task<void> stop() override { co_return; }
    void readingAt(const QString &, const QString &) override {}
    void liveStarting() override {}
    void liveEnded() override {}
    void readingStopped() override { ++readingStops; }
};

} // namespace tolvi::doubles
