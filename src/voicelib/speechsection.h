#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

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

// The speech settings show two sections that belong to other subsystems: the
// microphone (dictation) and the background rendering switch (narration). Each
// owner registers its factory in the root's Providers; until one does, the
// screen leaves that place empty.
struct MicrophoneSectionFactory
{
    std::function<QWidget *(QWidget *parent)> make;
};

struct PrerenderTileFactory
{
    std::function<QWidget *(QWidget *parent)> make;
};

} // namespace tolvi::voicelib
