/*
 * Turns each binder command into a change of the open project's tree, plus the text files that
 * belong to it. A command looks up nodes in the session's current structure, writes new or changed
 * texts through the project folder, then gives edit() a function from the old structure to the new
 * one, which goes on to the session's mutateStructure. Texts are written before the tree edit that
 * refers to them, while emptyTrash deletes files only after its edit. Notes stand apart: they are
 * found by node id alone and touch no structure.
 */
#include "binderrepository.h"

#include "common/errors.h"
#include "common/text/whitespace.h"
#include "format/ids.h"
#include "format/projecttemplate.h"

#include <QRegularExpression>
#include <QSet>

#include <limits>

namespace tolvi::data {

namespace {

using format::BinderNode;
using format::DocumentText;
using format::NodeKind;
using format::Paragraph;
using format::SnapshotReason;
using format::Structure;
using format::StructureException;

// Every awaited task is named first: GCC 12 destroys the temporaries of a
// co_await expression twice when the awaited task throws.
// Texts are made out here: GCC 12 cannot compile QStringLiteral inside a
// coroutine body.
QString text(const char16_t *s) { return QString::fromUtf16(s); }
QString withCount(const char16_t *before, qsizetype n, const char16_t *after)
{
    return text(before) + QString::number(n) + text(after);
}
QString newPrefixed(const QString &title) { return text(u"New ") + title; }

StructureException noNode(const QString &id) { return StructureException(text(u"No node ") + id); }

// Builds the node only; the caller has to write the file at `path` itself, and does so before
// inserting the node.
BinderNode newTextNode(const QString &id, const QString &title, const QString &path,
                       std::optional<QString> status)
{
    BinderNode node;
    node.id = id;
    node.kind = NodeKind::Text;
    node.title = title;
    node.file = path;
    node.status = std::move(status);
    return node;
}

// The trash edit shared by trash and merge: ids already inside the trash are
// passed over, so a child trashed together with its folder stays in it.
Structure trashAll(const Structure &structure, const QStringList &ids)
{
    // Each pass works on the result of the one before, so the checks below see nodes that were
    // already moved in this call.
    Structure out = structure;
    const QString trashId = structure.trash().id;
    // Binder order puts a folder before its children. With a folder and its child both selected,
    // the folder moves first, and the child is then found under the trash and left alone.
    for (const QString &id : BinderRepository::inBinderOrder(structure, ids)) {
        if (!out.find(id) || out.ancestorsOf(id).contains(trashId))
            continue;
        // Read before the move, because afterwards the parent would be the trash itself and the
        // former place would be lost.
        const std::optional<QString> parent = out.parentOf(id);
        if (!parent)
            throw StructureException(text(u"Cannot trash a root"));
        out = out.move(id, trashId);
        out = out.updateNode(id, [&](const BinderNode &n) { return n.withTrashedFrom(*parent); });
    }
    return out;
}

// Later documents are set off by a scene break; a repeated paragraph id gets a
// fresh one, so the joined file never holds two paragraphs with one id.
DocumentText joinTexts(const QList<DocumentText> &texts)
{
    QList<Paragraph> joined;
    QSet<QString> used;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const DocumentText &document = texts[i];
        // No break goes in before the first text that adds anything, nor for an empty one. Two
        // non-empty texts of 2 and 3 paragraphs give 2 + 1 + 3 = 6.
        if (i > 0 && !joined.isEmpty() && !document.isEmpty()) {
            const QString id = format::newParagraphId(used);
            // The break's own id counts as used too, so a later paragraph that carries the same id
            // is renumbered.
            used.insert(id);
            joined.append(Paragraph(id, {}, format::ParagraphKind::SceneBreak));
        }
        for (const Paragraph &p : document.paragraphs()) {
            QString id = p.id();
            // The first paragraph with an id keeps it; only later ones change. Runs and kind are
            // carried over either way.
            if (used.contains(id))
                id = format::newParagraphId(used);
            used.insert(id);
            joined.append(Paragraph(id, p.runs(), p.kind()));
        }
    }
    return DocumentText(joined);
}

void requireNode(const Structure &s, const QString &id)
{
    if (!s.find(id))
        throw noNode(id);
}

// Checked before any file is written, so a bad parent leaves no stray file.
void requireParent(const Structure &s, const QString &id)
{
    if (!s.find(id))
        throw StructureException(text(u"No parent ") + id);
}

} // namespace

