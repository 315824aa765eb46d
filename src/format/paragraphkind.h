#pragma once

#include <QStringView>

#include <iosfwd>
#include <iterator>
#include <optional>

class QDebug;

namespace tolvi::format {

// The position is part of the contract: the heading kinds' indexes equal their
// levels, and the Fountain codec relies on that.
enum class ParagraphKind {
    Body,
    Heading1,
    Heading2,
    Heading3,
    SceneBreak,
    SceneHeading,
    Action,
    Character,
    Dialogue,
    Parenthetical,
    Transition,
    Shot,
};

struct ParagraphKindInfo
{
    ParagraphKind kind;
    QStringView wire;
};

// Wire names are stored in files and must never change.
inline constexpr ParagraphKindInfo paragraphKinds[] = {
    {ParagraphKind::Body, u"body"},
    {ParagraphKind::Heading1, u"heading1"},
    {ParagraphKind::Heading2, u"heading2"},
    {ParagraphKind::Heading3, u"heading3"},
    {ParagraphKind::SceneBreak, u"sceneBreak"},
    {ParagraphKind::SceneHeading, u"sceneHeading"},
    {ParagraphKind::Action, u"action"},
    {ParagraphKind::Character, u"character"},
    {ParagraphKind::Dialogue, u"dialogue"},
    {ParagraphKind::Parenthetical, u"parenthetical"},
    {ParagraphKind::Transition, u"transition"},
    {ParagraphKind::Shot, u"shot"},
};
static_assert(std::size(paragraphKinds) == 1 + int(ParagraphKind::Shot));
static_assert([] {
    for (int i = 0; i < int(std::size(paragraphKinds)); ++i) {
        if (int(paragraphKinds[i].kind) != i)
            return false;
    }
    return true;
}(), "paragraphKinds is indexed by kind");

QStringView wireName(ParagraphKind kind);
// Exact, case-sensitive match of a wire name; nothing for any other text.
std::optional<ParagraphKind> paragraphKindFromWire(QStringView wire);

constexpr bool isHeading(ParagraphKind kind)
{
    return kind == ParagraphKind::Heading1 || kind == ParagraphKind::Heading2
        || kind == ParagraphKind::Heading3;
}
// sceneHeading to shot: the kinds of screenplays and stage plays.
constexpr bool isScriptKind(ParagraphKind kind)
{
    return int(kind) >= int(ParagraphKind::SceneHeading);
}

inline size_t qHash(ParagraphKind kind, size_t seed = 0) noexcept
{
    return size_t(int(kind)) ^ seed;
}

// "ParagraphKind.body"
QString debugText(ParagraphKind kind);
QDebug operator<<(QDebug debug, ParagraphKind kind);
std::ostream &operator<<(std::ostream &out, ParagraphKind kind);

} // namespace tolvi::format
