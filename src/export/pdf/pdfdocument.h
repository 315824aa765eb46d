#pragma once

#include "standardfonts.h"
#include "truetypefont.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>
#include <vector>

namespace tolvi::exporting::pdf {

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
class PdfDocument
{
public:
    static constexpr double pageWidth = 612;
    static constexpr double pageHeight = 792;

    PdfDocument();
    ~PdfDocument();

    FontId addStandardFont(StandardFace face);
    FontId addTrueTypeFont(std::shared_ptr<const TrueTypeFont> font);

    // Advance of one code point in 1/1000 em.
    double advance(FontId font, char32_t codePoint) const;

    void beginPage();
    int pageCount() const { return int(m_pages.size()) + (m_open ? 1 : 0); }
    // The baseline's left end at (x, y).
    void drawText(FontId font, double size, double x, double y, QStringView text);
    void fillRect(double x, double y, double width, double height);

    QByteArray finish(const DocumentInfo &info);

private:
    struct Font;
    void endPage();

    std::vector<std::unique_ptr<Font>> m_fonts;
    std::vector<QByteArray> m_pages; // compressed content
    QByteArray m_content;
    bool m_open = false;
};

} // namespace tolvi::exporting::pdf
