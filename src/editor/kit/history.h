#pragma once

#include "edit.h"

#include <QList>

#include <memory>

namespace tolvi::editor::kit {

// The commands and changes of one transaction. Times are the clock's
// monotonic microseconds of its first and last logged change.
struct Transaction
{
    QList<CommandPtr> commands;
    QList<ChangeEvent> changes;
    qint64 firstChangeMicros = 0;
    qint64 lastChangeMicros = 0;
};

enum class TransactionMerge { NoOpinion, DoNotMerge, MergeOnTop, ReplacePrevious };

class HistoryGroupingPolicy
{
public:
    virtual ~HistoryGroupingPolicy() = default;
    virtual TransactionMerge shouldMergeLatestTransaction(const Transaction &newest,
                                                          const Transaction &previous) const = 0;
};
using GroupingPolicyPtr = std::shared_ptr<const HistoryGroupingPolicy>;

// A run of selection or composing-region changes replaces the one before it;
// one that follows an edit folds into that edit's step.
class MergeSelectionChangesPolicy : public HistoryGroupingPolicy
{
public:
    TransactionMerge shouldMergeLatestTransaction(const Transaction &newest,
                                                  const Transaction &previous) const override;
};

// Typing joins the step before it while it goes on without a longer pause.
class MergeRapidTextInputPolicy : public HistoryGroupingPolicy
{
public:
    explicit MergeRapidTextInputPolicy(qint64 windowMicros = 100'000) : m_windowMicros(windowMicros) {}
    TransactionMerge shouldMergeLatestTransaction(const Transaction &newest,
                                                  const Transaction &previous) const override;

private:
    qint64 m_windowMicros;
};

// The first opinion of its policies, in order.
class PolicyList : public HistoryGroupingPolicy
{
public:
    explicit PolicyList(QList<GroupingPolicyPtr> policies) : m_policies(std::move(policies)) {}
    TransactionMerge shouldMergeLatestTransaction(const Transaction &newest,
                                                  const Transaction &previous) const override;

private:
    QList<GroupingPolicyPtr> m_policies;
};

// The component's grouping: selection changes, then rapid typing.
GroupingPolicyPtr defaultGroupingPolicy();

bool onlySelectionChanges(const Transaction &transaction);
// At least one change besides selection ones, and all of those insertions.
bool onlyTextInsertions(const Transaction &transaction);

} // namespace tolvi::editor::kit
