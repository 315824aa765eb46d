#pragma once

#include "exportmodel.h"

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
// Throws UserError with one sentence when a font file is not a usable
// TrueType font; any manuscript gives a valid file.
QByteArray exportPdf(const ExportManuscript &manuscript, const std::optional<PdfFonts> &fonts = std::nullopt,
                     const Clock &clock = systemClock());

// The text with every character a face cannot show replaced, dropped or made
// "?", walking by code point (a lone surrogate is one code point); line feeds,
// tabs and spaces stay, a line separator (U+2028) becomes a line feed.
QString printableText(QStringView text, const std::function<bool(char32_t)> &available);
// printableText for the standard faces: printable ASCII and Latin-1's upper half.
QString latin1Fallback(QStringView text);

} // namespace tolvi::exporting
