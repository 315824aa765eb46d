#include "zipscrivstorage.h"

#include <algorithm>
#include <limits>

#include <QHash>
#include <QSet>

#include <zip.h>

namespace tolvi::scriv {

struct ZipScrivStorage::Archive
{
    // libzip reads from this buffer for the archive's whole life.
    QByteArray bytes;
    zip_t *zip = nullptr;
    // Package path to entry index, in archive order of first appearance.
    QStringList paths;
    QHash<QString, zip_uint64_t> entries;

    ~Archive()
    {
        if (zip)
            zip_discard(zip);
    }
};

namespace {

QString notAZip(const QString &name)
{
    return name + QStringLiteral(" isn\u2019t a zip file Tolvi can read.");
}

} // namespace

ZipScrivStorage::~ZipScrivStorage() = default;

std::shared_ptr<ZipScrivStorage> ZipScrivStorage::open(QByteArray bytes, const QString &name, ZipLimits limits)
{
    // libzip opens zero bytes as an empty archive; to the writer it is no zip.
    if (bytes.isEmpty())
        throw ScrivZipException(notAZip(name));
    auto archive = std::make_unique<Archive>();
    archive->bytes = std::move(bytes);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source =
        zip_source_buffer_create(archive->bytes.constData(), zip_uint64_t(archive->bytes.size()), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        throw ScrivZipException(notAZip(name));
    }
    // No consistency check: it refuses archives with two entries of one name,
    // where the later entry is meant to win. Damage shows when an entry is read.
    archive->zip = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (!archive->zip) {
        zip_source_free(source);
        throw ScrivZipException(notAZip(name));
    }

    const zip_int64_t count = zip_get_num_entries(archive->zip, 0);
    QStringList kept;
    QHash<QString, zip_uint64_t> byName;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *raw = zip_get_name(archive->zip, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!raw)
            continue;
        QString entry = QString::fromUtf8(raw);
        entry.replace(u'\\', u'/');
        // A folder entry, also one a Windows tool wrote with "\".
        if (entry.isEmpty() || entry.endsWith(u'/'))
            continue;
        const QStringList segments = entry.split(u'/');
        // An empty segment ("a//b") is passed over like an absolute name: no
        // package path has one, and re-keyed below the root it would begin
        // with "/".
        if (entry.startsWith(u'/') || segments.contains(QStringLiteral("..")) || segments.contains(QString())
            || segments.first() == u"__MACOSX" || segments.last() == u".DS_Store")
            continue;
        if (!byName.contains(entry))
            kept.append(entry);
        byName.insert(entry, zip_uint64_t(i));
    }

    QSet<QString> rootSet;
    QStringList roots;
    for (const QString &entry : kept) {
        if (!entry.toLower().endsWith(u".scrivx"))
            continue;
        const qsizetype slash = entry.lastIndexOf(u'/');
        const QString root = slash < 0 ? QString() : entry.first(slash);
        if (!rootSet.contains(root)) {
            rootSet.insert(root);
            roots.append(root);
        }
    }
    if (roots.isEmpty())
        throw ScrivZipException(name + QStringLiteral(" doesn\u2019t hold a Scrivener project (no .scriv folder with a "
                                                      ".scrivx file inside)."));
    if (roots.size() > 1)
        throw ScrivZipException(name + QStringLiteral(" holds %1 Scrivener projects. Zip one project on its own and "
                                                      "try again.")
                                           .arg(roots.size()));

    const QString root = roots.first();
    const QString prefix = root.isEmpty() ? QString() : root + u'/';
    for (const QString &entry : kept) {
        if (!entry.startsWith(prefix))
            continue;
        const QString path = entry.sliced(prefix.size());
        archive->paths.append(path);
        archive->entries.insert(path, byName.value(entry));
    }
    sortPackagePaths(archive->paths);

