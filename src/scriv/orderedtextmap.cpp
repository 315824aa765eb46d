/*
 * Keeps the entries in a list and finds a key by scanning it while there are at most 16, and
 * through a hash of positions beyond that.
 */
#include "orderedtextmap.h"

namespace tolvi::scriv {

namespace {
constexpr qsizetype indexFrom = 16;
}

qsizetype OrderedTextMap::indexOf(const QString &key) const
{
    if (m_entries.size() > indexFrom)
        return m_index.value(key, -1);
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].first == key)
            return i;
    }
    return -1;
}

void OrderedTextMap::set(const QString &key, const QString &value)
{
    if (const qsizetype at = indexOf(key); at >= 0) {
        m_entries[at].second = value;
        return;
    }
    m_entries.append({key, value});
    // The 17th entry is the first to send indexOf() to the hash, so all 17 positions go in at
    // once; later entries add their own. Positions stay right because set() only appends or
    // replaces a value.
    if (m_entries.size() == indexFrom + 1) {
        for (qsizetype i = 0; i < m_entries.size(); ++i)
            m_index.insert(m_entries[i].first, i);
    } else if (m_entries.size() > indexFrom + 1) {
        m_index.insert(key, m_entries.size() - 1);
    }
}

std::optional<QString> OrderedTextMap::value(const QString &key) const
{
    if (const qsizetype at = indexOf(key); at >= 0)
        return m_entries[at].second;
    return std::nullopt;
}

QStringList OrderedTextMap::keys() const
{
    QStringList out;
    out.reserve(m_entries.size());
    for (const Entry &e : m_entries)
        out.append(e.first);
    return out;
}

} // namespace tolvi::scriv
