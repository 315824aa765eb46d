#include "objectstore.h"

#include <QCryptographicHash>

#include <openssl/sha.h>

#include <utility>

namespace tolvi::format {

QString sha256Hex(const QByteArray &bytes)
{
    // libcrypto's SHA-256 uses the processor's hash instructions where it has
    // them; every save, open and snapshot hashes whole files, so this is the
    // cost a writer waits for. The result is the same digest.
    unsigned char digest[SHA256_DIGEST_LENGTH];
    if (!SHA256(reinterpret_cast<const unsigned char *>(bytes.constData()), size_t(bytes.size()), digest))
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    static constexpr char hex[] = "0123456789abcdef";
    QString out(2 * SHA256_DIGEST_LENGTH, Qt::Uninitialized);
    QChar *d = out.data();
    for (unsigned char byte : digest) {
        *d++ = QLatin1Char(hex[byte >> 4]);
        *d++ = QLatin1Char(hex[byte & 15]);
    }
    return out;
}

bool isSha256Hex(QStringView text)
{
    if (text.size() != 64)
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f')))
            return false;
    }
    return true;
}

ObjectStore::ObjectStore(std::shared_ptr<StorageBackend> backend)
    : m_backend(std::move(backend))
{
}

QString ObjectStore::pathOf(const QString &hash)
{
    return folder.toString() + u'/' + hash;
}

QString ObjectStore::put(const QByteArray &bytes) const
{
    const QString hash = sha256Hex(bytes);
    const QString path = pathOf(hash);
    if (!m_backend->exists(path))
        m_backend->write(path, bytes);
    return hash;
}

std::optional<QByteArray> ObjectStore::get(const QString &hash) const
{
    if (!isSha256Hex(hash))
        return std::nullopt;
    return m_backend->read(pathOf(hash));
}

QSet<QString> ObjectStore::all() const
{
    const QString prefix = folder.toString() + u'/';
    QSet<QString> hashes;
    for (const QString &path : m_backend->list(folder.toString())) {
        const QString name = path.mid(prefix.size());
        if (isSha256Hex(name))
            hashes.insert(name);
    }
    return hashes;
}

} // namespace tolvi::format
