#pragma once

#include "voices/voiceaudio.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tolvi::narration {

// Stored takes as reading aloud reaches them, and the pre-renderer kept
// informed of where reading is. A voice of none is the narrator's voice
// without a narration. UI thread.
class RenderedAudio
{
public:
    virtual ~RenderedAudio() = default;

    // The chosen stored take of a group's text in that voice, or none.
    virtual QCoro::Task<std::optional<voices::VoiceAudio>> find(QString text, std::optional<QString> voice) = 0;
    // The take being made right now for that text and voice; none when none
    // is being made or it is not ready within 5 s.
    virtual QCoro::Task<std::optional<voices::VoiceAudio>> rendering(QString text, std::optional<QString> voice) = 0;
    // Completes when the take has played or the output was stopped; rate
    // changes the tempo, not the pitch.
    virtual QCoro::Task<void> play(voices::VoiceAudio audio, double rate) = 0;
    virtual QCoro::Task<void> stop() = 0;

    // Reading is at this paragraph of this document: background passes
    // render what follows first.
    virtual void readingAt(const QString &docId, const QString &nodeId) = 0;
    // Live speech starts or ended; background passes give way to it.
    virtual void liveStarting() = 0;
    virtual void liveEnded() = 0;
    virtual void readingStopped() = 0;
};

} // namespace tolvi::narration
