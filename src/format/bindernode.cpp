/*
 * Converts binder nodes to and from their JSON form, and compares, prints and hashes them.
 * toJson() and fromJson() mirror each other key by key and recurse through the children, so a node
 * carries its whole subtree. A new stored field has to be added to both and to operator==, or it
 * is lost on a save or ignored in comparisons. The kind travels as its wire name from the
 * nodeKinds table.
 */
#include "bindernode.h"

#include "jsonread_p.h"

#include <QHash>

#include <algorithm>

namespace tolvi::format {

NodeKind nodeKindFromWire(QStringView wire)
{
    // The match is exact and case-sensitive: "draft" gives DraftRoot, while "Draft" falls through
    // to Text.
    for (const NodeKindInfo &k : nodeKinds) {
        if (k.wire == wire)
            return k.kind;
    }
    return NodeKind::Text;
}

json::Object BinderNode::toJson() const
{
    json::Object o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("kind"), wireName(kind));
    o.insert(QStringLiteral("title"), title);
    // Presence decides here, not content: an optional holding an empty string is still written,
    // and only std::nullopt leaves the key out.
    if (file)
        o.insert(QStringLiteral("file"), *file);
    o.insert(QStringLiteral("synopsis"), synopsis);
    if (label)
        o.insert(QStringLiteral("label"), *label);
    if (status)
        o.insert(QStringLiteral("status"), *status);
    if (role)
        o.insert(QStringLiteral("role"), *role);
    if (trashedFrom)
        o.insert(QStringLiteral("trashedFrom"), *trashedFrom);
    if (!keywords.isEmpty()) {
        json::Array a;
        for (const QString &k : keywords)
            a.append(k);
        o.insert(QStringLiteral("keywords"), a);
    }
    if (templateId)
        o.insert(QStringLiteral("template"), *templateId);
    if (narratedBy)
        o.insert(QStringLiteral("narratedBy"), *narratedBy);
    o.insert(QStringLiteral("flags"), json::Object{{QStringLiteral("includeInExport"), includeInExport},
                                                   {QStringLiteral("keepOutOfAi"), keepOutOfAi}});
    if (!children.isEmpty()) {
        json::Array a;
        // Children are written in list order, which is the only record of their order.
        for (const BinderNode &c : children)
            a.append(c.toJson());
        o.insert(QStringLiteral("children"), a);
    }
    return o;
}

BinderNode BinderNode::fromJson(const json::Value &value, const QString &fileName, const QString &path)
{
    // The reader holds the file name while `path` grows with each level, so an error deep in the
    // tree can name the exact value.
    const detail::JsonReader r(fileName);
    const json::Object &o = r.object(value, path);
    BinderNode n;
    n.id = r.requiredString(o, u"id", path);
    // Only the id and kind are read as required. A kind that is present but unknown is no error,
    // as it maps to Text.
    n.kind = nodeKindFromWire(r.requiredString(o, u"kind", path));
    n.title = r.stringOr(o, u"title", path);
    n.file = r.optionalString(o, u"file", path);
    n.synopsis = r.stringOr(o, u"synopsis", path);
    n.label = r.optionalString(o, u"label", path);
    n.status = r.optionalString(o, u"status", path);
    n.role = r.optionalString(o, u"role", path);
    n.trashedFrom = r.optionalString(o, u"trashedFrom", path);
    n.keywords = r.stringList(r.optionalArray(o, u"keywords", path), r.child(path, u"keywords"));
    n.templateId = r.optionalString(o, u"template", path);
    n.narratedBy = r.optionalString(o, u"narratedBy", path);
    // Without a "flags" object the member defaults stay in force. They match the fallbacks below,
    // so a missing object and a missing flag mean the same: exported, and not kept out of AI.
    // Change both places together.
    if (const json::Object *flags = r.optionalObject(o, u"flags", path)) {
        const QString fp = r.child(path, u"flags");
        n.includeInExport = r.optionalBool(*flags, u"includeInExport", fp).value_or(true);
        n.keepOutOfAi = r.optionalBool(*flags, u"keepOutOfAi", fp).value_or(false);
    }
    const json::Array &kids = r.optionalArray(o, u"children", path);
    const QString kp = r.child(path, u"children");
    n.children.reserve(kids.size());
    // A bad value in any descendant throws out of the whole call, so no partial tree is returned.
    for (qsizetype i = 0; i < kids.size(); ++i)
        n.children.append(fromJson(kids[i], fileName, r.item(kp, i)));
    return n;
}

bool BinderNode::operator==(const BinderNode &o) const
{
    // The children come last because comparing them recurses through the subtree. The
    // four-iterator std::equal also covers lists of different length, and order counts.
    return id == o.id && kind == o.kind && title == o.title && file == o.file && synopsis == o.synopsis
        && label == o.label && status == o.status && includeInExport == o.includeInExport
        && keepOutOfAi == o.keepOutOfAi && role == o.role && trashedFrom == o.trashedFrom
        && keywords == o.keywords && templateId == o.templateId && narratedBy == o.narratedBy
        && std::equal(children.begin(), children.end(), o.children.begin(), o.children.end());
}

QString BinderNode::toString() const
{
    return QStringLiteral("BinderNode(%1, %2, \"%3\", %4 children)")
        .arg(id, wireName(kind), title)
        .arg(children.size());
}

size_t qHash(const BinderNode &node, size_t seed)
{
    // Equal nodes agree on these three values, so they hash alike. Nodes that differ only
    // elsewhere, such as in the synopsis, collide and are told apart by operator==. Leaving the
    // children's content out avoids walking the subtree.
    return qHashMulti(seed, node.id, node.title, node.children.size());
}

} // namespace tolvi::format
