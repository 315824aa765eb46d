/*
 * Gives a storage backend working fallbacks built on the whole-file calls a subclass must supply:
 * checked, piecewise and unsynced writes go through write(), while hashes, sizes and batch reads
 * go through read(). The fallbacks call each other virtually, so a subclass that replaces sha256()
 * is also used by sha256Many(). A missing file travels as an empty optional rather than as an
 * error.
 */
#include "storagebackend.h"

#include "objectstore.h"

#include <cerrno>
#include <utility>

namespace tolvi::format {

StorageError::StorageError(QString path, QString message, int systemError)
    : UserError(std::move(message))
    , m_path(std::move(path))
    , m_systemError(systemError)
{
}

bool StorageError::isDiskFull() const
{
    return m_systemError == ENOSPC || m_systemError == EDQUOT;
}

void StorageBackend::writeChecked(const QString &path, const QByteArray &bytes, const WriteCheck &check)
{
    // Read before the write, so a failure here leaves the file untouched. The write stands outside
    // the try: only a refusal or a failed read-back starts the rollback.
    const std::optional<QByteArray> before = read(path);
    write(path, bytes);
    try {
        check(read(path));
    } catch (...) {
        // Best effort: the refusal is the error the caller must see, also when
        // putting the old bytes back fails as well.
        try {
            if (before)
                write(path, *before);
            else
                remove(path);
        } catch (...) {
        }
        // The inner handler has ended by now, so this rethrows the exception from the check, not
        // one from the rollback.
        throw;
    }
}

namespace {

class GatheredWrite final : public PieceWrite
{
public:
    GatheredWrite(StorageBackend &backend, QString path) : m_backend(backend), m_path(std::move(path)) {}

    void append(QByteArrayView bytes) override { m_bytes.append(bytes); }
    // The exchange leaves the buffer empty, so finish() is to be called once: a second call would
    // store an empty file.
    void finish() override { m_backend.write(m_path, std::exchange(m_bytes, QByteArray())); }

private:
    StorageBackend &m_backend;
    QString m_path;
    QByteArray m_bytes;
};

} // namespace

std::unique_ptr<PieceWrite> StorageBackend::writeInPieces(const QString &path)
{
    return std::make_unique<GatheredWrite>(*this, path);
}

void StorageBackend::writeUnsynced(const QString &path, const QByteArray &bytes)
{
    write(path, bytes);
}

void StorageBackend::removeUnsynced(const QString &path)
{
    remove(path);
}

std::optional<QString> StorageBackend::sha256(const QString &path) const
{
    const std::optional<QByteArray> bytes = read(path);
    if (!bytes)
        return std::nullopt;
    return sha256Hex(*bytes);
}

QList<std::optional<QString>> StorageBackend::sha256Many(const QStringList &paths) const
{
    QList<std::optional<QString>> out;
    out.reserve(paths.size());
    for (const QString &path : paths)
        out.append(sha256(path));
    return out;
}

std::optional<qint64> StorageBackend::fileSize(const QString &path) const
{
    const std::optional<QByteArray> bytes = read(path);
    if (!bytes)
        return std::nullopt;
    return qint64(bytes->size());
}

QList<std::optional<QByteArray>> StorageBackend::readMany(const QStringList &paths) const
{
    QList<std::optional<QByteArray>> out;
    out.reserve(paths.size());
    for (const QString &path : paths)
        out.append(read(path));
    return out;
}

QStringList StorageBackend::listExcept(const QStringList &skippedFolders) const
{
    QStringList paths = list();
    paths.removeIf([&](const QString &path) {
        for (const QString &folder : skippedFolders) {
            // The size test guards at(), and the slash keeps whole names apart: "audio" drops
            // "audio/a.wav" but keeps "audio2/a.wav" and a file named just "audio".
            if (path.size() > folder.size() && path.startsWith(folder) && path.at(folder.size()) == u'/')
                return true;
        }
        return false;
    });
    return paths;
}

QStringList StorageBackend::removeStaleTemporaries(qint64)
{
    return {};
}

} // namespace tolvi::format
