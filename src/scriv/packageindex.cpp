#include "packageindex.h"

#include "scrivstorage.h"

#include <QSet>

namespace tolvi::scriv {

PackageIndex::PackageIndex(QStringList paths) : m_paths(std::move(paths))
{
    m_lower.reserve(m_paths.size());
    for (const QString &p : std::as_const(m_paths)) {
        QString lower = p.toLower();
        if (!m_byLower.contains(lower))
            m_byLower.insert(lower, p);
        m_lower.append(std::move(lower));
    }
}

PackageIndex PackageIndex::build(const ScrivStorage &storage)
{
    return PackageIndex(storage.list());
}

std::optional<QString> PackageIndex::resolve(const QString &path) const
{
    const auto it = m_byLower.constFind(path.toLower());
    if (it == m_byLower.constEnd())
        return std::nullopt;
    return *it;
}

QStringList PackageIndex::directChildDirs(const QString &folder) const
{
    // Compared segment by segment: full lower-casing can change a name's
    // length ("İ" becomes two units), so an offset into the lower-cased path
    // need not fall at the same place in the stored one.
    const QStringList want = folder.isEmpty() ? QStringList() : folder.toLower().split(u'/');
    QSet<QString> seen;
    QStringList out;
    for (qsizetype p = 0; p < m_paths.size(); ++p) {
        const QStringList lower = m_lower[p].split(u'/');
        if (lower.size() < want.size() + 2)
            continue; // a file directly in the folder, or outside it
        bool inside = true;
        for (qsizetype s = 0; s < want.size() && inside; ++s)
            inside = lower[s] == want[s];
        if (!inside || lower[want.size()].isEmpty())
            continue;
        const QString key = QStringList(lower.first(want.size() + 1)).join(u'/');
        if (seen.contains(key))
            continue;
        seen.insert(key);
        out.append(QStringList(m_paths[p].split(u'/').first(want.size() + 1)).join(u'/'));
    }
    sortPackagePaths(out);
    return out;
}

QStringList PackageIndex::filesUnder(const QString &folder) const
{
    const QString prefix = folder.toLower() + u'/';
    QStringList out;
    for (qsizetype p = 0; p < m_paths.size(); ++p) {
        if (m_lower[p].startsWith(prefix))
            out.append(m_paths[p]);
    }
    return out;
}

} // namespace tolvi::scriv
