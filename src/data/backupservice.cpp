/*
 * Packs project folders into zip archives and unpacks them into new project folders. A backup runs
 * from a repository row through entriesFor(), which lists a manifest and the project's files, to
 * addEntries(), which feeds either writeZip() for a file or encodeZip() for bytes. A restore runs
 * the other way: ZipReader checks the entry list, checkedGroups() sorts entries by project and
 * parses each project.json, and only then does restore() create folders and register them. The
 * coroutines await the repository and test a lifetime token before touching members again.
 */
#include "backupservice.h"

#include "common/json/json.h"
#include "common/text/isotime.h"
#include "common/text/utf8.h"
#include "format/deterministicjson.h"
#include "format/ids.h"
#include "format/localfsbackend.h"
#include "format/projectmeta.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <zip.h>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace tolvi::data {

using text::decodeUtf8Strict;
using text::encodeUtf8;
using text::formatIsoUtc;

namespace {

QString unreadable(const QString &name)
{
    return QStringLiteral("Couldn't read this backup: ") + name;
}

QString noProjectJson(const QString &name)
{
    return unreadable(name) + QStringLiteral(" (no project.json)");
}

// Paths are relative to the project folder with forward slashes, as the backend lists them.
// Machine-local data and half-written temporaries stay out, so a restore does not bring them back:
// ".tolvi/local/x" and "audio/a.wav.tolvi-tmp" are both skipped.
bool leftOut(const QString &path)
{
    return path.startsWith(QLatin1String(".tolvi/local/")) || path.endsWith(QLatin1String(".tolvi-tmp"));
}

// The manifest is held in memory; a project file is named by its path on disk
// and read only while libzip compresses it, so no file is ever held whole.
struct Entry
{
    QString path;
    // Used only when `file` is empty; addEntries() picks the source by that test alone, so an
    // entry that sets both loses its `data`.
    QByteArray data;
    QString file;
};

#ifdef ZIP_LENGTH_TO_END
constexpr zip_int64_t wholeFile = ZIP_LENGTH_TO_END;
#else
constexpr zip_int64_t wholeFile = -1;   // libzip before 1.10: -1 reads to the end
#endif

QString buildFailed(const QString &cause)
{
    return QStringLiteral("Couldn't build the backup: %1.").arg(cause);
}

QString writeFailed(const QString &path, const QString &cause)
{
    // Both values go through one two-argument arg() call, so a "%2" inside a file name is not
    // taken for the placeholder of the cause, as it would be with chained calls.
    return QStringLiteral("Couldn't write the backup “%1”; check that the backup folder is writable and has free space (%2).")
        .arg(QFileInfo(path).fileName(), cause);
}

// Adds every entry, Deflate-compressed, in the order given. The buffers of
// `entries` must outlive the archive's close. False when libzip refused one
// (its error is on the archive).
bool addEntries(zip_t *archive, const QList<Entry> &entries)
{
    for (const Entry &entry : entries) {
        // The 0 after the size tells libzip not to free the bytes, since the Entry keeps owning
        // them.
        zip_source_t *source = entry.file.isEmpty()
            ? zip_source_buffer(archive, entry.data.constData(), zip_uint64_t(entry.data.size()), 0)
            : zip_source_file(archive, QFile::encodeName(entry.file).constData(), 0, wholeFile);
        if (!source)
            return false;
        const QByteArray utf8 = encodeUtf8(entry.path);
        const zip_int64_t index = zip_file_add(archive, utf8.constData(), source, ZIP_FL_ENC_UTF_8);
        // libzip takes over the source only when the add succeeds, so a refused one must be freed
        // here. A name already in the archive is refused too, because ZIP_FL_OVERWRITE is not
        // passed.
        if (index < 0) {
            zip_source_free(source);
            return false;
        }
        if (zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 0) < 0)
            return false;
        // rw-r--r--, not libzip's rw-rw-rw-: an unpacked backup must not be
        // writable by every user of the machine.
        if (zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(0100644) << 16)
            < 0)
            return false;
    }
    return true;
}

