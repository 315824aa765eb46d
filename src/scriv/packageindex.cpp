#include "packageindex.h"

#include "scrivstorage.h"

#include <QSet>

#include <algorithm>
#include <numeric>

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
    m_byLowerOrder.resize(m_paths.size());
    std::iota(m_byLowerOrder.begin(), m_byLowerOrder.end(), qsizetype(0));
    std::stable_sort(m_byLowerOrder.begin(), m_byLowerOrder.end(),
                     [this](qsizetype a, qsizetype b) { return m_lower[a] < m_lower[b]; });
}

PackageIndex PackageIndex::build(const ScrivStorage &storage)
{
    return PackageIndex(storage.list());
}

std::optional<qsizetype> PackageIndex::positionOf(const QString &storedPath) const
{
    const QStringView want(storedPath);
    const auto before = [](const QString &a, QStringView b) {
        return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(), b.utf16() + b.size());
    };
    const auto it = std::lower_bound(m_paths.cbegin(), m_paths.cend(), want, before);
    if (it == m_paths.cend() || *it != storedPath)
        return std::nullopt;
    return qsizetype(it - m_paths.cbegin());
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
    if (folder.isEmpty())
        return {};
    return filesStartingWith(folder + u'/');
}

QStringList PackageIndex::filesStartingWith(const QString &prefix) const
{
    const QString lower = prefix.toLower();
    // Every path that begins with `lower` sorts at or after it and before the
    // first path that does not, so the matches are one run.
    auto it = std::lower_bound(m_byLowerOrder.cbegin(), m_byLowerOrder.cend(), lower,
                               [this](qsizetype p, const QString &key) { return m_lower[p] < key; });
    QList<qsizetype> found;
    for (; it != m_byLowerOrder.cend() && m_lower[*it].startsWith(lower); ++it)
        found.append(*it);
    std::sort(found.begin(), found.end());
    QStringList out;
    out.reserve(found.size());
    for (qsizetype p : std::as_const(found))
        out.append(m_paths[p]);
    return out;
}

} // namespace tolvi::scriv
