/*
 * Holds a project's binder as a tree of nodes, answers questions about it and edits it. Lookups by
 * id run through locate(), a depth-first search that yields the node, its ancestors and its index
 * among its siblings. Edits leave the object as it is and return a new Structure: mapTree()
 * rebuilds the tree with one change, and move() takes a subtree out and inserts it elsewhere,
 * which indenting, reordering and trashing build on. Edits by id refuse an id that occurs more
 * than once. A tree read from JSON passes through withMatter(), which adds the matter folders it
 * lacks.
 */
#include "structure.h"

#include "jsonread_p.h"

#include <QHash>

#include <stdexcept>

namespace tolvi::format {

namespace {

// Pre-order search that records the chain of ancestors (root first).
bool locate(const QList<BinderNode> &nodes, const QString &id, QList<const BinderNode *> &chain, int &index)
{
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        const BinderNode &n = nodes[i];
        if (n.id == id) {
            chain.append(&n);
            index = int(i);
            return true;
        }
        // The node joins the chain before its children are searched and leaves it only when they
        // fail, so on success the chain ends with the match itself. The index is written only on a
        // hit.
        chain.append(&n);
        if (locate(n.children, id, chain, index))
            return true;
        chain.removeLast();
    }
    return false;
}

// The pointers lead into the list that was searched and hold only while it lives unchanged. A null
// node means the id was not found; a null parent does not say so, since a root has none either.
struct Location
{
    const BinderNode *node = nullptr;
    const BinderNode *parent = nullptr;
    QList<const BinderNode *> ancestors;   // nearest first
    int index = -1;
};

Location locate(const QList<BinderNode> &roots, const QString &id)
{
    QList<const BinderNode *> chain;
    int index = -1;
    Location loc;
    if (!locate(roots, id, chain, index))
        return loc;
    loc.node = chain.takeLast();
    loc.index = index;
    for (qsizetype i = chain.size() - 1; i >= 0; --i)
        loc.ancestors.append(chain[i]);
    loc.parent = loc.ancestors.isEmpty() ? nullptr : loc.ancestors.first();
    return loc;
}

// Goes on below a match too, so a node nested inside another with the same id is counted.
int countId(const QList<BinderNode> &nodes, const QString &id)
{
    int count = 0;
    for (const BinderNode &n : nodes)
        count += (n.id == id ? 1 : 0) + countId(n.children, id);
    return count;
}

// Bottom-up rebuild: children first, then `change` on the node with its new children.
QList<BinderNode> mapTree(const QList<BinderNode> &nodes, const std::function<BinderNode(BinderNode)> &change)
{
    QList<BinderNode> out;
    out.reserve(nodes.size());
    for (const BinderNode &n : nodes) {
        BinderNode copy = n;
        copy.children = mapTree(n.children, change);
        // The children are already rebuilt here, so a node that `change` adds to them is not
        // visited itself.
        out.append(change(std::move(copy)));
    }
    return out;
}

// Drops the matching node with everything below it, wherever the id occurs and even at the top
// level; move() does the refusing before it calls this.
QList<BinderNode> removeRaw(const QList<BinderNode> &nodes, const QString &id)
{
    QList<BinderNode> out;
    for (const BinderNode &n : nodes) {
        if (n.id == id)
            continue;
        BinderNode copy = n;
        copy.children = removeRaw(n.children, id);
        out.append(std::move(copy));
    }
    return out;
}

// Parents come before their children: a root at depth 0 is followed by its whole subtree before
// the next root. The last field is the place among siblings, not in the flat list.
void flattenInto(const QList<BinderNode> &nodes, int depth, const std::optional<QString> &parentId,
                 QList<FlatNode> &out)
{
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        out.append(FlatNode{nodes[i], depth, parentId, int(i)});
        flattenInto(nodes[i].children, depth + 1, nodes[i].id, out);
    }
}

void documentsInto(const QList<BinderNode> &nodes, QList<BinderNode> &out)
{
    for (const BinderNode &n : nodes) {
        if (n.file)
            out.append(n);
        documentsInto(n.children, out);
    }
}

// A file that several nodes name is listed once, at its first place.
void filesInto(const BinderNode &n, QStringList &out)
{
    if (n.file && !out.contains(*n.file))
        out.append(*n.file);
    for (const BinderNode &c : n.children)
        filesInto(c, out);
}

QString rootTitle(NodeKind kind)
{
    switch (kind) {
    case NodeKind::DraftRoot: return QStringLiteral("draft");
    case NodeKind::FrontMatterRoot: return QStringLiteral("front matter");
    case NodeKind::BackMatterRoot: return QStringLiteral("back matter");
    case NodeKind::ResearchRoot: return QStringLiteral("research");
    case NodeKind::TrashRoot: return QStringLiteral("trash");
    default: return wireName(kind);
    }
}

} // namespace

