/*
 * Applies the accepted items of a changeset to the project's files, records the result in the
 * changesets table and can undo it later. Stage works out the changes in memory first, so a
 * refused item throws before a file is touched; stageAndWrite then takes a snapshot, writes the
 * staged files and restores the snapshot if a write throws. apply() stores the snapshot id with
 * the hashes the files ended up with, then informs the session and the project repository. undo()
 * restores the snapshot only while the current hashes still match the stored ones. A coroutine can
 * outlive the applier, so members used after a co_await are guarded by the lifetime flag.
 */
#include "changesetapplier.h"

#include "codexread.h"

#include "common/json/json.h"
#include "common/text/whitespace.h"
#include "db/table.h"
#include "format/ids.h"
#include "format/projectfolder.h"
#include "format/writeverificationexception.h"

#include <QDateTime>
#include <QTimeZone>
#include <algorithm>

namespace tolvi::data {

namespace {

// Texts and lists are built outside the coroutine bodies: GCC 12 cannot
// compile QStringLiteral or braced lists there.
QString lit(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Packs values as bound SQL parameters. The comma fold appends them left to right, so the argument
// order must match the order of the ? marks in the statement.
template<typename... T>
QVariantList args(const T &...values)
{
    QVariantList list;
    (list.append(QVariant::fromValue(values)), ...);
    return list;
}

QString q(const QString &x)
{
    return lit("\u201C") + x + lit("\u201D");
}

// A document id with one of these prefixes names a codex entry or a note; an id with neither is
// looked up as a node of the structure.
const QString codexPrefix = lit("codex:");
const QString notePrefix = lit("note:");
const QString structurePath = format::ProjectFolder::structurePath.toString();

QString plainOf(const format::DocumentText &doc)
{
    return doc.plainText();
}

// The staging area of one apply.
class Stage
{
public:
    // Holds the folder by reference, so the folder must outlive the stage. The structure is the
    // stage's own copy, and changes to it stay private until write().
    Stage(const format::ProjectFolder &folder, format::ProjectMeta meta, format::Structure structure)
        : m_folder(folder), m_meta(std::move(meta)), m_structure(std::move(structure))
    {
    }

    // Stages an item on top of what earlier items staged, so later items see earlier results. A
    // throw may leave the item half staged; the caller then abandons the whole stage instead of
    // calling write().
    void apply(const ChangesetItemPtr &item)
    {
        m_current = item;
        switch (item->kind()) {
        case ChangeKind::TextEdit:
            return applyTextEdit(static_cast<const TextEditItem &>(*item));
        case ChangeKind::InsertParagraphs:
            return applyInsert(static_cast<const InsertParagraphsItem &>(*item));
        case ChangeKind::CodexUpdate:
            return applyCodexUpdate(static_cast<const CodexUpdateItem &>(*item));
        case ChangeKind::CodexEntry:
            return applyCodexEntry(static_cast<const CodexEntryItem &>(*item));
        case ChangeKind::LabelStatus:
            return applyLabelStatus(static_cast<const LabelStatusItem &>(*item));
        case ChangeKind::MindMapEdit:
            break;
        }
        // The cases above return, so only a mind map edit, or a value without a case, gets here.
        fail(lit("this kind of change is not supported"));
    }

    // The codex files a new entry's read passed over.
    const QStringList &codexProblems() const { return m_codexProblems; }

    // These paths are what a failed write restores and what the stored row records for undo, so
    // deleted files must be listed too. Delete and Create move a codex path between the changed
    // and the deleted list, which keeps it from being in both.
    QStringList dirtyPaths() const
    {
        QStringList out = m_changedTexts + m_changedCodex + m_toDelete;
        if (m_structureChanged)
            out.append(structurePath);
        return out;
    }

    // Remembers the path being written, so a failure names it.
    void write()
    {
        for (const QString &path : m_changedTexts) {
            m_writing = path;
            m_folder.writeText(path, m_texts.value(path));
        }
        for (const QString &path : m_changedCodex) {
            m_writing = path;
            // The entry is set for each path in this list: stageEntry() stores the value together
            // with the path, and a staged delete, which empties the entry, takes the path off the
            // list.
            m_folder.writeCodexEntry(*m_entries.value(path));
        }
        for (const QString &path : m_toDelete) {
            m_writing = path;
            m_folder.deleteFile(path);
        }
        if (m_structureChanged) {
            m_writing = structurePath;
            m_folder.writeStructure(m_structure);
        }
    }

    // Gives a null pointer for a path that no item staged; stageAndWrite has a fallback for that.
    ChangesetItemPtr itemFor(const QString &path) const { return m_itemFor.value(path); }
    const QString &writing() const { return m_writing; }
    const QMap<QString, QStringList> &aiWritten() const { return m_aiWritten; }

private:
    // Blames the item apply() is working on. Being [[noreturn]], it lets resolve() end without a
    // return value and lets callers use a checked optional right after it.
    [[noreturn]] void fail(const QString &reason) const { throw ChangesetApplyException(m_current, reason); }

    // An item from outside (the assistant) names its document and file
    // separately; the file must be the one that document lives in, so no
    // item can write anywhere else.
    void checkPathOf(const QString &docId, const QString &path) const
    {
        // Stays empty when the id matches nothing, and the check at the end refuses that just like
        // a wrong path. For example, "codex:abc" is compared with codexPath("abc").
        std::optional<QString> resolved;
        if (docId.startsWith(codexPrefix)) {
            resolved = format::ProjectFolder::codexPath(docId.mid(codexPrefix.size()));
        } else if (docId.startsWith(notePrefix)) {
            const QString noteId = docId.mid(notePrefix.size());
            for (const format::PlanNoteRef &note : m_folder.readNotesIndex()) {
                if (note.id == noteId)
                    resolved = note.file;
            }
        } else if (const std::optional<format::BinderNode> node = m_structure.find(docId)) {
            resolved = node->file;
        }
        if (!resolved || *resolved != path)
            fail(lit("the file does not belong to that document"));
    }

    // Returns the staged version if there is one, so a second edit of a document builds on the
    // first. A missing codex entry reads as an empty document here; setText() is what refuses to
    // write it.
    format::DocumentText text(const QString &path)
    {
        if (path.startsWith(u"codex/")) {
            const std::optional<format::CodexEntry> e = entry(path);
            return e ? e->body : format::DocumentText();
        }
        auto it = m_texts.find(path);
        // Reading only fills the cache. A text is written to disk only once setText() has put its
        // path in m_changedTexts.
        if (it == m_texts.end())
            it = m_texts.insert(path, m_folder.readText(path));
        return *it;
    }

    // Stages a whole new document for the path. A codex text is part of an entry, so it is staged
    // as that entry with a new body and written by writeCodexEntry() instead of writeText().
    void setText(const QString &path, const format::DocumentText &doc)
    {
        // A later item overwrites an earlier one, so a failed write is blamed on the last item
        // that touched the file.
        m_itemFor.insert(path, m_current);
        if (path.startsWith(u"codex/")) {
            const std::optional<format::CodexEntry> e = entry(path);
            if (!e)
                fail(lit("the character or place is gone"));
            stageEntry(path, e->withBody(doc));
            return;
        }
        m_texts.insert(path, doc);
        addOnce(m_changedTexts, path);
    }

    // The cache has three states: no key means the file was not read yet, a key with an empty
    // optional means there is no such entry or it is staged for deletion, and a value is the entry
    // as staged or loaded. Because a known absence is cached too, a staged delete is not undone by
    // reading the file again.
    std::optional<format::CodexEntry> entry(const QString &path)
    {
        auto it = m_entries.find(path);
        if (it == m_entries.end()) {
            std::optional<format::CodexEntry> loaded;
            if (const std::optional<QString> raw = m_folder.readRaw(path))
                loaded = format::CodexEntry::decode(*raw, path);
            it = m_entries.insert(path, loaded);
        }
        return *it;
    }

    void stageEntry(const QString &path, const format::CodexEntry &e)
    {
        m_entries.insert(path, e);
        addOnce(m_changedCodex, path);
        m_itemFor.insert(path, m_current);
    }

    // Makes a paragraph of each line that is not blank, keeping leading spaces and dropping
    // trailing ones: "One \n\n Two" gives "One" and " Two". The result is empty when there is
    // nothing but white space. `used` holds the ids already taken and grows with each new one, so
    // paragraphs made in one call cannot share an id.
    format::DocumentText paragraphs(const QStringList &texts, QSet<QString> &used) const
    {
        QList<format::Paragraph> out;
        for (const QString &t : texts) {
            for (const QString &rawLine : t.split(u'\n')) {
                const QString line = text::trimRight(rawLine);
                if (text::trim(line).isEmpty())
                    continue;
                const QString id = format::newParagraphId(used);
                used.insert(id);
                out.append(format::Paragraph(id, {format::Run(line)}));
            }
        }
        return format::DocumentText(out);
    }

    // Notes the paragraphs an assistant's item wrote; other items leave no trace here. Looking up
    // the list creates it, so a document whose new text is empty still gets an entry with no ids.
    void mark(const QString &docId, const format::DocumentText &doc)
    {
        if (!m_current->ai)
            return;
        QStringList &ids = m_aiWritten[docId];
        for (const format::Paragraph &p : doc.paragraphs())
            addOnce(ids, p.id());
    }

    // Has three outcomes: no value means leave the field alone, an empty string means clear it,
    // and anything else is an id. With the status "s1" named "Draft", both "s1" and " draft " give
    // "s1".
    std::optional<QString> resolve(const std::optional<QString> &value, const QMap<QString, QString> &namesById,
                                   const QString &word) const
    {
        if (!value)
            return std::nullopt;
        const QString v = text::trim(*value);
        if (v.isEmpty())
            return QString();
        // Ids are tried before names, so a value that is the id of one status and the name of
        // another means the id.
        if (namesById.contains(v))
            return v;
        // If names differ only in case, the first in id order wins, since QMap iterates by key.
        for (auto it = namesById.begin(); it != namesById.end(); ++it) {
            if (it.value().compare(v, Qt::CaseInsensitive) == 0)
                return it.key();
        }
        fail(lit("there is no ") + word + u' ' + q(v));
    }

    // Throws unless the node exists, is outside the trash and is not a root folder.
    void live(const QString &nodeId) const
    {
        const std::optional<format::BinderNode> node = m_structure.find(nodeId);
        const QString name = node ? q(node->title) : lit("that document");
        if (!node || m_structure.isInTrash(nodeId))
            fail(name + lit(" no longer exists"));
        if (format::isRoot(node->kind))
            fail(name + lit(" is a top-level folder"));
    }

    // The paragraph must still read exactly as the item expects. The comparison is with the staged
    // text, so a second edit of the same paragraph has to expect what the first one left.
    void applyTextEdit(const TextEditItem &item)
    {
        checkPathOf(item.docId, item.path);
        const format::DocumentText doc = text(item.path);
        const QList<format::Paragraph> &paras = doc.paragraphs();
        const auto it = std::find_if(paras.begin(), paras.end(),
                                     [&](const format::Paragraph &p) { return p.id() == item.para; });
        if (it == paras.end())
            fail(lit("the paragraph is gone"));
        if (it->plainText() != item.expected)
            fail(lit("the text changed since the search"));
        // The id and the kind are carried over and only the runs change, so later items that name
        // this paragraph still find it.
        const format::Paragraph replaced(it->id(), format::normaliseRuns(item.newRuns), it->kind());
        setText(item.path, doc.replaceParagraph(it - paras.begin(), replaced));
        if (m_current->ai)
            addOnce(m_aiWritten[item.docId], item.para);
    }

    void applyInsert(const InsertParagraphsItem &item)
    {
        checkPathOf(item.docId, item.path);
        const format::DocumentText doc = text(item.path);
        QList<format::Paragraph> paras = doc.paragraphs();
        // Index of the first new paragraph: 0 without `after`, otherwise one past the named
        // paragraph. If that one is at index 2, insertion starts at 3.
        qsizetype at = 0;
        if (item.after) {
            const auto it = std::find_if(paras.begin(), paras.end(),
                                         [&](const format::Paragraph &p) { return p.id() == *item.after; });
            if (it == paras.end())
                fail(lit("the paragraph is gone"));
            at = (it - paras.begin()) + 1;
        }
        // Starts from the ids of the whole document, so the new paragraphs cannot clash with
        // existing ones.
        QSet<QString> used = doc.ids();
        const format::DocumentText added = paragraphs(item.paragraphs, used);
        if (added.isEmpty())
            fail(lit("there is nothing to insert"));
        // Adding i keeps the given order: from 3, two paragraphs land at 3 and 4 and the rest move
        // down.
        for (qsizetype i = 0; i < added.paragraphs().size(); ++i)
            paras.insert(at + i, added.paragraphs()[i]);
        setText(item.path, format::DocumentText(paras));
        mark(item.docId, added);
    }

    void applyCodexUpdate(const CodexUpdateItem &item)
    {
        // The path is derived from the entry id itself, so there is no separate path to check as
        // in the text edits.
        const QString path = format::ProjectFolder::codexPath(item.entryId);
        const std::optional<format::CodexEntry> e = entry(path);
        if (!e)
            fail(lit("the character or place is gone"));
        if (plainOf(e->body) != item.expected)
            fail(lit("the entry changed since"));
        // The whole body is replaced and no old paragraph stays, so no ids are taken yet.
        QSet<QString> used;
        const format::DocumentText body = paragraphs({item.text}, used);
        setText(path, body);
        mark(codexPrefix + item.entryId, body);
    }

    void applyCodexEntry(const CodexEntryItem &item)
    {
        const QString path = format::ProjectFolder::codexPath(item.entryId);
        const std::optional<format::CodexEntry> e = entry(path);
        const QString docId = codexPrefix + item.entryId;
        // Recorded here because Delete does not go through stageEntry(), and a failed deletion
        // must also name its item.
        m_itemFor.insert(path, m_current);
        switch (item.op) {
        case CodexEntryOp::Delete:
            if (!e)
                fail(lit("the character or place is gone"));
            // The file still exists at this point, but the empty optional makes later items in the
            // changeset treat the entry as gone.
            m_entries.insert(path, std::nullopt);
            // Drops a write staged by an earlier item; write() would otherwise dereference the
            // entry just emptied.
            m_changedCodex.removeAll(path);
            addOnce(m_toDelete, path);
            return;
        case CodexEntryOp::Update: {
            if (!e)
                fail(lit("the character or place is gone"));
            // A missing name or text leaves that field as it is. A name that is given must not be
            // blank.
            if (item.name && text::trim(*item.name).isEmpty())
                fail(lit("the new name is empty"));
            // The old text matters only when it is about to be replaced, so a plain rename goes
            // through even if the body has changed.
            if (item.text && item.expected && plainOf(e->body) != *item.expected)
                fail(lit("the entry changed since"));
            format::CodexEntry next = *e;
            if (item.name)
                next.name = text::trim(*item.name);
            if (item.text) {
                QSet<QString> used;
                next.body = paragraphs({*item.text}, used);
                mark(docId, next.body);
            }
            stageEntry(path, next);
            return;
        }
        case CodexEntryOp::Create:
            break;
        }
        // An entry deleted earlier in the same changeset counts as absent, so its id can be used
        // again.
        if (e)
            fail(lit("that entry already exists"));
        const QString name = text::trim(item.name.value_or(QString()));
        if (name.isEmpty())
            fail(lit("the new entry has no name"));
        // Passes over codex files it cannot read and reports them instead of failing. The problems
        // are collected without repeats, as several new entries in one changeset each read the
        // codex again.
        const CodexRead codex = readCodexLeniently(m_folder);
        const QList<format::CodexEntry> &onDisk = codex.entries;
        for (const QString &problem : codex.problems)
            if (!m_codexProblems.contains(problem))
                m_codexProblems.append(problem);
        // Names are compared without regard to case. An entry staged for deletion does not block
        // its name.
        for (const format::CodexEntry &other : onDisk) {
            if (other.name.compare(name, Qt::CaseInsensitive) == 0
                && !m_toDelete.contains(format::ProjectFolder::codexPath(other.id)))
                fail(lit("there is already a ") + q(name));
        }
        format::CodexEntry created;
        created.id = item.entryId;
        created.kind = item.entryKind.value_or(lit("character"));
        created.name = name;
        if (created.kind == u"character") {
            // Characters from disk go in first and staged ones after them. Keying by id lets a
            // staged version replace the one from disk instead of counting twice, and a second new
            // character in the same changeset sees the colour given to the first.
            QMap<QString, std::optional<quint32>> colours;   // entry id -> colour
            for (const format::CodexEntry &other : onDisk) {
                if (other.kind == u"character")
                    colours.insert(other.id, other.color);
            }
            for (const std::optional<format::CodexEntry> &staged : std::as_const(m_entries)) {
                if (staged && staged->kind == u"character")
                    colours.insert(staged->id, staged->color);
            }
            created.color = format::nextCharacterColor(colours.values());
        }
        QSet<QString> used;
        created.body = paragraphs({item.text.value_or(QString())}, used);
        stageEntry(path, created);
        // write() saves entries before it deletes files, so a path left in this list would have
        // its new file removed again.
        m_toDelete.removeAll(path);
        mark(docId, created.body);
    }

    void applyLabelStatus(const LabelStatusItem &item)
    {
        if (item.docIds.isEmpty())
            fail(lit("no documents named"));
        QMap<QString, QString> statuses;
        for (const format::StatusDef &s : m_meta.statuses)
            statuses.insert(s.id, s.name);
        const std::optional<QString> status = resolve(item.status, statuses, lit("status"));
        // Works on a copy, so m_structure changes only after each document has passed its check.
        format::Structure next = m_structure;
        for (const QString &id : item.docIds) {
            live(id);
            if (status) {
                next = next.updateNode(id, [&](const format::BinderNode &n) {
                    format::BinderNode changed = n;
                    // resolve() returns an empty string for "clear the status", which is stored as
                    // no status at all.
                    changed.status = status->isEmpty() ? std::nullopt : std::optional<QString>(*status);
                    return changed;
                });
            }
        }
        m_structure = next;
        m_structureChanged = true;
        m_itemFor.insert(structurePath, m_current);
    }

    // Keeps the order of first insertion, which is also the order in which write() handles the
    // files.
    static void addOnce(QStringList &list, const QString &value)
    {
        if (!list.contains(value))
            list.append(value);
    }

    const format::ProjectFolder &m_folder;
    format::ProjectMeta m_meta;
    format::Structure m_structure;
    bool m_structureChanged = false;
    // Texts that were read as well as texts that were changed; m_changedTexts tells which of them
    // to write.
    QHash<QString, format::DocumentText> m_texts;
    QStringList m_changedTexts;
    QHash<QString, std::optional<format::CodexEntry>> m_entries;
    QStringList m_changedCodex;
    QStringList m_toDelete;
    // Document id to the ids of the paragraphs that the assistant's items wrote.
    QMap<QString, QStringList> m_aiWritten;
    QHash<QString, ChangesetItemPtr> m_itemFor;
    ChangesetItemPtr m_current;
    QStringList m_codexProblems;
    QString m_writing;
};

// Everything an apply does before the database, synchronously: staging, the
// snapshot, the writes and, on a failed write, the restore.
struct Written
{
    QStringList dirty;
    QString snapshotId;
    QString itemsJson;
    // Holds only documents with at least one paragraph id, unlike "aiText" in itemsJson, which
    // keeps empty lists.
    QMap<QString, QSet<QString>> aiWritten;
    QStringList codexProblems;
    int appliedCount = 0;
    bool writeFailed = false;
    // Set exactly when writeFailed is true. It is carried back as a value so that apply() can
    // reload the session before throwing it; a refusal during staging is thrown directly.
    std::optional<ChangesetApplyException> failure;
};

// The order matters: all items are staged before the snapshot, so a refused changeset leaves
// neither a snapshot nor a changed file, and the snapshot is taken before the first write, so
// there is something to go back to.
Written stageAndWrite(const format::ProjectFolder &folder, const format::ProjectMeta &meta, const Changeset &changeset,
                      const QSet<QString> &acceptedIds)
{
    // Keeps the changeset's own order. Accepted ids that match no item are ignored.
    QList<ChangesetItemPtr> accepted;
    for (const ChangesetItemPtr &item : changeset.items) {
        if (acceptedIds.contains(item->id))
            accepted.append(item);
    }
    Stage stage(folder, meta, folder.readStructure());
    ChangesetItemPtr current;
    for (const ChangesetItemPtr &item : ChangesetApplier::applyOrder(accepted)) {
        current = item;
        try {
            stage.apply(item);
        } catch (const ChangesetApplyException &) {
            // ChangesetApplyException is itself a UserError, so it has to be caught first; the
            // handler below would wrap its message in a second "Could not apply".
            throw;
        } catch (const UserError &e) {
            // A StructureException's message is its sentence; so is every other
            // error sentence of the layers below.
            throw ChangesetApplyException(item, e.message());
        }
    }

    Written out;
    out.appliedCount = int(accepted.size());
    out.dirty = stage.dirtyPaths();
    out.codexProblems = stage.codexProblems();
    const format::SnapshotManifest snapshot =
        folder.snapshots().create(format::SnapshotReason::Changeset, changeset.request);
    out.snapshotId = snapshot.id;
    try {
        stage.write();
    } catch (const std::exception &e) {
        // The path last begun, unless the exception names a path of its own.
        QString failedPath = stage.writing();
        if (const auto *verification = dynamic_cast<const format::WriteVerificationException *>(&e))
            failedPath = verification->path();
        const QString error = dynamic_cast<const UserError *>(&e) ? static_cast<const UserError &>(e).message()
                                                                  : QString::fromUtf8(e.what());
        // Restores each staged path, including those the failed write never reached.
        folder.snapshots().restore(snapshot.id, out.dirty);
        ChangesetItemPtr item = stage.itemFor(failedPath);
        // The path from the exception may match no staged file; the first accepted item then
        // stands in, so the message still has a title.
        if (!item && !accepted.isEmpty())
            item = accepted.first();
        out.writeFailed = true;
        out.failure.emplace(item, lit("a file could not be written (") + error + u')');
        return out;
    }

    // Has to be read after the writes: these hashes are the state that undo later expects to find.
    const QMap<QString, QString> hashes = folder.snapshots().currentHashes();
    json::Object doc;
    json::Array items;
    for (const ChangesetItemPtr &item : accepted)
        items.append(item->toJson());
    doc.insert(lit("items"), std::move(items));
    json::Object after;
    // A path without a hash, such as a deleted file, is stored as null, which undo reads as "must
    // be absent".
    for (const QString &path : out.dirty)
        after.insert(path, hashes.contains(path) ? json::Value(hashes.value(path)) : json::Value(nullptr));
    doc.insert(lit("after"), std::move(after));
    if (changeset.incomplete)
        doc.insert(lit("incomplete"), true);
    json::Object aiText;
    for (auto it = stage.aiWritten().begin(); it != stage.aiWritten().end(); ++it) {
        json::Array ids;
        for (const QString &id : it.value())
            ids.append(id);
        aiText.insert(it.key(), std::move(ids));
        if (!it.value().isEmpty())
            out.aiWritten.insert(it.key(), QSet<QString>(it.value().begin(), it.value().end()));
    }
    doc.insert(lit("aiText"), std::move(aiText));
    out.itemsJson = json::writeCompact(doc);
    return out;
}

// Decides whether apply() announces a plan change: files under plan/ or codex/ count.
bool anyUnder(const QStringList &paths)
{
    return std::any_of(paths.begin(), paths.end(),
                       [](const QString &p) { return p.startsWith(u"plan/") || p.startsWith(u"codex/"); });
}

// Microseconds become milliseconds by integer division, so 1500999 is stored as 1500 ms.
QVariant sqlTime(qint64 wallMicros)
{
    return db::toSql(QDateTime::fromMSecsSinceEpoch(wallMicros / 1000, Qt::UTC));
}

// The paths of "after" and whether each may be absent; nothing when the
// stored document does not parse or has no "after" object.
std::optional<QMap<QString, std::optional<QString>>> afterOf(const QString &itemsJson)
{
    json::Value doc;
    try {
        doc = json::parse(itemsJson);
    } catch (const ParseError &) {
        return std::nullopt;
    }
    const json::Value &after = doc.toObject().value(u"after");
    if (!after.isObject())
        return std::nullopt;
    // An empty optional stands for a stored null, a file that must be absent. One value of another
    // type rejects the whole document, since a partial list would restore only some of the files.
    QMap<QString, std::optional<QString>> out;
    for (const auto &[path, digest] : after.toObject()) {
        if (digest.isNull())
            out.insert(path, std::nullopt);
        else if (digest.isString())
            out.insert(path, digest.toString());
        else
            return std::nullopt;
    }
    return out;
}

bool stillAsLeft(const QMap<QString, std::optional<QString>> &after, const QMap<QString, QString> &hashes)
{
    for (auto it = after.begin(); it != after.end(); ++it) {
        // With a digest, the current hash must be equal, and a missing file fails because its
        // looked-up hash is an empty string. Without one, the path must have no hash.
        if (it.value() ? hashes.value(it.key()) != *it.value() : hashes.contains(it.key()))
            return false;
    }
    return true;
}

// The status is written as a literal, leaving eight ? marks for the eight values apply() passes.
// Applying the same id again overwrites the row, so a changeset once undone becomes 'applied'
// again with the new snapshot.
QString upsertSql()
{
    return lit("INSERT INTO changesets (id, project_id, source, request, scope, status, snapshot_id, items_json, "
               "created_at) VALUES (?, ?, ?, ?, ?, 'applied', ?, ?, ?) ON CONFLICT(id) DO UPDATE SET "
               "project_id = excluded.project_id, source = excluded.source, request = excluded.request, "
               "scope = excluded.scope, status = excluded.status, snapshot_id = excluded.snapshot_id, "
               "items_json = excluded.items_json, created_at = excluded.created_at");
}

QStringList keysOf(const QMap<QString, std::optional<QString>> &after)
{
    return after.keys();
}

} // namespace

// The base class is initialised first, so the message is built before the item and the reason are
// moved into the members. A null item gives an empty title.
ChangesetApplyException::ChangesetApplyException(ChangesetItemPtr item, QString reason)
    : UserError(lit("Could not apply \"") + (item ? item->title : QString()) + lit("\": ") + reason),
      m_item(std::move(item)), m_reason(std::move(reason))
{
}

struct ChangesetApplier::StoredRow
{
    QString snapshotId;
    // The keys of the stored "after" object, which are the only files an undo touches.
    QStringList paths;
};

ChangesetApplier::ChangesetApplier(AppDatabase &db, ProjectSession &session, ProjectRepository &projects,
                                   const Clock &clock)
    : m_db(db), m_session(session), m_projects(projects), m_clock(clock)
{
}

// Status changes come in phase 1, after the text and codex changes in phase 0.
int ChangesetApplier::phase(const ChangesetItem &item)
{
    return item.kind() == ChangeKind::LabelStatus ? 1 : 0;
}

QList<ChangesetItemPtr> ChangesetApplier::applyOrder(const QList<ChangesetItemPtr> &items)
{
    QList<ChangesetItemPtr> out = items;
    // The sort must be stable: items on the same document check their expected text against what
    // earlier ones left. Label, edit A, edit B becomes edit A, edit B, label.
    std::stable_sort(out.begin(), out.end(),
                     [](const ChangesetItemPtr &a, const ChangesetItemPtr &b) { return phase(*a) < phase(*b); });
    return out;
}

// The parameters are taken by value so that the coroutine owns them while it is suspended.
QCoro::Task<AppliedChangeset> ChangesetApplier::apply(Changeset changeset, QSet<QString> acceptedIds)
{
    // Every awaited task is named first: GCC 12 destroys the temporaries of a
    // co_await expression twice when the awaited task throws.
    const format::ProjectFolder &folder = m_session.folder();   // "No project open"
    // A copy, because the session may switch projects during the awaits below and the row must
    // still get this project's id.
    const OpenProject project = *m_session.current();
    const Written written = stageAndWrite(folder, project.meta, changeset, acceptedIds);
    const bool structureChanged = written.dirty.contains(structurePath);
    if (written.writeFailed) {
        // The structure file may have been written and put back, so the session reads it again
        // before the error goes out. No row is stored for a failed apply.
        if (structureChanged) {
            QCoro::Task<void> reloaded = m_session.reload();
            co_await std::move(reloaded);
        }
        throw *written.failure;
    }

    // The files are written by now: an applier gone meanwhile still tells
    // what it wrote.
    AppliedChangeset result;
    result.changesetId = changeset.id;
    result.writtenPaths = written.dirty;
    result.appliedCount = written.appliedCount;
    result.aiWritten = written.aiWritten;
    result.codexProblems = written.codexProblems;

    const Lifetime::Alive alive = m_lifetime.alive();
    QCoro::Task<db::ResultSet> stored = m_db.customStatement(upsertSql(),
        args(changeset.id, project.id(), wireName(changeset.source), changeset.request, changeset.scope,
             written.snapshotId, written.itemsJson, sqlTime(m_clock.wallMicros())));
    co_await std::move(stored);
    if (!alive)
        co_return result;

    // The stage changed its own copy of the structure, so the session has to load the new file to
    // see the change.
    if (structureChanged) {
        QCoro::Task<void> reloaded = m_session.reload();
        co_await std::move(reloaded);
        if (!alive)
            co_return result;
    }
    if (anyUnder(written.dirty))
        m_session.planChanged();
    QCoro::Task<void> marked = m_projects.markChanged(project.id());
    co_await std::move(marked);
    if (!alive)
        co_return result;
    m_session.changesetApplied(changeset.request);
    co_return result;
}

// Returns what is needed for an undo, or nothing unless the row exists, is still 'applied', has a
// snapshot, belongs to the open project and its files are as the apply left them. One file changed
// since then blocks the undo of the whole changeset.
QCoro::Task<std::optional<ChangesetApplier::StoredRow>> ChangesetApplier::undoableRow(QString changesetId)
{
    // A copy: the session may close or switch projects while the row is read.
    const format::ProjectFolder folder = m_session.folder();   // "No project open"
    const QString projectId = m_session.current()->id();
    QCoro::Task<db::ResultSet> selected = m_db.customStatement(
        lit("SELECT status, snapshot_id, items_json, project_id FROM changesets WHERE id = ?"), args(changesetId));
    const db::ResultSet rs = co_await std::move(selected);
    if (rs.rows.isEmpty())
        co_return std::nullopt;
    // Indexes follow the SELECT: 0 status, 1 snapshot_id, 2 items_json, 3 project_id.
    const QVariantList &row = rs.rows.first();
    // A row of another project would be checked against the wrong folder.
    if (row[0].toString() != lit("applied") || row[1].isNull() || row[3].toString() != projectId)
        co_return std::nullopt;
    const std::optional<QMap<QString, std::optional<QString>>> after = afterOf(row[2].toString());
    if (!after || !stillAsLeft(*after, folder.snapshots().currentHashes()))
        co_return std::nullopt;
    StoredRow stored;
    stored.snapshotId = row[1].toString();
    stored.paths = keysOf(*after);
    co_return stored;
}

// The answer holds only for the moment, as a file may change afterwards; undo() therefore runs the
// same check again.
QCoro::Task<bool> ChangesetApplier::canUndo(QString changesetId)
{
    QCoro::Task<std::optional<StoredRow>> found = undoableRow(changesetId);
    const std::optional<StoredRow> row = co_await std::move(found);
    co_return row.has_value();
}

QCoro::Task<bool> ChangesetApplier::undo(QString changesetId)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    QCoro::Task<std::optional<StoredRow>> found = undoableRow(changesetId);
    const std::optional<StoredRow> row = co_await std::move(found);
    // Nothing has been touched yet, so false means the files are unchanged.
    if (!row || !alive)
        co_return false;
    // Only the recorded paths are restored; work in other files since the apply is kept.
    m_session.folder().snapshots().restore(row->snapshotId, row->paths);
    // With this status undoableRow() turns the row down, so a changeset cannot be undone twice in
    // a row.
    QCoro::Task<db::ResultSet> marked =
        m_db.customStatement(lit("UPDATE changesets SET status = 'undone' WHERE id = ?"), args(changesetId));
    co_await std::move(marked);
    // From here on the files are restored: the undo happened.
    if (!alive)
        co_return true;
    if (row->paths.contains(structurePath)) {
        QCoro::Task<void> reloaded = m_session.reload();
        co_await std::move(reloaded);
        if (!alive)
            co_return true;
    }
    m_session.planChanged();
    co_return true;
}

} // namespace tolvi::data
