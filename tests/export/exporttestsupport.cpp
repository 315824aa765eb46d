/*
 * Gives the export tests short texts by which to compare whole manuscripts, and zip archives to
 * read. Both list summaries write one line per document and pass its blocks to blocksSummary,
 * which joins the single-block texts with bars. makeZip works wholly in memory and throws
 * std::runtime_error when libzip fails to open or write the archive.
 */
#include "exporttestsupport.h"

#include <QStringList>

#include <zip.h>

#include <stdexcept>

namespace tolvi::exporting::test {

QString summary(const ExportBlock &block)
{
    if (const auto *p = std::get_if<ParagraphBlock>(&block)) {
        QString out = QStringLiteral("P:");
        for (const ExportRun &run : p->runs) {
            // Italic adds one asterisk and bold two, so a run x reads *x*, **x** or, with both,
            // ***x***; a plain run gets none.
            const QString mark = QString((run.italic ? 1 : 0) + (run.bold ? 2 : 0), u'*');
            out += mark + run.text + mark;
        }
        return out;
    }
    if (const auto *h = std::get_if<HeadingBlock>(&block))
        return QStringLiteral("H%1:%2").arg(h->level).arg(h->text);
    if (const auto *s = std::get_if<ScriptBlock>(&block))
        return memberName(s->kind).toString() + u':' + s->text;
    return QStringLiteral("~");
}

namespace {
QString blocksSummary(const QList<ExportBlock> &blocks)
{
    QStringList parts;
    for (const ExportBlock &b : blocks)
        parts << summary(b);
    return parts.join(QStringLiteral(" | "));
}
} // namespace

QString summary(const QList<ExportDocument> &documents)
{
    QStringList lines;
    for (const ExportDocument &d : documents)
        lines << QStringLiteral("%1/%2%3 = %4")
                     .arg(d.title)
                     .arg(d.depth)
                     .arg(d.startsOnNewPage ? QStringLiteral("/new") : QString())
                     .arg(blocksSummary(d.blocks));
    return lines.join(u'\n');
}

QString summary(const QList<ImportedDocument> &documents)
{
    QStringList lines;
    for (const ImportedDocument &d : documents)
        lines << QStringLiteral("%1/%2 = %3").arg(d.title).arg(d.level).arg(blocksSummary(d.blocks));
    return lines.join(u'\n');
}

QByteArray makeZip(const QList<QPair<QString, QByteArray>> &entries)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t *z = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!z)
        throw std::runtime_error("zip_open_from_source");
    // The archive now owns our reference and zip_close gives it up; this second one keeps the
    // buffer readable afterwards.
    zip_source_keep(buffer);
    for (const auto &[name, bytes] : entries) {
        // libzip copies nothing until close, so the data must stay alive: copy it.
        void *copy = malloc(size_t(bytes.size()) + 1);
        memcpy(copy, bytes.constData(), size_t(bytes.size()));
        // The final 1 makes libzip release the copy with free, so it has to come from malloc.
        zip_source_t *s = zip_source_buffer(z, copy, zip_uint64_t(bytes.size()), 1);
        zip_file_add(z, name.toUtf8().constData(), s, ZIP_FL_OVERWRITE);
    }
    if (zip_close(z) != 0)
        throw std::runtime_error("zip_close");
    zip_source_open(buffer);
    // Seeking to the end gives the archive's length; the second seek goes back to the start for
    // the read.
    zip_source_seek(buffer, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(buffer);
    zip_source_seek(buffer, 0, SEEK_SET);
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    zip_source_read(buffer, out.data(), zip_uint64_t(size));
    zip_source_close(buffer);
    zip_source_free(buffer);
    return out;
}

} // namespace tolvi::exporting::test
