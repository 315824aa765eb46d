#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tolvi::editor {

struct FlatNode
{
    QString nodeId;
    int start = 0;
    int length = 0;
    bool operator==(const FlatNode &) const = default;
};

// The whole document as one text: paragraphs joined by "\n", line breaks
// inside a paragraph as U+2028, live dictation text left out. Offsets are
// UTF-16 code units; selStart/selEnd are set only for a non-collapsed
// selection.
struct FlatView
{
    QString text;
    int caret = 0;
    std::optional<int> selStart;
    std::optional<int> selEnd;
    QList<FlatNode> nodes;
    bool operator==(const FlatView &) const = default;
};

} // namespace tolvi::editor