// An in-memory zip: the archive bytes (never the inflated files) are held.
QByteArray encodeZip(const QList<Entry> &entries)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer)
        throw UserError(QStringLiteral("Couldn't build the backup because memory ran out; close other programs and try again."));
    // Closing the archive drops its reference to the source. This second reference keeps the
    // buffer alive so the finished zip can be read out of it, and the unique_ptr gives it back on
    // every way out.
    zip_source_keep(buffer);
    std::unique_ptr<zip_source_t, decltype(&zip_source_free)> keep(buffer, zip_source_free);
    zip_t *archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive)
        throw UserError(buildFailed(QString::fromUtf8(zip_error_strerror(&error))));
    // Never returns. The text belongs to the archive and must be copied before zip_discard() frees
    // it.
    auto fail = [&](zip_t *z) {
        const QString cause = QString::fromUtf8(zip_strerror(z));
        zip_discard(z);
        throw UserError(buildFailed(cause));
    };
    if (!addEntries(archive, entries))
        fail(archive);
    // Compression happens during the close, so a project file that cannot be read shows up here
    // and not in addEntries(). A failed close leaves the archive open, which is why fail() still
    // discards it.
    if (zip_close(archive) < 0)
        fail(archive);
    if (zip_source_open(buffer) < 0)
        throw UserError(QStringLiteral("Couldn't build the backup because the archive could not be read back."));
    QByteArray out;
    // Reserved up front: growing by appends held about twice the archive.
    zip_stat_t st;
    zip_stat_init(&st);
    // A missing size only costs the reservation; the loop below still appends everything until a
    // read returns 0.
    if (zip_source_stat(buffer, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
        out.reserve(qsizetype(st.size));
    char chunk[1 << 16];
    for (;;) {
        const zip_int64_t n = zip_source_read(buffer, chunk, sizeof chunk);
        if (n < 0) {
            zip_source_close(buffer);
            throw UserError(QStringLiteral("Couldn't build the backup because the archive could not be read back."));
        }
        if (n == 0)
            break;
        out.append(chunk, qsizetype(n));
    }
    zip_source_close(buffer);
    return out;
}

// Chooses the sentence the user sees: these codes lead to the advice about the folder and free
// space, any other code to the plain build message.
bool isWriteFault(int zipError)
{
    return zipError == ZIP_ER_WRITE || zipError == ZIP_ER_TMPOPEN || zipError == ZIP_ER_RENAME
        || zipError == ZIP_ER_CLOSE || zipError == ZIP_ER_OPEN || zipError == ZIP_ER_REMOVE;
}

// Streams the zip into "<path>.tolvi-tmp", flushes it to disk and renames it
// over `path`, as writeFileReplacing does for bytes: memory stays at libzip's
// and zlib's buffers whatever the size of the project.
void writeZip(const QString &path, const QList<Entry> &entries)
{
    // The temporary sits in the same folder as the target, so the rename at the end stays on one
    // file system and replaces the target in one step.
    const QString temp = path + QStringLiteral(".tolvi-tmp");
    const QByteArray tempName = QFile::encodeName(temp);
    QFile::remove(temp);   // a leftover of an interrupted backup
    zip_error_t error;
    zip_error_init(&error);
    int code = 0;
    // zip_open() reports only a number when it fails, as there is no archive to ask; the error
    // object below turns that number into text.
    zip_t *archive = zip_open(tempName.constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) {
        zip_error_init_with_code(&error, code);
        const QString cause = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        throw UserError(writeFailed(path, cause));
    }
    // The code and the text are both taken before the discard, which frees the error they come
    // from. The temporary is then removed, and the file at `path` has not been touched.
    auto fail = [&](zip_t *z) {
        const zip_error_t *ze = zip_get_error(z);
        const bool writing = isWriteFault(zip_error_code_zip(ze));
        const QString cause = QString::fromUtf8(zip_strerror(z));
        zip_discard(z);
        QFile::remove(temp);
        throw UserError(writing ? writeFailed(path, cause) : buildFailed(cause));
    };
    if (!addEntries(archive, entries))
        fail(archive);
    // libzip writes a file of its own beside `temp` and renames it to `temp`.
    if (zip_close(archive) < 0)
        fail(archive);
    // Returns the error instead of throwing it, so that the throw stands at the call. The cause is
    // an argument and so is read before QFile::remove() can change errno.
    auto failed = [&](const QString &cause) {
        QFile::remove(temp);
        return UserError(writeFailed(path, cause));
    };
    // libzip has closed the file, so it is opened again just to get a handle for fsync. ReadWrite
    // matters: WriteOnly alone would make QFile truncate the finished archive.
    QFile file(temp);
    if (!file.open(QIODevice::ReadWrite))
        throw failed(file.errorString());
    // Must come before the rename. Otherwise a crash could leave the new name on disk while its
    // contents are not, with the earlier backup already replaced.
    if (::fsync(file.handle()) != 0)
        throw failed(QString::fromLocal8Bit(strerror(errno)));
    file.close();
    // std::rename replaces an existing target, whereas QFile::rename refuses when one exists.
    if (std::rename(tempName.constData(), QFile::encodeName(path).constData()) != 0)
        throw failed(QString::fromLocal8Bit(strerror(errno)));
}

// Lists the projects in the order given, so in a library backup the item at position 0 describes
// "projects/0/". backupOwner() depends on the "projects" and "id" keys written here. An empty
// library gives an empty list.
QByteArray manifest(const QString &kind, const QList<ProjectSummary> &projects, qint64 nowMicros)
{
    json::Array list;
    for (const ProjectSummary &p : projects) {
        json::Object o;
        o.insert(QStringLiteral("id"), p.id);
        o.insert(QStringLiteral("title"), p.title);
        list.append(json::Value(o));
    }
    json::Object m;
    m.insert(QStringLiteral("kind"), kind);
    m.insert(QStringLiteral("created"), formatIsoUtc(nowMicros));
    m.insert(QStringLiteral("projects"), json::Value(list));
    return encodeUtf8(format::encodeDeterministicJson(m));
}

// Collects names only; no project file is opened here. With `numbered` false every project would
// share the prefix "project/" and their names would collide, so callers pass exactly one project
// in that case.
QList<Entry> entriesFor(const QList<ProjectSummary> &projects, const QString &kind, bool numbered, qint64 now)
{
    QList<Entry> entries;
    entries.append({QString::fromLatin1(BackupService::manifestName), manifest(kind, projects, now), {}});
    for (qsizetype i = 0; i < projects.size(); ++i) {
        const format::LocalFsBackend backend(projects[i].path);
        // Numbered by position: project.json of the second project becomes
        // "projects/1/project.json", while a single-project backup has "project/project.json".
        // checkedGroups() takes these prefixes apart again.
        const QString prefix = numbered ? QStringLiteral("projects/%1/").arg(i) : QStringLiteral("project/");
        for (const QString &path : backend.list()) {
            if (leftOut(path))
                continue;
            const QString file = QDir(projects[i].path).filePath(path);
            const QFileInfo info(file);
            // isFile() follows links and is true for a link to a file, hence the second test: a
            // link would otherwise pull in content from outside the project folder.
            if (info.isFile() && !info.isSymLink())
                entries.append({prefix + path, {}, file});
        }
    }
    return entries;
}

// A read-only view of an archive whose every entry has been checked: a
// unique, relative, forward-slash name and a total inflated size under a cap.
class ZipReader
{
public:
    struct Item
    {
        // Position in the archive. It still finds the entry after checkedGroups() has shortened
        // the name.
        zip_uint64_t index;
        QString name;
        // The inflated size the archive declares; read() and writeTo() hold the real data to it.
        qint64 size;
    };

    // The bytes are not copied, so `bytes` must outlive the reader. `name` serves only for error
    // messages.
    ZipReader(const QByteArray &bytes, const QString &name, qint64 maxInflated) : m_name(name)
    {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t *source = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
        if (!source)
            throw BackupException(unreadable(name));
        m_zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
        if (!m_zip) {
            // The archive owns the source only once it is open; after a failed open it is still
            // ours to free.
            zip_source_free(source);
            throw BackupException(unreadable(name));
        }
        checkOrClose(maxInflated);
    }
    // Reads the archive from disk as entries are asked for, not whole.
    ZipReader(const QString &path, qint64 maxInflated) : m_name(path)
    {
        int code = 0;
        m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
        if (!m_zip)
            throw BackupException(unreadable(path));
        checkOrClose(maxInflated);
    }
    // Discarding closes without writing, which suits an archive that was only read.
    ~ZipReader()
    {
        if (m_zip)
            zip_discard(m_zip);
    }
    // The reader owns m_zip and a copy would close it twice.
    ZipReader(const ZipReader &) = delete;
    ZipReader &operator=(const ZipReader &) = delete;

    const QList<Item> &items() const { return m_items; }

    // The entry's bytes; an entry that inflates to more or less than it
    // declares, or fails its checksum, makes the backup unreadable.
    QByteArray read(const Item &item) const
    {
        zip_file_t *file = zip_fopen_index(m_zip, item.index, 0);
        if (!file)
            throw BackupException(unreadable(m_name));
        // Allocates the declared size at once, so callers that expect small files check item.size
        // first, as checkedGroups() does for project.json.
        QByteArray data(item.size, Qt::Uninitialized);
        qint64 done = 0;
        while (done < item.size) {
            const zip_int64_t n = zip_fread(file, data.data() + done, zip_uint64_t(item.size - done));
            if (n <= 0)
                break;
            done += n;
        }
        // Asking for one byte past the declared size does two jobs: a byte returned means the
        // entry is longer than it claims, and reaching the end lets libzip compare the checksum,
        // which gives a negative result on a mismatch. Only 0 passes, also for an empty entry.
        char extra;
        const zip_int64_t more = zip_fread(file, &extra, 1);
        zip_fclose(file);
        if (done != item.size || more != 0)
            throw BackupException(unreadable(m_name));
        return data;
    }

    // Writes the entry to `path` of the backend in pieces, never holding it
    // whole; the same checks as read().
    void writeTo(const Item &item, format::LocalFsBackend &backend, const QString &path) const
    {
        zip_file_t *file = zip_fopen_index(m_zip, item.index, 0);
        if (!file)
            throw BackupException(unreadable(m_name));
        // Closes the entry on every way out, including an exception thrown from inside the
        // callback.
        struct Closer
        {
            zip_file_t *f;
            ~Closer() { zip_fclose(f); }
        } closer{file};
        qint64 done = 0;
        // The callback fills the buffer and returns the number of bytes, with 0 for the end. For
        // an entry of 100000 bytes and a capacity of 65536 it returns 65536, then 34464, and on
        // the third call probes for a surplus byte before returning 0.
        backend.writeFrom(path, [&](char *buffer, qsizetype capacity) -> qsizetype {
            const qint64 want = qMin<qint64>(capacity, item.size - done);
            if (want <= 0) {
                char extra;
                if (zip_fread(file, &extra, 1) != 0)
                    throw BackupException(unreadable(m_name));
                return 0;
            }
            const zip_int64_t n = zip_fread(file, buffer, zip_uint64_t(want));
            // Data is still owed at this point, so an early end (0) is as much a fault as an error
            // (negative).
            if (n <= 0)
                throw BackupException(unreadable(m_name));
            done += n;
            return qsizetype(n);
        });
    }

private:
    // A throwing constructor runs no destructor: the archive is closed here.
    void checkOrClose(qint64 maxInflated)
    {
        // Both constructors run their checks through here once m_zip is open, so neither needs
        // cleanup of its own.
        try {
            check(maxInflated);
        } catch (...) {
            zip_discard(m_zip);
            m_zip = nullptr;
            throw;
        }
    }

    void check(qint64 maxInflated)
    {
        const QString &name = m_name;
        const zip_int64_t count = zip_get_num_entries(m_zip, 0);
        QSet<QString> seen;
        qint64 total = 0;
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t st;
            zip_stat_init(&st);
            // A name and a size are both required, because the duplicate test, the cap and the
            // later reads all rest on them.
            if (zip_stat_index(m_zip, zip_uint64_t(i), 0, &st) < 0 || !(st.valid & ZIP_STAT_NAME)
                || !(st.valid & ZIP_STAT_SIZE))
                throw BackupException(unreadable(name));
            const QString entryName = QString::fromUtf8(st.name);
            // Two entries with one name would be written to the same file on restore, the later
            // over the earlier.
            if (seen.contains(entryName))
                throw BackupException(unreadable(name));
            seen.insert(entryName);
            total += qint64(st.size);
            // Tests both the single entry and the running sum. Under a cap of 4 GiB, two entries
            // of 3 GiB each pass the first test, but the second brings the total to 6 GiB and is
            // refused. Nothing has been inflated yet.
            if (st.size > zip_uint64_t(maxInflated) || total > maxInflated)
                throw BackupException(unreadable(name));
            m_items.append({zip_uint64_t(i), entryName, qint64(st.size)});
        }
    }

    QString m_name;
    zip_t *m_zip = nullptr;
    QList<Item> m_items;
};