// The coroutines that write or delete files copy the result into a local first; emptyTrash still
// needs its copy after the await.
const format::ProjectFolder &BinderRepository::_folder() const { return m_session.folder(); }

// The reference points into the session's current project. The commands here take what they need
// from it before they await an edit, and should go on doing so.
const Structure &BinderRepository::structure() const
{
    if (!m_session.current())
        throw StateError(ProjectSession::noProjectOpen.toString());
    return m_session.current()->structure;
}

format::ProjectType BinderRepository::type() const
{
    if (!m_session.current())
        throw StateError(ProjectSession::noProjectOpen.toString());
    return m_session.current()->meta.type;
}

QString BinderRepository::notesPath(const QString &nodeId) { return text(u"notes/") + nodeId + text(u".md"); }

// Works in two passes: count the children of `kind`, then raise the number past any title already
// numbered with this word. With three text children titled "Scene 2", "Scene 7" and "Intro", n
// starts at 4, "Scene 2" leaves it there, and "Scene 7" lifts it to 8, so the result is "Scene 8".
// An unknown parent counts as having no children and gives 1.
QString BinderRepository::nextTitle(const Structure &structure, const QString &word, const QString &parentId,
                                    NodeKind kind)
{
    const std::optional<BinderNode> parent = structure.find(parentId);
    const QList<BinderNode> children = parent ? parent->children : QList<BinderNode>();
    qint64 n = 1;
    for (const BinderNode &child : children)
        n += child.kind == kind ? 1 : 0;
    // Case-sensitive, whole title, ASCII digits only (no Unicode properties).
    const QRegularExpression pattern(QStringLiteral("\\A") + QRegularExpression::escape(word)
                                     + QStringLiteral(" ([0-9]+)\\z"));
    // Children of every kind are looked at here, unlike in the count above, so a folder that
    // happens to carry the same word and number also blocks that title.
    for (const BinderNode &child : children) {
        const QRegularExpressionMatch match = pattern.match(child.title);
        if (!match.hasMatch())
            continue;
        // toLongLong reports overflow through this flag; the pattern lets through digit strings of
        // any length.
        bool fits = false;
        const qint64 number = match.captured(1).toLongLong(&fits);
        // A number past the range, or one with no successor in it, would make
        // every later title in this folder fail; it is passed over instead.
        if (!fits || number == std::numeric_limits<qint64>::max())
            continue;
        if (number + 1 >= n)
            n = number + 1;
    }
    return word + u' ' + QString::number(n);
}

// Unknown ids and repeats are dropped before sorting, so callers can look up each returned id
// without a further check. If the tree flattens to a, b, c, the input c, x, a, c becomes a, c.
QStringList BinderRepository::inBinderOrder(const Structure &structure, const QStringList &ids)
{
    QHash<QString, int> position;
    const QList<format::FlatNode> flat = structure.flatten();
    for (int i = 0; i < flat.size(); ++i)
        position.insert(flat[i].node.id, i);
    QStringList known;
    for (const QString &id : ids)
        if (position.contains(id) && !known.contains(id))
            known.append(id);
    std::stable_sort(known.begin(), known.end(),
                     [&](const QString &a, const QString &b) { return position.value(a) < position.value(b); });
    return known;
}

// The one way from this class into the session's structure change. `change` should do its own
// lookups in the structure it is handed, not rely on one read earlier. Pass false for `snapshot`
// when the caller has already taken one, as merge and split do.
QCoro::Task<void> BinderRepository::edit(std::function<Structure(const Structure &)> change, SnapshotReason reason,
                                         std::optional<QString> note, bool snapshot)
{
    auto awaited = m_session.mutateStructure(std::move(change), reason, std::move(note), snapshot);
    co_await std::move(awaited);
}

