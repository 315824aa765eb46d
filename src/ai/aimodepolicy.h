#pragma once

#include "ai/values/aimode.h"

#include <QString>
#include <QStringView>

namespace tolvi::ai {

// The engine's own copy of the mode: prompts, tools and reply checks take
// this type, so the engine does not depend on how the settings spell it.
enum class AiModePolicy { Off, Editing, Full };

inline AiModePolicy policyFor(AiMode mode)
{
    switch (mode) {
    case AiMode::Off:
        return AiModePolicy::Off;
    case AiMode::Editing:
        return AiModePolicy::Editing;
    case AiMode::Full:
        return AiModePolicy::Full;
    }
    return AiModePolicy::Off;
}

inline QStringView name(AiModePolicy mode)
{
    return name(AiMode(int(mode)));
}

// "AiModePolicy." and the member's name.
inline QString toString(AiModePolicy mode)
{
    return QStringLiteral("AiModePolicy.") + name(mode).toString();
}

} // namespace tolvi::ai
