// Any bytes either import or fail with a DocxFormatError that has a message.
// A leading 'X' wraps the rest as word/document.xml of a fresh package, so the
// XML reader and the paragraph walk get most of the inputs.
#include "export/docximporter.h"
#include "exportfuzz.h"

#include <zip.h>

namespace {

QByteArray wrap(const QByteArray &xml)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t *z = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    zip_source_keep(buffer);
    zip_file_add(z, "word/document.xml", zip_source_buffer(z, xml.constData(), zip_uint64_t(xml.size()), 0), 0);
    zip_close(z);
    zip_source_open(buffer);
    zip_source_seek(buffer, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(buffer);
    zip_source_seek(buffer, 0, SEEK_SET);
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    zip_source_read(buffer, out.data(), zip_uint64_t(size));
    zip_source_close(buffer);
    zip_source_free(buffer);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QByteArray input = exportfuzz::bytes(data, size);
    if (input.startsWith('X'))
        input = wrap(input.mid(1));
    tolvi::exporting::DocxLimits limits;
    limits.maxEntryBytes = 4 << 20;
    try {
        exportfuzz::checkDocuments(tolvi::exporting::importDocx(input, QStringLiteral("File"), limits), "export_docx");
    } catch (const tolvi::exporting::DocxFormatError &e) {
        exportfuzz::check(!e.message().isEmpty(), "export_docx", "an error without a message");
    }
    return 0;
}
