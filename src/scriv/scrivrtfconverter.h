#pragma once

#include "format/documenttext.h"
#include "format/paragraph.h"
#include "format/paragraphkind.h"
#include "format/run.h"
#include "scriv/scriptlayout.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace tolvi::scriv {

enum class CarriedNoteKind : unsigned char { Annotation, Footnote, Comment, LinkedFootnote };

// "Annotation", "Footnote", "Comment", "Footnote".
QString carriedNoteLabel(CarriedNoteKind kind);

// A note taken out of the text, anchored to the words it belonged to.
struct CarriedNote
{
    CarriedNoteKind kind = CarriedNoteKind::Annotation;
    QString text;
    QString anchoredTo;
    bool onText = false; // anchoredTo are the commented words, not the words before the note

    // The note as one line (the kind's label goes before it, in bold, at the import).
    QString line() const;

    bool operator==(const CarriedNote &) const = default;
};

// A paragraph imported in a simplified way.
struct OddParagraph
{
    QString reason;
    QString preview;

    bool operator==(const OddParagraph &) const = default;
};

struct ConvertedParagraph
{
    format::ParagraphKind kind = format::ParagraphKind::Body;
    QList<format::Run> runs;

    bool operator==(const ConvertedParagraph &) const = default;
};

// Hands each paragraph of a converted text on, in order, ids given; may be
// called again for the same text, which then comes again (ids aside).
using ParagraphSource = std::function<void(const std::function<void(format::Paragraph &&paragraph)> &each)>;

struct ConvertedText
{
    QList<ConvertedParagraph> paragraphs;
    QList<CarriedNote> notes;
    int images = 0;  // pictures and image links, each now "[image]" in the text
    int objects = 0; // embedded objects left out
    QList<OddParagraph> oddParagraphs;
    std::optional<QString> unreadable;

    bool isEmpty() const { return paragraphs.isEmpty(); }
    format::DocumentText toDocument() const;
};

// One comment of a Scrivener document.
struct ScrivComment
{
    QString id; // as the file gives it
    QString text;
    bool footnote = false;

    bool operator==(const ScrivComment &) const = default;
};

struct ScrivConvertOptions
{
    QHash<QString, ScrivComment> comments; // by upper-cased id
    bool notesInline = false;
    std::optional<ScriptStyle> script;
};

// Scrivener RTF into paragraphs of the document model. Never throws: bad RTF
// gives what could be read, with `unreadable` and `oddParagraphs` filled.
class ScrivRtfConverter
{
public:
    static ConvertedText convert(const QByteArray &rtf, const ScrivConvertOptions &options = {});
    // The same conversion with each paragraph handed to `each` as soon as it
    // is complete, in order; the result holds everything else.
    static ConvertedText convertEach(const QByteArray &rtf, const ScrivConvertOptions &options,
                                     const std::function<void(ConvertedParagraph &&paragraph)> &each);
};

// The cleaning every text of the body or of a note goes through: control
// characters, U+FFFC and U+FEFF removed, line ends made U+2028, lone surrogates
// made U+FFFD.
QString cleanScrivText(QStringView text);

} // namespace tolvi::scriv
