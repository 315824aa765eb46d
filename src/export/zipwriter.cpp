/*
 * Turns named byte arrays into a zip archive in memory through libzip. add() only collects
 * entries; finish() hands them to an archive over a growable memory buffer, lets zip_close do the
 * writing, then reopens the buffer and copies it out. finish() changes no member, so entries can
 * still be added after it and the next call includes them.
 */
#include "zipwriter.h"

#include "common/clock.h"
#include "common/text/utf8.h"

#include <zip.h>

#include <sys/stat.h>

#include <ctime>
#include <memory>
#include <new>

namespace tolvi::exporting {

namespace {

struct SourceFree
{
    void operator()(zip_source_t *s) const { zip_source_free(s); }
};

[[noreturn]] void outOfMemory()
{
    throw std::bad_alloc();
}

} // namespace

ZipWriter::ZipWriter(const Clock &clock)
{
    const qint64 micros = clock.wallMicros();
    // Rounds down for times before 1970 too: -1500000 gives -2, where plain division would give
    // -1.
    m_seconds = micros >= 0 ? micros / 1000000 : -((-micros + 999999) / 1000000);
}

void ZipWriter::add(const QString &name, const QByteArray &bytes, Method method, int unixPermissions)
{
    Entry entry{text::encodeUtf8(name), bytes, method, unixPermissions};
    // Replacing swaps the method and permissions along with the bytes. It also keeps names unique,
    // which finish() needs: zip_file_add without an overwrite flag refuses a name already present.
    for (Entry &earlier : m_entries) {
        if (earlier.name == entry.name) {
            earlier = std::move(entry);
            return;
        }
    }
    m_entries.append(std::move(entry));
}

QByteArray ZipWriter::finish() const
{
    // libzip removes an archive left without entries; an empty zip is its end record alone.
    if (m_entries.isEmpty())
        return QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');
    zip_error_t error;
    zip_error_init(&error);
    std::unique_ptr<zip_source_t, SourceFree> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!buffer)
        outOfMemory();
    // The archive frees its source on close; keep ours to read the result.
    zip_source_keep(buffer.get());
    zip_t *archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_source_free(buffer.get());   // the reference kept for the archive
        outOfMemory();
    }
    // Discarding releases the archive's reference to the buffer, and unwinding releases ours. A
    // failed zip_close leaves the archive open, so this fits there as well.
    auto fail = [&] {
        zip_discard(archive);
        outOfMemory();
    };
    // DOS times hold no zone; libzip writes the local time of the instant.
    const time_t when = time_t(m_seconds < 315532800 ? 315532800 : m_seconds);   // zip starts at 1980
    for (const Entry &entry : m_entries) {
        // The data stays alive until zip_close, which reads it.
        zip_source_t *source = zip_source_buffer(archive, entry.bytes.constData(), zip_uint64_t(entry.bytes.size()), 0);
        if (!source)
            fail();
        const zip_int64_t index = zip_file_add(archive, entry.name.constData(), source, ZIP_FL_ENC_UTF_8);
        // libzip takes over the source only when the add succeeds, so a refused one is still ours
        // to free.
        if (index < 0) {
            zip_source_free(source);
            fail();
        }
        const auto i = zip_uint64_t(index);
        const zip_int32_t method = entry.method == Method::Stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
        // The Unix mode sits in the upper 16 bits: 0644 becomes 0100644, or 0x81A4, and is stored
        // as 0x81A40000. The mask keeps a caller's value from changing the file type bits.
        const zip_uint32_t attributes = zip_uint32_t(S_IFREG | (entry.permissions & 07777)) << 16;
        if (zip_set_file_compression(archive, i, method, 0) < 0 || zip_file_set_mtime(archive, i, when, 0) < 0
            || zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, attributes) < 0)
            fail();
    }
    // Success frees the archive, so failures below must throw directly and not go through fail().
    if (zip_close(archive) < 0)
        fail();

    if (zip_source_open(buffer.get()) < 0)
        outOfMemory();
    zip_stat_t st;
    zip_stat_init(&st);
    QByteArray out;
    // The size only saves reallocations; without it the array grows as chunks arrive.
    if (zip_source_stat(buffer.get(), &st) == 0 && (st.valid & ZIP_STAT_SIZE))
        out.reserve(qsizetype(st.size));
    char chunk[65536];
    for (;;) {
        const zip_int64_t n = zip_source_read(buffer.get(), chunk, sizeof chunk);
        if (n < 0) {
            zip_source_close(buffer.get());
            outOfMemory();
        }
        if (n == 0)
            break;
        out.append(chunk, qsizetype(n));
    }
    zip_source_close(buffer.get());
    return out;
}

} // namespace tolvi::exporting
