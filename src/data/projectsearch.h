#pragma once

#include <atomic>

#include "changeset.h"
#include "projectsession.h"

#include "format/paragraph.h"
#include "format/run.h"

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <optional>

namespace tolvi::data {

enum class SearchScope { Scene, Chapter, Draft, Everything };

// "scene", ... (the changeset's scope) and "This scene", ... (the find screen's).
QString wireName(SearchScope scope);
QString label(SearchScope scope);

struct SearchOptions
{
    bool matchCase = false;
    // The match may not touch a letter or digit of any script on either side.
    bool wholeWord = false;
    bool operator==(const SearchOptions &) const = default;
};

// One paragraph that matched.
struct SearchHit
{
    QString docId;   // binder node id, "note:" + note id or "codex:" + entry id
    QString path;
    QString title;
    ChangeLocation location = ChangeLocation::Manuscript;
    format::Paragraph paragraph;
    int count = 1;   // matches in the paragraph

    bool operator==(const SearchHit &other) const
    {
        return docId == other.docId && paragraph == other.paragraph && count == other.count;
    }
};

} // namespace tolvi::data

// Its members are all moved in memory as they are, so a growing list of hits
// moves its storage instead of each hit.
Q_DECLARE_TYPEINFO(tolvi::data::SearchHit, Q_RELOCATABLE_TYPE);

namespace tolvi::data {

struct SearchableDocument
{
    QString docId;
    QString path;
    QString title;
    ChangeLocation location = ChangeLocation::Manuscript;
    bool operator==(const SearchableDocument &) const = default;
};

// Finds a literal text across the open project's documents and turns the
// found paragraphs into a find-and-replace changeset. Reads are synchronous,
// on the caller's thread, straight from the files, so the caller flushes the
// editor first.
class ProjectSearch
{
public:
    explicit ProjectSearch(ProjectSession &session) : m_session(session) {}

    // The query escaped, so every character matches itself; case folds the
    // Unicode way unless matchCase is set.
    static QRegularExpression pattern(const QString &query, const SearchOptions &options);

    // StateError "No project open" when none is.
    QList<SearchableDocument> documents(SearchScope scope, const std::optional<QString> &openDocId) const;

    // An empty query gives nothing at once. A document whose file vanished
    // reads as empty; a codex entry that vanished after it was listed fails
    // with a UserError naming it.
    //
    // Documents are read and matched on a bounded pool of worker threads (at
    // most one per core), and the hits come back in the documents' order, as
    // a search of one document after another would give them. When
    // `cancelled` is set (from any thread) the search stops taking documents,
    // waits for the ones being read and gives nothing; no worker outlives the
    // call.
    QList<SearchHit> find(const QString &query, SearchScope scope, const std::optional<QString> &openDocId,
                          const SearchOptions &options, const std::atomic<bool> *cancelled = nullptr) const;

    // Replaces every match, keeping each remaining character's styles; the
    // replacement is spliced in as typed ("$1" stays "$1"), with its first
    // character upper-cased when the match starts with a capital.
    static QList<format::Run> replaceInRuns(const QList<format::Run> &runs, const QRegularExpression &pattern,
                                            const QString &replacement);

    static Changeset changeset(const QList<SearchHit> &hits, const QString &changesetId, const SearchOptions &options,
                               const QString &query, const QString &replacement, SearchScope scope);

private:
    ProjectSession &m_session;
};

} // namespace tolvi::data