// Follows two links: the parent's template id to a node, then that node to its file. If either
// link is absent, or the template node no longer exists, the text is empty rather than an error,
// so a new document simply starts blank. Being a plain function, it can be called from
// createDocument without an await.
DocumentText BinderRepository::templateTextNow(const QString &parentId) const
{
    const Structure &s = structure();
    const std::optional<BinderNode> parent = s.find(parentId);
    if (!parent || !parent->templateId)
        return {};
    const std::optional<BinderNode> source = s.find(*parent->templateId);
    if (!source || !source->file)
        return {};
    return _folder().readText(*source->file);
}

QCoro::Task<DocumentText> BinderRepository::templateText(QString parentId) { co_return templateTextNow(parentId); }

QCoro::Task<QString> BinderRepository::nextLeafTitle(QString parentId)
{
    co_return nextTitle(structure(), TypeProfile::of(type()).leafWord, parentId, NodeKind::Text);
}

QCoro::Task<QString> BinderRepository::nextFolderTitle(QString parentId)
{
    // last() needs a non-empty list, so each type profile must have at least one folder word.
    co_return nextTitle(structure(), TypeProfile::of(type()).folderWords.last(), parentId, NodeKind::Folder);
}

QCoro::Task<QString> BinderRepository::createDocument(std::optional<QString> afterId, std::optional<QString> parentId,
                                                      std::optional<QString> title)
{
    const format::ProjectFolder folder = _folder();
    const Structure &s = structure();
    QString parent;
    // `afterId` wins: when it is given, `parentId` is not looked at, and the new node shares the
    // parent of its neighbour.
    if (afterId) {
        requireNode(s, *afterId);
        const std::optional<QString> p = s.parentOf(*afterId);
        if (!p)
            throw StructureException(text(u"Cannot insert next to a root"));
        parent = *p;
    } else {
        parent = parentId ? *parentId : s.draft().id;
        requireParent(s, parent);
    }
    const QString id = format::newId(8);
    const QString path = format::ProjectTemplate::textPath(id, type());
    // A given title is used as it stands, even an empty one; only an absent title is numbered
    // automatically.
    const QString name = title ? *title : nextTitle(s, TypeProfile::of(type()).leafWord, parent, NodeKind::Text);
    // The file comes before the node, so the binder does not name a file that has yet to be
    // written.
    folder.writeText(path, templateTextNow(parent));
    const BinderNode node = newTextNode(id, name, path, text(u"todo"));
    if (afterId) {
        const QString after = *afterId;
        // Node and id are captured by value, so the function does not depend on locals of this
        // coroutine.
        auto awaited = edit([node, after](const Structure &t) { return t.insertAfter(node, after); },
                      SnapshotReason::Structure, newPrefixed(name));
        co_await std::move(awaited);
    } else {
        auto awaited = edit([node, parent](const Structure &t) { return t.insert(node, parent); },
                      SnapshotReason::Structure, newPrefixed(name));
        co_await std::move(awaited);
    }
    co_return id;
}

// The document is nested in the folder node before the insert, so both arrive in one edit with one
// snapshot, and the binder never shows the folder without its document.
QCoro::Task<std::pair<QString, QString>> BinderRepository::createFolderWithScene(QString parentId, QString title)
{
    const format::ProjectFolder folder = _folder();
    const Structure &s = structure();
    requireParent(s, parentId);
    const QString folderId = format::newId(8);
    const QString documentId = format::newId(8);
    const QString path = format::ProjectTemplate::textPath(documentId, type());
    folder.writeText(path, DocumentText());
    // The folder is new and has no other children, so its first document can be number 1 without
    // asking nextTitle.
    const BinderNode document =
        newTextNode(documentId, TypeProfile::of(type()).leafWord + text(u" 1"), path, text(u"todo"));
    QString name = text::trim(title);
    // A title of nothing but whitespace counts as absent and gets the next folder number;
    // otherwise the trimmed title is used.
    if (name.isEmpty())
        name = nextTitle(s, TypeProfile::of(type()).folderWords.last(), parentId, NodeKind::Folder);
    BinderNode folderNode;
    folderNode.id = folderId;
    folderNode.kind = NodeKind::Folder;
    folderNode.title = name;
    folderNode.children.append(document);
    auto awaited = edit([folderNode, parentId](const Structure &t) { return t.insert(folderNode, parentId); },
                  SnapshotReason::Structure, newPrefixed(name));
    co_await std::move(awaited);
    co_return std::make_pair(folderId, documentId);
}

