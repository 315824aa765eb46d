#pragma once

#include "common/state/bloc.h"
#include "common/state/subscription.h"
#include "common/state/turns.h"
#include "data/binderrepository.h"
#include "data/projectsession.h"
#include "editor/port/editordocumentport.h"
#include "format/projectmeta.h"
#include "format/structure.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace tolvi::contents {

// One message for the screen. `id` grows with every message of a holder, so
// the same text twice is two messages.
struct BinderMessage
{
    QString text;
    bool undoable = false;
    int id = 0;

    bool operator==(const BinderMessage &) const = default;
};

enum class MoveDirection { Up, Down, Indent, Outdent };

struct BinderState
{
    std::optional<format::Structure> structure;
    std::optional<format::ProjectMeta> meta;
    QSet<QString> expanded;
    QStringList selected; // a set that keeps the order of selection
    bool moveMode = false;
    std::optional<BinderMessage> message;
    std::optional<QString> lastCreatedId;
    std::optional<QString> focusFolderId;

    template<typename T>
    using Clear = std::optional<std::function<std::optional<T>()>>;

    // Fields left out keep their values; the three clearable ones take a
    // function that yields the new value, so "set to none" stays distinct
    // from "unchanged".
    BinderState copyWith(std::optional<std::optional<format::Structure>> newStructure = std::nullopt,
                         std::optional<std::optional<format::ProjectMeta>> newMeta = std::nullopt,
                         std::optional<QSet<QString>> newExpanded = std::nullopt,
                         std::optional<bool> newMoveMode = std::nullopt,
                         std::optional<QStringList> newSelected = std::nullopt,
                         Clear<BinderMessage> newMessage = std::nullopt,
                         Clear<QString> newLastCreatedId = std::nullopt,
                         Clear<QString> newFocusFolderId = std::nullopt) const;

    // The rows the tree shows: roots in order, and the children of every
    // expanded node (text documents included) one level deeper.
    QList<format::FlatNode> visibleRows() const;

    bool operator==(const BinderState &) const = default;
};

// True when at least one selected node can move one place up (or down)
// among its siblings; roots and ids not in the tree never qualify.
bool canMoveVertically(const format::Structure &structure, const QStringList &selected, bool up);

struct BinderStarted
{
    bool operator==(const BinderStarted &) const = default;
};
// Sent by the holder itself for every value the session publishes.
struct BinderProjectChanged
{
    std::optional<data::OpenProject> project;
    bool operator==(const BinderProjectChanged &) const = default;
};
struct BinderToggleExpanded
{
    QString id;
    bool operator==(const BinderToggleExpanded &) const = default;
};
struct BinderRevealRequested
{
    QString id;
    bool operator==(const BinderRevealRequested &) const = default;
};
struct BinderMoveModeEntered
{
    QString id;
    bool operator==(const BinderMoveModeEntered &) const = default;
};
struct BinderMoveModeExited
{
    bool operator==(const BinderMoveModeExited &) const = default;
};
struct BinderSelectionToggled
{
    QString id;
    bool operator==(const BinderSelectionToggled &) const = default;
};
struct BinderMoveRequested
{
    MoveDirection direction = MoveDirection::Up;
    bool operator==(const BinderMoveRequested &) const = default;
};
struct BinderMoveToRequested
{
    QString targetId;
    bool operator==(const BinderMoveToRequested &) const = default;
};
struct BinderReorderRequested
{
    QString id;
    int index = 0;
    bool operator==(const BinderReorderRequested &) const = default;
};
// No ids: the selection.
struct BinderTrashRequested
{
    std::optional<QStringList> ids;
    bool operator==(const BinderTrashRequested &) const = default;
};
struct BinderPutBackRequested
{
    QString id;
    bool operator==(const BinderPutBackRequested &) const = default;
};
struct BinderEmptyTrashRequested
{
    bool operator==(const BinderEmptyTrashRequested &) const = default;
};
struct BinderMergeRequested
{
    bool operator==(const BinderMergeRequested &) const = default;
};
struct BinderNewDocumentRequested
{
    std::optional<QString> afterId;
    std::optional<QString> parentId;
    std::optional<QString> title;
    bool operator==(const BinderNewDocumentRequested &) const = default;
};
struct BinderNewFolderRequested
{
    QString parentId;
    QString title;
    bool operator==(const BinderNewFolderRequested &) const = default;
};
struct BinderFolderFocused
{
    std::optional<QString> folderId;
    bool operator==(const BinderFolderFocused &) const = default;
};
// A function has no equality, so neither has this event.
struct BinderNodeUpdated
{
    QString id;
    std::function<format::BinderNode(const format::BinderNode &)> update;
};
struct BinderUndoRequested
{
    bool operator==(const BinderUndoRequested &) const = default;
};
struct BinderCreatedConsumed
{
    bool operator==(const BinderCreatedConsumed &) const = default;
};