// Relative, "/"-separated, no empty, "." or ".." segment: the path can only
// name a file inside its project folder.
bool safeRelative(const QString &path)
{
    if (path.isEmpty() || path.contains(QLatin1Char('\\')) || path.contains(QChar(0)))
        return false;
    const QStringList segments = path.split(QLatin1Char('/'));
    for (const QString &s : segments) {
        // The empty segment covers several shapes at once: "/a" has one in front, "a/" one at the
        // end and "a//b" one in the middle.
        if (s.isEmpty() || s == QLatin1String(".") || s == QLatin1String(".."))
            return false;
    }
    return true;
}

struct Group
{
    // Ends with a slash, for example "projects/0/"; it is also put before "project.json" to name
    // that file to the JSON parser.
    QString prefix;
    QList<ZipReader::Item> items;   // without the prefix in their names
    format::ProjectMeta meta;
};

// Groups the entries by project and reads each project.json; any fault here
// refuses the whole backup before a file is written.
QList<Group> checkedGroups(const ZipReader &zip, const QString &name)
{
    bool hasManifest = false;
    QList<Group> groups;
    // Maps a prefix to a position in `groups` rather than to a pointer, since appending may move
    // the elements.
    QHash<QString, qsizetype> byPrefix;
    for (const ZipReader::Item &item : zip.items()) {
        // Only the presence of the manifest counts here; its contents are not read, and the
        // projects are found from the entry names.
        if (item.name == QLatin1String(BackupService::manifestName)) {
            hasManifest = true;
            continue;
        }
        if (item.name.endsWith(QLatin1Char('/')) && item.size == 0)
            continue;   // a directory entry
        if (item.name.startsWith(QLatin1Char('/')) || item.name.contains(QLatin1Char('\\')))
            throw BackupException(unreadable(name));
        const QStringList segments = item.name.split(QLatin1Char('/'));
        QString prefix;
        // "project/a/b.txt" gives the prefix "project/" and the rest "a/b.txt";
        // "projects/0/a/b.txt" gives "projects/0/" and again "a/b.txt". Outside "project/" at
        // least three segments are needed, so "notes.txt" or "projects/0" refuses the backup.
        if (segments.first() == QLatin1String("project"))
            prefix = QStringLiteral("project/");
        else if (segments.size() >= 3)
            prefix = segments[0] + QLatin1Char('/') + segments[1] + QLatin1Char('/');
        else
            throw BackupException(unreadable(name));
        const QString rest = item.name.mid(prefix.size());
        // The prefix is tested without its final slash, which would count as an empty segment. An
        // entry named just "project" fails here too, because nothing is left after the prefix.
        if (!safeRelative(prefix.chopped(1)) || !safeRelative(rest))
            throw BackupException(unreadable(name));
        auto it = byPrefix.find(prefix);
        if (it == byPrefix.end()) {
            it = byPrefix.insert(prefix, groups.size());
            groups.append({prefix, {}, {}});
        }
        // A copy is renamed, while its index goes on pointing at the same archive entry.
        ZipReader::Item relative = item;
        relative.name = rest;
        groups[*it].items.append(relative);
    }
    if (!hasManifest)
        throw BackupException(unreadable(name));
    for (Group &group : groups) {
        const auto meta = std::find_if(group.items.cbegin(), group.items.cend(),
                                       [](const ZipReader::Item &i) { return i.name == QLatin1String("project.json"); });
        if (meta == group.items.cend())
            throw BackupException(noProjectJson(name));
        // The files read whole and parsed have a size no real project comes
        // near; a larger one is refused before it is inflated (read() stops
        // at the declared size, so one that lies about it is refused too).
        for (const ZipReader::Item &item : group.items) {
            if ((item.name == QLatin1String("project.json") || item.name == QLatin1String("structure.json"))
                && item.size > BackupService::maxJsonEntryBytes)
                throw BackupException(unreadable(name));
        }
        try {
            // Strict decoding gives nothing for invalid UTF-8, so a damaged project.json is
            // refused instead of being read with replacement characters.
            const std::optional<QString> text = decodeUtf8Strict(zip.read(*meta));
            if (!text)
                throw BackupException(unreadable(name));
            const json::Value value = json::parse(*text, group.prefix + QStringLiteral("project.json"));
            if (!value.isObject())
                throw BackupException(unreadable(name));
            group.meta = format::ProjectMeta::fromJson(value.toObject(), group.prefix + QStringLiteral("project.json"));
        } catch (const BackupException &) {
            // BackupException is itself a UserError, so this handler has to come first. The one
            // below turns other errors, such as those of the JSON parser, into the one sentence
            // that names the backup.
            throw;
        } catch (const UserError &) {
            throw BackupException(unreadable(name));
        }
    }
    return groups;
}

