#pragma once

#include "common/state/cubit.h"
#include "data/changeset.h"
#include "data/projectsearch.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tolvi::contents {

struct FindReplaceState
{
    QString query;
    QString replacement;
    data::SearchScope scope = data::SearchScope::Draft;
    data::SearchOptions options;
    bool searching = false;
    QList<data::SearchHit> hits;   // of the last finished search
    bool searched = false;         // the hits are those of the query shown
    // Why the last search failed, until the next one starts.
    std::optional<QString> error;

    // The matches of every hit.
    int total() const;

    FindReplaceState copyWith(std::optional<QString> newQuery = std::nullopt,
                              std::optional<QString> newReplacement = std::nullopt,
                              std::optional<data::SearchScope> newScope = std::nullopt,
                              std::optional<data::SearchOptions> newOptions = std::nullopt,
                              std::optional<bool> newSearching = std::nullopt,
                              std::optional<QList<data::SearchHit>> newHits = std::nullopt,
                              std::optional<bool> newSearched = std::nullopt,
                              std::optional<std::function<std::optional<QString>()>> newError = std::nullopt) const;

    bool operator==(const FindReplaceState &) const = default;
};

// Find and replace over the open project: a literal query in a scope, its
// hits, and the find-and-replace changeset of them for the review. The
// document open when the screen opened is the one "This scene" and "This
// chapter" are taken from. UI thread; lives as long as its screen.
class FindReplaceCubit : public Cubit<FindReplaceState>
{
public:
    using Flush = std::function<QCoro::Task<void>()>;

    FindReplaceCubit(data::ProjectSearch &search, Flush flush, std::optional<QString> openDocId);

    // Makes the hits stale (they stay, unshown).
    void setQuery(const QString &query);
    void setReplacement(const QString &replacement);
    // Each searches again at once once a search has been made.
    void setScope(data::SearchScope scope);
    void setOptions(data::SearchOptions options);

    // Nothing with an empty query. Flushes the editor first. A failure is
    // published as `error`, never thrown. Of searches that overlap, one that
    // finishes after a later-started one has finished is dropped.
    QCoro::Task<void> search();
    // The find-and-replace changeset of the hits, with a fresh 10-character id.
    data::Changeset buildChangeset() const;

    const std::optional<QString> &openDocId() const { return m_openDocId; }

private:
    void _publishStarted();
    void _publishFinished(quint64 generation, QList<data::SearchHit> hits);
    void _publishFailed(quint64 generation, const QString &sentence);

    data::ProjectSearch &m_search;
    Flush m_flush;
    std::optional<QString> m_openDocId;
    quint64 m_started = 0;
    quint64 m_published = 0;
    int m_running = 0;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace tolvi::contents