using BinderEvent =
    std::variant<BinderStarted, BinderProjectChanged, BinderToggleExpanded, BinderRevealRequested,
                 BinderMoveModeEntered, BinderMoveModeExited, BinderSelectionToggled, BinderMoveRequested,
                 BinderMoveToRequested, BinderReorderRequested, BinderTrashRequested, BinderPutBackRequested,
                 BinderEmptyTrashRequested, BinderMergeRequested, BinderNewDocumentRequested, BinderNewFolderRequested,
                 BinderFolderFocused, BinderNodeUpdated, BinderUndoRequested, BinderCreatedConsumed>;

// The binder's one state holder: view state over the session's tree, the
// ordering of multi-item moves, one-step undo of the last structural change,
// and the screen's messages. Every change of the tree is one repository call;
// the tree itself comes back through the session's stream.
//
// Events are handled one at a time, in arrival order (the stream's values
// included): a handler that awaits the repository holds back the events after
// it, so the remembered tree and each message belong to one change. A
// StructureException of a tree change becomes a message; other errors (such
// as "No project open") go to onError and leave the state as it was.
// UI thread only.
class BinderBloc : public Bloc<BinderEvent, BinderState>
{
public:
    BinderBloc(editor::EditorDocumentPort &editor, data::BinderRepository &binder, data::ProjectSession &session);
    ~BinderBloc() override;

    // Ends the session subscription, then closes the holder.
    void close() override;

    // Completes once every event added before it has been handled.
    QCoro::Task<void> idle();

    // The last error that reached onError (for the shell's reporting).
    std::function<void(const std::exception &)> errorReporter;

protected:
    void onError(const std::exception &error) override;

private:
    QCoro::Task<void> handle(BinderEvent event);
    QCoro::Task<void> dispatch(const BinderEvent &event);

    QCoro::Task<void> _onStarted();
    void _onProjectChanged(const BinderProjectChanged &event);
    void _onToggleExpanded(const BinderToggleExpanded &event);
    void _onReveal(const BinderRevealRequested &event);
    void _onMoveModeEntered(const BinderMoveModeEntered &event);
    void _onMoveModeExited();
    void _onSelectionToggled(const BinderSelectionToggled &event);
    QCoro::Task<void> _onMove(BinderMoveRequested event);
    QCoro::Task<void> _onMoveTo(BinderMoveToRequested event);
    QCoro::Task<void> _onReorder(BinderReorderRequested event);
    QCoro::Task<void> _onTrash(BinderTrashRequested event);
    QCoro::Task<void> _onPutBack(BinderPutBackRequested event);
    QCoro::Task<void> _onEmptyTrash();
    QCoro::Task<void> _onMerge();
    QCoro::Task<void> _onNewDocument(BinderNewDocumentRequested event);
    QCoro::Task<void> _onNewFolder(BinderNewFolderRequested event);
    void _onFolderFocused(const BinderFolderFocused &event);
    QCoro::Task<void> _onNodeUpdated(BinderNodeUpdated event);
    QCoro::Task<void> _onUndo();
    void _onCreatedConsumed();

    BinderState _fresh() const;
    BinderMessage _msg(const QString &text, bool undoable = false);
    void _remember();
    void _apply(const std::optional<data::OpenProject> &project, bool fresh = false);
    QStringList _inBinderOrder(const QStringList &ids) const;
    // Publishes the refusal's message on the current state.
    void _refused(const format::StructureException &error);

    editor::EditorDocumentPort &m_editor;
    data::BinderRepository &m_binder;
    data::ProjectSession &m_session;
    std::optional<Subscription> m_projectSubscription;
    std::optional<format::Structure> m_remembered;
    int m_messageCount = 0;
    Turns m_turns;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace tolvi::contents