QString StructureException::toString() const
{
    return QStringLiteral("StructureException: ") + message();
}

// Matter folders are placed only relative to a draft root; without one the roots stay as they are.
// Those already present keep their position.
Structure Structure::withMatter(QList<BinderNode> roots)
{
    qsizetype draftAt = -1;
    bool hasFront = false;
    bool hasBack = false;
    for (qsizetype i = 0; i < roots.size(); ++i) {
        if (roots[i].kind == NodeKind::DraftRoot && draftAt < 0)
            draftAt = i;
        hasFront = hasFront || roots[i].kind == NodeKind::FrontMatterRoot;
        hasBack = hasBack || roots[i].kind == NodeKind::BackMatterRoot;
    }
    if (draftAt >= 0) {
        // The back matter goes in first, behind the draft, so draftAt still points at the draft
        // when the front matter is put before it. Draft, research, trash becomes front, draft,
        // back, research, trash.
        if (!hasBack) {
            BinderNode back;
            back.id = QStringLiteral("backmatter");
            back.kind = NodeKind::BackMatterRoot;
            back.title = QStringLiteral("Back matter");
            roots.insert(draftAt + 1, back);
        }
        if (!hasFront) {
            BinderNode front;
            front.id = QStringLiteral("frontmatter");
            front.kind = NodeKind::FrontMatterRoot;
            front.title = QStringLiteral("Front matter");
            roots.insert(draftAt, front);
        }
    }
    return Structure(std::move(roots));
}

json::Object Structure::toJson() const
{
    json::Array roots;
    for (const BinderNode &r : m_roots)
        roots.append(r.toJson());
    return json::Object{{QStringLiteral("roots"), roots}};
}

Structure Structure::fromJson(const json::Object &object, const QString &fileName)
{
    const detail::JsonReader r(fileName);
    const json::Value &v = object.value(u"roots");
    if (!v.isArray())
        r.fail(QStringLiteral("roots"), QStringLiteral("a list of binder items"));
    QList<BinderNode> roots;
    const json::Array &a = v.toArray();
    roots.reserve(a.size());
    for (qsizetype i = 0; i < a.size(); ++i)
        roots.append(BinderNode::fromJson(a[i], fileName, r.item(QStringLiteral("roots"), i)));
    return withMatter(std::move(roots));
}

// Gives the first root of that kind, as a reference into this object's own list: it must not
// outlive the Structure.
const BinderNode &Structure::rootOfKind(NodeKind kind) const
{
    for (const BinderNode &r : m_roots) {
        if (r.kind == kind)
            return r;
    }
    throw StateError(QStringLiteral("The binder has no %1 folder; restore structure.json from a snapshot.")
                         .arg(rootTitle(kind)));
}

const BinderNode &Structure::draft() const { return rootOfKind(NodeKind::DraftRoot); }
const BinderNode &Structure::frontMatter() const { return rootOfKind(NodeKind::FrontMatterRoot); }
const BinderNode &Structure::backMatter() const { return rootOfKind(NodeKind::BackMatterRoot); }
const BinderNode &Structure::research() const { return rootOfKind(NodeKind::ResearchRoot); }
const BinderNode &Structure::trash() const { return rootOfKind(NodeKind::TrashRoot); }

std::optional<BinderNode> Structure::find(const QString &id) const
{
    const Location loc = locate(m_roots, id);
    if (!loc.node)
        return std::nullopt;
    return *loc.node;
}

std::optional<QString> Structure::parentOf(const QString &id) const
{
    const Location loc = locate(m_roots, id);
    if (!loc.parent)
        return std::nullopt;
    return loc.parent->id;
}

QStringList Structure::ancestorsOf(const QString &id) const
{
    QStringList out;
    // The loop's range binds to a data member of the returned Location, which keeps that temporary
    // alive until the loop ends.
    for (const BinderNode *a : locate(m_roots, id).ancestors)
        out.append(a->id);
    return out;
}

int Structure::indexOf(const QString &id) const
{
    const Location loc = locate(m_roots, id);
    if (!loc.node)
        throw std::out_of_range("indexOf: node not in the binder");
    return loc.index;
}

QList<FlatNode> Structure::flatten(const std::optional<QString> &under) const
{
    QList<FlatNode> out;
    if (!under) {
        // With `under`, depth 0 belongs to the children of that node, which is not listed itself.
        // An unknown id gives an empty list.
        flattenInto(m_roots, 0, std::nullopt, out);
    } else if (const BinderNode *n = locate(m_roots, *under).node) {
        flattenInto(n->children, 0, n->id, out);
    }
    return out;
}

