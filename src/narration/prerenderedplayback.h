#pragma once

#include "renderedaudio.h"

#include <QObject>

#include <functional>

namespace tolvi {
class Clock;
}

namespace tolvi::narration {

class AudioPrerenderer;

// Stored takes as reading aloud plays them, and the pre-renderer told where
// reading is. The pre-renderer is looked up at every call (the application
// makes this before it), so none found means nothing is stored. A take being
// made is waited for up to 5 s; it goes on being made after that. UI thread.
class PrerenderedPlayback : public RenderedAudio
{
public:
    explicit PrerenderedPlayback(std::function<AudioPrerenderer *()> prerenderer, Clock *clock = nullptr);

    QCoro::Task<std::optional<voices::VoiceAudio>> find(QString text, std::optional<QString> voice) override;
    QCoro::Task<std::optional<voices::VoiceAudio>> rendering(QString text, std::optional<QString> voice) override;
    QCoro::Task<void> play(voices::VoiceAudio audio, double rate) override;
    QCoro::Task<void> stop() override;
    void readingAt(const QString &docId, const QString &nodeId) override;
    void liveStarting() override;
    void liveEnded() override;
    void readingStopped() override;

private:
    std::function<AudioPrerenderer *()> m_prerenderer;
    Clock &m_clock;
    QObject m_context;
};

} // namespace tolvi::narration
