/*
 * Finds the scene before or after a given one and asks the editor to open it. The draft part of
 * the open project's binder tree is flattened into a list of text document ids, and a step is an
 * offset in that list. The header button and stepScene share this lookup: the button does it once,
 * when it is built, while stepScene does it afresh at each call. Both end in an open request sent
 * to the editor holder.
 */
#include "scenenav.h"

#include "dialogparts.h"
#include "editor/state/editorbloc.h"

#include "common/providers.h"
#include "data/projectsession.h"
#include "shell/ui/homeshell.h"
#include "shell/ui/tolvitheme.h"

namespace tolvi::editor {

namespace {

// Walks the tree in pre-order. Nodes of other kinds are not listed but are still searched, so a
// non-text node holding A (with child A1) and B gives A, A1, B.
void draftOrder(const format::BinderNode &node, QStringList &into)
{
    for (const format::BinderNode &child : node.children) {
        if (child.kind == format::NodeKind::Text)
            into.append(child.id);
        draftOrder(child, into);
    }
}

const format::Structure *openStructure(const QWidget *context)
{
    const Providers *providers = Providers::of(context);
    const auto *session = providers ? providers->find<data::ProjectSession>() : nullptr;
    if (!session || !session->current())
        return nullptr;
    // Points into the session's current project, so callers use it at once and do not keep it.
    return &session->current()->structure;
}

inline constexpr QChar iconChevronLeft = QChar(0xE5CB);

} // namespace

std::optional<QString> neighbourScene(const format::Structure &structure, const QString &docId, int step)
{
    QStringList order;
    for (const format::BinderNode &root : structure.roots()) {
        if (root.kind == format::NodeKind::DraftRoot) {
            draftOrder(root, order);
            break;
        }
    }
    const qsizetype at = order.indexOf(docId);
    // indexOf gives -1 for a document outside the draft; without this test a step of 1 would land
    // on index 0, the first scene.
    if (at < 0)
        return std::nullopt;
    const qsizetype target = at + step;
    // With three scenes, index 2 and step 1 give 3, which is past the end; index 0 and step -1
    // give -1.
    if (target < 0 || target >= order.size())
        return std::nullopt;
    return order[target];
}

void stepScene(QWidget *context, int step)
{
    const Providers *providers = Providers::of(context);
    EditorBloc *bloc = providers ? providers->find<EditorBloc>() : nullptr;
    const format::Structure *structure = openStructure(context);
    if (!bloc || !structure || !bloc->state().docId)
        return;
    const std::optional<QString> target = neighbourScene(*structure, *bloc->state().docId, step);
    if (target)
        bloc->add(EditorOpenRequested{*target, false, std::nullopt, 0.0});
}

SceneStepButton::SceneStepButton(const QString &docId, int step, QWidget *parent) : QToolButton(parent)
{
    const bool next = step >= 0;
    setObjectName(next ? QStringLiteral("write.nextScene") : QStringLiteral("write.prevScene"));
    setAutoRaise(true);
    setFixedSize(40, 40);
    QFont font(shell::materialIconFamily());
    font.setPixelSize(24);
    setFont(font);
    setText(QString(next ? iconChevronRight : iconChevronLeft));
    shell::themeButtonText(this, &shell::TolviColors::ink);

    const format::Structure *structure = openStructure(parent);
    m_neighbour = structure ? neighbourScene(*structure, docId, step) : std::nullopt;
    if (m_neighbour) {
        const std::optional<format::BinderNode> node = structure->find(*m_neighbour);
        const QString title = node ? node->title : QString();
        setToolTip((next ? QStringLiteral("Next: ") : QStringLiteral("Previous: ")) + title
                   + (next ? QStringLiteral(" (Ctrl+Page Down)") : QStringLiteral(" (Ctrl+Page Up)")));
        setEnabled(true);
        setCursor(Qt::PointingHandCursor);
    } else {
        setToolTip(next ? QStringLiteral("This is the last scene") : QStringLiteral("This is the first scene"));
        setEnabled(false);
    }
    setAccessibleName(toolTip());
    connect(this, &QToolButton::clicked, this, [this] {
        const Providers *providers = Providers::of(this);
        EditorBloc *bloc = providers ? providers->find<EditorBloc>() : nullptr;
        if (bloc && m_neighbour)
            bloc->add(EditorOpenRequested{*m_neighbour, false, std::nullopt, 0.0});
    });
}

} // namespace tolvi::editor