QCoro::Task<void> BinderRepository::rename(QString id, QString title)
{
    auto awaited = update(id, [title](const BinderNode &n) { return n.withTitle(title); }, text(u"Rename"));
    co_await std::move(awaited);
}

QCoro::Task<void> BinderRepository::update(QString id, std::function<BinderNode(const BinderNode &)> change,
                                           QString note, bool snapshot)
{
    auto awaited = edit([id, change](const Structure &t) { return t.updateNode(id, change); }, SnapshotReason::Structure,
                  note, snapshot);
    co_await std::move(awaited);
}

// No value clears the template. The id is not checked here; templateTextNow treats one that leads
// nowhere as an empty text.
QCoro::Task<void> BinderRepository::setTemplate(QString folderId, std::optional<QString> templateId)
{
    const QString note = templateId ? text(u"Template for new pages") : text(u"No template");
    auto awaited = edit(
        [folderId, templateId](const Structure &t) {
            return t.updateNode(folderId, [&](const BinderNode &n) { return n.withTemplateId(templateId); });
        },
        SnapshotReason::Structure, note);
    co_await std::move(awaited);
}

QCoro::Task<void> BinderRepository::trash(QStringList ids)
{
    const QString note = withCount(u"Move ", ids.size(), u" to Trash");
    auto awaited = edit([ids](const Structure &t) { return trashAll(t, ids); }, SnapshotReason::Trash, note);
    co_await std::move(awaited);
}

QCoro::Task<void> BinderRepository::putBack(QString id)
{
    auto awaited = edit(
        [id](const Structure &t) {
            // Checked inside the function, against the very structure being changed, so an unknown
            // id fails with the "No node" sentence.
            requireNode(t, id);
            return t.restoreFromTrash(id);
        },
        SnapshotReason::Trash, text(u"Put back"));
    co_await std::move(awaited);
}

QCoro::Task<void> BinderRepository::emptyTrash()
{
    const format::ProjectFolder folder = _folder();
    // The list has to be made now, because once the edit is done the trash no longer holds the
    // nodes that name these files.
    const QStringList files = structure().filesUnder(structure().trash().id);
    auto awaited = edit([](const Structure &t) { return t.emptyTrash(); }, SnapshotReason::EmptyTrash,
                  text(u"Empty trash"));
    co_await std::move(awaited);
    // Reached only when the edit succeeded. If it throws, the files stay, and the nodes still in
    // the trash keep their texts.
    for (const QString &file : files)
        folder.deleteFile(file);
}

// Changes the position among siblings only: the node is moved to the parent it already has, at the
// given index.
QCoro::Task<void> BinderRepository::reorder(QString id, int index)
{
    auto awaited = edit(
        [id, index](const Structure &t) {
            requireNode(t, id);
            return t.move(id, t.parentOf(id).value_or(id), index);
        },
        SnapshotReason::Move, std::nullopt);
    co_await std::move(awaited);
}

QCoro::Task<void> BinderRepository::moveMany(QStringList ids, QString targetId)
{
    const QString note = withCount(u"Move ", ids.size(), u" items");
    auto awaited = edit(
        [ids, targetId](const Structure &t) {
            requireNode(t, targetId);
            // Worked out once, which is enough: the target and its ancestors are skipped below, so
            // the path down to the target cannot change during the loop.
            const QStringList ancestors = t.ancestorsOf(targetId);
            Structure out = t;
            for (const QString &id : inBinderOrder(t, ids)) {
                // Moving a folder into itself or into something it contains would cut the branch
                // off from the tree, so such ids are left where they are and the others still
                // move.
                if (id == targetId || ancestors.contains(id))
                    continue;
                out = out.move(id, targetId);
            }
            return out;
        },
        SnapshotReason::Move, note);
    co_await std::move(awaited);
}

// Indent, outdent and the single moves differ only in the tree step they take.
QCoro::Task<void> BinderRepository::step(QString id, Structure (Structure::*move)(const QString &) const)
{
    auto awaited = edit(
        [id, move](const Structure &t) {
            requireNode(t, id);
            return (t.*move)(id);
        },
        SnapshotReason::Move, std::nullopt);
    co_await std::move(awaited);
}

