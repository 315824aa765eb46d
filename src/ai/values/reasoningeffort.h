#pragma once

#include <QString>
#include <QStringView>

#include <iterator>

namespace tolvi::ai {

// The writer's "Thinking" setting; stored by its wire name.
enum class ReasoningEffort { None, Low, Medium, High };

struct ReasoningEffortInfo
{
    ReasoningEffort effort;
    QStringView name;
    const char *label;
    // Reply tokens a reasoning model gets on top of the request's budget.
    int extraTokens;
};

inline constexpr ReasoningEffortInfo reasoningEfforts[] = {
    {ReasoningEffort::None, u"none", "Off", 0},
    {ReasoningEffort::Low, u"low", "Low", 2048},
    {ReasoningEffort::Medium, u"medium", "Medium", 8192},
    {ReasoningEffort::High, u"high", "High", 16384},
};
static_assert(std::size(reasoningEfforts) == 1 + int(ReasoningEffort::High));

inline QStringView name(ReasoningEffort effort) { return reasoningEfforts[int(effort)].name; }
inline QString label(ReasoningEffort effort) { return QString::fromUtf8(reasoningEfforts[int(effort)].label); }
inline int reasoningExtraTokens(ReasoningEffort effort) { return reasoningEfforts[int(effort)].extraTokens; }

// Exact, case-sensitive name; anything else (the empty text included) is Low.
inline ReasoningEffort reasoningEffortFromName(QStringView name)
{
    for (const ReasoningEffortInfo &info : reasoningEfforts)
        if (info.name == name)
            return info.effort;
    return ReasoningEffort::Low;
}

} // namespace tolvi::ai
