#pragma once

#include "documenttext.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <functional>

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
    // Whether `inline_` holds nothing parseInline() changes: its runs are then
    // the one plain run of the text as it stands (none when it is empty).
    static bool isPlainInline(QStringView inline_);

    // One paragraph as decode() reads it, before its runs are made.
    struct Block
    {
        // The id its marker gives; empty when it has none. decode() gives
        // such a paragraph, and one whose id an earlier paragraph holds, a
        // fresh id.
        QStringView id;
        // What parseInline() makes its runs of; empty for a scene break.
        QStringView inlineText;
        ParagraphKind kind = ParagraphKind::Body;
    };
    // Calls `each` with every paragraph decode(text) gives, in order, without
    // making them: for a reader that wants a few of the paragraphs, or only
    // their texts. The views last until `each` returns.
    static void readBlocks(QStringView text, const std::function<void(const Block &)> &each);
};

} // namespace tolvi::format
