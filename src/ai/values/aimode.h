#pragma once

#include <QString>
#include <QStringView>

#include <iterator>

namespace tolvi::ai {

// How much AI the writer allows; stored in the settings by its wire name.
enum class AiMode { Off, Editing, Full };

struct AiModeInfo
{
    AiMode mode;
    QStringView name;
    const char *label;
    const char *description;
};

inline constexpr AiModeInfo aiModes[] = {
    {AiMode::Off, u"off", "No AI", "Every AI feature is hidden. Nothing leaves your device."},
    {AiMode::Editing, u"editing", "AI editing",
     "An assistant editor: structure, synopses, renames and checks. It never writes your story."},
    {AiMode::Full, u"full", "Full AI",
     "Everything in AI editing, plus drafting and rewriting prose, marked in the margin."},
};
static_assert(std::size(aiModes) == 1 + int(AiMode::Full));

inline QStringView name(AiMode mode) { return aiModes[int(mode)].name; }
inline QString label(AiMode mode) { return QString::fromUtf8(aiModes[int(mode)].label); }
inline QString description(AiMode mode) { return QString::fromUtf8(aiModes[int(mode)].description); }

// The member whose name equals `name` exactly (case-sensitive); anything
// else, the empty text included, is Off, so a fresh install starts without AI.
inline AiMode aiModeFromName(QStringView name)
{
    for (const AiModeInfo &info : aiModes)
        if (info.name == name)
            return info.mode;
    return AiMode::Off;
}

} // namespace tolvi::ai
