/*
 * Gathers what an AI request is told about the open project: writing rules, style, premise,
 * synopses, notes, mind map, codex entries and paragraphs. Plain functions in the unnamed
 * namespace do the work, and the coroutines of AppContextSource hand over their results, awaiting
 * only the document reader and the plan's codex. Notes, mind map and binder data come from the
 * session, while paragraphs come through m_reader, which may give the editor's live text. codex()
 * and codexText() share the list that entries() keeps after its first read. folderDocumentReader
 * makes a reader over saved data, which tells codex entries, notes and binder nodes apart by the
 * id's form.
 */
#include "ai/appcontextsource.h"

#include "ai/values/modelinfo.h"
#include "ai/projecttools.h"
#include "ai/stylenotes.h"

#include "common/errors.h"
#include "common/text/whitespace.h"
#include "data/documentrepository.h"

#include <QSet>

#include <vector>

namespace tolvi::ai {

namespace {

// Texts are made out here: GCC 12 cannot compile QStringLiteral or braced
// lists inside a coroutine body.
const data::OpenProject &requireProject(const data::ProjectSession &session)
{
    // Called for its exception alone; the returned folder is not used.
    session.folder(); // the session's own "No project open"
    if (!session.current())
        throw StateError(data::ProjectSession::noProjectOpen.toString());
    // A reference into the session, so callers use it only while that project stays open.
    return *session.current();
}

// Matches the whole name, case included; a name that is not in the table falls back to Other
// instead of failing.
ModelFamily familyNamed(QStringView familyName)
{
    for (const ModelFamilyInfo &info : modelFamilies)
        if (info.name == familyName)
            return info.family;
    return ModelFamily::Other;
}

const format::BinderNode *draftRoot(const format::Structure &structure)
{
    for (const format::BinderNode &root : structure.roots())
        if (root.kind == format::NodeKind::DraftRoot)
            return &root;
    return nullptr;
}

// The draft root's synopsis wins; the text of the mind map's root idea stands in when there is no
// draft root or its synopsis is blank. Both are trimmed, so blanks alone count as nothing.
std::optional<QString> premiseOf(const data::ProjectSession &session)
{
    const data::OpenProject &project = requireProject(session);
    if (const format::BinderNode *draft = draftRoot(project.structure)) {
        const QString synopsis = text::trim(draft->synopsis);
        if (!synopsis.isEmpty())
            return synopsis;
    }
    const std::optional<format::MindMapNode> map = session.folder().readMindMap();
    if (map) {
        const QString root = text::trim(map->text);
        if (!root.isEmpty())
            return root;
    }
    return std::nullopt;
}

// Walks from the outermost ancestor down to the document itself and gives one "Title: synopsis"
// line per node that has a synopsis. An id that is not a binder id, or is not in the structure,
// gives an empty list.
QStringList synopsisLines(const data::ProjectSession &session, const QString &docId)
{
    const data::OpenProject &project = requireProject(session);
    if (!data::DocumentRepository::isBinderId(docId))
        return {};
    const format::Structure &structure = project.structure;
    const std::optional<format::BinderNode> node = structure.find(docId);
    if (!node)
        return {};
    QStringList chain = structure.ancestorsOf(docId);
    std::reverse(chain.begin(), chain.end());
    chain.append(docId);
    QStringList lines;
    bool keptOut = false; // once a node is kept out, so is everything under it
    for (const QString &id : std::as_const(chain)) {
        const std::optional<format::BinderNode> link = structure.find(id);
        if (!link)
            continue;
        // Set before the draft root is skipped, so a flag on the draft root silences the whole
        // chain too. With Part > Chapter > Scene and the flag on Chapter, only Part's line is
        // left.
        keptOut = keptOut || link->keepOutOfAi;
        // The draft root's synopsis is left out because premiseOf already gives it as the premise.
        if (keptOut || link->kind == format::NodeKind::DraftRoot)
            continue;
        const QString synopsis = text::trim(link->synopsis);
        if (!synopsis.isEmpty())
            lines.append(link->title + QStringLiteral(": ") + synopsis);
    }
    return lines;
}

QList<std::pair<QString, QString>> planNoteTexts(const format::ProjectFolder &folder)
{
    QSet<QString> style;
    // Collected first so that the loop below can leave the style notes out by id; the style
    // reference is asked for separately, through styleText.
    for (const format::PlanNoteRef &note : styleNotes(folder))
        style.insert(note.id);
    QList<std::pair<QString, QString>> notes;
    for (const format::PlanNoteRef &note : folder.readNotesIndex()) {
        if (style.contains(note.id))
            continue;
        const QString text = trimmedPlainText(folder.readText(note.file));
        if (!text.isEmpty())
            notes.append({note.title, text});
    }
    return notes;
}

qsizetype indexOfParagraph(const format::DocumentText &document, const QString &paragraphId)
{
    const QList<format::Paragraph> &paragraphs = document.paragraphs();
    for (qsizetype i = 0; i < paragraphs.size(); ++i)
        if (paragraphs[i].id() == paragraphId)
            return i;
    return -1;
}

// The window is cut by position first and blanks are dropped afterwards, so fewer than count texts
// can come back. With the target at index 5 and count 3 it looks at 2, 3 and 4; if 3 is blank, two
// texts are returned.
QStringList before(const format::DocumentText &document, const QString &paragraphId, int count)
{
    const qsizetype index = indexOfParagraph(document, paragraphId);
    // Covers both a missing paragraph (-1) and the first one (0), neither of which has anything
    // before it.
    if (index <= 0)
        return {};
    QStringList texts;
    for (qsizetype i = std::max<qsizetype>(0, index - count); i < index; ++i) {
        const QString text = document.paragraphs()[i].plainText();
        // Trimmed only for the test; the text goes out with its own blanks.
        if (!text::trim(text).isEmpty())
            texts.append(text);
    }
    return texts;
}

QString paragraphText(const format::DocumentText &document, const QString &paragraphId)
{
    const qsizetype index = indexOfParagraph(document, paragraphId);
    return index < 0 ? QString() : document.paragraphs()[index].plainText();
}

// Entries marked keepOutOfAi are carried along with their flag, not dropped: the assembler filters
// them. The last field is true only for the kind "character".
QList<NamedEntry> namedEntries(const QList<format::CodexEntry> &entries)
{
    QList<NamedEntry> named;
    named.reserve(entries.size());
    for (const format::CodexEntry &e : entries)
        named.append(NamedEntry{e.id, e.name, e.aliases, e.keepOutOfAi, e.kind == u"character"});
    return named;
}

QString entryText(const QList<format::CodexEntry> &entries, const QString &entryId)
{
    for (const format::CodexEntry &e : entries) {
        if (e.id != entryId)
            continue;
        const QString body = trimmedPlainText(e.body);
        // An entry without a body still tells the model something: a name "Mara" of kind
        // "character" gives "Mara (character)".
        return body.isEmpty() ? e.name + QStringLiteral(" (") + e.kind + u')' : body;
    }
    return {};
}

// None stands for no open project, an unknown id or a binder node without a file, so the reader
// can turn each of them into an empty document.
std::optional<format::DocumentText> fileText(const data::ProjectSession &session, const QString &docId)
{
    if (!session.current())
        return std::nullopt;
    const format::ProjectFolder &folder = session.folder();
    if (isNoteUuid(docId)) {
        const QString id = noteIdOf(docId);
        for (const format::PlanNoteRef &note : folder.readNotesIndex())
            if (note.id == id)
                return folder.readText(note.file);
        return std::nullopt;
    }
    if (docId.startsWith(u"codex:"))
        return std::nullopt; // read from the codex, which the caller has
    const std::optional<format::BinderNode> node = session.current()->structure.find(docId);
    if (!node || !node->file)
        return std::nullopt;
    return folder.readText(*node->file);
}

// Drops the six units of "codex:", so "codex:ab12" gives "ab12". It does not check the prefix;
// call isCodexId first.
QString codexIdOf(const QString &docId) { return docId.mid(6); }
bool isCodexId(const QString &docId) { return docId.startsWith(u"codex:"); }

} // namespace

// The session and the plan are held by reference and must outlive the source and its running
// tasks.
AppContextSource::AppContextSource(data::ProjectSession &session, data::PlanRepository &plan, DocumentReader reader,
                                   std::shared_ptr<const Humaniser> rules, bool humanising)
    : m_session(session), m_plan(plan), m_reader(std::move(reader)), m_rules(std::move(rules)),
      m_humanising(humanising)
{
}

QCoro::Task<std::optional<QString>> AppContextSource::humanisingBlock(QString familyName)
{
    // Rules that are not loaded yet count the same as a switch that is off: no block, no error.
    if (!m_humanising || !m_rules)
        co_return std::nullopt;
    // Going through familyNamed turns an unknown name into Other's name before the rules see it.
    co_return m_rules->systemBlock(name(familyNamed(familyName)));
}

QCoro::Task<std::optional<QString>> AppContextSource::styleReference() { co_return styleText(m_session.folder()); }

QCoro::Task<std::optional<QString>> AppContextSource::premise() { co_return premiseOf(m_session); }

QCoro::Task<QStringList> AppContextSource::synopses(QString docId) { co_return synopsisLines(m_session, docId); }

QCoro::Task<QList<std::pair<QString, QString>>> AppContextSource::planNotes()
{
    co_return planNoteTexts(m_session.folder());
}

QCoro::Task<std::optional<QString>> AppContextSource::mindMap()
{
    const std::optional<format::MindMapNode> map = m_session.folder().readMindMap();
    if (!map)
        co_return std::nullopt;
    co_return indentedMindMap(*map);
}

// This and paragraph() each ask the reader for the document again, so an edit between the two
// calls can show in one and not in the other.
QCoro::Task<QStringList> AppContextSource::paragraphsBefore(QString docId, QString paragraphId, int count)
{
    auto reading = m_reader(docId);
    const format::DocumentText document = co_await reading;
    co_return before(document, paragraphId, count);
}

QCoro::Task<QString> AppContextSource::paragraph(QString docId, QString paragraphId)
{
    auto reading = m_reader(docId);
    const format::DocumentText document = co_await reading;
    co_return paragraphText(document, paragraphId);
}

QCoro::Task<QList<format::CodexEntry>> AppContextSource::entries()
{
    // m_entries is set only once the read has succeeded; after a read that throws it stays empty
    // and the next call tries again.
    if (!m_entries) {
        auto reading = m_plan.codex();
        m_entries = co_await reading;
    }
    // A copy: the task's return would move from a named member.
    QList<format::CodexEntry> copy = *m_entries;
    co_return copy;
}

QCoro::Task<QList<NamedEntry>> AppContextSource::codex()
{
    // Called so that a missing project fails here, even when m_entries could already answer.
    m_session.folder();
    auto reading = entries();
    const QList<format::CodexEntry> all = co_await reading;
    co_return namedEntries(all);
}

QCoro::Task<QString> AppContextSource::codexText(QString entryId)
{
    m_session.folder();
    auto reading = entries();
    const QList<format::CodexEntry> all = co_await reading;
    co_return entryText(all, entryId);
}

std::optional<QString> AppContextSource::indentedMindMap(const format::MindMapNode &root)
{
    QString out;
    // The stack holds pointers into the tree under root, so the tree must stay alive and unchanged
    // during the walk.
    std::vector<std::pair<const format::MindMapNode *, int>> stack{{&root, 0}};
    while (!stack.empty()) {
        // Copied out, not bound by reference, because pop_back destroys the element.
        const auto [node, depth] = stack.back();
        stack.pop_back();
        const QString text = text::trim(node->text);
        // A blank idea writes no line but its children keep their depth: "Book" over a blank idea
        // over "War" gives "- Book" and then "War" indented by four blanks.
        if (!text.isEmpty())
            out += QString(2 * depth, u' ') + QStringLiteral("- ") + text + u'\n';
        // Pushed last to first, so the first child comes off the stack next.
        for (auto it = node->children.crbegin(); it != node->children.crend(); ++it)
            stack.emplace_back(&*it, depth + 1);
    }
    // Takes off the last line's newline, so that a newline still found below means there is more
    // than one line.
    out = text::trimRight(out);
    if (!out.contains(u'\n'))
        return std::nullopt;
    return out;
}

namespace {

// Reads the plan's codex on each call, apart from the list an AppContextSource keeps. Ids that
// name nothing end as an empty document, which looks the same to the caller as an empty text.
QCoro::Task<format::DocumentText> readFromFolder(data::ProjectSession &session, data::PlanRepository &plan,
                                                 QString docId)
{
    if (isCodexId(docId)) {
        auto reading = plan.codex();
        const QList<format::CodexEntry> all = co_await reading;
        const QString id = codexIdOf(docId);
        for (const format::CodexEntry &e : all)
            if (e.id == id)
                co_return e.body;
        co_return format::DocumentText();
    }
    co_return fileText(session, docId).value_or(format::DocumentText());
}

} // namespace

DocumentReader folderDocumentReader(data::ProjectSession &session, data::PlanRepository &plan)
{
    // Captures references, so the session and the plan must outlive the reader. The lambda is no
    // coroutine itself: it passes the references on, and a running task does not depend on the
    // lambda staying alive.
    return [&session, &plan](QString docId) { return readFromFolder(session, plan, std::move(docId)); };
}

} // namespace tolvi::ai