// Relies on checkedGroups() having passed each name through safeRelative(), as the names are used
// as paths below `folder` without another test.
void writeGroup(const ZipReader &zip, const Group &group, const QString &folder)
{
    format::LocalFsBackend backend(folder);
    for (const ZipReader::Item &item : group.items)
        zip.writeTo(item, backend, item.name);
}

// Whether `name` is a temporary file of a backup write: "<backup>.tolvi-tmp",
// or libzip's own "<backup>.tolvi-tmp.XXXXXX" beside it.
bool isBackupTemporary(const QString &name)
{
    constexpr QLatin1StringView suffix(".tolvi.zip.tolvi-tmp");
    // A name that consists of the suffix alone has no backup in front of it and does not count.
    if (name.endsWith(suffix))
        return name.size() > suffix.size();
    const qsizetype at = name.lastIndexOf(suffix);
    // The 7 is a dot plus six characters: "Book.tolvi.zip.tolvi-tmp.a1B2c3" matches, while an
    // ending of five characters or one with "-" in it does not.
    if (at <= 0 || name.size() - (at + suffix.size()) != 7 || name.at(at + suffix.size()) != QLatin1Char('.'))
        return false;
    for (qsizetype i = at + suffix.size() + 1; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (!(c.isLetterOrNumber() && c.unicode() < 128))
            return false;
    }
    return true;
}

