#pragma once

#include <QString>
#include <QStringView>

#include <iterator>

namespace tolvi::ai {

// The writer's "Longest reply" setting; stored by its wire name.
enum class AiReplyLength { Short, Long, VeryLong, Maximum };

struct AiReplyLengthInfo
{
    AiReplyLength length;
    QStringView name;
    const char *label;
    // Reply tokens; 0 for Maximum, which takes the model's own limit.
    int tokens;
};

inline constexpr AiReplyLengthInfo aiReplyLengths[] = {
    {AiReplyLength::Short, u"short", "Short", 2048},
    {AiReplyLength::Long, u"long", "Long", 6000},
    {AiReplyLength::VeryLong, u"veryLong", "Very long", 16000},
    {AiReplyLength::Maximum, u"maximum", "Model maximum", 0},
};
static_assert(std::size(aiReplyLengths) == 1 + int(AiReplyLength::Maximum));

inline QStringView name(AiReplyLength length) { return aiReplyLengths[int(length)].name; }
inline QString label(AiReplyLength length) { return QString::fromUtf8(aiReplyLengths[int(length)].label); }
inline int tokens(AiReplyLength length) { return aiReplyLengths[int(length)].tokens; }

// Exact, case-sensitive name; anything else is Maximum.
inline AiReplyLength aiReplyLengthFromName(QStringView name)
{
    for (const AiReplyLengthInfo &info : aiReplyLengths)
        if (info.name == name)
            return info.length;
    return AiReplyLength::Maximum;
}

} // namespace tolvi::ai
