#pragma once

#include "bindernode.h"
#include "common/errors.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <optional>

namespace tolvi::format {

// A binder edit that makes no sense; message() is the sentence the writer sees.
class StructureException : public UserError
{
public:
    using UserError::UserError;
    // "StructureException: " and the message.
    QString toString() const;
};

struct FlatNode
{
    BinderNode node;
    int depth = 0;
    std::optional<QString> parentId;   // none for a root
    int index = 0;                     // position among its siblings

    bool operator==(const FlatNode &) const = default;
};

// The binder tree: an immutable value; every edit returns a new Structure and
// leaves this one untouched.
//
// Errors: edits throw StructureException with the sentences below. An edit
// naming an id that occurs more than once in the tree (a hand-edited file)
// throws StructureException "Duplicate node <id>" rather than acting on every
// copy. Precondition failures (indexOf, indent, outdent, moveUp, moveDown or
// restoreFromTrash of a missing id) throw std::out_of_range: callers check
// first. The root getters throw StateError when the tree lacks that root.
class Structure
{
public:
    Structure() = default;
    explicit Structure(QList<BinderNode> roots) : m_roots(std::move(roots)) {}

    // The roots with the front and back matter roots added around the draft
    // root when missing; without a draft root nothing is added.
    static Structure withMatter(QList<BinderNode> roots);

    // {"roots": [...]}. Reading ends with withMatter. Throws ParseError naming
    // `fileName` and the JSON path of a value of the wrong type.
    json::Object toJson() const;
    static Structure fromJson(const json::Object &object, const QString &fileName = {});

    const QList<BinderNode> &roots() const { return m_roots; }

    const BinderNode &draft() const;
    const BinderNode &frontMatter() const;
    const BinderNode &backMatter() const;
    const BinderNode &research() const;
    const BinderNode &trash() const;

    // Queries; on duplicated ids they answer for the first in pre-order.
    std::optional<BinderNode> find(const QString &id) const;
    std::optional<QString> parentOf(const QString &id) const;
    QStringList ancestorsOf(const QString &id) const;   // nearest first
    int indexOf(const QString &id) const;
    QList<FlatNode> flatten(const std::optional<QString> &under = std::nullopt) const;
    bool isInDraft(const QString &id) const;
    bool isInMatter(const QString &id) const;
    bool isInTrash(const QString &id) const;
    std::optional<QString> narratedBy(const QString &id,
                                      const std::function<bool(const QString &)> &accept) const;
    QList<BinderNode> documentsUnder(const QString &id) const;
    // Ordered, without repeats: the node's own file first, then pre-order.
    QStringList filesUnder(const QString &id) const;

    // Edits.
    Structure updateNode(const QString &id, const std::function<BinderNode(const BinderNode &)> &change) const;
    Structure insert(const BinderNode &node, const QString &parentId, std::optional<int> index = std::nullopt) const;
    Structure insertAfter(const BinderNode &node, const QString &siblingId) const;
    // `index` counts positions before the node is taken out.
    Structure move(const QString &id, const QString &newParentId, std::optional<int> index = std::nullopt) const;
    Structure indent(const QString &id) const;
    Structure outdent(const QString &id) const;
    Structure moveUp(const QString &id) const;
    Structure moveDown(const QString &id) const;
    Structure trashNode(const QString &id) const;
    Structure restoreFromTrash(const QString &id) const;
    Structure emptyTrash() const;

    bool operator==(const Structure &other) const
    {
        return std::equal(m_roots.begin(), m_roots.end(), other.m_roots.begin(), other.m_roots.end());
    }

private:
    const BinderNode &rootOfKind(NodeKind kind) const;
    void requireUnique(const QString &id) const;
    const BinderNode &requireNode(const QString &id) const;

    QList<BinderNode> m_roots;
};

size_t qHash(const Structure &structure, size_t seed = 0);

} // namespace tolvi::format