// Only ancestors count, so the draft root is not in the draft itself, and an unknown id gives
// false. The two tests below work alike.
bool Structure::isInDraft(const QString &id) const
{
    for (const BinderNode *a : locate(m_roots, id).ancestors) {
        if (a->kind == NodeKind::DraftRoot)
            return true;
    }
    return false;
}

bool Structure::isInMatter(const QString &id) const
{
    for (const BinderNode *a : locate(m_roots, id).ancestors) {
        if (isMatterRoot(a->kind))
            return true;
    }
    return false;
}

bool Structure::isInTrash(const QString &id) const
{
    for (const BinderNode *a : locate(m_roots, id).ancestors) {
        if (a->kind == NodeKind::TrashRoot)
            return true;
    }
    return false;
}

std::optional<QString> Structure::narratedBy(const QString &id,
                                             const std::function<bool(const QString &)> &accept) const
{
    const Location loc = locate(m_roots, id);
    if (!loc.node)
        return std::nullopt;
    // The node comes first, then its ancestors from the nearest outwards, so the closest accepted
    // narrator wins. A value that `accept` turns down does not end the search; the next ancestor
    // is asked.
    QList<const BinderNode *> chain{loc.node};
    chain.append(loc.ancestors);
    for (const BinderNode *n : chain) {
        if (n->narratedBy && accept(*n->narratedBy))
            return n->narratedBy;
    }
    return std::nullopt;
}

QList<BinderNode> Structure::documentsUnder(const QString &id) const
{
    QList<BinderNode> out;
    const BinderNode *n = locate(m_roots, id).node;
    if (!n)
        return out;
    // The node itself counts as one of its documents, ahead of those below it, unless it is a root
    // folder. filesUnder() makes no such exception.
    if (n->file && !isRoot(n->kind))
        out.append(*n);
    documentsInto(n->children, out);
    return out;
}

QStringList Structure::filesUnder(const QString &id) const
{
    QStringList out;
    if (const BinderNode *n = locate(m_roots, id).node)
        filesInto(*n, out);
    return out;
}

// mapTree() and removeRaw() act on every node whose id matches, so with a duplicate one edit would
// change or remove several nodes.
void Structure::requireUnique(const QString &id) const
{
    if (countId(m_roots, id) > 1)
        throw StructureException(QStringLiteral("Duplicate node ") + id);
}

// An unknown id is a std::out_of_range here, whereas updateNode() and move() throw
// StructureException for it. The reference points into this object's tree.
const BinderNode &Structure::requireNode(const QString &id) const
{
    const BinderNode *n = locate(m_roots, id).node;
    if (!n)
        throw std::out_of_range("binder edit: node not in the binder");
    requireUnique(id);
    return *n;
}

// `change` receives the node with its children and its result replaces both, so it must keep the
// children it does not mean to drop.
Structure Structure::updateNode(const QString &id, const std::function<BinderNode(const BinderNode &)> &change) const
{
    if (!locate(m_roots, id).node)
        throw StructureException(QStringLiteral("No node ") + id);
    requireUnique(id);
    return Structure(mapTree(m_roots, [&](BinderNode n) { return n.id == id ? change(n) : n; }));
}

Structure Structure::insert(const BinderNode &node, const QString &parentId, std::optional<int> index) const
{
    if (!locate(m_roots, parentId).node)
        throw StructureException(QStringLiteral("No parent ") + parentId);
    requireUnique(parentId);
    return Structure(mapTree(m_roots, [&](BinderNode n) {
        if (n.id == parentId) {
            // The index is clamped, and none means the end: with three children, 9 and no index
            // both give 3, and -1 gives 0.
            const qsizetype at = index ? qBound(qsizetype(0), qsizetype(*index), n.children.size())
                                       : n.children.size();
            n.children.insert(at, node);
        }
        return n;
    }));
}

Structure Structure::insertAfter(const BinderNode &node, const QString &siblingId) const
{
    const Location loc = locate(m_roots, siblingId);
    // A missing parent covers both a root and an unknown sibling, so both are refused here.
    if (!loc.parent)
        throw StructureException(QStringLiteral("Cannot insert next to a root"));
    requireUnique(siblingId);
    return insert(node, loc.parent->id, loc.index + 1);
}

