#include "editor.h"

#include "requests.h"

#include "common/clock.h"

#include <QHash>

#include <algorithm>

#include <stdexcept>

namespace tolvi::editor::kit {

class Editor::Recorder : public CommandExecutor
{
public:
    explicit Recorder(Editor &editor) : m_editor(editor) {}
    void executeCommand(const CommandPtr &command) override { m_editor.runCommand(command); }
    void logChanges(const QList<ChangeEvent> &changes) override
    {
        if (m_editor.m_replaying || !m_editor.m_tx || changes.isEmpty())
            return;
        Transaction &tx = *m_editor.m_tx;
        const qint64 t = m_editor.now();
        if (tx.changes.isEmpty())
            tx.firstChangeMicros = t;
        tx.lastChangeMicros = t;
        tx.changes.append(changes);
    }

private:
    Editor &m_editor;
};

Editor::Editor(Document document, Config config)
    : m_document(std::move(document)), m_context{m_document, m_composer}, m_config(std::move(config)),
      m_recorder(std::make_unique<Recorder>(*this))
{
    if (!m_config.grouping)
        m_config.grouping = defaultGroupingPolicy();
    if (m_config.checkpointInterval < 1)
        m_config.checkpointInterval = 1;
    m_initial = snapshot();
}

Editor::~Editor() = default;

qint64 Editor::now() const
{
    return (m_config.clock ? *m_config.clock : systemClock()).monotonicMicros();
}

CommandPtr Editor::commandFor(const EditRequest &request)
{
    for (const RequestHandler &handler : std::as_const(m_config.handlers)) {
        if (CommandPtr command = handler(*this, request))
            return command;
    }
    throw std::invalid_argument("No edit handler takes this request");
}

void Editor::runCommand(const CommandPtr &command)
{
    ++m_commandDepth;
    struct Leave
    {
        int &depth;
        ~Leave() { --depth; }
    } leave{m_commandDepth};
    // Only outermost commands are recorded: one that runs others replays them.
    if (m_commandDepth == 1 && m_tx && !m_replaying && command->historyBehavior() == HistoryBehavior::Undoable)
        m_tx->commands.append(command);
    command->execute(m_context, *m_recorder);
}

void Editor::execute(const QList<RequestPtr> &requests)
{
    startTransaction();
    try {
        for (const RequestPtr &r : requests)
            runCommand(commandFor(*r));
    } catch (...) {
        endTransaction();
        throw;
    }
    endTransaction();
}

void Editor::startTransaction()
{
    if (m_depth++ > 0)
        return;
    m_tx = Transaction{};
    m_composer.beginBatch();
    m_txBefore = checkpointDue() ? snapshot() : nullptr;
}

bool Editor::checkpointDue() const
{
    const int interval = std::max(m_config.checkpointInterval, m_document.nodeCount() / 32);
    return !m_log.isEmpty() && m_sinceCheckpoint >= interval;
}

void Editor::recount()
{
    m_steps = int(std::count_if(m_log.cbegin(), m_log.cend(), [](const Entry &e) { return e.isStep; }));
    m_sinceCheckpoint = 0;
    for (auto it = m_log.crbegin(); it != m_log.crend(); ++it) {
        ++m_sinceCheckpoint;
        if (it->before)
            break;
    }
}

void Editor::endTransaction()
{
    Q_ASSERT(m_depth > 0);
    if (m_depth > 1) {
        --m_depth;
        return;
    }
    closeTransaction();
}

void Editor::closeTransaction()
{
    // The reactions run while the transaction is still open, so what they
    // execute joins it; each sees the changes made up to its turn.
    std::exception_ptr failure;
    try {
        for (const ReactionPtr &reaction : std::as_const(m_config.reactions)) {
            const QList<ChangeEvent> changes = m_tx->changes;
            reaction->react(m_context, *this, changes);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    m_depth = 0;
    Transaction tx = std::move(*m_tx);
    m_tx.reset();
    commit(tx, std::move(m_txBefore));
    m_txBefore.reset();
    m_composer.endBatch();
    notify(tx.changes);
    if (failure)
        std::rethrow_exception(failure);
}

void Editor::commit(Transaction tx, std::shared_ptr<const Snapshot> before)
{
    if (tx.commands.isEmpty())
        return;
    if (tx.changes.isEmpty())
        tx.firstChangeMicros = tx.lastChangeMicros = now();
    const bool step = m_config.isUndoStep ? m_config.isUndoStep(tx) : true;
    const bool selectionOnly = onlySelectionChanges(tx);
    if (!m_log.isEmpty()) {
        Entry &previous = m_log.last();
        TransactionMerge answer = TransactionMerge::DoNotMerge;
        if (step && previous.isStep)
            answer = m_config.grouping->shouldMergeLatestTransaction(tx, previous.transaction);
        else if (!step && !previous.isStep && m_config.supersedes && m_config.supersedes(tx, previous.transaction))
            // The entry keeps its checkpoint, which still holds before the
            // newest transaction.
            answer = TransactionMerge::ReplacePrevious;
        else if (step && selectionOnly
                 && std::all_of(tx.commands.cbegin(), tx.commands.cend(),
                                [](const CommandPtr &c) { return isSelectionCommand(*c); }))
            // A caret move after a transaction that is no undo step folds
            // into it, so it neither becomes an empty step nor moves a step.
            // Only a caret move: a command that changed nothing here (a mark
            // on an empty paragraph) may change text when the entry is
            // replayed after an undo, so it must not hide in an entry that
            // undo never takes.
            answer = TransactionMerge::MergeOnTop;
        switch (answer) {
        case TransactionMerge::MergeOnTop:
            previous.transaction.commands.append(tx.commands);
            previous.transaction.changes.append(tx.changes);
            previous.transaction.lastChangeMicros = tx.lastChangeMicros;
            if (previous.isStep && !selectionOnly) {
                m_future.clear();
                previous.token = ++m_lastToken;
            }
            return;
        case TransactionMerge::ReplacePrevious:
            previous.transaction = std::move(tx);
            if (!selectionOnly)
                previous.token = ++m_lastToken;
            return;
        case TransactionMerge::NoOpinion:
        case TransactionMerge::DoNotMerge:
            break;
        }
    }
    m_sinceCheckpoint = before ? 1 : m_sinceCheckpoint + 1;
    m_steps += step ? 1 : 0;
    m_log.append(Entry{std::move(tx), step, std::move(before), ++m_lastToken});
    if (step && !selectionOnly)
        m_future.clear();
}

std::shared_ptr<const Editor::Snapshot> Editor::snapshot() const
{
    return std::make_shared<const Snapshot>(Snapshot{m_document, m_composer.selection(), m_composer.composingRegion()});
}

void Editor::restore(const Snapshot &s)
{
    m_document = s.document;
    m_composer.setSelection(s.selection);
    m_composer.setComposingRegion(s.composingRegion);
}

void Editor::replay(const Transaction &transaction)
{
    for (const CommandPtr &c : transaction.commands)
        c->execute(m_context, *m_recorder);
}

void Editor::rebuildFrom(int index)
{
    int j = std::min(index, int(m_log.size()));
    while (j > 0 && (j >= m_log.size() || !m_log[j].before))
        --j;
    const Snapshot &start = (j < m_log.size() && m_log[j].before) ? *m_log[j].before : *m_initial;
    if (!(j < m_log.size() && m_log[j].before))
        j = 0;
    m_replaying = true;
    restore(start);
    for (int k = j; k < m_log.size(); ++k)
        replay(m_log[k].transaction);
    m_replaying = false;
}

bool Editor::canUndo() const
{
    return m_steps > 0;
}

std::optional<quint64> Editor::newestUndoStep() const
{
    for (auto it = m_log.crbegin(); it != m_log.crend(); ++it) {
        if (it->isStep)
            return it->token;
    }
    return std::nullopt;
}

int Editor::undoStepCount() const
{
    return m_steps;
}

void Editor::undo()
{
    // Resetting under an open transaction would lose its commands.
    if (m_depth > 0)
        return;
    int i = int(m_log.size()) - 1;
    while (i >= 0 && !m_log[i].isStep)
        --i;
    if (i < 0)
        return;
    const Document before = m_document;
    const std::optional<DocumentSelection> selectionBefore = m_composer.selection();
    Entry removed = m_log.takeAt(i);
    // The entry that moves into place i starts from the removed one's state;
    // every later checkpoint is stale. The entries after it are no undo steps
    // (live text, audio marks); the caret moves folded into them pointed into
    // the text being undone, so they go: replayed, they could leave the caret
    // in a paragraph the undo removed, and the caret stays where it was
    // before the undone step instead.
    for (int k = i; k < m_log.size(); ++k) {
        m_log[k].before.reset();
        QList<CommandPtr> &commands = m_log[k].transaction.commands;
        commands.erase(std::remove_if(commands.begin(), commands.end(),
                                      [](const CommandPtr &c) { return isSelectionCommand(*c); }),
                       commands.end());
    }
    if (i < m_log.size())
        m_log[i].before = removed.before;
    const std::shared_ptr<const Snapshot> removedBefore = removed.before;
    removed.before.reset();
    m_future.append(std::move(removed));
    m_composer.beginBatch();
    if (i >= m_log.size() && removedBefore) {
        // Undoing the last entry from its own checkpoint needs no replay.
        m_replaying = true;
        restore(*removedBefore);
        m_replaying = false;
    } else {
        rebuildFrom(i);
    }
    recount();
    m_composer.endBatch();
    notifyReset(before, selectionBefore);
}

void Editor::redo()
{
    if (m_depth > 0 || m_future.isEmpty())
        return;
    const Document before = m_document;
    const std::optional<DocumentSelection> selectionBefore = m_composer.selection();
    Entry entry = m_future.takeLast();
    if (checkpointDue())
        entry.before = snapshot();
    m_composer.beginBatch();
    m_replaying = true;
    replay(entry.transaction);
    m_replaying = false;
    m_log.append(std::move(entry));
    recount();
    m_composer.endBatch();
    notifyReset(before, selectionBefore);
}

void Editor::notifyReset(const Document &before, const std::optional<DocumentSelection> &selectionBefore)
{
    QList<ChangeEvent> changes{ChangeEvent::node(ChangeEvent::Kind::DocumentReset, QString())};
    QHash<QString, int> old;
    old.reserve(before.nodeCount());
    for (int k = 0; k < before.nodeCount(); ++k)
        old.insert(before.nodeAt(k).id, k);
    QSet<QString> present;
    // A node that kept its id and value but now stands before a node that
    // was after it (a replay that moved paragraphs) is named as changed too,
    // so a listener that follows the order hears of it.
    int latest = -1;
    for (int k = 0; k < m_document.nodeCount(); ++k) {
        const Node &n = m_document.nodeAt(k);
        present.insert(n.id);
        const auto it = old.constFind(n.id);
        if (it == old.constEnd()) {
            changes.append(ChangeEvent::node(ChangeEvent::Kind::NodeInserted, n.id, k));
            continue;
        }
        if (!(before.nodeAt(*it) == n) || *it < latest)
            changes.append(ChangeEvent::node(ChangeEvent::Kind::NodeChanged, n.id, k));
        latest = std::max(latest, *it);
    }
    for (int k = 0; k < before.nodeCount(); ++k) {
        if (!present.contains(before.nodeAt(k).id))
            changes.append(ChangeEvent::node(ChangeEvent::Kind::NodeRemoved, before.nodeAt(k).id, k));
    }
    if (selectionBefore != m_composer.selection()) {
        ChangeEvent e;
        e.kind = ChangeEvent::Kind::SelectionChanged;
        e.oldSelection = selectionBefore;
        e.newSelection = m_composer.selection();
        e.reason = SelectionReason::ContentChange;
        changes.append(e);
    }
    notify(changes);
}

int Editor::addListener(ChangeListener listener)
{
    const int key = m_nextListener++;
    m_listeners.emplace(key, std::move(listener));
    return key;
}

void Editor::removeListener(int key)
{
    m_listeners.erase(key);
}

void Editor::notify(const QList<ChangeEvent> &changes)
{
    if (changes.isEmpty())
        return;
    std::map<int, ChangeListener> listeners = m_listeners;
    for (const auto &[key, listener] : listeners) {
        if (m_listeners.count(key))
            listener(changes);
    }
}

} // namespace tolvi::editor::kit
