#pragma once

#include "contents/binderbloc.h"
#include "contents/worddiff.h"
#include "data/changeset.h"
#include "format/projectmeta.h"
#include "format/structure.h"
#include "narration/audioprerendererport.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>
#include <variant>

// The Contents tab's and the review's decisions, apart from their widgets so
// that they can be checked without a window.
namespace tolvi::contents::ui {

// The project type's words in lower case: its innermost folder word and its
// leaf word ("chapter" and "scene" for a novel). A novel without meta.
struct ProjectWords
{
    QString folder;
    QString leaf;
};
ProjectWords projectWords(const std::optional<format::ProjectMeta> &meta);

// Where a new scene goes: last into a folder (`parentId`) or right after a
// document (`afterId`). `focusedFolder` holds the folder's title when the
// writer's focused folder takes it, which the new-scene action then names.
struct Placement
{
    std::optional<QString> afterId;
    std::optional<QString> parentId;
    std::optional<QString> focusedFolder;

    bool operator==(const Placement &) const = default;
};
Placement placement(const BinderState &state, const std::optional<QString> &openDocId);

// "New scene in <folder>" when the placement names the focused folder.
QString newSceneLabel(const ProjectWords &words, const Placement &placement);

// What the end of a drag in move mode asks for: nothing, a reorder, or the
// hint that dragging stays within a folder.
struct DragAcrossFolders
{
    bool operator==(const DragAcrossFolders &) const = default;
};
using DragOutcome = std::variant<std::monostate, BinderReorderRequested, DragAcrossFolders>;
// `rows` are the tree's rows; the new index is clamped to them.
DragOutcome dragEnd(const QList<format::FlatNode> &rows, int oldIndex, int newIndex);

inline constexpr QStringView dragHint = u"Drag reorders within a folder. Use ⇤ ⇥ or Move to… to change folders.";

// The part of the dial's animation that action `index` (0 at the top) of
// `count` runs in: it starts later the higher it stands.
std::pair<double, double> staggerInterval(int index, int count);

// Which row of the audio mark's table holds for a scene, and its tooltip.
enum class AudioMarkKind { None, Rendering, Queued, Rendered, Partial };
struct AudioMarkView
{
    AudioMarkKind kind = AudioMarkKind::None;
    QString tooltip;

    bool operator==(const AudioMarkView &) const = default;
};
AudioMarkView audioMark(const narration::AudioPrerendererState &state, const QString &id);

// The folders and the draft, matter and research roots a selection can move
// into, in tree order: nothing in the trash, nothing selected.
QList<format::FlatNode> moveToCandidates(const format::Structure &structure, const QStringList &selected);

// The title a row shows: the trash root with children counts them.
QString rowTitle(const format::BinderNode &node);
QString emptyTrashQuestion(int count);

// The review's texts.
QString applyLabel(int accepted, bool applying);
QString appliedNotice(int applied);
QString acceptedCount(int accepted, int total);
inline constexpr QStringView cutOffSentence =
    u"The reply was cut off at its length limit, so this stops early. You can apply what came through as it is, "
    u"or raise Longest reply in Settings ▸ AI and Try again.";
inline constexpr QStringView costCapSentence = u"Incomplete: stopped at your cost cap";

// The text before and after an item, and the segments its card shows:
// none, one addition, or the word difference.
struct ItemTexts
{
    std::optional<QString> before;
    std::optional<QString> after;
};
ItemTexts itemTexts(const data::ChangesetItem &item);
QList<DiffSegment> itemSegments(const data::ChangesetItem &item);

} // namespace tolvi::contents::ui
