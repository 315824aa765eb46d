#pragma once

#include "common/state/lifetime.h"

#include "voiceaudio.h"

#include <QByteArray>
#include <QCoro/QCoroAsyncGenerator>
#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace tolvi::voices {

class StreamPlayer;

// Plays synthesised speech on the one StreamPlayer: whole clips (from an
// offset, with progress, at a speed), WAV files, and sequences of parts that
// are still being synthesised. Playing queues behind whatever plays already;
// a caller that replaces it calls stop() first. UI thread only.
class StreamAudioOut
{
public:
    struct PlayOptions
    {
        std::chrono::microseconds from{0};
        // Called with the time reached in the clip (from + what has been
        // heard): once before the first wait, then about every 50 ms; never
        // after the end, so the last value can be up to 50 ms short.
        std::function<void(std::chrono::microseconds)> onProgress = {};
        double speed = 1.0;
    };

    explicit StreamAudioOut(std::unique_ptr<StreamPlayer> player);
    ~StreamAudioOut();

    StreamPlayer &player() const { return *m_player; }

    // Completes when the clip has played to its end or was stopped (within
    // one 20 ms poll of stop()). Samples at another rate than 24000 Hz play
    // at 24000 Hz; progress uses the clip's own rate.
    QCoro::Task<void> playAudio(VoiceAudio audio, PlayOptions options);
    QCoro::Task<void> playAudio(VoiceAudio audio);
    // A 16-bit PCM WAV file from its start at speed 1; throws the WAV
    // reader's AudioFormatError for bytes it refuses.
    QCoro::Task<void> play(QByteArray wav);
    // Writes each part as it arrives and completes when all have played. A
    // stop() makes it finish when the next part arrives (that part is not
    // written) or at the sequence's end; a failure of the sequence reaches the
    // caller after the parts already written, which keep playing.
    QCoro::Task<void> playParts(QCoro::AsyncGenerator<VoiceAudio> parts, double speed);
    // Empties the queue at once and ends every play in progress.
    QCoro::Task<void> stop();

    int generation() const { return m_generation; }

private:
    std::unique_ptr<StreamPlayer> m_player;
    int m_generation = 0;
    // A play still polling when its output goes ends at its next wake.
    Lifetime m_lifetime;
};

// Every part's samples in order, at the last part's rate (24000 Hz without
// parts); one copy. A failure of the sequence passes on.
QCoro::Task<VoiceAudio> joinParts(QCoro::AsyncGenerator<VoiceAudio> parts);

// The audio from `offset` on (unchanged under 1 µs); the first kept sample is
// offset × rate / 1,000,000, clamped to the clip.
VoiceAudio _from(const VoiceAudio &audio, std::chrono::microseconds offset);

} // namespace tolvi::voices
