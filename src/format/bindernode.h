#pragma once

#include "common/json/json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <iterator>
#include <optional>

namespace tolvi::format {

enum class NodeKind { DraftRoot, FrontMatterRoot, BackMatterRoot, ResearchRoot, TrashRoot, Folder, Text };

struct NodeKindInfo
{
    NodeKind kind;
    QStringView wire;
    bool isRoot;
    bool isMatterRoot;
};

inline constexpr NodeKindInfo nodeKinds[] = {
    {NodeKind::DraftRoot, u"draft", true, false},
    {NodeKind::FrontMatterRoot, u"front", true, true},
    {NodeKind::BackMatterRoot, u"back", true, true},
    {NodeKind::ResearchRoot, u"research", true, false},
    {NodeKind::TrashRoot, u"trash", true, false},
    {NodeKind::Folder, u"folder", false, false},
    {NodeKind::Text, u"text", false, false},
};
static_assert(std::size(nodeKinds) == 1 + int(NodeKind::Text));

inline const NodeKindInfo &nodeKindInfo(NodeKind kind) { return nodeKinds[int(kind)]; }
inline QString wireName(NodeKind kind) { return nodeKindInfo(kind).wire.toString(); }
inline bool isRoot(NodeKind kind) { return nodeKindInfo(kind).isRoot; }
inline bool isMatterRoot(NodeKind kind) { return nodeKindInfo(kind).isMatterRoot; }
// Unknown names read as Text, so a file from a newer version still opens.
NodeKind nodeKindFromWire(QStringView wire);

// One binder item. An immutable value: change it through the with…() builders,
// which return a new node. Optional fields given std::nullopt are cleared.
struct BinderNode
{
    QString id;
    NodeKind kind = NodeKind::Text;
    QString title;
    std::optional<QString> file;          // project-relative path of the node's own text
    QString synopsis;
    std::optional<QString> label;         // a LabelDef id
    std::optional<QString> status;        // a StatusDef id
    bool includeInExport = true;
    bool keepOutOfAi = false;
    std::optional<QString> role;          // set when made, kept by every edit
    QList<BinderNode> children;
    std::optional<QString> trashedFrom;   // id of the parent it was trashed from
    QStringList keywords;
    std::optional<QString> templateId;    // stored as "template"
    std::optional<QString> narratedBy;    // a character entry id or "outside"

    BinderNode withTitle(const QString &v) const { auto n = *this; n.title = v; return n; }
    BinderNode withSynopsis(const QString &v) const { auto n = *this; n.synopsis = v; return n; }
    BinderNode withIncludeInExport(bool v) const { auto n = *this; n.includeInExport = v; return n; }
    BinderNode withKeepOutOfAi(bool v) const { auto n = *this; n.keepOutOfAi = v; return n; }
    BinderNode withChildren(QList<BinderNode> v) const { auto n = *this; n.children = std::move(v); return n; }
    BinderNode withKeywords(QStringList v) const { auto n = *this; n.keywords = std::move(v); return n; }
    BinderNode withLabel(std::optional<QString> v) const { auto n = *this; n.label = std::move(v); return n; }
    BinderNode withStatus(std::optional<QString> v) const { auto n = *this; n.status = std::move(v); return n; }
    BinderNode withTrashedFrom(std::optional<QString> v) const { auto n = *this; n.trashedFrom = std::move(v); return n; }
    BinderNode withTemplateId(std::optional<QString> v) const { auto n = *this; n.templateId = std::move(v); return n; }
    BinderNode withNarratedBy(std::optional<QString> v) const { auto n = *this; n.narratedBy = std::move(v); return n; }

    // Keys as stored in structure.json; optional keys only when present,
    // "keywords" and "children" only when not empty, "flags" always.
    json::Object toJson() const;
    // Throws ParseError naming `fileName` and the JSON path of a value of the wrong type.
    static BinderNode fromJson(const json::Value &value, const QString &fileName = {},
                               const QString &path = QStringLiteral("node"));

    // «BinderNode(a1b2c3d4, text, "Scene 1", 0 children)»
    QString toString() const;

    // Field equality is the same as equality of the JSON forms. Written out:
    // QList cannot derive == for a type that holds a QList of itself.
    bool operator==(const BinderNode &other) const;
};

size_t qHash(const BinderNode &node, size_t seed = 0);

} // namespace tolvi::format
