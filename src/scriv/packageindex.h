#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvi::scriv {

class ScrivStorage;

// The case-insensitive index of every file path of a package, built once per
// open and read-only after. Lower-casing is QString::toLower (full Unicode,
// locale-free). When two stored paths differ only in case, the first in
// `paths` order (sorted by UTF-16 code units, so upper case before lower)
// wins every lookup.
class PackageIndex
{
public:
    // `paths` as the storage listed them (sorted).
    explicit PackageIndex(QStringList paths);
    // Lists the storage once.
    static PackageIndex build(const ScrivStorage &storage);

    const QStringList &paths() const { return m_paths; }

    // Where the path, exactly as stored, is in `paths`.
    std::optional<qsizetype> positionOf(const QString &storedPath) const;
    // The path as stored, matched case-insensitively.
    std::optional<QString> resolve(const QString &path) const;
    bool contains(const QString &path) const { return resolve(path).has_value(); }
    // The folders directly inside `folder` ("" is the root) that hold a file
    // somewhere below them, written as stored, one per case-insensitive name,
    // sorted.
    QStringList directChildDirs(const QString &folder) const;
    // Every file at any depth below `folder`, in `paths` order; the empty
    // folder path matches nothing.
    QStringList filesUnder(const QString &folder) const;
    // Every file whose path begins with `prefix`, matched case-insensitively,
    // in `paths` order.
    QStringList filesStartingWith(const QString &prefix) const;

private:
    QStringList m_paths;
    QStringList m_lower;
    QHash<QString, QString> m_byLower;
    // Positions in `m_paths`, ordered by lower-cased path, so that the files
    // under one folder are one run found by a binary search: looking up every
    // item's files stays linear in the binder.
    QList<qsizetype> m_byLowerOrder;
};

} // namespace tolvi::scriv
