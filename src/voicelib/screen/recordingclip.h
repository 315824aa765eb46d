#pragma once

#include "voices/voiceaudio.h"

#include <QString>

namespace tolvi::voicelib {

// A recording or a picked WAV file held by the voice screen until it is used:
// the loudness-normalised audio and its name ("Recording" for one recorded on
// the screen, else the file's name). Two clips are the same only when their
// samples are: every recording cut at the length limit has the same name and
// length, and a second one must not pass for the first.
struct RecordingClip
{
    voices::VoiceAudio audio;
    QString name;

    bool operator==(const RecordingClip &other) const
    {
        return name == other.name && audio.samples().size() == other.audio.samples().size()
            && audio.samples() == other.audio.samples();
    }
};

} // namespace tolvi::voicelib
