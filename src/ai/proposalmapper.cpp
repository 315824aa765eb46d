/*
 * Turns the model's proposals into changeset items, or into a sentence for those that no longer
 * fit. map empties the text cache, waits for the codex, then takes the proposals in order:
 * insertions go through document and resolve to find their place, codex changes go to mapCodex.
 * Both paths add to one Mapping, which holds the item count, the codex by id and the output.
 */
#include "ai/proposalmapper.h"

#include "ai/mechanicaledit.h"
#include "ai/paraid.h"
#include "ai/projecttools.h"

#include "common/errors.h"
#include "format/ids.h"

#include <memory>

namespace tolvi::ai {

namespace {

using data::ChangeLocation;
using data::ChangesetItemPtr;

// Items and texts are made out here: GCC 12 cannot compile QStringLiteral or
// braced lists inside a coroutine body.
struct Mapping
{
    bool ai = false;
    int next = 0;
    QHash<QString, format::CodexEntry> entries;
    MappedProposals out;

    // Called only once an item is certain to be made, so a skipped proposal uses up no number: the
    // items before and after it are still a0 and a1.
    QString nextId() { return u'a' + QString::number(next++); }
};

// If an id occurs twice, the first entry stays; insert alone would replace it with the later one.
QHash<QString, format::CodexEntry> byId(const QList<format::CodexEntry> &entries)
{
    QHash<QString, format::CodexEntry> map;
    for (const format::CodexEntry &e : entries)
        if (!map.contains(e.id))
            map.insert(e.id, e);
    return map;
}

data::CodexEntryOp entryOp(CodexOp op)
{
    switch (op) {
    case CodexOp::Create:
        return data::CodexEntryOp::Create;
    case CodexOp::Update:
        return data::CodexEntryOp::Update;
    case CodexOp::Delete:
        return data::CodexEntryOp::Delete;
    }
    return data::CodexEntryOp::Create;
}

// An update without a new name becomes a CodexUpdateItem, which carries only the body. Creating,
// deleting and renaming go into a CodexEntryItem.
void mapCodex(Mapping &m, const CodexEntryProposal &p)
{
    std::optional<format::CodexEntry> entry;
    if (p.entryId && m.entries.contains(*p.entryId))
        entry = m.entries.value(*p.entryId);
    // Past this check an update or delete is sure to have an entry, which the dereferences below
    // rely on. Only a create may go on without one.
    if (p.op != CodexOp::Create && !entry) {
        m.out.skipped.append(QStringLiteral("A change to a character or place that is no longer there"));
        return;
    }
    if (p.op == CodexOp::Update && !p.name) {
        auto item = std::make_shared<data::CodexUpdateItem>();
        item->id = m.nextId();
        item->location = ChangeLocation::Codex;
        item->title = entry->name;
        item->reason = p.reason;
        item->entryId = entry->id;
        item->text = p.text;
        // The body as it stands at mapping time, kept beside the proposed text.
        item->expected = entry->body.plainText();
        // Even in Full mode, a change that counts as a mechanical edit of the present body is not
        // flagged as written by AI.
        item->ai = m.ai && !isMechanicalEdit(item->expected, p.text);
        m.out.items.append(std::move(item));
        return;
    }
    auto item = std::make_shared<data::CodexEntryItem>();
    item->id = m.nextId();
    item->location = ChangeLocation::Codex;
    item->title = entry ? entry->name : p.name.value_or(QString());
    item->reason = p.reason;
    item->op = entryOp(p.op);
    // An entry that was found keeps its id and its kind; a new id and the proposal's kind are used
    // only when there is none.
    item->entryId = entry ? entry->id : format::newId(8);
    item->entryKind = entry ? entry->kind : p.kind;
    item->name = p.name;
    if (p.op != CodexOp::Delete)
        item->text = p.text;
    if (p.op == CodexOp::Update)
        item->expected = entry->body.plainText();
    // A deletion brings in no text, so it is not flagged.
    item->ai = m.ai && p.op != CodexOp::Delete;
    m.out.items.append(std::move(item));
}

// The fallback works only for a missing title, not an empty one, so the caller passes none for a
// document whose title is empty.
QString movedAway(const std::optional<QString> &title)
{
    return QStringLiteral("New paragraphs for ") + title.value_or(QStringLiteral("a document"))
        + QStringLiteral(" (the place to put them changed)");
}

} // namespace

std::optional<format::Paragraph> ProposalMapper::resolve(const format::DocumentText &document, QStringView address)
{
    const std::optional<ParaId> id = ParaId::tryParse(address);
    if (!id)
        return std::nullopt;
    const QList<format::Paragraph> &paragraphs = document.paragraphs();
    // The index is tried before the search, so of two paragraphs with the same text the one
    // addressed is found. If the paragraph at index 4 has moved to 6, the hash fails at 4 and the
    // search below finds it at 6.
    if (id->index < paragraphs.size() && id->matches(paragraphs[id->index].plainText()))
        return paragraphs[id->index];
    // An address without a hash has nothing to search by, so it stands or falls with its index.
    if (!id->hash.isEmpty())
        for (const format::Paragraph &p : paragraphs)
            if (paragraphHash(p.plainText()) == id->hash)
                return p;
    return std::nullopt;
}

// Several proposals for one document read its file once and are all placed against the same text.
format::DocumentText ProposalMapper::cachedText(const QString &path)
{
    const auto it = m_cache.constFind(path);
    if (it != m_cache.constEnd())
        return *it;
    const format::DocumentText text = m_session.folder().readText(path);
    m_cache.insert(path, text);
    return text;
}

std::optional<ProposalMapper::Doc> ProposalMapper::document(const QString &docId)
{
    const format::ProjectFolder &folder = m_session.folder();
    if (isNoteUuid(docId)) {
        // The index is searched by the bare id, "ab12" for "note:ab12", while the Doc keeps the
        // prefixed form.
        const QString id = noteIdOf(docId);
        for (const format::PlanNoteRef &note : folder.readNotesIndex())
            if (note.id == id)
                return Doc{docId, note.file, note.title, ChangeLocation::Notes, cachedText(note.file)};
        return std::nullopt;
    }
    if (!m_session.current())
        throw StateError(data::ProjectSession::noProjectOpen.toString());
    const std::optional<format::BinderNode> node = m_session.current()->structure.find(docId);
    // A node without a file has no text to insert into, so it is treated like one that is gone.
    if (!node || !node->file)
        return std::nullopt;
    return Doc{docId, *node->file, node->title, ChangeLocation::Manuscript, cachedText(*node->file)};
}

QCoro::Task<MappedProposals> ProposalMapper::map(QList<AnyProposal> proposals, AiModePolicy mode)
{
    // Texts from an earlier call may be out of date, so each call reads the files afresh.
    m_cache.clear();
    Mapping m;
    m.ai = mode == AiModePolicy::Full;
    auto reading = m_plan.codex();
    // The session and the cache are used after this wait, so the mapper must outlive the task.
    const QList<format::CodexEntry> codex = co_await reading;
    m.entries = byId(codex);
    for (const AnyProposal &proposal : proposals) {
        // An OtherProposal matches neither branch and leaves neither an item nor a sentence.
        if (const auto *insert = std::get_if<InsertParagraphsProposal>(&proposal)) {
            const std::optional<Doc> doc = document(insert->docId);
            std::optional<format::Paragraph> anchor;
            if (doc && insert->after)
                anchor = resolve(doc->text, *insert->after);
            // A missing address and one that fails to resolve both leave the anchor empty, so
            // insert->after tells them apart: the first adds at the end, the second is set aside.
            if (!doc || (insert->after && !anchor)) {
                m.out.skipped.append(movedAway(doc && !doc->title.isEmpty() ? std::optional<QString>(doc->title) : std::nullopt));
                continue;
            }
            auto item = std::make_shared<data::InsertParagraphsItem>();
            item->id = m.nextId();
            item->location = doc->location;
            item->title = doc->title;
            item->reason = insert->reason;
            item->ai = m.ai;
            item->docId = doc->docId;
            item->path = doc->path;
            // The item stores the id of the paragraph found, not the address the model gave.
            if (anchor)
                item->after = anchor->id();
            item->paragraphs = insert->paragraphs;
            m.out.items.append(std::move(item));
        } else if (const auto *codexProposal = std::get_if<CodexEntryProposal>(&proposal)) {
            mapCodex(m, *codexProposal);
        }
    }
    co_return m.out;
}

} // namespace tolvi::ai