    std::shared_ptr<ZipScrivStorage> storage(new ZipScrivStorage);
    storage->m_archive = std::move(archive);
    storage->m_zipName = name;
    storage->m_limits = limits;
    if (root.isEmpty()) {
        storage->m_name = name;
        if (name.endsWith(u".zip", Qt::CaseInsensitive))
            storage->m_name.chop(4);
    } else {
        storage->m_name = root.sliced(root.lastIndexOf(u'/') + 1);
    }
    return storage;
}

QStringList ZipScrivStorage::list() const
{
    return m_archive->paths;
}

std::optional<ScrivFileStat> ZipScrivStorage::stat(const QString &path) const
{
    const auto it = m_archive->entries.constFind(path);
    if (it == m_archive->entries.constEnd())
        return std::nullopt;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(m_archive->zip, *it, 0, &st) != 0)
        return std::nullopt;
    ScrivFileStat out;
    if (st.valid & ZIP_STAT_SIZE)
        out.size = qint64(st.size);
    if (st.valid & ZIP_STAT_MTIME)
        out.modified = QDateTime::fromSecsSinceEpoch(qint64(st.mtime));
    return out;
}

std::optional<QByteArray> ZipScrivStorage::read(const QString &path) const
{
    return readUpTo(path, std::numeric_limits<qsizetype>::max());
}

std::optional<QByteArray> ZipScrivStorage::readPrefix(const QString &path, qsizetype maxBytes) const
{
    return readUpTo(path, maxBytes);
}

std::optional<QByteArray> ZipScrivStorage::readUpTo(const QString &path, qsizetype limit) const
{
    const auto it = m_archive->entries.constFind(path);
    if (it == m_archive->entries.constEnd())
        return std::nullopt;
    const auto cannot = [&](const QString &cause) {
        return ScrivArchiveError(path, QStringLiteral("Tolvi couldn\u2019t unpack %1 from %2. Unzip it and choose the "
                                                      ".scriv folder instead. (%3)")
                                           .arg(path, m_zipName, cause));
    };
    const auto tooLarge = [&] {
        return ScrivArchiveError(path, QStringLiteral("%1 holds a file that unpacks to more than %2 MB (%3). Unzip it "
                                                      "and choose the .scriv folder instead.")
                                           .arg(m_zipName)
                                           .arg(m_limits.maxEntryBytes / (1024 * 1024))
                                           .arg(path));
    };
    // A whole read of an entry whose directory owns up to its size is
    // refused before anything is inflated.
    if (const std::optional<ScrivFileStat> st = stat(path); limit > m_limits.maxEntryBytes && st
        && st->size > m_limits.maxEntryBytes)
        throw tooLarge();
    zip_file_t *file = zip_fopen_index(m_archive->zip, *it, 0);
    if (!file)
        throw cannot(QString::fromUtf8(zip_strerror(m_archive->zip)));
    struct Closer
    {
        zip_file_t *f;
        ~Closer() { zip_fclose(f); }
    } closer{file};
    // Inflated in pieces whatever the directory claims, so that a lying size
    // can make us neither allocate nor inflate much past the limit.
    QByteArray out;
    char buffer[65536];
    // A prefix read inflates no further than asked.
    while (out.size() < limit) {
        const zip_int64_t n =
            zip_fread(file, buffer, zip_uint64_t(std::min<qsizetype>(sizeof buffer, limit - out.size())));
        if (n < 0)
            throw cannot(QString::fromUtf8(zip_file_strerror(file)));
        if (n == 0)
            break;
        if (out.size() + n > m_limits.maxEntryBytes)
            throw tooLarge();
        // Grown by hand up to the limit: a large buffer is then moved by the
        // allocator rather than copied, so the peak stays near one entry.
        if (out.capacity() < out.size() + n)
            out.reserve(qMin<qint64>(qMin<qint64>(limit, m_limits.maxEntryBytes), qMax<qint64>(out.size() * 2, qMax<qint64>(out.size() + n, 1 << 20))));
        out.append(buffer, qsizetype(n));
    }
    out.squeeze();
    return out;
}

} // namespace tolvi::scriv
