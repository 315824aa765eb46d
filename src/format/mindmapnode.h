#pragma once

#include "common/json/json.h"

#include <QList>
#include <QPair>
#include <QString>

#include <algorithm>
#include <functional>
#include <optional>

namespace tolvi::format {

// A link from an idea to a binder document ("binder") or a plan note ("note").
// The target need not exist: a link to a removed item stays valid.
struct MindMapLink
{
    QString kind;
    QString target;

    bool operator==(const MindMapLink &) const = default;
};

// One idea of the mind map. An immutable value; every operation is called on
// the root of the whole map and returns the new root. None of the outline edits
// fails: where an edit does not apply, the map comes back unchanged.
struct MindMapNode
{
    QString id;
    QString text;
    QList<MindMapNode> children;
    QList<MindMapLink> links;

    MindMapNode withText(const QString &v) const { auto n = *this; n.text = v; return n; }
    MindMapNode withChildren(QList<MindMapNode> v) const { auto n = *this; n.children = std::move(v); return n; }
    MindMapNode withLinks(QList<MindMapLink> v) const { auto n = *this; n.links = std::move(v); return n; }

    // All four keys always.
    json::Object toJson() const;
    // Throws ParseError naming `fileName` and the JSON path of a bad value.
    static MindMapNode fromJson(const json::Value &value, const QString &fileName = {},
                                const QString &path = QStringLiteral("map"));

    // (node, depth) in pre-order, this node first at `depth`.
    QList<QPair<MindMapNode, int>> flatten(int depth = 0) const;
    std::optional<MindMapNode> find(const QString &id) const;
    std::optional<QString> parentOf(const QString &id) const;
    // The node `id` lies in the subtree of `ancestorId` (that node included).
    bool isWithin(const QString &id, const QString &ancestorId) const;

    MindMapNode update(const QString &id, const std::function<MindMapNode(const MindMapNode &)> &change) const;
    MindMapNode remove(const QString &id) const;
    MindMapNode addChild(const QString &parentId, const MindMapNode &node,
                         std::optional<int> index = std::nullopt) const;
    MindMapNode addSibling(const QString &id, const MindMapNode &node) const;
    MindMapNode indent(const QString &id) const;
    MindMapNode outdent(const QString &id) const;
    MindMapNode moveUp(const QString &id) const;
    MindMapNode moveDown(const QString &id) const;
    MindMapNode wrap(const QString &id, const MindMapNode &newParent) const;
    MindMapNode moveTo(const QString &id, const QString &targetId) const;
    MindMapNode moveNextTo(const QString &id, const QString &targetId, bool after) const;

    // Written out: QList cannot derive == for a type that holds a QList of itself.
    bool operator==(const MindMapNode &other) const
    {
        return id == other.id && text == other.text && links == other.links
            && std::equal(children.begin(), children.end(), other.children.begin(), other.children.end());
    }
};

} // namespace tolvi::format
