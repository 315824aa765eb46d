#pragma once

#include "voicelib/screen/recordingclip.h"
#include "voicelib/voicecandidates.h"

#include <QList>
#include <QString>

#include <optional>

namespace tolvi::voicelib {

// Where the hear button is: idle, the line being made, or playing.
enum class HearPhase { Idle, Making, Playing };

// What one voice screen shows: the subject's voice as stored, the candidate
// on stage and its reader, the line to hear, My voices, the recording of the
// Recording tab and the outcome of the last action.
struct VoiceScreenState
{
    // The subject's voice and the line to hear are known.
    bool loaded = false;
    // The subject's name.
    std::optional<QString> who;
    // The subject's voice as stored; none without one or when it is gone.
    std::optional<VoiceCandidate> current;
    // The engine kind id stored as the current voice's reader.
    std::optional<QString> currentReadBy;
    // The candidate on stage; none is the subject's no-voice option.
    std::optional<VoiceCandidate> staged;
    // The engine kind id chosen to read the staged voice; none: automatic.
    std::optional<QString> readBy;
    QString line;
    HearPhase hear = HearPhase::Idle;
    // Seconds until the line is ready, while it is made.
    std::optional<int> hearSeconds;
    // The key of the candidate whose sample plays.
    std::optional<QString> playing;
    // My voices in the library's order.
    QList<SavedCandidate> shelf;
    std::optional<RecordingClip> clip;
    // The candidate of the clip and its confirmed words.
    std::optional<FreshCandidate> recording;
    // The last failure, as a sentence.
    std::optional<QString> error;
    // The name the last voice saved to My voices from this screen got.
    std::optional<QString> saved;

    bool operator==(const VoiceScreenState &) const = default;

    // Whether keeping the staged voice would change anything: another
    // candidate than the current one, or another reader of a voice that is
    // not built in.
    bool changed() const;

    // Each set member replaces its field; an empty inner value clears an
    // optional field.
    template<typename T>
    using Reset = std::optional<std::optional<T>>;
    struct Change
    {
        std::optional<bool> loaded;
        Reset<QString> who;
        Reset<VoiceCandidate> current;
        Reset<QString> currentReadBy;
        Reset<VoiceCandidate> staged;
        Reset<QString> readBy;
        std::optional<QString> line;
        std::optional<HearPhase> hear;
        Reset<int> hearSeconds;
        Reset<QString> playing;
        std::optional<QList<SavedCandidate>> shelf;
        Reset<RecordingClip> clip;
        Reset<FreshCandidate> recording;
        Reset<QString> error;
        Reset<QString> saved;
    };
    VoiceScreenState copyWith(const Change &change) const;
};

} // namespace tolvi::voicelib
