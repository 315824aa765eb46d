#pragma once

#include "plan/mindmapcubit.h"

#include "format/mindmapnode.h"

#include <QCoroTask>
#include <QString>
#include <QStringView>

#include <iterator>
#include <optional>

class QWidget;

namespace tolvi::plan {

// The choices of an idea's actions sheet.
enum class NodeAction { Flesh, Child, Sibling, Edit, MoveUnder, Wrap, Up, Down, Indent, Outdent, Link, Pin, Delete };

struct NodeActionInfo
{
    NodeAction action;
    QStringView word;
};
inline constexpr NodeActionInfo nodeActions[] = {
    {NodeAction::Flesh, u"flesh"},     {NodeAction::Child, u"child"},     {NodeAction::Sibling, u"sibling"},
    {NodeAction::Edit, u"edit"},       {NodeAction::MoveUnder, u"moveUnder"}, {NodeAction::Wrap, u"wrap"},
    {NodeAction::Up, u"up"},           {NodeAction::Down, u"down"},       {NodeAction::Indent, u"indent"},
    {NodeAction::Outdent, u"outdent"}, {NodeAction::Link, u"link"},       {NodeAction::Pin, u"pin"},
    {NodeAction::Delete, u"delete"},
};
static_assert(std::size(nodeActions) == 1 + int(NodeAction::Delete));

// The context every function here reads through `view`'s Providers: the
// MindMapCubit, the PlanNotesCubit, the ProjectSession, the SettingsCubit
// (for the AI mode; without one the AI is taken as off), the AI request
// holder (for fleshing out) and the EditorBloc (for links); the router is
// the view's. A choice made in a sheet or a prompt is carried out only while
// `view` is still shown. Failures of the edits show as snack bars.

// The actions sheet of `idea` ("mm.fleshOut", "mm.addChild", …), then the
// chosen action. Completes once the action has been carried out, or at once
// when the sheet closed without a choice.
QCoro::Task<void> showNodeActions(QWidget *view, format::MindMapNode idea, MindMapState state);
// The sheet alone: the choice, or none when closed without one.
QCoro::Task<std::optional<NodeAction>> pickNodeAction(QWidget *view, format::MindMapNode idea, bool isRoot, bool aiOn);

// The new-parent picker: every idea of `root` in pre-order (collapsed ones
// included) but `idea` and its subtree, the current parent shown as "Already
// here" and disabled. The chosen idea's id, or none.
QCoro::Task<std::optional<QString>> pickNewParent(QWidget *view, format::MindMapNode idea, format::MindMapNode root);
// The link picker: the plan notes, then the draft's documents. The chosen
// link, or none.
QCoro::Task<std::optional<format::MindMapLink>> pickLink(QWidget *view, format::MindMapNode idea);

// The editor's document id of a link: "note:" or "codex:" and the target,
// the target itself for a binder link.
QString linkDocumentId(const format::MindMapLink &link);
// Opens the linked document in the editor and goes to "/write".
void openLink(QWidget *view, const format::MindMapLink &link);

// Moves an idea under a new parent or next to an anchor; when it moved, a
// snack bar names the texts as they were, with "Undo".
QCoro::Task<void> moveIdea(QWidget *view, QString ideaId, QString newParentId);
QCoro::Task<void> moveIdeaNextTo(QWidget *view, QString ideaId, QString anchorId, bool after);

} // namespace tolvi::plan
