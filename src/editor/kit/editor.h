#pragma once

#include "edit.h"
#include "history.h"

#include <QList>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tolvi {
class Clock;
}

namespace tolvi::editor::kit {

// The editor engine: one document and composer, changed only by executing
// requests. Every execution outside an explicit transaction is a transaction
// of its own; at its end the reactions run, the transaction joins the history
// (grouped by the policy) and the change listeners hear all of its changes.
// Undo resets to the nearest checkpoint and replays the recorded commands
// without the undone step. UI thread only; not re-entrant from listeners
// except through execute().
class Editor
{
public:
    struct Config
    {
        // Asked in order before the component's own handlers are appended by
        // whoever builds the list (see defaultRequestHandlers()).
        QList<RequestHandler> handlers;
        QList<ReactionPtr> reactions;
        GroupingPolicyPtr grouping; // null: defaultGroupingPolicy()
        // False for transactions that stay in the replay log but are never an
        // undo step (undo and redo pass over them). Null: every one is a step.
        std::function<bool(const Transaction &)> isUndoStep;
        // True when replaying `newest` alone leaves the document as replaying
        // `previous` and then `newest` would; both are no undo steps and
        // `previous` is the newest entry of the log. `newest` then takes its
        // place, so a long run of system marks (a reading moving sentence by
        // sentence) leaves undo one entry to replay instead of thousands.
        // Null: no entry is ever replaced.
        std::function<bool(const Transaction &newest, const Transaction &previous)> supersedes;
        Clock *clock = nullptr; // null: the system clock
        // A checkpoint of the document every this many log entries, so undo
        // replays at most that many transactions; in a document of many
        // nodes every nodes / 32 entries instead, as a checkpoint costs a
        // copy of the node list at the next change.
        int checkpointInterval = 64;
    };
    using ChangeListener = std::function<void(const QList<ChangeEvent> &)>;

    Editor(Document document, Config config);
    ~Editor();
    Editor(const Editor &) = delete;
    Editor &operator=(const Editor &) = delete;

    const Document &document() const { return m_document; }
    Composer &composer() { return m_composer; }
    const Composer &composer() const { return m_composer; }
    EditContext &context() { return m_context; }

    // Throws std::invalid_argument when no handler takes a request; the
    // transaction is closed and what ran before stays.
    void execute(const QList<RequestPtr> &requests);
    void execute(const RequestPtr &request) { execute(QList<RequestPtr>{request}); }
    // Explicit transactions nest; the outermost end closes it.
    void startTransaction();
    void endTransaction();
    bool isInTransaction() const { return m_depth > 0; }

    int addListener(ChangeListener listener);
    void removeListener(int key);

    // Undo and redo do nothing inside a transaction.
    bool canUndo() const;
    bool canRedo() const { return !m_future.isEmpty(); }
    void undo();
    void redo();
    int undoStepCount() const;
    int redoStepCount() const { return int(m_future.size()); }
    // A token of the step undo would take back now, or none without one. It
    // changes when another step comes after it or an edit merges into it, and
    // comes back when an undo or redo makes that step the newest again; caret
    // moves folded into a step leave it as it was.
    std::optional<quint64> newestUndoStep() const;

private:
    struct Snapshot
    {
        Document document;
        std::optional<DocumentSelection> selection;
        std::optional<DocumentRange> composingRegion;
    };
    struct Entry
    {
        Transaction transaction;
        bool isStep = true;
        std::shared_ptr<const Snapshot> before;
        quint64 token = 0;
    };
    class Recorder;

    CommandPtr commandFor(const EditRequest &request);
    void runCommand(const CommandPtr &command);
    void closeTransaction();
    void commit(Transaction transaction, std::shared_ptr<const Snapshot> before);
    std::shared_ptr<const Snapshot> snapshot() const;
    void restore(const Snapshot &snapshot);
    void replay(const Transaction &transaction);
    void rebuildFrom(int index);
    void notifyReset(const Document &before, const std::optional<DocumentSelection> &selectionBefore);
    void notify(const QList<ChangeEvent> &changes);
    qint64 now() const;
    bool checkpointDue() const;
    // Counts again the log's undo steps and its entries since the newest checkpoint.
    void recount();

    Document m_document;
    Composer m_composer;
    EditContext m_context;
    Config m_config;
    std::shared_ptr<const Snapshot> m_initial;
    QList<Entry> m_log;
    QList<Entry> m_future;
    std::map<int, ChangeListener> m_listeners;
    int m_nextListener = 0;

    int m_depth = 0;
    int m_commandDepth = 0;
    bool m_replaying = false;
    std::optional<Transaction> m_tx;
    std::shared_ptr<const Snapshot> m_txBefore;
    std::unique_ptr<Recorder> m_recorder;
    quint64 m_lastToken = 0;
    int m_steps = 0; // entries of m_log that are undo steps
    int m_sinceCheckpoint = 0; // entries of m_log from the newest with a checkpoint on
};

} // namespace tolvi::editor::kit