// Removes the temporary files that interrupted backup writes left in the
// folder, when they are older than `beforeMicros`; nothing else is touched.
void removeStaleBackupTemporaries(const QString &folder, qint64 beforeMicros)
{
    const QDir dir(folder);
    for (const QFileInfo &info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks)) {
        if (!info.isFile() || info.isSymLink() || !isBackupTemporary(info.fileName()))
            continue;
        // File times are in milliseconds and are scaled to microseconds. A file stamped exactly at
        // the limit is kept: 1000 ms becomes 1000000, which is removed for a limit of 1000001 but
        // not for 1000000.
        if (info.lastModified().toMSecsSinceEpoch() * 1000 >= beforeMicros)
            continue;
        QFile::remove(info.filePath());
    }
}

// The id a backup file's manifest names first, or nothing when the file is
// not a readable backup.
std::optional<QString> backupOwner(const QString &path)
{
    try {
        const ZipReader zip(path, BackupService::defaultMaxInflatedBytes);
        for (const ZipReader::Item &item : zip.items()) {
            if (item.name != QLatin1String(BackupService::manifestName))
                continue;
            const json::Value value = json::parseUtf8(zip.read(item));
            const json::Array projects = value.toObject().value(QStringLiteral("projects")).toArray();
            // A backup of an empty library is readable but names no project, so it has no owner.
            if (projects.isEmpty())
                return std::nullopt;
            return projects.first().toObject().value(QStringLiteral("id")).toString();
        }
    } catch (const UserError &) {
    }
    return std::nullopt;
}

} // namespace

