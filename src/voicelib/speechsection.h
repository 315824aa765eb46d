#pragma once

#include <QString>

#include <optional>

namespace tolvi::voicelib {

// The sections of the speech settings that other screens open directly.
enum class SpeechSection { Dictation, ReadAloud };

// The section of that name ("dictation", "readAloud"); any other text, or
// none, names no section and the settings open at their start.
inline std::optional<SpeechSection> speechSectionNamed(const std::optional<QString> &name)
{
    if (name == QStringLiteral("dictation"))
        return SpeechSection::Dictation;
    if (name == QStringLiteral("readAloud"))
        return SpeechSection::ReadAloud;
    return std::nullopt;
}

} // namespace tolvi::voicelib
