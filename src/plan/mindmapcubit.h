#pragma once

#include "common/state/cubit.h"
#include "common/state/subscription.h"
#include "common/state/turns.h"
#include "data/planrepository.h"
#include "data/projectsession.h"
#include "format/mindmapnode.h"
#include "format/plannoteref.h"

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tolvi::plan {

struct MindMapState
{
    bool loading = true;
    std::optional<format::MindMapNode> root;
    QSet<QString> collapsed;
    std::optional<QString> selected;
    std::optional<QString> error;
    int revision = 0;

    template<typename T>
    using Clear = std::optional<std::function<std::optional<T>()>>;

    // Keeps `loading` and `error`; every copy raises `revision`, so each
    // published state differs from the one before even for an equal tree.
    MindMapState copyWith(Clear<format::MindMapNode> newRoot = std::nullopt,
                          std::optional<QSet<QString>> newCollapsed = std::nullopt,
                          Clear<QString> newSelected = std::nullopt) const;

    // The outline's rows: pre-order from the root at depth 0; a collapsed
    // idea is listed, its descendants are not.
    QList<QPair<format::MindMapNode, int>> visibleRows() const;

    bool operator==(const MindMapState &) const = default;
};

// The open project's mind map. Every edit saves the whole tree through the
// repository under its label (the snapshot's note) and publishes after the
// save.
//
// Edits and loads run one at a time in call order: each computes its tree
// from the state when its turn comes, because the save waits for the library
// database and a second edit started meanwhile would otherwise start from the
// old tree and drop the first. A failed save fails only its own caller; an
// edit queued while another project was opened saves nothing. Collapsing and
// selecting are view state and act at once.
class MindMapCubit : public Cubit<MindMapState>
{
public:
    MindMapCubit(data::PlanRepository &repository, data::ProjectSession &session);
    ~MindMapCubit() override;

    QCoro::Task<void> load();

    QCoro::Task<void> start(QString text);
    QCoro::Task<QString> addChild(QString parentId, QString text, bool first = false,
                                  std::optional<QString> id = std::nullopt);
    QCoro::Task<QString> addSibling(QString ideaId, QString text, std::optional<QString> id = std::nullopt);
    QCoro::Task<void> editText(QString ideaId, QString text);
    QCoro::Task<void> deleteNode(QString ideaId);
    QCoro::Task<void> indent(QString ideaId);
    QCoro::Task<void> outdent(QString ideaId);
    QCoro::Task<void> moveUp(QString ideaId);
    QCoro::Task<void> moveDown(QString ideaId);
    QCoro::Task<std::optional<QString>> wrap(QString ideaId, QString text);
    QCoro::Task<bool> moveTo(QString ideaId, QString newParentId);
    QCoro::Task<bool> moveNextTo(QString ideaId, QString anchorId, bool after);
    QCoro::Task<void> undoMove();
    QCoro::Task<void> link(QString ideaId, format::MindMapLink link);
    QCoro::Task<QString> pinNote(QString parentId, format::PlanNoteRef note);

    void toggleCollapsed(const QString &ideaId);
    void select(const QString &ideaId);

    void close() override;

    // What an edit does to the state its turn finds; none when it does nothing.
    struct Change
    {
        std::optional<format::MindMapNode> tree;
        QString label;
        std::optional<QString> select;  // none keeps the selection
        std::optional<QString> expand;  // shown after the save when collapsed
        bool rememberForUndo = false;
    };
    using Planner = std::function<std::optional<Change>(const MindMapState &)>;

private:
    QCoro::Task<bool> _run(Planner planner);
    QCoro::Task<void> _loadNow();
    void loadInBackground();
    std::optional<QString> openProjectId() const;

    data::PlanRepository &m_repository;
    data::ProjectSession &m_session;
    Subscription m_projectSubscription;
    std::optional<QString> m_loadedProjectId;
    Turns m_turns;
    // The tree before the last move or grouping, with the project it was
    // taken in, and the tree this holder last published for a project.
    std::optional<format::MindMapNode> m_undoTree;
    std::optional<QString> m_undoProjectId;
    std::optional<format::MindMapNode> m_publishedRoot;
};

} // namespace tolvi::plan