void BackupService::writeFileReplacing(const QString &path, const QByteArray &bytes)
{
    // WriteFailure is a plain function pointer, so this lambda must not capture anything.
    writeFileReplacing(path, bytes, [](const QString &name, const QString &cause) { return writeFailed(name, cause); });
}

void BackupService::writeFileReplacing(const QString &path, const QByteArray &bytes, WriteFailure failure)
{
    const QString temp = path + QStringLiteral(".tolvi-tmp");
    auto failed = [&](const QString &cause) {
        QFile::remove(temp);
        return UserError(failure(QFileInfo(path).fileName(), cause));
    };
    QFile file(temp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw failed(file.errorString());
    // QFile buffers its writes, so a full disk may show only at the flush; both results have to be
    // checked before the file may replace the old one.
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw failed(file.errorString());
    if (::fsync(file.handle()) != 0)
        throw failed(QString::fromLocal8Bit(strerror(errno)));
    file.close();
    // Replaces an existing file in one step, after its contents have been forced to disk above.
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0)
        throw failed(QString::fromLocal8Bit(strerror(errno)));
}

namespace {

QString restoredTitle(const QString &title)
{
    return title + QStringLiteral(" (restored)");
}

QString twelveDigitId()
{
    return format::newId(12);
}

} // namespace

// Both are kept as references and must outlive the service.
BackupService::BackupService(ProjectRepository &projects, const Clock &clock) : m_projects(projects), m_clock(clock) {}

