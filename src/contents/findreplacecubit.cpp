/*
 * Holds the find and replace form and runs its searches, then turns the hits into a changeset for
 * replacing. Searches can overlap, because each may wait for a flush before it looks. Each takes a
 * number from m_started; m_published remembers the newest one whose outcome was shown, and
 * m_running counts those unfinished. Older outcomes arriving late are thus dropped while the
 * searching flag stays right.
 */
#include "contents/findreplacecubit.h"

#include "common/errors.h"
#include "format/ids.h"

namespace tolvi::contents {

// Adds up the matches, not the hits: two hits with counts 2 and 3 give 5, and no hits give 0.
int FindReplaceState::total() const
{
    int sum = 0;
    for (const data::SearchHit &hit : hits)
        sum += hit.count;
    return sum;
}

FindReplaceState FindReplaceState::copyWith(std::optional<QString> newQuery, std::optional<QString> newReplacement,
                                            std::optional<data::SearchScope> newScope,
                                            std::optional<data::SearchOptions> newOptions,
                                            std::optional<bool> newSearching,
                                            std::optional<QList<data::SearchHit>> newHits,
                                            std::optional<bool> newSearched,
                                            std::optional<std::function<std::optional<QString>()>> newError) const
{
    FindReplaceState next = *this;
    if (newQuery)
        next.query = std::move(*newQuery);
    if (newReplacement)
        next.replacement = std::move(*newReplacement);
    if (newScope)
        next.scope = *newScope;
    if (newOptions)
        next.options = *newOptions;
    if (newSearching)
        next.searching = *newSearching;
    if (newHits)
        next.hits = std::move(*newHits);
    if (newSearched)
        next.searched = *newSearched;
    // The function may return none, which clears the error; leaving it out keeps the old one.
    if (newError)
        next.error = (*newError)();
    return next;
}

FindReplaceCubit::FindReplaceCubit(data::ProjectSearch &search, Flush flush, std::optional<QString> openDocId)
    : Cubit<FindReplaceState>(FindReplaceState())
    , m_search(search)
    , m_flush(std::move(flush))
    , m_openDocId(std::move(openDocId))
{
}

// Clearing `searched` keeps a later change of scope or options from starting a search until one
// has finished again. The old hits stay in the state.
void FindReplaceCubit::setQuery(const QString &query)
{
    emitState(state().copyWith(query, {}, {}, {}, {}, {}, false));
}

void FindReplaceCubit::setReplacement(const QString &replacement)
{
    emitState(state().copyWith({}, replacement));
}

void FindReplaceCubit::setScope(data::SearchScope scope)
{
    emitState(state().copyWith({}, {}, scope));
    // The returned task is dropped, which works because search() turns exceptions into state
    // instead of passing them on.
    if (state().searched)
        search();
}

void FindReplaceCubit::setOptions(data::SearchOptions options)
{
    emitState(state().copyWith({}, {}, {}, options));
    if (state().searched)
        search();
}

void FindReplaceCubit::_publishStarted()
{
    ++m_running;
    emitState(state().copyWith({}, {}, {}, {}, true, {}, {}, [] { return std::optional<QString>(); }));
}

// Say searches 1 and 2 overlap and 2 ends first: its hits are shown, m_published is 2 and
// searching stays true as one still runs. When 1 ends, 1 < 2, so its hits are dropped and only
// searching turns false.
void FindReplaceCubit::_publishFinished(quint64 generation, QList<data::SearchHit> hits)
{
    --m_running;
    if (generation < m_published) {
        // A later search has already shown its hits.
        emitState(state().copyWith({}, {}, {}, {}, m_running > 0));
        return;
    }
    m_published = generation;
    emitState(state().copyWith({}, {}, {}, {}, m_running > 0, std::move(hits), true));
}

void FindReplaceCubit::_publishFailed(quint64 generation, const QString &sentence)
{
    --m_running;
    if (generation < m_published) {
        emitState(state().copyWith({}, {}, {}, {}, m_running > 0));
        return;
    }
    // A failure counts as an outcome too, so an older search that ends later can't replace its
    // error with hits.
    m_published = generation;
    emitState(state().copyWith({}, {}, {}, {}, m_running > 0, QList<data::SearchHit>(), false,
                               [sentence] { return std::optional(sentence); }));
}

QCoro::Task<void> FindReplaceCubit::search()
{
    if (state().query.isEmpty() || isClosed())
        co_return;
    const std::weak_ptr<int> alive = m_alive;
    const quint64 generation = ++m_started;
    _publishStarted();
    try {
        if (m_flush) {
            auto flushing = m_flush();
            co_await std::move(flushing);
        }
        if (alive.expired())
            co_return;
        // Read after the flush, so the search uses the query, scope and options as they stand now,
        // including edits made during the wait.
        const FindReplaceState asked = state();
        QList<data::SearchHit> hits = m_search.find(asked.query, asked.scope, m_openDocId, asked.options);
        _publishFinished(generation, std::move(hits));
    } catch (const UserError &error) {
        if (!alive.expired())
            _publishFailed(generation, error.message());
    } catch (const std::exception &error) {
        if (!alive.expired())
            _publishFailed(generation, QString::fromUtf8(error.what()));
    }
}

// Works from the hits already in the state without searching again, and calls format::newId anew
// each time.
data::Changeset FindReplaceCubit::buildChangeset() const
{
    const FindReplaceState &s = state();
    return data::ProjectSearch::changeset(s.hits, format::newId(10), s.options, s.query, s.replacement, s.scope);
}

} // namespace tolvi::contents
