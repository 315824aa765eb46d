#pragma once

#include <QString>

#include <variant>

namespace tolvi::voicelib {

// Whose voice the "/voice" screen edits: a codex character, by its entry id.
struct CharacterVoice
{
    QString entryId;

    bool operator==(const CharacterVoice &) const = default;
};

// The project's narrator.
struct NarratorVoice
{
    bool operator==(const NarratorVoice &) const = default;
};

using VoiceSubject = std::variant<CharacterVoice, NarratorVoice>;

} // namespace tolvi::voicelib