QString BackupService::fileName(const QString &title) const
{
    // The clock counts microseconds and Qt wants milliseconds. The date is local, so a backup made
    // shortly after midnight carries the user's new day even where UTC is still on the old one.
    const QDate date = QDateTime::fromMSecsSinceEpoch(m_clock.wallMicros() / 1000).toLocalTime().date();
    // The title is joined with + and kept out of the arg() chain, so a "%1" in it stays as it is.
    // Month and day are padded to two digits: 7 March 2025 gives "2025-03-07".
    return ProjectRepository::safeFolderName(title) + QLatin1Char(' ')
        + QStringLiteral("%1-%2-%3").arg(date.year()).arg(date.month(), 2, 10, QLatin1Char('0')).arg(date.day(), 2, 10, QLatin1Char('0'))
        + QStringLiteral(".tolvi.zip");
}

// The parameters are taken by value because a coroutine can outlast its caller's variables; the
// copies live in its frame.
QCoro::Task<QByteArray> BackupService::buildArchive(QString kind, QList<ProjectSummary> projects, bool numbered)
{
    co_return encodeZip(entriesFor(projects, kind, numbered, m_clock.wallMicros()));
}

// Needs no lifetime token: after the await it uses only its own `id` and the row.
QCoro::Task<ProjectSummary> BackupService::projectRow(QString id)
{
    auto pending1 = m_projects.get(id);
    std::optional<ProjectSummary> row = co_await std::move(pending1);
    if (!row)
        throw UserError(QString(QLatin1String("There is no project with the id %1 to back up.")).arg(id));
    co_return *row;
}

QCoro::Task<QByteArray> BackupService::backupProject(QString id)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    auto pending1 = projectRow(id);
    const ProjectSummary row = co_await std::move(pending1);
    // The empty array means the service went away during the await; it is not an archive.
    if (!alive)
        co_return QByteArray();
    QList<ProjectSummary> one;
    one.append(row);
    auto pending2 = buildArchive(QString(QLatin1String("project")), one, false);
    co_return co_await std::move(pending2);
}

// Once the row has arrived the rest runs without a break, so the calling thread is busy until the
// file is renamed. The project is not marked as backed up here.
QCoro::Task<void> BackupService::backupProjectTo(QString id, QString path)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    auto pending1 = projectRow(id);
    const ProjectSummary row = co_await std::move(pending1);
    if (!alive)
        co_return;
    writeProjectBackup(row, path);
}

QCoro::Task<void> BackupService::backupLibraryTo(QString path)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    auto pending3 = m_projects.list();
    const QList<ProjectSummary> all = co_await std::move(pending3);
    if (!alive)
        co_return;
    writeZip(path, entriesFor(all, QString(QLatin1String("library")), true, m_clock.wallMicros()));
}

void BackupService::writeProjectBackup(const ProjectSummary &project, const QString &path) const
{
    QList<ProjectSummary> one;
    one.append(project);
    writeZip(path, entriesFor(one, QString(QLatin1String("project")), false, m_clock.wallMicros()));
}

QCoro::Task<QByteArray> BackupService::backupLibrary()
{
    const Lifetime::Alive alive = m_lifetime.alive();
    auto pending3 = m_projects.list();
    QList<ProjectSummary> all = co_await std::move(pending3);
    if (!alive)
        co_return QByteArray();
    auto pending4 = buildArchive(QString(QLatin1String("library")), all, true);
    co_return co_await std::move(pending4);
}

// Touches only locals after the await, so no lifetime check is needed.
QCoro::Task<QStringList> BackupService::libraryIds()
{
    auto pending5 = m_projects.list();
    const QList<ProjectSummary> all = co_await std::move(pending5);
    QStringList ids;
    for (const ProjectSummary &p : all)
        ids.append(p.id);
    co_return ids;
}

// The manual backups leave the rows unmarked, so the caller reports the ids here once the archive
// is really stored. If the service goes away midway, the ids already handled stay marked.
QCoro::Task<void> BackupService::markSaved(QStringList ids)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    for (const QString &id : ids) {
        auto pending6 = m_projects.markBackedUp(id);
        co_await std::move(pending6);
        if (!alive)
            co_return;
    }
}

