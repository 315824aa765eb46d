#pragma once

#include "exportmodel.h"
#include "pdf/fallbackfaces.h"

#include "common/clock.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

namespace tolvi::exporting {

// The prose faces of a PDF export as TrueType files; a missing italic, bold or
// bold-italic file falls back to the regular one.
struct PdfFonts
{
    QByteArray regular;
    std::optional<QByteArray> italic;
    std::optional<QByteArray> bold;
    std::optional<QByteArray> boldItalic;
};

// The manuscript as a PDF on US Letter pages: a title page, then the body in
// flows of pages (one per chapter that starts on a new page when the
// manuscript asks for that) under a running header. Prose is set in the given
// TrueType faces, embedded as subsets, or without them in the standard Times
// faces; scripts always in the standard Courier faces, ignoring `fonts`.
// The clock gives the creation date.
//
// Characters those faces lack are set in the fallback faces (the computer's
// own, through fontconfig, unless given); what no face has prints as a
// missing-glyph box. With no fallback faces (null) such characters print as
// "?".
//
// Throws UserError with one sentence when a font file is not a usable
// TrueType font; any manuscript gives a valid file.
QByteArray exportPdf(const ExportManuscript &manuscript, const std::optional<PdfFonts> &fonts = std::nullopt,
                     const Clock &clock = systemClock(),
                     pdf::FallbackFaces *fallback = &pdf::FallbackFaces::system());

// The characters of the manuscript that no face has, neither the PDF's own
// nor a fallback one, each once in order of first use: they would print as
// missing-glyph boxes. Throws as exportPdf does for a bad font file.
QList<char32_t> pdfMissingCharacters(const ExportManuscript &manuscript, const std::optional<PdfFonts> &fonts,
                                     pdf::FallbackFaces *fallback = &pdf::FallbackFaces::system());

// One sentence naming up to five of `missing` (as U+XXXX and the character),
// empty when there are none.
QString missingCharactersWarning(const QList<char32_t> &missing);

// The text with every character a face cannot show replaced, dropped or made
// "?", walking by code point (a lone surrogate is one code point); line feeds,
// tabs and spaces stay, a line separator (U+2028) becomes a line feed. With
// `keepOthers`, a character with no substitution stays as it is (a lone
// surrogate becomes U+FFFD) for other faces to show.
QString printableText(QStringView text, const std::function<bool(char32_t)> &available, bool keepOthers = false);
// printableText for the standard faces: printable ASCII and Latin-1's upper half.
QString latin1Fallback(QStringView text);

} // namespace tolvi::exporting
