/*
 * Supplies the parts of package storage that don't depend on where the package lies: the default
 * listing with stats and the one sort order for paths. listWithStats pairs the two lists by index,
 * and the two-list sort keeps that pairing.
 */
#include "scrivstorage.h"

#include <algorithm>
#include <numeric>

namespace tolvi::scriv {

ScrivFileChangedError::ScrivFileChangedError(const QString &path)
    : UserError(QStringLiteral("\u201C%1\u201D changed in the Scrivener project while Tolvi was importing it. Close "
                               "the project in Scrivener, let any sync finish, then import again.")
                    .arg(path))
{
}

ScrivListing ScrivStorage::listWithStats() const
{
    ScrivListing listing{list(), {}};
    listing.stats.reserve(listing.paths.size());
    // A file that has gone still gets an entry, or later stats would belong to the wrong paths.
    for (const QString &path : std::as_const(listing.paths))
        listing.stats.append(stat(path).value_or(ScrivFileStat{-1, {}, 0, 0}));
    return listing;
}

namespace {

// Compares code units, without regard to locale: "B" comes before "a".
bool packagePathBefore(const QString &a, const QString &b)
{
    const QStringView x(a), y(b);
    return std::lexicographical_compare(x.utf16(), x.utf16() + x.size(), y.utf16(), y.utf16() + y.size());
}

} // namespace

void sortPackagePaths(QStringList &paths) { std::sort(paths.begin(), paths.end(), packagePathBefore); }

void sortPackagePaths(QStringList &paths, QList<ScrivFileStat> &stats)
{
    // Sorts indices first, because the comparison reads `paths`; strings are moved out only once
    // the order is settled.
    QList<qsizetype> order(paths.size());
    std::iota(order.begin(), order.end(), qsizetype(0));
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return packagePathBefore(paths[a], paths[b]); });
    QStringList sortedPaths;
    QList<ScrivFileStat> sortedStats;
    sortedPaths.reserve(paths.size());
    sortedStats.reserve(paths.size());
    for (qsizetype i : std::as_const(order)) {
        sortedPaths.append(std::move(paths[i]));
        sortedStats.append(std::move(stats[i]));
    }
    paths = std::move(sortedPaths);
    stats = std::move(sortedStats);
}

} // namespace tolvi::scriv