Structure Structure::move(const QString &id, const QString &newParentId, std::optional<int> index) const
{
    const Location loc = locate(m_roots, id);
    if (!loc.node)
        throw StructureException(QStringLiteral("No node ") + id);
    requireUnique(id);
    if (isRoot(loc.node->kind) || !loc.parent)
        throw StructureException(QStringLiteral("Cannot move a root folder"));
    // A target inside the moved subtree would vanish with it when the subtree is taken out. An
    // unknown target has no ancestors, so it passes this test and is caught by the next one.
    if (newParentId == id || ancestorsOf(newParentId).contains(id))
        throw StructureException(QStringLiteral("Cannot move a folder into itself"));
    if (!locate(m_roots, newParentId).node)
        throw StructureException(QStringLiteral("No parent ") + newParentId);
    requireUnique(newParentId);
    // The index counts positions before the node is taken out. Within one parent, removing it
    // shifts later siblings down by one: moving A in A, B, C to index 2 becomes 1 and gives B, A,
    // C.
    if (index && loc.parent->id == newParentId && loc.index < *index)
        *index -= 1;
    const BinderNode moved = *loc.node;
    // The copy carries the whole subtree. The new parent is sure to be in the stripped tree, as
    // the checks above ruled out one inside it.
    return Structure(removeRaw(m_roots, id)).insert(moved, newParentId, index);
}

Structure Structure::indent(const QString &id) const
{
    requireNode(id);
    const Location loc = locate(m_roots, id);
    if (loc.index == 0)
        return *this;
    const QList<BinderNode> &siblings = loc.parent ? loc.parent->children : m_roots;
    // Without an index the node becomes the last child of the sibling before it, which is why a
    // first child has nowhere to go. A root that gets this far is refused by move().
    return move(id, siblings[loc.index - 1].id);
}

Structure Structure::outdent(const QString &id) const
{
    requireNode(id);
    const Location loc = locate(m_roots, id);
    // A root has nowhere further out to go; a child of a root stays.
    if (loc.ancestors.size() < 2)
        return *this;
    const Location parent = locate(m_roots, loc.parent->id);
    // The node lands right behind its former parent: with the parent at index 2 of the
    // grandparent, it goes to 3. The two parents differ, so move() does not adjust the index.
    return move(id, loc.ancestors[1]->id, parent.index + 1);
}

Structure Structure::moveUp(const QString &id) const
{
    requireNode(id);
    const Location loc = locate(m_roots, id);
    if (loc.index == 0)
        return *this;
    // The target lies before the node, so move() leaves the index alone: C in A, B, C goes to 1
    // and gives A, C, B. For a root the empty parent id is not looked up, because move() refuses
    // roots first.
    return move(id, loc.parent ? loc.parent->id : QString(), loc.index - 1);
}

Structure Structure::moveDown(const QString &id) const
{
    requireNode(id);
    const Location loc = locate(m_roots, id);
    const QList<BinderNode> &siblings = loc.parent ? loc.parent->children : m_roots;
    if (loc.index == siblings.size() - 1)
        return *this;
    // Two, not one, because move() takes one off for the node's own removal: A at 0 asks for 2,
    // lands at 1 and gives B, A, C. Asking for 1 would leave it in place.
    return move(id, loc.parent ? loc.parent->id : QString(), loc.index + 2);
}

Structure Structure::trashNode(const QString &id) const
{
    const Location loc = locate(m_roots, id);
    if (!loc.node)
        throw StructureException(QStringLiteral("No node ") + id);
    if (!loc.parent)
        throw StructureException(QStringLiteral("Cannot trash a root"));
    const QString from = loc.parent->id;
    // The origin is noted after the move, on the new tree, from the parent id saved beforehand. It
    // is what restoreFromTrash() reads.
    return move(id, trash().id).updateNode(id, [&](const BinderNode &n) { return n.withTrashedFrom(from); });
}

Structure Structure::restoreFromTrash(const QString &id) const
{
    const BinderNode &node = requireNode(id);
    QString target;
    // The trash root itself counts as in the trash: restoring into it would
    // leave the node where it was.
    if (node.trashedFrom) {
        const BinderNode *from = locate(m_roots, *node.trashedFrom).node;
        // The origin may have left the binder or been trashed itself since then; either way it is
        // no target.
        if (from && from->kind != NodeKind::TrashRoot && !isInTrash(from->id))
            target = from->id;
    }
    // Falls back to the draft, and the draft is looked up only in this case. The node goes to the
    // end of its target, since its old index is not recorded, and the note of its origin is
    // cleared.
    if (target.isEmpty())
        target = draft().id;
    return move(id, target).updateNode(id, [](const BinderNode &n) { return n.withTrashedFrom(std::nullopt); });
}

Structure Structure::emptyTrash() const
{
    // Looked up first so that a binder without a trash folder throws StateError instead of coming
    // back unchanged.
    const QString trashId = trash().id;
    QList<BinderNode> roots = m_roots;
    for (BinderNode &r : roots) {
        if (r.kind == NodeKind::TrashRoot && r.id == trashId) {
            r.children.clear();
            break;
        }
    }
    return Structure(std::move(roots));
}

// Equal structures have equally many roots, so they hash alike as qHash requires. Trees that
// differ only deeper down share a hash and are told apart by comparison.
size_t qHash(const Structure &structure, size_t seed)
{
    return qHashMulti(seed, structure.roots().size());
}

} // namespace tolvi::format
