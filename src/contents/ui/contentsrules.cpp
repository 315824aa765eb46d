/*
 * Turns contents state into plain values for display or further action: labels, insertion places,
 * drag outcomes, audio marks and diff segments. The functions are free and keep nothing between
 * calls, so the result rests on the arguments and the data they refer to. Two pairs build on each
 * other: the place chosen by placement decides the wording of newSceneLabel, and itemSegments
 * diffs the texts that itemTexts extracts from a change.
 */
#include "contentsrules.h"

#include "data/typeprofile.h"

#include <algorithm>

namespace tolvi::contents::ui {

using format::BinderNode;
using format::FlatNode;
using format::NodeKind;

ProjectWords projectWords(const std::optional<format::ProjectMeta> &meta)
{
    const data::TypeProfile &profile = data::TypeProfile::of(meta ? meta->type : format::ProjectType::Novel);
    // The emptiness check must come first, since last() needs a non-empty list.
    return {profile.folderWords.isEmpty() ? QStringLiteral("folder") : profile.folderWords.last().toLower(),
            profile.leafWord.toLower()};
}

// Tries the focused folder, then the open document, then the draft's last folder, and finally the
// draft itself. Without a structure the result is empty.
Placement placement(const BinderState &state, const std::optional<QString> &openDocId)
{
    if (!state.structure)
        return {};
    const format::Structure &tree = *state.structure;
    if (state.focusFolderId) {
        const auto folder = tree.find(*state.focusFolderId);
        // A focused folder that has been deleted or moved to the trash is passed over, and the
        // next choices apply.
        if (folder && !tree.isInTrash(folder->id))
            return {std::nullopt, folder->id, folder->title};
    }
    if (openDocId && tree.find(*openDocId) && tree.isInDraft(*openDocId))
        return {*openDocId, std::nullopt, std::nullopt};
    const BinderNode &draft = tree.draft();
    // Walks backwards over the draft's direct children, so the last top-level folder wins; nested
    // folders are not searched.
    for (auto it = draft.children.crbegin(); it != draft.children.crend(); ++it)
        if (it->kind == NodeKind::Folder)
            return {std::nullopt, it->id, std::nullopt};
    return {std::nullopt, draft.id, std::nullopt};
}

QString newSceneLabel(const ProjectWords &words, const Placement &placement)
{
    if (placement.focusedFolder)
        return QStringLiteral("New %1 in %2").arg(words.leaf, *placement.focusedFolder);
    return QStringLiteral("New ") + words.leaf;
}

// Both indexes count visible rows, while the request carries a position among siblings. Landing on
// a row with another parent, even a child of a sibling folder, counts as crossing folders.
DragOutcome dragEnd(const QList<FlatNode> &rows, int oldIndex, int newIndex)
{
    if (rows.isEmpty() || oldIndex < 0 || oldIndex >= rows.size())
        return std::monostate{};
    const FlatNode &dragged = rows.at(oldIndex);
    // The earlier empty check keeps the upper bound at 0 or more, as std::clamp requires. A drop
    // past the end lands on the last row.
    const FlatNode &target = rows.at(std::clamp(newIndex, 0, int(rows.size()) - 1));
    if (target.parentId != dragged.parentId)
        return DragAcrossFolders{};
    if (target.index == dragged.index)
        return std::monostate{};
    // Moving down asks for the slot after the target, moving up for the target's own: sibling 1
    // dropped on 3 gives 4, while 3 dropped on 1 gives 1.
    return BinderReorderRequested{dragged.node.id, target.index + (dragged.index < target.index ? 1 : 0)};
}

std::pair<double, double> staggerInterval(int index, int count)
{
    // Later rows start earlier: with four rows, index 3 runs from 0 to 0.6 and index 0 from 0.6 to
    // 1, its end capped. Adding 1 to the divisor avoids division by zero when count is 0.
    const double begin = double(count - index - 1) / double(count + 1);
    return {begin, std::min(1.0, begin + 0.6)};
}

// The scene being rendered takes precedence over the queue, and the queue over finished counts.
AudioMarkView audioMark(const narration::AudioPrerendererState &state, const QString &id)
{
    if (state.sceneId == id)
        return {AudioMarkKind::Rendering, QStringLiteral("Rendering its audio now")};
    if (state.queued.contains(id))
        return {AudioMarkKind::Queued, QStringLiteral("Its audio is next")};
    const auto it = state.scenes.constFind(id);
    // Without the total check, a scene with 0 of 0 done would pass the equality test below and
    // show as rendered.
    if (it == state.scenes.constEnd() || it->total == 0 || it->done == 0)
        return {};
    if (it->done == it->total)
        return {AudioMarkKind::Rendered, QStringLiteral("Audio rendered")};
    return {AudioMarkKind::Partial, QStringLiteral("Audio %1 of %2 rendered").arg(it->done).arg(it->total)};
}

QList<FlatNode> moveToCandidates(const format::Structure &structure, const QStringList &selected)
{
    QList<FlatNode> out;
    for (const FlatNode &row : structure.flatten()) {
        const NodeKind kind = row.node.kind;
        const bool target = kind == NodeKind::Folder || kind == NodeKind::DraftRoot
                            || kind == NodeKind::FrontMatterRoot || kind == NodeKind::BackMatterRoot
                            || kind == NodeKind::ResearchRoot;
        if (target && !structure.isInTrash(row.node.id) && !selected.contains(row.node.id))
            out.append(row);
    }
    return out;
}

QString rowTitle(const BinderNode &node)
{
    // Counts direct children only, so a trashed folder adds one whatever it holds.
    if (node.kind == NodeKind::TrashRoot && !node.children.isEmpty())
        return QStringLiteral("%1 (%2)").arg(node.title).arg(node.children.size());
    return node.title;
}

QString emptyTrashQuestion(int count)
{
    return QStringLiteral("%1 %2 will be removed from the project. A snapshot is taken first, so you can still get "
                          "them back from History.")
        .arg(count)
        .arg(count == 1 ? QStringLiteral("item") : QStringLiteral("items"));
}

QString applyLabel(int accepted, bool applying)
{
    if (applying)
        return QStringLiteral("Applying…");
    return QStringLiteral("Apply %1 %2").arg(accepted).arg(accepted == 1 ? QStringLiteral("change")
                                                                         : QStringLiteral("changes"));
}

QString appliedNotice(int applied)
{
    return QStringLiteral("Applied %1 %2").arg(applied).arg(applied == 1 ? QStringLiteral("change")
                                                                         : QStringLiteral("changes"));
}

QString acceptedCount(int accepted, int total)
{
    return QStringLiteral("%1 of %2 accepted").arg(accepted).arg(total);
}

// A missing "before" marks a pure insertion; a missing "after" means the change has no text to
// show. The casts rely on kind() matching the item's concrete class.
ItemTexts itemTexts(const data::ChangesetItem &item)
{
    using data::ChangeKind;
    switch (item.kind()) {
    case ChangeKind::TextEdit: {
        const auto &edit = static_cast<const data::TextEditItem &>(item);
        return {edit.expected, edit.newText()};
    }
    case ChangeKind::InsertParagraphs:
        return {std::nullopt, static_cast<const data::InsertParagraphsItem &>(item).paragraphs.join(u'\n')};
    case ChangeKind::CodexUpdate: {
        const auto &update = static_cast<const data::CodexUpdateItem &>(item);
        return {update.expected, update.text};
    }
    case ChangeKind::CodexEntry: {
        const auto &entry = static_cast<const data::CodexEntryItem &>(item);
        // A created entry has nothing to compare with, so its expected text is left out.
        if (entry.op == data::CodexEntryOp::Create)
            return {std::nullopt, entry.text};
        return {entry.expected, entry.text};
    }
    default: // label and status changes, mind map edits: no text
        break;
    }
    return {};
}

QList<DiffSegment> itemSegments(const data::ChangesetItem &item)
{
    const ItemTexts texts = itemTexts(item);
    // A blank insertion yields no segments, but a blank replacement of existing text still goes to
    // the diff, so that the removal can show.
    if (!texts.after || (!texts.before && texts.after->trimmed().isEmpty()))
        return {};
    if (!texts.before)
        return {{DiffOp::Added, *texts.after}};
    return diffWords(*texts.before, *texts.after);
}

} // namespace tolvi::contents::ui
