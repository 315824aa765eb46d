#pragma once

#include "importbuilder.h"

#include "common/errors.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace tolvi::exporting {

// A file that is not a Word document we can read; the message says which
// part failed and why.
class DocxFormatError : public UserError
{
public:
    using UserError::UserError;
};

// Limits that keep a hostile package from exhausting memory. The defaults are
// far above any real manuscript (a 1,000-page novel's document.xml is near
// 20 MB).
struct DocxLimits
{
    qint64 maxEntryBytes = 256ll * 1024 * 1024;   // inflated size of one part
    qint64 maxEntries = 20000;
};

// Reads a Word (WordprocessingML) package into documents: headings start
// documents, paragraphs keep italic and bold runs, tracked insertions are
// kept and deletions dropped, and our own title page and script styles are
// recognised. Throws DocxFormatError with "Not a DOCX (zip) file: …", "DOCX
// has no main document part (…)" or "Malformed document.xml: …", and never
// returns part of a document. No DTD is accepted and no entity of the file is
// expanded.
QList<ImportedDocument> importDocx(const QByteArray &bytes, const QString &fallbackTitle,
                                   const DocxLimits &limits = {});

} // namespace tolvi::exporting
