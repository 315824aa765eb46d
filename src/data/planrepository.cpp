/*
 * Keeps the notes, codex entries and mind map of the open project in its folder. Notes are an
 * index plus one text file each, and methods read the index or the codex afresh from the folder
 * before they work on it. A change takes its snapshot before its first write, while the files
 * still hold the old state. Most changes end by announcing planChanged on the session; some first
 * mark the project as changed through the project repository, which suspends, so this object may
 * be gone when they resume.
 */
#include "planrepository.h"

#include "codexread.h"

#include "common/errors.h"
#include "common/text/whitespace.h"
#include "format/ids.h"

#include <QDebug>
#include <QSet>

#include <algorithm>

namespace tolvi::data {

namespace {

using format::CodexEntry;
using format::DocumentText;
using format::Paragraph;
using format::PlanNoteRef;
using format::Run;
using format::SnapshotReason;

// Every awaited task is named first: GCC 12 destroys the temporaries of a
// co_await expression twice when the awaited task throws.
// Texts are made out here: GCC 12 cannot compile QStringLiteral inside a
// coroutine body.
QString text(const char16_t *s) { return QString::fromUtf16(s); }

// Returns a copy, so the result stays valid when the caller then alters the index, as deleteNote
// does.
std::optional<PlanNoteRef> findNote(const QList<PlanNoteRef> &index, const QString &id)
{
    for (const PlanNoteRef &n : index)
        if (n.id == id)
            return n;
    return std::nullopt;
}

// The copy matters here: updateCodexEntry passes a temporary list that is gone after the call.
std::optional<CodexEntry> findEntry(const QList<CodexEntry> &entries, const QString &id)
{
    for (const CodexEntry &e : entries)
        if (e.id == id)
            return e;
    return std::nullopt;
}

// The file name comes from the id and not the title, so renaming a note touches only the index.
PlanNoteRef newNoteRef(const QString &id, const QString &title)
{
    PlanNoteRef ref;
    ref.id = id;
    ref.title = title;
    ref.file = PlanRepository::notePath(id);
    return ref;
}

// Makes one paragraph per heading: "Age" and "Voice" give "Age:" and "Voice:". No headings give a
// document without paragraphs. The set of used ids grows with each paragraph to keep ids distinct
// within the document.
DocumentText headingsBody(const QStringList &headings)
{
    QList<Paragraph> paragraphs;
    QSet<QString> used;
    for (const QString &heading : headings) {
        const QString id = format::newParagraphId(used);
        used.insert(id);
        paragraphs.append(Paragraph(id, {Run(heading + u':')}));
    }
    return DocumentText(paragraphs);
}

} // namespace

// This refers to the session's own folder object. Methods that change files take a copy first and
// use it throughout.
const format::ProjectFolder &PlanRepository::_folder() const { return m_session.folder(); }

// createNote writes to this path and newNoteRef records it in the index, so both must get it from
// here. Later reads go by the path in the index.
QString PlanRepository::notePath(const QString &id) { return text(u"plan/notes/") + id + text(u".md"); }

DocumentText PlanRepository::noteTextFrom(const QString &plain)
{
    QList<Paragraph> paragraphs;
    QSet<QString> used;
    for (const QString &line : plain.split(u'\n')) {
        // Only the end of a line is trimmed, so an indent stays: "One \n\n  Two" gives the
        // paragraphs "One" and "  Two", and the blank line gives none.
        const QString kept = text::trimRight(line);
        if (text::trim(kept).isEmpty())
            continue;
        const QString id = format::newParagraphId(used);
        used.insert(id);
        // A run never holds a line feed; a stray carriage return is white
        // space and went with the trailing trim.
        paragraphs.append(Paragraph(id, {Run(kept)}));
    }
    return DocumentText(paragraphs);
}

// With no project open this finishes without an error, and the caller goes on.
QCoro::Task<void> PlanRepository::markChanged()
{
    if (!m_session.current())
        co_return;
    auto awaited = m_projects.markChanged(m_session.current()->id());
    co_await std::move(awaited);
}

// QCoro starts a task at once and nothing here suspends, so the file is read on the calling thread
// before the call returns.
QCoro::Task<QList<PlanNoteRef>> PlanRepository::notes() { co_return _folder().readNotesIndex(); }

QCoro::Task<QString> PlanRepository::createNote(QString title, DocumentText document)
{
    const format::ProjectFolder folder = _folder();
    const QString id = format::newId(8);
    folder.snapshots().create(SnapshotReason::Structure, text(u"New note"));
    // The text is written before the index names it. If a write fails in between, a file is left
    // that no entry lists, rather than an entry without a file.
    folder.writeText(notePath(id), document);
    QList<PlanNoteRef> index = folder.readNotesIndex();
    index.append(newNoteRef(id, title));
    folder.writeNotesIndex(index);
    const Lifetime::Alive alive = m_lifetime.alive();
    auto awaited = markChanged();
    co_await std::move(awaited);
    // The note is already on disk, so its id is still the right answer. It lives in the
    // coroutine's frame, while members must not be touched any more.
    if (!alive)
        co_return id;
    m_session.planChanged();
    co_return id;
}

QCoro::Task<DocumentText> PlanRepository::readNote(QString id)
{
    const format::ProjectFolder folder = _folder();
    const std::optional<PlanNoteRef> note = findNote(folder.readNotesIndex(), id);
    // An unknown id reads as an empty document here, whereas setNoteText throws for it.
    co_return note ? folder.readText(note->file) : DocumentText();
}

QCoro::Task<void> PlanRepository::setNoteText(QString id, QString plain)
{
    const format::ProjectFolder folder = _folder();
    const std::optional<PlanNoteRef> note = findNote(folder.readNotesIndex(), id);
    if (!note)
        throw StateError(text(u"Note ") + id + text(u" not found"));
    // The lookup comes first, so an unknown id throws without leaving a snapshot behind.
    folder.snapshots().create(SnapshotReason::Structure, text(u"Edit ") + note->title);
    // The document is built from the plain text alone; the old paragraph ids and any formatting of
    // runs are not carried over.
    folder.writeText(note->file, noteTextFrom(plain));
    const Lifetime::Alive alive = m_lifetime.alive();
    auto awaited = markChanged();
    co_await std::move(awaited);
    if (!alive)
        co_return;
    m_session.planChanged();
}

// Shared by the changes that touch only a note's index entry. An unknown id is no error: the index
// is written back as it was, snapshot and announcement included. Nothing suspends before
// planChanged, so no Lifetime check is needed.
QCoro::Task<void> PlanRepository::_updateNote(QString id, std::function<PlanNoteRef(const PlanNoteRef &)> edit)
{
    const format::ProjectFolder folder = _folder();
    folder.snapshots().create(SnapshotReason::Structure, text(u"Edit note"));
    QList<PlanNoteRef> index = folder.readNotesIndex();
    for (PlanNoteRef &n : index)
        if (n.id == id)
            n = edit(n);
    folder.writeNotesIndex(index);
    m_session.planChanged();
    // With no co_await in the body, this statement is what makes the function a coroutine.
    co_return;
}

QCoro::Task<void> PlanRepository::renameNote(QString id, QString title)
{
    // The title is captured by value because the function is carried into another coroutine's
    // frame.
    auto awaited = _updateNote(id, [title](const PlanNoteRef &n) { return n.withTitle(title); });
    co_await std::move(awaited);
}

QCoro::Task<void> PlanRepository::setStyleReference(QString id, bool styleReference)
{
    auto awaited = _updateNote(id, [styleReference](const PlanNoteRef &n) { return n.withStyleReference(styleReference); });
    co_await std::move(awaited);
}

QCoro::Task<void> PlanRepository::moveNote(QString id, int offset)
{
    const format::ProjectFolder folder = _folder();
    QList<PlanNoteRef> index = folder.readNotesIndex();
    qsizetype p = -1;
    for (qsizetype i = 0; i < index.size() && p < 0; ++i)
        if (index[i].id == id)
            p = i;
    const qsizetype to = p + offset;
    // The test of p is needed besides that of the target: an unknown id leaves p at -1, and an
    // offset of 1 would then give the valid-looking target 0. A move past either end does nothing
    // and takes no snapshot.
    if (p < 0 || to < 0 || to >= index.size())
        co_return;
    index.move(p, to);
    folder.snapshots().create(SnapshotReason::Move, text(u"Reorder notes"));
    folder.writeNotesIndex(index);
    m_session.planChanged();
}

QCoro::Task<void> PlanRepository::deleteNote(QString id)
{
    const format::ProjectFolder folder = _folder();
    QList<PlanNoteRef> index = folder.readNotesIndex();
    const std::optional<PlanNoteRef> note = findNote(index, id);
    if (!note)
        co_return;
    folder.snapshots().create(SnapshotReason::Trash, text(u"Delete note ") + note->title);
    index.removeIf([&](const PlanNoteRef &n) { return n.id == id; });
    // The index lets go of the note before its file is deleted, so a failure in between cannot
    // leave an entry that points to a missing file.
    folder.writeNotesIndex(index);
    folder.deleteFile(note->file);
    m_session.planChanged();
}

// Each read replaces m_codexProblems, including those made for a lookup or an edit, so it
// describes the latest read only.
QList<CodexEntry> PlanRepository::readCodexNow()
{
    CodexRead read = readCodexLeniently(_folder());
    m_codexProblems = read.problems;
    return read.entries;
}

QCoro::Task<QList<CodexEntry>> PlanRepository::codex() { co_return readCodexNow(); }

QCoro::Task<QString> PlanRepository::createCodexEntry(QString kind, QString name)
{
    const format::ProjectFolder folder = _folder();
    const QList<CodexEntry> entries = readCodexNow();
    const QString id = format::newId(8);
    std::optional<quint32> color;
    if (kind == text(u"character")) {
        QList<std::optional<quint32>> used;
        // A character without a colour adds an empty value, so the list has one element per
        // character. Other kinds are left out and get no colour themselves.
        for (const CodexEntry &e : entries)
            if (e.kind == kind)
                used.append(e.color);
        color = format::nextCharacterColor(used);
    }
    folder.snapshots().create(SnapshotReason::Structure, text(u"New ") + kind);
    // The headings are those the project's meta holds for this kind. A kind without any, or no
    // open project, gives an empty body.
    const QStringList headings = m_session.current() ? m_session.current()->meta.sheets.value(kind) : QStringList();
    CodexEntry entry;
    entry.id = id;
    entry.kind = kind;
    entry.name = name;
    entry.body = headingsBody(headings);
    entry.color = color;
    folder.writeCodexEntry(entry);
    const Lifetime::Alive alive = m_lifetime.alive();
    auto awaited = markChanged();
    co_await std::move(awaited);
    if (!alive)
        co_return id;
    m_session.planChanged();
    co_return id;
}

QCoro::Task<void> PlanRepository::updateCodexEntry(QString id, std::function<CodexEntry(const CodexEntry &)> edit)
{
    const format::ProjectFolder folder = _folder();
    const std::optional<CodexEntry> entry = findEntry(readCodexNow(), id);
    if (!entry)
        throw StateError(text(u"Codex entry ") + id + text(u" not found"));
    folder.snapshots().create(SnapshotReason::Structure, text(u"Edit ") + entry->name);
    // The edit works on the entry as just read from disk. If it throws, the file stays as it was,
    // though the snapshot has been taken.
    folder.writeCodexEntry(edit(*entry));
    m_session.planChanged();
    co_return;
}

QCoro::Task<void> PlanRepository::deleteCodexEntry(QString id)
{
    const format::ProjectFolder folder = _folder();
    folder.snapshots().create(SnapshotReason::Trash, text(u"Delete a character or place"));
    // The entry is found by path and never read, so a file that no longer parses can be deleted
    // too; the snapshot's label is general for the same reason.
    folder.deleteFile(format::ProjectFolder::codexPath(id));
    m_session.planChanged();
    co_return;
}

QCoro::Task<std::optional<CodexEntry>> PlanRepository::findByName(QString name)
{
    const QString query = text::trim(name).toLower();
    const QList<CodexEntry> entries = readCodexNow();
    // Whole names and aliases are tried over all entries before single words. With "Anna Berg"
    // listed ahead of "Anna", the query "anna" finds the second. Within this pass the earlier
    // entry wins, even by an alias.
    for (const CodexEntry &e : entries) {
        if (e.name.toLower() == query)
            co_return e;
        for (const QString &alias : e.aliases)
            if (alias.toLower() == query)
                co_return e;
    }
    // Only names are split into words, not aliases. A query holding a space cannot match here,
    // since no piece contains one.
    for (const CodexEntry &e : entries)
        if (e.name.toLower().split(u' ').contains(query))
            co_return e;
    co_return std::nullopt;
}

QCoro::Task<void> PlanRepository::spreadCharacterColors()
{
    const format::ProjectFolder folder = _folder();
    QList<CodexEntry> characters;
    for (const CodexEntry &e : readCodexNow())
        if (e.kind == text(u"character"))
            characters.append(e);
    if (characters.isEmpty())
        co_return;
    folder.snapshots().create(SnapshotReason::Structure, text(u"Character colours"));
    constexpr qsizetype paletteSize = std::size(format::characterPalette);
    // Existing colours are overwritten in the order of the codex, and the palette starts over at
    // its end: with three colours, the fourth character (i = 3) would get 3 % 3 = 0, the first
    // again.
    for (qsizetype i = 0; i < characters.size(); ++i)
        folder.writeCodexEntry(characters[i].withColor(format::characterPalette[i % paletteSize]));
    m_session.planChanged();
}

QCoro::Task<std::optional<format::MindMapNode>> PlanRepository::mindMap() { co_return _folder().readMindMap(); }

// The caller supplies the snapshot's label. No member is used after the await, so no Lifetime
// check is needed, and planChanged is not announced from here.
QCoro::Task<void> PlanRepository::saveMindMap(std::optional<format::MindMapNode> node, QString note)
{
    const format::ProjectFolder folder = _folder();
    folder.snapshots().create(SnapshotReason::Structure, note);
    folder.writeMindMap(node);
    auto awaited = markChanged();
    co_await std::move(awaited);
}

} // namespace tolvi::data
