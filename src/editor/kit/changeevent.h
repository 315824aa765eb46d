#pragma once

#include "document.h"

#include <QList>
#include <QString>

#include <optional>

namespace tolvi::editor::kit {

enum class SelectionChangeType { PlaceCaret, ExpandSelection, ClearSelection, Other };
enum class SelectionReason { UserInteraction, ContentChange };

// One change a command made. A view updates the blocks named by nodeId; a
// DocumentReset (after undo or redo) is followed by one event per node that
// was inserted, removed or changed by it.
struct ChangeEvent
{
    enum class Kind {
        TextInserted, // nodeId, offset, text (without attributions)
        TextDeleted, // nodeId, offset, text (what was removed)
        NodeChanged, // nodeId
        NodeInserted, // nodeId, offset = index
        NodeRemoved, // nodeId, offset = former index
        SelectionChanged, // oldSelection, newSelection, changeType, reason
        ComposingRegionChanged, // oldRegion, newRegion
        DocumentReset,
    };
    Kind kind = Kind::NodeChanged;
    QString nodeId;
    int offset = 0;
    QString text;
    std::optional<DocumentSelection> oldSelection;
    std::optional<DocumentSelection> newSelection;
    SelectionChangeType changeType = SelectionChangeType::Other;
    SelectionReason reason = SelectionReason::UserInteraction;
    std::optional<DocumentRange> oldRegion;
    std::optional<DocumentRange> newRegion;

    bool isSelectionOrComposing() const
    {
        return kind == Kind::SelectionChanged || kind == Kind::ComposingRegionChanged;
    }
    bool operator==(const ChangeEvent &) const = default;

    static ChangeEvent textInserted(QString nodeId, int offset, QString text)
    {
        ChangeEvent e;
        e.kind = Kind::TextInserted;
        e.nodeId = std::move(nodeId);
        e.offset = offset;
        e.text = std::move(text);
        return e;
    }
    static ChangeEvent textDeleted(QString nodeId, int offset, QString text)
    {
        ChangeEvent e = textInserted(std::move(nodeId), offset, std::move(text));
        e.kind = Kind::TextDeleted;
        return e;
    }
    static ChangeEvent node(Kind kind, QString nodeId, int index = 0)
    {
        ChangeEvent e;
        e.kind = kind;
        e.nodeId = std::move(nodeId);
        e.offset = index;
        return e;
    }
};

} // namespace tolvi::editor::kit
