#pragma once

#include <QHash>
#include <QList>
#include <QStringList>
#include <QString>
#include <QStringView>

#include <optional>
#include <utility>

namespace tolvi::scriv {

// Text keys to text values in the order the keys first appeared. Setting a
// key again replaces its value and keeps its first place, as the readers of
// lock files, project properties and custom metadata want.
class OrderedTextMap
{
public:
    using Entry = std::pair<QString, QString>;

    void set(const QString &key, const QString &value);

    std::optional<QString> value(const QString &key) const;
    bool contains(const QString &key) const { return indexOf(key) >= 0; }
    const QList<Entry> &entries() const { return m_entries; }
    QStringList keys() const;
    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }

    bool operator==(const OrderedTextMap &other) const { return m_entries == other.m_entries; }

private:
    qsizetype indexOf(const QString &key) const;

    QList<Entry> m_entries;
    // Filled once the map grows past a few keys, so that a file with
    // thousands of them is not read in quadratic time.
    QHash<QString, qsizetype> m_index;
};

} // namespace tolvi::scriv
