#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tolvi::ai {

// What a brief of the book is written from: the plan notes, the codex and
// the outline of the manuscript, collected once.
struct BriefParts
{
    struct Note
    {
        QString title;
        QString text;
    };
    struct Entry
    {
        QString kind;
        // The name, " (also …)" with the aliases, and " [id]".
        QString heading;
        QString body;
    };
    struct OutlineNode
    {
        int depth = 0;
        // The title and " [id]".
        QString heading;
        QString synopsis;
    };
    QList<Note> notes;
    // In codex order.
    QList<Entry> entries;
    // Parents before children.
    QList<OutlineNode> outline;
};

// The brief with every text cut to `cutLength` characters.
QString writeBrief(const BriefParts &parts, qsizetype cutLength);
// The brief uncut, or cut ever shorter (1200, 600, 300) while it is longer
// than the limit; after 300 it stands as it is. None when empty.
std::optional<QString> sizedBrief(const BriefParts &parts);

inline constexpr qsizetype briefLimit = 240000;

} // namespace tolvi::ai
