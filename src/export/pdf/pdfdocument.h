#pragma once

#include "fallbackfaces.h"
#include "standardfonts.h"
#include "truetypefont.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvi::exporting::pdf {

class Shaper;
using FontId = int;

struct DocumentInfo
{
    QString title;
    std::optional<QString> author; // no entry when absent; an empty entry when empty
    QString creator;
    QString producer;
    qint64 creationMicros = 0;     // since the epoch, written in UTC
};

// A PDF file built in memory: US Letter pages of text in standard faces
// (named, not embedded) and TrueType faces (embedded as subsets of the glyphs
// drawn, with a map back to Unicode so that text can be searched and copied),
// and filled rectangles. Content and font streams are Flate-compressed.
//
// Coordinates are points from the bottom-left corner of the page. Text given
// to a standard face must hold only codes 32 to 126 and 160 to 255 (a tab
// prints as a space); a TrueType face prints any code point, those outside its
// character map as its missing-glyph box. One thread; never throws after the
// fonts have been added.
//
// With fallback faces set, any face prints any code point: a character the
// face lacks is set in the first fallback face that has it (embedded as a
// subset like the others), text of scripts that join or run right to left is
// shaped and put in reading order, and a character no face has is drawn as
// a missing-glyph box. Such text carries its characters in reading order for
// search and copy. Text that needs none of this is written as without them.
class PdfDocument
{
public:
    static constexpr double pageWidth = 612;
    static constexpr double pageHeight = 792;

    PdfDocument();
    ~PdfDocument();

    FontId addStandardFont(StandardFace face);
    // Its fallback faces are those of `family`.
    FontId addTrueTypeFont(std::shared_ptr<const TrueTypeFont> font,
                           FallbackFaces::Family family = FallbackFaces::Family::Serif);
    // Not owned; it outlives the document.
    void setFallbackFaces(FallbackFaces *faces) { m_fallback = faces; }

    // Advance of one code point in 1/1000 em.
    double advance(FontId font, char32_t codePoint) const;
    // Whether text in this face is drawn character by character in the face
    // itself: every character its own and none that needs shaping.
    bool isPlain(FontId font, QStringView text) const;
    // The advance of text as drawn, shaped, in 1/1000 em.
    double textWidth(FontId font, QStringView text) const;
    // Whether some face, the font's own or a fallback one, has the character.
    bool holds(FontId font, char32_t codePoint) const;

    void beginPage();
    int pageCount() const { return int(m_pages.size()) + (m_open ? 1 : 0); }
    // The baseline's left end at (x, y).
    void drawText(FontId font, double size, double x, double y, QStringView text);
    void fillRect(double x, double y, double width, double height);

    QByteArray finish(const DocumentInfo &info);

private:
    struct Font;
    struct Run;
    void endPage();
    bool covers(const Font &font, char32_t codePoint) const;
    // The runs of text in visual order, each in one face and direction.
    std::vector<Run> layOut(FontId font, const std::u32string &text) const;
    FontId idOf(const std::shared_ptr<const TrueTypeFont> &face, FallbackFaces::Family family);
    const Shaper &shaper(const std::shared_ptr<const TrueTypeFont> &face) const;
    void drawComplex(FontId font, double size, double x, double y, QStringView text);

    FallbackFaces *m_fallback = nullptr;
    std::map<const TrueTypeFont *, FontId> m_fallbackIds;
    // The faces stay alive through the fonts that hold them.
    mutable std::map<const TrueTypeFont *, std::unique_ptr<Shaper>> m_shapers;
    std::vector<std::unique_ptr<Font>> m_fonts;
    std::vector<QByteArray> m_pages; // compressed content
    QByteArray m_content;
    bool m_open = false;
};

} // namespace tolvi::exporting::pdf
