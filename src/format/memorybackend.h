#pragma once

#include "storagebackend.h"

#include <QMap>

namespace tolvi::format {

// A project held in memory, so that a whole project can be built and verified
// before any of it reaches the disk. Paths are map keys, taken as given.
class MemoryBackend : public StorageBackend
{
public:
    MemoryBackend() = default;

    std::optional<QByteArray> read(const QString &path) const override;
    // Stores its own copy: changing the caller's buffer later (even one made
    // with QByteArray::fromRawData) leaves the stored bytes as they were.
    void write(const QString &path, const QByteArray &bytes) override;
    // Checks its own copy before storing it; a refused copy is never stored.
    void writeChecked(const QString &path, const QByteArray &bytes, const WriteCheck &check) override;
    bool exists(const QString &path) const override;
    std::optional<qint64> fileSize(const QString &path) const override;
    void remove(const QString &path) override;
    // A non-empty prefix matches whole folder names: "codex" lists
    // "codex/a.md" but not "codexes/a.md".
    QStringList list(const QString &prefix = {}) const override;

    // How many times write() was called, whatever the paths.
    int writeCount() const { return m_writeCount; }

private:
    QMap<QString, QByteArray> m_files;
    int m_writeCount = 0;
};

} // namespace tolvi::format
