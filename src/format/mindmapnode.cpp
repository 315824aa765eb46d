/*
 * Finds and edits ideas in a tree of plain values, and converts the tree to and from JSON. The
 * lookups walk the tree and hand out pointers into it, which the edits use to locate a node or its
 * parent. The edits then go through mapTree(), directly or by way of editChildren(), which
 * rebuilds a copy and leaves the original as it was. Nodes are known by id alone, so the
 * single-position edits count on ids being unique within a map.
 */
#include "mindmapnode.h"

#include "jsonread_p.h"

namespace tolvi::format {

namespace {

// Depth-first, a node before its children, so the first match in outline order wins. The pointer
// leads into the tree of `n` and is good only while that tree lives unchanged.
const MindMapNode *findIn(const MindMapNode &n, const QString &id)
{
    if (n.id == id)
        return &n;
    for (const MindMapNode &c : n.children) {
        if (const MindMapNode *f = findIn(c, id))
            return f;
    }
    return nullptr;
}

// Compares children only, so null means either that no node has the id or that the node is the top
// one. Callers treat both as "has no parent".
const MindMapNode *parentIn(const MindMapNode &n, const QString &id)
{
    for (const MindMapNode &c : n.children) {
        if (c.id == id)
            return &n;
        if (const MindMapNode *p = parentIn(c, id))
            return p;
    }
    return nullptr;
}

// Works from the leaves up: `change` gets a node whose children are already changed, and whatever
// it adds is not visited in turn. It runs on every node, so a repeated id is changed at each
// place.
MindMapNode mapTree(const MindMapNode &n, const std::function<MindMapNode(MindMapNode)> &change)
{
    MindMapNode copy = n;
    for (MindMapNode &c : copy.children)
        c = mapTree(c, change);
    return change(std::move(copy));
}

// Applies `edit` to the child list of every node called `parentId`.
MindMapNode editChildren(const MindMapNode &root, const QString &parentId,
                         const std::function<void(QList<MindMapNode> &)> &edit)
{
    return mapTree(root, [&](MindMapNode n) {
        if (n.id == parentId)
            edit(n.children);
        return n;
    });
}

// Gives -1 when the id is not in this list. Callers test for it because editChildren() runs on
// every node with the parent's id, and a second such node need not hold the child.
qsizetype indexIn(const QList<MindMapNode> &nodes, const QString &id)
{
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        if (nodes[i].id == id)
            return i;
    }
    return -1;
}

void flattenInto(const MindMapNode &n, int depth, QList<QPair<MindMapNode, int>> &out)
{
    // Each entry is a whole node with its children, not just its own text.
    out.append({n, depth});
    for (const MindMapNode &c : n.children)
        flattenInto(c, depth + 1, out);
}

} // namespace

json::Object MindMapNode::toJson() const
{
    json::Array kids;
    for (const MindMapNode &c : children)
        kids.append(c.toJson());
    json::Array ls;
    for (const MindMapLink &l : links)
        ls.append(json::Object{{QStringLiteral("kind"), l.kind}, {QStringLiteral("target"), l.target}});
    return json::Object{{QStringLiteral("id"), id},
                        {QStringLiteral("text"), text},
                        {QStringLiteral("children"), kids},
                        {QStringLiteral("links"), ls}};
}

MindMapNode MindMapNode::fromJson(const json::Value &value, const QString &fileName, const QString &path)
{
    const detail::JsonReader r(fileName);
    const json::Object &o = r.object(value, path);
    MindMapNode n;
    n.id = r.requiredString(o, u"id", path);
    n.text = r.stringOr(o, u"text", path);
    const json::Array &kids = r.optionalArray(o, u"children", path);
    const QString kp = r.child(path, u"children");
    // The path grows with the recursion, so an error deep in the tree can name the exact child.
    for (qsizetype i = 0; i < kids.size(); ++i)
        n.children.append(fromJson(kids[i], fileName, r.item(kp, i)));
    const json::Array &ls = r.optionalArray(o, u"links", path);
    const QString lp = r.child(path, u"links");
    for (qsizetype i = 0; i < ls.size(); ++i) {
        const QString ip = r.item(lp, i);
        const json::Object &lo = r.object(ls[i], ip);
        n.links.append(MindMapLink{r.requiredString(lo, u"kind", ip), r.requiredString(lo, u"target", ip)});
    }
    return n;
}

QList<QPair<MindMapNode, int>> MindMapNode::flatten(int depth) const
{
    QList<QPair<MindMapNode, int>> out;
    flattenInto(*this, depth, out);
    return out;
}

std::optional<MindMapNode> MindMapNode::find(const QString &id) const
{
    if (const MindMapNode *n = findIn(*this, id))
        return *n;
    return std::nullopt;
}

std::optional<QString> MindMapNode::parentOf(const QString &id) const
{
    if (const MindMapNode *p = parentIn(*this, id))
        return p->id;
    return std::nullopt;
}

bool MindMapNode::isWithin(const QString &id, const QString &ancestorId) const
{
    const MindMapNode *a = findIn(*this, ancestorId);
    return a && findIn(*a, id);
}

MindMapNode MindMapNode::update(const QString &id, const std::function<MindMapNode(const MindMapNode &)> &change) const
{
    // The result of `change` replaces the whole node, children and id included.
    return mapTree(*this, [&](MindMapNode n) { return n.id == id ? change(n) : n; });
}

MindMapNode MindMapNode::remove(const QString &id) const
{
    // Only child lists are filtered, so the root stays even when its own id is given. A removed
    // node takes its subtree with it.
    return mapTree(*this, [&](MindMapNode n) {
        n.children.removeIf([&](const MindMapNode &c) { return c.id == id; });
        return n;
    });
}

