#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace tolvi {
class Clock;
}

namespace tolvi::exporting {

// A zip archive built whole in memory, for the packages the export writes
// (DOCX, EPUB, PDF attachments, Scrivener zips). Entries keep the order in
// which they are added, carry no extra field (EPUB readers refuse one on
// "mimetype") and all get the same time, taken once from the clock when the
// writer is made. Zip times are local wall-clock times without a zone, so the
// same instant gives the same bytes only under the same TZ.
class ZipWriter
{
public:
    enum class Method { Stored, Deflate };

    // The clock's time is read here, once; the clock need not outlive the writer.
    explicit ZipWriter(const Clock &clock);

    // Names are paths with "/" between folders, stored as UTF-8. A name added
    // again replaces the earlier entry in its place. The bytes are shared, not
    // copied (QByteArray is copy-on-write).
    void add(const QString &name, const QByteArray &bytes, Method method = Method::Deflate,
             int unixPermissions = 0644);

    // The archive's bytes. The writer can be finished more than once. Only a
    // failed allocation inside libzip stops it: that throws std::bad_alloc.
    QByteArray finish() const;

private:
    struct Entry
    {
        QByteArray name;
        QByteArray bytes;
        Method method;
        int permissions;
    };
    QList<Entry> m_entries;
    qint64 m_seconds;   // since the epoch
};

} // namespace tolvi::exporting
