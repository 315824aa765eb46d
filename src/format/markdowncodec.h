#pragma once

#include "documenttext.h"

#include <QList>
#include <QString>
#include <QStringView>

namespace tolvi::format {

// The Markdown form of a prose document: one line per paragraph, blank lines
// between, each line ending with the paragraph's id in an HTML comment
// (" <!-- p:a1b2c3 -->"). Script kinds have no form here and read back as body.
//
// The writer escapes every text that the reader would otherwise take for
// something else (a scene break, a heading, lost leading white space), so any
// prose paragraph whose runs have no white space at their styled edges reads
// back as it was written.
class MarkdownCodec
{
public:
    static QString encode(const DocumentText &document);
    // Never fails: any text gives a document. Paragraphs without a marker, or
    // with an id already used earlier in the file, get fresh ids.
    static DocumentText decode(QStringView text);
    // The normalised runs of one paragraph's inline text.
    static QList<Run> parseInline(QStringView inline_);
};

} // namespace tolvi::format
