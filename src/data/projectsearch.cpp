#include "projectsearch.h"

#include "codexread.h"
#include "matchcounter.h"

#include "common/errors.h"
#include "format/markdowncodec.h"
#include "format/projectfolder.h"

#include <QThread>

#include <algorithm>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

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

// The documents below `node` in contents order, as documentsUnder gives them
// for a root, read in place: that list copies every node of the binder, and
// a search of a long book paid for the copies on every search.
void addDocumentsBelow(QList<SearchableDocument> &out, const format::BinderNode &node)
{
    for (const format::BinderNode &n : node.children) {
        if (n.file)
            out.append({n.id, *n.file, n.title, ChangeLocation::Manuscript});
        addDocumentsBelow(out, n);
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
        addDocumentsBelow(out, structure.draft());
        break;
    case SearchScope::Everything:
        addDocumentsBelow(out, structure.draft());
        addDocumentsBelow(out, structure.research());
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
constexpr size_t workerStackBytes = 512 * 1024;

// The stacks of the search's threads, kept from one search to the next. A
// stack the C library makes is mapped afresh or taken from its cache, and on
// the thread's end all but its last page is given back to the system: a
// release that stops every other processor of the process to flush its
// address cache, ended each search's threads late, and left the next search
// to fault the same pages in again. A stack of our own is left alone at the
// thread's end. Each has an unreadable page below it, as the library's have,
// so a runaway thread faults instead of writing over other memory. At most
// one stack per thread of the searches that ran at once stays mapped, and of
// each only the pages a search touched take memory.
class StackShelf
{
public:
    static StackShelf &instance()
    {
        static StackShelf shelf;
        return shelf;
    }

    // The lowest usable byte of a stack of workerStackBytes; nothing when
    // the system has no room for one.
    void *take()
    {
        {
            const std::lock_guard lock(m_lock);
            if (!m_free.empty()) {
                void *stack = m_free.back();
                m_free.pop_back();
                return stack;
            }
        }
        const size_t guard = size_t(::sysconf(_SC_PAGESIZE));
        void *mapped = ::mmap(nullptr, guard + workerStackBytes, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (mapped == MAP_FAILED)
            return nullptr;
        if (::mprotect(mapped, guard, PROT_NONE) != 0) {
            ::munmap(mapped, guard + workerStackBytes);
            return nullptr;
        }
        return static_cast<char *>(mapped) + guard;
    }

    // Only once the thread that ran on it has been joined.
    void give(void *stack)
    {
        const std::lock_guard lock(m_lock);
        m_free.push_back(stack);
    }

private:
    std::mutex m_lock;
    std::vector<void *> m_free;
};

// Each thread of a search starts this many more before it searches.
constexpr int startsPerThread = 2;

// Copies of the hits' texts, many to a block that their strings share. The
// hits are made on the search's threads and freed wherever the caller lets
// go of them: three blocks of memory a hit (its id, its runs, their text),
// each freed on a processor other than the one that wrote it, took the
// caller a fifth of a search. A block goes once its last string goes; until
// then a string kept from a hit keeps its block (at most blockUnits) in
// memory.
//
// Each string is an ordinary QString over its part of the block, ended by the
// zero every QString keeps after its text; changing one while its block is
// shared copies it first, as it would any shared string.
class HitTextBlocks
{
public:
    QString copy(QStringView text)
    {
        if (text.isEmpty())
            return {};
        const qsizetype units = text.size() + 1;
        if (!m_block.d_ptr() || m_used + units > m_block.constAllocatedCapacity()) {
            QString::DataPointer fresh(QTypedArrayData<char16_t>::allocate(qMax(units, blockUnits)));
            if (!fresh.data())
                throw std::bad_alloc();
            // From the second block on, the pages the system has yet to find
            // are asked of it in one call: found one by one as they were
            // first written, they were a tenth of a search in which most
            // paragraphs match.
            if (m_block.d_ptr())
                populate(fresh.data(), fresh.constAllocatedCapacity() * qsizetype(sizeof(char16_t)));
            m_block = std::move(fresh);
            m_used = 0;
        }
        char16_t *at = m_block.data() + m_used;
        std::copy(text.utf16(), text.utf16() + text.size(), at);
        at[text.size()] = u'\0';
        m_used += units;
        QString::DataPointer part(m_block);   // one more string on the block
        part.setBegin(at);
        part.size = text.size();
        return QString(std::move(part));
    }

private:
    static void populate(void *memory, qsizetype bytes)
    {
#if defined(MADV_POPULATE_WRITE)
        const auto page = uintptr_t(::sysconf(_SC_PAGESIZE));
        const uintptr_t from = (uintptr_t(memory) + page - 1) & ~(page - 1);
        const uintptr_t to = (uintptr_t(memory) + uintptr_t(bytes)) & ~(page - 1);
        // A system without the call finds the pages as they are written.
        if (to > from)
            ::madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
#else
        Q_UNUSED(memory);
        Q_UNUSED(bytes);
#endif
    }

    static constexpr qsizetype blockUnits = 16 * 1024;
    QString::DataPointer m_block;
    qsizetype m_used = 0;
};

// The paragraph ids met so far in one document, for telling a repeated one.
// An id of a marker is 4 to 12 of [0-9a-z], so it packs into one number
// (each unit one more than its place among the 36, in base 37): the set then
// holds no strings and keeps its room from one document to the next.
class IdsSeen
{
public:
    void clear()
    {
        std::fill(m_slots.begin(), m_slots.end(), quint64(0));
        m_used = 0;
    }

    // False when the id was met before.
    bool insert(QStringView id)
    {
        if ((m_used + 1) * 2 > m_slots.size())
            grow();
        if (!place(m_slots, key(id)))
            return false;
        ++m_used;
        return true;
    }

private:
    static quint64 key(QStringView id)
    {
        quint64 k = 0;
        for (const QChar c : id) {
            const char16_t u = c.unicode();
            k = k * 37 + (u <= u'9' ? u - u'0' + 1 : u - u'a' + 11);
        }
        return k;
    }

    // False when `k` is there already.
    static bool place(std::vector<quint64> &table, quint64 k)
    {
        const size_t mask = table.size() - 1;
        for (size_t i = size_t(k * 0x9E3779B97F4A7C15ull >> 20) & mask;; i = (i + 1) & mask) {
            if (table[i] == k)
                return false;
            if (table[i] == 0) {
                table[i] = k;
                return true;
            }
        }
    }

    void grow()
    {
        std::vector<quint64> bigger(qMax(size_t(64), m_slots.size() * 2), 0);
        for (const quint64 k : m_slots)
            if (k)
                place(bigger, k);
        m_slots = std::move(bigger);
    }

    std::vector<quint64> m_slots;
    size_t m_used = 0;
};

// What one search thread keeps from one document to the next.
struct DocumentScratch
{
    explicit DocumentScratch(const MatchCounter &counter) : matcher(counter) {}
    MatchCounter::Scratch matcher;
    HitTextBlocks texts;
    IdsSeen ids;
    QString plain;
    // The file being searched.
    QString raw;
};

struct Matching
{
    const MatchCounter &counter;
    qsizetype querySize;
    bool matchCase;

    int count(QStringView plain, DocumentScratch &scratch) const
    {
        // A query longer than the paragraph cannot match; skip the scan.
        if (plain.size() < querySize && matchCase)
            return 0;
        return counter.count(plain, scratch.matcher);
    }
};

SearchHit hitOf(const SearchableDocument &doc, format::Paragraph paragraph, int count)
{
    return {doc.docId, doc.path, doc.title, doc.location, std::move(paragraph), count};
}

// The hits of a Markdown document's text, appended to `hits`, read block by
// block: a paragraph's runs and id are made only when it holds a match, and
// a paragraph without markup is matched where it lies in the text. False,
// with nothing appended, when a paragraph has no id or repeats an earlier
// one: the codec then gives it a fresh id, which the whole document's
// decoding has to choose.
bool searchMarkdown(QList<SearchHit> &hits, const SearchableDocument &doc, QStringView text, const Matching &matching,
                    DocumentScratch &scratch)
{
    using format::MarkdownCodec;
    const qsizetype before = hits.size();
    bool ownIds = true;
    scratch.ids.clear();
    MarkdownCodec::readBlocks(text, [&](const MarkdownCodec::Block &block) {
        if (!ownIds)
            return;
        if (block.id.isEmpty() || !scratch.ids.insert(block.id)) {
            ownIds = false;
            return;
        }
        if (MarkdownCodec::isPlainInline(block.inlineText)) {
            const int count = matching.count(block.inlineText, scratch);
            if (count > 0)
                hits.append(hitOf(doc,
                                  format::Paragraph(scratch.texts.copy(block.id),
                                                    {format::Run(scratch.texts.copy(block.inlineText))}, block.kind),
                                  count));
            return;
        }
        const QList<format::Run> runs = MarkdownCodec::parseInline(block.inlineText);
        scratch.plain.resize(0);
        for (const format::Run &run : runs)
            scratch.plain += run.text;
        const int count = matching.count(scratch.plain, scratch);
        if (count == 0)
            return;
        QList<format::Run> copies;
        copies.reserve(runs.size());
        for (const format::Run &run : runs)
            copies.append(format::Run(scratch.texts.copy(run.text), run.italic, run.bold));
        hits.append(hitOf(doc, format::Paragraph(scratch.texts.copy(block.id), copies, block.kind), count));
    });
    if (!ownIds)
        hits.resize(before);
    return ownIds;
}

// The hits of one document, appended to `hits`; `raw` is the document's file
// as read, nothing when there is none.
void searchDocument(QList<SearchHit> &hits, const SearchableDocument &doc, const QString *raw,
                    const Matching &matching, DocumentScratch &scratch)
{
    format::DocumentText text;
    if (doc.path.startsWith(u"codex/")) {
        if (!raw)
            throw UserError(QStringLiteral("Could not search \u201C%1\u201D because its file disappeared during "
                                           "the search; search again.")
                                .arg(doc.title));
        text = format::CodexEntry::decode(*raw, doc.path).body;
    } else if (raw) {
        if (!format::ProjectFolder::isFountain(doc.path) && searchMarkdown(hits, doc, *raw, matching, scratch))
            return;
        text = format::ProjectFolder::decodeText(doc.path, *raw);
    }
    for (const format::Paragraph &para : text.paragraphs()) {
        const int count = matching.count(para.plainText(), scratch);
        if (count == 0)
            continue;
        QList<format::Run> runs;
        runs.reserve(para.runs().size());
        for (const format::Run &run : para.runs())
            runs.append(format::Run(scratch.texts.copy(run.text), run.italic, run.bold));
        hits.append(hitOf(doc, format::Paragraph(scratch.texts.copy(para.id()), runs, para.kind()), count));
    }
}

// The threads of one search, every one of them joined before the search
// returns. The calling thread starts a few and then searches; each thread it
// started starts a few more before it searches, and so on until the search
// has its threads or no work is left. Starting them all from the caller kept
// the caller from searching until the last had started, a thread's start on
// a busy machine taking up to a tenth of a millisecond. A thread ends with
// its last document: a pool's threads stayed on to be woken and joined one
// by one, which took as long as the search of a 150,000-word project.
//
// Each thread is started on a processor of its own, one the caller is not
// on, and let free at once to go wherever the system moves it. Left to
// itself the system put half of a search's new threads behind ones already
// searching, where they waited until those ended, so a search of 150
// documents ran on eight processors of fifteen.
class SearchCrew
{
public:
    SearchCrew(int threads, std::function<bool()> worthStarting, std::function<void()> work)
        : m_handles(size_t(qMax(0, threads))), m_worthStarting(std::move(worthStarting)), m_work(std::move(work))
    {
    }

    void run()
    {
        CPU_ZERO(&m_allowed);
        if (::sched_getaffinity(0, sizeof m_allowed, &m_allowed) == 0) {
            // From the one after the caller's round to the one before it,
            // so that searches started from different processors spread
            // differently.
            const int here = ::sched_getcpu();
            for (int c = here + 1; c < here + CPU_SETSIZE; ++c) {
                const int cpu = c % CPU_SETSIZE;
                if (CPU_ISSET(cpu, &m_allowed))
                    m_places.push_back(cpu);
            }
        }
        startSome();
        m_work();
        // A thread starts others only before it searches, and always into
        // slots after its own, so once every slot before k is joined, the
        // thread of slot k, if any, has been started and its handle written.
        for (size_t k = 0; k < m_handles.size() && k < size_t(m_claimed.load()); ++k) {
            if (m_started[k])
                ::pthread_join(m_handles[k], nullptr);
            if (m_stacks[k])
                StackShelf::instance().give(m_stacks[k]);
        }
    }

private:
    static void *entry(void *self)
    {
        auto *crew = static_cast<SearchCrew *>(self);
        crew->startSome();
        crew->m_work();
        return nullptr;
    }

    void startSome()
    {
        for (int i = 0; i < startsPerThread && m_worthStarting(); ++i) {
            const size_t slot = size_t(m_claimed.fetch_add(1));
            if (slot >= m_handles.size())
                break;
            pthread_attr_t attributes;
            if (::pthread_attr_init(&attributes) != 0)
                return;
            // Without a stack of our own the thread runs on one of the
            // library's.
            m_stacks[slot] = StackShelf::instance().take();
            if (!m_stacks[slot] || ::pthread_attr_setstack(&attributes, m_stacks[slot], workerStackBytes) != 0)
                ::pthread_attr_setstacksize(&attributes, workerStackBytes);
            bool placed = false;
            if (!m_places.empty()) {
                cpu_set_t place;
                CPU_ZERO(&place);
                CPU_SET(m_places[slot % m_places.size()], &place);
                placed = ::pthread_attr_setaffinity_np(&attributes, sizeof place, &place) == 0;
            }
            m_started[slot] = ::pthread_create(&m_handles[slot], &attributes, &SearchCrew::entry, this) == 0;
            if (!m_started[slot] && placed) {
                // The processor went away since the search began.
                ::pthread_attr_setaffinity_np(&attributes, sizeof m_allowed, &m_allowed);
                m_started[slot] = ::pthread_create(&m_handles[slot], &attributes, &SearchCrew::entry, this) == 0;
            } else if (placed) {
                ::pthread_setaffinity_np(m_handles[slot], sizeof m_allowed, &m_allowed);
            }
            // A thread the system refuses never runs; the others take its
            // share.
            ::pthread_attr_destroy(&attributes);
        }
    }

    // Written before the first thread starts, then only read.
    cpu_set_t m_allowed;
    std::vector<int> m_places;
    std::vector<pthread_t> m_handles;
    std::unique_ptr<bool[]> m_started{new bool[m_handles.size()]()};
    std::unique_ptr<void *[]> m_stacks{new void *[m_handles.size()]()};
    std::atomic<int> m_claimed{0};
    const std::function<bool()> m_worthStarting;
    const std::function<void()> m_work;
};

} // namespace

QList<SearchHit> ProjectSearch::find(const QString &query, SearchScope scope, const std::optional<QString> &openDocId,
                                     const SearchOptions &options, const std::atomic<bool> *cancelled) const
{
    if (query.isEmpty())
        return {};
    // Compiled here, once, before any worker shares it; matching a compiled
    // pattern only reads it.
    const MatchCounter re(pattern(query, options), options.wholeWord ? QString() : query);
    // A query no pattern can hold (a lone surrogate) matches nothing.
    if (!re.isValid())
        return {};
    const QList<SearchableDocument> docs = documents(scope, openDocId);
    const format::ProjectFolder folder = m_session.folder();
    const qsizetype n = docs.size();
    if (n == 0)
        return {};

    const int workers = int(qMin<qsizetype>(qMax(1, QThread::idealThreadCount()), n));
    // A few documents at a time, read together, so that each folder is found
    // once per batch rather than once per file; small enough batches that
    // the workers still share the project evenly.
    const qsizetype batch = qBound(qsizetype(1), n / (qsizetype(workers) * 4), qsizetype(16));
    const qsizetype batches = (n + batch - 1) / batch;
    // One list of hits and at most one error per batch: a batch stops at its
    // first failure, and batches are taken in order, so when one fails every
    // earlier one has been taken and finishes, and the first failure in
    // binder order is the one a search of one document after another would
    // have met.
    //
    // A search on one thread takes its batches in order and gathers every hit
    // in one list, which it returns: a copy of that many hits into a list of
    // them all was a twentieth of such a search, most of it the system
    // finding fresh memory for the copy.
    const bool alone = workers == 1;
    std::vector<QList<SearchHit>> found(static_cast<size_t>(alone ? 1 : batches));
    std::vector<std::exception_ptr> errors(static_cast<size_t>(batches));
    std::atomic<qsizetype> next{0};
    std::atomic<bool> failed{false};
    const auto isCancelled = [&] { return cancelled && cancelled->load(); };
    const auto stopped = [&] { return failed.load() || isCancelled(); };
    // Anything a worker meets outside a document (no memory for its matcher)
    // fails the search once every worker has ended.
    std::mutex crewErrorLock;
    std::exception_ptr crewError;
    const auto work = [&] {
        try {
            DocumentScratch scratch(re);
            const Matching matching{re, query.size(), options.matchCase};
            while (!stopped()) {
                const qsizetype first = next.fetch_add(batch);
                if (first >= n)
                    return;
                const qsizetype end = qMin(n, first + batch);
                QList<SearchHit> &hits = found[alone ? 0 : size_t(first / batch)];
                const auto failedAt = [&] {
                    errors[size_t(first / batch)] = std::current_exception();
                    failed = true;
                };
                // A batch taken is finished even when a later one failed, up
                // to its own first failure.
                qsizetype searched = first;
                bool searchFailed = false;
                try {
                    QStringList paths;
                    paths.reserve(end - first);
                    for (qsizetype i = first; i < end; ++i)
                        paths.append(docs[i].path);
                    folder.readRawEach(paths, scratch.raw, [&](qsizetype k, const QString *raw) {
                        if (isCancelled())
                            return false;
                        try {
                            searchDocument(hits, docs[first + k], raw, matching, scratch);
                        } catch (...) {
                            failedAt();
                            searchFailed = true;
                            return false;
                        }
                        ++searched;
                        return true;
                    });
                } catch (...) {
                    // The rest is read again file by file, so the failure
                    // lands on the document it belongs to.
                }
                for (qsizetype i = searched; !searchFailed && i < end && !isCancelled(); ++i) {
                    try {
                        const std::optional<QString> raw = folder.readRaw(docs[i].path);
                        searchDocument(hits, docs[i], raw ? &*raw : nullptr, matching, scratch);
                    } catch (...) {
                        failedAt();
                        break;
                    }
                }
                // The first batch tells roughly how many hits the whole
                // search finds: room for that many and a quarter more at once
                // spares the list its growing, each time a copy of every hit
                // into memory the system has yet to find. Room never written
                // takes no memory.
                if (alone && first == 0 && end < n && !hits.isEmpty())
                    hits.reserve(hits.size() * n / end * 5 / 4);
            }
        } catch (...) {
            const std::lock_guard lock(crewErrorLock);
            if (!crewError)
                crewError = std::current_exception();
            failed = true;
        }
    };
    SearchCrew(workers - 1, [&] { return !stopped() && next.load() < n; }, work).run();

    if (isCancelled())
        return {};
    if (crewError)
        std::rethrow_exception(crewError);
    if (alone) {
        for (const std::exception_ptr &error : errors)
            if (error)
                std::rethrow_exception(error);
        return std::move(found[0]);
    }
    qsizetype total = 0;
    for (const QList<SearchHit> &h : found)
        total += h.size();
    QList<SearchHit> hits;
    hits.reserve(total);
    for (size_t b = 0; b < found.size(); ++b) {
        if (errors[b])
            std::rethrow_exception(errors[b]);
        hits.append(std::move(found[b]));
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
