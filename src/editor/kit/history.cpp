/*
 * Decides whether a finished transaction joins, replaces or stays apart from the previous history
 * entry. The policies judge only the kinds and times of the recorded changes, and Editor::commit()
 * carries out the answer.
 */
#include "history.h"

namespace tolvi::editor::kit {

// Also true for a transaction without changes, which is therefore treated like a caret move.
bool onlySelectionChanges(const Transaction &transaction)
{
    for (const ChangeEvent &e : transaction.changes) {
        if (!e.isSelectionOrComposing())
            return false;
    }
    return true;
}

bool onlyTextInsertions(const Transaction &transaction)
{
    int insertions = 0;
    for (const ChangeEvent &e : transaction.changes) {
        if (e.isSelectionOrComposing())
            continue;
        if (e.kind != ChangeEvent::Kind::TextInserted)
            return false;
        // Counted so that a transaction of caret moves alone, or an empty one, does not pass as
        // typing.
        ++insertions;
    }
    return insertions > 0;
}

TransactionMerge MergeSelectionChangesPolicy::shouldMergeLatestTransaction(const Transaction &newest,
                                                                           const Transaction &previous) const
{
    if (!onlySelectionChanges(newest))
        return TransactionMerge::NoOpinion;
    return onlySelectionChanges(previous) ? TransactionMerge::ReplacePrevious : TransactionMerge::MergeOnTop;
}

TransactionMerge MergeRapidTextInputPolicy::shouldMergeLatestTransaction(const Transaction &newest,
                                                                         const Transaction &previous) const
{
    if (!onlyTextInsertions(newest) || !onlyTextInsertions(previous))
        return TransactionMerge::NoOpinion;
    // With a window of 100, a last change at 1000 merges with a first change at 1100 but not at
    // 1101. Each merge moves the entry's last change on, so steady typing can form a step longer
    // than the window.
    if (newest.firstChangeMicros - previous.lastChangeMicros > m_windowMicros)
        return TransactionMerge::NoOpinion;
    return TransactionMerge::MergeOnTop;
}

TransactionMerge PolicyList::shouldMergeLatestTransaction(const Transaction &newest,
                                                          const Transaction &previous) const
{
    for (const GroupingPolicyPtr &p : m_policies) {
        const TransactionMerge answer = p->shouldMergeLatestTransaction(newest, previous);
        if (answer != TransactionMerge::NoOpinion)
            return answer;
    }
    // The editor handles this like DoNotMerge, giving the transaction its own entry.
    return TransactionMerge::NoOpinion;
}

GroupingPolicyPtr defaultGroupingPolicy()
{
    return std::make_shared<const PolicyList>(QList<GroupingPolicyPtr>{
        std::make_shared<const MergeSelectionChangesPolicy>(), std::make_shared<const MergeRapidTextInputPolicy>()});
}

} // namespace tolvi::editor::kit
