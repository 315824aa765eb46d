#pragma once

#include "storagebackend.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>

namespace tolvi::format {

// SHA-256 as 64 lower-case hexadecimal digits.
QString sha256Hex(const QByteArray &bytes);
// Whether `text` has that form: 64 characters from 0-9 and a-f.
bool isSha256Hex(QStringView text);

// SHA-256 over bytes given in pieces, so that a file of any size is hashed
// without holding it: hex() of the pieces equals sha256Hex of them joined.
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void add(const char *data, qsizetype size);
    // Ends the hash; nothing may be added after.
    QString hex();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

// The content-addressed store of a project's history: each distinct file
// content is one blob at ".tolvi/objects/<sha256Hex of its bytes>", holding
// the exact bytes (no header, no compression). Blobs are never rewritten and
// nothing deletes them. Synchronous; throws StorageError from the backend.
class ObjectStore
{
public:
    explicit ObjectStore(std::shared_ptr<StorageBackend> backend);

    static inline constexpr QStringView folder = u".tolvi/objects";
    // ".tolvi/objects/" + hash.
    static QString pathOf(const QString &hash);

    // Stores the bytes unless a blob of their hash exists; gives the hash.
    QString put(const QByteArray &bytes) const;
    // The blob's bytes; nothing when there is none, or when `hash` is not of
    // the hash form (so that no text can reach another file through it).
    std::optional<QByteArray> get(const QString &hash) const;
    // The hashes of every blob (stray files of another name are no blobs).
    QSet<QString> all() const;

private:
    std::shared_ptr<StorageBackend> m_backend;
};

} // namespace tolvi::format