QCoro::Task<void> BinderRepository::indent(QString id)
{
    // This wrapper is not a coroutine; the id is moved into step, whose own frame keeps it after
    // this function has returned.
    return step(std::move(id), &Structure::indent);
}

QCoro::Task<void> BinderRepository::outdent(QString id)
{
    return step(std::move(id), &Structure::outdent);
}

QCoro::Task<void> BinderRepository::moveUp(QString id)
{
    return step(std::move(id), &Structure::moveUp);
}

QCoro::Task<void> BinderRepository::moveDown(QString id)
{
    return step(std::move(id), &Structure::moveDown);
}

// The first document in binder order receives the joined text, whatever the order of selection.
// Selecting C, A, B in a tree ordered A, B, C writes all three texts to A's file, trashes B and C,
// and returns A's id.
QCoro::Task<QString> BinderRepository::merge(QStringList ids)
{
    const format::ProjectFolder folder = _folder();
    const Structure &s = structure();
    QStringList documents;
    // Nodes without a file are passed over. Repeated ids are already gone, so one document
    // selected twice counts once and fails the check below.
    for (const QString &id : inBinderOrder(s, ids))
        if (s.find(id)->file)
            documents.append(id);
    if (documents.size() < 2)
        throw StructureException(text(u"Select two or more documents to merge"));
    // All texts are read before the first file is overwritten; a failing read therefore leaves the
    // project as it was.
    QList<DocumentText> texts;
    for (const QString &id : documents)
        texts.append(folder.readText(*s.find(id)->file));
    const DocumentText joined = joinTexts(texts);
    // The snapshot must come before the write, since it has to hold the first document's old text.
    // For the same reason the edit below is told not to take another.
    folder.snapshots().create(SnapshotReason::Structure, withCount(u"Merge ", documents.size(), u" documents"));
    folder.writeText(*s.find(documents.first())->file, joined);
    const QStringList rest = documents.mid(1);
    auto awaited = edit([rest](const Structure &t) { return trashAll(t, rest); }, SnapshotReason::Structure, std::nullopt,
                  false);
    co_await std::move(awaited);
    co_return documents.first();
}

// The original node keeps its id, title and file and gets `first`; `second` goes to a new document
// right after it. The caller supplies both parts, and they are not compared with the old text.
QCoro::Task<QString> BinderRepository::split(QString id, DocumentText first, DocumentText second)
{
    const format::ProjectFolder folder = _folder();
    const Structure &s = structure();
    const std::optional<BinderNode> node = s.find(id);
    if (!node)
        throw noNode(id);
    const std::optional<QString> parent = s.parentOf(id);
    if (!node->file || !parent)
        throw StructureException(text(u"Only a document can be split"));
    // Taken before the original file is overwritten, so the undivided text is in the history; the
    // edit below then skips its own snapshot.
    folder.snapshots().create(SnapshotReason::Structure, text(u"Split ") + node->title);
    folder.writeText(*node->file, first);
    const QString newId = format::newId(8);
    const QString path = format::ProjectTemplate::textPath(newId, type());
    folder.writeText(path, second);
    const BinderNode added = newTextNode(newId, nextTitle(structure(), TypeProfile::of(type()).leafWord, *parent,
                                                          NodeKind::Text),
                                         path, node->status);
    auto awaited = edit([added, id](const Structure &t) { return t.insertAfter(added, id); }, SnapshotReason::Structure,
                  std::nullopt, false);
    co_await std::move(awaited);
    co_return newId;
}

// The node id is used only to form the path and is not looked up in the binder. There is no
// structure edit to take a snapshot, so it is taken here, before the old notes are overwritten.
QCoro::Task<void> BinderRepository::writeNotes(QString nodeId, DocumentText document)
{
    const format::ProjectFolder folder = _folder();
    folder.snapshots().create(SnapshotReason::Structure, text(u"Notes"));
    folder.writeText(notesPath(nodeId), document);
    co_return;
}

QCoro::Task<DocumentText> BinderRepository::readNotes(QString nodeId) { co_return _folder().readText(notesPath(nodeId)); }

} // namespace tolvi::data