MindMapNode MindMapNode::addChild(const QString &parentId, const MindMapNode &node, std::optional<int> index) const
{
    return editChildren(*this, parentId, [&](QList<MindMapNode> &kids) {
        // An index out of range is clamped: among 3 children, 7 inserts at 3 (the end) and -2 at
        // 0. No index means the end.
        const qsizetype at = index ? qBound(qsizetype(0), qsizetype(*index), kids.size()) : kids.size();
        kids.insert(at, node);
    });
}

MindMapNode MindMapNode::addSibling(const QString &id, const MindMapNode &node) const
{
    const MindMapNode *p = parentIn(*this, id);
    // The root can have no sibling, so for its id, and for an unknown one, the new node becomes
    // the root's last child.
    if (!p) {
        MindMapNode root = *this;
        root.children.append(node);
        return root;
    }
    return editChildren(*this, p->id, [&](QList<MindMapNode> &kids) {
        const qsizetype i = indexIn(kids, id);
        if (i >= 0)
            kids.insert(i + 1, node);
    });
}

// Makes the node the last child of the sibling before it: indenting b in [a, b, c] gives [a[b],
// c]. A first child has no such sibling and stays.
MindMapNode MindMapNode::indent(const QString &id) const
{
    const MindMapNode *p = parentIn(*this, id);
    if (!p)
        return *this;
    return editChildren(*this, p->id, [&](QList<MindMapNode> &kids) {
        const qsizetype i = indexIn(kids, id);
        if (i <= 0)
            return;
        MindMapNode moved = kids.takeAt(i);
        // Taking out item i moves only the items after it, so i - 1 is still the sibling before.
        kids[i - 1].children.append(std::move(moved));
    });
}

// Moves the node to just after its parent: with root[p[x, y, z], q], outdenting y gives root[p[x,
// z], y, q]. Later siblings stay with the old parent. A child of the root has no grandparent and
// stays.
MindMapNode MindMapNode::outdent(const QString &id) const
{
    const MindMapNode *p = parentIn(*this, id);
    if (!p)
        return *this;
    const MindMapNode *g = parentIn(*this, p->id);
    if (!g)
        return *this;
    const QString parentId = p->id;
    // The edit is made on the grandparent's list, because both the old place and the new one can
    // be reached from there.
    return editChildren(*this, g->id, [&](QList<MindMapNode> &kids) {
        const qsizetype j = indexIn(kids, parentId);
        if (j < 0)
            return;
        const qsizetype i = indexIn(kids[j].children, id);
        if (i < 0)
            return;
        MindMapNode moved = kids[j].children.takeAt(i);
        kids.insert(j + 1, std::move(moved));
    });
}

MindMapNode MindMapNode::moveUp(const QString &id) const
{
    const MindMapNode *p = parentIn(*this, id);
    if (!p)
        return *this;
    return editChildren(*this, p->id, [&](QList<MindMapNode> &kids) {
        const qsizetype i = indexIn(kids, id);
        // A first child stays put; the node never crosses into another parent's list.
        if (i > 0)
            kids.swapItemsAt(i, i - 1);
    });
}

MindMapNode MindMapNode::moveDown(const QString &id) const
{
    const MindMapNode *p = parentIn(*this, id);
    if (!p)
        return *this;
    return editChildren(*this, p->id, [&](QList<MindMapNode> &kids) {
        const qsizetype i = indexIn(kids, id);
        if (i >= 0 && i + 1 < kids.size())
            kids.swapItemsAt(i, i + 1);
    });
}

MindMapNode MindMapNode::wrap(const QString &id, const MindMapNode &newParent) const
{
    const MindMapNode *n = findIn(*this, id);
    if (!n)
        return *this;
    MindMapNode wrapper = newParent;
    // Any children `newParent` came with are dropped; the wrapped node, with its subtree, is the
    // only one.
    wrapper.children = {*n};
    if (id == this->id)
        return wrapper;
    // Never null here: the id was found and is not the root's, so some node holds it as a child.
    const MindMapNode *p = parentIn(*this, id);
    return editChildren(*this, p->id, [&](QList<MindMapNode> &kids) {
        const qsizetype i = indexIn(kids, id);
        if (i >= 0)
            kids[i] = wrapper;
    });
}

MindMapNode MindMapNode::moveTo(const QString &id, const QString &targetId) const
{
    const MindMapNode *n = findIn(*this, id);
    // A target inside the moved subtree, or the node itself, is refused: remove() would take the
    // target away too, and addChild() would have nowhere to put the node.
    if (id == this->id || !n || !findIn(*this, targetId) || isWithin(targetId, id))
        return *this;
    const MindMapNode moved = *n;
    return remove(id).addChild(targetId, moved);
}

MindMapNode MindMapNode::moveNextTo(const QString &id, const QString &targetId, bool after) const
{
    const MindMapNode *n = findIn(*this, id);
    if (id == targetId || id == this->id || targetId == this->id || !n || !findIn(*this, targetId)
        || isWithin(targetId, id))
        return *this;
    const MindMapNode moved = *n;
    const MindMapNode rest = remove(id);
    // Parent and index are looked up after the removal, so they need no correction. Moving a after
    // c in [a, b, c]: the rest is [b, c], c is at 1, and inserting at 2 gives [b, c, a].
    const MindMapNode *p = parentIn(rest, targetId);
    if (!p)
        return *this;
    return editChildren(rest, p->id, [&](QList<MindMapNode> &kids) {
        const qsizetype i = indexIn(kids, targetId);
        if (i >= 0)
            kids.insert(after ? i + 1 : i, moved);
    });
}

} // namespace tolvi::format
