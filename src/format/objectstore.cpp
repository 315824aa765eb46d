/*
 * Hashes bytes with SHA-256 and files each content under its own digest. A digest comes from
 * libcrypto or, where that fails to start, from Qt, and both end as the same hexadecimal text.
 * ObjectStore builds its paths from that text: put() hashes first and writes only a missing blob,
 * while get() and all() pass over names that are not of the hash form.
 */
#include "objectstore.h"

#include <QCryptographicHash>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <utility>

namespace tolvi::format {

namespace {

// Reads exactly SHA256_DIGEST_LENGTH bytes, so `digest` must hold that many. The high half of a
// byte comes first: 0x3c gives "3c".
QString hexOf(const unsigned char *digest)
{
    static constexpr char hex[] = "0123456789abcdef";
    QString out(2 * SHA256_DIGEST_LENGTH, Qt::Uninitialized);
    QChar *d = out.data();
    for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
        *d++ = QLatin1Char(hex[digest[i] >> 4]);
        *d++ = QLatin1Char(hex[digest[i] & 15]);
    }
    return out;
}

} // namespace

// libcrypto's digest context where it can be made; Qt's hash otherwise, which
// gives the same digest more slowly.
struct Sha256::Context
{
    EVP_MD_CTX *evp = nullptr;
    QCryptographicHash fallback{QCryptographicHash::Sha256};
};

Sha256::Sha256() : m_context(std::make_unique<Context>())
{
    m_context->evp = EVP_MD_CTX_new();
    // The choice of library is made once, here. After a failed start the pointer is null again,
    // and add(), hex() and the destructor go by that alone.
    if (m_context->evp && EVP_DigestInit_ex(m_context->evp, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(m_context->evp);
        m_context->evp = nullptr;
    }
}

Sha256::~Sha256()
{
    if (m_context->evp)
        EVP_MD_CTX_free(m_context->evp);
}

void Sha256::add(const char *data, qsizetype size)
{
    if (m_context->evp)
        EVP_DigestUpdate(m_context->evp, data, size_t(size));
    else
        m_context->fallback.addData(QByteArrayView(data, size));
}

QString Sha256::hex()
{
    if (!m_context->evp)
        return QString::fromLatin1(m_context->fallback.result().toHex());
    // Room for the longest digest libcrypto makes; SHA-256 fills the first 32 bytes, which are all
    // that hexOf() reads.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context->evp, digest, &length);
    return hexOf(digest);
}

QString sha256Hex(const QByteArray &bytes)
{
    // libcrypto's SHA-256 uses the processor's hash instructions where it has
    // them; every save, open and snapshot hashes whole files, so this is the
    // cost a writer waits for. The result is the same digest.
    unsigned char digest[SHA256_DIGEST_LENGTH];
    if (!SHA256(reinterpret_cast<const unsigned char *>(bytes.constData()), size_t(bytes.size()), digest))
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    return hexOf(digest);
}

// Upper-case digits are refused, so a hash has one spelling and therefore one path.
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
    // A blob already there is taken to hold these bytes by its name alone; it is not read or
    // compared.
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
        // What is left after the folder may still contain a slash, for a file in a subfolder; the
        // form check drops it.
        const QString name = path.mid(prefix.size());
        if (isSha256Hex(name))
            hashes.insert(name);
    }
    return hashes;
}

} // namespace tolvi::format
