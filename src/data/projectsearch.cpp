#include "projectsearch.h"

#include "codexread.h"
#include "matchcounter.h"

#include "common/errors.h"
#include "format/projectfolder.h"

#include <QThread>

#include <exception>
#include <iterator>
#include <memory>
#include <vector>

namespace tolvi::data {

namespace {

struct ScopeInfo
{
    SearchScope scope;
    QStringView wire;
    const char *label;
};
const ScopeInfo scopes[] = {
    {SearchScope::Scene, u"scene", "This scene"},
    {SearchScope::Chapter, u"chapter", "This chapter"},
    {SearchScope::Draft, u"draft", "Draft"},
    {SearchScope::Everything, u"everything", "Everything"},
};
static_assert(std::size(scopes) == 1 + int(SearchScope::Everything));

void addBinderDocuments(QList<SearchableDocument> &out, const QList<format::BinderNode> &nodes)
{
    for (const format::BinderNode &n : nodes) {
        if (n.file)
            out.append({n.id, *n.file, n.title, ChangeLocation::Manuscript});
    }
}

bool isUpperLetter(QChar c)
{
    const QString s(c);
    return s.toUpper() == s && s.toLower() != s;
}

QString adjustCase(const QString &matched, const QString &replacement)
{
    if (matched.isEmpty() || replacement.isEmpty() || !isUpperLetter(matched.front()))
        return replacement;
    return QString(replacement.front()).toUpper() + replacement.mid(1);
}

} // namespace

QString wireName(SearchScope scope)
{
    return scopes[int(scope)].wire.toString();
}

QString label(SearchScope scope)
{
    return QString::fromUtf8(scopes[int(scope)].label);
}

QRegularExpression ProjectSearch::pattern(const QString &query, const SearchOptions &options)
{
    QString p = QRegularExpression::escape(query);
    if (options.wholeWord)
        p = QStringLiteral("(?<![\\p{L}\\p{N}])") + p + QStringLiteral("(?![\\p{L}\\p{N}])");
    // No UseUnicodePropertiesOption: nothing here depends on \w or \b, and
    // case-insensitive matching of UTF-16 text folds case the Unicode way
    // without it.
    QRegularExpression::PatternOptions flags = QRegularExpression::NoPatternOption;
    if (!options.matchCase)
        flags |= QRegularExpression::CaseInsensitiveOption;
    return QRegularExpression(p, flags);
}

QList<SearchableDocument> ProjectSearch::documents(SearchScope scope, const std::optional<QString> &openDocId) const
{
    const format::ProjectFolder &folder = m_session.folder();   // "No project open"
    if (!m_session.current())
        throw StateError(ProjectSession::noProjectOpen.toString());
    const format::Structure &structure = m_session.current()->structure;
    QList<SearchableDocument> out;
    const bool binderOpen = openDocId && !openDocId->contains(u':');
    switch (scope) {
    case SearchScope::Scene:
        if (binderOpen) {
            const std::optional<format::BinderNode> node = structure.find(*openDocId);
            if (node && node->file)
                out.append({node->id, *node->file, node->title, ChangeLocation::Manuscript});
        }
        break;
    case SearchScope::Chapter:
        if (binderOpen) {
            if (const std::optional<QString> parent = structure.parentOf(*openDocId))
                addBinderDocuments(out, structure.documentsUnder(*parent));
        }
        break;
    case SearchScope::Draft:
        addBinderDocuments(out, structure.documentsUnder(structure.draft().id));
        break;
    case SearchScope::Everything:
        addBinderDocuments(out, structure.documentsUnder(structure.draft().id));
        addBinderDocuments(out, structure.documentsUnder(structure.research().id));
        for (const format::PlanNoteRef &note : folder.readNotesIndex())
            out.append({QStringLiteral("note:") + note.id, note.file, note.title, ChangeLocation::Notes});
        // A codex file that is no entry (a hand edit left it without its
        // header) is passed over, so it cannot fail the whole search.
        for (const format::CodexEntry &entry : readCodexLeniently(folder).entries)
            out.append({QStringLiteral("codex:") + entry.id, format::ProjectFolder::codexPath(entry.id), entry.name,
                        ChangeLocation::Codex});
        break;
    }
    return out;
}

namespace {

// Reading, decoding and matching one document needs far less; the matcher's
// compiled code takes 32 KB of it.
constexpr uint workerStackBytes = 512 * 1024;

// `raw` is the document's file as read, nothing when there is none.
QList<SearchHit> searchDocument(const SearchableDocument &doc, const std::optional<QString> &raw,
                                const MatchCounter &re, MatchCounter::Scratch &scratch, qsizetype querySize,
                                bool matchCase)
{
    format::DocumentText text;
    if (doc.path.startsWith(u"codex/")) {
        if (!raw)
            throw UserError(QStringLiteral("Could not search \u201C%1\u201D because its file disappeared during "
                                           "the search; search again.")
                                .arg(doc.title));
        text = format::CodexEntry::decode(*raw, doc.path).body;
    } else if (raw) {
        text = format::ProjectFolder::decodeText(doc.path, *raw);
    }
    QList<SearchHit> hits;
    for (const format::Paragraph &para : text.paragraphs()) {
        const QString plain = para.plainText();
        // A query longer than the paragraph cannot match; skip the scan.
        if (plain.size() < querySize && matchCase)
            continue;
        const int count = re.count(plain, scratch);
        if (count > 0)
            hits.append({doc.docId, doc.path, doc.title, doc.location, para, count});
    }
    return hits;
}

} // namespace

QList<SearchHit> ProjectSearch::find(const QString &query, SearchScope scope, const std::optional<QString> &openDocId,
                                     const SearchOptions &options, const std::atomic<bool> *cancelled) const
{
    if (query.isEmpty())
        return {};
    // Compiled here, once, before any worker shares it; matching a compiled
    // pattern only reads it.
    const MatchCounter re(pattern(query, options));
    // A query no pattern can hold (a lone surrogate) matches nothing.
    if (!re.isValid())
        return {};
    const QList<SearchableDocument> docs = documents(scope, openDocId);
    const format::ProjectFolder folder = m_session.folder();
    const qsizetype n = docs.size();

    std::vector<QList<SearchHit>> found(static_cast<size_t>(n));
    std::vector<std::exception_ptr> errors(static_cast<size_t>(n));
    std::atomic<qsizetype> next{0};
    std::atomic<bool> failed{false};
    const auto stopped = [&] { return failed.load() || (cancelled && cancelled->load()); };
    // Documents are taken in order, so when one fails every earlier one has
    // been taken and finishes: the first failure in binder order is the one
    // a search of one document after another would have met.
    const int workers = int(qMin<qsizetype>(qMax(1, QThread::idealThreadCount()), n));
    // A few documents at a time, read together, so that each folder is found
    // once per batch rather than once per file; small enough batches that
    // the workers still share the project evenly.
    const qsizetype batch = qBound(qsizetype(1), n / (qMax(qsizetype(workers), qsizetype(1)) * 4), qsizetype(16));
    const auto work = [&] {
        MatchCounter::Scratch scratch(re);
        while (!stopped()) {
            const qsizetype first = next.fetch_add(batch);
            if (first >= n)
                return;
            const qsizetype end = qMin(n, first + batch);
            QList<std::optional<QString>> raws;
            try {
                QStringList paths;
                for (qsizetype i = first; i < end; ++i)
                    paths.append(docs[i].path);
                raws = folder.readRawMany(paths);
            } catch (...) {
                // Each file is read again alone, so the failure lands on
                // the document it belongs to.
                raws.clear();
            }
            // A batch taken is finished even when a later one failed, up to
            // its own first failure.
            for (qsizetype i = first; i < end && !(cancelled && cancelled->load()); ++i) {
                try {
                    const std::optional<QString> raw =
                        raws.isEmpty() ? folder.readRaw(docs[i].path) : raws[i - first];
                    found[size_t(i)] = searchDocument(docs[i], raw, re, scratch, query.size(), options.matchCase);
                } catch (...) {
                    errors[size_t(i)] = std::current_exception();
                    failed = true;
                    break;
                }
            }
        }
    };
    if (workers > 1) {
        // Threads of the search's own, all joined before the call returns;
        // the calling thread starts them and is one of the workers, and none
        // starts once every document is taken. A worker ends with its last
        // document: a thread pool's threads stayed on to be woken and joined
        // one by one, which took as long as the search of a 150,000-word
        // project. Small stacks stay in the C library's cache of stacks from
        // one search to the next; full-size ones were unmapped and mapped
        // again every time. (Workers that started others in turn only added
        // a thread's start-up wait per level.)
        std::vector<std::unique_ptr<QThread>> started;
        for (int w = 1; w < workers && !stopped() && next.load() < n; ++w) {
            started.emplace_back(QThread::create(work));
            started.back()->setStackSize(workerStackBytes);
            // A thread the system refuses never runs; the others take its
            // share.
            started.back()->start();
        }
        work();
        for (const std::unique_ptr<QThread> &thread : started)
            thread->wait();
    } else {
        work();
    }

    if (cancelled && cancelled->load())
        return {};
    qsizetype total = 0;
    for (const QList<SearchHit> &h : found)
        total += h.size();
    QList<SearchHit> hits;
    hits.reserve(total);
    for (qsizetype i = 0; i < n; ++i) {
        if (errors[size_t(i)])
            std::rethrow_exception(errors[size_t(i)]);
        hits.append(std::move(found[size_t(i)]));
    }
    return hits;
}

QList<format::Run> ProjectSearch::replaceInRuns(const QList<format::Run> &runs, const QRegularExpression &pattern,
                                                const QString &replacement)
{
    QString text;
    QList<qsizetype> owner;
    for (qsizetype r = 0; r < runs.size(); ++r) {
        text += runs[r].text;
        owner.insert(owner.size(), runs[r].text.size(), r);
    }
    QList<format::Run> out;
    auto copyUnits = [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i) {
            const format::Run &src = runs[owner[i]];
            out.append(format::Run(QString(text[i]), src.italic, src.bold));
        }
    };
    qsizetype pos = 0;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        copyUnits(pos, m.capturedStart());
        const QString adjusted = adjustCase(m.captured(), replacement);
        if (!adjusted.isEmpty()) {
            if (m.capturedStart() < text.size()) {
                const format::Run &src = runs[owner[m.capturedStart()]];
                out.append(format::Run(adjusted, src.italic, src.bold));
            } else {
                out.append(format::Run(adjusted));
            }
        }
        pos = m.capturedEnd();
    }
    copyUnits(pos, text.size());
    return format::normaliseRuns(out);
}

Changeset ProjectSearch::changeset(const QList<SearchHit> &hits, const QString &changesetId,
                                   const SearchOptions &options, const QString &query, const QString &replacement,
                                   SearchScope scope)
{
    const QRegularExpression re = pattern(query, options);
    Changeset cs;
    cs.id = changesetId;
    cs.source = ChangesetSource::FindReplace;
    cs.request = QStringLiteral("Replace '") + query + QStringLiteral("' with '") + replacement + u'\'';
    cs.scope = wireName(scope);
    for (qsizetype i = 0; i < hits.size(); ++i) {
        const SearchHit &hit = hits[i];
        auto item = std::make_shared<TextEditItem>();
        item->id = u'i' + QString::number(i);
        item->location = hit.location;
        item->title = hit.title;
        item->reason = QString::number(hit.count) + (hit.count == 1 ? QStringLiteral(" match") : QStringLiteral(" matches"));
        item->docId = hit.docId;
        item->path = hit.path;
        item->para = hit.paragraph.id();
        item->expected = hit.paragraph.plainText();
        item->newRuns = replaceInRuns(hit.paragraph.runs(), re, replacement);
        cs.items.append(std::move(item));
    }
    return cs;
}

} // namespace tolvi::data
