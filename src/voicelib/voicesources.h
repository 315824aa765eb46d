#pragma once

#include "voicelib/stores/voicelibraryport.h"

#include "voices/voiceaudio.h"

#include <QString>

#include <memory>
#include <variant>

namespace tolvi::voicelib {

// What the speaker-voice assigner writes into a voice library when the writer
// keeps a candidate for a subject or saves it to My voices.

// A voice that exists only on the screen: saved as a new voice with this clip.
struct NewSource
{
    QString name;
    QString description;
    QString transcript;
    voices::VoiceAudio audio;
    qint64 seed = 0;

    bool operator==(const NewSource &) const = default;
};

// An existing saved voice, copied unless it already is the subject's voice in
// the same library.
struct SavedSource
{
    SavedVoice voice;
    std::shared_ptr<VoiceLibraryPort> library;

    bool operator==(const SavedSource &) const = default;
};

// A built-in voice, used by its id and never copied.
struct BuiltinSource
{
    QString id;

    bool operator==(const BuiltinSource &) const = default;
};

using VoiceSource = std::variant<NewSource, SavedSource, BuiltinSource>;

} // namespace tolvi::voicelib
