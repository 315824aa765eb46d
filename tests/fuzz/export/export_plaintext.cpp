// Any bytes, decoded as the import service decodes them, import without
// failing and give documents that keep the importers' promises.
#include "export/textimporters.h"
#include "exportfuzz.h"

#include "common/text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = tolvi::text::decodeUtf8Lenient(exportfuzz::bytes(data, size));
    exportfuzz::checkDocuments(tolvi::exporting::importPlainText(text, QStringLiteral("File")), "export_plaintext");
    return 0;
}
