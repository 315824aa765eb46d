#pragma once

#include "packageindex.h"
#include "scrivproject.h"

namespace tolvi::scriv {

// Composes the names an item's files have in a package of the given layout
// and looks each one up in the index, in any case. Made once per opening.
class ItemFileResolver
{
public:
    ItemFileResolver(const PackageIndex &index, ScrivLayout layout) : m_index(index), m_layout(layout) {}

    ScrivLayout layout() const { return m_layout; }

    // Absent for an item without a UUID (data and mobile layouts) or without
    // an ID (docs layout).
    std::optional<ScrivItemFiles> resolve(const ScrivItem &item) const;
    ScrivFileRef ref(const QString &path) const;

private:
    std::optional<ScrivItemFiles> resolveData(const ScrivItem &item) const;
    std::optional<ScrivItemFiles> resolveDocs(const ScrivItem &item) const;

    const PackageIndex &m_index;
    ScrivLayout m_layout;
};

} // namespace tolvi::scriv
