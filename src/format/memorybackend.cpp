/*
 * Keeps files as byte arrays in a sorted map from path to content, with no disk access. Reads,
 * size queries and existence checks are plain lookups, and an unknown path gives nothing instead
 * of an error. Both writes store a deep copy and replace what the path held before.
 */
#include "memorybackend.h"

namespace tolvi::format {

std::optional<QByteArray> MemoryBackend::read(const QString &path) const
{
    const auto it = m_files.constFind(path);
    if (it == m_files.constEnd())
        return std::nullopt;
    return it.value();
}

std::optional<qint64> MemoryBackend::fileSize(const QString &path) const
{
    const auto it = m_files.constFind(path);
    if (it == m_files.constEnd())
        return std::nullopt;
    return qint64(it->size());
}

void MemoryBackend::write(const QString &path, const QByteArray &bytes)
{
    // A deep copy: a shallow one would keep pointing at a caller's raw buffer.
    m_files.insert(path, QByteArray(bytes.constData(), bytes.size()));
    ++m_writeCount;
}

void MemoryBackend::writeChecked(const QString &path, const QByteArray &bytes, const WriteCheck &check)
{
    const QByteArray copy(bytes.constData(), bytes.size());
    // Only an exception from the check can refuse the bytes; it leaves here before the map or the
    // count changes.
    check(copy);
    m_files.insert(path, copy);
    ++m_writeCount;
}

bool MemoryBackend::exists(const QString &path) const
{
    return m_files.contains(path);
}

void MemoryBackend::remove(const QString &path)
{
    m_files.remove(path);
}

QStringList MemoryBackend::list(const QString &prefix) const
{
    if (prefix.isEmpty())
        return m_files.keys();
    // The slash is added before the search, so lowerBound() starts inside the folder; a prefix
    // already ending in one is not doubled.
    const QString folder = prefix.endsWith(u'/') ? prefix : prefix + u'/';
    QStringList paths;
    // Keys are sorted, so the matches are one contiguous range.
    for (auto it = m_files.lowerBound(folder); it != m_files.constEnd() && it.key().startsWith(folder); ++it)
        paths.append(it.key());
    return paths;
}

} // namespace tolvi::format
