/*
 * Derives new request states from old ones and words the price shown for a request. A change set
 * is laid over a copy of the current state, so the state it starts from is never modified. The
 * cost label is built in layers: single amounts are worded first, then joined into a range, then
 * completed with who pays.
 */
#include "ai/airequeststate.h"

namespace tolvi::ai {

namespace {

template<typename T>
void keepOr(T &field, const std::optional<T> &change)
{
    if (change)
        field = *change;
}

// For fields that may themselves be none, the change is a callable: no callable keeps the old
// value, while one that returns none clears it.
template<typename T>
void keepOr(std::optional<T> &field, const AiRequestState::Yield<T> &change)
{
    if (change)
        field = (*change)();
}

// "US$0.02", or "under US$0.01" below a cent.
QString dollars(double usd)
{
    if (usd < 0.01)
        return QStringLiteral("under US$0.01");
    return QStringLiteral("US$") + QString::number(usd, 'f', 2);
}

QString range(const CostEstimate &estimate)
{
    const QString low = dollars(estimate.lowUsd);
    const QString high = dollars(estimate.highUsd);
    // Compares the worded amounts, not the numbers: 0.021 and 0.024 both read US$0.02, so one
    // figure is shown.
    if (low == high)
        return QStringLiteral("About ") + low;
    QString shortHigh = high;
    // Drops the second currency sign, so 0.02 and 0.05 give "US$0.02–0.05".
    shortHigh.replace(shortHigh.indexOf(u"US$"), 3, QString());
    return low + QStringLiteral("–") + shortHigh;
}

} // namespace

// The mode is not among the applied changes, so it carries over from this state.
AiRequestState AiRequestState::copyWith(const Changes &c) const
{
    AiRequestState next = *this;
    keepOr(next.phase, c.phase);
    keepOr(next.text, c.text);
    keepOr(next.kind, c.kind);
    keepOr(next.kindPinned, c.kindPinned);
    keepOr(next.blocks, c.blocks);
    keepOr(next.removed, c.removed);
    keepOr(next.loadingContext, c.loadingContext);
    keepOr(next.scopeKind, c.scopeKind);
    keepOr(next.includePlan, c.includePlan);
    keepOr(next.estimate, c.estimate);
    keepOr(next.billedBy, c.billedBy);
    keepOr(next.priceKnown, c.priceKnown);
    keepOr(next.warn, c.warn);
    keepOr(next.progress, c.progress);
    keepOr(next.attempts, c.attempts);
    keepOr(next.selected, c.selected);
    keepOr(next.changesets, c.changesets);
    keepOr(next.selectedChangeset, c.selectedChangeset);
    keepOr(next.incompleteMessage, c.incompleteMessage);
    keepOr(next.skipped, c.skipped);
    keepOr(next.error, c.error);
    keepOr(next.acceptBlocked, c.acceptBlocked);
    keepOr(next.notice, c.notice);
    keepOr(next.voice, c.voice);
    keepOr(next.rejected, c.rejected);
    keepOr(next.seq, c.seq);
    return next;
}

AiRequestState AiRequestState::freshIdle() const
{
    AiRequestState fresh;
    fresh.mode = mode;
    // Counts on from the current number, where a default state would start over.
    fresh.seq = seq + 1;
    return fresh;
}

QList<ContextBlock> AiRequestState::keptBlocks() const
{
    QList<ContextBlock> kept;
    kept.reserve(blocks.size());
    // Removed entries are positions in the block list, so the two must change together. A target
    // block stays even when its position is listed: with the target at 0 and 0 and 2 removed,
    // blocks 0 and 1 remain.
    for (qsizetype i = 0; i < blocks.size(); ++i)
        if (blocks[i].kind == ContextKind::Target || !removed.contains(int(i)))
            kept.append(blocks[i]);
    return kept;
}

std::optional<QString> AiRequestState::estimateLabel() const
{
    if (!estimate)
        return std::nullopt;
    // Must come first, since the branches below dereference the payer's name.
    if (!billedBy) {
        if (estimate->highUsd == 0)
            return QStringLiteral("Free (your own model)");
        // A relay model: the relay bills it.
        return range(*estimate) + QStringLiteral(" through Parlowe");
    }
    if (!priceKnown) {
        if (*billedBy == u"your own server")
            return QStringLiteral("Paid by your own server");
        return QStringLiteral("Paid with your own ") + *billedBy + QStringLiteral(" key");
    }
    return range(*estimate) + QStringLiteral(" on your ") + *billedBy + QStringLiteral(" bill");
}

} // namespace tolvi::ai