// Decides between replacing a file and stepping to the next number. Suppose projects A and B both
// give "Book 2025-03-07.tolvi.zip": A takes that name, B finds it owned by A and gets "Book
// 2025-03-07 (2).tolvi.zip". A second run that day leads each back to its own file.
QString BackupService::freeBackupPath(const QString &folder, const ProjectSummary &project) const
{
    const QString base = fileName(project.title);
    const QString stem = base.chopped(int(qstrlen(".tolvi.zip")));
    for (int n = 1;; ++n) {
        const QString candidate = n == 1 ? base : stem + QStringLiteral(" (%1).tolvi.zip").arg(n);
        const QString path = QDir(folder).absoluteFilePath(candidate);
        if (!QFileInfo::exists(path))
            return path;
        // An unreadable file has no owner and never equals an id, so it is passed over and not
        // overwritten.
        if (backupOwner(path) == project.id)
            return path;
    }
}

QCoro::Task<QStringList> BackupService::autoBackup(QString folder)
{
    QStringList written;
    if (!QFileInfo(folder).isDir())
        co_return written;
    // File times are the disk's: the real clock, not the service's.
    removeStaleBackupTemporaries(folder, systemClock().wallMicros());
    const Lifetime::Alive alive = m_lifetime.alive();
    auto pending7 = m_projects.list();
    const QList<ProjectSummary> all = co_await std::move(pending7);
    if (!alive)
        co_return written;
    for (const ProjectSummary &project : all) {
        // Skips projects that never changed and those whose last change is already in a backup.
        if (!project.lastChangeAt || project.backedUp())
            continue;
        const QString path = freeBackupPath(folder, project);
        writeProjectBackup(project, path);
        // Marked only after the file is in place. If the write throws, the project stays unmarked
        // and is due again next time; the exception also ends this run, so later projects wait as
        // well.
        auto pending9 = m_projects.markBackedUp(project.id);
        co_await std::move(pending9);
        // Added before the lifetime check, so a file that was written is reported even when the
        // service is gone.
        written.append(path);
        if (!alive)
            co_return written;
    }
    co_return written;
}

QCoro::Task<RestoreOutcome> BackupService::restore(QByteArray bytes, QString name)
{
    // The reader points into `bytes`, which the coroutine holds by value, so the data stays valid
    // across all the awaits below.
    const ZipReader zip(bytes, name, m_maxInflated);
    const QList<Group> groups = checkedGroups(zip, name);
    RestoreOutcome outcome;
    const Lifetime::Alive alive = m_lifetime.alive();
    for (const Group &group : groups) {
        // Declared outside the try so the handler can remove it; it is still empty if no folder
        // could be taken.
        QString folder;
        try {
            folder = m_projects.takeFreeFolder(group.meta.title);
            writeGroup(zip, group, folder);
            const format::ProjectFolder project = m_projects.folderAt(folder);
            // Asked anew for each project, after the earlier ones were registered, so two projects
            // with one id inside the same backup are told apart as well.
            auto pending10 = m_projects.get(group.meta.id);
            const std::optional<ProjectSummary> same = co_await std::move(pending10);
            if (!alive)
                co_return outcome;
            // The id is taken, so the restored copy gets a new id and a title such as "Book
            // (restored)", and the existing project is left alone. Without a clash both stay as
            // they were in the backup.
            if (same) {
                format::ProjectMeta meta = group.meta;
                meta.id = twelveDigitId();
                meta.title = restoredTitle(group.meta.title);
                meta.formatVersion = 1;
                project.writeMeta(meta);
            }
            project.acknowledgeExternalChanges();
            auto pending11 = m_projects.registerFolder(folder);
            const ProjectSummary row = co_await std::move(pending11);
            if (!alive)
                co_return outcome;
            // The contents have just come from a backup, so the row is marked and autoBackup()
            // does not write it out again at once.
            auto pending12 = m_projects.markBackedUp(row.id);
            co_await std::move(pending12);
            if (!alive)
                co_return outcome;
            // The row from registerFolder() is older than the mark, so it is read again; the older
            // one serves only if the second read finds nothing.
            auto pending13 = m_projects.get(row.id);
            const std::optional<ProjectSummary> back = co_await std::move(pending13);
            if (!alive)
                co_return outcome;
            outcome.restored.append(back ? *back : row);
        } catch (const UserError &error) {
            // Undoes this project alone, and the loop goes on with the next. The cleanup is
            // synchronous, as C++ does not allow co_await inside a handler.
            if (!folder.isEmpty())
                QDir(folder).removeRecursively();
            outcome.failed.append({group.meta.title, error.message()});
        }
    }
    co_return outcome;
}

} // namespace tolvi::data
